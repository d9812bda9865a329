// A node with the fixture chain and its network running, and a peer scripted as raw bytes on a
// socket over loopback: the handshake, the chain's inventory and every block fetched, and hostile
// input that leaves the node serving.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/encoding.h"
#include "core/globals.h"
#include "core/options.h"
#include "net/listen.h"
#include "net/localaddr.h"
#include "net/netbase.h"
#include "net/netstart.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testmessage.h"

namespace {

using testmessage::CReceived;
using testmessage::Frame;
using testmessage::LittleEndian;
using testmessage::Receive;
using testmessage::ReceiveUntil;

// Bounds a send and the wait for the threads to exit, so a stuck node fails the test instead of
// hanging it.
constexpr int64_t nWaitLimitMillis = 10'000;
constexpr int nFixtureHeight = 45;

// Serializes a fixture block in the network format, giving the exact bytes a "block" message must
// carry.
std::string Payload(const CBlock& block) {
    CDataStream s(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    s << block;
    return s.str();
}

std::string HashBytes(const uint256& hash) { return std::string(reinterpret_cast<const char*>(hash.begin()), 32); }

class LoopbackTest : public testnode::CNodeTest {
protected:
    unsigned short nPort = 0;
    // TearDown also runs when an assertion ends SetUp early. This flag keeps it from stopping, and
    // then waiting for, threads that were never started.
    bool fNetworkStarted = false;
    std::vector<platform::SOCKET> vClients;

    void SetUp() override {
        CNodeTest::SetUp();
        // Called without an argument, this is the fixture's node start; the network threads come
        // later from the global ::StartNode.
        StartNode();
        ProcessMain(1, nFixtureHeight);
        LeaveInitialDownload();

        // Seeding, IRC and UPnP are turned off so the node does not look for outside peers or
        // gateways and the scripted sockets stay its only company.
        SetOption("-dnsseed", "0");
        SetOption("-irc", "0");
        SetOption("-upnp", "0");
        fDiscover = false;
        std::string strError;
        // Port 0 lets the system pick a free port, so parallel runs don't collide. The real number
        // is then read back from the bound socket, and clients need it to connect.
        ASSERT_TRUE(BindListenSocket(CService(testaddr::IPv4(127, 0, 0, 1), 0), strError)) << strError;
        platform::CSockAddr sockaddr;
        ASSERT_TRUE(platform::GetSocketLocalAddress(vhListenSocket.back(), sockaddr));
        nPort = sockaddr.Port();
        ::StartNode(nullptr);
        fNetworkStarted = true;
    }
    void TearDown() override {
        for (platform::SOCKET& hSocket : vClients) platform::CloseSocket(hSocket);
        if (fNetworkStarted) {
            ::StopNode();
            // The test has no thread handles to join, so the exit lines in the log are its
            // evidence that both threads are done. Deleting the peers before that could free one
            // still in use.
            const auto fnExited = [&] {
                const std::string strLog = Log();
                return strLog.find("ThreadSocketHandler exited") != std::string::npos &&
                       strLog.find("ThreadMessageHandler exited") != std::string::npos;
            };
            for (int64_t nWaited = 0; nWaited < nWaitLimitMillis && !fnExited(); nWaited += 5)
                platform::SleepMillis(5);
            EXPECT_TRUE(fnExited());
            // The threads are gone: the peers still listed are nobody's now.
            LOCK(cs_vNodes);
            for (CPeer* pnode : vNodes) delete pnode;
            vNodes.clear();
            // The flag is global and would otherwise carry the shutdown over into the next test of
            // the process.
            fShuttingDown = false;
        }
        CNodeTest::TearDown();
    }

    platform::SOCKET Connect() {
        platform::SOCKET hSocket = platform::INVALID_SOCKET;
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The socket is recorded even after a failure, so TearDown sees it too.
        EXPECT_TRUE(ConnectDirect(CService(testaddr::IPv4(127, 0, 0, 1), nPort), hSocket, 5000));
        vClients.push_back(hSocket);
        return hSocket;
    }
    static void Send(platform::SOCKET hSocket, const std::string& strBytes) {
        // A failure here leaves only Send; the calling test goes on to its next line.
        ASSERT_TRUE(platform::SendAll(hSocket, strBytes.data(), strBytes.size(), nWaitLimitMillis));
    }
    // An inventory vector of the main fixture blocks 1 to nHeight.
    std::string BlockInventory(int nHeight) const {
        // The count is one byte, the compact form for values below 253, so nHeight must stay under
        // that; 45 does. An entry adds 4 + 32 bytes.
        std::string str(1, static_cast<char>(nHeight));
        for (int n = 1; n <= nHeight; n++) str += LittleEndian(int32_t{2}) + HashBytes(fixtures.Main(n).GetHash());
        return str;
    }
    std::string Ping(uint64_t nNonce) const { return Frame("ping", LittleEndian(nNonce)); }
};

TEST_F(LoopbackTest, ScriptedPeerFetchesTheChainAndHostileInputIsSurvived) {
    platform::SOCKET hPeer = Connect();
    Send(hPeer, testmessage::VersionMessage(nPort));
    CReceived msg = Receive(hPeer);
    ASSERT_EQ(msg.strCommand, "version") << Log();
    // The payload opens with the protocol version and closes with the sender's chain height, so
    // both ends can be checked without parsing the fields between.
    EXPECT_EQ(msg.strPayload.substr(0, 4), LittleEndian(int32_t{60003}));
    EXPECT_EQ(msg.strPayload.substr(msg.strPayload.size() - 4), LittleEndian(int32_t{nFixtureHeight}));
    EXPECT_EQ(ReceiveUntil(hPeer, "verack").strCommand, "verack");
    Send(hPeer, Frame("verack", ""));

    // getblocks from the genesis block: the chain is announced, then every block is served.
    const std::string strLocator = LittleEndian(int32_t{60003}) + std::string(1, '\1') +
                                   HashBytes(hashGenesisBlock) + std::string(32, '\0');
    Send(hPeer, Frame("getblocks", strLocator));
    msg = ReceiveUntil(hPeer, "inv");
    ASSERT_EQ(msg.strCommand, "inv") << Log();
    EXPECT_EQ(msg.strPayload, BlockInventory(nFixtureHeight));
    // "getdata" has the same layout as "inv", so the announced list can be sent straight back.
    // Blocks are expected in the order requested and compared byte for byte.
    Send(hPeer, Frame("getdata", BlockInventory(nFixtureHeight)));
    for (int n = 1; n <= nFixtureHeight; n++) {
        msg = ReceiveUntil(hPeer, "block");
        ASSERT_EQ(msg.strCommand, "block") << n;
        EXPECT_EQ(msg.strPayload, Payload(fixtures.Main(n))) << n;
    }

    // Hostile input: garbage, a wrong checksum, a size past the limit, a message before "version"
    // on another connection. Each is logged and skipped; the node keeps answering.
    Send(hPeer, std::string("\x01\x02garbage before a message\xff", 27));
    // Nonce 1 differs from that of the later ping, so an answer to this damaged one would not pass
    // for the expected pong.
    Send(hPeer, Frame("ping", LittleEndian(uint64_t{1}), true));
    std::string strOversized = Frame("ping", "");
    const uint32_t nTooLarge = 0x02000001;
    // The length field follows the 4-byte message start and the 12-byte command, hence offset 16.
    // Only the header claims 33,554,433 bytes; no such payload follows.
    std::memcpy(strOversized.data() + 16, &nTooLarge, 4);
    Send(hPeer, strOversized);
    platform::SOCKET hRude = Connect();
    // One inventory entry is 1 + 36 = 37 bytes, the size expected in the log line below.
    Send(hRude, Frame("inv", BlockInventory(1)));
    // Sent on the connection that carried the bad input, so its pong shows that the reader found
    // the next message boundary again.
    Send(hPeer, Ping(0x0123456789abcdefULL));
    msg = ReceiveUntil(hPeer, "pong");
    ASSERT_EQ(msg.strCommand, "pong") << Log();
    EXPECT_EQ(msg.strPayload, LittleEndian(uint64_t{0x0123456789abcdefULL}));
    const std::string strLog = Log();
    EXPECT_NE(strLog.find("PROCESSMESSAGE SKIPPED"), std::string::npos);
    EXPECT_NE(strLog.find("CHECKSUM ERROR"), std::string::npos);
    EXPECT_NE(strLog.find("PROCESSMESSAGE: ERRORS IN HEADER ping"), std::string::npos);
    EXPECT_NE(strLog.find("ProcessMessage(inv, 37 bytes) FAILED"), std::string::npos);

    // The rude peer is still served once it introduces itself.
    Send(hRude, testmessage::VersionMessage(nPort));
    EXPECT_EQ(ReceiveUntil(hRude, "verack").strCommand, "verack");
    Send(hRude, Ping(7));
    EXPECT_EQ(ReceiveUntil(hRude, "pong").strPayload, LittleEndian(uint64_t{7}));
}

}  // namespace
