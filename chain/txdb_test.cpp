/*
 * Pins the exact key and value bytes that CTxDB puts in the database, and checks that transactions
 * are found again through their index records and the block files. The byte tests write through
 * one handle, let it go out of scope, then compare a raw cursor scan with strings built by hand,
 * so a changed field order or width fails here even if writing and reading still agree with each
 * other. The block file tests store a block first and derive the transaction's position from the
 * block's. Failed block file reads are recognised by their log line as well as by the false they
 * return.
 */
#include "chain/txdb.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "chain/block.h"
#include "chain/genesis.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testchain.h"

namespace {

using Records = std::map<std::string, std::string>;

// Copies the integer as it lies in memory, which is the little-endian disk form on a little-endian
// host.
std::string Le32(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }
std::string Raw(const uint256& hash) { return std::string(reinterpret_cast<const char*>(hash.data()), 32); }

class TxDb : public testchain::CChainTest {
protected:
    // The database environment is closed before the base class tears down what it set up.
    void TearDown() override {
        dbEnvironment.Close();
        CChainTest::TearDown();
    }

    // Every record of "blkindex.dat" as raw key and value bytes.
    static Records ReadAll() {
        // A read-only handle of its own: the tests call this after the scope of their writing
        // handle has ended.
        CTxDB txdb("r");
        Records records;
        Dbc* pcursor = txdb.OpenCursor();
        // Without a cursor the map stays empty, so the callers' lookups fail the test.
        if (!pcursor) return records;
        CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        while (txdb.ReadCursorRecord(pcursor, ssKey, ssValue) == 0) records[ssKey.str()] = ssValue.str();
        // Berkeley DB wants cursors closed before their database handle, and txdb closes only when
        // the function returns.
        pcursor->close();
        return records;
    }
};

TEST_F(TxDb, BlockIndexRecordBytes) {
    testchain::CTestChain chain;
    const uint256 hashParent = uint256::FromHex("11");
    // The parent's hash is a made-up value, not the hash of its header fields. The tip's record
    // must carry it as hashPrev, while the parent's own record is stored under the real header
    // hash.
    CBlockIndexEntry* pparent = chain.AddRoot(0, 1000, 0x1e0ffff0, hashParent);
    CBlockIndexEntry* ptip = chain.Add(2000, 0x1e0fffff, pparent);
    ptip->nFile = 3;
    // Four different bytes, so a swapped byte order would show in the comparison.
    ptip->nBlockPos = 0x01020304;
    ptip->nVersion = 1;
    ptip->hashMerkleRoot = uint256::FromHex("abcdef");
    ptip->nNonce = 0xdeadbeef;
    ptip->nChainHeight = 1;
    // This link is where the parent's record gets its hashNext from; the tip's own pnextMain stays
    // null.
    pparent->pnextMain = ptip;

    const CBlockIndexRecord record(*ptip);
    EXPECT_EQ(record.hashPrev, hashParent);
    EXPECT_EQ(record.hashNext, uint256());  // the tip

    // The same six header fields set on a block by hand, so the expected hash does not come from
    // the record under test.
    CBlock header;
    header.nVersion = 1;
    header.hashPrevBlock = hashParent;
    header.hashMerkleRoot = ptip->hashMerkleRoot;
    header.nTime = 2000;
    header.nBits = 0x1e0fffff;
    header.nNonce = 0xdeadbeef;
    const uint256 hash = header.GetHash();
    EXPECT_EQ(record.GetBlockHash(), hash);

    {
        CTxDB txdb("cr+");
        ASSERT_TRUE(txdb.WriteBlockIndex(record));
        // The parent's record links forward to the tip.
        ASSERT_TRUE(txdb.WriteBlockIndex(CBlockIndexRecord(*pparent)));
    }
    const Records records = ReadAll();
    // The key is a length byte (10), the ten letters and the 32 hash bytes, 43 in all. The literal
    // is split because the b of "blockindex" is a hex digit and would otherwise be read as part of
    // the escape. The explicit length 11 leaves out the terminating zero.
    const std::string strKey = std::string("\x0a" "blockindex", 11) + Raw(hash);
    ASSERT_EQ(strKey.size(), 43u);
    ASSERT_EQ(records.count(strKey), 1u);
    // The version 70000 (0x00011170) comes first, then hashNext, file, position and height, then
    // the header fields: 4 + 32 + 12 + 4 + 32 + 32 + 12 = 128 bytes.
    const std::string strExpected = std::string("\x70\x11\x01\x00", 4) + Raw(uint256()) + Le32(3) + Le32(0x01020304) +
                                    Le32(1) + Le32(1) + Raw(hashParent) + Raw(ptip->hashMerkleRoot) + Le32(2000) +
                                    Le32(0x1e0fffff) + Le32(0xdeadbeef);
    ASSERT_EQ(strExpected.size(), 128u);
    EXPECT_EQ(records.at(strKey), strExpected);

    // Read back into a fresh record; the header fields give the same hash.
    CDataStream ss(records.at(strKey).data(), records.at(strKey).data() + 128, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    CBlockIndexRecord read;
    ss >> read;
    EXPECT_EQ(read.GetBlockHash(), hash);
    EXPECT_EQ(read.nFile, 3u);
    EXPECT_EQ(read.nBlockPos, 0x01020304u);
    EXPECT_EQ(read.nChainHeight, 1);

    // The root has no parent, so its hashPrev is zero; that field, the merkle root and the nonce
    // keep their defaults here.
    CBlock parentHeader;
    parentHeader.nVersion = 0;
    parentHeader.nTime = 1000;
    parentHeader.nBits = 0x1e0ffff0;
    const std::string strParentKey = std::string("\x0a" "blockindex", 11) + Raw(parentHeader.GetHash());
    ASSERT_EQ(records.count(strParentKey), 1u);
    // Bytes 4 to 35 are hashNext, right behind the version.
    EXPECT_EQ(records.at(strParentKey).substr(4, 32), Raw(ptip->GetBlockHash()));
}

TEST_F(TxDb, TransactionIndexRecordBytes) {
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(5), 1));
    tx.vout.emplace_back(1, CScript());
    tx.vout.emplace_back(2, CScript());
    const uint256 id = tx.GetId();
    // The offsets fit a first transaction: block at 8, then an 80-byte header and a one-byte count
    // give 89.
    const CDiskTxPos pos(1, 8, 89);
    {
        CTxDB txdb("cr+");
        ASSERT_TRUE(txdb.InsertTxIndex(tx, pos));
    }
    Records records = ReadAll();
    const std::string strKey = std::string("\x02tx", 3) + Raw(id);
    ASSERT_EQ(strKey.size(), 35u);
    // A null position on disk: nFile is all ones and the two offsets are zero, 12 bytes.
    const std::string strNull = std::string("\xff\xff\xff\xff", 4) + std::string(8, '\0');
    // Version, the position's three integers, the output count 2 and two null positions: 4 + 12 +
    // 1 + 24 = 41 bytes.
    const std::string strExpected = std::string("\x70\x11\x01\x00", 4) + Le32(1) + Le32(8) + Le32(89) + "\x02" +
                                    strNull + strNull;
    ASSERT_EQ(strExpected.size(), 41u);
    EXPECT_EQ(records.at(strKey), strExpected);

    CTxDB txdb("r+");
    EXPECT_TRUE(txdb.HasTxIndex(id));
    CTxIndexEntry entry;
    ASSERT_TRUE(txdb.ReadTxIndex(id, entry));
    EXPECT_EQ(entry.pos, pos);
    ASSERT_EQ(entry.vSpent.size(), 2u);
    EXPECT_TRUE(entry.vSpent[0].IsNull() && entry.vSpent[1].IsNull());

    // Only the second output is marked spent, so the comparison below also shows that the first
    // stays null.
    entry.vSpent[1] = CDiskTxPos(2, 300, 381);
    ASSERT_TRUE(txdb.UpdateTxIndex(id, entry));
    CTxIndexEntry updated;
    ASSERT_TRUE(txdb.ReadTxIndex(id, updated));
    EXPECT_EQ(updated, entry);
    EXPECT_EQ(updated.vSpent[1].ToString(), "(nFile=2, nBlockPos=300, nTxPos=381)");

    // A failed read leaves the entry empty.
    EXPECT_FALSE(txdb.ReadTxIndex(uint256(99), updated));
    EXPECT_TRUE(updated.IsNull());
    EXPECT_TRUE(updated.vSpent.empty());

    EXPECT_TRUE(txdb.EraseTxIndex(tx));
    EXPECT_FALSE(txdb.HasTxIndex(id));
    EXPECT_TRUE(txdb.EraseTxIndex(tx));  // no record: still true
}

TEST_F(TxDb, BestChainAndInvalidWorkRecords) {
    {
        CTxDB txdb("cr+");
        uint256 hash;
        CBigNum bn;
        // A newly created file has neither record, and a missing record reads as false.
        EXPECT_FALSE(txdb.ReadHashBestChain(hash));
        EXPECT_FALSE(txdb.ReadBestInvalidWork(bn));
        ASSERT_TRUE(txdb.WriteHashBestChain(uint256(0x1234)));
        ASSERT_TRUE(txdb.WriteBestInvalidWork(CBigNum(0)));
    }
    Records records = ReadAll();
    EXPECT_EQ(records.at(std::string("\x0dhashBestChain", 14)), Raw(uint256(0x1234)));
    // Split after the length byte for the same reason as "blockindex": b is a hex digit. Zero is
    // an empty byte vector, so the value is just its count byte.
    EXPECT_EQ(records.at(std::string("\x11" "bnBestInvalidWork", 18)), std::string("\x00", 1));
    // No test line wrote this record; creating the file did. Its value is a bare integer with no
    // version in front.
    EXPECT_EQ(records.at(std::string("\x07version", 8)), std::string("\x70\x11\x01\x00", 4));

    {
        CTxDB txdb("r+");
        // The magnitude of 0x8000 is 00 80. The top bit of 80 is set, so a 00 sign byte follows,
        // and with the count the value becomes 03 00 80 00.
        ASSERT_TRUE(txdb.WriteBestInvalidWork(CBigNum(0x8000)));
        CBigNum bn;
        ASSERT_TRUE(txdb.ReadBestInvalidWork(bn));
        EXPECT_EQ(bn, CBigNum(0x8000));
        uint256 hash;
        ASSERT_TRUE(txdb.ReadHashBestChain(hash));
        EXPECT_EQ(hash, uint256(0x1234));
    }
    // Byte-vector form: little-endian magnitude with a sign byte when the top bit is set.
    EXPECT_EQ(ReadAll().at(std::string("\x11" "bnBestInvalidWork", 18)), std::string("\x03\x00\x80\x00", 4));
}

TEST_F(TxDb, TransactionsAreReadThroughTheirIndexRecord) {
    CBlock block = CreateGenesisBlock(false);
    uint32_t nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(block.WriteToDisk(nFile, nBlockPos));
    const CTransaction& tx = block.vtx[0];
    // The only transaction follows the header and the one-byte count.
    const CDiskTxPos pos(nFile, nBlockPos, nBlockPos + 80 + 1);

    CTxDB txdb("cr+");
    ASSERT_TRUE(txdb.InsertTxIndex(tx, pos));
    // Both objects are reused by the later reads, so a failing read has to clear what an earlier
    // one left.
    CTransaction read;
    CTxIndexEntry entry;
    ASSERT_TRUE(txdb.ReadTxFromIndex(tx.GetId(), read, entry));
    EXPECT_EQ(read, tx);
    EXPECT_EQ(entry.pos, pos);
    // The output index of an outpoint is not looked at.
    read.SetEmpty();
    ASSERT_TRUE(txdb.ReadTxFromIndex(COutPoint(tx.GetId(), 7), read));
    EXPECT_EQ(read, tx);

    // Not indexed: false, and the transaction is left empty.
    EXPECT_FALSE(txdb.ReadTxFromIndex(uint256(3), read));
    EXPECT_TRUE(read.vin.empty() && read.vout.empty());

    // A position in a file that does not exist, or past the file's end.
    ASSERT_TRUE(txdb.UpdateTxIndex(tx.GetId(), CTxIndexEntry(CDiskTxPos(9, 8, 89), 1)));
    // There is no block file 9, so the read fails on opening.
    EXPECT_FALSE(txdb.ReadTxFromIndex(tx.GetId(), read));
    EXPECT_NE(Log().find("ERROR: CTransaction::ReadFromDisk() : OpenBlockFile failed\n"), std::string::npos);
    // Here the file exists but the offset lies past its end, so the failure comes after opening
    // and logs the other line.
    ASSERT_TRUE(txdb.UpdateTxIndex(tx.GetId(), CTxIndexEntry(CDiskTxPos(nFile, nBlockPos, 100000), 1)));
    EXPECT_FALSE(txdb.ReadTxFromIndex(tx.GetId(), read));
    EXPECT_NE(Log().find("ERROR: bool CTransaction::ReadFromDisk(CDiskTxPos, FILE**)() : deserialize or I/O error\n"),
              std::string::npos);

    // With a file handle the caller gets the file positioned at the transaction.
    std::FILE* file = nullptr;
    ASSERT_TRUE(ReadTransactionFromDisk(read, pos, &file));
    ASSERT_NE(file, nullptr);
    // The handle stands at the start of the transaction, not behind it, although the transaction
    // was decoded already.
    EXPECT_EQ(std::ftell(file), static_cast<long>(pos.nTxPos));
    std::fclose(file);
}

// One reader for a whole block's inputs keeps its file open: blocks appended after it opened the
// file are read too, and after a refusal (same lines as a single read) it reads on as before.
TEST_F(TxDb, BlockFileReaderReadsOnAcrossAppendsAndRefusals) {
    CBlock blockFirst = CreateGenesisBlock(false);
    uint32_t nFile = 0, nFirstPos = 0;
    ASSERT_TRUE(blockFirst.WriteToDisk(nFile, nFirstPos));
    const CDiskTxPos posFirst(nFile, nFirstPos, nFirstPos + 80 + 1);

    CBlockFileReader reader;
    CTransaction read;
    // The first read opens the file, before the second block is appended to it.
    ASSERT_TRUE(reader.Read(read, posFirst));
    EXPECT_EQ(read, blockFirst.vtx[0]);

    CBlock blockSecond = blockFirst;
    // A different amount makes the two transactions unequal, so reading the wrong one is noticed.
    blockSecond.vtx[0].vout[0].nValue = 7;
    uint32_t nSecondFile = 0, nSecondPos = 0;
    ASSERT_TRUE(blockSecond.WriteToDisk(nSecondFile, nSecondPos));
    // The rest of the test needs both blocks in one file; otherwise the reader would switch files
    // instead of reading on.
    ASSERT_EQ(nSecondFile, nFile);
    const CDiskTxPos posSecond(nFile, nSecondPos, nSecondPos + 80 + 1);

    // The order matters: forward to the appended block, back to the first, then each kind of
    // refusal followed by a good read that has to recover from it.
    const struct {
        CDiskTxPos pos;
        const CTransaction* ptxExpected;  // null: refused
        const char* pszLine;
    } reads[] = {
        {posSecond, &blockSecond.vtx[0], nullptr},
        {posFirst, &blockFirst.vtx[0], nullptr},
        {CDiskTxPos(nFile, nFirstPos, 100000), nullptr,
         "ERROR: bool CTransaction::ReadFromDisk(CDiskTxPos, FILE**)() : deserialize or I/O error\n"},
        {posSecond, &blockSecond.vtx[0], nullptr},
        {CDiskTxPos(9, 8, 89), nullptr, "ERROR: CTransaction::ReadFromDisk() : OpenBlockFile failed\n"},
        {posFirst, &blockFirst.vtx[0], nullptr},
    };
    for (size_t i = 0; i < std::size(reads); i++) {
        SCOPED_TRACE(i);
        ClearLog();
        const bool fRead = reader.Read(read, reads[i].pos);
        EXPECT_EQ(fRead, reads[i].ptxExpected != nullptr);
        if (reads[i].ptxExpected) EXPECT_EQ(read, *reads[i].ptxExpected);
        // An expected line must stand at the very start of the log, which was cleared for this
        // round; a good read must log no error at all.
        EXPECT_EQ(Log().find(reads[i].pszLine ? reads[i].pszLine : "ERROR"), reads[i].pszLine ? 0 : std::string::npos);
    }
}

}  // namespace
