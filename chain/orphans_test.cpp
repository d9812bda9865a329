#include "chain/orphans.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/serialize.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testtx.h"

namespace {

class Orphans : public testchain::CChainTest {
protected:
    void TearDown() override {
        mapOrphanTxByHash.clear();
        mapOrphanTxByPrevTx.clear();
        CChainTest::TearDown();
    }

    // A transaction spending output n of each parent id, unique by nSalt.
    static CTransaction MakeOrphan(std::initializer_list<std::pair<uint64_t, uint32_t>> vPrevouts, uint32_t nSalt) {
        CTransaction tx;
        for (const auto& [nParent, n] : vPrevouts) tx.vin.emplace_back(COutPoint(uint256(nParent), n));
        tx.vout.emplace_back(COIN, CScript() << OP_1);
        tx.nLockTime = nSalt;
        return tx;
    }
    // The message as the network holds it: a header already read, the transaction unread.
    static CDataStream Message(const CTransaction& tx) {
        CDataStream vMsg(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        vMsg << std::string("header");
        vMsg << tx;
        std::string strHeader;
        vMsg >> strHeader;
        return vMsg;
    }

    // Every orphan is listed under each parent it spends and nowhere else; no inner map is empty.
    static void ExpectIndexConsistent() {
        size_t nListed = 0;
        for (const auto& [hashPrev, mapInner] : mapOrphanTxByPrevTx) {
            EXPECT_FALSE(mapInner.empty());
            for (const auto& [hash, pvMsg] : mapInner) {
                const auto it = mapOrphanTxByHash.find(hash);
                ASSERT_NE(it, mapOrphanTxByHash.end());
                EXPECT_EQ(pvMsg, it->second.get());
                nListed++;
            }
        }
        size_t nExpected = 0;
        for (const auto& [hash, pvMsg] : mapOrphanTxByHash) {
            CDataStream vMsg(*pvMsg);
            CTransaction tx;
            vMsg >> tx;
            EXPECT_EQ(tx.GetId(), hash);
            std::set<uint256> setParents;
            for (const CTxIn& txin : tx.vin) setParents.insert(txin.prevout.hash);
            for (const uint256& hashPrev : setParents) EXPECT_EQ(mapOrphanTxByPrevTx.at(hashPrev).count(hash), 1u);
            nExpected += setParents.size();
        }
        EXPECT_EQ(nListed, nExpected);
    }
};

TEST_F(Orphans, SizeLimitIsFiveThousandBytes) {
    const CTransaction txAtLimit = testtx::PadToSize(MakeOrphan({{1, 0}}, 1), 5000);
    const CTransaction txOver = testtx::PadToSize(MakeOrphan({{1, 0}}, 2), 5001);
    const CDataStream vMsgAtLimit = Message(txAtLimit);
    ASSERT_EQ(vMsgAtLimit.size(), 5000u);

    EXPECT_TRUE(StoreOrphanTx(vMsgAtLimit));
    EXPECT_EQ(vMsgAtLimit.size(), 5000u);  // not consumed
    const std::string strIdAtLimit = txAtLimit.GetId().ToHex().substr(0, 10);
    EXPECT_NE(Log().find("stored orphan tx " + strIdAtLimit + " (mapsz 1)\n"), std::string::npos);
    // Only the transaction's bytes are kept.
    EXPECT_EQ(mapOrphanTxByHash.at(txAtLimit.GetId())->str(), vMsgAtLimit.str());

    ClearLog();
    EXPECT_FALSE(StoreOrphanTx(Message(txOver)));
    EXPECT_NE(Log().find("ignoring large orphan tx (size: 5001, hash: " + txOver.GetId().ToHex().substr(0, 10) + ")\n"),
              std::string::npos);
    EXPECT_EQ(mapOrphanTxByHash.size(), 1u);
    EXPECT_EQ(mapOrphanTxByPrevTx.size(), 1u);
    ExpectIndexConsistent();
}

TEST_F(Orphans, DuplicatesAreRefusedSilently) {
    const CTransaction tx = MakeOrphan({{1, 0}}, 1);
    EXPECT_TRUE(StoreOrphanTx(Message(tx)));
    ClearLog();
    EXPECT_FALSE(StoreOrphanTx(Message(tx)));
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(mapOrphanTxByHash.size(), 1u);
}

TEST_F(Orphans, ListedOncePerParentAndRemovedWithoutEmptyInnerMaps) {
    // Two outputs of parent 1, one of parent 2; a second orphan shares parent 2.
    const CTransaction txA = MakeOrphan({{1, 0}, {1, 1}, {2, 0}}, 1);
    const CTransaction txB = MakeOrphan({{2, 1}}, 2);
    ASSERT_TRUE(StoreOrphanTx(Message(txA)));
    ASSERT_TRUE(StoreOrphanTx(Message(txB)));
    EXPECT_EQ(mapOrphanTxByPrevTx.at(uint256(1)).size(), 1u);
    EXPECT_EQ(mapOrphanTxByPrevTx.at(uint256(2)).size(), 2u);
    ExpectIndexConsistent();

    RemoveOrphanTx(txA.GetId());
    EXPECT_EQ(mapOrphanTxByPrevTx.count(uint256(1)), 0u);
    EXPECT_EQ(mapOrphanTxByPrevTx.at(uint256(2)).size(), 1u);
    ExpectIndexConsistent();

    RemoveOrphanTx(txA.GetId());  // not stored: nothing happens
    RemoveOrphanTx(txB.GetId());
    EXPECT_TRUE(mapOrphanTxByHash.empty());
    EXPECT_TRUE(mapOrphanTxByPrevTx.empty());
}

TEST_F(Orphans, TrimmingEvictsDownToTheLimitAndKeepsTheIndex) {
    for (uint32_t i = 0; i < 10001; i++) ASSERT_TRUE(StoreOrphanTx(Message(MakeOrphan({{i % 97, i}, {i % 89 + 1000, 0}}, i))));
    EXPECT_EQ(TrimOrphanTxs(10001), 0u);
    EXPECT_EQ(TrimOrphanTxs(10000), 1u);
    EXPECT_EQ(mapOrphanTxByHash.size(), 10000u);
    EXPECT_EQ(TrimOrphanTxs(10000), 0u);

    EXPECT_EQ(TrimOrphanTxs(100), 9900u);
    EXPECT_EQ(mapOrphanTxByHash.size(), 100u);
    ExpectIndexConsistent();

    EXPECT_EQ(TrimOrphanTxs(0), 100u);
    EXPECT_TRUE(mapOrphanTxByHash.empty());
    EXPECT_TRUE(mapOrphanTxByPrevTx.empty());
}

TEST_F(Orphans, AMessageThatDoesNotDecodeThrows) {
    CDataStream vMsg(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    vMsg << int32_t{1} << uint8_t{5};  // five inputs announced, none there
    EXPECT_ANY_THROW(StoreOrphanTx(vMsg));
    EXPECT_TRUE(mapOrphanTxByHash.empty());
}

}  // namespace
