// The chain's start-up in an empty and in a used data directory, on both networks, and the
// block-tree and block printouts.

#include <gtest/gtest.h>

#include <string>

#include "chain/genesis.h"
#include "chain/params.h"
#include "chain/startup.h"
#include "chain/txdb.h"
#include "core/log.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/chain/testtx.h"

namespace {

using testnode::CNodeTest;

class StartupTest : public CNodeTest, public ::testing::WithParamInterface<bool> {};

// Runs the node twice over one data folder: the first start has to create and index the genesis
// block, the second has to find it there and leave the block file as it was.
TEST_P(StartupTest, FirstRunStoresTheGenesisBlockAndTheNextRunLoadsIt) {
    const bool fTest = GetParam();
    const CBlock genesis = CreateGenesisBlock(fTest);
    const uint256 hashGenesis = uint256::FromHex(fTest ? pszGenesisHashTest : pszGenesisHashMain);
    ASSERT_EQ(genesis.GetHash(), hashGenesis);

    StartNode(fTest);
    EXPECT_EQ(hashGenesisBlock, hashGenesis);
    // One search for all three lines joined together, so they must stand in this order with
    // nothing logged between them.
    EXPECT_NE(Log().find("block.GetHash() = " + hashGenesis.ToHex() +
                         "\nhashGenesisBlock = " + hashGenesis.ToHex() +
                         "\nblock.hashMerkleRoot = " + uint256::FromHex(pszGenesisMerkleRoot).ToHex() + "\n"),
              std::string::npos)
        << Log();
    {
        LOCK(cs_main);
        ASSERT_EQ(mapBlockIndex.size(), 1u);
        EXPECT_EQ(pindexGenesis, pindexTip.get());
        EXPECT_EQ(pindexGenesis->GetBlockHash(), hashGenesis);
        EXPECT_EQ(pindexGenesis->nChainHeight, 0);
        EXPECT_EQ(pindexGenesis->pprev, nullptr);
        EXPECT_EQ(pindexGenesis->bnTotalWork, pindexGenesis->GetWork());
        EXPECT_EQ(nBestHeight, 0);
        EXPECT_EQ(hashBestChain, hashGenesis);
        uint256 hashStored;
        // Read from the database rather than from hashBestChain, which shows that the tip was
        // stored and not just set in memory.
        EXPECT_TRUE(CTxDB("r").ReadHashBestChain(hashStored));
        EXPECT_EQ(hashStored, hashGenesis);
    }
    EXPECT_TRUE(boost::filesystem::exists(GetDataFolder() / "blkindex.dat"));
    // One entry: the network's start bytes, the length, the block.
    const std::string strBlocks = testutil::ReadFile(GetDataFolder() / "blk0001.dat");
    const unsigned char* pchStart = fTest ? pchMessageStartTest : pchMessageStartMain;
    // The 8 is 4 start bytes plus a 4-byte length; equality also rules out a second entry.
    ASSERT_EQ(strBlocks.size(), 8 + GetSerializedSize(genesis, SERIAL_DISK, CLIENT_VERSION_NUMBER));
    EXPECT_EQ(strBlocks.substr(0, 4), std::string(reinterpret_cast<const char*>(pchStart), 4));
    EXPECT_EQ(pindexGenesis->nFile, 1u);
    // The stored position is that of the block itself, past those 8 bytes, not of its entry's
    // start.
    EXPECT_EQ(pindexGenesis->nBlockPos, 8u);

    StopNode();
    // Emptied between the runs, since the first run's genesis lines would otherwise fail the next
    // search.
    ClearLog();
    StartNode(fTest);
    EXPECT_EQ(Log().find("block.GetHash()"), std::string::npos);
    EXPECT_NE(Log().find("LoadBlockIndex(): hashBestChain=" + hashGenesis.ToHex().substr(0, 20) +
                         "  height=0  date="),
              std::string::npos);
    EXPECT_EQ(testutil::ReadFile(GetDataFolder() / "blk0001.dat"), strBlocks);
    EXPECT_EQ(mapBlockIndex.size(), 1u);
    EXPECT_EQ(pindexTip.get(), pindexGenesis);
}

INSTANTIATE_TEST_SUITE_P(BothNetworks, StartupTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Test" : "Main";
                         });

class BlockTreeTest : public CNodeTest {
protected:
    // One block's line, without its end.
    static std::string Line(const uint256& hash) {
        // Built from the entry and a fresh read of the block, in the format LogBlockTree uses, so
        // it serves only blocks that can be read.
        LOCK(cs_main);
        const CBlockIndexEntry* pindex = mapBlockIndex.at(hash);
        CBlock block;
        EXPECT_TRUE(block.ReadFromDisk(pindex));
        return FormatString("%d (%u,%u) %s  %s  tx %d", pindex->nChainHeight, pindex->nFile,
                            pindex->nBlockPos, hash.ToHex().substr(0, 20).c_str(),
                            FormatUtcTime("%x %H:%M:%S", block.nTime).c_str(),
                            static_cast<int>(block.vtx.size()));
    }
};

// A wallet whose remark for every block is a fixed text.
class CRemarkingWallet : public testtx::CRecordingWallet {
public:
    // LogBlockTree leaves the line open after the transaction count once a wallet is registered,
    // so the remark has to bring the line end.
    void PrintForBlock(const CBlock& block) override {
        DebugPrintf(" wallet %d\n", static_cast<int>(block.vtx.size()));
    }
};

TEST_F(BlockTreeTest, SideBranchesArePrintedOneColumnRightBeforeTheBestChain) {
    StartNode();
    ProcessMain(1, 45);
    // Both chains share heights 0 to 42; from 43 on there are two blocks per height until the main
    // chain ends at 45.
    for (int nHeight = 43; nHeight <= 47; nHeight++) ASSERT_TRUE(Process(fixtures.Branch(nHeight)));

    // The branch is the best chain, so at the fork the main chain's blocks form the side branch.
    std::string strExpected = Line(hashGenesisBlock) + "\n";
    for (int nHeight = 1; nHeight <= 42; nHeight++)
        strExpected += Line(fixtures.Main(nHeight).GetHash()) + "\n";
    // Block 42 has two children. The best-chain one is stacked first at column 0 and the other on
    // top of it at column 1, so the walk goes from 0 to 1 here and the main chain's three blocks
    // are printed first.
    strExpected += "|\\\n";
    for (int nHeight = 43; nHeight <= 45; nHeight++)
        strExpected += "| " + Line(fixtures.Main(nHeight).GetHash()) + "\n";
    // Back from column 1 to 0 once the side branch has no more children.
    strExpected += "|\n";
    for (int nHeight = 43; nHeight <= 47; nHeight++)
        strExpected += Line(fixtures.Branch(nHeight).GetHash()) + "\n";

    ClearLog();
    LogBlockTree();
    EXPECT_EQ(Log(), strExpected);

    // A registered wallet ends each line with its own remark.
    CRemarkingWallet wallet;
    AttachWallet(&wallet);
    ClearLog();
    LogBlockTree();
    std::string strWithRemarks;
    // Each line needs its line end, the last one too: without it nEnd would be npos, and nEnd + 1
    // would wrap to 0 and start over.
    for (size_t nPos = 0; nPos < strExpected.size();) {
        const size_t nEnd = strExpected.find('\n', nPos);
        const std::string strLine = strExpected.substr(nPos, nEnd - nPos);
        const bool fBlockLine = strLine.find(" tx ") != std::string::npos;
        // The text after the last space is the transaction count, so a line ending in "tx 1" gains
        // " wallet 1".
        strWithRemarks +=
            strLine + (fBlockLine ? " wallet " + strLine.substr(strLine.rfind(' ') + 1) : "") + "\n";
        nPos = nEnd + 1;
    }
    EXPECT_EQ(Log(), strWithRemarks);
}

TEST_F(BlockTreeTest, AnUnreadableBlockIsReportedOnItsOwnLine) {
    StartNode();
    ProcessMain(1, 3);
    CBlockIndexEntry* pindex2 = mapBlockIndex.at(fixtures.Main(2).GetHash());
    const std::string strLine3 = Line(fixtures.Main(3).GetHash());
    // Its position now points at block 3, whose hash isn't the entry's.
    const uint32_t nPosSaved = pindex2->nBlockPos;
    // Only the entry in memory changes; the read finds a whole block there and fails on the hash
    // alone.
    pindex2->nBlockPos = mapBlockIndex.at(fixtures.Main(3).GetHash())->nBlockPos;

    ClearLog();
    LogBlockTree();
    pindex2->nBlockPos = nPosSaved;
    const std::string strBad = FormatString("2 (%u,%u) %s  ERROR: block can't be read\n", pindex2->nFile,
                                            mapBlockIndex.at(fixtures.Main(3).GetHash())->nBlockPos,
                                            fixtures.Main(2).GetHash().ToHex().substr(0, 20).c_str());
    const std::string strLog = Log();
    // The leading line end shows that the error line starts a line of its own, and strLine3 right
    // after it that the walk goes on to the unreadable block's child.
    EXPECT_NE(strLog.find("\n" + strBad + strLine3 + "\n"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("tx 0"), std::string::npos) << strLog;
}

TEST_F(BlockTreeTest, PrintWritesTheHeaderTheTransactionsAndTheTree) {
    const CBlock genesis = CreateGenesisBlock(true);
    ClearLog();
    genesis.Print();
    const std::string strRoot = genesis.hashMerkleRoot.ToHex().substr(0, 10);
    // With one transaction the tree is a single hash, the root, so strRoot appears twice.
    EXPECT_EQ(Log(), "CBlock(hash=c84f7374d2b30f3be914, PoW=" + genesis.GetProofHash().ToHex().substr(0, 20) +
                         ", ver=1, hashPrevBlock=00000000000000000000, hashMerkleRoot=" + strRoot +
                         ", nTime=1348963200, nBits=1e0ffff0, nNonce=606112, vtx=1)\n  " +
                         genesis.vtx[0].ToString() + "  vMerkleTree: " + strRoot + " \n");

    // Three transactions: a tree of six hashes.
    CBlock block = fixtures.Main(32);
    // Print lists vMerkleTree as it stands and doesn't build it, so the tree is computed first.
    block.ComputeMerkleTree();
    // Three leaves, then two (the third is paired with itself), then the root: 3 + 2 + 1.
    ASSERT_EQ(block.vMerkleTree.size(), 6u);
    ClearLog();
    block.Print();
    std::string strExpected = FormatString(
        "CBlock(hash=%s, PoW=%s, ver=1, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, "
        "nNonce=%u, vtx=3)\n",
        block.GetHash().ToHex().substr(0, 20).c_str(), block.GetProofHash().ToHex().substr(0, 20).c_str(),
        block.hashPrevBlock.ToHex().substr(0, 20).c_str(), block.hashMerkleRoot.ToHex().substr(0, 10).c_str(),
        block.nTime, block.nBits, block.nNonce);
    for (const CTransaction& tx : block.vtx) strExpected += "  " + tx.ToString();
    strExpected += "  vMerkleTree: ";
    for (const uint256& hash : block.vMerkleTree) strExpected += hash.ToHex().substr(0, 10) + " ";
    EXPECT_EQ(Log(), strExpected + "\n");

    // A default block: no transaction lines, and nothing between the tree's label and the line
    // end.
    CBlock empty;
    ClearLog();
    empty.Print();
    EXPECT_EQ(Log(), "CBlock(hash=" + empty.GetHash().ToHex().substr(0, 20) +
                         ", PoW=" + empty.GetProofHash().ToHex().substr(0, 20) +
                         ", ver=1, hashPrevBlock=00000000000000000000, hashMerkleRoot=0000000000, nTime=0, "
                         "nBits=00000000, nNonce=0, vtx=0)\n  vMerkleTree: \n");
}

}  // namespace
