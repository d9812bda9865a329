#pragma once
// The block record, its merkle tree and the numbered block files "blk%04u.dat".
//
// A block is the 80-byte header (version, previous block hash, merkle root, time, bits, nonce;
// integers little-endian, hashes as their raw 32 bytes) followed by a CompactSize count and the
// transactions, the first of which is the coinbase. The same form goes on the wire, into block
// files and into size counts; hash streams and header-only streams leave the transactions out.
//
// Each block file holds entries one after another, nothing else: the four pchMessageStart bytes,
// the block's length as 4 bytes little-endian, the block. A block's position is (file number,
// offset of its first header byte); files are numbered from 1, and 0 and 0xFFFFFFFF name none.
// The files and nBlockFileNumber have no lock of their own: they are written and read under
// cs_main.

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/serialize.h"
#include "core/uint256.h"
#include "keys/transaction.h"

class CBlockIndexEntry;
class CTxDB;

// The file being appended to; 1 at program start, moved forward only by AppendBlockFile.
// Guarded by cs_main.
extern uint32_t nBlockFileNumber;

// A block: header and transactions. vMerkleTree caches the tree last built by ComputeMerkleTree
// (empty until then); nPenalty is the misbehaviour score the checks raise together with a
// refusal. Neither is serialized; a copy copies both. A plain value: it belongs to its holder.
class CBlock {
public:
    // The header.
    int32_t nVersion = 1;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    uint32_t nTime = 0;
    uint32_t nBits = 0;
    uint32_t nNonce = 0;

    std::vector<CTransaction> vtx;

    std::vector<uint256> vMerkleTree;
    int32_t nPenalty = 0;

    static constexpr size_t HEADER_SIZE = 80;

    CBlock() = default;

    // Version 1, zero hashes, time, bits and nonce, no transactions, no tree, no penalty.
    void SetEmpty();
    // No bits: a block that was never filled in.
    bool IsNull() const { return nBits == 0; }

    // The 80 header bytes as they are serialized and hashed.
    std::array<unsigned char, HEADER_SIZE> GetHeaderBytes() const;
    // Double SHA-256 of the header: the block's name everywhere.
    uint256 GetHash() const;
    // Scrypt of the header, a little-endian number compared with the target. Takes a scratchpad
    // of about 128 KiB from the calling thread's stack.
    uint256 GetProofHash() const;

    // Rebuilds vMerkleTree from the transaction ids, level after level (a level with an odd count
    // pairs its last hash with itself), and returns the root: the id of a lone transaction, zero
    // without transactions.
    uint256 ComputeMerkleTree();
    // The sibling hashes from the leaf of transaction nIndex up to the root, one per level;
    // builds the tree first when vMerkleTree is empty. Empty for an index outside vtx.
    std::vector<uint256> MerkleBranchOf(int nIndex);
    // The root reached from the leaf hash through vBranch; zero for nIndex -1 (a transaction in
    // no block).
    static uint256 RootFromBranch(uint256 hash, const std::vector<uint256>& vBranch, int nIndex);
    // ComputeMerkleTree over ids already computed, one per transaction of vtx in order (the block
    // check computes them once for its duplicate test and the tree).
    uint256 ComputeMerkleTreeFromIds(std::vector<uint256>&& vIds);

    // Appends the block to the current block file (AppendBlockFile) and returns its position.
    // The file is flushed always and committed to the disk outside the initial download (during
    // it every nDownloadCommitInterval blocks). False after LogError when no file can be had, its
    // position can't be read, or the flush or commit fails (the block must then not be indexed);
    // a failed write throws the stream's stream_failure. Requires cs_main.
    bool WriteToDisk(uint32_t& nFileRet, uint32_t& nBlockPosRet);

    // Reads the block at (nFile, nBlockPos), without its transactions when fReadTransactions is
    // false, and checks the header's proof of work against its own bits. False after LogError
    // when the file can't be opened, the bytes don't decode or the proof of work fails; the
    // block is then empty or partly filled. Requires cs_main.
    bool ReadFromDisk(uint32_t nFile, uint32_t nBlockPos, bool fReadTransactions = true);
    // With fReadTransactions false the header held in the entry, without touching the disk;
    // otherwise the block at the entry's position, which must hash to the entry's hash.
    bool ReadFromDisk(const CBlockIndexEntry* pindex, bool fReadTransactions = true);
    // Copies the header fields an index entry keeps (version, merkle root, time, bits, nonce).
    void CopyHeaderTo(CBlockIndexEntry& entry) const;

    // The rules a block must meet on its own: size, proof of work, time, coinbase placement, each
    // transaction's own check, no duplicate transactions, signature operations and the merkle
    // root (which also fills vMerkleTree). False after LogError at the first broken rule, with
    // that rule's penalty added to nPenalty. Reads the network-adjusted time. Callers hold
    // cs_main.
    bool CheckBlock();

    // The chain's operations on a block. All require cs_main and report failures through
    // LogError (except where a rule fails silently, as said).

    // The rules that need the parent (chain/accept.h): not yet indexed; parent indexed (+10);
    // bits as the retarget rules require (+100); time above the parent's median time past;
    // every transaction final at the height and time (+10); the checkpoint at the height agrees
    // (+100); disk space. Then stores the block, indexes it (which may move the tip) and, when
    // it became the tip, announces it to the network. The penalty goes to nPenalty.
    bool AcceptBlock();

    // Creates the block's index entry for its stored position (height, parent, chain work),
    // writes its record in a transaction of its own and, when its chain has strictly more work
    // than the tip, calls SetBestChain (equal work never moves the tip). When it became the tip
    // the wallets hear that the previous tip's coinbase changed; NotifyChainChanged fires on
    // success. False for a hash already indexed (nothing changes), when the record's
    // transaction can't begin, be written or commit, and when the switch fails; past its
    // creation the entry stays in mapBlockIndex. Defined in chain/addtoindex.cpp.
    bool AddToBlockIndex(uint32_t nFile, uint32_t nBlockPos);

    // Connecting and disconnecting, within txdb's open transaction (never committed here); see
    // chain/connect.h. ConnectBlock: the block check, then per transaction the overwrite rule
    // (strictly after the pay-to-script-hash switch; false without a message), the signature
    // operation limit (+100) and the inputs (strict pay-to-script-hash from the switch time on)
    // against the index and the block's own earlier transactions; then the index records, the
    // reward limit of the coinbase (false without a message), the parent's forward hash, and
    // every transaction offered to the wallets. DisconnectBlock undoes the index changes.
    bool ConnectBlock(CTxDB& txdb, CBlockIndexEntry* pindex);
    bool DisconnectBlock(CTxDB& txdb, CBlockIndexEntry* pindex);

    // Connects this block (entry pindexNew, whose parent is the tip) in txdb's open transaction
    // and commits it with the new "hashBestChain"; on failure aborts, reports InvalidChainFound
    // and returns false. Then links the parent forward and removes the block's transactions
    // from the memory pool. Leaves the tip globals to SetBestChain.
    bool SetBestChainInner(CTxDB& txdb, CBlockIndexEntry* pindexNew);

    // Makes this block's entry pindexNew the tip (txdb without an open transaction): the
    // genesis block of an empty chain, an extension of the tip, or a branch (Reorganize up to
    // its first entry with more work than the tip, then the rest one transaction each; when one
    // of those stops, the last block that did connect becomes the tip). Then the tip globals,
    // the log line, and outside the initial download the wallets' locator and "-blocknotify".
    // False when the tip did not move.
    bool SetBestChain(CTxDB& txdb, CBlockIndexEntry* pindexNew);

    // Writes the block's text form, its transactions and its merkle tree as last built to the
    // debug log (chain/startup.cpp).
    void Print() const;

    SERIALIZE_METHODS(CBlock, obj, ser) {
        ser(obj.nVersion, obj.hashPrevBlock, obj.hashMerkleRoot, obj.nTime, obj.nBits, obj.nNonce);
        if (!(ser.nSerialType & (SERIAL_HASH | SERIAL_HEADER_ONLY)))
            ser(obj.vtx);
        else if constexpr (SerAction::fRead)
            obj.vtx.clear();
    }
};

// Opens block file nFile with the C library mode pszMode ("rb" and "rb+" to read, "ab" to
// append; a new file is created owner-only) and, for a reading mode, seeks to nBlockPos when it
// is not 0. Null for file number 0 or 0xFFFFFFFF (without touching the disk) and when the file
// can't be opened or the seek fails.
std::FILE* OpenBlockFile(uint32_t nFile, uint32_t nBlockPos, const char* pszMode);

// The current block file opened for appending, positioned at its end, with its number in
// nFileRet. A file at or past nBlockFileSizeLimit bytes (or whose length can't be read) is passed
// over for the next number, which nBlockFileNumber then keeps. Null (nFileRet 0) when a file
// can't be opened. Requires cs_main.
std::FILE* AppendBlockFile(uint32_t& nFileRet);
