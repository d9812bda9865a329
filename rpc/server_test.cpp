/*
 * Runs the real listener and its connection threads inside the test process and talks to them over
 * loopback, judging them by reply status and body, closed sockets, thread counts and log text. A
 * test sets options first, then Start() runs ThreadRPCServer on the fixture's thread and yields
 * the bound port, to which Call() or a longer-lived CTestClient connects. Options, fShuttingDown,
 * vnThreadsRunning, the shutdown starter and the override clock are process-wide, so TearDown
 * stops the listener, waits for the connection threads and only then resets them. Tests of a
 * failing set-up call ThreadRPCServer directly, since it returns by itself. The descriptor test
 * forks, so that its lowered limit binds a child only.
 */
#include "rpc/server.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem/operations.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/globals.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "core/ui_signals.h"
#include "net/peerlist.h"
#include "platform/thread.h"
#include "rpc/connection.h"
#include "rpc/jsontext.h"
#include "tests/support/datadir.h"
#include "tests/support/rpc/testcert.h"
#include "tests/support/rpc/testclient.h"

using testclient::CReply;
using testclient::CTestClient;

namespace {

// User and password as they stand before Base64 encoding; they must agree with the options that
// SetUp gives the server.
constexpr const char* AUTH = "alice:correct horse";
// Spent in full only when a condition fails to come true. It is shorter than
// RPC_IO_TIMEOUT_MILLIS, so a connection that ends merely because its 30 seconds ran out doesn't
// pass for one ended on purpose.
constexpr int64_t WAIT_MILLIS = 10000;

// Waits (in 5 ms steps, at most WAIT_MILLIS) until fnDone holds.
template <typename Fn>
bool WaitUntil(Fn fnDone) {
    // The condition is tested before the first sleep and once more after the last: 10000 ms make
    // 2000 sleeps and up to 2001 tests. Only sleeps are counted, so a slow condition, such as one
    // that reads the log, stretches the real wait.
    for (int64_t nWaited = 0; !fnDone(); nWaited += 5) {
        if (nWaited >= WAIT_MILLIS) return false;
        platform::SleepMillis(5);
    }
    return true;
}

// True once the server has closed a plain connection without sending a byte, within nMillis.
bool ClosedWithoutReply(int hSocket, int nMillis) {
    pollfd fd{hSocket, POLLIN, 0};
    // Nothing to read within nMillis means the connection is still open. With nMillis 0 this is a
    // look at the present state without waiting.
    if (poll(&fd, 1, nMillis) <= 0) return false;
    char c;
    // Peeking leaves a byte that did arrive in place for a later read. A result of 0 is an orderly
    // end; an error such as a reset counts as closed too, because a socket closed with unread
    // input resets its peer.
    const ssize_t nPeeked = recv(fd.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return nPeeked == 0 || (nPeeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}
bool ClosedWithoutReply(testclient::CTestClient& client, int nMillis) {
    return ClosedWithoutReply(client.sslStream.next_layer().native_handle(), nMillis);
}

// Raised on server threads and read on the test's thread, hence atomic. The starter is a plain
// function without access to the fixture, so the count lives here and SetUp has to zero it.
std::atomic<int> nShutdownRequests{0};
bool CountShutdownRequest() {
    nShutdownRequests++;
    return true;
}

// Clients that connect and never send a byte; one descriptor each on this side.
struct CIdleClients {
    // Declared before the sockets so that it is destroyed after them; they must not outlive their
    // context.
    boost::asio::io_context ioContext;
    // Kept in the order of connecting, so front() is the client that has waited longest. Removing
    // an element closes its socket and leaves the others where they are.
    std::list<boost::asio::ip::tcp::socket> listSockets;

    void Open(uint16_t nPort, int nCount) {
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), nPort);
        // Each connect blocks until the kernel has completed it, which keeps arrival order equal
        // to list order, and throws on failure. The server may not have accepted the client yet,
        // so callers that depend on this wait for a count afterwards.
        for (int i = 0; i < nCount; i++) listSockets.emplace_back(ioContext).connect(endpoint);
    }
};

}  // namespace

// A server on a free loopback port, run on a thread of the test's own; the user's messages are
// collected and shutdown requests counted instead of carried out.
class RPCServerTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    // Has to be joined before the fixture is destroyed or another thread is assigned to it;
    // otherwise the process terminates.
    std::thread listener;
    // Has no lock: the tests that read it run ThreadRPCServer on their own thread, so the messages
    // are complete when that call returns.
    std::vector<std::string> vMessages;
    // Disconnects when destroyed, which happens before vMessages goes because it is declared
    // later, so the handler never writes to a dead vector.
    boost::signals2::scoped_connection messages;

    void SetUp() override {
        nShutdownRequests = 0;
        SetShutdownStarter(CountShutdownRequest);
        messages = uiSignals.ShowMessage.connect(
            [this](const std::string& strMessage, const std::string&, int) { vMessages.push_back(strMessage); });
        SetOption("-rpcuser", "alice");
        SetOption("-rpcpassword", "correct horse");
        // A free port lets runs side by side avoid each other; the actual number comes from
        // GetRPCListenPort().
        SetOption("-rpcport", "0");
    }

    void TearDown() override {
        // Not joinable when the test never called Start() or has already joined the listener
        // itself. Otherwise the flag must be up before the interrupt, because the woken listener
        // looks at it to decide whether to stop.
        if (listener.joinable()) {
            fShuttingDown = true;
            InterruptRPCServer();
            listener.join();
        }
        // Connection threads aren't joined, so their count is the sign that they have ended.
        // Clearing fShuttingDown before that could let one that hadn't seen it yet serve on into
        // the next test.
        EXPECT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == 0; }));
        fShuttingDown = false;
        SetShutdownStarter(nullptr);
        SetOverrideTime(0);
    }

    // Starts the listener and waits until it listens (or has given up).
    uint16_t Start() {
        listener = std::thread([] { ThreadRPCServer(nullptr); });
        // A failed set-up requests the shutdown and binds nothing, so the second condition ends
        // the wait early. The result is then 0, which callers check for.
        WaitUntil([this] { return GetRPCListenPort() != 0 || nShutdownRequests > 0; });
        return GetRPCListenPort();
    }

    // Must run before Start(), as the listener reads the TLS options during its set-up. No file
    // option is given, so the two files have to bear the names the server falls back to in the
    // data directory.
    void UseTls() {
        ASSERT_TRUE(testcert::WriteSelfSigned((dir.Path() / "server.cert").string(),
                                              (dir.Path() / "server.pem").string()));
        SetOption("-rpcssl", "1");
    }

    // One request on a fresh connection.
    CReply Call(const std::string& strBody, const std::string& strAuth = AUTH, bool fUseSSL = false) {
        // Lives only for this call, so the connection ends on return even when the server offered
        // to keep it alive.
        CTestClient client(fUseSSL);
        EXPECT_TRUE(client.Connect(GetRPCListenPort()));
        client.Post(strBody, strAuth);
        return client.Read();
    }
};

TEST_F(RPCServerTest, MissingOrWrongCredentialsGetTheFixedPageAndOnlyAWrongPasswordIsLogged) {
    ASSERT_NE(Start(), 0);
    const std::string strRequest = R"({"method":"help","params":[],"id":1})";

    CReply reply = Call(strRequest, "");
    EXPECT_EQ(reply.nStatus, 401);
    EXPECT_EQ(reply.strBody.size(), 296u);
    EXPECT_EQ(dir.Log().find("incorrect password"), std::string::npos);

    // A wrong password, a wrong user and a trailing space fail alike; the last shows that the
    // password is compared whole and isn't trimmed.
    for (const char* pszAuth : {"alice:wrong", "bob:correct horse", "alice:correct horse "}) {
        SCOPED_TRACE(pszAuth);
        // Without this, the line logged for an earlier case would satisfy the check of a later
        // one.
        dir.ClearLog();
        CTestClient client(false);
        ASSERT_TRUE(client.Connect(GetRPCListenPort()));
        client.Post(strRequest, pszAuth);
        reply = client.Read();
        EXPECT_EQ(reply.nStatus, 401);
        EXPECT_TRUE(client.AtEnd());
        EXPECT_NE(dir.Log().find("ThreadRPCServer incorrect password attempt from 127.0.0.1\n"), std::string::npos);
    }
}

TEST_F(RPCServerTest, CredentialsAreCheckedBeforeTheBodyIsRead) {
    ASSERT_NE(Start(), 0);
    for (const char* pszAuth : {"", "alice:wrong"}) {
        SCOPED_TRACE(pszAuth);
        // A body is announced but never sent: the answer must not wait for it.
        CTestClient client(false);
        ASSERT_TRUE(client.Connect(GetRPCListenPort()));
        client.stream << "POST / HTTP/1.1\r\nContent-Length: 100000\r\n";
        // With the empty string the header is left out altogether, so the two rounds cover absent
        // and wrong credentials.
        if (*pszAuth) client.stream << "Authorization: Basic " << Base64Encode(std::string(pszAuth)) << "\r\n";
        client.stream << "\r\n" << std::flush;
        EXPECT_EQ(client.Read().nStatus, 401);
    }
}

TEST_F(RPCServerTest, KeepAliveCarriesTwoRequestsUntilTheClientSaysClose) {
    ASSERT_NE(Start(), 0);
    CTestClient client(false);
    ASSERT_TRUE(client.Connect(GetRPCListenPort()));
    for (int nId = 1; nId <= 2; nId++) {
        client.Post(R"({"method":"help","params":["stop"],"id":)" + std::to_string(nId) + "}", AUTH);
        const CReply reply = client.Read();
        EXPECT_EQ(reply.nStatus, 200);
        // at() throws when the header is absent, which fails the test as well.
        EXPECT_EQ(reply.mapHeaders.at("connection"), "keep-alive");
        EXPECT_EQ(reply.strBody, R"({"result":"stop\nStop Tarmelon server.","error":null,"id":)" +
                                     std::to_string(nId) + "}\n");
    }
    // HTTP/1.1 connections persist unless a side says otherwise, so the first two requests needed
    // no header and this one asks for the end explicitly.
    client.Post(R"({"method":"help","params":["stop"],"id":3})", AUTH, "Connection: close\r\n");
    const CReply reply = client.Read();
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.mapHeaders.at("connection"), "close");
    EXPECT_TRUE(client.AtEnd());
}

TEST_F(RPCServerTest, ErrorsGetTheirStatusAndCloseTheConnection) {
    ASSERT_NE(Start(), 0);
    struct Case {
        const char* pszBody;
        int nStatus;
        std::string strReply;
    };
    // The status follows the error code: -32600 gives 400, -32601 gives 404 and the others, here
    // -32700 and -1, give 500. The id is echoed with its own type, and is null where no request
    // object could be parsed. "Help" fails because command names are case-sensitive, and the
    // surplus parameter in the last case brings the command's help text as the error.
    const Case vCases[] = {
        {R"({"method":"nosuchcommand","id":"a"})", 404,
         R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":"a"})"},
        {R"({"method":"Help","id":2})", 404,
         R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":2})"},
        {R"({"method":5,"id":7})", 400,
         R"({"result":null,"error":{"code":-32600,"message":"Method must be a string"},"id":7})"},
        {R"({"method":"help","params":{},"id":8})", 400,
         R"({"result":null,"error":{"code":-32600,"message":"Params must be an array"},"id":8})"},
        {"not json", 500, R"({"result":null,"error":{"code":-32700,"message":"Parse error"},"id":null})"},
        {"", 500, R"({"result":null,"error":{"code":-32700,"message":"Parse error"},"id":null})"},
        {"5", 500,
         R"({"result":null,"error":{"code":-32700,"message":"Top-level object parse error"},"id":null})"},
        {R"({"method":"help","params":["a","b"],"id":9})", 500,
         R"({"result":null,"error":{"code":-1,"message":"help [command]\nList commands, or get help for a command."},"id":9})"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszBody);
        // A fresh client per case, because every error reply here ends its connection.
        CTestClient client(false);
        ASSERT_TRUE(client.Connect(GetRPCListenPort()));
        client.Post(c.pszBody, AUTH);
        const CReply reply = client.Read();
        EXPECT_EQ(reply.nStatus, c.nStatus);
        EXPECT_EQ(reply.strBody, c.strReply + "\n");
        EXPECT_EQ(reply.mapHeaders.at("connection"), "close");
        EXPECT_TRUE(client.AtEnd());
    }
}

TEST_F(RPCServerTest, BatchesAnswerEveryElementWithStatus200) {
    ASSERT_NE(Start(), 0);
    // One good element, one unknown command and one that isn't an object. Their errors stay inside
    // the array: unlike for a single request, the status remains 200 and the connection is kept.
    CReply reply = Call(
        R"([{"method":"help","params":["stop"],"id":1},{"method":"nosuchcommand","id":2},5])");
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.strBody,
              R"([{"result":"stop\nStop Tarmelon server.","error":null,"id":1},)"
              R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":2},)"
              R"({"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null}])"
              "\n");
    EXPECT_EQ(reply.mapHeaders.at("connection"), "keep-alive");

    // An empty batch is answered with an empty array and not with an error.
    reply = Call("[]");
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.strBody, "[]\n");
}

TEST_F(RPCServerTest, TlsServesWithACertificateAndAPlainClientFailsCleanly) {
    UseTls();
    ASSERT_NE(Start(), 0);

    CTestClient plain(false);
    ASSERT_TRUE(plain.Connect(GetRPCListenPort()));
    // These bytes are no TLS handshake, so the server never gets as far as reading a request from
    // them.
    plain.Post(R"({"method":"help","params":["stop"],"id":1})", AUTH);
    EXPECT_NE(plain.Read().nStatus, 200);  // no HTTP reply comes back

    // Coming after the failed handshake, this also shows that one bad client doesn't stop the
    // server from taking others.
    const CReply reply = Call(R"({"method":"help","params":["stop"],"id":1})", AUTH, true);
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.strBody, "{\"result\":\"stop\\nStop Tarmelon server.\",\"error\":null,\"id\":1}\n");
}

TEST_F(RPCServerTest, MissingCertificateFilesAreLoggedWithTheirDataDirectoryPathsAndTlsFails) {
    SetOption("-rpcssl", "1");
    // A relative path is resolved against the data directory. The key option stays unset, so its
    // fallback name is expected in the second log line.
    SetOption("-rpcsslcertificatechainfile", "certs/chain.pem");
    // Absent files don't stop the listener: it logs them and binds the port, and only the TLS
    // connections then fail.
    ASSERT_NE(Start(), 0);
    const std::string strLog = dir.Log();
    EXPECT_NE(strLog.find("ThreadRPCServer ERROR: missing server certificate file " +
                          (dir.Path() / "certs/chain.pem").string() + "\n"),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("ThreadRPCServer ERROR: missing server private key file " +
                          (dir.Path() / "server.pem").string() + "\n"),
              std::string::npos);
    EXPECT_NE(Call(R"({"method":"help","params":["stop"],"id":1})", AUTH, true).nStatus, 200);
}

TEST_F(RPCServerTest, ShutdownEndsIdleKeepAliveConnectionsAndTheListener) {
    ASSERT_NE(Start(), 0);
    CTestClient client(false);
    ASSERT_TRUE(client.Connect(GetRPCListenPort()));
    client.Post(R"({"method":"help","params":["stop"],"id":1})", AUTH);
    EXPECT_EQ(client.Read().nStatus, 200);
    // The reply has been read and the connection is kept, so its thread is now waiting for a next
    // request that won't come.
    ASSERT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == 1; }));

    fShuttingDown = true;
    InterruptRPCServer();
    // After this join the listener isn't joinable, so TearDown skips its own stop and just waits
    // and resets the flag.
    listener.join();
    EXPECT_TRUE(client.AtEnd());
    EXPECT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == 0; }));
    EXPECT_EQ(GetRPCListenPort(), 0);
    EXPECT_NE(dir.Log().find("ThreadRPCServer exited\n"), std::string::npos);
}

TEST_F(RPCServerTest, EmptyPasswordShowsTheMessageOpensNoSocketAndShutsDown) {
    std::vector<std::string> vPasswords;
    for (int nRun = 0; nRun < 2; nRun++) {
        SetOption("-rpcpassword", "");
        vMessages.clear();
        nShutdownRequests = 0;
        dir.ClearLog();
        // Called on the test's own thread: with an empty password it returns from the set-up. Had
        // it gone on to listen, this call would not come back.
        ThreadRPCServer(nullptr);
        EXPECT_EQ(GetRPCListenPort(), 0);
        EXPECT_EQ(nShutdownRequests, 1);
        ASSERT_EQ(vMessages.size(), 1u);
        const std::string& strMessage = vMessages[0];
        const std::string strPrefix =
            "To use tarmelond, you must set a rpcpassword in the configuration file:\n " +
            (dir.Path() / "tarmelon.conf").string() +
            "\nIt is recommended you use the following random password:\nrpcuser=tarmelonrpc\nrpcpassword=";
        ASSERT_EQ(strMessage.substr(0, strPrefix.size()), strPrefix);
        // The suggested password is random, so it is cut out between the fixed prefix and the next
        // line feed, and the text after it is compared separately.
        const size_t nEnd = strMessage.find('\n', strPrefix.size());
        const std::string strPassword = strMessage.substr(strPrefix.size(), nEnd - strPrefix.size());
        EXPECT_GE(strPassword.size(), 43u);
        EXPECT_EQ(strMessage.substr(nEnd),
                  "\n(you do not need to remember this password)\nIf the file does not exist, create it with "
                  "owner-readable-only file permissions.\n");
        // The suggestion is a usable secret, so it may reach the user's message but not the log
        // file.
        EXPECT_EQ(dir.Log().find(strPassword), std::string::npos);
        vPasswords.push_back(strPassword);
    }
    // The same password in both runs would mean that the suggestion isn't random.
    EXPECT_NE(vPasswords[0], vPasswords[1]);

    // Giving the option, even with an empty value, changes the opening of the message. The
    // password is still empty from the loop above.
    SetOption("-server", "");
    vMessages.clear();
    ThreadRPCServer(nullptr);
    ASSERT_EQ(vMessages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(vMessages[0].rfind("To use the \"-server\" option, you must set", 0), 0u);
}

TEST_F(RPCServerTest, TakenPortShowsTheSetUpErrorAndShutsDown) {
    boost::asio::io_context ioContext;
    // Port 0 lets the kernel pick a free port, and the open acceptor holds it until the end of the
    // test, so the server's bind to the same address must fail.
    boost::asio::ip::tcp::acceptor taken(ioContext, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const uint16_t nPort = taken.local_endpoint().port();
    SetOption("-rpcport", std::to_string(nPort));
    ThreadRPCServer(nullptr);
    EXPECT_EQ(nShutdownRequests, 1);
    ASSERT_EQ(vMessages.size(), 1u);
    // Only the start is compared, since the socket error's own text follows and differs between
    // systems.
    EXPECT_EQ(vMessages[0].rfind("An error occured while setting up the RPC port " + std::to_string(nPort) +
                                     " for listening: ",
                                 0),
              0u)
        << vMessages[0];
}

TEST(RPCClientFilter, LoopbackAlwaysOthersByPattern) {
    struct Case {
        const char* pszAddress;
        bool fAllowedWithoutPatterns;
        bool fAllowedWithPattern;  // -rpcallowip=192.168.1.*
    };
    const Case vCases[] = {
        {"127.0.0.1", true, true},       {"127.0.0.5", true, true},      {"::1", true, true},
        {"10.1.2.3", false, false},      {"192.168.1.20", false, true},  {"192.168.10.2", false, false},
        {"::ffff:192.168.1.20", false, true}, {"::ffff:127.0.0.9", true, true}, {"::192.168.1.20", false, true},
        {"2001:db8::1", false, false},
    };
    for (const bool fPattern : {false, true}) {
        const char* argv[] = {"tarmelond", "-rpcallowip=10.9.9.9", "-rpcallowip=192.168.1.*"};
        // A count of 1 shows the parser just the program name, and 3 adds both patterns. The first
        // pattern matches none of the addresses, so the second has to be tried as well.
        ParseCommandLine(fPattern ? 3 : 1, argv);
        for (const Case& c : vCases) {
            SCOPED_TRACE(c.pszAddress);
            EXPECT_EQ(IsRPCClientAllowed(boost::asio::ip::make_address(c.pszAddress)),
                      fPattern ? c.fAllowedWithPattern : c.fAllowedWithoutPatterns);
        }
    }
}

// At the cap a new client takes the place of the connection that has waited longest without a
// complete authorized request: one whose credentials came but not its whole body, then the idle
// ones in the order they came. A connection that has sent one stays.
TEST_F(RPCServerTest, AtTheCapTheLongestWaitingConnectionWithoutARequestMakesRoom) {
    const uint16_t nPort = Start();
    ASSERT_NE(nPort, 0);
    const std::string strHelp = R"({"method":"help","params":["stop"],"id":1})";
    // The oldest connection of all, yet it must survive: its complete request takes it out of the
    // choice.
    CTestClient authorized(false);
    ASSERT_TRUE(authorized.Connect(nPort));
    authorized.Post(strHelp, AUTH);
    ASSERT_EQ(authorized.Read().nStatus, 200);

    CTestClient partial(false);
    ASSERT_TRUE(partial.Connect(nPort));
    // Announces 10 bytes of body and sends 2, so the credentials have arrived but the request
    // never becomes complete.
    partial.stream << "POST / HTTP/1.1\r\nAuthorization: Basic " << Base64Encode(std::string(AUTH))
                   << "\r\nContent-Length: 10\r\n\r\n[1" << std::flush;
    // Makes sure the server holds this connection before the idle ones arrive, so it is the
    // longest waiting of those that may be closed.
    ASSERT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == 2; }));
    CIdleClients idle;
    // With the two above this makes 2 + 98 = 100, exactly the cap, so that no connection is closed
    // yet.
    idle.Open(nPort, MAX_RPC_CONNECTIONS - 2);
    ASSERT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == MAX_RPC_CONNECTIONS; }));

    // The new clients stay connected, so each one finds the cap reached.
    std::list<CTestClient> listNew;
    const auto CallAnew = [&] {
        CTestClient& client = listNew.emplace_back(false);
        EXPECT_TRUE(client.Connect(nPort));
        client.Post(strHelp, AUTH);
        return client.Read().nStatus;
    };
    EXPECT_EQ(CallAnew(), 200);
    EXPECT_TRUE(ClosedWithoutReply(partial, 5000));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(CallAnew(), 200) << i;
        EXPECT_TRUE(ClosedWithoutReply(idle.listSockets.front().native_handle(), 5000)) << i;
        idle.listSockets.pop_front();
    }
    // Three newcomers took three idle places; the fourth idle client must still be connected, so
    // no more were closed than needed.
    EXPECT_FALSE(ClosedWithoutReply(idle.listSockets.front().native_handle(), 0));
    // Both have sent a complete authorized request, the second only as a newcomer at the cap, and
    // both must still be served on their old connection.
    for (CTestClient* pclient : {&authorized, &listNew.front()}) {
        pclient->Post(strHelp, AUTH);
        EXPECT_EQ(pclient->Read().nStatus, 200);
    }
    // Those closed have ended; nothing was refused.
    EXPECT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == MAX_RPC_CONNECTIONS; }));
    EXPECT_EQ(dir.Log().find("ThreadRPCServer refusing connections beyond"), std::string::npos);
}

// When every served connection has sent an authorized request, nothing makes room: a client
// beyond the cap is closed at once, and served again below it.
TEST_F(RPCServerTest, ConnectionsBeyondACapOfAuthorizedOnesAreClosedAtOnceAndServedAgainBelowIt) {
    const uint16_t nPort = Start();
    ASSERT_NE(nPort, 0);
    const std::string strHelp = R"({"method":"help","params":["stop"],"id":1})";
    std::list<CTestClient> listAuthorized;
    // Each client completes a request and stays connected, which leaves the server no connection
    // it may close to make room.
    for (int i = 0; i < MAX_RPC_CONNECTIONS; i++) {
        CTestClient& client = listAuthorized.emplace_back(false);
        ASSERT_TRUE(client.Connect(nPort));
        client.Post(strHelp, AUTH);
        ASSERT_EQ(client.Read().nStatus, 200);
    }
    // Needs no waiting: a connection thread counts itself before it reads, so by the time its
    // reply arrives it is in the count.
    ASSERT_EQ(vnThreadsRunning[THREAD_RPCHANDLER], MAX_RPC_CONNECTIONS);

    CTestClient extra(false);
    ASSERT_TRUE(extra.Connect(nPort));
    EXPECT_TRUE(extra.AtEnd());
    // The refused client was closed without becoming a counted connection.
    EXPECT_EQ(vnThreadsRunning[THREAD_RPCHANDLER], MAX_RPC_CONNECTIONS);
    EXPECT_NE(dir.Log().find("ThreadRPCServer refusing connections beyond 100\n"), std::string::npos);

    // Destroys the client and so closes its socket; the server's thread notices and leaves 99 of
    // 100 places taken.
    listAuthorized.pop_front();
    ASSERT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == MAX_RPC_CONNECTIONS - 1; }));
    EXPECT_EQ(Call(strHelp).nStatus, 200);
    for (CTestClient& client : listAuthorized) {
        client.Post(strHelp, AUTH);
        EXPECT_EQ(client.Read().nStatus, 200);
    }
}

// The connection threads are held before they serve, as in a flood that outpaces them, so the
// connections chosen to make room can't end. Once MAX_RPC_CONNECTIONS_ENDING of them are waiting
// to end, nothing more is chosen and a client beyond the cap is closed at once; once they have
// ended, a new client takes an idle connection's place again.
TEST_F(RPCServerTest, AtTheBoundOfConnectionsEndingNoneIsChosenAndOnceTheyEndRoomIsMadeAgain) {
    const uint16_t nPort = Start();
    ASSERT_NE(nPort, 0);
    CIdleClients chosen;
    CIdleClients kept;
    {
        // Every connection thread takes this lock to count itself before it reads anything.
        LOCK(cs_rpcHandlerCount);
        // Fills the cap with threads that are stuck at the lock. They aren't in vnThreadsRunning
        // yet, so progress is watched through CountRPCConnectionsEnding() while the lock is held.
        chosen.Open(nPort, MAX_RPC_CONNECTIONS);
        // Each of these finds the cap reached and takes the place of the oldest of those before.
        kept.Open(nPort, MAX_RPC_CONNECTIONS_ENDING);
        ASSERT_TRUE(WaitUntil([] { return CountRPCConnectionsEnding() == MAX_RPC_CONNECTIONS_ENDING; }));
        // Chosen to end but not yet ended: closing it waits for its own thread, which is still
        // held.
        EXPECT_FALSE(ClosedWithoutReply(chosen.listSockets.front().native_handle(), 0));

        CIdleClients refused;
        refused.Open(nPort, 1);
        // This close arrives while the lock is held, so it doesn't depend on any connection thread
        // getting on.
        EXPECT_TRUE(ClosedWithoutReply(refused.listSockets.front().native_handle(), 5000));
        EXPECT_EQ(CountRPCConnectionsEnding(), MAX_RPC_CONNECTIONS_ENDING);
        EXPECT_NE(dir.Log().find("ThreadRPCServer refusing connections beyond 100\n"), std::string::npos);
    }

    for (int i = 0; i < MAX_RPC_CONNECTIONS; i++) {
        EXPECT_TRUE(ClosedWithoutReply(chosen.listSockets.front().native_handle(), 5000)) << i;
        chosen.listSockets.pop_front();
    }
    // Both conditions are needed: the chosen threads must be gone, and the 100 kept ones must all
    // have got through the lock and counted themselves.
    ASSERT_TRUE(WaitUntil([] {
        return CountRPCConnectionsEnding() == 0 && vnThreadsRunning[THREAD_RPCHANDLER] == MAX_RPC_CONNECTIONS;
    }));
    for (boost::asio::ip::tcp::socket& socket : kept.listSockets)
        EXPECT_FALSE(ClosedWithoutReply(socket.native_handle(), 0));

    CTestClient client(false);
    ASSERT_TRUE(client.Connect(nPort));
    client.Post(R"({"method":"help","params":["stop"],"id":1})", AUTH);
    EXPECT_EQ(client.Read().nStatus, 200);
    // The place comes from the oldest of the kept clients, so the order of waiting still holds
    // after the flood.
    EXPECT_TRUE(ClosedWithoutReply(kept.listSockets.front().native_handle(), 5000));
    EXPECT_TRUE(WaitUntil([] {
        return CountRPCConnectionsEnding() == 0 && vnThreadsRunning[THREAD_RPCHANDLER] == MAX_RPC_CONNECTIONS;
    }));
}

// The server runs in a child process whose descriptor limit a dozen connections exhaust.
TEST_F(RPCServerTest, RunningOutOfDescriptorsPausesAcceptingAndServesAgainOnceTheyAreFree) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime opens a pipe to check memory it reads, so without descriptors it
    // reports the exception the shortage throws as a bad object and ends the process.
    GTEST_SKIP() << "needs descriptors the sanitizer runtime takes";
#endif
    // Carries the port number from the child to the parent.
    int vPipe[2];
    ASSERT_EQ(pipe(vPipe), 0);
    // Only the calling thread exists in the child after a fork, so the server is started there and
    // not before.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(vPipe[0]);
        // Counts the descriptors inherited from the test process, so the limit leaves about 40
        // free however many were already open.
        const auto nOpen = static_cast<rlim_t>(std::distance(
            boost::filesystem::directory_iterator("/proc/self/fd"), boost::filesystem::directory_iterator()));
        const rlimit limit{nOpen + 40, nOpen + 40};
        // _exit leaves without running the exit handlers and flushing the buffers copied from the
        // parent.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        std::thread([] { ThreadRPCServer(nullptr); }).detach();
        while (GetRPCListenPort() == 0) platform::SleepMillis(5);
        const uint16_t nPort = GetRPCListenPort();
        if (write(vPipe[1], &nPort, sizeof(nPort)) != sizeof(nPort)) _exit(3);
        // pause() returns after a handled signal, hence the loop; the child lives until the parent
        // kills it.
        for (;;) pause();
    }
    // While the parent held a writing end itself, the read below would block forever if the child
    // died without writing.
    close(vPipe[1]);
    uint16_t nPort = 0;
    const bool fGotPort = read(vPipe[0], &nPort, sizeof(nPort)) == sizeof(nPort);  // ends if the child dies
    close(vPipe[0]);

    if (fGotPort) {
        // On the heap so that all the idle clients can be dropped at one chosen moment, before the
        // test ends.
        auto pIdle = std::make_unique<CIdleClients>();
        // More connections than the child has descriptors for. The connects succeed all the same,
        // because the kernel queues those the server hasn't accepted.
        pIdle->Open(nPort, 60);
        EXPECT_TRUE(WaitUntil([this] {
            return dir.Log().find("ThreadRPCServer accept failed: ") != std::string::npos;
        })) << dir.Log();
        int nStatus = 0;
        // With WNOHANG, 0 means the child is still running; its own id would mean that the
        // shortage ended it.
        EXPECT_EQ(waitpid(pid, &nStatus, WNOHANG), 0) << "the server's process ended, status " << nStatus;

        // Closing this side ends the child's connection threads, which frees their descriptors;
        // the listener gets to accept again after its current pause, at most a second.
        pIdle.reset();
        CTestClient client(false);
        ASSERT_TRUE(client.Connect(nPort));
        client.Post(R"({"method":"help","params":["stop"],"id":1})", AUTH);
        EXPECT_EQ(client.Read().nStatus, 200);
    } else {
        ADD_FAILURE() << "the server's process did not start listening";
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The clock is stepped past a deadline while the server waits for the next byte; the byte that
// then comes ends the connection without a reply. Until its deadline, a request is served however
// late it comes.
TEST_F(RPCServerTest, HeadersAndBodyEachEndAtTheirDeadline) {
    constexpr int64_t START = 1700000000;
    // Set before the listener starts, so that no deadline is taken from the real clock.
    SetOverrideTime(START);
    ASSERT_NE(Start(), 0);
    const std::string strBody = R"({"method":"help","params":["stop"],"id":1})";
    const std::string strHead = "POST / HTTP/1.1\r\nAuthorization: Basic " + Base64Encode(std::string(AUTH)) +
                                "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n";
    struct Case {
        const char* pszWhat;
        std::string strBefore;  // sent at once
        int64_t nStep;          // seconds the clock moves on after the server took the connection
        std::string strAfter;   // sent after the step
        bool fServed;
    };
    const Case vCases[] = {
        {"whole request just before the headers' deadline", "", 29, strHead + strBody, true},
        {"headers past their deadline", "P", 31, "O", false},
        {"body past its deadline", strHead + "{", 61, "\"", false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszWhat);
        SetOverrideTime(START);
        CTestClient client(false);
        ASSERT_TRUE(client.Connect(GetRPCListenPort()));
        client.stream << c.strBefore << std::flush;
        // The clock may move only after the server has taken the connection; otherwise the
        // deadline would be reckoned from the later time and not be passed.
        ASSERT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == 1; }));
        if (c.fServed) {
            SetOverrideTime(START + c.nStep);
            client.stream << c.strAfter << std::flush;
            EXPECT_EQ(client.Read().nStatus, 200);
        } else {
            // The server sets the body's deadline when it reaches the body, which may come after
            // a step: then the next step and byte end it.
            bool fClosed = false;
            // If the body is reached at START, its deadline is START + 30 and the first step, to
            // START + 61, passes it. If it is reached only after that step, the deadline is START
            // + 91 and the second step, to START + 122, does.
            for (int nSteps = 1; nSteps <= 3 && !fClosed; nSteps++) {
                SetOverrideTime(START + nSteps * c.nStep);
                client.stream << c.strAfter << std::flush;
                // Two seconds of real time are far below the 30-second I/O limit, so a close seen
                // here comes from the stepped clock.
                fClosed = ClosedWithoutReply(client, 2000);
            }
            EXPECT_TRUE(fClosed);
        }
        // The served connection would otherwise stay alive and be mistaken for the next case's in
        // the wait for a count of 1.
        client.sslStream.next_layer().close();
        ASSERT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == 0; }));
    }
}

// A body cut short by the client's end of sending is not run: "stop" would request the shutdown.
TEST_F(RPCServerTest, AShortBodyIsNotRun) {
    ASSERT_NE(Start(), 0);
    const std::string strBody = R"({"method":"stop","params":[],"id":1})";
    CTestClient client(false);
    ASSERT_TRUE(client.Connect(GetRPCListenPort()));
    // The body sent is complete JSON, but 16 more bytes are announced. A server that ran whatever
    // had arrived would carry out the "stop".
    client.stream << "POST / HTTP/1.1\r\nAuthorization: Basic " << Base64Encode(std::string(AUTH))
                  << "\r\nContent-Length: " << strBody.size() + 16 << "\r\n\r\n"
                  << strBody << std::flush;
    // Ends only the sending direction, so the client can still receive and would notice a reply.
    client.sslStream.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    EXPECT_TRUE(client.AtEnd());
    EXPECT_EQ(nShutdownRequests, 0);

    EXPECT_EQ(Call(strBody).nStatus, 200);  // the same body whole is run
    EXPECT_EQ(nShutdownRequests, 1);
}

// Clients announce the largest body and send a few bytes of it: the server's peak memory grows by
// far less than the announced lengths.
TEST_F(RPCServerTest, AnnouncedBodiesCostOnlyTheBytesThatCome) {
    ASSERT_NE(Start(), 0);
    constexpr int CLIENTS = 10;
    std::vector<std::unique_ptr<CTestClient>> vClients;
    rusage usageBefore{};
    // Taken once the server is running, so its start-up isn't counted. ru_maxrss is a peak that
    // never falls, so memory used briefly and freed again still shows in the difference.
    getrusage(RUSAGE_SELF, &usageBefore);
    for (int i = 0; i < CLIENTS; i++) {
        auto& pClient = vClients.emplace_back(std::make_unique<CTestClient>(false));
        ASSERT_TRUE(pClient->Connect(GetRPCListenPort()));
        pClient->stream << "POST / HTTP/1.1\r\nAuthorization: Basic " << Base64Encode(std::string(AUTH))
                        << "\r\nContent-Length: " << nHTTPMaxBody << "\r\n\r\n{\"method\":" << std::flush;
    }
    ASSERT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == CLIENTS; }));
    for (auto& pClient : vClients) {
        // The server sees the body end early and closes without a reply; waiting for that on every
        // client means all of them have been dealt with before the second reading.
        pClient->sslStream.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
        EXPECT_TRUE(pClient->AtEnd());
    }
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);
    const long nGrowthKiB = usageAfter.ru_maxrss - usageBefore.ru_maxrss;
    RecordProperty("peak_growth_kib", static_cast<int>(nGrowthKiB));
    // The limit is 32 MiB for the whole process, in which the ten clients live as well.
    EXPECT_LT(nGrowthKiB, 32 * 1024) << "announced " << CLIENTS << " x " << nHTTPMaxBody / 1024 << " KiB";
}

// A batch right at the bound is run; one more element and it is refused before it is parsed.
TEST_F(RPCServerTest, BatchesBeyondTheBoundAreRefusedWhole) {
    ASSERT_NE(Start(), 0);
    const auto Batch = [](size_t nCount) {
        std::string str = "[";
        // Each element holds a comma and a bracket inside a string, which must not count as
        // structure. In a batch of 10000 there are 9999 separating commas but 19999 in all, so
        // counting every comma would refuse a batch that is within the bound.
        for (size_t i = 0; i < nCount; i++) str += i ? ",{\"id\":\"a,[b\"}" : "{\"id\":\"a,[b\"}";
        return str + "]";
    };
    CReply reply = Call(Batch(MAX_RPC_BATCH));
    EXPECT_EQ(reply.nStatus, 200);
    CJsonValue valReply;
    ASSERT_TRUE(ReadJson(reply.strBody, valReply));
    // The elements name no method, so nothing is executed, yet each still gets its own entry in
    // the reply.
    EXPECT_EQ(valReply.GetArray().size(), MAX_RPC_BATCH);

    // 10001 elements: the answer is one error object with a null id and not an array of replies.
    reply = Call(Batch(MAX_RPC_BATCH + 1));
    EXPECT_EQ(reply.nStatus, 400);
    EXPECT_EQ(
        reply.strBody,
        R"({"result":null,"error":{"code":-32600,"message":"Batch of more than 10000 requests"},"id":null})"
        "\n");
}

// "stop" inside a batch begins the shutdown: the elements after it are answered, not run.
TEST_F(RPCServerTest, ABatchStopsRunningItsElementsOnceTheShutdownBegins) {
    // The fixture's starter only counts. This one also raises fShuttingDown during the "stop"
    // command, so the next element already finds it set.
    SetShutdownStarter([] {
        nShutdownRequests++;
        fShuttingDown = true;
        return true;
    });
    ASSERT_NE(Start(), 0);
    // Elements 1 and 2 run, the rest don't. The bare 5 gets "Server is stopping" and not "Invalid
    // Request object", so the flag is looked at before the element is examined.
    const CReply reply = Call(R"([{"method":"help","params":["stop"],"id":1},{"method":"stop","id":2},)"
                              R"({"method":"stop","id":3},5])");
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.strBody,
              R"([{"result":"stop\nStop Tarmelon server.","error":null,"id":1},)"
              R"({"result":"Tarmelon server has now stopped running!","error":null,"id":2},)"
              R"({"result":null,"error":{"code":-1,"message":"Server is stopping"},"id":3},)"
              R"({"result":null,"error":{"code":-1,"message":"Server is stopping"},"id":null}])"
              "\n");
    // Had the second "stop" run too, the count would be 2.
    EXPECT_EQ(nShutdownRequests, 1);
}

// A TLS 1.2 client offering one AEAD suite: served under the default cipher text, and refused
// when the option names other suites.
TEST_F(RPCServerTest, DefaultCiphersAdmitTheAeadSuitesOfTls12) {
    UseTls();
    struct Case {
        const char* pszCiphersOption;  // nullptr: not given
        const char* pszClientSuite;
        bool fServed;
    };
    // The last two cases share one option text and differ only in the client's suite, so the
    // refusal comes from the option and not from the certificate or the client. The cases without
    // an option must stay first, since an option once set remains for the cases after it.
    const Case vCases[] = {
        {nullptr, "ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {nullptr, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH", "ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-GCM-SHA384", false},
        {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES128-SHA", true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(std::string(c.pszCiphersOption ? c.pszCiphersOption : "(default)") + " / " +
                     c.pszClientSuite);
        if (c.pszCiphersOption) SetOption("-rpcsslciphers", c.pszCiphersOption);
        // A new listener per case, because the cipher option takes effect in the set-up.
        ASSERT_NE(Start(), 0);
        CTestClient client(true);
        // TLS 1.3 suites are not governed by SSL_set_cipher_list, so without this cap the
        // connection could settle on 1.3 and the case meant to be refused would be served. Both
        // settings must precede the handshake.
        SSL_set_max_proto_version(client.sslStream.native_handle(), TLS1_2_VERSION);
        ASSERT_EQ(SSL_set_cipher_list(client.sslStream.native_handle(), c.pszClientSuite), 1);
        // Expected to succeed even in the refused case; the refusal shows in the reply, which then
        // lacks status 200.
        ASSERT_TRUE(client.Connect(GetRPCListenPort()));
        client.Post(R"({"method":"help","params":["stop"],"id":1})", AUTH);
        EXPECT_EQ(client.Read().nStatus == 200, c.fServed);
        fShuttingDown = true;
        InterruptRPCServer();
        // The thread object must be joined before the next Start() assigns to it, and the flag
        // cleared afterwards so that the new listener doesn't stop at once.
        listener.join();
        fShuttingDown = false;
    }
}
