#pragma once
// The in-memory block index and the state that names the best chain.
//
// Every stored block has one CBlockIndexEntry in mapBlockIndex, created when the block is stored
// or when the index is loaded, and never freed before exit. The entries form a tree through
// pprev; the best chain is the path from pindexGenesis to pindexTip, marked by pnextMain.

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "core/bignum.h"
#include "core/median.h"
#include "core/serialize.h"
#include "core/sync.h"
#include "core/uint256.h"

// One block of the index: where the block is stored, where it sits in the tree, the work of its
// chain and a copy of its header fields. Lives in mapBlockIndex for the whole run. The fields
// never change once the entry is linked into the index, except pnextMain (set and cleared by the
// loader and the best-chain switch under cs_main).
class CBlockIndexEntry {
public:
    // Points at this entry's key in mapBlockIndex.
    const uint256* pBlockHash = nullptr;
    // Parent; null only for the genesis entry.
    CBlockIndexEntry* pprev = nullptr;
    // Next entry of the best chain; null at the tip and for every entry off the best chain.
    CBlockIndexEntry* pnextMain = nullptr;
    uint32_t nFile = 0;      // block file number
    uint32_t nBlockPos = 0;  // position of the block in that file
    int32_t nChainHeight = 0;
    // The sum of GetWork of this entry and all its ancestors.
    CBigNum bnTotalWork;

    // The block's header fields; the parent's hash is that of pprev.
    int32_t nVersion = 0;
    uint256 hashMerkleRoot;
    uint32_t nTime = 0;
    uint32_t nBits = 0;
    uint32_t nNonce = 0;

    // Requires pBlockHash set (it is for every entry in mapBlockIndex).
    const uint256& GetBlockHash() const { return *pBlockHash; }
    // The header's hashPrevBlock: the parent's hash, zero without a parent.
    uint256 GetPrevBlockHash() const { return pprev ? pprev->GetBlockHash() : uint256(); }

    // True when pnextMain is set or the entry is the tip. Requires cs_main.
    bool IsOnBestChain() const;

    // Median of the block times of this entry and up to 10 ancestors (the element at index
    // count / 2 of the sorted times).
    int64_t GetMedianTimePast() const;

    // The expected number of hashes for a block with this entry's nBits: 2^256 / (target + 1),
    // 0 for a target of zero or below. (Defined with the proof-of-work rules.)
    CBigNum GetWork() const;
};

using BlockIndexMap = std::map<uint256, CBlockIndexEntry*>;

// A pointer that one thread writes under a lock while others read it without one: every read
// and write is one atomic step. Reads like a plain pointer.
template <typename T>
class CSharedPointer {
public:
    constexpr CSharedPointer() = default;
    CSharedPointer(const CSharedPointer&) = delete;
    CSharedPointer& operator=(const CSharedPointer&) = delete;

    CSharedPointer& operator=(T* p) {
        ptr.store(p);
        return *this;
    }
    T* get() const { return ptr.load(); }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }

private:
    std::atomic<T*> ptr{nullptr};
};

// The lock of the chain state below, the orphan blocks and the block files. Always taken before
// cs_wallet, cs_vNodes and the memory pool's lock.
extern CRecursiveMutex cs_main;

// Every stored block by hash; owns the entries. Guarded by cs_main.
extern BlockIndexMap mapBlockIndex;
// The genesis entry; null until it is indexed. Guarded by cs_main.
extern CBlockIndexEntry* pindexGenesis;
// Tip of the best chain; null before any block is indexed. Written only under cs_main (by the
// best-chain switch and the loader); the miner and the download state read it without the lock,
// so it is an atomic pointer.
extern CSharedPointer<CBlockIndexEntry> pindexTip;
// The tip's hash, height (-1 before any block), work and the GetUnixTime at which it was set.
// Guarded by cs_main.
extern uint256 hashBestChain;
extern int nBestHeight;
extern CBigNum bnBestValidWork;
extern int64_t nBestReceivedTime;
// Largest chain work of a block that failed to connect; only grows. Guarded by cs_main.
extern CBigNum bnBestInvalidWork;
// Raised by 1 on every new tip and every memory-pool change (and by shutdown); block producers
// compare it to see that their template is stale. Changed under different locks, read without
// one, so atomic.
extern std::atomic<unsigned int> nUpdateCounter;
// Starting heights announced by peers (a window of 5). Guarded by cs_main.
extern CRunningMedian filterPeerHeights;

// A position in the chain for peers ("getblocks", "getheaders") and for the wallet's best-block
// record: block hashes newest first, the first 12 consecutive, then with doubling gaps, the
// genesis hash last.
class CChainLocator {
public:
    std::vector<uint256> vBlockHashes;

    CChainLocator() = default;
    explicit CChainLocator(const CBlockIndexEntry* pindex) { SetFromEntry(pindex); }

    bool IsNull() const { return vBlockHashes.empty(); }
    void SetNull() { vBlockHashes.clear(); }

    // Fills the hashes from pindex back to the genesis block; with pindex null only the genesis
    // hash. Reads hashGenesisBlock, so requires cs_main.
    void SetFromEntry(const CBlockIndexEntry* pindex);

    // The first listed entry that is on the best chain; pindexGenesis when none is (also for an
    // empty locator). Requires cs_main.
    CBlockIndexEntry* FindEntry() const;

    // A 32-bit version in front (not in hashes: the writer puts the stream's version there, the
    // reader drops it), then the hashes as a vector.
    SERIALIZE_METHODS(CChainLocator, obj, ser) {
        if (!(ser.nSerialType & SERIAL_HASH)) {
            int32_t nVersion = ser.nSerialVersion;
            ser(nVersion);
        }
        ser(obj.vBlockHashes);
    }
};
