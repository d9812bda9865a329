/*
 * Keeps the chain's records in a key-value store and uses the one for a transaction to find its
 * bytes in the block files. A lookup by id goes through TxKey to an index entry, whose position
 * gives the file and offset for ReadTransactionFromDisk. That function opens the file for one read
 * and can pass the handle on, while CBlockFileReader keeps it for further reads of the same file.
 * Both decode through ReadTransactionAt and hold the file in a CAutoFile, which closes it unless
 * it is released.
 */
#include "chain/txdb.h"

#include <exception>
#include <utility>

#include "chain/block.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/streams.h"

namespace {

// These tags start the keys of stored records, so changing one would leave the records already
// written out of reach.
const std::string strBlockIndexTag = "blockindex";
const std::string strTxTag = "tx";

std::pair<std::string, uint256> TxKey(const uint256& hashTx) { return {strTxTag, hashTx}; }

}  // namespace

std::string CDiskTxPos::ToString() const {
    return FormatString("(nFile=%d, nBlockPos=%d, nTxPos=%d)", static_cast<int>(nFile), static_cast<int>(nBlockPos),
                        static_cast<int>(nTxPos));
}

// Turns the links to neighbouring entries into hashes, because memory addresses mean nothing once
// stored. An entry with no successor on the main chain gets a default uint256 as hashNext.
CBlockIndexRecord::CBlockIndexRecord(const CBlockIndexEntry& entry)
    : CBlockIndexEntry(entry),
      hashPrev(entry.GetPrevBlockHash()),
      hashNext(entry.pnextMain ? entry.pnextMain->GetBlockHash() : uint256()) {}

// Computes the hash again from the six header fields. WriteBlockIndex uses the result as the key,
// so leaving out a field would file the record under the wrong hash.
uint256 CBlockIndexRecord::GetBlockHash() const {
    CBlock header;
    header.nVersion = nVersion;
    header.hashPrevBlock = hashPrev;
    header.hashMerkleRoot = hashMerkleRoot;
    header.nTime = nTime;
    header.nBits = nBits;
    header.nNonce = nNonce;
    return header.GetHash();
}

bool CTxDB::ReadHashBestChain(uint256& hashBestChainOut) { return Read(std::string("hashBestChain"), hashBestChainOut); }

bool CTxDB::WriteHashBestChain(const uint256& hashBestChainIn) {
    return Write(std::string("hashBestChain"), hashBestChainIn);
}

bool CTxDB::ReadBestInvalidWork(CBigNum& bnBestInvalidWorkOut) {
    return Read(std::string("bnBestInvalidWork"), bnBestInvalidWorkOut);
}

bool CTxDB::WriteBestInvalidWork(const CBigNum& bnBestInvalidWorkIn) {
    return Write(std::string("bnBestInvalidWork"), bnBestInvalidWorkIn);
}

bool CTxDB::WriteBlockIndex(const CBlockIndexRecord& record) {
    return Write(std::make_pair(strBlockIndexTag, record.GetBlockHash()), record);
}

bool CTxDB::ReadTxIndex(const uint256& hashTx, CTxIndexEntry& entry) {
    // Cleared first, so an unknown id leaves a null entry and not what the caller had in it
    // before.
    entry.SetNull();
    return Read(TxKey(hashTx), entry);
}

bool CTxDB::UpdateTxIndex(const uint256& hashTx, const CTxIndexEntry& entry) { return Write(TxKey(hashTx), entry); }

bool CTxDB::InsertTxIndex(const CTransaction& tx, const CDiskTxPos& pos) {
    return Write(TxKey(tx.GetId()), CTxIndexEntry(pos, tx.vout.size()));
}

bool CTxDB::EraseTxIndex(const CTransaction& tx) { return Erase(TxKey(tx.GetId())); }

bool CTxDB::HasTxIndex(const uint256& hashTx) { return Exists(TxKey(hashTx)); }

bool CTxDB::ReadTxFromIndex(const uint256& hashTx, CTransaction& tx, CTxIndexEntry& entry) {
    // Emptied before the lookup, so an unknown id does not leave an old transaction behind. If the
    // lookup works but the disk read fails, the result is false with entry already filled.
    tx.SetEmpty();
    if (!ReadTxIndex(hashTx, entry)) return false;
    return ReadTransactionFromDisk(tx, entry.pos);
}

bool CTxDB::ReadTxFromIndex(const uint256& hashTx, CTransaction& tx) {
    CTxIndexEntry entry;
    return ReadTxFromIndex(hashTx, tx, entry);
}

bool CTxDB::ReadTxFromIndex(const COutPoint& outpoint, CTransaction& tx, CTxIndexEntry& entry) {
    return ReadTxFromIndex(outpoint.hash, tx, entry);
}

bool CTxDB::ReadTxFromIndex(const COutPoint& outpoint, CTransaction& tx) {
    CTxIndexEntry entry;
    return ReadTxFromIndex(outpoint.hash, tx, entry);
}

namespace {

// Decodes the transaction at pos from filein, an open block file; false after LogError.
bool ReadTransactionAt(CAutoFile& filein, CTransaction& tx, const CDiskTxPos& pos) {
    // nTxPos counts from the start of the file, so it does not matter where an earlier read left a
    // reused handle.
    if (std::fseek(filein.Get(), static_cast<long>(pos.nTxPos), SEEK_SET) != 0)
        return LogError("CTransaction::ReadFromDisk() : fseek failed");
    // A short or malformed record surfaces as an exception, which becomes a plain false here. tx
    // may then be partly filled.
    try {
        filein >> tx;
    } catch (const std::exception&) {
        return LogError("%s() : deserialize or I/O error", "bool CTransaction::ReadFromDisk(CDiskTxPos, FILE**)");
    }
    return true;
}

}  // namespace

bool ReadTransactionFromDisk(CTransaction& tx, const CDiskTxPos& pos, std::FILE** pfileRet) {
    // A caller that asks for the handle gets one that can also write; a plain read opens the file
    // read-only.
    CAutoFile filein(OpenBlockFile(pos.nFile, 0, pfileRet ? "rb+" : "rb"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
    if (filein.IsNull()) return LogError("CTransaction::ReadFromDisk() : OpenBlockFile failed");
    if (!ReadTransactionAt(filein, tx, pos)) return false;
    if (pfileRet) {
        // Decoding moved the position past the transaction, so it is set back to its start for the
        // caller. After release() the caller must close the file; on failure filein closes it and
        // *pfileRet is left as it was.
        if (std::fseek(filein.Get(), static_cast<long>(pos.nTxPos), SEEK_SET) != 0)
            return LogError("CTransaction::ReadFromDisk() : second fseek failed");
        *pfileRet = filein.release();
    }
    return true;
}

bool CBlockFileReader::Read(CTransaction& tx, const CDiskTxPos& pos) {
    // nOpenFile means something only while file is set, since Close does not reset it; hence both
    // tests. Reads from file 1, 1 and 2 open two files in total.
    if (file == nullptr || nOpenFile != pos.nFile) {
        Close();
        file = OpenBlockFile(pos.nFile, 0, "rb");
        if (file == nullptr) return LogError("CTransaction::ReadFromDisk() : OpenBlockFile failed");
        nOpenFile = pos.nFile;
    }
    // A refusal closes the file with filein: the next read starts on a fresh handle.
    CAutoFile filein(file, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    // filein owns the handle now. Without this line a failed read would leave file pointing at a
    // closed handle, and the next Close would close it a second time.
    file = nullptr;
    if (!ReadTransactionAt(filein, tx, pos)) return false;
    file = filein.release();
    return true;
}

// fclose must not be given a null pointer, hence the test. Resetting file makes a repeated call do
// nothing.
void CBlockFileReader::Close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
}
