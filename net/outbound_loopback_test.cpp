#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "net/localaddr.h"
#include "net/mapport.h"
#include "net/netstart.h"
#include "net/outbound.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testmessage.h"
#include "tests/support/net/testnetwork.h"
#include "tests/support/net/testserver.h"

namespace {

constexpr int64_t nStart = 1'700'000'000;
using testnetwork::nWaitLimitMillis;
using testnetwork::OutboundSlots;
using testnetwork::WaitFor;

// A node of this process with its network started and no listening socket of its own, dialling
// a loopback listener that plays the remote peer. TearDown stops the network.
class OutboundLoopbackTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    testserver::CListener listener{8};
    bool fStarted = false;
    std::vector<platform::SOCKET> vAccepted;

    std::string Target() const { return "127.0.0.1:" + std::to_string(listener.Port()); }

    static void SetList(const std::string& strName, const std::vector<std::string>& vValues) {
        SetOption(strName, vValues.empty() ? "" : vValues.back());
        LOCK(cs_mapOptions);
        mapOptionLists[strName] = vValues;
    }
    void Start() {
        SetOption("-dnsseed", "0");
        SetOption("-irc", "0");
        SetOption("-upnp", "0");
        if (!HasOption("-connect")) SetList("-connect", {});
        fDiscover = false;
        fUseUPnP = false;
        StartNode(nullptr);
        fStarted = true;
    }
    void TearDown() override {
        for (platform::SOCKET& hSocket : vAccepted) platform::CloseSocket(hSocket);
        if (fStarted) {
            StopNode();
            EXPECT_TRUE(testnetwork::Logged(dir, {"ThreadSocketHandler exited", "ThreadMessageHandler exited",
                                                  "ThreadOpenConnections exited"}))
                << dir.Log();
            testnetwork::ForgetPeers();
        }
        SetOverrideTime(0);
    }

    // Whether the node dials the listener within nMillis.
    bool Dialled(int64_t nMillis) const {
        return platform::WaitForSocket(listener.Socket(), false, nMillis) == platform::SocketWait::Ready;
    }
    // The node's next connection to the listener; INVALID_SOCKET when none came in 10 seconds.
    platform::SOCKET Accept() {
        if (!Dialled(nWaitLimitMillis)) return platform::INVALID_SOCKET;
        const platform::SOCKET hSocket = platform::AcceptSocket(listener.Socket(), nullptr);
        if (hSocket != platform::INVALID_SOCKET) vAccepted.push_back(hSocket);
        return hSocket;
    }
    // The node's next connection and the peer it listed for it; null when either didn't come.
    CPeer* AcceptPeer(platform::SOCKET& hSocket) {
        hSocket = Accept();
        if (hSocket == platform::INVALID_SOCKET) return nullptr;
        CPeer* pnode = nullptr;
        WaitFor([&] { return (pnode = PeerAtListener()) != nullptr; });
        return pnode;
    }
    static void Send(platform::SOCKET hSocket, const std::string& strBytes) {
        ASSERT_TRUE(platform::SendAll(hSocket, strBytes.data(), strBytes.size(), nWaitLimitMillis));
    }
    static bool StillOpen(platform::SOCKET hSocket) {
        return platform::WaitForSocket(hSocket, false, 50) == platform::SocketWait::Timeout;
    }
    // Drops the connection from the listener's side.
    void Drop(platform::SOCKET hSocket) {
        std::erase(vAccepted, hSocket);
        platform::CloseSocket(hSocket);
    }
    // The listed peer connected to the listener; null when there is none.
    CPeer* PeerAtListener() const {
        LOCK(cs_vNodes);
        for (CPeer* pnode : vNodes)
            if (pnode->addr.GetPort() == listener.Port()) return pnode;
        return nullptr;
    }
    static size_t ListedPeers() {
        LOCK(cs_vNodes);
        return vNodes.size();
    }
};

TEST_F(OutboundLoopbackTest, ConnectListRedialsWithGrowingPauses) {
    SetList("-connect", {Target()});
    Start();

    platform::SOCKET hSocket;
    CPeer* pnode = AcceptPeer(hSocket);
    ASSERT_NE(pnode, nullptr) << dir.Log();
    EXPECT_TRUE(pnode->fOutbound);
    EXPECT_FALSE(pnode->fInbound);
    EXPECT_FALSE(pnode->fOneShot);
    EXPECT_EQ(pnode->strAddrName, Target());
    // A listed connection holds no outbound slot.
    EXPECT_EQ(OutboundSlots(), 8);
    EXPECT_NE(dir.Log().find("trying connection " + Target() + " lastseen=0.0hrs\n"), std::string::npos)
        << dir.Log();
    EXPECT_NE(dir.Log().find("connected " + Target() + "\n"), std::string::npos);

    // While the peer stays, pass after pass finds its name listed and dials nothing.
    EXPECT_FALSE(Dialled(600));

    // Each drop is redialled; the pause after the dial of pass k is k x 500 ms, so three redials
    // after pass k span at least (k + k+1 + k+2) x 500 ms whichever pass the first fell in.
    int64_t nFirst = 0;
    for (int nRedial = 1; nRedial <= 3; nRedial++) {
        if (nRedial == 1) nFirst = GetUnixTimeMillis();
        Drop(hSocket);
        ASSERT_NE(AcceptPeer(hSocket), nullptr) << "redial " << nRedial << "\n" << dir.Log();
    }
    EXPECT_GE(GetUnixTimeMillis() - nFirst, 1500);
    EXPECT_EQ(ListedPeers(), 1u);
}

TEST_F(OutboundLoopbackTest, AddedPeerIsKeptConnectedAndRedialledOnTheNextPass) {
    int64_t nTime = nStart;
    SetOverrideTime(nTime);
    SetList("-addnode", {Target()});
    Start();

    platform::SOCKET hSocket;
    CPeer* pnode = AcceptPeer(hSocket);
    ASSERT_NE(pnode, nullptr) << dir.Log();
    EXPECT_TRUE(pnode->fOutbound);
    EXPECT_FALSE(pnode->fOneShot);
    // The added peer holds one outbound slot.
    EXPECT_EQ(OutboundSlots(), 7);
    {
        LOCK(cs_setservAddNodeAddresses);
        EXPECT_EQ(setservAddNodeAddresses.count(listener.Address()), 1u);
    }

    // Something each way, so the first-minute rule keeps the connection while the clock moves.
    pnode->QueueMessage("verack");
    char pch[CMessageHeader::HEADER_SIZE];
    ASSERT_TRUE(platform::RecvAll(hSocket, pch, sizeof(pch), nWaitLimitMillis));
    ASSERT_TRUE(platform::SendAll(hSocket, "hi", 2, nWaitLimitMillis));
    ASSERT_TRUE(WaitFor([&] { return pnode->nLastRecv != 0; }));

    // Many passes go by while the peer stays connected: none dials again.
    for (int i = 0; i < 12; i++) {
        SetOverrideTime(nTime += 121);
        EXPECT_FALSE(Dialled(50)) << "pass " << i;
    }
    // Past the pause after the last dial, so the thread now sleeps until nTime + 120.
    EXPECT_FALSE(Dialled(700));
    EXPECT_EQ(ListedPeers(), 1u);

    // The drop alone dials nothing before the next pass.
    Drop(hSocket);
    ASSERT_TRUE(WaitFor([] { return ListedPeers() == 0; })) << dir.Log();
    EXPECT_TRUE(WaitFor([] { return OutboundSlots() == 8; }));
    SetOverrideTime(nTime + 119);
    EXPECT_FALSE(Dialled(300));

    SetOverrideTime(nTime + 121);
    pnode = AcceptPeer(hSocket);
    ASSERT_NE(pnode, nullptr) << dir.Log();
    EXPECT_TRUE(pnode->fOutbound);
    EXPECT_EQ(OutboundSlots(), 7);
}

TEST_F(OutboundLoopbackTest, SeedNodeIsAskedForAddressesAndLeftAfterTheAnswer) {
    AddOneShot(Target());
    Start();

    platform::SOCKET hSocket;
    CPeer* pnode = AcceptPeer(hSocket);
    ASSERT_NE(pnode, nullptr) << dir.Log();
    EXPECT_TRUE(pnode->fOneShot);
    EXPECT_TRUE(pnode->fOutbound);
    EXPECT_EQ(pnode->strAddrName, Target());
    EXPECT_EQ(OutboundSlots(), 7);
    {
        LOCK(cs_vOneShots);
        EXPECT_TRUE(vOneShots.empty());
    }

    // The node speaks first; after the handshake it asks for addresses.
    EXPECT_EQ(testmessage::Receive(hSocket).strCommand, "version") << dir.Log();
    Send(hSocket, testmessage::VersionMessage(listener.Port()) + testmessage::Frame("verack", ""));
    EXPECT_EQ(testmessage::ReceiveUntil(hSocket, "verack").strCommand, "verack") << dir.Log();
    EXPECT_EQ(testmessage::ReceiveUntil(hSocket, "getaddr").strCommand, "getaddr") << dir.Log();
    EXPECT_TRUE(StillOpen(hSocket));

    // The answer ends the connection.
    const unsigned char pchAddr[4] = {11, 22, 33, 44};
    Send(hSocket, testmessage::Frame("addr", std::string(1, '\1') +
                                                 testmessage::LittleEndian(static_cast<uint32_t>(GetUnixTime())) +
                                                 testmessage::AddressBytes(1, pchAddr, 33112)));
    EXPECT_TRUE(testnetwork::ClosedByNode(hSocket)) << dir.Log();
    ASSERT_TRUE(WaitFor([] { return ListedPeers() == 0; })) << dir.Log();
    EXPECT_TRUE(WaitFor([] { return OutboundSlots() == 8; }));
    // Served once: nothing dials it again.
    EXPECT_FALSE(Dialled(1200));
}

}  // namespace
