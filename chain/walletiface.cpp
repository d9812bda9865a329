/*
 * Passes each chain event on to the registered wallets one by one, and answers two questions about
 * them as a group. The hooks walk the set with a plain iterator, so a wallet must not detach from
 * inside a hook: erasing the current element would invalidate the loop.
 */
#include "chain/walletiface.h"

#include <stdexcept>

#include "keys/transaction.h"

std::set<CWalletInterface*> setpwalletRegistered;
CRecursiveMutex cs_setpwalletRegistered;

void CWalletInterface::CountPeerRequest(const uint256& hash) {
    LOCK(cs_wallet);
    // Looked up with find because operator[] would insert an entry and so begin tracking the hash.
    const auto it = mapPeerRequests.find(hash);
    if (it != mapPeerRequests.end()) it->second++;
}

void CWalletInterface::StartTrackingPeerRequests(const uint256& hash) {
    LOCK(cs_wallet);
    mapPeerRequests[hash] = 0;
}

void AttachWallet(CWalletInterface* pwallet) {
    LOCK(cs_setpwalletRegistered);
    setpwalletRegistered.insert(pwallet);
}

void DetachWallet(CWalletInterface* pwallet) {
    LOCK(cs_setpwalletRegistered);
    setpwalletRegistered.erase(pwallet);
}

void OfferTxToWallets(const CTransaction& tx, CBlock* pblock, bool fUpdate) {
    for (CWalletInterface* pwallet : setpwalletRegistered) pwallet->AddToWalletIfMine(tx, pblock, fUpdate, false);
}

void NotifyWalletsBestChain(const CChainLocator& locator) {
    for (CWalletInterface* pwallet : setpwalletRegistered) pwallet->SaveBestChain(locator);
}

void NotifyWalletsTxUpdated(const uint256& hashTx) {
    for (CWalletInterface* pwallet : setpwalletRegistered) pwallet->NotifyTransactionUpdated(hashTx);
}

void PrintWalletsForBlock(const CBlock& block) {
    for (CWalletInterface* pwallet : setpwalletRegistered) pwallet->PrintForBlock(block);
}

void CountRequestInWallets(const uint256& hash) {
    for (CWalletInterface* pwallet : setpwalletRegistered) pwallet->CountPeerRequest(hash);
}

bool IsCreatedByRegisteredWallet(const uint256& hashTx) {
    // The optional tests true whenever it holds an answer, so a wallet answering false also ends
    // the search; only nullopt moves on to the next wallet.
    for (const CWalletInterface* pwallet : setpwalletRegistered)
        if (const std::optional<bool> fCreated = pwallet->IsTxCreatedHere(hashTx)) return *fCreated;
    return false;
}

bool IsFromRegisteredWallet(const CTransaction& tx) {
    for (const CWalletInterface* pwallet : setpwalletRegistered) {
        // Starts again at 0 for each wallet, so debits of different wallets are never summed.
        int64_t nDebit = 0;
        for (const CTxIn& txin : tx.vin) {
            const int64_t nValue = pwallet->GetDebit(txin);
            // Both terms in range before the addition, so it cannot overflow.
            if (!IsMoneyInRange(nValue)) throw std::runtime_error("CWallet::GetDebit() : value out of range");
            nDebit += nValue;
            if (!IsMoneyInRange(nDebit)) throw std::runtime_error("CWallet::GetDebit() : value out of range");
        }
        // Tested after all inputs, so an out-of-range later input still throws. Wallets after the
        // first match aren't asked.
        if (nDebit > 0) return true;
    }
    return false;
}
