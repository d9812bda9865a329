/*
 * Brings the wallet back in line with the block chain. RescanBlockChain offers the transactions of
 * main chain blocks to AddToWalletIfMine, and ReacceptWalletTransactions compares the held
 * transactions with the transaction index to find coins spent without the wallet knowing. When it
 * finds such coins it runs the scan and then starts over, since the scan may add transactions that
 * need the same check.
 */
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/txdb.h"
#include "core/encoding.h"
#include "core/log.h"
#include "wallet/wallet.h"

// With fUpdate, a transaction the wallet already holds counts too, because AddToWallet returns
// true for it even when nothing changed; the result is then not a count of new transactions. A
// null start gives 0.
int CWallet::RescanBlockChain(CBlockIndexEntry* pindexStart, bool fUpdate) {
    int nAdded = 0;
    LOCK(cs_wallet);
    for (CBlockIndexEntry* pindex = pindexStart; pindex; pindex = pindex->pnextMain) {
        CBlock block;
        if (!block.ReadFromDisk(pindex, true)) {
            // Nothing of a block we can't read is offered; the scan goes on.
            DebugPrintf("RescanBlockChain() : cannot read block %s at height %d\n",
                        pindex->GetBlockHash().ToHex().c_str(), pindex->nChainHeight);
            continue;
        }
        for (const CTransaction& tx : block.vtx)
            if (AddToWalletIfMine(tx, &block, fUpdate, false)) nAdded++;
    }
    return nAdded;
}

void CWallet::ReacceptWalletTransactions() {
    CTxDB txdb("r");
    for (;;) {
        LOCK(cs_wallet);
        // Only tested for being empty. A coin flagged as spent below stays flagged, so a later
        // pass does not report it again and the loop can end.
        std::vector<CDiskTxPos> vMissing;
        for (auto& [hash, wtx] : mapWallet) {
            if (wtx.IsCoinbase() && wtx.IsSpent(0)) continue;
            CTxIndexEntry txindex;
            if (txdb.ReadTxIndex(wtx.GetId(), txindex)) {
                // vSpent and vout are indexed together below, so a transaction whose sizes differ
                // is left out.
                if (txindex.vSpent.size() != wtx.vout.size()) {
                    DebugPrintf("ERROR: ReacceptWalletTransactions() : txindex.vSpent.size() %d != wtx.vout.size() %d\n",
                                static_cast<int>(txindex.vSpent.size()), static_cast<int>(wtx.vout.size()));
                    continue;
                }
                // Held as unconfirmed, yet in a block: the block and branch give its depth.
                const bool fBlockFound = wtx.hashContainingBlock == 0 && wtx.SetMerkleBranch() > 0;
                bool fUpdated = false;
                for (uint32_t i = 0; i < txindex.vSpent.size(); i++) {
                    if (wtx.IsSpent(i)) continue;
                    if (!txindex.vSpent[i].IsNull() && IsMine(wtx.vout[i])) {
                        wtx.MarkSpent(i);
                        fUpdated = true;
                        vMissing.push_back(txindex.vSpent[i]);
                    }
                }
                if (fUpdated)
                    DebugPrintf("ReacceptWalletTransactions found spent coin %shv %s\n",
                                FormatAmount(wtx.GetCachedCredit()).c_str(), wtx.GetId().ToHex().c_str());
                if (fUpdated || fBlockFound) {
                    wtx.ClearCaches();
                    wtx.WriteToDisk();
                }
            } else if (!wtx.IsCoinbase()) {
                wtx.AcceptWithSupportingTxs(txdb, false);
            }
        }
        // With updates, so the transactions it finds held but unconfirmed get their blocks.
        if (vMissing.empty() || RescanBlockChain(pindexGenesis, true) == 0) return;
    }
}
