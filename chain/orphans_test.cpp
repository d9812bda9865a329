#include "chain/orphans.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/serialize.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testtx.h"

namespace {

class Orphans : public testchain::CChainTest {
protected:
    void TearDown() override {
        TrimOrphanTxs(0, 0);
        EXPECT_EQ(OrphanTxMemoryUsage(), 0u);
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

    // Every orphan is listed once under each parent it spends and nowhere else, and the store's
    // count of bytes is what its orphans add up to.
    static void ExpectIndexConsistent() {
        for (const COrphanTxLink& link : setOrphanTxByPrevTx) {
            const auto it = mapOrphanTxByHash.find(link.pentry->first);
            ASSERT_NE(it, mapOrphanTxByHash.end());
            EXPECT_EQ(link.pentry, &*it);
        }
        size_t nExpected = 0;
        size_t nMemory = 0;
        for (const auto& [hash, pvMsg] : mapOrphanTxByHash) {
            CDataStream vMsg(*pvMsg);
            CTransaction tx;
            vMsg >> tx;
            EXPECT_EQ(tx.GetId(), hash);
            std::set<uint256> setParents;
            for (const CTxIn& txin : tx.vin) setParents.insert(txin.prevout.hash);
            for (const uint256& hashPrev : setParents)
                EXPECT_EQ(setOrphanTxByPrevTx.count(COrphanTxLink{hashPrev, &*mapOrphanTxByHash.find(hash)}), 1u);
            nExpected += setParents.size();
            nMemory += OrphanTxMemoryUsage(pvMsg->size(), setParents.size());
        }
        EXPECT_EQ(setOrphanTxByPrevTx.size(), nExpected);
        EXPECT_EQ(OrphanTxMemoryUsage(), nMemory);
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
    EXPECT_EQ(setOrphanTxByPrevTx.size(), 1u);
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

TEST_F(Orphans, ListedOncePerParentAndUnlistedWhenRemoved) {
    // Two outputs of parent 1, one of parent 2; a second orphan shares parent 2.
    const CTransaction txA = MakeOrphan({{1, 0}, {1, 1}, {2, 0}}, 1);
    const CTransaction txB = MakeOrphan({{2, 1}}, 2);
    ASSERT_TRUE(StoreOrphanTx(Message(txA)));
    ASSERT_TRUE(StoreOrphanTx(Message(txB)));
    EXPECT_EQ(setOrphanTxByPrevTx.count(uint256(1)), 1u);
    EXPECT_EQ(setOrphanTxByPrevTx.count(uint256(2)), 2u);
    ExpectIndexConsistent();

    RemoveOrphanTx(txA.GetId());
    EXPECT_EQ(setOrphanTxByPrevTx.count(uint256(1)), 0u);
    EXPECT_EQ(setOrphanTxByPrevTx.count(uint256(2)), 1u);
    ExpectIndexConsistent();

    RemoveOrphanTx(txA.GetId());  // not stored: nothing happens
    RemoveOrphanTx(txB.GetId());
    EXPECT_TRUE(mapOrphanTxByHash.empty());
    EXPECT_TRUE(setOrphanTxByPrevTx.empty());
    EXPECT_EQ(OrphanTxMemoryUsage(), 0u);
}

TEST_F(Orphans, ListedUnderAParentInOrderOfTheirIds) {
    std::vector<uint256> vIds;
    for (uint32_t i = 0; i < 20; i++) {
        const CTransaction tx = MakeOrphan({{7, i}, {100 + i, 0}}, i);
        ASSERT_TRUE(StoreOrphanTx(Message(tx)));
        vIds.push_back(tx.GetId());
    }
    std::sort(vIds.begin(), vIds.end());
    std::vector<uint256> vListed;
    const auto [itBegin, itEnd] = setOrphanTxByPrevTx.equal_range(uint256(7));
    for (auto it = itBegin; it != itEnd; ++it) vListed.push_back(it->pentry->first);
    EXPECT_EQ(vListed, vIds);
}

TEST_F(Orphans, TrimmingEvictsDownToTheLimitAndKeepsTheIndex) {
    for (uint32_t i = 0; i < 10001; i++) ASSERT_TRUE(StoreOrphanTx(Message(MakeOrphan({{i % 97, i}, {i % 89 + 1000, 0}}, i))));
    EXPECT_EQ(TrimOrphanTxs(10001, nOrphanTxMemoryLimit), 0u);
    EXPECT_EQ(TrimOrphanTxs(10000, nOrphanTxMemoryLimit), 1u);
    EXPECT_EQ(mapOrphanTxByHash.size(), 10000u);
    EXPECT_EQ(TrimOrphanTxs(10000, nOrphanTxMemoryLimit), 0u);

    EXPECT_EQ(TrimOrphanTxs(100, nOrphanTxMemoryLimit), 9900u);
    EXPECT_EQ(mapOrphanTxByHash.size(), 100u);
    ExpectIndexConsistent();

    // The memory bound alone: evicted until the rest fits.
    const size_t nHalf = OrphanTxMemoryUsage() / 2;
    EXPECT_GT(TrimOrphanTxs(100, nHalf), 0u);
    EXPECT_LE(OrphanTxMemoryUsage(), nHalf);
    EXPECT_GT(OrphanTxMemoryUsage() + OrphanTxMemoryUsage(1000, 2), nHalf);
    ExpectIndexConsistent();

    EXPECT_EQ(TrimOrphanTxs(0, nOrphanTxMemoryLimit), mapOrphanTxByHash.size());
    EXPECT_TRUE(mapOrphanTxByHash.empty());
    EXPECT_TRUE(setOrphanTxByPrevTx.empty());
    EXPECT_EQ(OrphanTxMemoryUsage(), 0u);
}

// A flood of orphans as the "tx" handler keeps them (stored, then trimmed to both bounds), of the
// largest size with 120 inputs each spending a transaction of its own: the memory bound holds
// them well below the count bound, the store's bytes within it after every step and full to
// within one orphan. The largest orphans of one parent each still reach the count bound first.
TEST_F(Orphans, AFloodOfManyInputOrphansIsHeldToTheMemoryBound) {
    EXPECT_LE(10000 * OrphanTxMemoryUsage(nOrphanTxSizeLimit, 1), nOrphanTxMemoryLimit);

    const unsigned int nSent = 5000;
    size_t nLargest = 0;
    unsigned int nEvicted = 0;
    for (uint32_t i = 0; i < nSent; i++) {
        CTransaction tx;
        for (uint32_t j = 0; j < 120; j++) tx.vin.emplace_back(COutPoint(uint256((uint64_t{i} << 8) | j), 0));
        tx.vout.emplace_back(COIN, CScript() << OP_1);
        tx.nLockTime = i;
        const CDataStream vMsg = Message(testtx::PadToSize(tx, nOrphanTxSizeLimit));
        ASSERT_TRUE(StoreOrphanTx(vMsg));
        nLargest = std::max(nLargest, OrphanTxMemoryUsage(vMsg.size(), 120));
        nEvicted += TrimOrphanTxs(10000, nOrphanTxMemoryLimit);
        ASSERT_LE(OrphanTxMemoryUsage(), nOrphanTxMemoryLimit);
    }
    EXPECT_EQ(nEvicted + mapOrphanTxByHash.size(), nSent);
    EXPECT_LT(mapOrphanTxByHash.size(), 4000u);
    EXPECT_GT(OrphanTxMemoryUsage() + nLargest, nOrphanTxMemoryLimit);
    ExpectIndexConsistent();
}

// The store's count of its bytes against malloc's own count of bytes in use, for the shapes the
// bounds are reckoned on. The sanitizers' allocators keep no such count.
TEST_F(Orphans, TheCountOfBytesIsWhatMallocHolds) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no malloc statistics here";
#else
    struct CCase {
        unsigned int nInputs;
        size_t nBytes;
    };
    for (const CCase& c : {CCase{1, 200}, CCase{1, nOrphanTxSizeLimit}, CCase{120, nOrphanTxSizeLimit}}) {
        SCOPED_TRACE(c.nInputs);
        std::vector<CDataStream> vMsgs;
        for (uint32_t i = 0; i < 500; i++) {
            CTransaction tx;
            for (uint32_t j = 0; j < c.nInputs; j++) tx.vin.emplace_back(COutPoint(uint256((uint64_t{i} << 8) | j), 0));
            tx.vout.emplace_back(COIN, CScript() << OP_1);
            tx.nLockTime = i;
            vMsgs.push_back(Message(testtx::PadToSize(tx, c.nBytes)));
        }
        const size_t nHeapBefore = mallinfo2().uordblks;
        for (const CDataStream& vMsg : vMsgs) ASSERT_TRUE(StoreOrphanTx(vMsg));
        const double nHeap = static_cast<double>(mallinfo2().uordblks - nHeapBefore);
        EXPECT_NEAR(static_cast<double>(OrphanTxMemoryUsage()), nHeap, nHeap / 100);
        TrimOrphanTxs(0, 0);
    }
#endif
}

TEST_F(Orphans, AMessageThatDoesNotDecodeThrows) {
    CDataStream vMsg(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    vMsg << int32_t{1} << uint8_t{5};  // five inputs announced, none there
    EXPECT_ANY_THROW(StoreOrphanTx(vMsg));
    EXPECT_TRUE(mapOrphanTxByHash.empty());
}

}  // namespace
