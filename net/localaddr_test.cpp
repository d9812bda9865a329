/*
 * Exercises the own-address table, the network flags and the advertising walk on the program's
 * real globals. The fixture starts from an empty table, a fixed clock and listening enabled; tests
 * then change the table through AddLocal and MarkLocalSeen and read back scores, ports, the log or
 * the fields of listed peers. The fixture owns the peers while vNodes holds bare pointers to them,
 * so TearDown must unlist them before they are freed.
 */
#include "net/localaddr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/globals.h"
#include "core/options.h"
#include "net/addrman.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace {

using testaddr::IPv4;
using testaddr::IPv6;

constexpr int64_t nNow = 1'650'000'000;

class LocalAddrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLocalAddresses();
        fDiscover = true;
        fNoListen = false;
        SetOverrideTime(nNow);
        nTimeOffset = 0;
    }
    void TearDown() override {
        {
            LOCK(cs_vNodes);
            for (const auto& ppeer : vpeers) vNodes.erase(std::find(vNodes.begin(), vNodes.end(), ppeer.get()));
        }
        ClearLocalAddresses();
        fDiscover = true;
        fNoListen = false;
        SetOverrideTime(0);
    }
    int Score(const CNetAddr& addr) {
        LOCK(cs_mapLocalAddrs);
        // The count check keeps operator[] from inserting the address being asked about, which
        // would make it an own address. A result of -1 means absent.
        return mapLocalAddrs.count(addr) ? mapLocalAddrs[addr].nScore : -1;
    }
    int Port(const CNetAddr& addr) {
        LOCK(cs_mapLocalAddrs);
        return mapLocalAddrs.count(addr) ? mapLocalAddrs[addr].nPort : -1;
    }
    // A listed peer at addr, past its handshake or not.
    CPeer& Peer(const CNetAddr& addr, bool fHandshakeDone) {
        // There is no socket behind the peer, so queued addresses stay in vAddrToSend where a test
        // can inspect them.
        vpeers.push_back(std::make_unique<CPeer>(platform::INVALID_SOCKET,
                                                 CPeerAddress(CService(addr, 33112), SERVICE_FULL_NODE), "", true));
        vpeers.back()->fHandshakeDone = fHandshakeDone;
        LOCK(cs_vNodes);
        vNodes.push_back(vpeers.back().get());
        return *vpeers.back();
    }

    testutil::CTestDataDir dir;
    // Held through unique_ptr so that growing the vector moves only the pointers: the references
    // returned by Peer and the entries in vNodes stay valid.
    std::vector<std::unique_ptr<CPeer>> vpeers;
    const CNetAddr addr4 = IPv4(203, 0, 113, 5);
    const CNetAddr addr6 = IPv6("20010db9000000000000000000000005");
};

TEST_F(LocalAddrTest, AddLocalTakesWhatItMayAndKeepsTheBestScore) {
    // A private address is refused even with the top score, because routability is tested first.
    EXPECT_FALSE(AddLocal(CService(IPv4(192, 168, 1, 5), 33112), LOCAL_SCORE_MANUAL));
    fDiscover = false;
    EXPECT_FALSE(AddLocal(CService(addr4, 33112), LOCAL_SCORE_BIND));
    SetNetLimited(NET_IPV6, true);
    // The manual score gets past the fDiscover check, so only the excluded network can be the
    // reason for this refusal.
    EXPECT_FALSE(AddLocal(CService(addr6, 33112), LOCAL_SCORE_MANUAL));
    EXPECT_EQ(dir.Log(), "") << "refusals are silent";
    EXPECT_FALSE(IsOwnAddress(CService(addr4, 1)));

    EXPECT_TRUE(AddLocal(CService(addr4, 33112), LOCAL_SCORE_MANUAL));
    EXPECT_EQ(dir.Log(), "AddLocal(203.0.113.5:33112,6)\n");
    EXPECT_TRUE(IsOwnAddress(CService(addr4, 1))) << "port ignored";
    {
        LOCK(cs_mapLocalAddrs);
        EXPECT_TRUE(vfNetReachable[NET_IPV4]);
    }

    // Lower scores never replace a higher one; equal or higher ones take score and port.
    fDiscover = true;
    // A fresh address is needed here: addr4 already holds score 6, which none of the steps below
    // could beat.
    const CNetAddr addrB = IPv4(203, 0, 113, 77);
    struct Step {
        unsigned short port;
        int nScore;
        int nExpectedScore;
        int nExpectedPort;
    };
    // The first report is stored as 4 with port 1000. Score 3 loses, so port 2000 is dropped; the
    // tie at 4 moves the port to 3000; score 5 replaces both values.
    for (const Step& s : {Step{1000, 4, 4, 1000}, Step{2000, 3, 4, 1000}, Step{3000, 4, 4, 3000}, Step{4000, 5, 5, 4000}}) {
        EXPECT_TRUE(AddLocal(CService(addrB, s.port), s.nScore));
        EXPECT_EQ(Score(addrB), s.nExpectedScore) << s.port;
        EXPECT_EQ(Port(addrB), s.nExpectedPort) << s.port;
    }

    // A bare address takes the listening port, "-port" cut to 16 bits.
    SetOption("-port", "70000");
    EXPECT_TRUE(AddLocal(IPv4(203, 0, 113, 9), LOCAL_SCORE_HTTP));
    // 70000 - 65536 = 4464.
    EXPECT_EQ(Port(IPv4(203, 0, 113, 9)), 4464);
    mapOptions.erase("-port");
}

TEST_F(LocalAddrTest, PeersConfirmingRaiseTheScore) {
    // Confirming an unknown address must not insert it, or peers could invent own addresses for
    // the node.
    EXPECT_FALSE(MarkLocalSeen(CService(addr4, 33112)));
    EXPECT_EQ(Score(addr4), -1) << "not made ours";
    ASSERT_TRUE(AddLocal(CService(addr4, 33112), LOCAL_SCORE_UPNP));
    EXPECT_TRUE(MarkLocalSeen(CService(addr4, 33112)));
    // The differing port 9 still counts as a confirmation, since the key has no port. The score
    // goes from 3 to 5 and the stored port is left alone.
    EXPECT_TRUE(MarkLocalSeen(CService(addr4, 9)));
    EXPECT_EQ(Score(addr4), LOCAL_SCORE_UPNP + 2);
    EXPECT_EQ(Port(addr4), 33112);
}

TEST_F(LocalAddrTest, BestAddressForEachKindOfPeer) {
    CService addr;
    EXPECT_FALSE(GetBestLocalAddress(addr, nullptr));
    // The IPv4 address gets the lowest source score and the IPv6 one the highest, so each IPv4 win
    // below shows that reach is compared before score.
    ASSERT_TRUE(AddLocal(CService(addr4, 1111), LOCAL_SCORE_INTERFACE));
    ASSERT_TRUE(AddLocal(CService(addr6, 2222), LOCAL_SCORE_MANUAL));

    const CNetAddr addrPeer4 = IPv4(198, 51, 100, 1);
    const CNetAddr addrPeer6 = IPv6("20014860000000000000000000000001");
    struct Case {
        const char* pszName;
        const CNetAddr* paddrPeer;
        CService addrExpected;
    };
    const Case vCases[] = {
        {"IPv4 peer: reach 4 beats 1", &addrPeer4, CService(addr4, 1111)},
        {"IPv6 peer: reach 5 beats 4", &addrPeer6, CService(addr6, 2222)},
        {"unknown peer: 4 beats 3", nullptr, CService(addr4, 1111)},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(GetBestLocalAddress(addr, c.paddrPeer));
        EXPECT_EQ(addr, c.addrExpected);
    }

    // Equal reach and score: the first in address order.
    ASSERT_TRUE(AddLocal(CService(IPv4(203, 0, 113, 4), 3333), LOCAL_SCORE_INTERFACE));
    ASSERT_TRUE(GetBestLocalAddress(addr, &addrPeer4));
    EXPECT_EQ(addr, CService(IPv4(203, 0, 113, 4), 3333));
    // The higher score wins within one reach.
    ASSERT_TRUE(MarkLocalSeen(CService(addr4, 1111)));
    ASSERT_TRUE(GetBestLocalAddress(addr, &addrPeer4));
    EXPECT_EQ(addr, CService(addr4, 1111));

    // The table still holds three addresses; the listening check comes before the search.
    fNoListen = true;
    EXPECT_FALSE(GetBestLocalAddress(addr, &addrPeer4));
}

TEST_F(LocalAddrTest, LocalPeerAddressRecord) {
    const CPeerAddress addrNone = GetLocalPeerAddress(nullptr);
    EXPECT_EQ(addrNone, CService(IPv4(0, 0, 0, 0), 0));
    EXPECT_EQ(addrNone.nServices, 0u);
    EXPECT_EQ(addrNone.nTime, 100000000u);

    ASSERT_TRUE(AddLocal(CService(addr4, 33112), LOCAL_SCORE_HTTP));
    // The offset is in force only while the record is built, which is when the time is stamped;
    // resetting it afterwards does not alter addr.
    nTimeOffset = 7;
    const CPeerAddress addr = GetLocalPeerAddress(nullptr);
    nTimeOffset = 0;
    EXPECT_EQ(addr, CService(addr4, 33112));
    EXPECT_EQ(addr.nServices, nLocalServices);
    EXPECT_EQ(addr.nTime, nNow + 7) << "adjusted time";

    // With an address known but no listening, the same empty record comes back as with an empty
    // table.
    fNoListen = true;
    EXPECT_EQ(GetLocalPeerAddress(nullptr), CService(IPv4(0, 0, 0, 0), 0));
    EXPECT_EQ(GetLocalPeerAddress(nullptr).nServices, 0u);
}

TEST_F(LocalAddrTest, ReachableAndLimitedNetworks) {
    auto Reachable = [](Network net) {
        LOCK(cs_mapLocalAddrs);
        return vfNetReachable[net];
    };
    SetNetReachable(NET_IPV6);
    EXPECT_TRUE(Reachable(NET_IPV6));
    EXPECT_TRUE(Reachable(NET_IPV4)) << "IPv6 implies IPv4";
    SetNetReachable(NET_IPV4, false);
    EXPECT_FALSE(Reachable(NET_IPV4));
    EXPECT_TRUE(Reachable(NET_IPV6)) << "IPv4 leaves IPv6 alone";
    // IPv4 was cleared just above, so this shows that passing false for IPv6 does not switch IPv4
    // on.
    SetNetReachable(NET_IPV6, false);
    EXPECT_FALSE(Reachable(NET_IPV4)) << "unreachable IPv6 says nothing of IPv4";

    SetNetLimited(NET_UNROUTABLE, true);
    EXPECT_FALSE(IsNetLimited(NET_UNROUTABLE));
    SetNetReachable(NET_IPV4);
    EXPECT_TRUE(IsNetReachable(addr4));
    SetNetLimited(NET_IPV4, true);
    EXPECT_TRUE(IsNetLimited(addr4));
    EXPECT_FALSE(IsNetReachable(addr4)) << "excluded although reachable";
    SetNetLimited(NET_IPV4, false);
    EXPECT_TRUE(IsNetReachable(addr4));
    // IPv6 was never excluded in this test; it fails because its reachable flag was cleared
    // earlier.
    EXPECT_FALSE(IsNetReachable(addr6));
}

// Peers past their handshake are told a new best address once; each gets the one it reaches best.
TEST_F(LocalAddrTest, AdvertisingQueuesTheBestAddressOnce) {
    CPeer& peer4 = Peer(IPv4(198, 51, 100, 1), true);
    CPeer& peer6 = Peer(IPv6("20014860000000000000000000000001"), true);
    // Shares the IPv4 network of peer4, so the handshake flag alone explains why it is told
    // nothing.
    CPeer& peerNew = Peer(IPv4(198, 51, 100, 2), false);

    // AddLocal advertises before it returns, so the queues can be checked at once without waiting.
    ASSERT_TRUE(AddLocal(CService(addr4, 33112), LOCAL_SCORE_BIND));
    ASSERT_EQ(peer4.vAddrToSend.size(), 1u);
    EXPECT_EQ(peer4.vAddrToSend[0], CService(addr4, 33112));
    EXPECT_EQ(peer4.vAddrToSend[0].nServices, nLocalServices);
    EXPECT_EQ(peer4.addrLocal, CService(addr4, 33112));
    EXPECT_EQ(peer6.vAddrToSend.size(), 1u);
    EXPECT_TRUE(peerNew.vAddrToSend.empty());
    EXPECT_EQ(peerNew.addrLocal, CService());

    // The same best address again: nothing new queued.
    ASSERT_TRUE(MarkLocalSeen(CService(addr4, 33112)));
    EXPECT_EQ(peer4.vAddrToSend.size(), 1u);

    // An IPv6 address: the IPv6 peer switches to it, the IPv4 peer keeps its own.
    ASSERT_TRUE(AddLocal(CService(addr6, 33112), LOCAL_SCORE_BIND));
    ASSERT_EQ(peer6.vAddrToSend.size(), 2u);
    EXPECT_EQ(peer6.vAddrToSend[1], CService(addr6, 33112));
    EXPECT_EQ(peer4.vAddrToSend.size(), 1u);

    // An address the peer already knows is not queued, though addrLocal follows.
    peer4.MarkAddressKnown(CPeerAddress(CService(IPv4(203, 0, 113, 1), 33112), SERVICE_FULL_NODE));
    // Score 6 beats 3 at equal reach, so this becomes the best address for peer4.
    // AdvertiseLocalAddress sets addrLocal whether or not QueueAddress kept the entry, so the peer
    // is not offered it again on the next walk.
    ASSERT_TRUE(AddLocal(CService(IPv4(203, 0, 113, 1), 33112), LOCAL_SCORE_MANUAL));
    EXPECT_EQ(peer4.vAddrToSend.size(), 1u);
    EXPECT_EQ(peer4.addrLocal, CService(IPv4(203, 0, 113, 1), 33112));
}

TEST_F(LocalAddrTest, MarkAddressConnectedUsesTheAdjustedTime) {
    // Starts from an empty global address manager, so the entry read back can only be the one
    // added here; the last line empties it again for later tests.
    addrman = CAddrman();
    CPeerAddress addr(CService(addr4, 33112), SERVICE_FULL_NODE);
    // One day old (86,400 seconds), so the move to nNow + 30 is plainly visible.
    addr.nTime = static_cast<uint32_t>(nNow - 86400);
    ASSERT_TRUE(addrman.Add(addr, IPv4(198, 51, 100, 1)));
    nTimeOffset = 30;
    MarkAddressConnected(CService(addr4, 33112));
    nTimeOffset = 0;
    CAddrmanEntry entry;
    ASSERT_TRUE(addrman.GetEntry(addr4, entry));
    EXPECT_EQ(entry.nTime, nNow + 30);
    addrman = CAddrman();
}

}  // namespace
