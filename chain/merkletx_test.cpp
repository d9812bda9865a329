/*
 * Exercises the merkle branch record, the depth queries and the lookup by id on a small in-memory
 * index with blocks on disk. Tests add empty entries above the fixture's block to move the tip,
 * then compare depths worked out by hand. Several damage a copy of a good record, which works only
 * while the copy's fBranchChecked is still false, so the order of SetMerkleBranch, copy and
 * GetConfirmations matters.
 */
#include "chain/merkletx.h"

#include <gtest/gtest.h>

#include <string>

#include "chain/txdb.h"
#include "core/streams.h"
#include "tests/support/chain/testtx.h"

namespace {

// Puts one block of three transactions right above the genesis block: coinbase at position 0,
// txPayment at 1, txOther at 2. Three leaves make a tree two levels deep, so each branch holds two
// hashes. The transactions can be found through the index, but the block itself doesn't read back
// from disk, which the tests of failing reads depend on.
class MerkleTx : public testtx::CChainWithBlocksTest {
protected:
    CTransaction txCoinbase, txPayment, txOther;
    CBlock block;
    CBlockIndexEntry* pindexBlock = nullptr;

    void SetUp() override {
        CChainWithBlocksTest::SetUp();
        txCoinbase = MakeCoinbase(50 * COIN, 1);
        txPayment = MakeFunding({COIN, 2 * COIN});
        txOther = MakeFunding({3 * COIN}, 1);
        pindexBlock = AddBlock({txCoinbase, txPayment, txOther}, &block);
    }
};

TEST_F(MerkleTx, DepthAndMaturityOnTheBestChain) {
    LOCK(cs_main);
    CMerkleBranchTx wtx(txCoinbase);
    EXPECT_EQ(wtx.SetMerkleBranch(&block), 1);
    EXPECT_EQ(wtx.hashContainingBlock, block.GetHash());
    EXPECT_EQ(wtx.nPosInBlock, 0);
    EXPECT_EQ(wtx.vBranch, block.MerkleBranchOf(0));

    CBlockIndexEntry* pindex = nullptr;
    EXPECT_EQ(wtx.GetConfirmations(&pindex), 1);
    EXPECT_EQ(pindex, pindexBlock);
    EXPECT_TRUE(wtx.fBranchChecked);
    EXPECT_EQ(wtx.GetBlocksUntilMature(), 49);

    // One block plus 48 entries above it gives depth 49, one short of maturity, so the next entry
    // tests the exact boundary.
    AddEmptyEntries(48);
    EXPECT_EQ(wtx.GetConfirmations(), 49);
    EXPECT_EQ(wtx.GetBlocksUntilMature(), 1);
    AddEmptyEntries(1);
    EXPECT_EQ(wtx.GetConfirmations(), 50);
    EXPECT_EQ(wtx.GetBlocksUntilMature(), 0);
    AddEmptyEntries(10);
    EXPECT_EQ(wtx.GetBlocksUntilMature(), 0);

    // Not a coinbase: nothing to wait for.
    CMerkleBranchTx wtxPayment(txOther);
    // By now 48 + 1 + 10 = 59 entries lie above the block, hence 60.
    EXPECT_EQ(wtxPayment.SetMerkleBranch(&block), 60);
    EXPECT_EQ(wtxPayment.nPosInBlock, 2);
    EXPECT_EQ(wtxPayment.GetConfirmations(), 60);
    EXPECT_EQ(wtxPayment.GetBlocksUntilMature(), 0);
}

TEST_F(MerkleTx, RecordsWithoutABlockHaveNoConfirmations) {
    LOCK(cs_main);
    CMerkleBranchTx wtx(txCoinbase);
    // A fresh record has a zero block hash and position -1, so it fails the first guard and the
    // coinbase still lacks all 50.
    EXPECT_EQ(wtx.GetConfirmations(), 0);
    EXPECT_EQ(wtx.GetBlocksUntilMature(), 50);

    wtx.SetMerkleBranch(&block);
    // Each copy spoils one field. Position -1 and the zero hash stop at the first guard of
    // GetConfirmations; hash 77 passes it and fails in the block index.
    CMerkleBranchTx wtxNoPos = wtx;
    wtxNoPos.nPosInBlock = -1;
    CMerkleBranchTx wtxNoHash = wtx;
    wtxNoHash.hashContainingBlock = uint256();
    CMerkleBranchTx wtxUnknownBlock = wtx;
    wtxUnknownBlock.hashContainingBlock = uint256(77);
    for (const CMerkleBranchTx* p : {&wtxNoPos, &wtxNoHash, &wtxUnknownBlock}) {
        EXPECT_EQ(p->GetConfirmations(), 0);
        EXPECT_EQ(p->GetBlocksUntilMature(), 50);
    }
}

TEST_F(MerkleTx, ABranchThatMissesTheRootNeverCounts) {
    LOCK(cs_main);
    CMerkleBranchTx wtx(txPayment);
    // GetConfirmations must not run on wtx before the copies are made: it would set
    // fBranchChecked, the copies would inherit it, and their damage would go unnoticed.
    ASSERT_EQ(wtx.SetMerkleBranch(&block), 1);
    CMerkleBranchTx wtxWrongPos = wtx;
    // The position decides on which side each branch hash is joined, so the right hashes with
    // position 2 instead of 1 lead to another root.
    wtxWrongPos.nPosInBlock = 2;
    CMerkleBranchTx wtxWrongBranch = wtx;
    wtxWrongBranch.vBranch[0] = uint256(5);
    for (const CMerkleBranchTx* p : {&wtxWrongPos, &wtxWrongBranch}) {
        EXPECT_EQ(p->GetConfirmations(), 0);
        // The second call shows that the failure wasn't remembered as a pass.
        EXPECT_EQ(p->GetConfirmations(), 0);
        EXPECT_FALSE(p->fBranchChecked);
    }
}

TEST_F(MerkleTx, ABlockThatLeavesTheBestChainTakesItsDepthAlong) {
    LOCK(cs_main);
    // Two entries above the block put the tip at height 3 and the block at depth 3.
    CBlockIndexEntry* pindexMainTip = AddEmptyEntries(2);
    CMerkleBranchTx wtx(txPayment);
    ASSERT_EQ(wtx.SetMerkleBranch(&block), 3);
    // This call also sets fBranchChecked, which the end of the test relies on.
    ASSERT_EQ(wtx.GetConfirmations(), 3);

    // A longer branch from the genesis block becomes the best chain.
    chain.Add(pindexBlock->nTime, nPowLimitCompact, pindexGenesis);
    // One entry on the genesis block and three more reach height 4, against 3 on the branch that
    // holds the block.
    CBlockIndexEntry* pindexForkTip = chain.Extend(3, 60, nPowLimitCompact);
    chain.InstallAsBestChain(pindexForkTip);
    EXPECT_EQ(wtx.GetConfirmations(), 0);
    CMerkleBranchTx wtxNew(txPayment);
    EXPECT_EQ(wtxNew.SetMerkleBranch(&block), 0);
    EXPECT_EQ(wtxNew.nPosInBlock, 1);  // the branch is recorded all the same

    // Back on the best chain the depth returns, from the check already made.
    chain.InstallAsBestChain(pindexMainTip);
    // With the branch gone, a new check would yield the transaction's own id instead of the root;
    // depth 3 therefore proves that the cached result is used.
    wtx.vBranch.clear();
    EXPECT_EQ(wtx.GetConfirmations(), 3);
}

TEST_F(MerkleTx, SetMerkleBranchOfATransactionOutsideTheBlock) {
    LOCK(cs_main);
    CMerkleBranchTx wtx(MakeFunding({9 * COIN}, 9));
    // Leftovers from an earlier block, set so that the test can see them being cleared.
    wtx.vBranch = {uint256(1)};
    wtx.nPosInBlock = 4;
    ClearLog();
    EXPECT_EQ(wtx.SetMerkleBranch(&block), 0);
    EXPECT_EQ(wtx.hashContainingBlock, block.GetHash());
    EXPECT_EQ(wtx.nPosInBlock, -1);
    EXPECT_TRUE(wtx.vBranch.empty());
    EXPECT_NE(Log().find("ERROR: SetMerkleBranch() : couldn't find tx in block\n"), std::string::npos);
}

TEST_F(MerkleTx, SetMerkleBranchFindsTheBlockThroughTheIndex) {
    LOCK(cs_main);
    // Genesis at height 0, the fixture's block at 1 and four entries bring the tip to height 5, so
    // genesis has depth 5 - 0 + 1 = 6.
    AddEmptyEntries(4);
    // The genesis block: indexed, with its proof of work.
    CMerkleBranchTx wtxGenesis(blockGenesis.vtx[0]);
    EXPECT_EQ(wtxGenesis.SetMerkleBranch(), 6);
    EXPECT_EQ(wtxGenesis.hashContainingBlock, blockGenesis.GetHash());
    EXPECT_EQ(wtxGenesis.nPosInBlock, 0);
    EXPECT_EQ(wtxGenesis.GetConfirmations(), 6);

    // Not indexed, or a block that doesn't read back: nothing is recorded.
    CMerkleBranchTx wtxUnknown(MakeFunding({COIN}, 8));
    EXPECT_EQ(wtxUnknown.SetMerkleBranch(), 0);
    EXPECT_EQ(wtxUnknown.hashContainingBlock, uint256());
    CMerkleBranchTx wtxNoProof(txPayment);
    EXPECT_EQ(wtxNoProof.SetMerkleBranch(), 0);
    EXPECT_EQ(wtxNoProof.nPosInBlock, -1);

    // The depth of an index record, through its block's header.
    EXPECT_EQ(GetConfirmations(ReadIndex(blockGenesis.vtx[0].GetId())), 6);
    // The index record exists here, but its block can't be read, so the depth is 0.
    EXPECT_EQ(GetConfirmations(ReadIndex(txPayment.GetId())), 0);
    EXPECT_EQ(GetConfirmations(CTxIndexEntry()), 0);
}

TEST_F(MerkleTx, LookupTransactionInThePoolAndTheBlocks) {
    const CTransaction txPooled = MakeFunding({4 * COIN}, 4);
    {
        LOCK2(cs_main, mempool.cs);
        mempool.InsertUnchecked(txPooled.GetId(), txPooled);
    }
    // A marker value no block has here, so an untouched hashBlock can be told from one that was
    // written.
    const uint256 hashUnset(0xabc);
    CTransaction tx;
    uint256 hashBlock = hashUnset;
    EXPECT_TRUE(LookupTransaction(txPooled.GetId(), tx, hashBlock));
    EXPECT_EQ(tx, txPooled);
    EXPECT_EQ(hashBlock, hashUnset);

    EXPECT_TRUE(LookupTransaction(blockGenesis.vtx[0].GetId(), tx, hashBlock));
    EXPECT_EQ(tx, blockGenesis.vtx[0]);
    EXPECT_EQ(hashBlock, blockGenesis.GetHash());

    // Found, but the header doesn't read back: the hash is left alone.
    hashBlock = hashUnset;
    EXPECT_TRUE(LookupTransaction(txOther.GetId(), tx, hashBlock));
    EXPECT_EQ(tx, txOther);
    EXPECT_EQ(hashBlock, hashUnset);

    EXPECT_FALSE(LookupTransaction(uint256(31337), tx, hashBlock));
    EXPECT_EQ(hashBlock, hashUnset);
}

TEST_F(MerkleTx, SerializedAsTheTransactionThenBlockHashBranchAndPosition) {
    LOCK(cs_main);
    CMerkleBranchTx wtx(txOther);
    ASSERT_EQ(wtx.SetMerkleBranch(&block), 1);
    // Sets fBranchChecked before the record is written, so finding it false after reading shows
    // that it isn't serialized.
    ASSERT_EQ(wtx.GetConfirmations(), 1);
    ASSERT_EQ(wtx.vBranch.size(), 2u);

    CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ss << wtx;
    CDataStream ssExpected(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ssExpected << static_cast<const CTransaction&>(wtx) << wtx.hashContainingBlock << wtx.vBranch << int32_t{2};
    EXPECT_EQ(ss.str(), ssExpected.str());
    // Beyond the transaction: 32 bytes of block hash, 1 for the branch's count, 2 * 32 for its
    // hashes and 4 for the position, 101 in all.
    EXPECT_EQ(ss.size(), GetSerializedSize(txOther, SERIAL_DISK, CLIENT_VERSION_NUMBER) + 32 + 1 + 64 + 4);

    CMerkleBranchTx wtxRead;
    ss >> wtxRead;
    EXPECT_EQ(static_cast<const CTransaction&>(wtxRead), txOther);
    EXPECT_EQ(wtxRead.hashContainingBlock, wtx.hashContainingBlock);
    EXPECT_EQ(wtxRead.vBranch, wtx.vBranch);
    EXPECT_EQ(wtxRead.nPosInBlock, 2);
    EXPECT_FALSE(wtxRead.fBranchChecked);  // checked again once loaded
    // The flag was lost, so this depth needs the branch and position read back to lead to the root
    // again.
    EXPECT_EQ(wtxRead.GetConfirmations(), 1);
}

}  // namespace
