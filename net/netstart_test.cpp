#include "net/netstart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/ui_signals.h"
#include "net/banning.h"
#include "net/netbase.h"
#include "net/outbound.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testmessage.h"
#include "tests/support/net/testnetwork.h"

namespace {

using testmessage::Frame;

constexpr int64_t nStart = 1'700'000'000;
using testnetwork::nWaitLimitMillis;
using testnetwork::WaitFor;

using testnetwork::ClosedByNode;

// Whether the connection is still open: nothing to read and no end of stream right now.
bool StillOpen(platform::SOCKET hSocket) {
    return platform::WaitForSocket(hSocket, false, 50) == platform::SocketWait::Timeout;
}

// A node of this process with its network started, listening on 127.0.0.1 at a free port, and
// clients connecting to it. TearDown stops the network and waits for its threads to end.
class RunningNodeTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    unsigned short nPort = 0;
    bool fStarted = false;
    std::vector<platform::SOCKET> vClients;

    void StartWith(const std::vector<std::pair<std::string, std::string>>& vOptions) {
        for (const auto& [strName, strValue] : vOptions) SetOption(strName, strValue);
        std::string strError;
        nPort = testnetwork::StartLoopbackNode(strError);
        ASSERT_NE(nPort, 0) << strError;
        fStarted = true;
    }
    void TearDown() override {
        for (platform::SOCKET& hSocket : vClients) platform::CloseSocket(hSocket);
        if (fStarted) {
            EXPECT_TRUE(testnetwork::StopLoopbackNode(dir)) << dir.Log();
        }
        SetOverrideTime(0);
    }

    platform::SOCKET Connect() {
        platform::SOCKET hSocket = platform::INVALID_SOCKET;
        EXPECT_TRUE(ConnectDirect(CService(testaddr::IPv4(127, 0, 0, 1), nPort), hSocket, 5000));
        vClients.push_back(hSocket);
        return hSocket;
    }
    static size_t ListedPeers() {
        LOCK(cs_vNodes);
        return vNodes.size();
    }
    // The listed peer that serves the client's end; null when there is none.
    static CPeer* PeerOf(platform::SOCKET hClient) {
        platform::CSockAddr sockaddr;
        if (!platform::GetSocketLocalAddress(hClient, sockaddr)) return nullptr;
        LOCK(cs_vNodes);
        for (CPeer* pnode : vNodes)
            if (pnode->addr.GetPort() == sockaddr.Port()) return pnode;
        return nullptr;
    }
    // A client connected and its peer listed.
    CPeer* ConnectPeer(platform::SOCKET& hClient) {
        hClient = Connect();
        return WaitForPeerOf(hClient);
    }
    static int OutboundSlots() { return testnetwork::OutboundSlots(); }
    CPeer* WaitForPeerOf(platform::SOCKET hClient) {
        CPeer* pnode = nullptr;
        EXPECT_TRUE(WaitFor([&] { return (pnode = PeerOf(hClient)) != nullptr; })) << dir.Log();
        return pnode;
    }
    bool Logged(const std::string& strLine) {
        return WaitFor([&] { return dir.Log().find(strLine) != std::string::npos; });
    }
};

TEST_F(RunningNodeTest, InboundConnectionsBeyondTheLimitAreClosed) {
    std::mutex mutexCounts;
    std::vector<int> vCounts;
    const auto connection = uiSignals.NotifyConnectionCount.connect([&](int n) {
        std::lock_guard<std::mutex> lock(mutexCounts);
        vCounts.push_back(n);
    });
    const auto Counts = [&] {
        std::lock_guard<std::mutex> lock(mutexCounts);
        return vCounts;
    };
    // 10 - 8: two inbound peers.
    StartWith({{"-maxconnections", "10"}});

    const platform::SOCKET hFirst = Connect();
    ASSERT_TRUE(WaitFor([] { return ListedPeers() == 1; }));
    const platform::SOCKET hSecond = Connect();
    ASSERT_TRUE(WaitFor([] { return ListedPeers() == 2; }));
    const platform::SOCKET hThird = Connect();
    EXPECT_TRUE(ClosedByNode(hThird));
    EXPECT_TRUE(StillOpen(hFirst));
    EXPECT_TRUE(StillOpen(hSecond));
    EXPECT_EQ(ListedPeers(), 2u);

    // A freed slot is taken again.
    platform::CloseSocket(vClients[0]);
    ASSERT_TRUE(WaitFor([] { return ListedPeers() == 1; })) << dir.Log();
    const platform::SOCKET hFourth = Connect();
    ASSERT_TRUE(WaitFor([] { return ListedPeers() == 2; }));
    EXPECT_TRUE(StillOpen(hFourth));
    EXPECT_TRUE(Logged("socket closed\n"));
    EXPECT_TRUE(WaitFor([&] { return Counts().size() >= 4; }));
    platform::SleepMillis(100);
    connection.disconnect();
    EXPECT_EQ(Counts(), (std::vector<int>{1, 2, 1, 2}));

    // The outbound slots: min(8, 10).
    EXPECT_EQ(OutboundSlots(), 8);
}

TEST_F(RunningNodeTest, NoInboundAtEightConnections) {
    StartWith({{"-maxconnections", "8"}});
    EXPECT_TRUE(ClosedByNode(Connect()));
    EXPECT_EQ(ListedPeers(), 0u);
}

TEST_F(RunningNodeTest, ConnectionFromABannedAddressIsDropped) {
    {
        LOCK(cs_setBanned);
        setBanned[testaddr::IPv4(127, 0, 0, 1)] = GetUnixTime() + 3600;
    }
    StartWith({});
    const platform::SOCKET hClient = Connect();
    platform::CSockAddr sockaddr;
    ASSERT_TRUE(platform::GetSocketLocalAddress(hClient, sockaddr));
    EXPECT_TRUE(ClosedByNode(hClient));
    EXPECT_TRUE(Logged(FormatString("connection from 127.0.0.1:%u dropped (banned)\n", sockaddr.Port())))
        << dir.Log();
    EXPECT_EQ(dir.Log().find("accepted connection"), std::string::npos);
    EXPECT_EQ(ListedPeers(), 0u);
}

TEST_F(RunningNodeTest, BytesMoveBothWays) {
    StartWith({});
    platform::SOCKET hClient;
    CPeer* pnode = ConnectPeer(hClient);
    ASSERT_NE(pnode, nullptr);
    EXPECT_TRUE(pnode->fInbound);
    platform::CSockAddr sockaddr;
    ASSERT_TRUE(platform::GetSocketLocalAddress(hClient, sockaddr));
    EXPECT_TRUE(Logged(FormatString("accepted connection 127.0.0.1:%u\n", sockaddr.Port())));

    // Out: a message queued in the peer's send buffer reaches the client whole, and the buffer drains.
    const std::string strPayload(200'000, 'o');
    pnode->QueueMessage("block", std::vector<char>(strPayload.begin(), strPayload.end()));
    const std::string strExpected = Frame("block", std::string("\xfe\x40\x0d\x03\x00", 5) + strPayload);
    std::string strReceived(strExpected.size(), '\0');
    ASSERT_TRUE(platform::RecvAll(hClient, strReceived.data(), strReceived.size(), nWaitLimitMillis));
    EXPECT_EQ(strReceived, strExpected);
    EXPECT_TRUE(WaitFor([&] { return pnode->nSendSize == 0 && pnode->nLastSend != 0; }));

    // In: bytes too few for a message stay in the receive buffer.
    ASSERT_TRUE(platform::SendAll(hClient, "not yet a message", 17, nWaitLimitMillis));
    EXPECT_TRUE(WaitFor([&] {
        LOCK(pnode->cs_vRecv);
        return pnode->vRecv.str() == "not yet a message";
    }));
    EXPECT_NE(pnode->nLastRecv, 0);
}

TEST_F(RunningNodeTest, ReceiveFloodDisconnects) {
    // 1 x 1000 bytes of unprocessed input at most.
    StartWith({{"-maxreceivebuffer", "1"}});
    platform::SOCKET hClient;
    ASSERT_NE(ConnectPeer(hClient), nullptr);
    // A message whose payload has not fully come stays unprocessed.
    const std::string strPartial = Frame("block", std::string(5000, 'f')).substr(0, 2024);
    ASSERT_TRUE(platform::SendAll(hClient, strPartial.data(), strPartial.size(), nWaitLimitMillis));
    CPeer* pnode = PeerOf(hClient);
    ASSERT_TRUE(WaitFor([&] {
        LOCK(pnode->cs_vRecv);
        return pnode->vRecv.size() == strPartial.size();
    }));
    // The bound is looked at when more bytes come.
    ASSERT_TRUE(platform::SendAll(hClient, "f", 1, nWaitLimitMillis));
    EXPECT_TRUE(ClosedByNode(hClient));
    EXPECT_TRUE(Logged("socket recv flood control disconnect (2024 bytes)\n")) << dir.Log();
    EXPECT_TRUE(WaitFor([] { return ListedPeers() == 0; }));
}

TEST_F(RunningNodeTest, SilentPeerTimesOutAfterSixtySeconds) {
    SetOverrideTime(nStart);
    StartWith({});
    platform::SOCKET hClient;
    ASSERT_NE(ConnectPeer(hClient), nullptr);
    SetOverrideTime(nStart + 60);
    platform::SleepMillis(150);
    EXPECT_TRUE(StillOpen(hClient));
    SetOverrideTime(nStart + 61);
    EXPECT_TRUE(ClosedByNode(hClient));
    EXPECT_TRUE(Logged("socket no message in first 60 seconds, 0 0\n")) << dir.Log();
}

TEST_F(RunningNodeTest, InactivePeerTimesOutAfterNinetyMinutes) {
    SetOverrideTime(nStart);
    StartWith({});
    platform::SOCKET hClient;
    CPeer* pnode = ConnectPeer(hClient);
    ASSERT_NE(pnode, nullptr);
    // Something each way, so the first-minute rule is met.
    pnode->QueueMessage("verack");
    char pch[CMessageHeader::HEADER_SIZE];
    ASSERT_TRUE(platform::RecvAll(hClient, pch, sizeof(pch), nWaitLimitMillis));
    ASSERT_TRUE(platform::SendAll(hClient, "hi", 2, nWaitLimitMillis));
    ASSERT_TRUE(WaitFor([&] { return pnode->nLastRecv != 0; }));

    SetOverrideTime(nStart + 5400);
    platform::SleepMillis(150);
    EXPECT_TRUE(StillOpen(hClient));
    SetOverrideTime(nStart + 5401);
    EXPECT_TRUE(ClosedByNode(hClient));
    EXPECT_TRUE(Logged("socket inactivity timeout\n")) << dir.Log();
    EXPECT_EQ(dir.Log().find("socket not sending"), std::string::npos);
}

TEST_F(RunningNodeTest, SendToAClosedPeerEndsOnlyThatConnection) {
    StartWith({});
    platform::SOCKET hClient;
    CPeer* pnode = ConnectPeer(hClient);
    ASSERT_NE(pnode, nullptr);
    {
        // Keeps the socket thread from reading the close, so that it meets it while sending.
        LOCK(pnode->cs_vRecv);
        platform::CloseSocket(vClients[0]);
        // The first bytes after the close still go out; the client's end then resets.
        EXPECT_TRUE(WaitFor([&] {
            if (pnode->nSendSize < 100'000) pnode->QueueMessage("block", std::vector<char>(100'000, 'x'));
            return dir.Log().find("socket send error ") != std::string::npos;
        })) << dir.Log();
    }
    EXPECT_TRUE(WaitFor([] { return ListedPeers() == 0; }));
    // The node still serves others.
    const platform::SOCKET hOther = Connect();
    EXPECT_NE(WaitForPeerOf(hOther), nullptr);
}

TEST_F(RunningNodeTest, StopNodeNamesWhatStillRunsAndWritesTheAddresses) {
    SetOverrideTime(nStart);
    StartWith({});
    ASSERT_TRUE(Logged("ThreadMessageHandler started"));
    // Kinds this test stands in for, never ending by themselves.
    vnThreadsRunning[THREAD_MINER]++;
    vnThreadsRunning[THREAD_DNSSEED]++;
    vnThreadsRunning[THREAD_RPCHANDLER]++;
    fStarted = false;
    std::atomic<bool> fReturned{false};
    std::thread stopper([&] { fReturned = StopNode(); });

    ASSERT_TRUE(Logged("StopNode()\n"));
    // The network's own threads end; the wait is then for the stand-ins alone.
    ASSERT_TRUE(Logged("ThreadSocketHandler exited\n"));
    ASSERT_TRUE(Logged("ThreadMessageHandler exited\n"));
    platform::SleepMillis(100);
    EXPECT_EQ(dir.Log().find("still running"), std::string::npos);
    SetOverrideTime(nStart + 21);
    ASSERT_TRUE(Logged("ThreadDNSAddressSeed still running\n")) << dir.Log();
    // Then at most 20 more seconds for the RPC connection threads: the clock moves on a second
    // at a time until the addresses are written.
    int64_t nTime = nStart + 21;
    EXPECT_TRUE(WaitFor([&] {
        SetOverrideTime(++nTime);
        return fReturned.load();
    })) << dir.Log();
    stopper.join();
    EXPECT_GT(nTime, nStart + 41);

    std::string strLog = dir.Log();
    strLog = strLog.substr(strLog.find("StopNode()"));
    const std::vector<std::string> vOrder = {
        "ThreadHalvaneMiner still running\n", "ThreadsRPCServer still running\n",
        "ThreadDNSAddressSeed still running\n", "ThreadsRPCServer still running\n",
        "Flushed 0 addresses to peers.dat"};
    size_t nLast = 0;
    for (const std::string& strLine : vOrder) {
        const size_t n = strLog.find(strLine, nLast);
        ASSERT_NE(n, std::string::npos) << strLine << " missing or out of order in\n" << strLog;
        nLast = n + 1;
    }
    EXPECT_EQ(strLog.find("ThreadSocketHandler still running"), std::string::npos);
    EXPECT_TRUE(boost::filesystem::exists(dir.Path() / "peers.dat"));
    EXPECT_TRUE(fShuttingDown);
    vnThreadsRunning[THREAD_MINER]--;
    vnThreadsRunning[THREAD_DNSSEED]--;
    vnThreadsRunning[THREAD_RPCHANDLER]--;
}

TEST_F(RunningNodeTest, StartLogsWhatIsSwitchedOff) {
    StartWith({{"-maxconnections", "3"}});
    EXPECT_TRUE(Logged("DNS seeding disabled\n"));
    EXPECT_TRUE(Logged("ThreadSocketHandler started\n"));
    EXPECT_TRUE(Logged("ThreadMessageHandler started\n"));
    ASSERT_NE(pLocalPeer, nullptr);
    EXPECT_EQ(pLocalPeer->addr.ToString(), "127.0.0.1:0");
    EXPECT_FALSE(pLocalPeer->fInbound);
    EXPECT_EQ(pLocalPeer->hSocket, platform::INVALID_SOCKET);
    EXPECT_EQ(OutboundSlots(), 3);
}

TEST_F(RunningNodeTest, StopRequestStartsTheShutdown) {
    StartWith({});
    ASSERT_TRUE(Logged("ThreadMessageHandler started"));
    fStopRequested = true;
    // No shutdown routine is installed here: the request only sets the flag, which ends the loops.
    EXPECT_TRUE(WaitFor([] { return fShuttingDown.load(); }));
    EXPECT_TRUE(Logged("ThreadMessageHandler exited\n"));
    fStopRequested = false;
}

}  // namespace
