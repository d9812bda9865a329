/*
 * Checks the dialling rules without a running network. The fixture pins the clock, lends
 * semOutboundSlots a semaphore with a single unit and resets the shared state afterwards, so a
 * test can tell from that one unit whether a peer or the caller holds the slot. Address choice
 * runs against a local CAddrman filled through File, and connecting runs against a loopback
 * listener or a closed port. The body of the outbound thread runs on a real thread and is ended
 * through fShuttingDown.
 */
#include "net/outbound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/globals.h"
#include "core/options.h"
#include "net/addrman.h"
#include "net/banning.h"
#include "net/localaddr.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testserver.h"

namespace {

using testaddr::IPv4;
using testaddr::IPv6;
using testaddr::PeerAddress;

constexpr int64_t nNow = 1'650'000'000;

TEST(OutboundSelectionTest, BiasRisesWithTheOutboundPeers) {
    const std::pair<int, int> vCases[] = {{0, 10}, {1, 20}, {7, 80}, {8, 90}, {20, 90}};
    for (const auto& [nOutbound, nBias] : vCases) EXPECT_EQ(OutboundSelectionBias(nOutbound), nBias) << nOutbound;
}

class OutboundTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetOverrideTime(nNow);
        nTimeOffset = 0;
        ClearLocalAddresses();
        ClearBanned();
        // The pointer refers to a member of this fixture, so TearDown must clear it before the
        // fixture is destroyed; later code would otherwise use a dead semaphore.
        semOutboundSlots = &semSlots;
        LOCK(cs_vOneShots);
        vOneShots.clear();
    }
    void TearDown() override {
        {
            LOCK(cs_vNodes);
            // Deleted while semSlots still exists, because a listed peer may hold its unit in
            // grantOutboundSlot.
            for (CPeer* pnode : vNodes) delete pnode;
            vNodes.clear();
        }
        for (Network net : {NET_IPV4, NET_IPV6}) SetNetLimited(net, false);
        ClearLocalAddresses();
        ClearBanned();
        fShuttingDown = false;
        fTestNet = false;
        semOutboundSlots = nullptr;
        SetOverrideTime(0);
        LOCK(cs_vOneShots);
        vOneShots.clear();
    }
    // An address of the manager; tried at nLastTry unless 0.
    void File(const CService& addr, int64_t nLastTry = 0) {
        CPeerAddress peeraddr(addr, SERVICE_FULL_NODE);
        peeraddr.nTime = static_cast<uint32_t>(nNow - 3600);
        ASSERT_TRUE(manager.Add(peeraddr, IPv4(198, 51, 100, 1)));
        if (nLastTry) manager.Attempt(addr, nLastTry);
    }
    CPeerAddress Choose(const std::set<std::vector<unsigned char>>& setGroups = {}) {
        return SelectOutboundAddress(manager, setGroups, 0, nNow);
    }
    CPeer* List(const CService& addr, const std::string& strName = "", bool fInbound = false) {
        auto* pnode = new CPeer(platform::INVALID_SOCKET, CPeerAddress(addr, SERVICE_FULL_NODE), strName, fInbound);
        LOCK(cs_vNodes);
        pnode->AddReference();
        vNodes.push_back(pnode);
        return pnode;
    }
    bool Listed(const std::string& strName) {
        LOCK(cs_vNodes);
        return FindPeer(strName) != nullptr;
    }

    testutil::CTestDataDir dir;
    CAddrman manager;
    CCountingSemaphore semSlots{1};
    // The two addresses must fall into different groups and use the default port: the group checks
    // and the port rule in the tests depend on it.
    const CService addrA{IPv4(203, 0, 113, 10), 33112};
    const CService addrB{IPv4(198, 51, 100, 20), 33112};
};

TEST_F(OutboundTest, SelectionEndsWithoutAnAddress) {
    EXPECT_FALSE(Choose().IsValid()) << "empty manager";

    File(addrA);
    EXPECT_FALSE(Choose({addrA.GetAddressGroup()}).IsValid()) << "its group already has an outbound peer";
    EXPECT_EQ(Choose({addrB.GetAddressGroup()}), addrA);

    // Each draw that hits the own address is skipped uncounted, so only the limit of 100 draws
    // ends the loop.
    ASSERT_TRUE(AddLocal(addrA, LOCAL_SCORE_MANUAL));
    EXPECT_FALSE(Choose().IsValid()) << "only our own address: the draws run out";
    ClearLocalAddresses();

    fShuttingDown = true;
    EXPECT_FALSE(Choose().IsValid()) << "shutdown";
    fShuttingDown = false;

    // Unlike the rules on recent tries and ports, this exclusion is not lifted after a number of
    // draws.
    SetNetLimited(NET_IPV4, true);
    EXPECT_FALSE(Choose().IsValid()) << "only an excluded network: the draws run out";
}

// A node whose manager got its own address before it knew it as its own (the address a seed node
// saw and handed back) still reaches its other addresses; once known, its own is not filed.
TEST_F(OutboundTest, OwnAddressIsPassedOverAndNeverFiled) {
    File(addrA);
    File(addrB);
    // Marked as own only after filing, since Add refuses an own address, as the second half of the
    // test shows.
    ASSERT_TRUE(AddLocal(addrA, LOCAL_SCORE_MANUAL));
    // The draws are random, so one pass could land on addrB at once; 50 passes make it very likely
    // that the own address was drawn and passed over.
    for (int i = 0; i < 50; i++) ASSERT_EQ(Choose(), addrB) << "pass " << i;

    ClearLocalAddresses();
    CAddrman managerFresh;
    ASSERT_TRUE(AddLocal(addrB, LOCAL_SCORE_MANUAL));
    CPeerAddress peeraddr(addrB, SERVICE_FULL_NODE);
    peeraddr.nTime = static_cast<uint32_t>(nNow - 3600);
    EXPECT_FALSE(managerFresh.Add(peeraddr, IPv4(198, 51, 100, 1)));
    EXPECT_FALSE(managerFresh.Add(std::vector<CPeerAddress>{peeraddr}, IPv4(198, 51, 100, 1)));
    EXPECT_EQ(managerFresh.size(), 0);
}

TEST_F(OutboundTest, SelectionRulesOnRecentTriesPortsAndNetworks) {
    struct Case {
        const char* pszName;
        CService addrA;
        int64_t nTriedA;  // 0: never
        CService addrB;   // invalid: only A is filed
        int64_t nTriedB;
        bool fLimitIPv6;
        CService addrExpected;  // every pass takes this one
    };
    const CService addrOtherPort(IPv4(203, 0, 113, 11), 4000);
    const CService addr6(IPv6("20010db9000000000000000000000005"), 33112);
    // In the first row 599 is below 600, so A is refused on counted draws 1 to 29 while any draw
    // of B is taken at once; A could win only if 29 draws in a row missed B. Another port needs 49
    // such misses. The rows with A alone have no rival, so they show the limits being lifted.
    const Case vCases[] = {
        {"tried 599 s ago yields to an untried one", addrA, nNow - 599, addrB, 0, false, addrB},
        {"alone, a recent one is taken from the 30th draw", addrA, nNow - 10, CService(), 0, false, addrA},
        {"another port yields to the default one", addrOtherPort, 0, addrB, 0, false, addrB},
        {"alone, another port is taken from the 50th draw", addrOtherPort, 0, CService(), 0, false, addrOtherPort},
        {"an excluded network is drawn again", addr6, 0, addrB, 0, true, addrB},
    };
    for (const Case& c : vCases) {
        // A new manager drops the previous case's addresses and try times, which would otherwise
        // join the draws.
        manager = CAddrman();
        File(c.addrA, c.nTriedA);
        if (c.addrB.IsValid()) File(c.addrB, c.nTriedB);
        SetNetLimited(NET_IPV6, c.fLimitIPv6);
        for (int nPass = 0; nPass < 8; nPass++) {
            const CPeerAddress addr = Choose();
            ASSERT_TRUE(addr.IsValid()) << c.pszName;
            ASSERT_EQ(static_cast<const CService&>(addr), c.addrExpected) << c.pszName;
        }
    }
}

TEST_F(OutboundTest, BuiltInSeedsOnlyIntoAnEmptyManagerAfterAMinute) {
    const int64_t nStart = nNow - 61;
    // The start lies 61 seconds before nNow, so this clock gives exactly 60 elapsed, which the
    // comparison still refuses; at nNow it is 61.
    SetOverrideTime(nNow - 1);
    EXPECT_FALSE(AddBuiltInSeeds(manager, nStart)) << "60 seconds are not enough";
    SetOverrideTime(nNow);
    fTestNet = true;
    EXPECT_FALSE(AddBuiltInSeeds(manager, nStart)) << "never on the test network";
    fTestNet = false;
    EXPECT_EQ(manager.size(), 0);

    ASSERT_TRUE(AddBuiltInSeeds(manager, nStart));
    EXPECT_EQ(manager.size(), 3);
    for (int i = 1; i <= 3; i++) {
        CAddrmanEntry entry;
        ASSERT_TRUE(manager.GetEntry(IPv4(192, 0, 2, i), entry)) << i;
        EXPECT_EQ(entry.GetPort(), 33112);
        EXPECT_EQ(entry.nServices, SERVICE_FULL_NODE);
        // 604800 seconds is one week. The random part runs from 0 to 604799, so an age of exactly
        // one week is possible and one of two weeks is not.
        EXPECT_LE(entry.nTime, nNow - 604800);
        EXPECT_GT(entry.nTime, nNow - 2 * 604800);
        EXPECT_EQ(entry.addrSource, IPv4(127, 0, 0, 1));
    }
    EXPECT_NE(dir.Log().find("Added 3 addresses from 127.0.0.1: 0 tried, 3 new\n"), std::string::npos);
    EXPECT_FALSE(AddBuiltInSeeds(manager, nStart)) << "no longer empty";
}

TEST_F(OutboundTest, OneShotsWithoutASlotAreDroppedFailuresQueuedAgain) {
    const testserver::CClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    const std::string strClosed = closed.Address().ToStringIPPort();

    // Takes the only unit, so ProcessOneShot pops strClosed, finds no slot and returns without
    // queueing it again.
    CSemaphoreToken grantAll(semSlots);
    AddOneShot(strClosed);
    AddOneShot("second");
    ProcessOneShot();
    {
        LOCK(cs_vOneShots);
        EXPECT_EQ(vOneShots, std::deque<std::string>{"second"}) << "no free slot: dropped";
    }
    grantAll.Release();

    // The queue is now "second", strClosed. ProcessOneShot takes "second", fails to connect to it
    // and appends it, which leaves strClosed in front.
    AddOneShot(strClosed);
    ProcessOneShot();
    {
        LOCK(cs_vOneShots);
        EXPECT_EQ(vOneShots, (std::deque<std::string>{strClosed, "second"}))
            << "the first one was served; the failed one goes to the back";
        vOneShots.clear();
    }
    EXPECT_TRUE(CSemaphoreToken(semSlots, true).Holds()) << "the slot came back";
}

TEST_F(OutboundTest, NewPeerIsMarkedAndHoldsItsSlotWhenListed) {
    testserver::CListener listener;
    const std::string strDest = listener.Address().ToStringIPPort();
    AddOneShot(strDest);
    // The connect completes from the listener's backlog, so no accept is needed and the whole test
    // runs on one thread.
    ProcessOneShot();
    {
        LOCK(cs_vOneShots);
        EXPECT_TRUE(vOneShots.empty());
    }
    LOCK(cs_vNodes);
    ASSERT_EQ(vNodes.size(), 1u);
    CPeer* pnode = vNodes[0];
    EXPECT_EQ(pnode->strAddrName, strDest);
    EXPECT_EQ(static_cast<const CService&>(pnode->addr), listener.Address());
    EXPECT_TRUE(pnode->fOutbound);
    EXPECT_TRUE(pnode->fOneShot);
    EXPECT_FALSE(pnode->fInbound);
    EXPECT_TRUE(pnode->grantOutboundSlot.Holds());
    EXPECT_FALSE(CSemaphoreToken(semSlots, true).Holds()) << "the peer holds the only slot";
    EXPECT_EQ(pnode->GetReferenceCount(), 1);
    EXPECT_EQ(pnode->nConnTime, nNow);
    const std::string strLog = dir.Log();
    EXPECT_NE(strLog.find("trying connection " + strDest + " lastseen=0.0hrs\n"), std::string::npos);
    EXPECT_NE(strLog.find("connected " + strDest + "\n"), std::string::npos);
}

TEST_F(OutboundTest, RefusedWithoutAConnectAttempt) {
    const CService addrPeer(IPv4(198, 51, 100, 30), 33112);
    List(addrPeer, "peer.example", true);
    // The name differs from the peer's own address, so a dial to the named address gets past
    // FindPeerByAddress and is stopped by the search for the name.
    List(CService(IPv4(198, 51, 100, 31), 33112), "198.51.100.32:33112");
    {
        LOCK(cs_setBanned);
        setBanned[IPv4(198, 51, 100, 33)] = nNow + 3600;
    }
    ASSERT_TRUE(AddLocal(CService(IPv4(198, 51, 100, 34), 33112), LOCAL_SCORE_MANUAL));
    struct Case {
        const char* pszName;
        CService addr;
        const char* pszDest;
    };
    const Case vCases[] = {
        {"an inbound peer has the address on another port", CService(IPv4(198, 51, 100, 30), 4000), nullptr},
        {"a peer is named by the address", CService(IPv4(198, 51, 100, 32), 33112), nullptr},
        {"banned", CService(IPv4(198, 51, 100, 33), 33112), nullptr},
        {"our own", CService(IPv4(198, 51, 100, 34), 33112), nullptr},
        {"a peer has the name", CService(), "peer.example"},
    };
    for (const Case& c : vCases) {
        // Freed at the end of each row so that the next can take it again; Holds would be false
        // below if an earlier call had kept the unit.
        CSemaphoreToken grant(semSlots, true);
        EXPECT_FALSE(OpenOutboundConnection(CPeerAddress(c.addr, SERVICE_FULL_NODE), &grant, c.pszDest)) << c.pszName;
        EXPECT_TRUE(grant.Holds()) << c.pszName << ": the slot stays with the caller";
    }
    fShuttingDown = true;
    EXPECT_FALSE(OpenOutboundConnection(CPeerAddress(addrB, SERVICE_FULL_NODE)));
    fShuttingDown = false;
    // ConnectPeer logs this just before it dials, so its absence shows that no case got that far.
    EXPECT_EQ(dir.Log().find("trying connection"), std::string::npos);
    LOCK(cs_vNodes);
    EXPECT_EQ(vNodes.size(), 2u);
}

TEST_F(OutboundTest, ConnectModeDialsTheListWithoutSlotsAndLeavesOnShutdown) {
    testserver::CListener listener;
    const std::string strDest = listener.Address().ToStringIPPort();
    struct Case {
        std::vector<std::string> vArgs;
        size_t nPeers;
    };
    const Case vCases[] = {
        {{"tarmelond", "-connect=" + strDest}, 1},
        {{"tarmelond", "-connect"}, 0},  // present without a value: nothing to dial
    };
    for (const Case& c : vCases) {
        std::vector<const char*> vpsz;
        // Taken by reference, since c_str() must point into c.vArgs; a copy would be gone before
        // ParseCommandLine reads it.
        for (const std::string& str : c.vArgs) vpsz.push_back(str.c_str());
        ParseCommandLine(static_cast<int>(vpsz.size()), vpsz.data());
        // The second case waits for the start line in the log, which the first case has already
        // written once.
        dir.ClearLog();
        std::thread thread(ThreadOpenConnectionsBody);
        auto fReady = [&] {
            return c.nPeers ? Listed(strDest) : dir.Log().find("ThreadOpenConnections started\n") != std::string::npos;
        };
        for (int i = 0; i < 500 && !fReady(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Must come before join: the "-connect" loop ends only when it sees this flag.
        fShuttingDown = true;
        thread.join();
        fShuttingDown = false;
        LOCK(cs_vNodes);
        ASSERT_EQ(vNodes.size(), c.nPeers) << c.vArgs.back();
        if (c.nPeers) {
            EXPECT_TRUE(vNodes[0]->fOutbound);
            EXPECT_FALSE(vNodes[0]->fOneShot);
            EXPECT_FALSE(vNodes[0]->grantOutboundSlot.Holds()) << "listed connections take no slot";
            EXPECT_TRUE(CSemaphoreToken(semSlots, true).Holds());
        }
        // The next case expects an empty list, and TearDown clears it only after the whole test.
        for (CPeer* pnode : vNodes) delete pnode;
        vNodes.clear();
    }
    // Parsed again with the program name alone, so that "-connect" does not stay set for later
    // tests in this process.
    const char* const vNone[] = {"tarmelond"};
    ParseCommandLine(1, vNone);
}

}  // namespace
