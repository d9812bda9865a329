#include "net/peerlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "core/clock.h"
#include "net/peer.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace {

using testaddr::IPv4;
using testaddr::PeerAddress;

constexpr int64_t nNow = 1'600'000'000;

// Peers listed as the socket and connection threads list them: made with new, one reference for
// the listing. Whatever the test leaves behind is deleted at the end.
class PeerListTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    std::list<CPeer*> listDisconnected;

    void SetUp() override { SetOverrideTime(nNow); }
    void TearDown() override {
        LOCK(cs_vNodes);
        for (CPeer* pnode : vNodes) delete pnode;
        for (CPeer* pnode : listDisconnected) delete pnode;
        vNodes.clear();
        SetOverrideTime(0);
    }
    CPeer* List(const CPeerAddress& addr, const std::string& strName = "", bool fInbound = true) {
        auto* pnode = new CPeer(platform::INVALID_SOCKET, addr, strName, fInbound);
        LOCK(cs_vNodes);
        pnode->AddReference();
        vNodes.push_back(pnode);
        return pnode;
    }
    bool Listed(const CPeer* pnode) {
        LOCK(cs_vNodes);
        return std::find(vNodes.begin(), vNodes.end(), pnode) != vNodes.end();
    }
    // A pass of the socket thread's removal and deletion steps.
    void Pass() {
        UnlistFinishedPeers(listDisconnected);
        DeleteReleasedPeers(listDisconnected);
    }
};

TEST_F(PeerListTest, FindPeerByNameOrEndpoint) {
    const CPeerAddress addrSeed = PeerAddress(IPv4(198, 51, 100, 1), 33112);
    CPeer* pnodeNamed = List(addrSeed, "seed.example:33112", false);
    CPeer* pnodeA = List(PeerAddress(IPv4(198, 51, 100, 2), 33112));
    CPeer* pnodeB = List(PeerAddress(IPv4(198, 51, 100, 2), 4000));
    CPeer* pnodeTwin = List(PeerAddress(IPv4(198, 51, 100, 2), 4000));

    const struct {
        std::string strName;
        CPeer* pnode;
    } names[] = {
        {"seed.example:33112", pnodeNamed},
        {"198.51.100.1:33112", nullptr},  // the name it was made with, not its resolved address
        {"seed.example", nullptr},
        {"seed.example:331120", nullptr},
        {"198.51.100.2:33112", pnodeA},
        {"198.51.100.2:4000", pnodeB},    // the first of two alike
        {std::string("198.51.100.2:4000\0", 18), nullptr},
        {"", nullptr},
    };
    for (const auto& c : names) EXPECT_EQ(FindPeer(c.strName), c.pnode) << c.strName;

    const struct {
        CService addr;
        CPeer* pnode;
    } endpoints[] = {
        {addrSeed, pnodeNamed},
        {CService(IPv4(198, 51, 100, 2), 33112), pnodeA},
        {CService(IPv4(198, 51, 100, 2), 4000), pnodeB},
        {CService(IPv4(198, 51, 100, 2), 4001), nullptr},
        {CService(IPv4(198, 51, 100, 3), 4000), nullptr},
    };
    for (const auto& c : endpoints) EXPECT_EQ(FindPeer(c.addr), c.pnode) << c.addr.ToString();

    // Only listed peers are found.
    {
        LOCK(cs_vNodes);
        vNodes.erase(vNodes.begin() + 2);
    }
    EXPECT_EQ(FindPeer(CService(IPv4(198, 51, 100, 2), 4000)), pnodeTwin);
    delete pnodeB;
}

TEST_F(PeerListTest, RemovedPeersAreHeldFifteenMinutes) {
    CPeer* pnodeBad = List(PeerAddress(IPv4(198, 51, 100, 1), 1));
    CPeer* pnodeIdle = List(PeerAddress(IPv4(198, 51, 100, 2), 1));
    CPeer* pnodeBusy = List(PeerAddress(IPv4(198, 51, 100, 3), 1));
    CPeer* pnodeUnusedWithData = List(PeerAddress(IPv4(198, 51, 100, 4), 1));
    pnodeBad->fDisconnect = true;
    pnodeBusy->vSend << uint32_t(1);
    pnodeUnusedWithData->vRecv << uint32_t(1);

    // Listed and in use, or holding data: stays. Marked, or unreferenced and drained: goes.
    Pass();
    EXPECT_FALSE(Listed(pnodeBad));
    EXPECT_TRUE(Listed(pnodeIdle));
    EXPECT_TRUE(Listed(pnodeBusy));
    EXPECT_EQ(listDisconnected, std::list<CPeer*>{pnodeBad});
    EXPECT_EQ(pnodeBad->nReleaseTime, nNow + 900);
    EXPECT_EQ(pnodeBad->nRefCount, 0);
    EXPECT_EQ(pnodeBad->GetReferenceCount(), 1);

    {
        LOCK(cs_vNodes);
        pnodeIdle->DropReference();
        pnodeUnusedWithData->DropReference();
    }
    SetOverrideTime(nNow + 100);
    Pass();
    EXPECT_FALSE(Listed(pnodeIdle));
    EXPECT_TRUE(Listed(pnodeUnusedWithData));
    EXPECT_EQ(listDisconnected, (std::list<CPeer*>{pnodeBad, pnodeIdle}));
    EXPECT_EQ(pnodeIdle->nReleaseTime, nNow + 1000);

    // Whatever the count, the object stays until 900 seconds after its removal.
    SetOverrideTime(nNow + 899);
    Pass();
    EXPECT_EQ(listDisconnected.size(), 2u);
    SetOverrideTime(nNow + 900);
    Pass();
    EXPECT_EQ(listDisconnected, std::list<CPeer*>{pnodeIdle});
    SetOverrideTime(nNow + 1000);
    Pass();
    EXPECT_TRUE(listDisconnected.empty());
}

TEST_F(PeerListTest, DeletionWaitsForReferencesAndLocks) {
    CPeer* pnode = List(PeerAddress(IPv4(198, 51, 100, 1), 1));
    pnode->fDisconnect = true;
    UnlistFinishedPeers(listDisconnected);
    ASSERT_EQ(listDisconnected.size(), 1u);
    SetOverrideTime(nNow + 900);

    // A thread still working on it keeps it.
    pnode->AddReference();
    DeleteReleasedPeers(listDisconnected);
    EXPECT_EQ(listDisconnected.size(), 1u);
    pnode->DropReference();

    // So does any of its four locks held by another thread.
    for (CRecursiveMutex* pcs : {&pnode->cs_vSend, &pnode->cs_vRecv, &pnode->cs_mapRequests, &pnode->cs_inventory}) {
        std::atomic<bool> fLocked = false, fRelease = false;
        std::thread holder([&] {
            pcs->lock();
            fLocked = true;
            while (!fRelease) std::this_thread::yield();
            pcs->unlock();
        });
        while (!fLocked) std::this_thread::yield();
        DeleteReleasedPeers(listDisconnected);
        EXPECT_EQ(listDisconnected.size(), 1u);
        fRelease = true;
        holder.join();
    }
    DeleteReleasedPeers(listDisconnected);
    EXPECT_TRUE(listDisconnected.empty());
}

TEST_F(PeerListTest, RemovalClosesAndGivesTheSlotBack) {
    CCountingSemaphore semaphore(1);
    CPeer* pnodeOut = List(PeerAddress(IPv4(198, 51, 100, 1), 1), "", false);
    pnodeOut->fOutbound = true;
    {
        CSemaphoreToken grant(semaphore, true);
        ASSERT_TRUE(grant);
        grant.MoveTo(pnodeOut->grantOutboundSlot);
    }
    // A peer neither inbound nor outbound (as the local one) has no listing reference to drop.
    CPeer* pnodeOther = List(PeerAddress(IPv4(198, 51, 100, 2), 1), "", false);
    pnodeOut->fDisconnect = true;
    pnodeOther->fDisconnect = true;
    dir.ClearLog();  // the outbound peers' "version" lines
    UnlistFinishedPeers(listDisconnected);
    EXPECT_TRUE(semaphore.TryWait());
    EXPECT_EQ(pnodeOut->nRefCount, 0);
    EXPECT_EQ(pnodeOther->nRefCount, 1);
    EXPECT_EQ(dir.Log(), "");  // no socket was open, so nothing to log
}

TEST_F(PeerListTest, ReferencedCopy) {
    CPeer* pnodeA = List(PeerAddress(IPv4(198, 51, 100, 1), 1));
    CPeer* pnodeB = List(PeerAddress(IPv4(198, 51, 100, 2), 1));
    {
        CReferencedPeers peers;
        EXPECT_EQ(std::vector<CPeer*>(peers.begin(), peers.end()), (std::vector<CPeer*>{pnodeA, pnodeB}));
        EXPECT_EQ(pnodeA->GetReferenceCount(), 2);
        // A peer marked meanwhile leaves the list but is not deleted while the copy holds it.
        pnodeA->fDisconnect = true;
        SetOverrideTime(nNow + 10000);
        UnlistFinishedPeers(listDisconnected);
        pnodeA->nReleaseTime = 0;
        DeleteReleasedPeers(listDisconnected);
        EXPECT_EQ(listDisconnected, std::list<CPeer*>{pnodeA});
        EXPECT_EQ(peers.size(), 2u);
    }
    EXPECT_EQ(pnodeA->GetReferenceCount(), 0);
    EXPECT_EQ(pnodeB->GetReferenceCount(), 1);
    DeleteReleasedPeers(listDisconnected);
    EXPECT_TRUE(listDisconnected.empty());
}

}  // namespace
