#include "net/blocksync.h"

#include "chain/blockindex.h"
#include "chain/checkpoints.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "net/peerlist.h"

namespace {

// A peer that announced a starting height this much above a new tip is still ahead of us and
// is not told about it.
constexpr int64_t nAnnounceHeightMargin = 2000;

}  // namespace

void SendGetBlocks(CPeer* pfrom, const CBlockIndexEntry* pindexBegin, const uint256& hashStop) {
    if (pindexBegin == pfrom->pindexLastGetBlocksFrom && hashStop == pfrom->hashLastGetBlocksTo) return;
    pfrom->pindexLastGetBlocksFrom = pindexBegin;
    pfrom->hashLastGetBlocksTo = hashStop;
    pfrom->QueueMessage("getblocks", CChainLocator(pindexBegin), hashStop);
}

void AnnounceNewTip(const uint256& hashBlock, int nNewHeight) {
    const CInv inv(INV_BLOCK, hashBlock);
    LOCK(cs_vNodes);
    for (CPeer* pnode : vNodes) {
        // 64 bits: a hostile peer may announce any 32-bit height.
        const int64_t nThreshold = pnode->nStartingHeight != -1
                                       ? static_cast<int64_t>(pnode->nStartingHeight) - nAnnounceHeightMargin
                                       : static_cast<int64_t>(GetCheckpointHeightEstimate());
        if (nThreshold < nNewHeight) pnode->QueueInventory(inv);
    }
}
