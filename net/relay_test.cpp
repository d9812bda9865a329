#include "net/relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/hex.h"
#include "keys/transaction.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace {

constexpr int64_t nNow = 1'600'000'000;

CDataStream Payload(const std::string& str) { return CDataStream(str, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION); }

class RelayTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    const CInv invA{INV_TX, uint256(0xa)};
    const CInv invB{INV_TX, uint256(0xb)};
    const CInv invC{INV_TX, uint256(0xc)};

    void SetUp() override {
        SetOverrideTime(nNow);
        Clear();
    }
    void TearDown() override {
        Clear();
        LOCK(cs_vNodes);
        vNodes.clear();
        SetOverrideTime(0);
    }
    static void Clear() {
        LOCK(cs_mapRelay);
        mapRelay.clear();
        vRelayExpiry.clear();
    }
    // The kept payload of inv as text; "-" when none is kept.
    static std::string Kept(const CInv& inv) {
        LOCK(cs_mapRelay);
        const auto it = mapRelay.find(inv);
        return it == mapRelay.end() ? "-" : std::string(it->second.begin(), it->second.end());
    }
};

TEST_F(RelayTest, PayloadsExpireAtTheFirstRelayAfterFifteenMinutes) {
    // Nobody listed: the payload is kept all the same.
    RelayInventory(invA, Payload("first"));
    SetOverrideTime(nNow + 100);
    RelayInventory(invA, Payload("second"));  // the first payload stays
    EXPECT_EQ(Kept(invA), "first");
    {
        LOCK(cs_mapRelay);
        EXPECT_EQ(vRelayExpiry, (std::deque<std::pair<int64_t, CInv>>{{nNow + 900, invA}, {nNow + 1000, invA}}));
    }

    // Exactly 900 seconds on, the first entry has not expired yet.
    SetOverrideTime(nNow + 900);
    RelayInventory(invB, Payload("b"));
    EXPECT_EQ(Kept(invA), "first");

    // Expiry happens only at a relay call: past both ends, invA is still kept until the next one.
    SetOverrideTime(nNow + 5000);
    EXPECT_EQ(Kept(invA), "first");
    EXPECT_EQ(Kept(invB), "b");
    // That call first drops every older entry, the first one of invA taking the item with it
    // although its later entry is still queued, then keeps the new one.
    RelayInventory(invC, Payload("c"));
    EXPECT_EQ(Kept(invA), "-");
    EXPECT_EQ(Kept(invB), "-");
    EXPECT_EQ(Kept(invC), "c");
    LOCK(cs_mapRelay);
    EXPECT_EQ(mapRelay.size(), 1u);
    EXPECT_EQ(vRelayExpiry, (std::deque<std::pair<int64_t, CInv>>{{nNow + 5900, invC}}));
}

TEST_F(RelayTest, RelayingAgainAfterAnEarlyExpiryKeepsTheNewPayload) {
    RelayInventory(invA, Payload("first"));
    SetOverrideTime(nNow + 600);
    RelayInventory(invA, Payload("second"));
    SetOverrideTime(nNow + 901);
    // The first entry expires as invA is relayed again: the fresh payload is the one kept, and
    // the second entry will take it at its own end.
    RelayInventory(invA, Payload("third"));
    EXPECT_EQ(Kept(invA), "third");
    SetOverrideTime(nNow + 1501);
    RelayInventory(invB, Payload("b"));
    EXPECT_EQ(Kept(invA), "-");
}

TEST_F(RelayTest, QueuedForEveryListedPeerThatLacksIt) {
    CPeer peerKnows(platform::INVALID_SOCKET, testaddr::PeerAddress(testaddr::IPv4(198, 51, 100, 1), 1), "", true);
    CPeer peerLacks(platform::INVALID_SOCKET, testaddr::PeerAddress(testaddr::IPv4(198, 51, 100, 2), 1), "", true);
    CPeer peerLater(platform::INVALID_SOCKET, testaddr::PeerAddress(testaddr::IPv4(198, 51, 100, 3), 1), "", true);
    peerKnows.MarkInventoryKnown(invA);
    {
        LOCK(cs_vNodes);
        vNodes = {&peerKnows, &peerLacks};
    }
    RelayInventory(invA, Payload("a"));
    {
        LOCK(cs_vNodes);
        vNodes.push_back(&peerLater);
    }
    EXPECT_TRUE(peerKnows.vInvToSend.empty());
    EXPECT_EQ(peerLacks.vInvToSend, std::vector<CInv>{invA});
    EXPECT_TRUE(peerLater.vInvToSend.empty());
}

TEST_F(RelayTest, TransactionsAreKeptInTheirNetworkForm) {
    CTransaction tx;
    tx.vout.emplace_back(5, CScript());
    tx.nLockTime = 0x01020304;
    const CInv inv(INV_TX, tx.GetId());
    RelayTx(inv, tx);
    LOCK(cs_mapRelay);
    const CDataStream& payload = mapRelay.at(inv);
    EXPECT_EQ(HexEncode(payload), "01000000" "00" "01" "0500000000000000" "00" "04030201");
    EXPECT_EQ(payload.GetSerialType(), SERIAL_NETWORK);
    ASSERT_EQ(vRelayExpiry.size(), 1u);
    EXPECT_EQ(vRelayExpiry.front(), std::make_pair(nNow + 900, inv));
}

}  // namespace
