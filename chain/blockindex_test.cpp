#include "chain/blockindex.h"

#include <gtest/gtest.h>

#include <vector>

#include "chain/params.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "tests/support/chain/testchain.h"

using testchain::CTestChain;

namespace {

constexpr uint32_t nStartTime = 1400000000;
constexpr uint32_t nBits = 0x1e0fffff;

std::vector<int> HeightsOf(const CChainLocator& locator, const CTestChain& chain) {
    std::vector<int> vHeights;
    for (const uint256& hash : locator.vBlockHashes) {
        const auto it = chain.mapIndex.find(hash);
        vHeights.push_back(it == chain.mapIndex.end() ? -1 : it->second->nChainHeight);
    }
    return vHeights;
}

}  // namespace

class BlockIndexTest : public testchain::CChainTest {};

TEST_F(BlockIndexTest, LocatorShape) {
    CTestChain chain;
    CBlockIndexEntry* pindexGenesisEntry = chain.AddRoot(0, nStartTime, nBits, testchain::SyntheticHash(0));
    CBlockIndexEntry* pindex29 = chain.Extend(29, 60, nBits);
    chain.InstallAsBestChain(pindex29);

    const CChainLocator locator(pindex29);
    EXPECT_EQ(HeightsOf(locator, chain),
              (std::vector<int>{29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 16, 12, 4, 0}));
    EXPECT_EQ(locator.vBlockHashes.front(), pindex29->GetBlockHash());
    EXPECT_EQ(locator.vBlockHashes.back(), hashGenesisBlock);

    // The genesis hash is appended even when the walk ended on it.
    EXPECT_EQ(HeightsOf(CChainLocator(pindexGenesisEntry), chain), (std::vector<int>{0, 0}));
    // A short chain is listed whole.
    EXPECT_EQ(HeightsOf(CChainLocator(chain.At(3)), chain), (std::vector<int>{3, 2, 1, 0, 0}));
    // Without an entry only the genesis hash.
    EXPECT_EQ(HeightsOf(CChainLocator(nullptr), chain), (std::vector<int>{0}));
}

TEST_F(BlockIndexTest, LocatorFindsWhereItMeetsTheBestChain) {
    CTestChain chain;
    chain.AddRoot(0, nStartTime, nBits, testchain::SyntheticHash(0));
    CBlockIndexEntry* pindex10 = chain.Extend(10, 60, nBits);
    // A fork of three blocks off height 6.
    CBlockIndexEntry* pindexFork = chain.Add(nStartTime + 999, nBits, chain.At(6));
    pindexFork = chain.Add(nStartTime + 1999, nBits, pindexFork);
    pindexFork = chain.Add(nStartTime + 2999, nBits, pindexFork);
    chain.InstallAsBestChain(pindex10);

    EXPECT_TRUE(pindex10->IsOnBestChain());
    EXPECT_TRUE(chain.At(6)->IsOnBestChain());
    EXPECT_FALSE(pindexFork->IsOnBestChain());

    // From the fork: its own blocks are skipped, the first best-chain block is height 6.
    EXPECT_EQ(CChainLocator(pindexFork).FindEntry(), chain.At(6));
    EXPECT_EQ(CChainLocator(pindex10).FindEntry(), pindex10);

    CChainLocator locatorUnknown;
    locatorUnknown.vBlockHashes = {testchain::SyntheticHash(1, 1), testchain::SyntheticHash(2, 1)};
    EXPECT_EQ(locatorUnknown.FindEntry(), pindexGenesis);
    EXPECT_EQ(CChainLocator().FindEntry(), pindexGenesis);

    // After a switch to the fork the old tip is off the best chain.
    chain.InstallAsBestChain(pindexFork);
    EXPECT_FALSE(pindex10->IsOnBestChain());
    EXPECT_EQ(CChainLocator(pindex10).FindEntry(), chain.At(6));
}

TEST_F(BlockIndexTest, LocatorSerialization) {
    CChainLocator locator;
    locator.vBlockHashes = {testchain::SyntheticHash(1), testchain::SyntheticHash(2)};

    // Network and disk streams carry the stream's version in front; the reader drops it.
    for (const int nType : {SERIAL_NETWORK, SERIAL_DISK}) {
        CDataStream ss(nType, 60003);
        ss << locator;
        ASSERT_EQ(ss.size(), 4u + 1u + 64u);
        EXPECT_EQ(ss.str().substr(0, 5), std::string("\x63\xea\x00\x00\x02", 5));
        EXPECT_EQ(ss.str().substr(5, 32), std::string(locator.vBlockHashes[0].begin(), locator.vBlockHashes[0].end()));
        CChainLocator copy;
        copy.vBlockHashes = {testchain::SyntheticHash(9)};  // replaced, not appended to
        ss >> copy;
        EXPECT_EQ(copy.vBlockHashes, locator.vBlockHashes);
        EXPECT_TRUE(ss.empty());
    }

    // Hashing streams leave the version out.
    CDataStream ssHash(SERIAL_HASH, 60003);
    ssHash << locator;
    EXPECT_EQ(ssHash.size(), 1u + 64u);

    // Whatever version a stored locator carries, it reads.
    CDataStream ssOld(std::string("\x01\x00\x00\x00\x00", 5), SERIAL_DISK, 70000);
    CChainLocator empty;
    empty.vBlockHashes = {testchain::SyntheticHash(9)};
    ssOld >> empty;
    EXPECT_TRUE(empty.IsNull());
}

TEST_F(BlockIndexTest, MedianTimePast) {
    struct Case {
        std::vector<uint32_t> vTimes;  // from the root up; the median is taken at the last
        int64_t nMedian;
    };
    const Case vCases[] = {
        {{500}, 500},
        {{500, 100}, 500},                     // sorted 100 500: index 1
        {{300, 100, 200}, 200},
        {{9, 8, 7, 6}, 8},                     // sorted 6 7 8 9: index 2
        // 12 blocks: the root (time 1000) is outside the 11 considered.
        {{1000, 50, 40, 30, 20, 10, 110, 100, 90, 80, 70, 60}, 60},
        {{4000000000u, 5, 4000000001u}, 4000000000},  // unsigned times stay positive
    };
    for (const Case& c : vCases) {
        CTestChain chain;
        chain.AddRoot(0, c.vTimes[0], nBits, testchain::SyntheticHash(0));
        for (size_t i = 1; i < c.vTimes.size(); i++) chain.Add(c.vTimes[i], nBits);
        EXPECT_EQ(chain.Last()->GetMedianTimePast(), c.nMedian) << c.vTimes.size();
    }
}

TEST_F(BlockIndexTest, InitialChainState) {
    // What the rest of the node finds before any block is indexed.
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_EQ(pindexGenesis, nullptr);
    EXPECT_EQ(pindexTip.get(), nullptr);
    EXPECT_EQ(hashBestChain, uint256());
    EXPECT_EQ(nBestHeight, -1);
    EXPECT_EQ(bnBestValidWork, CBigNum(0));
    EXPECT_EQ(bnBestInvalidWork, CBigNum(0));
    EXPECT_EQ(nBestReceivedTime, 0);
    EXPECT_EQ(nUpdateCounter.load(), 0u);
    EXPECT_EQ(filterPeerHeights.sorted(), (std::vector<int64_t>{0}));
}
