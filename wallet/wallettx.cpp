/*
 * Keeps the wallet's own data about a transaction: spent flags, cached sums, account fields and
 * copies of supporting transactions. Amounts are worked out by the owning wallet, so an owner must
 * be set before sums are asked for or the record is written. The sums are cached until the owner
 * changes or, for the available credit, a spent flag is set. From these come the confirmation
 * test, the per-account totals and the hand-over to the pool.
 */
#include "wallet/wallettx.h"

#include <optional>
#include <stdexcept>

#include "chain/mempool.h"
#include "chain/txcheck.h"
#include "chain/txdb.h"
#include "core/log.h"
#include "keys/standard.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

void CWalletTx::ResetWalletFields() {
    pwallet = nullptr;
    vSupportingTxs.clear();
    mapFields.clear();
    vFormFields.clear();
    fReceivedTimeIsTxTime = 0;
    nReceivedTime = 0;
    fCreatedByWallet = false;
    strFromAccount.clear();
    vfSpent.clear();
    fBranchChecked = false;
    ClearCaches();
    nDebitCached = nCreditCached = nAvailableCreditCached = 0;
}

// Packs the members that have no place of their own in the record into a copy of mapFields. Spent
// flags become one digit per output: flags 1, 0, 1 give "101", and nAnySpent becomes 1.
std::map<std::string, std::string> CWalletTx::FieldsToWrite(unsigned char& nAnySpent) const {
    std::map<std::string, std::string> mapWritten = mapFields;
    mapWritten["fromaccount"] = strFromAccount;
    std::string strSpent;
    nAnySpent = 0;
    for (char fSpent : vfSpent) {
        strSpent += fSpent ? '1' : '0';
        if (fSpent) nAnySpent = 1;
    }
    mapWritten["spent"] = strSpent;
    return mapWritten;
}

// The reverse of FieldsToWrite(). Digits are appended, so vfSpent must be empty on entry. The keys
// are then erased because the members now hold the values; "version" is dropped and not written
// again.
void CWalletTx::TakeSpecialFields(bool fAnySpent) {
    const auto itAccount = mapFields.find("fromaccount");
    strFromAccount = itAccount == mapFields.end() ? std::string() : itAccount->second;
    const auto itSpent = mapFields.find("spent");
    if (itSpent != mapFields.end()) {
        for (char c : itSpent->second) vfSpent.push_back(c != '0');
    } else {
        // Without a digit string the single flag is all there is, so it applies to every output.
        vfSpent.assign(vout.size(), fAnySpent);
    }
    mapFields.erase("fromaccount");
    mapFields.erase("version");
    mapFields.erase("spent");
}

bool CWalletTx::WriteToDisk() const {
    std::optional<CWalletDB> walletdbOwn;
    return pwallet->WalletDB(walletdbOwn).WriteTx(GetId(), *this);
}

void CWalletTx::SetOwnerWallet(const CWallet* pwalletIn) {
    pwallet = pwalletIn;
    // The cached sums were computed by the previous owner and may not hold for the new one.
    ClearCaches();
}

void CWalletTx::ClearCaches() {
    fDebitCached = false;
    fCreditCached = false;
    fAvailableCreditCached = false;
}

bool CWalletTx::IsSpent(uint32_t nOut) const {
    if (nOut >= vout.size()) throw std::runtime_error("CWalletTx::IsSpent() : nOut out of range");
    // vfSpent may be shorter than vout; an output without a flag counts as unspent.
    return nOut < vfSpent.size() && vfSpent[nOut];
}

void CWalletTx::MarkSpent(uint32_t nOut) {
    if (nOut >= vout.size()) throw std::runtime_error("CWalletTx::MarkSpent() : nOut out of range");
    // Gives every output a flag, new ones unspent, so that the index below is in range.
    vfSpent.resize(vout.size());
    if (!vfSpent[nOut]) {
        vfSpent[nOut] = true;
        fAvailableCreditCached = false;
    }
}

// Merges one way only: a spent output never becomes unspent. Flags 0, 1 merged with 1, 0 give 1, 1
// and return true. Entries beyond the shorter list are ignored.
bool CWalletTx::MergeSpentFlags(const std::vector<char>& vfNew) {
    bool fChanged = false;
    for (size_t i = 0; i < vfSpent.size() && i < vfNew.size(); i++) {
        if (vfNew[i] && !vfSpent[i]) {
            vfSpent[i] = true;
            fChanged = true;
            fAvailableCreditCached = false;
        }
    }
    return fChanged;
}

int64_t CWalletTx::GetCachedDebit() const {
    if (vin.empty()) return 0;
    if (fDebitCached) return nDebitCached;
    nDebitCached = pwallet->GetDebit(*this);
    fDebitCached = true;
    return nDebitCached;
}

int64_t CWalletTx::GetCachedCredit() const {
    // Tested ahead of the cache because maturity changes as the chain moves, while the cached sum
    // does not. The zero is not cached, so the real sum appears once the coinbase matures.
    if (IsCoinbase() && GetBlocksUntilMature() > 0) return 0;
    if (fCreditCached) return nCreditCached;
    nCreditCached = pwallet->GetCredit(*this);
    fCreditCached = true;
    return nCreditCached;
}

int64_t CWalletTx::GetAvailableCredit(bool fUseCache) const {
    if (IsCoinbase() && GetBlocksUntilMature() > 0) return 0;
    // With fUseCache false the sum is computed anew and still replaces the cached one.
    if (fUseCache && fAvailableCreditCached) return nAvailableCreditCached;

    int64_t nCredit = 0;
    for (size_t i = 0; i < vout.size(); i++) {
        if (i < vfSpent.size() && vfSpent[i]) continue;
        // Both terms lie in the money range, so the sum cannot overflow.
        nCredit += pwallet->GetCredit(vout[i]);
        if (!IsMoneyInRange(nCredit)) throw std::runtime_error("CWalletTx::GetAvailableCredit() : value out of range");
    }
    nAvailableCreditCached = nCredit;
    fAvailableCreditCached = true;
    return nCredit;
}

// True for a final transaction that is in a block, or that spends the wallet's coins and whose
// unconfirmed ancestors do so too. The walk stops at ancestors in a block and fails at the first
// one that is not final or not the wallet's.
bool CWalletTx::IsConfirmed() const {
    if (!IsFinalNow(*this)) return false;
    if (GetConfirmations() >= 1) return true;
    if (!SpendsWalletCoins()) return false;

    // Every ancestor is queued at most once: reached again through another path it would give
    // the same answer, and the walk would double with every level of shared ancestry.
    std::vector<const CMerkleBranchTx*> vWork;
    vWork.reserve(vSupportingTxs.size() + 1);
    vWork.push_back(this);
    std::map<uint256, const CMerkleBranchTx*> mapSupporting;
    std::set<uint256> setQueued;
    // vWork grows during the loop, hence the index; tx refers to the transaction itself, not to
    // the vector's element, and stays valid.
    for (size_t i = 0; i < vWork.size(); i++) {
        const CMerkleBranchTx& tx = *vWork[i];
        if (!IsFinalNow(tx)) return false;
        if (tx.GetConfirmations() >= 1) continue;
        if (!pwallet->SpendsWalletCoins(tx)) return false;

        // Built only when the first unconfirmed transaction needs its parents looked up.
        if (mapSupporting.empty())
            for (const CMerkleBranchTx& txSupporting : vSupportingTxs) mapSupporting[txSupporting.GetId()] = &txSupporting;
        for (const CTxIn& txin : tx.vin) {
            const auto it = mapSupporting.find(txin.prevout.hash);
            // A parent without a supporting copy cannot be judged, so the answer is no.
            if (it == mapSupporting.end()) return false;
            if (setQueued.insert(txin.prevout.hash).second) vWork.push_back(it->second);
        }
    }
    return true;
}

// Splits the transaction into what was sent and received. With a debit of 10, a payment of 7 to
// someone else and change of 2, the fee is 1 and only the 7 is listed, as sent.
void CWalletTx::GetAmounts(int64_t& nGeneratedImmature, int64_t& nGeneratedMature, CAmountList& listReceived,
                           CAmountList& listSent, int64_t& nFee, std::string& strSentAccount) const {
    nGeneratedImmature = nGeneratedMature = nFee = 0;
    listReceived.clear();
    listSent.clear();
    strSentAccount = strFromAccount;

    if (IsCoinbase()) {
        if (GetBlocksUntilMature() > 0)
            nGeneratedImmature = pwallet->GetCredit(*this);
        else
            nGeneratedMature = GetCachedCredit();
        return;
    }

    const int64_t nDebit = GetCachedDebit();
    if (nDebit > 0) nFee = nDebit - GetValueOut();

    for (const CTxOut& txout : vout) {
        CDestination dest;
        if (!DestinationFromScript(txout.scriptPubKey, dest)) {
            DebugPrintf("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n", GetId().ToHex().c_str());
            dest = CNoDestination();
        }
        // Change is left out of both lists. A payment to the wallet's own address that is not
        // change appears in both.
        if (nDebit > 0 && pwallet->IsChangeOutput(txout)) continue;
        if (nDebit > 0) listSent.emplace_back(dest, txout.nValue);
        if (pwallet->IsMine(txout)) listReceived.emplace_back(dest, txout.nValue);
    }
}

void CWalletTx::GetAmountsForAccount(const std::string& strAccount, int64_t& nGenerated, int64_t& nReceived,
                                     int64_t& nSent, int64_t& nFee) const {
    nGenerated = nReceived = nSent = nFee = 0;
    int64_t nGeneratedImmature = 0, nGeneratedMature = 0, nAllFee = 0;
    std::string strSentAccount;
    CAmountList listReceived, listSent;
    GetAmounts(nGeneratedImmature, nGeneratedMature, listReceived, listSent, nAllFee, strSentAccount);

    // Mined coins belong to the account with the empty name, and immature ones are not counted.
    if (strAccount.empty()) nGenerated = nGeneratedMature;
    if (strAccount == strSentAccount) {
        for (const auto& [dest, nValue] : listSent) nSent += nValue;
        nFee = nAllFee;
    }
    LOCK(pwallet->cs_wallet);
    for (const auto& [dest, nValue] : listReceived) {
        const auto it = pwallet->mapAddressBook.find(dest);
        // An address missing from the address book also counts for the account with the empty
        // name.
        if (it != pwallet->mapAddressBook.end() ? it->second == strAccount : strAccount.empty()) nReceived += nValue;
    }
}

// Returns -1 when requests are not tracked. A coinbase is judged by its block alone, since it is
// not relayed by itself.
int32_t CWalletTx::GetPeerRequestCount() const {
    LOCK(pwallet->cs_wallet);
    const std::map<uint256, int32_t>& mapRequests = pwallet->mapPeerRequests;
    if (IsCoinbase()) {
        if (hashContainingBlock == 0) return -1;
        const auto it = mapRequests.find(hashContainingBlock);
        return it == mapRequests.end() ? -1 : it->second;
    }
    const auto it = mapRequests.find(GetId());
    if (it == mapRequests.end()) return -1;
    int32_t nRequests = it->second;
    // Nobody asked for the transaction itself: a request for its block counts for it.
    if (nRequests == 0 && hashContainingBlock != 0) {
        const auto itBlock = mapRequests.find(hashContainingBlock);
        // In a block whose requests are not tracked, the transaction counts as requested once.
        nRequests = itBlock == mapRequests.end() ? 1 : itBlock->second;
    }
    return nRequests;
}

// Supporting transactions go first, because the pool needs the parents to check a child. Their
// results are ignored; only this transaction's own acceptance is returned.
bool CWalletTx::AcceptWithSupportingTxs(CTxDB& txdb, bool fCheckInputs) {
    LOCK(mempool.cs);
    for (CMerkleBranchTx& tx : vSupportingTxs) {
        if (tx.IsCoinbase()) continue;
        const uint256 hashTx = tx.GetId();
        if (!mempool.HasTx(hashTx) && !txdb.HasTxIndex(hashTx)) tx.AcceptToPool(txdb, fCheckInputs);
    }
    return AcceptToPool(txdb, fCheckInputs);
}

bool CWalletTx::AcceptWithSupportingTxs() {
    CTxDB txdb("r");
    return AcceptWithSupportingTxs(txdb);
}
