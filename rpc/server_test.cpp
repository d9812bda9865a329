#include "rpc/server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "core/ui_signals.h"
#include "net/peerlist.h"
#include "platform/thread.h"
#include "rpc/jsontext.h"
#include "tests/support/datadir.h"
#include "tests/support/rpc/testcert.h"
#include "tests/support/rpc/testclient.h"

using testclient::CReply;
using testclient::CTestClient;

namespace {

constexpr const char* AUTH = "alice:correct horse";
constexpr int64_t WAIT_MILLIS = 10000;

// Waits (in 5 ms steps, at most WAIT_MILLIS) until fnDone holds.
template <typename Fn>
bool WaitUntil(Fn fnDone) {
    for (int64_t nWaited = 0; !fnDone(); nWaited += 5) {
        if (nWaited >= WAIT_MILLIS) return false;
        platform::SleepMillis(5);
    }
    return true;
}

std::atomic<int> nShutdownRequests{0};
bool CountShutdownRequest() {
    nShutdownRequests++;
    return true;
}

}  // namespace

// A server on a free loopback port, run on a thread of the test's own; the user's messages are
// collected and shutdown requests counted instead of carried out.
class RPCServerTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    std::thread listener;
    std::vector<std::string> vMessages;
    boost::signals2::scoped_connection messages;

    void SetUp() override {
        nShutdownRequests = 0;
        SetShutdownStarter(CountShutdownRequest);
        messages = uiSignals.ShowMessage.connect(
            [this](const std::string& strMessage, const std::string&, int) { vMessages.push_back(strMessage); });
        SetOption("-rpcuser", "alice");
        SetOption("-rpcpassword", "correct horse");
        SetOption("-rpcport", "0");
    }

    void TearDown() override {
        if (listener.joinable()) {
            fShuttingDown = true;
            InterruptRPCServer();
            listener.join();
        }
        EXPECT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == 0; }));
        fShuttingDown = false;
        SetShutdownStarter(nullptr);
    }

    // Starts the listener and waits until it listens (or has given up).
    uint16_t Start() {
        listener = std::thread([] { ThreadRPCServer(nullptr); });
        WaitUntil([this] { return GetRPCListenPort() != 0 || nShutdownRequests > 0; });
        return GetRPCListenPort();
    }

    void UseTls() {
        ASSERT_TRUE(testcert::WriteSelfSigned((dir.Path() / "server.cert").string(),
                                              (dir.Path() / "server.pem").string()));
        SetOption("-rpcssl", "1");
    }

    // One request on a fresh connection.
    CReply Call(const std::string& strBody, const std::string& strAuth = AUTH, bool fUseSSL = false) {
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

    for (const char* pszAuth : {"alice:wrong", "bob:correct horse", "alice:correct horse "}) {
        SCOPED_TRACE(pszAuth);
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
        EXPECT_EQ(reply.mapHeaders.at("connection"), "keep-alive");
        EXPECT_EQ(reply.strBody, R"({"result":"stop\nStop Tarmelon server.","error":null,"id":)" +
                                     std::to_string(nId) + "}\n");
    }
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
    CReply reply = Call(
        R"([{"method":"help","params":["stop"],"id":1},{"method":"nosuchcommand","id":2},5])");
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.strBody,
              R"([{"result":"stop\nStop Tarmelon server.","error":null,"id":1},)"
              R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":2},)"
              R"({"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null}])"
              "\n");
    EXPECT_EQ(reply.mapHeaders.at("connection"), "keep-alive");

    reply = Call("[]");
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.strBody, "[]\n");
}

TEST_F(RPCServerTest, TlsServesWithACertificateAndAPlainClientFailsCleanly) {
    UseTls();
    ASSERT_NE(Start(), 0);

    CTestClient plain(false);
    ASSERT_TRUE(plain.Connect(GetRPCListenPort()));
    plain.Post(R"({"method":"help","params":["stop"],"id":1})", AUTH);
    EXPECT_NE(plain.Read().nStatus, 200);  // no HTTP reply comes back

    const CReply reply = Call(R"({"method":"help","params":["stop"],"id":1})", AUTH, true);
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.strBody, "{\"result\":\"stop\\nStop Tarmelon server.\",\"error\":null,\"id\":1}\n");
}

TEST_F(RPCServerTest, MissingCertificateFilesAreLoggedWithTheirDataDirectoryPathsAndTlsFails) {
    SetOption("-rpcssl", "1");
    SetOption("-rpcsslcertificatechainfile", "certs/chain.pem");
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
    ASSERT_TRUE(WaitUntil([] { return vnThreadsRunning[THREAD_RPCHANDLER] == 1; }));

    fShuttingDown = true;
    InterruptRPCServer();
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
        const size_t nEnd = strMessage.find('\n', strPrefix.size());
        const std::string strPassword = strMessage.substr(strPrefix.size(), nEnd - strPrefix.size());
        EXPECT_GE(strPassword.size(), 43u);
        EXPECT_EQ(strMessage.substr(nEnd),
                  "\n(you do not need to remember this password)\nIf the file does not exist, create it with "
                  "owner-readable-only file permissions.\n");
        EXPECT_EQ(dir.Log().find(strPassword), std::string::npos);
        vPasswords.push_back(strPassword);
    }
    EXPECT_NE(vPasswords[0], vPasswords[1]);

    SetOption("-server", "");
    vMessages.clear();
    ThreadRPCServer(nullptr);
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0].rfind("To use the \"-server\" option, you must set", 0), 0u);
}

TEST_F(RPCServerTest, TakenPortShowsTheSetUpErrorAndShutsDown) {
    boost::asio::io_context ioContext;
    boost::asio::ip::tcp::acceptor taken(ioContext, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const uint16_t nPort = taken.local_endpoint().port();
    SetOption("-rpcport", std::to_string(nPort));
    ThreadRPCServer(nullptr);
    EXPECT_EQ(nShutdownRequests, 1);
    ASSERT_EQ(vMessages.size(), 1u);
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
        ParseCommandLine(fPattern ? 3 : 1, argv);
        for (const Case& c : vCases) {
            SCOPED_TRACE(c.pszAddress);
            EXPECT_EQ(IsRPCClientAllowed(boost::asio::ip::make_address(c.pszAddress)),
                      fPattern ? c.fAllowedWithPattern : c.fAllowedWithoutPatterns);
        }
    }
}
