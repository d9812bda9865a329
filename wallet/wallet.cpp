#include "wallet/wallet.h"

#include <stdexcept>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/txcheck.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/log.h"
#include "keys/ismine.h"
#include "keys/standard.h"
#include "keys/transaction.h"
#include "wallet/walletdb.h"

int64_t nMinInput = DEFAULT_MIN_INPUT;
int64_t nPayTxFee = 0;

namespace {

// Adds a value that lies in the money range to a sum that does, so nothing can overflow.
void AddInRange(int64_t& nSum, int64_t nValue, const char* pszError) {
    nSum += nValue;
    if (!IsMoneyInRange(nSum)) throw std::runtime_error(pszError);
}

// The balances wrap as plain 64-bit sums do, never through signed overflow.
template <typename F>
int64_t SumOverWallet(const std::map<uint256, CWalletTx>& mapWallet, F fnAmount) {
    uint64_t nTotal = 0;
    for (const auto& [hash, wtx] : mapWallet) nTotal += static_cast<uint64_t>(fnAmount(wtx));
    return static_cast<int64_t>(nTotal);
}

}  // namespace

CWallet::CWallet(const std::string& strWalletFileIn) : strFileName(strWalletFileIn) {}

bool CWallet::SetMaxFileVersion(int32_t nVersion) {
    if (nVersion < nFormatVersion) return false;
    nMaxFormatVersion = nVersion;
    return true;
}

bool CWallet::GetWalletFileName(std::string& strOut) const {
    if (!fHasFile) return false;
    strOut = strFileName;
    return true;
}

bool CWallet::IsMine(const CTxOut& txout) const { return ::IsMine(*this, txout.scriptPubKey); }

bool CWallet::IsMine(const CTxIn& txin) const {
    LOCK(cs_wallet);
    const auto it = mapWallet.find(txin.prevout.hash);
    if (it == mapWallet.end()) return false;
    const CWalletTx& prev = it->second;
    return txin.prevout.n < prev.vout.size() && IsMine(prev.vout[txin.prevout.n]);
}

bool CWallet::IsMine(const CTransaction& tx) const {
    for (const CTxOut& txout : tx.vout)
        if (IsMine(txout) && txout.nValue >= nMinInput) return true;
    return false;
}

int64_t CWallet::GetDebit(const CTxIn& txin) const {
    LOCK(cs_wallet);
    const auto it = mapWallet.find(txin.prevout.hash);
    if (it == mapWallet.end()) return 0;
    const CWalletTx& prev = it->second;
    if (txin.prevout.n >= prev.vout.size() || !IsMine(prev.vout[txin.prevout.n])) return 0;
    return prev.vout[txin.prevout.n].nValue;
}

int64_t CWallet::GetDebit(const CTransaction& tx) const {
    int64_t nDebit = 0;
    for (const CTxIn& txin : tx.vin) {
        const int64_t nValue = GetDebit(txin);
        // A stored output outside the range must not overflow the sum before the check.
        if (!IsMoneyInRange(nValue)) throw std::runtime_error("CWallet::GetDebit() : value out of range");
        AddInRange(nDebit, nValue, "CWallet::GetDebit() : value out of range");
    }
    return nDebit;
}

int64_t CWallet::GetCredit(const CTxOut& txout) const {
    if (!IsMoneyInRange(txout.nValue)) throw std::runtime_error("CWallet::GetCredit() : value out of range");
    return IsMine(txout) ? txout.nValue : 0;
}

int64_t CWallet::GetCredit(const CTransaction& tx) const {
    int64_t nCredit = 0;
    for (const CTxOut& txout : tx.vout) AddInRange(nCredit, GetCredit(txout), "CWallet::GetCredit() : value out of range");
    return nCredit;
}

bool CWallet::IsChangeOutput(const CTxOut& txout) const {
    CDestination dest;
    if (!DestinationFromScript(txout.scriptPubKey, dest)) return false;
    if (!::IsMine(*this, dest)) return false;
    LOCK(cs_wallet);
    return !mapAddressBook.count(dest);
}

int64_t CWallet::GetBalance() const {
    LOCK(cs_wallet);
    // IsConfirmed answers false for a transaction that is not final.
    return SumOverWallet(mapWallet, [](const CWalletTx& wtx) { return wtx.IsConfirmed() ? wtx.GetAvailableCredit() : 0; });
}

int64_t CWallet::GetUnconfirmedBalance() const {
    LOCK(cs_wallet);
    return SumOverWallet(mapWallet, [](const CWalletTx& wtx) { return wtx.IsConfirmed() ? 0 : wtx.GetAvailableCredit(); });
}

int64_t CWallet::GetImmatureBalance() const {
    LOCK(cs_wallet);
    return SumOverWallet(mapWallet, [this](const CWalletTx& wtx) {
        return wtx.IsCoinbase() && wtx.GetBlocksUntilMature() > 0 && wtx.GetConfirmations() >= 2 ? GetCredit(wtx) : 0;
    });
}

void CWallet::ClearCachedAmounts() {
    LOCK(cs_wallet);
    for (auto& [hash, wtx] : mapWallet) wtx.ClearCaches();
}

void CWallet::NotifyTransactionUpdated(const uint256& hashTx) {
    LOCK(cs_wallet);
    if (mapWallet.count(hashTx)) TransactionChangedSignal(this, hashTx, CHANGE_UPDATED);
}

bool CWallet::GetWalletTx(const uint256& hashTx, CWalletTx& wtxOut) const {
    LOCK(cs_wallet);
    const auto it = mapWallet.find(hashTx);
    if (it == mapWallet.end()) return false;
    wtxOut = it->second;
    return true;
}

void CWallet::PrintForBlock(const CBlock& block) {
    {
        LOCK(cs_wallet);
        const auto it = block.vtx.empty() ? mapWallet.end() : mapWallet.find(block.vtx[0].GetId());
        if (it != mapWallet.end()) {
            const CWalletTx& wtx = it->second;
            DebugPrintf("    mine:  %d  %d  %lld", wtx.GetConfirmations(), wtx.GetBlocksUntilMature(),
                        static_cast<long long>(wtx.GetCachedCredit()));
        }
    }
    DebugPrintf("\n");
}

bool CWallet::AddToWalletIfMine(const CTransaction& tx, CBlock* pblock, bool fUpdate, bool) {
    const uint256 hashTx = tx.GetId();
    LOCK(cs_wallet);
    const bool fExisted = mapWallet.count(hashTx) != 0;
    if (fExisted && !fUpdate) return false;
    if (fExisted || IsMine(tx) || SpendsWalletCoins(tx)) {
        CWalletTx wtx(this, tx);
        if (pblock) wtx.SetMerkleBranch(pblock);
        return AddToWallet(wtx);
    }
    WalletUpdateSpent(tx);
    return false;
}

bool CWallet::AddToWallet(const CWalletTx& wtxIn) {
    const uint256 hashTx = wtxIn.GetId();
    LOCK(cs_wallet);
    const auto [it, fInsertedNew] = mapWallet.try_emplace(hashTx, wtxIn);
    CWalletTx& wtx = it->second;
    wtx.SetOwnerWallet(this);
    bool fUpdated = false;
    if (fInsertedNew) {
        wtx.nReceivedTime = static_cast<uint32_t>(GetNetworkTime());
    } else {
        if (wtxIn.hashContainingBlock != 0 && wtxIn.hashContainingBlock != wtx.hashContainingBlock) {
            wtx.hashContainingBlock = wtxIn.hashContainingBlock;
            fUpdated = true;
        }
        if (wtxIn.nPosInBlock != -1 && (wtxIn.vBranch != wtx.vBranch || wtxIn.nPosInBlock != wtx.nPosInBlock)) {
            wtx.vBranch = wtxIn.vBranch;
            wtx.nPosInBlock = wtxIn.nPosInBlock;
            fUpdated = true;
        }
        if (wtxIn.fCreatedByWallet && wtxIn.fCreatedByWallet != wtx.fCreatedByWallet) {
            wtx.fCreatedByWallet = wtxIn.fCreatedByWallet;
            fUpdated = true;
        }
        fUpdated |= wtx.MergeSpentFlags(wtxIn.vfSpent);
    }

    DebugPrintf("AddToWallet %s  %s%s\n", hashTx.ToHex().substr(0, 10).c_str(), fInsertedNew ? "new" : "",
                fUpdated ? "update" : "");

    if ((fInsertedNew || fUpdated) && !wtx.WriteToDisk()) return false;

    // The replacement of a used default key comes with the key pool's top-up and the address book.

    WalletUpdateSpent(wtx);
    TransactionChangedSignal(this, hashTx, fInsertedNew ? CHANGE_NEW : CHANGE_UPDATED);
    return true;
}

void CWallet::WalletUpdateSpent(const CTransaction& tx) {
    LOCK(cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        const auto it = mapWallet.find(txin.prevout.hash);
        if (it == mapWallet.end()) continue;
        CWalletTx& prev = it->second;
        if (prev.IsSpent(txin.prevout.n) || !IsMine(prev.vout[txin.prevout.n])) continue;
        DebugPrintf("WalletUpdateSpent found spent coin %shv %s\n", FormatAmount(prev.GetCachedCredit()).c_str(),
                    prev.GetId().ToHex().c_str());
        prev.MarkSpent(txin.prevout.n);
        prev.WriteToDisk();
        TransactionChangedSignal(this, prev.GetId(), CHANGE_UPDATED);
    }
}

void CWallet::SaveBestChain(const CChainLocator& locator) { CWalletDB(strFileName).WriteBestBlock(locator); }

void CWallet::ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPoolEntry& keypool) {
    nIndex = -1;
    keypool.vchPubKey = CPublicKey();
    LOCK(cs_wallet);
    if (setKeyPool.empty()) return;
    CWalletDB walletdb(strFileName);
    nIndex = *setKeyPool.begin();
    setKeyPool.erase(setKeyPool.begin());
    if (!walletdb.ReadPool(nIndex, keypool)) throw std::runtime_error("ReserveKeyFromKeyPool() : read failed");
    if (!HaveKey(keypool.vchPubKey.ComputeKeyID()))
        throw std::runtime_error("ReserveKeyFromKeyPool() : unknown key in key pool");
    DebugPrintf("keypool reserve %lld\n", static_cast<long long>(nIndex));
}

void CWallet::KeepKey(int64_t nIndex) {
    if (fHasFile) CWalletDB(strFileName).ErasePool(nIndex);
    DebugPrintf("keypool keep %lld\n", static_cast<long long>(nIndex));
}

void CWallet::ReturnKey(int64_t nIndex) {
    {
        LOCK(cs_wallet);
        setKeyPool.insert(nIndex);
    }
    DebugPrintf("keypool return %lld\n", static_cast<long long>(nIndex));
}

void CWallet::ReservePoolKey(int64_t& nIndexRet, CPublicKey& pubkeyRet) {
    CKeyPoolEntry keypool;
    ReserveKeyFromKeyPool(nIndexRet, keypool);
    pubkeyRet = keypool.vchPubKey;
}

CPublicKey CWallet::GetDefaultPubKey() const {
    LOCK(cs_wallet);
    return vchDefaultKey;
}
