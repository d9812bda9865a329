/*
 * Re-announces wallet transactions that the stored chain does not hold yet, either one on request
 * or, from a periodic call, those received well before the best block. Both ways end in a check of
 * the transaction index, and supporting transactions go out ahead of the one that needs them.
 */
#include <atomic>
#include <map>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/txdb.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/random.h"
#include "core/uint256.h"
#include "net/p2pprotocol.h"
#include "net/relay.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

// Process-wide re-broadcast times (GetUnixTime seconds); 0 = never ran. Only the message thread
// calls ResendWalletTransactions, one call at a time.
int64_t nNextResendTime = 0;
int64_t nLastResendTime = 0;

// Relays tx unless it is a coinbase or already in a block of the stored chain.
void RelayIfUnindexed(CTxDB& txdb, const CTransaction& tx, bool fLog) {
    if (tx.IsCoinbase()) return;
    const uint256 hash = HashSerialized(tx);
    if (txdb.HasTxIndex(hash)) return;
    if (fLog) DebugPrintf("Relaying wtx %s\n", HashPrefix(hash, 10).c_str());
    RelayTx(CInv(INV_TX, hash), tx);
}

}  // namespace

void CWalletTx::RelayWithSupportingTxs(CTxDB& txdb) {
    for (const CMerkleBranchTx& tx : vSupportingTxs) RelayIfUnindexed(txdb, tx, false);
    RelayIfUnindexed(txdb, *this, true);
}

void CWalletTx::RelayWithSupportingTxs() {
    CTxDB txdb("r");
    RelayWithSupportingTxs(txdb);
}

void CWallet::ResendWalletTransactions() {
    if (GetUnixTime() < nNextResendTime) return;
    const bool fFirst = nNextResendTime == 0;
    nNextResendTime = GetUnixTime() + static_cast<int64_t>(GetRandomBelow(1800));
    // The first call only picks a random time within the next half hour, so nothing goes out right
    // after the start.
    if (fFirst) return;
    // No best block has arrived since the last round, so this round is skipped.
    if (nBestReceivedTime < nLastResendTime) return;
    nLastResendTime = GetUnixTime();
    DebugPrintf("ResendWalletTransactions()\n");

    CTxDB txdb("r");
    LOCK(cs_wallet);
    // Keyed by receive time, so older transactions go out first and equal times are all kept. With
    // a best block received at 1000, one received at 699 is relayed and one at 700 is not.
    std::multimap<uint32_t, CWalletTx*> mapSorted;
    for (auto& [hash, wtx] : mapWallet)
        if (nBestReceivedTime - static_cast<int64_t>(wtx.nReceivedTime) > 300) mapSorted.emplace(wtx.nReceivedTime, &wtx);
    for (auto& [nTime, pwtx] : mapSorted) pwtx->RelayWithSupportingTxs(txdb);
}
