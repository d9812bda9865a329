/*
 * Moves the best chain to a block with more work. SetBestChain either stores the genesis block,
 * extends the tip through SetBestChainInner or switches branches through Reorganize; the last two
 * check and index blocks with ConnectBlock. The database transaction is begun first and the blocks
 * are checked and written inside it. The forward links, the pool and the tip globals change only
 * after a commit, so a refused block leaves them on the old chain. InvalidChainFound records the
 * work of a refused branch.
 */
#include "chain/connect.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/download.h"
#include "chain/mempool.h"
#include "chain/params.h"
#include "chain/reward.h"
#include "chain/txcheck.h"
#include "chain/txdb.h"
#include "chain/txinputs.h"
#include "chain/walletiface.h"
#include "chain/warnings.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/log.h"
#include "core/logsource.h"
#include "core/options.h"
#include "core/threads.h"
#include "core/ui_signals.h"
#include "core/uint256.h"
#include "keys/transaction.h"

namespace {

// Blocks of the tip and its ancestors whose versions are counted for the upgrade line.
constexpr int nVersionCountSpan = 100;
// Work of this many tip blocks beyond the best chain before a known invalid chain is suspicious.
constexpr int nInvalidChainMarginBlocks = 6;

std::string FormatBlockTime(uint32_t nTime) {
    return FormatUtcTime("%x %H:%M:%S", nTime);
}

// The parent's stored record with hashNext as its forward hash.
bool WriteParentRecord(CTxDB& txdb, const CBlockIndexEntry* pindex, const uint256& hashNext) {
    // Callers must test pprev first. hashNext is set by hand because the parent's pnextMain in
    // memory changes only after the commit.
    CBlockIndexRecord record(*pindex->pprev);
    record.hashNext = hashNext;
    return txdb.WriteBlockIndex(record);
}

void RunBlockNotifyThread(void* pArg) {
    const std::unique_ptr<std::string> pstrCommand(static_cast<std::string*>(pArg));
    runCommand(*pstrCommand);
}

void StartBlockNotify(const uint256& hashBlock) {
    const std::string strCommand = GetOption("-blocknotify", "");
    if (strCommand.empty()) return;
    auto pstrCommand = std::make_unique<std::string>(FormatBlockNotifyCommand(strCommand, hashBlock));
    // The thread owns the text once it runs; a thread that never started leaves it here.
    if (CreateDetachedThread(RunBlockNotifyThread, pstrCommand.get())) pstrCommand.release();
}

}  // namespace

// Replaces each %s with the block hash and leaves other percent signs alone: "echo %s %d" keeps
// its %d. The search resumes behind the placeholder in strCommand, so inserted text is never
// scanned.
std::string FormatBlockNotifyCommand(const std::string& strCommand, const uint256& hashBlock) {
    const std::string strHash = hashBlock.ToHex();
    std::string strResult;
    strResult.reserve(strCommand.size() + strHash.size());
    for (size_t nPos = 0;;) {
        const size_t nFound = strCommand.find("%s", nPos);
        if (nFound == std::string::npos) {
            strResult.append(strCommand, nPos, std::string::npos);
            return strResult;
        }
        strResult.append(strCommand, nPos, nFound - nPos);
        strResult += strHash;
        nPos = nFound + 2;
    }
}

bool CBlock::ConnectBlock(CTxDB& txdb, CBlockIndexEntry* pindex) {
    if (!CheckBlock()) return false;
    return ConnectCheckedBlock(*this, txdb, pindex);
}

// Expects a block that has passed CheckBlock and an open transaction on txdb. On false some rows
// may already be written, and the caller must abort the transaction to drop them.
bool ConnectCheckedBlock(CBlock& block, CTxDB& txdb, CBlockIndexEntry* pindex) {
    std::vector<CTransaction>& vtx = block.vtx;
    // The two rules start one second apart: a block timed exactly at nP2SHSwitchTime gets the
    // strict script rule but not the overwrite rule; one second later both apply.
    const bool fStrictPayToScriptHash = static_cast<int64_t>(pindex->nTime) >= nP2SHSwitchTime;
    const bool fNoOverwrite = static_cast<int64_t>(pindex->nTime) > nP2SHSwitchTime;

    // File offset of the first transaction, behind the header and the transaction count. With
    // nBlockPos 1000 and 300 transactions the count takes 3 bytes, giving 1003 plus HEADER_SIZE.
    uint32_t nTxPos =
        pindex->nBlockPos + static_cast<uint32_t>(CBlock::HEADER_SIZE + GetSizeOfCompactSize(vtx.size()));
    TxTestPool mapQueuedChanges;
    int64_t nFees = 0;
    unsigned int nSigOps = 0;
    {
        size_t nInputs = 0;
        for (const CTransaction& tx : vtx) nInputs += tx.vin.size();
        // Released before anything is written, so that nothing the wallets do with the block
        // waits for the pool.
        CInputChecks checks(nInputs);
        for (CTransaction& tx : vtx) {
            const uint256 hashTx = tx.GetId();
            if (fNoOverwrite) {
                // An id already in the index may be stored again only when the old outputs are
                // fully spent. A null slot in vSpent is an unspent output, which the new entry
                // would wipe out.
                CTxIndexEntry txindexOld;
                if (txdb.ReadTxIndex(hashTx, txindexOld))
                    for (const CDiskTxPos& pos : txindexOld.vSpent)
                        if (pos.IsNull()) {
                            checks.Complete();  // an earlier failing input is still reported
                            return false;
                        }
            }

            nSigOps += CountSigOps(tx);
            if (nSigOps > BLOCK_SIGOP_LIMIT) {
                // Pending input checks are finished first: if one fails, the block is refused for
                // that, without the penalty for too many signature operations.
                if (!checks.Complete()) return false;
                LogError("ConnectBlock() : too many sigops");
                block.nPenalty += 100;
                return false;
            }

            const CDiskTxPos posThisTx(pindex->nFile, pindex->nBlockPos, nTxPos);
            if (!tx.IsCoinbase()) {
                FetchedInputs mapInputs;
                bool fInvalid = false;
                if (!FetchInputs(tx, txdb, mapQueuedChanges, true, false, mapInputs, fInvalid, &checks)) return false;
                if (fStrictPayToScriptHash) {
                    // This count needs the outputs being spent, so it waits for FetchInputs and
                    // comes before mapInputs is moved away. It adds to the same block-wide total,
                    // hence the second test.
                    nSigOps += CountP2SHSigOps(tx, mapInputs);
                    if (nSigOps > BLOCK_SIGOP_LIMIT) {
                        if (!checks.Complete()) return false;
                        LogError("ConnectBlock() : too many sigops");
                        block.nPenalty += 100;
                        return false;
                    }
                }
                // FetchInputs checked every output index, so the sum can't throw; taken first, the
                // inputs can move on to the checks that keep them.
                const int64_t nValueIn = ComputeValueIn(tx, mapInputs);
                if (!ConnectInputs(tx, std::move(mapInputs), mapQueuedChanges, posThisTx, pindex, true, false,
                                   fStrictPayToScriptHash, &checks))
                    return false;
                // Each fee is within 0 ... MONEY_LIMIT (ConnectInputs checked). The sum stops at
                // MONEY_LIMIT: the coinbase can never claim more (its outputs are range-checked), so
                // no outcome changes, and the sum and the reward added to it cannot overflow.
                nFees = std::min(nFees + (nValueIn - tx.GetValueOut()), MONEY_LIMIT);
            }

            // Queued after the transaction's own inputs are connected, so that later transactions
            // in the block can spend its outputs but it can't spend itself.
            mapQueuedChanges[hashTx] = CTxIndexEntry(posThisTx, tx.vout.size());
            nTxPos += static_cast<uint32_t>(GetSerializedSize(tx, SERIAL_DISK, CLIENT_VERSION_NUMBER));
        }
        if (!checks.Complete()) return false;
    }

    for (const auto& [hashTx, txindex] : mapQueuedChanges)
        if (!txdb.UpdateTxIndex(hashTx, txindex)) return LogError("ConnectBlock() : UpdateTxIndex failed");

    const uint256 hashPrev = pindex->pprev ? pindex->pprev->GetBlockHash() : uint256();
    // The coinbase may claim less than the reward with fees, but not more. A refusal here comes
    // after the index writes, so it relies on the caller's abort.
    if (vtx[0].GetValueOut() > ComputeBlockReward(pindex->nChainHeight, nFees, hashPrev)) return false;

    if (pindex->pprev && !WriteParentRecord(txdb, pindex, pindex->GetBlockHash()))
        return LogError("ConnectBlock() : WriteBlockIndex failed");

    for (const CTransaction& tx : vtx) OfferTxToWallets(tx, &block, true);
    return true;
}

bool CBlock::DisconnectBlock(CTxDB& txdb, CBlockIndexEntry* pindex) {
    // Backwards, because a transaction may spend an output of an earlier one in the same block:
    // the spender has to be undone while the earlier entry still exists.
    for (auto it = vtx.rbegin(); it != vtx.rend(); ++it)
        if (!DisconnectInputs(*it, txdb)) return false;

    if (pindex->pprev && !WriteParentRecord(txdb, pindex, uint256()))
        return LogError("DisconnectBlock() : WriteBlockIndex failed");
    return true;
}

// Switches from the tip's branch to the one ending in pindexNew, inside the transaction the caller
// began. It commits by itself on success; when a block fails, the caller aborts, and the pnextMain
// links and the pool are still untouched.
bool Reorganize(CTxDB& txdb, CBlockIndexEntry* pindexNew) {
    DebugPrintf("REORGANIZE\n");

    CBlockIndexEntry* pfork = pindexTip;
    CBlockIndexEntry* plonger = pindexNew;
    if (pfork == nullptr) return LogError("Reorganize() : pfork->pprev is null");
    // Finds the fork by stepping both sides down in turn. With the tip at 100, pindexNew at 103
    // and the fork at 98, plonger drops to 100, pfork to 99, plonger to 99, pfork to 98 and
    // plonger to 98, where they meet.
    while (pfork != plonger) {
        while (plonger->nChainHeight > pfork->nChainHeight) {
            plonger = plonger->pprev;
            if (plonger == nullptr) return LogError("Reorganize() : plonger->pprev is null");
        }
        if (pfork == plonger) break;
        pfork = pfork->pprev;
        if (pfork == nullptr) return LogError("Reorganize() : pfork->pprev is null");
    }

    std::vector<CBlockIndexEntry*> vDisconnect;
    for (CBlockIndexEntry* pindex = pindexTip; pindex != pfork; pindex = pindex->pprev)
        vDisconnect.push_back(pindex);
    std::vector<CBlockIndexEntry*> vConnect;
    for (CBlockIndexEntry* pindex = pindexNew; pindex != pfork; pindex = pindex->pprev)
        vConnect.push_back(pindex);
    std::reverse(vConnect.begin(), vConnect.end());

    const std::string strFork = HashPrefix(pfork->GetBlockHash(), 20);
    DebugPrintf("REORGANIZE: Disconnect %i blocks; %s..%s\n", static_cast<int>(vDisconnect.size()),
                strFork.c_str(), HashPrefix(pindexTip->GetBlockHash(), 20).c_str());
    DebugPrintf("REORGANIZE: Connect %i blocks; %s..%s\n", static_cast<int>(vConnect.size()), strFork.c_str(),
                HashPrefix(pindexNew->GetBlockHash(), 20).c_str());

    // Transactions of the dropped blocks are offered to the pool again, except coinbases, which
    // are valid only inside their block.
    std::vector<CTransaction> vResurrect;
    for (CBlockIndexEntry* pindex : vDisconnect) {
        CBlock block;
        if (!block.ReadFromDisk(pindex)) return LogError("Reorganize() : ReadFromDisk for disconnect failed");
        if (!block.DisconnectBlock(txdb, pindex))
            return LogError("Reorganize() : DisconnectBlock %s failed",
                            HashPrefix(pindex->GetBlockHash(), 20).c_str());
        for (const CTransaction& tx : block.vtx)
            if (!tx.IsCoinbase()) vResurrect.push_back(tx);
    }

    std::vector<CTransaction> vDelete;
    for (CBlockIndexEntry* pindex : vConnect) {
        CBlock block;
        if (!block.ReadFromDisk(pindex)) return LogError("Reorganize() : ReadFromDisk for connect failed");
        if (!block.ConnectBlock(txdb, pindex))
            return LogError("Reorganize() : ConnectBlock %s failed",
                            HashPrefix(pindex->GetBlockHash(), 20).c_str());
        vDelete.insert(vDelete.end(), block.vtx.begin(), block.vtx.end());
    }

    if (!txdb.WriteHashBestChain(pindexNew->GetBlockHash()))
        return LogError("Reorganize() : WriteHashBestChain failed");
    if (!txdb.TxnCommit()) return LogError("Reorganize() : TxnCommit failed");

    // Old links are cleared before new ones are set: the fork block is the parent of the lowest
    // block in both lists, and the other order would leave its pnextMain null.
    for (CBlockIndexEntry* pindex : vDisconnect)
        if (pindex->pprev) pindex->pprev->pnextMain = nullptr;
    for (CBlockIndexEntry* pindex : vConnect)
        if (pindex->pprev) pindex->pprev->pnextMain = pindex;

    // Comes after the commit, so that the pool's checks read the new chain's index. The result is
    // ignored: a transaction that no longer fits stays out.
    for (CTransaction& tx : vResurrect) AcceptToPool(tx, txdb, false);
    for (const CTransaction& tx : vDelete) mempool.Remove(tx);

    DebugPrintf("REORGANIZE: done\n");
    return true;
}

// Adds one block on top of the current best chain. The caller has begun the transaction; this
// method aborts it when the block fails and otherwise commits it.
bool CBlock::SetBestChainInner(CTxDB& txdb, CBlockIndexEntry* pindexNew) {
    const uint256 hash = GetHash();
    if (!ConnectBlock(txdb, pindexNew) || !txdb.WriteHashBestChain(hash)) {
        txdb.TxnAbort();
        InvalidChainFound(pindexNew);
        return false;
    }
    if (!txdb.TxnCommit()) return LogError("SetBestChain() : TxnCommit failed");

    if (pindexNew->pprev) pindexNew->pprev->pnextMain = pindexNew;
    for (const CTransaction& tx : vtx) mempool.Remove(tx);
    return true;
}

// Returns true once the chain has moved, even if it stopped short of pindexNew: after a branch
// switch, a postponed block that fails leaves the tip at the last one connected.
bool CBlock::SetBestChain(CTxDB& txdb, CBlockIndexEntry* pindexNew) {
    // These lines are the chain's, not the sender's: a block gets here only with more work than
    // the best chain, which no flood can bring.
    CLogSourceScope logscope(nullptr);
    const uint256 hash = GetHash();
    if (!txdb.TxnBegin()) return LogError("SetBestChain() : TxnBegin failed");

    // The block the database now names as the tip.
    CBlockIndexEntry* pindexConnected = pindexNew;
    // The genesis block skips ConnectBlock: only its hash is written here, so its transactions get
    // no index entries.
    if (pindexGenesis == nullptr && hash == hashGenesisBlock) {
        if (!txdb.WriteHashBestChain(hash)) {
            txdb.TxnAbort();
            return LogError("SetBestChain() : WriteHashBestChain failed");
        }
        if (!txdb.TxnCommit()) return LogError("SetBestChain() : TxnCommit failed");
        pindexGenesis = pindexNew;
    } else if (hashPrevBlock == hashBestChain) {
        if (!SetBestChainInner(txdb, pindexNew)) return LogError("SetBestChain() : SetBestChainInner failed");
    } else {
        // Only the branch up to its first entry with more work than the tip goes into the one
        // transaction of the reorganization; the rest follow one transaction each.
        const CBigNum bnTipWork = pindexTip ? pindexTip->bnTotalWork : CBigNum(0);
        CBlockIndexEntry* pindexIntermediate = pindexNew;
        std::vector<CBlockIndexEntry*> vpindexPostponed;
        // With tip work 100 and branch works 98, 104, 110 and 116, the walk postpones 116 and 110
        // and stops at 104, whose parent doesn't beat the tip. The switch itself thus already ends
        // in a stronger chain.
        while (pindexIntermediate->pprev && pindexIntermediate->pprev->bnTotalWork > bnTipWork) {
            vpindexPostponed.push_back(pindexIntermediate);
            pindexIntermediate = pindexIntermediate->pprev;
        }
        if (!vpindexPostponed.empty())
            DebugPrintf("Postponing %i reconnects\n", static_cast<int>(vpindexPostponed.size()));

        if (!Reorganize(txdb, pindexIntermediate)) {
            txdb.TxnAbort();
            InvalidChainFound(pindexNew);
            return LogError("SetBestChain() : Reorganize failed");
        }
        pindexConnected = pindexIntermediate;

        // Lowest block first, so 110 goes before 116. Each has its own commit, so a break keeps
        // what was connected before it.
        for (auto it = vpindexPostponed.rbegin(); it != vpindexPostponed.rend(); ++it) {
            CBlock block;
            if (!block.ReadFromDisk(*it)) {
                DebugPrintf("SetBestChain() : ReadFromDisk failed\n");
                break;
            }
            if (!txdb.TxnBegin()) {
                DebugPrintf("SetBestChain() : TxnBegin 2 failed\n");
                break;
            }
            if (!block.SetBestChainInner(txdb, *it)) break;
            pindexConnected = *it;
        }
    }

    const bool fDownloading = IsDownloadingBlocks();
    if (!fDownloading) NotifyWalletsBestChain(CChainLocator(pindexConnected));

    // Taken from pindexConnected, not from this block, because postponed blocks may have been left
    // out. These globals must agree with the hash the database names.
    hashBestChain = pindexConnected->GetBlockHash();
    pindexTip = pindexConnected;
    nBestHeight = pindexConnected->nChainHeight;
    bnBestValidWork = pindexConnected->bnTotalWork;
    nBestReceivedTime = GetUnixTime();
    nUpdateCounter++;
    DebugPrintf("SetBestChain: new best=%s  height=%d  work=%s  date=%s\n",
                HashPrefix(hashBestChain, 20).c_str(), nBestHeight, bnBestValidWork.ToString().c_str(),
                FormatBlockTime(pindexConnected->nTime).c_str());

    if (!fDownloading) {
        int nUpgraded = 0;
        const CBlockIndexEntry* pindex = pindexConnected;
        for (int i = 0; i < nVersionCountSpan && pindex != nullptr; i++, pindex = pindex->pprev)
            if (pindex->nVersion > 1) nUpgraded++;
        if (nUpgraded > 0)
            DebugPrintf("SetBestChain: %d of last 100 blocks above version %d\n", nUpgraded, 1);

        // Runs once per call, for the final tip, even when a branch switch connected several
        // blocks.
        StartBlockNotify(hashBestChain);
    }
    return true;
}

void InvalidChainFound(const CBlockIndexEntry* pindexNew) {
    if (pindexNew->bnTotalWork > bnBestInvalidWork) {
        bnBestInvalidWork = pindexNew->bnTotalWork;
        {
            // A separate handle, outside the transaction the callers above have aborted, so the
            // abort doesn't undo this record. The scope closes it before listeners are told.
            CTxDB txdb("r+");
            if (!txdb.WriteBestInvalidWork(bnBestInvalidWork))
                LogError("InvalidChainFound() : WriteBestInvalidWork failed");
        }
        uiSignals.NotifyChainChanged();
    }
    DebugPrintf("InvalidChainFound: invalid block=%s  height=%d  work=%s  date=%s\n",
                HashPrefix(pindexNew->GetBlockHash(), 20).c_str(), pindexNew->nChainHeight,
                pindexNew->bnTotalWork.ToString().c_str(), FormatBlockTime(pindexNew->nTime).c_str());
    const CBlockIndexEntry* pindexBest = pindexTip;
    DebugPrintf("InvalidChainFound:  current best=%s  height=%d  work=%s  date=%s\n",
                HashPrefix(hashBestChain, 20).c_str(), nBestHeight, bnBestValidWork.ToString().c_str(),
                FormatBlockTime(pindexBest ? pindexBest->nTime : 0).c_str());
    // With a tip block of work 10 and a best chain of 1000, the warning is logged once invalid
    // work exceeds 1060.
    if (pindexBest &&
        bnBestInvalidWork > bnBestValidWork + pindexBest->GetWork() * CBigNum(nInvalidChainMarginBlocks))
        DebugPrintf("InvalidChainFound: %s\n", pszInvalidChainWarning);
}
