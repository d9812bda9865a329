#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/log.h"
#include "core/ui_signals.h"
#include "core/uint256.h"

namespace {

// The coinbase id of the block that became the tip last; guarded by cs_main.
uint256 hashPrevBestCoinbase;

}  // namespace

bool CBlock::AddToBlockIndex(uint32_t nFile, uint32_t nBlockPos) {
    const uint256 hash = GetHash();
    if (mapBlockIndex.count(hash))
        return LogError("AddToBlockIndex() : %s already exists", HashPrefix(hash, 20).c_str());

    // Entries live for the whole run: mapBlockIndex owns them.
    CBlockIndexEntry* pindexNew = new CBlockIndexEntry();
    pindexNew->nFile = nFile;
    pindexNew->nBlockPos = nBlockPos;
    CopyHeaderTo(*pindexNew);
    pindexNew->pBlockHash = &mapBlockIndex.emplace(hash, pindexNew).first->first;

    const auto itPrev = mapBlockIndex.find(hashPrevBlock);
    if (itPrev != mapBlockIndex.end()) {
        pindexNew->pprev = itPrev->second;
        pindexNew->nChainHeight = pindexNew->pprev->nChainHeight + 1;
    }
    pindexNew->bnTotalWork =
        (pindexNew->pprev ? pindexNew->pprev->bnTotalWork : CBigNum(0)) + pindexNew->GetWork();

    const CBlockIndexEntry* pindexTipBefore = pindexTip;
    {
        CTxDB txdb("r+");
        if (!txdb.TxnBegin()) return false;
        // An entry without its record would be lost at the next start while blocks above it
        // are stored, so a failed write fails the addition.
        if (!txdb.WriteBlockIndex(CBlockIndexRecord(*pindexNew))) {
            txdb.TxnAbort();
            return LogError("AddToBlockIndex() : WriteBlockIndex failed");
        }
        if (!txdb.TxnCommit()) return false;

        if (pindexNew->bnTotalWork > bnBestValidWork && !SetBestChain(txdb, pindexNew)) return false;
    }

    // The tip may have moved to a block below this one, when the connection of the blocks
    // postponed up to it stopped early: the coinbase to remember is the new tip's.
    const CBlockIndexEntry* pindexTipNow = pindexTip;
    if (pindexTipNow != pindexTipBefore) {
        NotifyWalletsTxUpdated(hashPrevBestCoinbase);
        if (pindexTipNow == pindexNew) {
            if (!vtx.empty()) hashPrevBestCoinbase = vtx[0].GetId();
        } else {
            CBlock blockTip;
            if (blockTip.ReadFromDisk(pindexTipNow) && !blockTip.vtx.empty())
                hashPrevBestCoinbase = blockTip.vtx[0].GetId();
        }
    }

    uiSignals.NotifyChainChanged();
    return true;
}
