/*
 * Builds, records and sends the wallet's payments. A payment passes through two stages that share
 * one reserved change key: creation picks coins, signs and repeats until the fee covers the
 * finished size, then commit stores the payment with its spent marks and hands it to the pool and
 * the peers. The single-payment calls wrap both stages and turn failures into texts for the user.
 * Until the commit, the coins chosen are not marked spent; a commit that cannot be stored is
 * undone in memory as well as in the file.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "chain/blockindex.h"
#include "chain/params.h"
#include "chain/txdb.h"
#include "core/encoding.h"
#include "core/globals.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/random.h"
#include "core/ui_signals.h"
#include "keys/sign.h"
#include "keys/standard.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

// Ancestors this deep are in blocks peers know; their inputs are not followed.
constexpr int SUPPORTING_TX_DEPTH = 3;
// The wallet makes no transaction this large; the fee rules are the pool's (chain/params.h).
constexpr size_t MAX_CREATED_TX_SIZE = 100000;

// Every started step of 1,000 bytes counts, and an exact multiple already opens the next: 999
// bytes give 1, 1,000 and 1,500 give 2.
int64_t FeeSteps(size_t nBytes) { return 1 + static_cast<int64_t>(nBytes / 1000); }

}  // namespace

// Collects the ancestors a peer may lack by walking the inputs breadth first. A transaction
// already at SUPPORTING_TX_DEPTH gets an empty list.
void CWalletTx::AddSupportingTransactions(CTxDB& txdb) {
    vSupportingTxs.clear();
    if (SetMerkleBranch() < SUPPORTING_TX_DEPTH) {
        std::vector<uint256> vWorkQueue;
        for (const CTxIn& txin : vin) vWorkQueue.push_back(txin.prevout.hash);
        LOCK(pwallet->cs_wallet);
        std::set<uint256> setHandled;
        std::map<uint256, const CMerkleBranchTx*> mapWalletPrev;
        for (size_t i = 0; i < vWorkQueue.size(); i++) {
            const uint256 hash = vWorkQueue[i];
            // Two inputs, or two branches of the ancestry, may lead to the same transaction; it is
            // listed and followed once.
            if (!setHandled.insert(hash).second) continue;
            CMerkleBranchTx tx;
            // Sources are tried in order: the wallet itself, the supporting copies carried by
            // wallet transactions met earlier in this walk, then the chain's index. An ancestor
            // found in none of them is logged and left out, and the walk goes on.
            const auto itWallet = pwallet->mapWallet.find(hash);
            if (itWallet != pwallet->mapWallet.end()) {
                tx = itWallet->second;
                // These pointers lead into the wallet's own entries, so cs_wallet has to stay held
                // until the walk ends.
                for (const CMerkleBranchTx& txSupporting : itWallet->second.vSupportingTxs)
                    mapWalletPrev[txSupporting.GetId()] = &txSupporting;
            } else if (const auto itPrev = mapWalletPrev.find(hash); itPrev != mapWalletPrev.end()) {
                tx = *itPrev->second;
            } else if (!txdb.ReadTxFromIndex(hash, tx)) {
                DebugPrintf("ERROR: AddSupportingTransactions() : unsupported transaction\n");
                continue;
            }
            const int nDepth = tx.SetMerkleBranch();
            // The ancestor is added whatever its depth; the depth only decides whether its own
            // inputs are followed.
            vSupportingTxs.push_back(tx);
            if (nDepth < SUPPORTING_TX_DEPTH)
                for (const CTxIn& txin : tx.vin) vWorkQueue.push_back(txin.prevout.hash);
        }
    }
    // The walk meets a parent before the grandparent it leads to, so parent, grandparent becomes
    // grandparent, parent: the order in which they are relayed and offered to the pool.
    std::reverse(vSupportingTxs.begin(), vSupportingTxs.end());
}

// Fills wtxPayment with a signed transaction but stores nothing in the wallet. On failure inside
// the fee loop nFeeOut keeps the fee last tried, which SendMoney() uses for its error text; an
// early refusal of the payments leaves it untouched.
bool CWallet::CreateTransaction(const std::vector<std::pair<CScript, int64_t>>& vecPayments, CWalletTx& wtxPayment,
                                CReserveKey& keyChange, int64_t& nFeeOut) {
    if (vecPayments.empty()) return false;
    int64_t nValue = 0;
    for (const auto& [script, nAmount] : vecPayments)
        if (__builtin_add_overflow(nValue, nAmount, &nValue) || nValue < 0) return false;

    wtxPayment.SetOwnerWallet(this);
    LOCK2(cs_main, cs_wallet);
    CTxDB txdb("r");
    nFeeOut = nPayTxFee;
    // Size and priority are known only once the transaction is signed, so each pass builds it anew
    // with the current fee. Starting from 0, a low-priority payment of 1,500 bytes without small
    // outputs requires 2 * nMinTxFee, and the second pass is built with that. The fee only rises
    // from pass to pass, until it suffices or a pass fails.
    for (;;) {
        wtxPayment.vin.clear();
        wtxPayment.vout.clear();
        wtxPayment.fCreatedByWallet = true;
        const int64_t nTotalValue = nValue + nFeeOut;
        for (const auto& [script, nAmount] : vecPayments) wtxPayment.vout.emplace_back(nAmount, script);

        CCoinSet setCoins;
        int64_t nValueIn = 0;
        if (!SelectCoinsWithFallback(nTotalValue, setCoins, nValueIn)) return false;
        double dPriority = 0;
        // Coin value times confirmations, summed here and divided by the size below: large, old
        // coins in a small transaction give a high priority.
        for (const auto& [pcoin, nOut] : setCoins)
            dPriority += static_cast<double>(pcoin->vout[nOut].nValue) * pcoin->GetConfirmations();

        int64_t nChange = nValueIn - nValue - nFeeOut;
        // Change too small to be worth an output of its own moves into a fee below the minimum.
        if (nFeeOut < nMinTxFee && nChange > 0 && nChange < nDustOutputLimit) {
            // Only as much moves as the fee lacks. With nMinTxFee at 1 coin and change of 0.3, a
            // fee of 0 becomes 0.3 and no change is left; a fee of 0.8 becomes 1 and 0.1 stays as
            // change.
            const int64_t nMove = std::min(nChange, nMinTxFee - nFeeOut);
            nChange -= nMove;
            nFeeOut += nMove;
        }
        if (nChange > 0) {
            const CPublicKey vchPubKey = keyChange.GetReservedKey();
            CScript scriptChange;
            AssignDestination(scriptChange, vchPubKey.ComputeKeyID());
            // The position is below the number of payments, so the change never comes last; with
            // one payment it is always output 0.
            const int nPos = GetRandomIntBelow(static_cast<int>(wtxPayment.vout.size()));
            wtxPayment.vout.insert(wtxPayment.vout.begin() + nPos, CTxOut(nChange, scriptChange));
        } else {
            // An earlier pass may have reserved a key for change that this pass no longer has.
            keyChange.ReturnKey();
        }

        for (const auto& [pcoin, nOut] : setCoins)
            wtxPayment.vin.emplace_back(COutPoint(HashSerialized(static_cast<const CTransaction&>(*pcoin)), nOut));
        // Signing waits until all inputs and outputs are in place, because SIGHASH_ALL covers them
        // all. setCoins is unchanged since the loop above, so nIn counts through the coins in the
        // same order as the inputs.
        unsigned int nIn = 0;
        for (const auto& [pcoin, nOut] : setCoins)
            if (!SignInput(*this, *pcoin, wtxPayment, nIn++, SIGHASH_ALL)) return false;

        const size_t nBytes = GetSerializedSize(static_cast<const CTransaction&>(wtxPayment), SERIAL_NETWORK,
                                                NETWORK_PROTOCOL_VERSION);
        if (nBytes >= MAX_CREATED_TX_SIZE) return false;
        const int64_t nPaidFee = nPayTxFee * FeeSteps(nBytes);
        int64_t nMinFee = nMinTxFee * FeeSteps(nBytes);
        // A small transaction of high priority owes no minimum fee, but nPaidFee still applies if
        // the user set a fee rate.
        if (dPriority / static_cast<double>(nBytes) > dFreePriorityThreshold &&
            nBytes < static_cast<size_t>(nFreeTxSizeLimit))
            nMinFee = 0;
        // Comes after the free case, so a small output costs nMinTxFee even there. Change counts
        // like any other output.
        for (const CTxOut& txout : wtxPayment.vout)
            if (txout.nValue < nDustOutputLimit) nMinFee += nMinTxFee;
        if (!IsMoneyInRange(nMinFee)) nMinFee = MONEY_LIMIT;
        const int64_t nRequired = std::max(nPaidFee, nMinFee);
        if (nFeeOut >= nRequired) break;
        nFeeOut = nRequired;
    }
    // Done once, after the loop, because each pass may choose other inputs.
    wtxPayment.AddSupportingTransactions(txdb);
    wtxPayment.fReceivedTimeIsTxTime = 1;
    return true;
}

bool CWallet::CreateTransaction(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxPayment,
                                CReserveKey& keyChange, int64_t& nFeeOut) {
    return CreateTransaction({{scriptPubKey, nValue}}, wtxPayment, keyChange, nFeeOut);
}

namespace {

// What a payment's commit may change in memory, taken before it starts: a failed commit puts it
// back, so memory agrees with the file it rolled back.
struct CCommitUndo {
    // An empty optional records that the wallet had no such entry, so restoring means erasing it.
    std::map<uint256, std::optional<CWalletTx>> mapEntries;
    std::set<int64_t> setKeyPool;
    std::map<CDestination, std::string> mapAddressBook;
    CPublicKey vchDefaultKey;
    int32_t nFormatVersion = 0;
    int32_t nMaxFormatVersion = 0;

    CCommitUndo(const CWallet& wallet, const CTransaction& tx) {
        Take(wallet, tx.GetId());
        // The commit sets spent marks on the transactions these inputs refer to, so their entries
        // are saved too.
        for (const CTxIn& txin : tx.vin) Take(wallet, txin.prevout.hash);
        setKeyPool = wallet.setKeyPool;
        mapAddressBook = wallet.mapAddressBook;
        vchDefaultKey = wallet.vchDefaultKey;
        nFormatVersion = wallet.nFormatVersion;
        nMaxFormatVersion = wallet.nMaxFormatVersion;
    }
    void Take(const CWallet& wallet, const uint256& hash) {
        const auto it = wallet.mapWallet.find(hash);
        // When two inputs spend outputs of one transaction, the second emplace changes nothing.
        mapEntries.emplace(hash, it == wallet.mapWallet.end() ? std::nullopt : std::optional<CWalletTx>(it->second));
    }
    // Keys a failed top-up generated stay in the key store; no pool index or default key names
    // them any more, so they are never handed out.
    void Restore(CWallet& wallet) const {
        for (const auto& [hash, entry] : mapEntries) {
            if (entry) {
                wallet.mapWallet.insert_or_assign(hash, *entry);
                wallet.TransactionChangedSignal(&wallet, hash, CHANGE_UPDATED);
            } else if (wallet.mapWallet.erase(hash)) {
                wallet.TransactionChangedSignal(&wallet, hash, CHANGE_DELETED);
            }
        }
        wallet.setKeyPool = setKeyPool;
        wallet.mapAddressBook = mapAddressBook;
        wallet.vchDefaultKey = vchDefaultKey;
        wallet.nFormatVersion = nFormatVersion;
        wallet.nMaxFormatVersion = nMaxFormatVersion;
    }
};

}  // namespace

// Returns false in two different states. If storing fails, memory and file are as before; if the
// pool refuses the payment afterwards, the payment and its spent marks stay recorded.
bool CWallet::CommitTransaction(CWalletTx& wtxPayment, CReserveKey& keyChange) {
    LOCK2(cs_main, cs_wallet);
    DebugPrintf("CommitTransaction:\n%s", wtxPayment.ToString().c_str());
    const uint256 hashTx = wtxPayment.GetId();
    {
        const CCommitUndo undo(*this, wtxPayment);
        // The reserved index is already out of setKeyPool, so the snapshot lacks it. It is read
        // before KeepKey() and put back by hand after a failure; -1 means no key was reserved.
        const int64_t nChangeIndex = keyChange.GetPoolIndex();
        // The whole commit is one transaction of the file: a payment recorded without its spent
        // marks or key keep, or the other way round, would be relayed at the next start though
        // reported as refused (a double payment once the user pays again).
        std::optional<CWalletDB> walletdb;
        bool fStored = false;
        try {
            if (fHasFile) {
                walletdb.emplace(strFileName);
                if (!walletdb->TxnBegin()) throw std::runtime_error("cannot begin a transaction");
                // Lets the writes made further down join this transaction. The pointer refers to a
                // local object and must be cleared before that goes out of scope.
                pdbInTxn = &*walletdb;
            }
            keyChange.KeepKey();
            fStored = AddToWallet(wtxPayment);
            for (const CTxIn& txin : wtxPayment.vin) {
                if (!fStored) break;
                const auto it = mapWallet.find(txin.prevout.hash);
                // An input the wallet does not hold has no spent mark to set.
                if (it == mapWallet.end()) continue;
                CWalletTx& coin = it->second;
                coin.SetOwnerWallet(this);
                coin.MarkSpent(txin.prevout.n);
                // Written after MarkSpent(), since the spent flags are part of the record.
                fStored = coin.WriteToDisk();
                TransactionChangedSignal(this, coin.GetId(), CHANGE_UPDATED);
            }
            pdbInTxn = nullptr;
            if (fStored && walletdb) fStored = walletdb->TxnCommit();
        } catch (const std::exception& e) {
            // The database reports a failed write (a full disk) by throwing, the key pool a
            // broken entry.
            DebugPrintf("CommitTransaction() : %s\n", e.what());
            fStored = false;
        }
        // An exception skips the reset inside the try block, so it is repeated here, before any
        // undo.
        pdbInTxn = nullptr;
        if (!fStored) {
            if (walletdb) walletdb->TxnAbort();
            undo.Restore(*this);
            if (nChangeIndex != -1) setKeyPool.insert(nChangeIndex);
            DebugPrintf("CommitTransaction() : Error: the transaction could not be written to the wallet file\n");
            return false;
        }
    }
    // Zero starts the count of peer requests; GetPeerRequestCount() reports -1 for a transaction
    // without an entry.
    mapPeerRequests[hashTx] = 0;
    if (!wtxPayment.AcceptToPool()) {
        DebugPrintf("CommitTransaction() : Error: Transaction not valid");
        return false;
    }
    wtxPayment.RelayWithSupportingTxs();
    return true;
}

// Returns an empty string on success, "ABORTED" if the user declines the fee, otherwise an error
// text. On the early returns reservekey goes out of scope unkept, which gives its key back to the
// pool.
std::string CWallet::SendMoney(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxPayment, bool fAskFee) {
    CReserveKey reservekey(this);
    int64_t nFeeRequired = 0;
    if (IsKeyLocked()) {
        const std::string strError = Translate("Error: Wallet locked, unable to create transaction  ");
        DebugPrintf("SendMoney() : %s", strError.c_str());
        return strError;
    }
    if (!CreateTransaction(scriptPubKey, nValue, wtxPayment, reservekey, nFeeRequired)) {
        std::string strError;
        // Tells a missing fee from other failures: with a balance of 100 coins, a payment of 100
        // and a required fee of 2, 102 exceeds 100 and the fee is named.
        if (nValue + nFeeRequired > GetBalance())
            strError = FormatString(Translate("Error: This transaction requires a transaction fee of at least %s because of "
                                              "its amount, complexity, or use of recently received funds  ")
                                        .c_str(),
                                    FormatAmount(nFeeRequired).c_str());
        else
            strError = Translate("Error: Transaction creation failed  ");
        DebugPrintf("SendMoney() : %s", strError.c_str());
        return strError;
    }
    if (fAskFee && !uiSignals.ConfirmFee(nFeeRequired, Translate("Sending..."))) return "ABORTED";
    if (!CommitTransaction(wtxPayment, reservekey))
        return Translate("Error: The transaction was rejected.  This might happen if some of the coins in your wallet "
                         "were already spent, such as if you used a copy of wallet.dat and coins were spent in the copy "
                         "but not marked as spent here.");
    return "";
}

std::string CWallet::SendToDestination(const CDestination& dest, int64_t nValue, CWalletTx& wtxPayment, bool fAskFee) {
    if (nValue <= 0) return Translate("Invalid amount");
    // A first check with the user's fee setting only; the fee loop may still ask for more and fail
    // later.
    if (nValue + nPayTxFee > GetBalance()) return Translate("Insufficient funds");
    CScript scriptPubKey;
    AssignDestination(scriptPubKey, dest);
    return SendMoney(scriptPubKey, nValue, wtxPayment, fAskFee);
}
