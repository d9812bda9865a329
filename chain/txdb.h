#pragma once
// The records of the block-index database "blkindex.dat" and the handle that reads and writes
// them. Keys and values are serialized into disk streams (CLIENT_VERSION_NUMBER); record values of
// class type begin with a 4-byte version that the reader drops.
//
//     key                                   value
//     "version"                             int32 client version (written on creation)
//     ("blockindex", block hash)  43 bytes  CBlockIndexRecord, 128 bytes
//     "hashBestChain"                       uint256 of the best chain's tip
//     "bnBestInvalidWork"                   CBigNum as a byte vector (zero: the byte 0x00)
//     ("tx", transaction id)      35 bytes  CTxIndexEntry, 17 + 12 n bytes (n < 253 outputs)
//
// The records hold chain types (a block record is a block index entry), so they live with the
// chain, on top of the storage layer's CDB.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chain/blockindex.h"
#include "core/bignum.h"
#include "core/serialize.h"
#include "core/uint256.h"
#include "keys/transaction.h"
#include "storage/db.h"

// Where a transaction is stored: the block file, the offset of its block's serialization (just
// after the entry's 8-byte prefix) and the offset of the transaction's own bytes. 12 bytes on
// disk. The null position has nFile 0xFFFFFFFF (the other fields are not looked at).
class CDiskTxPos {
public:
    uint32_t nFile = 0xFFFFFFFF;
    uint32_t nBlockPos = 0;
    uint32_t nTxPos = 0;

    CDiskTxPos() = default;
    CDiskTxPos(uint32_t nFileIn, uint32_t nBlockPosIn, uint32_t nTxPosIn)
        : nFile(nFileIn), nBlockPos(nBlockPosIn), nTxPos(nTxPosIn) {}

    void SetNull() { *this = CDiskTxPos(); }
    bool IsNull() const { return nFile == 0xFFFFFFFF; }

    friend bool operator==(const CDiskTxPos&, const CDiskTxPos&) = default;

    // "(nFile=%d, nBlockPos=%d, nTxPos=%d)".
    std::string ToString() const;

    SERIALIZE_METHODS(CDiskTxPos, obj, ser) { ser(obj.nFile, obj.nBlockPos, obj.nTxPos); }
};

// The transaction index record: where a transaction of the best chain is stored and, per
// output, where the transaction that spends it is (null while unspent).
class CTxIndexEntry {
public:
    CDiskTxPos pos;
    std::vector<CDiskTxPos> vSpent;

    CTxIndexEntry() = default;
    // A new record: every one of nOutputs outputs unspent.
    CTxIndexEntry(const CDiskTxPos& posIn, size_t nOutputs) : pos(posIn), vSpent(nOutputs) {}

    // Null position, no outputs.
    void SetNull() {
        pos.SetNull();
        vSpent.clear();
    }
    bool IsNull() const { return pos.IsNull(); }

    friend bool operator==(const CTxIndexEntry&, const CTxIndexEntry&) = default;

    SERIALIZE_METHODS(CTxIndexEntry, obj, ser) {
        if (!(ser.nSerialType & SERIAL_HASH)) {
            int32_t nVersion = ser.nSerialVersion;
            ser(nVersion);
        }
        ser(obj.pos, obj.vSpent);
    }
};

// The stored form of a block index entry: the entry's fields with its parent and its best-chain
// successor as hashes instead of pointers. The chain work is not stored; the loader recomputes it.
class CBlockIndexRecord : public CBlockIndexEntry {
public:
    uint256 hashPrev;  // zero for the genesis block
    uint256 hashNext;  // zero at the tip and off the best chain

    CBlockIndexRecord() = default;
    // Copies the entry's fields; the parent's hash and that of pnextMain (zero when null).
    // Requires cs_main (pnextMain changes under it).
    explicit CBlockIndexRecord(const CBlockIndexEntry& entry);

    // Double SHA-256 of the 80-byte header rebuilt from the record's header fields: the record is
    // stored and found under it (the hash in the key is not trusted on reading).
    uint256 GetBlockHash() const;

    SERIALIZE_METHODS(CBlockIndexRecord, obj, ser) {
        if (!(ser.nSerialType & SERIAL_HASH)) {
            int32_t nVersion = ser.nSerialVersion;
            ser(nVersion);
        }
        ser(obj.hashNext, obj.nFile, obj.nBlockPos, obj.nChainHeight);
        ser(obj.nVersion, obj.hashPrev, obj.hashMerkleRoot, obj.nTime, obj.nBits, obj.nNonce);
    }
};

// The CDB on "blkindex.dat". A local object of the operation that uses it, like every CDB.
// Callers that keep the chain state consistent with the file hold cs_main. Every record
// operation is true on success; reads are false when the record is missing or doesn't decode.
class CTxDB : public CDB {
public:
    explicit CTxDB(const char* pszMode = "r+") : CDB("blkindex.dat", pszMode) {}

    bool ReadHashBestChain(uint256& hashBestChainOut);
    bool WriteHashBestChain(const uint256& hashBestChainIn);
    bool ReadBestInvalidWork(CBigNum& bnBestInvalidWorkOut);
    bool WriteBestInvalidWork(const CBigNum& bnBestInvalidWorkIn);

    // Stored under the hash of the header the record holds.
    bool WriteBlockIndex(const CBlockIndexRecord& record);

    // Empties entry first; on false it stays empty or partly filled.
    bool ReadTxIndex(const uint256& hashTx, CTxIndexEntry& entry);
    bool UpdateTxIndex(const uint256& hashTx, const CTxIndexEntry& entry);
    // A new record at pos with every output unspent, overwriting.
    bool InsertTxIndex(const CTransaction& tx, const CDiskTxPos& pos);
    // True also when there was no record.
    bool EraseTxIndex(const CTransaction& tx);
    bool HasTxIndex(const uint256& hashTx);

    // The transaction through its index record, read from the block files. tx is emptied first.
    // The outpoint forms look only at the outpoint's transaction id.
    bool ReadTxFromIndex(const uint256& hashTx, CTransaction& tx, CTxIndexEntry& entry);
    bool ReadTxFromIndex(const uint256& hashTx, CTransaction& tx);
    bool ReadTxFromIndex(const COutPoint& outpoint, CTransaction& tx, CTxIndexEntry& entry);
    bool ReadTxFromIndex(const COutPoint& outpoint, CTransaction& tx);

    // Rebuilding the in-memory block index from this file at start-up, and verifying the most
    // recent blocks of the best chain (chain/loadindex.h).
    bool LoadBlockIndex();
    bool LoadBlockIndexGuts();
};

// Reads the transaction stored at pos in the block files. With pfileRet the file (opened "rb+")
// is handed over positioned at the transaction, and the caller closes it. False after LogError
// when the file can't be opened, the seek fails or the bytes don't decode. Requires cs_main.
bool ReadTransactionFromDisk(CTransaction& tx, const CDiskTxPos& pos, std::FILE** pfileRet = nullptr);

// ReadTransactionFromDisk for one task that reads many transactions (a block's inputs): the file
// read last stays open, with what it buffered, instead of being opened for every transaction.
// Block files only grow, so what was buffered stays true. Same refusals and lines; after one
// the file is closed. Requires cs_main.
class CBlockFileReader {
public:
    CBlockFileReader() = default;
    ~CBlockFileReader() { Close(); }
    CBlockFileReader(const CBlockFileReader&) = delete;
    CBlockFileReader& operator=(const CBlockFileReader&) = delete;

    bool Read(CTransaction& tx, const CDiskTxPos& pos);

private:
    void Close();

    std::FILE* file = nullptr;
    uint32_t nOpenFile = 0;
};
