#pragma once
// A transaction as the wallet keeps it: the chain's merkle-branch transaction plus the wallet's
// bookkeeping (owner, unconfirmed ancestors, free fields, received time, sending account, one
// spent flag per output) and three cached amounts.
//
// Serialized form, the same in the "tx" record (disk) and in the "checkorder" message (network):
// the merkle-branch transaction; vSupportingTxs (each in merkle-branch form); mapFields with
// "fromaccount" (strFromAccount) and "spent" (one '1' or '0' per flag) added; vFormFields;
// fReceivedTimeIsTxTime and nReceivedTime (uint32 each); fCreatedByWallet (one byte); one byte
// that is 1 when any spent flag is set. Reading drops "fromaccount", "spent" and "version" from
// mapFields again: those keys never stay in it.
//
// A plain value: copies carry every field, caches and owner included. Entries of a wallet's
// mapWallet are guarded by its cs_wallet; the queries fill the caches from const members and rely
// on that lock. Depth and finality read the chain, so their callers hold cs_main too.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chain/merkletx.h"
#include "core/serialize.h"
#include "keys/destination.h"

class CTxDB;
class CWallet;

class CWalletTx : public CMerkleBranchTx {
public:
    // The owning wallet; null until set (reading clears it). Not owned.
    const CWallet* pwallet = nullptr;
    // Unconfirmed ancestors gathered when the wallet made the transaction; relayed with it.
    std::vector<CMerkleBranchTx> vSupportingTxs;
    // Free named values ("comment", "to").
    std::map<std::string, std::string> mapFields;
    // Form pairs carried along unchanged.
    std::vector<std::pair<std::string, std::string>> vFormFields;
    // 1 for transactions the wallet created; the load reads 31404 to 31703 as an old layout.
    uint32_t fReceivedTimeIsTxTime = 0;
    // When the wallet first inserted it, network-adjusted seconds since 1970.
    uint32_t nReceivedTime = 0;
    bool fCreatedByWallet = false;
    // The account that paid; travels inside mapFields.
    std::string strFromAccount;
    // By output index; may be shorter than vout (missing flags count as unspent).
    std::vector<char> vfSpent;

    mutable bool fDebitCached = false;
    mutable bool fCreditCached = false;
    mutable bool fAvailableCreditCached = false;
    mutable int64_t nDebitCached = 0;
    mutable int64_t nCreditCached = 0;
    mutable int64_t nAvailableCreditCached = 0;

    CWalletTx() = default;
    CWalletTx(const CWallet* pwalletIn, const CTransaction& tx) : CMerkleBranchTx(tx), pwallet(pwalletIn) {}

    // Writing leaves the object alone: it writes a copy of mapFields with the two added keys.
    // Reading replaces the object; the owner becomes null. A short stream throws the stream's
    // error and leaves the object partly read.
    SERIALIZE_METHODS(CWalletTx, obj, ser) {
        std::map<std::string, std::string> mapWritten;
        unsigned char nAnySpent = 0;
        if constexpr (SerAction::fRead)
            obj.ResetWalletFields();
        else
            mapWritten = obj.FieldsToWrite(nAnySpent);
        ser(AsBase<CMerkleBranchTx>(obj), obj.vSupportingTxs);
        if constexpr (SerAction::fRead)
            ser(obj.mapFields);
        else
            ser(mapWritten);
        ser(obj.vFormFields, obj.fReceivedTimeIsTxTime, obj.nReceivedTime, obj.fCreatedByWallet, nAnySpent);
        if constexpr (SerAction::fRead) obj.TakeSpecialFields(nAnySpent != 0);
    }

    // Stores the "tx" record in the owner's file (opened "r+"); false when it can't be opened
    // or written. Requires an owner.
    bool WriteToDisk() const;

    int64_t GetReceivedTime() const { return nReceivedTime; }

    // Sets the owner and clears the caches.
    void SetOwnerWallet(const CWallet* pwalletIn);
    void ClearCaches();

    // Whether output n is marked spent. Throws std::runtime_error "CWalletTx::IsSpent() : nOut
    // out of range" when n is not below the number of outputs.
    bool IsSpent(uint32_t nOut) const;
    // Marks output n spent, making vfSpent one flag per output. Throws std::runtime_error
    // "CWalletTx::MarkSpent() : nOut out of range" for a bad index.
    void MarkSpent(uint32_t nOut);
    // Sets the flags that are set in vfNew, over the shorter of the two lengths; the length of
    // vfSpent stays. True when a flag was set.
    bool MergeSpentFlags(const std::vector<char>& vfNew);

    // The value of the owner's coins that this spends (cached; 0 without inputs). Throws
    // "CWallet::GetDebit() : value out of range".
    int64_t GetCachedDebit() const;
    bool SpendsWalletCoins() const { return GetCachedDebit() > 0; }
    // The value of the outputs that are the owner's (cached); 0 for an immature coinbase. Throws
    // "CWallet::GetCredit() : value out of range".
    int64_t GetCachedCredit() const;
    // The owner's credit of the outputs not marked spent; 0 for an immature coinbase. Always
    // fills the cache; reads it only with fUseCache. Throws "CWallet::GetCredit() : value out of
    // range" or "CWalletTx::GetAvailableCredit() : value out of range".
    int64_t GetAvailableCredit(bool fUseCache = true) const;

    // Final, and either in the best chain or spending only the owner's coins through ancestors
    // that are all stored in vSupportingTxs, each final and in the chain or spending the owner's
    // coins in turn. Each ancestor is visited once.
    bool IsConfirmed() const;

    using CAmountList = std::list<std::pair<CDestination, int64_t>>;
    // Splits the transaction into generated (immature, mature), received and sent amounts and
    // the fee, as the owner sees it: change outputs of a payment are neither sent nor received.
    // Throws the range errors of debit, credit and GetValueOut.
    void GetAmounts(int64_t& nGeneratedImmature, int64_t& nGeneratedMature, CAmountList& listReceived,
                    CAmountList& listSent, int64_t& nFee, std::string& strSentAccount) const;
    // The same for one account: received amounts count for the account that labels their
    // destination (unlabelled ones for the empty account). Takes the owner's cs_wallet.
    void GetAmountsForAccount(const std::string& strAccount, int64_t& nGenerated, int64_t& nReceived,
                              int64_t& nSent, int64_t& nFee) const;

    // How often peers asked for this transaction (or for its block, for a coinbase and for a
    // tracked transaction nobody asked for directly); -1 when not tracked. Takes cs_wallet.
    int32_t GetPeerRequestCount() const;

    // Under the pool's lock, offers every supporting transaction that is no coinbase, not pooled
    // and not indexed to the pool (results ignored), then this one; its result. The form without
    // a CTxDB opens "blkindex.dat" read-only and checks inputs. Requires cs_main.
    bool AcceptWithSupportingTxs(CTxDB& txdb, bool fCheckInputs = true);
    bool AcceptWithSupportingTxs();

    // Fills vSupportingTxs with the ancestors peers need to accept this transaction: while it
    // is less than 3 deep, its inputs' transactions (from the wallet, the wallet transactions'
    // own supporting ones or the transaction index) and, for those less than 3 deep, theirs in
    // turn; deepest-found first. An ancestor found nowhere is logged and left out. Takes the
    // owner's cs_wallet; requires cs_main.
    void AddSupportingTransactions(CTxDB& txdb);

    // Relays (inventory type "tx") each supporting transaction, then this one ("Relaying wtx"
    // logged), skipping coinbases and whatever the transaction index holds; pool membership does
    // not stop it. No wallet lock. The form without a CTxDB opens "blkindex.dat" read-only.
    void RelayWithSupportingTxs(CTxDB& txdb);
    void RelayWithSupportingTxs();

private:
    void ResetWalletFields();
    // mapFields with "fromaccount" and "spent" added; nAnySpent 1 when a flag is set.
    std::map<std::string, std::string> FieldsToWrite(unsigned char& nAnySpent) const;
    // Moves "fromaccount" and "spent" out of mapFields (and drops "version") after a read.
    void TakeSpecialFields(bool fAnySpent);
};
