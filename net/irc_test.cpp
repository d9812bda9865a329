/*
 * Checks IRC peer discovery from the nick codec up to a whole session, with local servers in place
 * of a real one. The codec and back-off tests call plain functions, and the line-reader tests
 * connect through ClientOf to a scripted server. The session tests run RunIRCSession on the test
 * thread while CFakeIRCServer answers line by line on a thread of its own. Results are read from
 * return values, the lines the server received, addrman and the log. The clock, own addresses and
 * addrman are process-wide, so what a test changes there has to be reset for the tests after it.
 */
#include "net/irc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/globals.h"
#include "core/hash.h"
#include "core/options.h"
#include "keys/base58.h"
#include "net/addrman.h"
#include "net/localaddr.h"
#include "net/netbase.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testserver.h"

namespace {

using testaddr::IPv4;
using testaddr::IPv6;

// The frozen clock of the timing and session tests; with SetOverrideTime the times they compare
// are exact.
constexpr int64_t nNow = 1'650'000'000;

TEST(IRCNickTest, EncodesAddressPortAndCheck) {
    struct Case {
        CService addr;
    };
    const Case vCases[] = {{CService(IPv4(203, 0, 113, 7), 33112)},
                           {CService(IPv4(1, 2, 3, 4), 1)},
                           {CService(IPv4(255, 255, 255, 255), 65535)},
                           {CService(IPv4(0, 0, 0, 1), 256)}};
    for (const Case& c : vCases) {
        const std::string strNick = EncodeIRCNick(c.addr);
        ASSERT_EQ(strNick[0], 'u') << c.addr.ToString();
        std::vector<unsigned char> vch;
        ASSERT_TRUE(DecodeBase58(strNick.substr(1), vch));
        // Six payload bytes plus four check bytes; the size must hold before the iterator
        // arithmetic below.
        ASSERT_EQ(vch.size(), 10u);
        const std::vector<unsigned char> vchExpected = {
            static_cast<unsigned char>(c.addr.GetByte(3)), static_cast<unsigned char>(c.addr.GetByte(2)),
            static_cast<unsigned char>(c.addr.GetByte(1)), static_cast<unsigned char>(c.addr.GetByte(0)),
            static_cast<unsigned char>(c.addr.GetPort() >> 8), static_cast<unsigned char>(c.addr.GetPort() & 0xff)};
        EXPECT_EQ(std::vector<unsigned char>(vch.begin(), vch.begin() + 6), vchExpected) << c.addr.ToString();
        const uint256 hash = Hash256(vchExpected);
        EXPECT_EQ(std::vector<unsigned char>(vch.begin() + 6, vch.end()),
                  std::vector<unsigned char>(hash.begin(), hash.begin() + 4));
        CService addrBack;
        ASSERT_TRUE(DecodeIRCNick(strNick, addrBack));
        EXPECT_EQ(addrBack, c.addr);
    }
    // No IPv6 address fits the six-byte payload, so the result is empty rather than a nick that
    // decodes to something else.
    EXPECT_EQ(EncodeIRCNick(CService(IPv6("20010db8000000000000000000000001"), 33112)), "");
}

TEST(IRCNickTest, DecodeRefusesWhatIsNoAddress) {
    const std::vector<unsigned char> vch5 = {1, 2, 3, 4, 5};
    const std::vector<unsigned char> vch7 = {1, 2, 3, 4, 5, 6, 7};
    std::string strGood = EncodeIRCNick(CService(IPv4(203, 0, 113, 7), 33112));
    std::string strBadCheck = strGood;
    // Picks a character that surely differs from the present one and is still in the Base58
    // alphabet, so the nick fails on its check bytes and not on its spelling.
    strBadCheck.back() = strBadCheck.back() == '2' ? '3' : '2';
    const std::string vBad[] = {
        "u",                                 // nothing to decode
        "u0OIl",                             // outside the alphabet
        "u2",                                // shorter than the check
        strBadCheck,                         // check bytes differ
        "u" + EncodeBase58WithCheck(vch5),   // payload too short
        "u" + EncodeBase58WithCheck(vch7),   // payload too long
    };
    for (const std::string& strNick : vBad) {
        CService addr;
        EXPECT_FALSE(DecodeIRCNick(strNick, addr)) << strNick;
    }
}

TEST(IRCWaitTest, BackOffGrowsByATenthAndAMinute) {
    // Integer arithmetic step by step: 10 x 11 / 10 + 60 = 71, then 71 x 11 / 10 = 78 and 78 + 60
    // = 138.
    int64_t nWait = 10;
    EXPECT_EQ(GrowIRCWait(nWait), 71);
    EXPECT_EQ(GrowIRCWait(nWait), 138);
    // A long stay in the channel divides the wait by three before it grows.
    nWait = 10 / 3;
    // The division leaves 3, and 3 x 11 / 10 is 3 again, so 63 is the result.
    EXPECT_EQ(GrowIRCWait(nWait), 63);
}

// Each case breaks one condition for running: "-connect" given, listening off, "-irc" set to 0,
// "-irc" absent. The body runs on the test thread, so a case that did not return at once would
// keep the test in the connect loop.
TEST(IRCThreadTest, StaysOutWithConnectWithoutListeningOrWithoutIRC) {
    struct Case {
        std::vector<const char*> vArgs;
        bool fNoListen;
    };
    const Case vCases[] = {
        {{"tarmelond", "-irc", "-connect=127.0.0.1:1"}, false},
        {{"tarmelond", "-irc"}, true},
        {{"tarmelond", "-irc=0"}, false},
        {{"tarmelond"}, false},
    };
    for (const Case& c : vCases) {
        testutil::CTestDataDir dir;
        ParseCommandLine(static_cast<int>(c.vArgs.size()), c.vArgs.data());
        fNoListen = c.fNoListen;
        ThreadIRCSeedBody();
        // Reset before the next test, which may expect listening to be on.
        fNoListen = false;
        EXPECT_EQ(dir.Log().find("ThreadIRCSeed started"), std::string::npos) << c.vArgs.back();
    }
    const char* const vNone[] = {"tarmelond"};
    ParseCommandLine(1, vNone);
}

// A connected client socket to a scripted server.
class ClientOf {
public:
    // Declare the client after its server: locals are destroyed in reverse order, so the socket is
    // closed before the server goes. EXPECT is used because a fatal gtest assertion cannot return
    // from a constructor.
    explicit ClientOf(testserver::CScriptedServer& server) {
        EXPECT_TRUE(ConnectDirect(server.Address(), hSocket, 5000));
    }
    ~ClientOf() { platform::CloseSocket(hSocket); }
    platform::SOCKET hSocket = platform::INVALID_SOCKET;
};

TEST(ReadSocketLineTest, CarriageReturnEndsLineFeedIsSkipped) {
    testutil::CTestDataDir dir;
    // Five characters above the 9,000 limit, so one run of text comes back as two lines: 9,000
    // characters, then "aaaaa" up to the carriage return.
    const std::string strLong(9005, 'a');
    testserver::CScriptedServer server(
        {testserver::Write("first\r\nsecond\r\n\rthird\n\r" + strLong + "\r"), testserver::Write("tail")});
    ClientOf client(server);
    std::string strLine;
    // The empty string comes from the lone carriage return after "second\r\n", and "third\n\r"
    // shows that a line feed is dropped wherever it stands. "tail" has no line end and is
    // delivered because the connection closes.
    const std::vector<std::string> vExpected = {"first", "second", "", "third", std::string(9000, 'a'), "aaaaa",
                                                "tail"};
    for (const std::string& strExpected : vExpected) {
        ASSERT_TRUE(ReadSocketLine(client.hSocket, strLine, 10));
        EXPECT_EQ(strLine, strExpected);
    }
    // With nothing collected, the closed connection is now a failure and no longer ends a line.
    EXPECT_FALSE(ReadSocketLine(client.hSocket, strLine, 10));
    EXPECT_EQ(strLine, "");
    EXPECT_NE(dir.Log().find("socket closed\n"), std::string::npos);
}

TEST(ReadSocketLineTest, SilentServerRunsIntoTheTimeLimit) {
    testutil::CTestDataDir dir;
    SetOverrideTime(nNow);
    // The text has no carriage return, and the client never sends the byte the script then reads,
    // so the connection stays open and only the time limit can end the read.
    testserver::CScriptedServer server({testserver::Write("no end"), testserver::Read(1)});
    ClientOf client(server);
    // Atomic because the loop below polls it while the reader runs. fResult, nEnded and strLine
    // need no such care: they are read only after the join.
    std::atomic<bool> fDone{false};
    bool fResult = true;
    int64_t nEnded = 0;
    std::string strLine;
    std::thread reader([&] {
        fResult = ReadSocketLine(client.hSocket, strLine, 30);
        nEnded = GetUnixTime();
        fDone = true;
    });
    // Step the clock a second at a time until the read gives up; it may not before 30 seconds.
    for (int64_t nStep = 1; nStep <= 120 && !fDone; nStep++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SetOverrideTime(nNow + nStep);
    }
    // Join before the override is lifted, since the reader still takes its time from GetUnixTime
    // until it returns.
    reader.join();
    SetOverrideTime(0);
    EXPECT_GE(nEnded, nNow + 30);
    EXPECT_FALSE(fResult);
    EXPECT_NE(dir.Log().find("recv timed out\n"), std::string::npos);
    platform::CloseSocket(client.hSocket);
}

// An IRC server on 127.0.0.1 for one connection: sends its greeting, then answers each line the
// client sends (ended by CR) with what the handler returns; an answer ending in "CLOSE" hangs up
// after the rest of it, and without a handler the server hangs up right after the greeting.
class CFakeIRCServer : public testserver::CListener {
public:
    using Handler = std::function<std::string(const std::string& strLine)>;
    CFakeIRCServer(std::string strGreetingIn, Handler handlerIn)
        : strGreeting(std::move(strGreetingIn)), handler(std::move(handlerIn)) {
        // Started in the constructor body, when the greeting and the handler that Run uses are
        // already initialized.
        thread = std::thread([this] { Run(); });
    }
    // Destroying a thread that is still joinable ends the process, and Run uses the members and
    // hListen, so it has to finish first.
    ~CFakeIRCServer() { Join(); }
    void Join() {
        if (thread.joinable()) thread.join();
    }
    // Every line the client sent, without its CR (after Join).
    std::vector<std::string> vReceived;

private:
    void Run() {
        // The wait is bounded, so Join returns even when no client ever connects.
        if (platform::WaitForSocket(hListen, false, 5000) != platform::SocketWait::Ready) return;
        platform::SOCKET hSocket = platform::AcceptSocket(hListen, nullptr);
        if (hSocket == platform::INVALID_SOCKET) return;
        platform::SendAll(hSocket, strGreeting.data(), strGreeting.size(), 5000);
        if (!handler) {
            platform::CloseSocket(hSocket);
            return;
        }
        std::string strLine;
        char c;
        // Ends when the client closes its socket or stays silent too long; an unfinished line is
        // then dropped.
        while (platform::RecvAll(hSocket, &c, 1, 5000)) {
            // Only the carriage return is removed. A line feed sent by the client would stay at
            // the front of the next recorded line and show up in the exact comparisons.
            if (c != '\r') {
                strLine += c;
                continue;
            }
            vReceived.push_back(strLine);
            std::string strReply = handler(strLine);
            strLine.clear();
            // The size test comes first because size() - 5 is unsigned and would wrap for a
            // shorter reply. A reply of just "CLOSE" sends no text and hangs up.
            const bool fClose = strReply.size() >= 5 && strReply.compare(strReply.size() - 5, 5, "CLOSE") == 0;
            if (fClose) strReply.resize(strReply.size() - 5);
            platform::SendAll(hSocket, strReply.data(), strReply.size(), 5000);
            if (fClose) break;
        }
        platform::CloseSocket(hSocket);
    }
    std::string strGreeting;
    Handler handler;
    std::thread thread;
};

// Gives each session test a frozen clock, no own addresses and a fresh log. The own addresses
// matter because they decide which nick the session registers, and the clock because filed
// addresses are stamped from it.
class IRCSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLocalAddresses();
        fDiscover = true;
        fNoListen = false;
        SetOverrideTime(nNow);
        nTimeOffset = 0;
    }
    void TearDown() override {
        ClearLocalAddresses();
        SetOverrideTime(0);
        addrman = CAddrman();
    }
    // Connects to the server and runs one session.
    IRCSessionEnd Run(CFakeIRCServer& server) {
        platform::SOCKET hSocket = platform::INVALID_SOCKET;
        EXPECT_TRUE(ConnectDirect(server.Address(), hSocket, 5000));
        const IRCSessionEnd end = RunIRCSession(hSocket, server.Address(), nJoined);
        // Close before Join: the server thread may be waiting for another line, and the closed
        // connection is what releases it. After Join its vReceived can be read without a lock.
        platform::CloseSocket(hSocket);
        server.Join();
        return end;
    }
    testutil::CTestDataDir dir;
    int64_t nJoined = 0;
};

// Covers the three ends before the channel is joined: a 433 reply, a hang-up after USER with no
// 004 seen, and a notice that holds none of the greetings.
TEST_F(IRCSessionTest, RegistrationOutcomes) {
    struct Case {
        const char* pszGreeting;
        const char* pszRegistration;  // the answer to USER
        IRCSessionEnd end;
    };
    const Case vCases[] = {
        {":srv NOTICE * :*** Found your hostname\r\n", ":srv 433 * x :Nickname is already in use\r\n",
         IRCSessionEnd::NameInUse},
        {":srv NOTICE * :*** Couldn't look up your hostname\r\n", "CLOSE", IRCSessionEnd::NotRegistered},
        {":srv NOTICE * :*** Hello\r\n", "", IRCSessionEnd::NoGreeting},
    };
    for (const Case& c : vCases) {
        // Left empty for the NoGreeting case, so the server hangs up after its notice and the
        // client's search for a greeting ends.
        CFakeIRCServer::Handler handler;
        if (c.end != IRCSessionEnd::NoGreeting)
            handler = [&](const std::string& strLine) -> std::string {
                return strLine.rfind("USER ", 0) == 0 ? c.pszRegistration : "";
            };
        CFakeIRCServer server(c.pszGreeting, handler);
        EXPECT_EQ(Run(server), c.end) << c.pszGreeting;
        if (c.end == IRCSessionEnd::NoGreeting) {
            // NICK and USER go out only after a greeting, so nothing may have been sent here.
            EXPECT_TRUE(server.vReceived.empty());
            continue;
        }
        ASSERT_GE(server.vReceived.size(), 2u);
        EXPECT_EQ(server.vReceived[0].rfind("NICK x", 0), 0u) << "no own address: a random nick";
    }
}

TEST_F(IRCSessionTest, FullExchangeFilesTheChannelsAddresses) {
    const CService addrOwn(IPv4(203, 0, 113, 9), 33112);
    // Found on this computer: the address the server reports scores higher and names us afterwards.
    ASSERT_TRUE(AddLocal(addrOwn, LOCAL_SCORE_INTERFACE));
    const CService addrSeen(IPv4(198, 51, 100, 7), 33112);
    const CService addrJoin(IPv4(198, 51, 100, 20), 33112);
    const CService addrWho(IPv4(198, 51, 100, 21), 4000);
    const CService addrShortWho(IPv4(198, 51, 100, 22), 33112);
    // Declared before the server because its handler holds them by reference and runs on the
    // server's thread.
    const std::string strOwnNick = EncodeIRCNick(addrOwn);
    const std::string strJoinNick = EncodeIRCNick(addrJoin);
    const std::string strWhoNick = EncodeIRCNick(addrWho);
    const std::string strShortNick = EncodeIRCNick(addrShortWho);
    CFakeIRCServer server(":srv NOTICE * :*** Found your hostname\r\n", [&](const std::string& strLine) -> std::string {
        if (strLine.rfind("USER ", 0) == 0) return ":srv 001 n :Welcome\r\n:srv 004 n srv v1 i o\r\n";
        // The PING stands in front of the answer, so the session must reply to it and read on to
        // find the 302 line. The host is the part after "@".
        if (strLine.rfind("USERHOST ", 0) == 0)
            return "PING :srv.token\r\n:srv 302 n :" + strOwnNick + "=+user@198.51.100.7\r\n";
        if (strLine.rfind("JOIN ", 0) == 0) return ":" + strJoinNick + "!user@host JOIN :#tarmelon00\r\n";
        // The nick is the eighth word of a 352 reply. The second line has its nick in seventh
        // place and must be ignored; the third has one in the right place that fails to decode.
        if (strLine.rfind("WHO ", 0) == 0)
            return ":srv 352 n #tarmelon00 user host srv " + strWhoNick + " H :0 real\r\n" +
                   ":srv 352 n #tarmelon00 user host " + strShortNick + "\r\n" +  // seven words only
                   ":srv 352 n #tarmelon00 user host srv u2222222222 H :0 real\r\n" + "no colon " + strJoinNick +
                   "\r\nCLOSE";
        if (strLine.rfind("PONG", 0) == 0) return "";
        return "";
    });
    EXPECT_EQ(Run(server), IRCSessionEnd::Left);
    EXPECT_EQ(nJoined, nNow);

    // The order matters too: PONG falls between USERHOST and the second NICK because the PING came
    // before the answer.
    const std::vector<std::string> vExpected = {
        "NICK " + strOwnNick,
        "USER " + strOwnNick + " 8 * : " + strOwnNick,
        "USERHOST " + strOwnNick,
        "PONG :srv.token",
        "NICK " + EncodeIRCNick(CService(addrSeen, 33112)),
        "JOIN #tarmelon00",
        "WHO #tarmelon00",
    };
    EXPECT_EQ(server.vReceived, vExpected);
    EXPECT_TRUE(IsOwnAddress(addrSeen));

    CAddrmanEntry entry;
    ASSERT_TRUE(addrman.GetEntry(addrJoin, entry));
    EXPECT_EQ(entry.GetPort(), 33112);
    // 1,650,000,000 less the penalty of 51 x 60 = 3,060 seconds gives 1,649,996,940.
    EXPECT_EQ(entry.nTime, static_cast<uint32_t>(nNow - nIRCTimePenalty));
    // The cast drops the port: the source of an entry is an address only.
    EXPECT_EQ(entry.addrSource, static_cast<const CNetAddr&>(server.Address()));
    ASSERT_TRUE(addrman.GetEntry(addrWho, entry));
    EXPECT_EQ(entry.GetPort(), 4000);
    EXPECT_FALSE(addrman.GetEntry(addrShortWho, entry));
    EXPECT_EQ(addrman.size(), 2);

    const std::string strLog = dir.Log();
    for (const char* psz : {"IRC got join\n", "IRC got who\n", "IRC decode failed\n", "IRC got new address: ",
                            "GetIPFromIRC() got userhost 198.51.100.7\n", "GetIPFromIRC() returned 198.51.100.7\n"})
        EXPECT_NE(strLog.find(psz), std::string::npos) << psz;
    EXPECT_EQ(strLog.find("IRC SENDING: PONG"), std::string::npos);
    // PING lines are answered inside IRCReadLine and never reach the callers that log.
    EXPECT_EQ(strLog.find("IRC PING"), std::string::npos);
}

// "localhost" would resolve on practically any computer, so a lookup would show as a "returned"
// line in the log. The session must still go on to join the channel under its first nick.
TEST_F(IRCSessionTest, HostNameFromTheServerIsNeverResolved) {
    CFakeIRCServer server(":srv NOTICE * :*** ignoring hostname\r\n", [&](const std::string& strLine) -> std::string {
        if (strLine.rfind("USER ", 0) == 0) return ":srv 004 n srv v1 i o\r\n";
        if (strLine.rfind("USERHOST ", 0) == 0) return ":srv 302 n :n=+user@localhost\r\n";
        if (strLine.rfind("WHO ", 0) == 0) return "CLOSE";
        return "";
    });
    EXPECT_EQ(Run(server), IRCSessionEnd::Left);
    const std::string strLog = dir.Log();
    EXPECT_NE(strLog.find("GetIPFromIRC() got userhost localhost\n"), std::string::npos);
    EXPECT_EQ(strLog.find("GetIPFromIRC() returned"), std::string::npos);
    // NICK, USER, USERHOST, JOIN and WHO make five; a rename would add a sixth.
    ASSERT_EQ(server.vReceived.size(), 5u) << "no second NICK";
}

}  // namespace
