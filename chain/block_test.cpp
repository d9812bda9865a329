/*
 * Checks blocks in memory (merkle tree, byte layout, copies), as the two genesis blocks, and on
 * disk through the block files. Many expected values are worked out apart from the code under
 * test, from hand-built hashes, literal bytes or raw file contents. The disk tests run in the
 * BlockFiles fixture, which resets the global file number around each test. They store genesis
 * blocks, whose proof of work passes the check made on reading back, and look for failures in the
 * log as well as in the result.
 */
#include "chain/block.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "chain/blockindex.h"
#include "chain/genesis.h"
#include "chain/params.h"
#include "core/datadir.h"
#include "core/hash.h"
#include "core/streams.h"
#include "tests/support/chain/testchain.h"

namespace {

// A transaction whose id depends on n.
CTransaction MakeTx(uint32_t n) {
    // n goes into both the spent outpoint and the value, so the leaves of a test block have
    // different ids and a swapped or wrong sibling shows up in the root.
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(n + 1), n));
    tx.vout.emplace_back(n, CScript() << OP_1);
    return tx;
}

CBlock MakeBlock(int nTx) {
    CBlock block;
    for (int i = 0; i < nTx; i++) block.vtx.push_back(MakeTx(static_cast<uint32_t>(i)));
    return block;
}

TEST(BlockMerkle, RootsOfNoneOneAndThreeTransactions) {
    CBlock block0 = MakeBlock(0);
    EXPECT_EQ(block0.ComputeMerkleTree(), uint256());
    EXPECT_TRUE(block0.vMerkleTree.empty());

    CBlock block1 = MakeBlock(1);
    EXPECT_EQ(block1.ComputeMerkleTree(), block1.vtx[0].GetId());

    CBlock block3 = MakeBlock(3);
    const uint256 id0 = block3.vtx[0].GetId(), id1 = block3.vtx[1].GetId(), id2 = block3.vtx[2].GetId();
    const uint256 root = Hash256(Hash256(id0, id1), Hash256(id2, id2));
    EXPECT_EQ(block3.ComputeMerkleTree(), root);
    EXPECT_EQ(block3.vMerkleTree.size(), 6u);  // three leaves, two pairs, the root

    // The first sibling is id2 itself, since its partner would be index 3; the second is the left
    // node of the level above.
    EXPECT_EQ(block3.MerkleBranchOf(2), (std::vector<uint256>{id2, Hash256(id0, id1)}));
    EXPECT_EQ(CBlock::RootFromBranch(id2, block3.MerkleBranchOf(2), 2), root);
    EXPECT_EQ(CBlock::RootFromBranch(id2, block3.MerkleBranchOf(2), -1), uint256());
}

// The sizes cover a lone leaf, full trees (2 and 8) and trees with odd levels: 5 goes 5, 3, 2, 1
// and 13 goes 13, 7, 4, 2, 1, so the self-pairing happens on more than one level.
TEST(BlockMerkle, EveryBranchLeadsToTheRoot) {
    for (int nTx : {1, 2, 5, 7, 8, 13}) {
        CBlock block = MakeBlock(nTx);
        const uint256 root = block.ComputeMerkleTree();
        block.vMerkleTree.clear();  // MerkleBranchOf builds the tree itself
        for (int i = 0; i < nTx; i++) {
            const std::vector<uint256> vBranch = block.MerkleBranchOf(i);
            EXPECT_EQ(CBlock::RootFromBranch(block.vtx[i].GetId(), vBranch, i), root) << nTx << " " << i;
            // The sibling's index does not lead there.
            if ((i ^ 1) < nTx) {
                // Tested only when the sibling exists. For 5 transactions, index 4 would become 5,
                // but that leaf is paired with itself: both orders hash the same bytes, and 4 and
                // 5 shift to the same 2, so the root would still come out.
                EXPECT_NE(CBlock::RootFromBranch(block.vtx[i].GetId(), vBranch, i ^ 1), root);
            }
        }
        EXPECT_TRUE(block.MerkleBranchOf(-1).empty());
        EXPECT_TRUE(block.MerkleBranchOf(nTx).empty());
    }
}

TEST(BlockRecord, LayoutHashesAndStreamTypes) {
    CBlock block = MakeBlock(2);
    block.nVersion = 2;
    block.hashPrevBlock = uint256(0x1122);
    // Also fills vMerkleTree, without which the tree comparison of the copy further down would
    // compare two empty vectors.
    block.hashMerkleRoot = block.ComputeMerkleTree();
    block.nTime = 0x01020304;
    block.nBits = 0x1d00ffff;
    block.nNonce = 0xa0b0c0d0;
    block.nPenalty = 7;

    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ss << block;
    const auto header = block.GetHeaderBytes();
    ASSERT_GT(ss.size(), 80u);
    EXPECT_EQ(std::memcmp(ss.data(), header.data(), 80), 0);
    // Offset 68 is 4 + 32 + 32, the start of nTime; bits and nonce follow. The explicit length 12
    // is needed because the literal contains a zero byte that would end the string early.
    EXPECT_EQ(ss.str().substr(68, 12), std::string("\x04\x03\x02\x01\xff\xff\x00\x1d\xd0\xc0\xb0\xa0", 12));
    EXPECT_EQ(ss[80], 2);  // the transaction count
    EXPECT_EQ(ss.size(), GetSerializedSize(block, SERIAL_DISK, CLIENT_VERSION_NUMBER));
    EXPECT_EQ(block.GetHash(), Hash256(header));

    CBlock copy;
    ss >> copy;
    EXPECT_EQ(copy.GetHash(), block.GetHash());
    ASSERT_EQ(copy.vtx.size(), 2u);
    EXPECT_EQ(copy.vtx[1], block.vtx[1]);
    EXPECT_EQ(copy.nPenalty, 0);  // never serialized
    EXPECT_TRUE(copy.vMerkleTree.empty());

    for (int nType : {int(SERIAL_HASH), SERIAL_DISK | SERIAL_HEADER_ONLY}) {
        CDataStream ssHeader(nType, CLIENT_VERSION_NUMBER);
        ssHeader << block;
        EXPECT_EQ(ssHeader.size(), 80u);
        // Starts out with three transactions, so the empty vtx afterwards shows that reading
        // clears the list rather than leaving it alone.
        CBlock headerOnly = MakeBlock(3);
        ssHeader >> headerOnly;
        EXPECT_TRUE(headerOnly.vtx.empty());
        EXPECT_EQ(headerOnly.GetHash(), block.GetHash());
    }

    // A copy keeps the memory-only fields; SetEmpty drops everything.
    CBlock copied = block;
    EXPECT_EQ(copied.nPenalty, 7);
    EXPECT_EQ(copied.vMerkleTree, block.vMerkleTree);
    copied.SetEmpty();
    EXPECT_EQ(copied.nVersion, 1);
    EXPECT_TRUE(copied.IsNull());
    EXPECT_TRUE(copied.vtx.empty() && copied.vMerkleTree.empty());
    EXPECT_EQ(copied.nPenalty, 0);
    EXPECT_EQ(copied.GetHash(), CBlock().GetHash());
}

TEST(Genesis, BothBlocksMeetTheirBitsAndNameTheirNetwork) {
    const CBlock main = CreateGenesisBlock(false);
    const CBlock test = CreateGenesisBlock(true);
    EXPECT_EQ(main.GetHash(), uint256::FromHex(pszGenesisHashMain));
    EXPECT_EQ(test.GetHash(), uint256::FromHex(pszGenesisHashTest));
    EXPECT_NE(main.GetHash(), test.GetHash());
    for (const CBlock* pblock : {&main, &test}) {
        EXPECT_EQ(pblock->hashMerkleRoot, uint256::FromHex(pszGenesisMerkleRoot));
        EXPECT_TRUE(pblock->hashPrevBlock == uint256());
        EXPECT_EQ(pblock->nBits, nGenesisBits);
        EXPECT_NE(pblock->nBits, nPowLimitCompact);
        EXPECT_LT(pblock->nTime, nP2SHSwitchTime);
        ASSERT_EQ(pblock->vtx.size(), 1u);
        const CTransaction& tx = pblock->vtx[0];
        EXPECT_TRUE(tx.IsCoinbase());
        EXPECT_EQ(tx.vout.at(0).nValue, 88 * COIN);
        // Pushes of ff ff 00 1d, of 04 and of the 12-byte text.
        EXPECT_EQ(std::string(tx.vin[0].scriptSig.begin(), tx.vin[0].scriptSig.begin() + 8),
                  std::string("\x04\xff\xff\x00\x1d\x01\x04\x0c", 8));
        EXPECT_EQ(tx.vin[0].scriptSig.size(), 8u + 12u);
        EXPECT_EQ(tx.vout[0].scriptPubKey.size(), 67u);  // a 65-byte push and OP_CHECKSIG
        // CheckBlock is not const: it fills vMerkleTree and can raise nPenalty, so it runs on a
        // copy.
        CBlock copy = *pblock;
        EXPECT_TRUE(copy.CheckBlock());
    }
}

TEST(Genesis, FollowsTheSelectedNetwork) {
    // The flag and the selected parameters are globals, so both halves of the test end on the main
    // network to leave later tests unaffected.
    fTestNet = true;
    EXPECT_EQ(CreateGenesisBlock().GetHash(), uint256::FromHex(pszGenesisHashTest));
    fTestNet = false;
    EXPECT_EQ(CreateGenesisBlock().GetHash(), uint256::FromHex(pszGenesisHashMain));
    SelectNetworkParams(true);
    EXPECT_EQ(hashGenesisBlock, CreateGenesisBlock(true).GetHash());
    SelectNetworkParams(false);
    EXPECT_EQ(hashGenesisBlock, CreateGenesisBlock(false).GetHash());
}

// Fixture for tests that touch block files. nBlockFileNumber is a process-wide global, so it is
// set to 1 both before and after: a test that rolled over to file 2 would otherwise leave the next
// one starting there. The static helpers reach the files without OpenBlockFile, so names and
// contents are checked independently of it.
class BlockFiles : public testchain::CChainTest {
protected:
    void SetUp() override {
        CChainTest::SetUp();
        nBlockFileNumber = 1;
    }
    void TearDown() override {
        nBlockFileNumber = 1;
        CChainTest::TearDown();
    }

    static boost::filesystem::path BlockFilePath(int nFile) {
        char sz[16];
        std::snprintf(sz, sizeof(sz), "blk%04d.dat", nFile);
        return GetDataFolder() / sz;
    }
    static std::string FileBytes(int nFile) { return testutil::ReadFile(BlockFilePath(nFile)); }
    // Replaces bytes in place: as long as the range lies inside the file, its length and the
    // offsets of other entries stay the same.
    static void Overwrite(int nFile, size_t nOffset, const std::string& strBytes) {
        std::string str = FileBytes(nFile);
        str.replace(nOffset, strBytes.size(), strBytes);
        testutil::WriteFile(BlockFilePath(nFile), str);
    }
};

TEST_F(BlockFiles, EntriesFollowEachOtherAndReadBack) {
    CBlock main = CreateGenesisBlock(false);
    CBlock test = CreateGenesisBlock(true);
    const uint32_t nLength = static_cast<uint32_t>(GetSerializedSize(main, SERIAL_DISK, CLIENT_VERSION_NUMBER));

    uint32_t nFile = 0, nPos = 0;
    ASSERT_TRUE(main.WriteToDisk(nFile, nPos));
    EXPECT_EQ(nFile, 1u);
    EXPECT_EQ(nPos, 8u);
    // The second entry is on the test network, with its own start bytes.
    UseTestNet(true);
    uint32_t nFile2 = 0, nPos2 = 0;
    ASSERT_TRUE(test.WriteToDisk(nFile2, nPos2));
    EXPECT_EQ(nFile2, 1u);
    // The first prefix and the second, 8 bytes each, plus the first block. nLength is measured on
    // the main block; the file size check below shows that the other is just as long.
    EXPECT_EQ(nPos2, 16u + nLength);

    const std::string str = FileBytes(1);
    ASSERT_EQ(str.size(), 16u + 2 * nLength);
    std::string strLength(4, '\0');
    std::memcpy(strLength.data(), &nLength, 4);
    EXPECT_EQ(str.substr(0, 8), std::string("\xc0\xc0\xc0\xc0", 4) + strLength);
    EXPECT_EQ(str.substr(8 + nLength, 8), std::string("\xfc\xc1\xb7\xdc", 4) + strLength);
    CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ss << main;
    EXPECT_EQ(str.substr(8, nLength), ss.str());

    CBlock block;
    // The second entry is read first, so the seek has to work. The first is then read with the
    // test network still selected, which succeeds because reading begins past the start bytes and
    // never looks at them.
    ASSERT_TRUE(block.ReadFromDisk(1, nPos2));
    EXPECT_EQ(block.GetHash(), test.GetHash());
    ASSERT_EQ(block.vtx.size(), 1u);
    EXPECT_EQ(block.vtx[0], test.vtx[0]);
    ASSERT_TRUE(block.ReadFromDisk(1, nPos));
    EXPECT_EQ(block.GetHash(), main.GetHash());

    // Header only: the same header, no transactions.
    ASSERT_TRUE(block.ReadFromDisk(1, nPos2, false));
    EXPECT_EQ(block.GetHash(), test.GetHash());
    EXPECT_TRUE(block.vtx.empty());
}

TEST_F(BlockFiles, OpenBlockFileRefusesNumbersThatNameNoFile) {
    // Mode "ab" would create the file, so the absence of file 0 below shows that the number is
    // refused before anything is opened.
    EXPECT_EQ(OpenBlockFile(0, 0, "ab"), nullptr);
    EXPECT_EQ(OpenBlockFile(0xFFFFFFFF, 0, "ab"), nullptr);
    EXPECT_FALSE(boost::filesystem::exists(BlockFilePath(0)));
    EXPECT_EQ(OpenBlockFile(3, 0, "rb"), nullptr);  // missing

    CBlock block;
    // The types are spelled out because plain 0 and 8 would be ambiguous: 0 also converts to a
    // null CBlockIndexEntry pointer and 8 to bool, which fits the other overload.
    EXPECT_FALSE(block.ReadFromDisk(uint32_t{0}, uint32_t{8}));
    EXPECT_NE(Log().find("ERROR: CBlock::ReadFromDisk() : OpenBlockFile failed\n"), std::string::npos);
}

TEST_F(BlockFiles, AFullFileRollsOverToTheNextNumber) {
    CBlock block = CreateGenesisBlock(false);
    // Just below the limit the file still takes one more entry, which carries it past.
    {
        std::FILE* file = OpenBlockFile(1, 0, "ab");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    // resize_file needs an existing file, hence the open and close above. One byte under the limit
    // still passes the < test in AppendBlockFile, so the entry starts at limit - 1 and its header
    // 8 bytes later.
    boost::filesystem::resize_file(BlockFilePath(1), nBlockFileSizeLimit - 1);
    uint32_t nFile = 0, nPos = 0;
    ASSERT_TRUE(block.WriteToDisk(nFile, nPos));
    EXPECT_EQ(nFile, 1u);
    EXPECT_EQ(nPos, nBlockFileSizeLimit - 1 + 8);
    CBlock read;
    ASSERT_TRUE(read.ReadFromDisk(nFile, nPos));
    EXPECT_EQ(read.GetHash(), block.GetHash());

    // File 1 is now over the limit, so the number moves to 2 and the offset starts again at 8; the
    // third write stays in file 2, behind the second.
    ASSERT_TRUE(block.WriteToDisk(nFile, nPos));
    EXPECT_EQ(nFile, 2u);
    EXPECT_EQ(nPos, 8u);
    EXPECT_EQ(nBlockFileNumber, 2u);
    ASSERT_TRUE(block.WriteToDisk(nFile, nPos));
    EXPECT_EQ(nFile, 2u);
    EXPECT_GT(nPos, 8u);
    EXPECT_EQ(nBlockFileNumber, 2u);

    // After a restart the appender walks over the full file again.
    nBlockFileNumber = 1;
    std::FILE* file = AppendBlockFile(nFile);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(nFile, 2u);
}

TEST_F(BlockFiles, DamagedEntriesFailToRead) {
    CBlock block = CreateGenesisBlock(false);
    uint32_t nFile = 0, nPos = 0;
    ASSERT_TRUE(block.WriteToDisk(nFile, nPos));
    // Kept to undo the first damage later: the shortened file is made from these bytes, not from
    // the altered ones.
    const std::string strGood = FileBytes(1);

    // Other bits: the header no longer meets its target.
    Overwrite(1, nPos + 72, std::string("\xff\xff\x00\x1d", 4));
    CBlock read;
    // Offset 72 is nBits (4 + 32 + 32 + 4). The bits are part of the hashed header, so the change
    // alters both the proof hash and the target.
    EXPECT_FALSE(read.ReadFromDisk(nFile, nPos));
    EXPECT_NE(Log().find("ERROR: CBlock::ReadFromDisk() : errors in block header\n"), std::string::npos);
    EXPECT_FALSE(read.ReadFromDisk(nFile, nPos, false));

    // Cut short.
    testutil::WriteFile(BlockFilePath(1), strGood.substr(0, strGood.size() - 5));
    ClearLog();
    // The five missing bytes belong to the transactions, so decoding runs out of data there and
    // the exception becomes a logged failure.
    EXPECT_FALSE(read.ReadFromDisk(nFile, nPos));
    EXPECT_NE(Log().find("ERROR: bool CBlock::ReadFromDisk(unsigned int, unsigned int, bool)() : deserialize or I/O "
                         "error\n"),
              std::string::npos);
    // The header alone is still there.
    EXPECT_TRUE(read.ReadFromDisk(nFile, nPos, false));
}

TEST_F(BlockFiles, ReadingThroughAnIndexEntry) {
    CBlock block = CreateGenesisBlock(false);
    testchain::CTestChain chain;
    // A made-up parent hash, unlike the zero one in the genesis block, shows that the previous
    // hash comes from the parent entry. The header path does not compare the rebuilt header with
    // the entry's hash.
    const uint256 hashParent = uint256(0x5a5a);
    CBlockIndexEntry* pparent = chain.AddRoot(0, block.nTime - 600, block.nBits, hashParent);
    const uint256 hash = block.GetHash();
    CBlockIndexEntry* pindex = chain.Add(block.nTime, block.nBits, pparent, &hash);
    pindex->nVersion = block.nVersion;
    pindex->hashMerkleRoot = block.hashMerkleRoot;
    pindex->nNonce = block.nNonce;

    // The header comes from the entry alone: nothing is stored yet.
    CBlock header;
    ASSERT_TRUE(header.ReadFromDisk(pindex, false));
    EXPECT_TRUE(header.vtx.empty());
    EXPECT_EQ(header.hashPrevBlock, hashParent);
    EXPECT_EQ(header.nNonce, block.nNonce);
    EXPECT_EQ(header.nTime, block.nTime);
    EXPECT_EQ(header.nBits, block.nBits);
    EXPECT_EQ(header.hashMerkleRoot, block.hashMerkleRoot);

    ASSERT_TRUE(block.WriteToDisk(pindex->nFile, pindex->nBlockPos));
    CBlock read;
    ASSERT_TRUE(read.ReadFromDisk(pindex));
    EXPECT_EQ(read.GetHash(), hash);

    // The block at the entry's position is another block.
    const uint256 hashOther = uint256(0x77);
    CBlockIndexEntry* pother = chain.Add(block.nTime, block.nBits, pparent, &hashOther);
    pother->nFile = pindex->nFile;
    pother->nBlockPos = pindex->nBlockPos;
    // The stored block passes its proof of work here; only the hash comparison tells it from the
    // entry's 0x77.
    EXPECT_FALSE(read.ReadFromDisk(pother));
    EXPECT_NE(Log().find("ERROR: CBlock::ReadFromDisk() : GetHash() doesn't match index\n"), std::string::npos);
}

TEST_F(BlockFiles, AFileThatCantBeOpenedFailsTheWrite) {
    boost::filesystem::create_directory(BlockFilePath(1));
    CBlock block = CreateGenesisBlock(false);
    // Starts at 7 so that the 0 below shows the reset in AppendBlockFile. The global number stays
    // 1 because a failed open ends the walk instead of moving on.
    uint32_t nFile = 7, nPos = 0;
    EXPECT_FALSE(block.WriteToDisk(nFile, nPos));
    EXPECT_EQ(nFile, 0u);
    EXPECT_NE(Log().find("ERROR: CBlock::WriteToDisk() : AppendBlockFile failed\n"), std::string::npos);
    EXPECT_EQ(nBlockFileNumber, 1u);
}

// A block file on a device that takes no data: the flush fails, and so must the write, so that the
// block is not indexed as stored.
TEST_F(BlockFiles, AFailedFlushFailsTheWrite) {
    if (!boost::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail for lack of space, but its length reads as 0, so AppendBlockFile
    // accepts it. The small entry waits in the stream's buffer, and the error surfaces at the
    // flush.
    boost::filesystem::create_symlink("/dev/full", BlockFilePath(1));
    CBlock block = CreateGenesisBlock(false);
    uint32_t nFile = 0, nPos = 0;

    // No tip yet: the node is downloading, and height 0 is a commit height.
    EXPECT_FALSE(block.WriteToDisk(nFile, nPos));
    EXPECT_NE(Log().find("ERROR: CBlock::WriteToDisk() : FlushFileToDisk failed\n"), std::string::npos);

    // Between commit heights only the stream is flushed; that failure counts too.
    nBestHeight = 0;
    // The next height is 0 + 1, which is no multiple of nDownloadCommitInterval, so fCommit is
    // false and the fflush branch runs.
    EXPECT_FALSE(block.WriteToDisk(nFile, nPos));
    EXPECT_NE(Log().find("ERROR: CBlock::WriteToDisk() : fflush failed\n"), std::string::npos);
}

}  // namespace
