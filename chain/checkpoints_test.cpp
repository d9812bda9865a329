#include "chain/checkpoints.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "chain/params.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testcheckpoints.h"

using testchain::CTestChain;
using testcheckpoints::CScopedCheckpoints;

class CheckpointsTest : public testchain::CChainTest {};

// Only the genesis block exists on the main network, so it is the only checkpoint, and the node
// doesn't wait for a height no chain has reached.
TEST_F(CheckpointsTest, MainNetworkTableHoldsOnlyTheGenesisBlock) {
    ASSERT_EQ(mapCheckpointHashes.size(), 1u);
    EXPECT_EQ(mapCheckpointHashes.at(0), hashGenesisBlock);
    EXPECT_EQ(mapCheckpointHashes.at(0), uint256::FromHex(pszGenesisHashMain));
    EXPECT_EQ(GetCheckpointHeightEstimate(), 0);

    EXPECT_TRUE(CheckpointAgrees(0, hashGenesisBlock));
    EXPECT_FALSE(CheckpointAgrees(0, testchain::SyntheticHash(1)));
    for (int nHeight : testcheckpoints::vHeights)
        if (nHeight > 0) EXPECT_TRUE(CheckpointAgrees(nHeight, testchain::SyntheticHash(1))) << nHeight;

    CTestChain chain;
    CBlockIndexEntry* pindexGenesisEntry = chain.AddRoot(0, 1400000000, nPowLimitCompact, hashGenesisBlock);
    for (int i = 0; i < 20; i++) chain.Add(1400000000 + 60 * i, nPowLimitCompact);
    EXPECT_EQ(GetLastCheckpointEntry(chain.mapIndex), pindexGenesisEntry);
}

TEST_F(CheckpointsTest, TableLookups) {
    CScopedCheckpoints checkpoints;
    EXPECT_EQ(GetCheckpointHeightEstimate(), 156059);

    const uint256 hash1008 = checkpoints.table.at(1008);
    const uint256 hashOther = testchain::SyntheticHash(1008);
    struct Case {
        int nHeight;
        uint256 hash;
        bool fAgrees;
    };
    const Case vCases[] = {
        {1008, hash1008, true},
        {1008, hashOther, false},
        {1009, hashOther, true},  // no checkpoint there
        {0, hashGenesisBlock, true},
        {0, hashOther, false},
        {156059, checkpoints.table.at(156059), true},
        {156059, hash1008, false},  // another checkpoint's hash at the wrong height
        {-1, hashOther, true},
    };
    for (const Case& c : vCases) EXPECT_EQ(CheckpointAgrees(c.nHeight, c.hash), c.fAgrees) << c.nHeight;

    // Only the highest hash differs in its top word: all eight words are compared.
    const uint256 hashTopWord = hash1008 ^ (uint256(1) << 255);
    EXPECT_FALSE(CheckpointAgrees(1008, hashTopWord));
}

TEST_F(CheckpointsTest, LastCheckpointEntryIsTheHighestKnown) {
    CScopedCheckpoints checkpoints;
    CTestChain chain;
    CBlockIndexEntry* pindexGenesisEntry =
        chain.AddRoot(0, 1400000000, nPowLimitCompact, checkpoints.table.at(0));
    EXPECT_EQ(GetLastCheckpointEntry(chain.mapIndex), pindexGenesisEntry);

    // Blocks up to 60,000 of the checkpointed chain: the entries at the checkpoint heights carry
    // the checkpoint hashes, the others synthetic ones (only the map lookup matters).
    CBlockIndexEntry* pindex1008 = nullptr;
    CBlockIndexEntry* pindex53782 = nullptr;
    for (int nHeight = 1; nHeight <= 60000; nHeight++) {
        const auto it = checkpoints.table.find(nHeight);
        CBlockIndexEntry* pindex = chain.Add(1400000000 + 60 * nHeight, nPowLimitCompact, nullptr,
                                             it != checkpoints.table.end() ? &it->second : nullptr);
        if (nHeight == 1008) pindex1008 = pindex;
        if (nHeight == 53782) pindex53782 = pindex;
    }
    EXPECT_EQ(GetLastCheckpointEntry(chain.mapIndex), pindex53782);
    EXPECT_EQ(pindex53782->nChainHeight, 53782);

    // A higher checkpoint counts even when a lower one is missing.
    BlockIndexMap mapSparse = {{checkpoints.table.at(1008), pindex1008},
                               {testchain::SyntheticHash(5), pindexGenesisEntry}};
    EXPECT_EQ(GetLastCheckpointEntry(mapSparse), pindex1008);
    EXPECT_EQ(GetLastCheckpointEntry(BlockIndexMap()), nullptr);
}

TEST_F(CheckpointsTest, TestNetworkHasNone) {
    CScopedCheckpoints checkpoints;
    UseTestNet(true);
    for (const auto& [nHeight, hash] : checkpoints.table) {
        EXPECT_TRUE(CheckpointAgrees(nHeight, testchain::SyntheticHash(1)));
        EXPECT_TRUE(CheckpointAgrees(nHeight, hash));
    }
    CTestChain chain;
    chain.AddRoot(0, 1400000000, nPowLimitCompact, checkpoints.table.at(0));
    EXPECT_EQ(GetLastCheckpointEntry(chain.mapIndex), nullptr);
    EXPECT_EQ(GetCheckpointHeightEstimate(), 0);

    // The switch is read on every call.
    UseTestNet(false);
    EXPECT_EQ(GetCheckpointHeightEstimate(), 156059);
    EXPECT_NE(GetLastCheckpointEntry(chain.mapIndex), nullptr);
}
