/*
 * Takes in blocks, stores those whose parent is indexed and parks the others as orphans until the
 * parent arrives. ProcessBlock is the entry point and holds cs_main throughout: it turns away
 * duplicates, runs the checks that need no parent, then either parks a copy or calls AcceptBlock.
 * AcceptBlock checks the block against its place in the chain, writes it to disk, indexes it and
 * announces a changed tip. After a success, ProcessBlock feeds the orphans that waited for the
 * block through AcceptBlock too. The two orphan maps and the byte counter describe one pool and
 * must change together.
 */
#include "chain/accept.h"

#include <string>
#include <vector>

#include "chain/blockindex.h"
#include "chain/checkpoints.h"
#include "chain/netiface.h"
#include "chain/params.h"
#include "chain/pow.h"
#include "chain/txcheck.h"
#include "chain/warnings.h"
#include "core/bignum.h"
#include "core/log.h"
#include "core/random.h"
#include "core/uint256.h"

// Owns the parked blocks. The map by parent holds plain pointers to the same objects, and is a
// multimap because several orphans can wait for one parent.
std::map<uint256, std::unique_ptr<CBlock>> mapOrphanBlocksByHash;
std::multimap<uint256, CBlock*> mapOrphanBlocksByParent;
size_t nOrphanBlockBytes = 0;

// Also keeps the subtraction nMaxOrphanBlockBytes - nSize in ProcessBlock from wrapping around.
static_assert(nMaxOrphanBlockBytes > BLOCK_SIZE_LIMIT, "a block that passed CheckBlock always fits");

namespace {

// Used both when a block is parked and when it leaves, so the counter drops by exactly what it
// rose.
size_t OrphanSize(const CBlock& block) {
    return GetSerializedSize(block, SERIAL_DISK, CLIENT_VERSION_NUMBER);
}

// Drops the orphan from both maps and frees it.
void EraseOrphanBlock(std::map<uint256, std::unique_ptr<CBlock>>::iterator it) {
    const CBlock* pblock = it->second.get();
    const auto range = mapOrphanBlocksByParent.equal_range(pblock->hashPrevBlock);
    // Siblings share the key, so the entry is found by its pointer. The erase invalidates the
    // iterator, hence the break.
    for (auto itParent = range.first; itParent != range.second; ++itParent) {
        if (itParent->second == pblock) {
            mapOrphanBlocksByParent.erase(itParent);
            break;
        }
    }
    nOrphanBlockBytes -= OrphanSize(*pblock);
    // Goes last: this frees the block, which the lines above still read.
    mapOrphanBlocksByHash.erase(it);
}

}  // namespace

// Evicts until both limits hold, or the pool is empty, and returns how many orphans went.
unsigned int TrimOrphanBlocks(size_t nMaxBlocks, size_t nMaxBytes) {
    unsigned int nEvicted = 0;
    while (!mapOrphanBlocksByHash.empty() &&
           (mapOrphanBlocksByHash.size() > nMaxBlocks || nOrphanBlockBytes > nMaxBytes)) {
        // Picks the first orphan at or after a random hash, wrapping to the start when there is
        // none, so age plays no part in the choice.
        auto it = mapOrphanBlocksByHash.lower_bound(GetRandomHash());
        if (it == mapOrphanBlocksByHash.end()) it = mapOrphanBlocksByHash.begin();
        EraseOrphanBlock(it);
        nEvicted++;
    }
    return nEvicted;
}

// Needs the parent in mapBlockIndex, and does every check before anything is written. nPenalty
// grows only for some refusals; an early timestamp or a full disk adds nothing.
bool CBlock::AcceptBlock() {
    const uint256 hash = GetHash();
    if (mapBlockIndex.count(hash)) return LogError("AcceptBlock() : block already in mapBlockIndex");

    const auto itPrev = mapBlockIndex.find(hashPrevBlock);
    if (itPrev == mapBlockIndex.end()) {
        LogError("AcceptBlock() : prev block not found");
        nPenalty += 10;
        return false;
    }
    const CBlockIndexEntry* pindexPrev = itPrev->second;
    const int nHeight = pindexPrev->nChainHeight + 1;

    // The bits must match exactly, so a harder target than required is refused as well.
    if (nBits != GetNextWorkRequired(pindexPrev, nTime)) {
        LogError("AcceptBlock() : incorrect proof of work");
        nPenalty += 100;
        return false;
    }

    // Strictly later is required: a time equal to the median is refused.
    if (static_cast<int64_t>(nTime) <= pindexPrev->GetMedianTimePast())
        return LogError("AcceptBlock() : block's timestamp is too early");

    for (const CTransaction& tx : vtx) {
        if (!IsFinalAt(tx, nHeight, nTime)) {
            LogError("AcceptBlock() : contains a non-final transaction");
            nPenalty += 10;
            return false;
        }
    }

    if (!CheckpointAgrees(nHeight, hash)) {
        LogError("AcceptBlock() : rejected by checkpoint lockin at %d", nHeight);
        nPenalty += 100;
        return false;
    }

    if (!EnsureDiskSpace(GetSerializedSize(*this, SERIAL_DISK, CLIENT_VERSION_NUMBER)))
        return LogError("AcceptBlock() : out of disk space");

    // WriteToDisk sets the position and AddToBlockIndex records it, so the write has to come
    // first.
    uint32_t nFile = 0xFFFFFFFF;
    uint32_t nBlockPos = 0;
    if (!WriteToDisk(nFile, nBlockPos)) return LogError("AcceptBlock() : WriteToDisk failed");
    // Taken before indexing, which can move the tip. A block that leaves the tip alone is not
    // announced.
    const uint256 hashTipBefore = hashBestChain;
    if (!AddToBlockIndex(nFile, nBlockPos)) return LogError("AcceptBlock() : AddToBlockIndex failed");

    // Whatever became the tip is announced: this block, or the last one connected below it when
    // the connection of the blocks postponed up to it stopped early.
    if (hashBestChain != hashTipBefore) GetChainNetwork().AnnounceNewTip(hashBestChain, nBestHeight);
    return true;
}

// Climbs from parent to parent while the parent is itself parked. If C waits for B, B for A, and
// A's parent isn't parked, the result for C is A's hash.
uint256 FindOrphanRoot(const CBlock* pblock) {
    for (;;) {
        const auto it = mapOrphanBlocksByHash.find(pblock->hashPrevBlock);
        if (it == mapOrphanBlocksByHash.end()) return pblock->GetHash();
        pblock = it->second.get();
    }
}

// True means accepted or parked as an orphan. pfrom may be null, in which case nobody is penalised
// or asked for blocks.
bool ProcessBlock(CPeer* pfrom, CBlock* pblock) {
    LOCK(cs_main);

    const uint256 hash = pblock->GetHash();
    const auto itKnown = mapBlockIndex.find(hash);
    if (itKnown != mapBlockIndex.end())
        return LogError("ProcessBlock() : already have block %d %s", itKnown->second->nChainHeight,
                        HashPrefix(hash, 20).c_str());
    if (mapOrphanBlocksByHash.count(hash))
        return LogError("ProcessBlock() : already have block (orphan) %s", HashPrefix(hash, 20).c_str());

    if (!pblock->CheckBlock()) return LogError("ProcessBlock() : CheckBlock FAILED");

    // A block that doesn't extend the tip must carry at least the work the chain could have
    // reached since the last checkpoint, so cheap side chains and orphans can't fill memory.
    const CBlockIndexEntry* pcheckpoint = GetLastCheckpointEntry(mapBlockIndex);
    if (pcheckpoint && pblock->hashPrevBlock != hashBestChain) {
        // Widened to signed 64 bits first, so an earlier block gives a negative number: times 100
        // and 150 give -50.
        const int64_t nDeltaTime =
            static_cast<int64_t>(pblock->nTime) - static_cast<int64_t>(pcheckpoint->nTime);
        if (nDeltaTime < 0) {
            if (pfrom) GetChainNetwork().Misbehaving(pfrom, 100);
            return LogError("ProcessBlock() : block with timestamp before last checkpoint");
        }
        CBigNum bnNewBlock;
        bnNewBlock.SetCompactBits(pblock->nBits);
        CBigNum bnRequired;
        bnRequired.SetCompactBits(GetMinimumWorkAfter(pcheckpoint->nBits, nDeltaTime));
        // These are targets, so the larger number means less work.
        if (bnNewBlock > bnRequired) {
            if (pfrom) GetChainNetwork().Misbehaving(pfrom, 100);
            return LogError("ProcessBlock() : block with too little proof-of-work");
        }
    }

    if (!mapBlockIndex.count(pblock->hashPrevBlock)) {
        DebugPrintf("ProcessBlock: ORPHAN BLOCK, prev=%s\n", HashPrefix(pblock->hashPrevBlock, 20).c_str());
        // Room first, so that the newcomer itself is kept. CheckBlock bounded its size far below
        // the byte limit.
        const size_t nSize = OrphanSize(*pblock);
        // Leaves one free slot and nSize free bytes, so both limits still hold once the newcomer
        // is added.
        TrimOrphanBlocks(nMaxOrphanBlocks - 1, nMaxOrphanBlockBytes - nSize);
        auto pblockCopy = std::make_unique<CBlock>(*pblock);
        // The pointer is taken before the move empties pblockCopy. The pool keeps its own copy, so
        // the caller's block is untouched.
        CBlock* pblockOrphan = pblockCopy.get();
        mapOrphanBlocksByHash.emplace(hash, std::move(pblockCopy));
        mapOrphanBlocksByParent.emplace(pblockOrphan->hashPrevBlock, pblockOrphan);
        nOrphanBlockBytes += nSize;
        // Names the root, not this block, because the gap to fill lies below the root.
        if (pfrom) GetChainNetwork().AskForBlocks(pfrom, pindexTip.get(), FindOrphanRoot(pblockOrphan));
        return true;
    }

    if (!pblock->AcceptBlock()) return LogError("ProcessBlock() : AcceptBlock FAILED");

    // The orphans that waited for this block, and then those that waited for them.
    std::vector<uint256> vWorkQueue{hash};
    // Walked by index because push_back may reallocate the vector. With B waiting for A and C for
    // B, the queue grows from A to A, B, C if each is accepted.
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        const uint256 hashParent = vWorkQueue[i];
        const auto range = mapOrphanBlocksByParent.equal_range(hashParent);
        for (auto it = range.first; it != range.second; ++it) {
            CBlock* pblockOrphan = it->second;
            const uint256 hashOrphan = pblockOrphan->GetHash();
            // Accepted or not, the orphan leaves the pool, but only an accepted one has its own
            // waiting blocks tried.
            if (pblockOrphan->AcceptBlock()) vWorkQueue.push_back(hashOrphan);
            // Must precede the erase below, which frees the block.
            nOrphanBlockBytes -= OrphanSize(*pblockOrphan);
            mapOrphanBlocksByHash.erase(hashOrphan);
        }
        // The whole key goes after the loop, so the iterators stay valid during it. Until then its
        // entries point to freed blocks and must not be followed.
        mapOrphanBlocksByParent.erase(hashParent);
    }

    DebugPrintf("ProcessBlock: ACCEPTED\n");
    return true;
}
