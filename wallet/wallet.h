#pragma once
// The node's wallet: a key store that also holds the wallet's transactions, key pool, master
// keys, address book and default key, backed by the wallet file. Start-up creates one on
// "wallet.dat", loads it and registers it with the chain (AttachWallet); the chain then calls it
// through CKeyPoolWallet / CWalletInterface for every transaction it sees in a block or accepts
// into the pool, for new best chains and for peer requests.
//
// Lock order: cs_main, then cs_wallet, then the key store's cs_KeyStore and the database's lock.
// cs_wallet (recursive) guards mapWallet with every entry in it, mapAddressBook, mapPeerRequests,
// setKeyPool and the fields below it; the members that walk or change them take it themselves.
// Code that holds cs_wallet alone must not take cs_main afterwards. The two signals fire with
// cs_wallet held; each has its own mutex.

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>
#include <string>
#include <vector>

#include "chain/reservekey.h"
#include "core/ui_signals.h"
#include "core/uint256.h"
#include "keys/cipher.h"
#include "keys/destination.h"
#include "keys/keystore.h"
#include "wallet/coinselect.h"
#include "wallet/keypool.h"
#include "wallet/wallettx.h"

class CBlock;
class CBlockIndexEntry;
class CReserveKey;
class CScript;
class CChainLocator;
class CTransaction;
class CTxIn;
class CTxOut;
class CWalletDB;

// Format versions of the wallet file.
enum WalletFormat : int32_t {
    WALLET_FORMAT_BASE = 10500,
    WALLET_FORMAT_CRYPT = 40000,
    WALLET_FORMAT_COMPRESSED_KEYS = 60000,
};

// The smallest output value that makes an incoming transaction the wallet's own (and that coin
// gathering spends); from -mininput or setmininput. Credit, debit and balances count outputs of
// any value.
extern int64_t nMinInput;
inline constexpr int64_t DEFAULT_MIN_INPUT = 1000000;
// The fee paid per started 1000 bytes of a transaction the wallet sends; from -paytxfee or
// settxfee.
extern int64_t nPayTxFee;

// Keys the pool holds ahead of use when -keypool is not given.
inline constexpr int64_t DEFAULT_KEYPOOL_SIZE = 100;
// The fewest passphrase-derivation rounds a master key gets, and what the calibration aims at.
inline constexpr unsigned int MIN_DERIVE_ITERATIONS = 25000;
inline constexpr int64_t TARGET_DERIVE_MILLIS = 100;

// The free disk space an encryption needs before it changes anything, from the sizes of the
// wallet file and of the database logs: the log records of its transaction (at most the file
// again: every key is written once encrypted and its plain record erased), the file's growth by
// those records and the new key pool (the file again), the rewrite's complete copy (the file
// again), the checkpoint before the log purge (it writes out at most the pages the logs
// describe), and ENCRYPTION_ROOM_MARGIN for the library's own records and a large key pool.
// Saturates instead of wrapping. Pure.
inline constexpr uint64_t ENCRYPTION_ROOM_MARGIN = 2 * 1024 * 1024;
uint64_t EncryptionRoomNeeded(uint64_t nWalletFileBytes, uint64_t nLogBytes);

// What EncryptWallet found beyond its answer, for the caller's reply.
struct CEncryptionReport {
    // Refused before anything changed: the data directory's disk has nRoomFree bytes available,
    // fewer than the nRoomNeeded of EncryptionRoomNeeded.
    bool fNoRoom = false;
    uint64_t nRoomNeeded = 0;
    uint64_t nRoomFree = 0;
    // Encrypted and committed, but the file could not be rewritten: it and the database logs
    // still hold the plain keys until a later load completes the rewrite (the file keeps its
    // rewrite mark).
    bool fRewriteFailed = false;
};

// How encryption ends the process when the file and the keys in memory can no longer agree:
// platform::ExitProcessNow (no exit handlers while other threads run). Tests replace it with one
// that returns; EncryptWallet then returns false.
extern void (*pfnWalletExitProcess)(int nCode);
// For tests only: called with "committed", "keypool" and "rewritten" as the encryption passes
// those points, so a test can end the process there. Null in the node.
extern void (*pfnEncryptionStepForTest)(const char* pszStep);
// The millisecond clock the calibration times derivations with: GetUnixTimeMillis. Tests replace
// it to measure 0 ms (and so the minimum count).
extern int64_t (*pfnWalletMillis)();

// The derivation count for a measured time: nRounds that took nElapsedMillis, scaled to
// nTargetMillis (an elapsed time at or below 0 counts as 0 ms and yields no usable quotient),
// clamped to the 32-bit range before it is converted. Pure.
unsigned int ScaleDeriveIterations(double fRounds, int64_t nElapsedMillis, int64_t nTargetMillis);
// The two-step calibration: times a derivation of strPassphrase with nStartRounds, scales to the
// target, times that count, and averages the two estimates; at least MIN_DERIVE_ITERATIONS.
// fnMillis is the millisecond clock (GetUnixTimeMillis in the node).
unsigned int CalibrateDeriveIterations(const CLockedString& strPassphrase, const std::vector<unsigned char>& vchSalt,
                                       unsigned int nDeriveMethod, unsigned int nStartRounds,
                                       int64_t (*fnMillis)());

class CWallet : public CCryptoKeyStore, public CKeyPoolWallet {
public:
    // The handle of a change that spans several records in one transaction of the file
    // (encryption, a payment's commit); set only while cs_wallet is held by the thread that runs
    // it. Every record operation of that thread goes through it (WalletDB): a handle of its own
    // would wait for the transaction's page locks for ever. Not owned.
    CWalletDB* pdbInTxn = nullptr;
    int32_t nFormatVersion = WALLET_FORMAT_BASE;
    int32_t nMaxFormatVersion = WALLET_FORMAT_BASE;

    // The wallet is backed by a file: record writers do nothing (or fail) without one.
    bool fHasFile = true;
    // The wallet file's name inside the data directory.
    std::string strFileName;
    // Indexes of the key pool's "pool" records.
    std::set<int64_t> setKeyPool;
    std::map<uint32_t, CMasterKey> mapMasterKeyById;
    uint32_t nLastMasterKeyId = 0;
    // The wallet's transactions by hash, walked in hash order.
    std::map<uint256, CWalletTx> mapWallet;
    // Destination -> label (the account name).
    std::map<CDestination, std::string> mapAddressBook;
    CPublicKey vchDefaultKey;

    // (wallet, destination, label, is-mine, change): fired by the address-book operations.
    boost::signals2::signal<void(CWallet*, const CDestination&, const std::string&, bool, ChangeType)>
        AddressBookChangedSignal;
    // (wallet, transaction hash, change): CHANGE_NEW when a transaction is added, CHANGE_UPDATED
    // when a known one is offered again, an output of it is marked spent, or the chain reports it
    // changed.
    boost::signals2::signal<void(CWallet*, const uint256&, ChangeType)> TransactionChangedSignal;

    explicit CWallet(const std::string& strWalletFileIn);
    ~CWallet() override = default;

    // Allows raising the file format up to nVersion; false (nothing changed) below the version
    // in force. No lock.
    bool SetMaxFileVersion(int32_t nVersion);
    // Raises nFormatVersion (never lowers it; an explicit raise past nMaxFormatVersion goes to
    // the latest format) and, with a file, writes the "addrIncoming" guard from 40000 on and
    // "minversion" above 40000, through pdb (else WalletDB). Always true. No lock.
    bool RaiseFileVersion(int32_t nVersion, CWalletDB* pdb = nullptr, bool fExplicit = false);

    // The key store's operations, writing each key's or script's record too. False when the
    // store refuses or the write fails (the key or script then stays in memory). AddKey and
    // AddCScript take no wallet lock; AddCryptedKey takes cs_wallet and is entered with
    // cs_KeyStore held, so its callers hold cs_wallet first (asserted in debug builds). Inside a
    // transaction of the file they write through pdbInTxn.
    bool AddKey(const CKey& key) override;
    bool AddCScript(const CScript& redeemScript) override;
    bool AddCryptedKey(const CPublicKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret) override;

    // Encrypted and no master key at hand.
    bool IsLocked() const { return IsKeyLocked(); }
    using CCryptoKeyStore::Unlock;
    // Tries each master key under the passphrase; true when one unlocks the store. False on an
    // unencrypted or already unlocked wallet. Takes cs_wallet.
    bool Unlock(const CLockedString& strPassphrase);
    // Encrypts every key under a new master key kept encrypted under the passphrase, in one
    // transaction of the file that also writes the rewrite mark, then replaces the key pool and
    // rewrites the file, and has the closing flush remove every database log (the old ones hold
    // the plain keys); leaves the wallet locked. False, changing neither memory nor file, on an
    // encrypted wallet, when the disk lacks the room of EncryptionRoomNeeded (pReport->fNoRoom;
    // a disk whose free space can't be read passes), or when the cipher, the transaction's start
    // or the "mkey" write fails. Ends the process (pfnWalletExitProcess(1)) when encrypting the
    // keys or the commit fails. A rewrite that fails after the commit is logged and shown
    // (ShowMessage) as keys left in the clear, and the answer is still true (the wallet is
    // encrypted) with pReport->fRewriteFailed. Takes cs_wallet after the room check.
    bool EncryptWallet(const CLockedString& strPassphrase, CEncryptionReport* pReport = nullptr);
    // Re-encrypts the first master key that the old passphrase opens under the new one, with a
    // fresh round count and the same salt, and rewrites its "mkey" record. False (the wallet
    // then locked) for a wrong old passphrase or a failure; a failed write puts the entry back as
    // it was. A wallet that was unlocked stays unlocked. Takes cs_wallet.
    bool ChangePassphrase(const CLockedString& strOldPassphrase, const CLockedString& strNewPassphrase);
    // When the file holds the rewrite mark (an encryption whose rewrite or log removal may not
    // have run): rewrites the file, removes every database log and erases the mark. True when
    // there was nothing to do or all of it was done; otherwise false, the mark stays and the
    // closing flush removes the logs. Requires no handle on any file of the environment for the
    // log removal. The load calls it.
    bool CompleteEncryptionRewrite();
    // strFileName; false for a wallet without a file.
    bool GetWalletFileName(std::string& strOut) const;

    // The output's script pays this wallet's keys or scripts (its value plays no part). No lock
    // of its own.
    bool IsMine(const CTxOut& txout) const;
    // Under cs_wallet: the input spends an output of a wallet transaction that is the wallet's.
    bool IsMine(const CTxIn& txin) const;
    // Some output is the wallet's and worth at least nMinInput. No lock of its own.
    bool IsMine(const CTransaction& tx) const;

    // Under cs_wallet: the value of the wallet output that txin spends, else 0.
    int64_t GetDebit(const CTxIn& txin) const override;
    // The sum over the inputs; throws std::runtime_error "CWallet::GetDebit() : value out of
    // range" when the running sum leaves the money range.
    int64_t GetDebit(const CTransaction& tx) const;
    bool SpendsWalletCoins(const CTransaction& tx) const { return GetDebit(tx) > 0; }
    // The output's value when it is the wallet's, else 0; throws std::runtime_error
    // "CWallet::GetCredit() : value out of range" for a value outside the money range, and for
    // the transaction when the running sum leaves it. No lock, no cache.
    int64_t GetCredit(const CTxOut& txout) const;
    int64_t GetCredit(const CTransaction& tx) const;
    // The output pays a wallet destination that has no address-book entry (not even an empty
    // label). Takes cs_wallet.
    bool IsChangeOutput(const CTxOut& txout) const;

    // Under cs_wallet, summed as plain 64-bit sums (wrapping, never signed overflow). Callers hold
    // cs_main: the rules read depth and finality.
    // Available credit of the final, confirmed transactions.
    int64_t GetBalance() const;
    // Available credit of the others.
    int64_t GetUnconfirmedBalance() const;
    // Credit of the coinbases that are at least 2 deep and not yet mature.
    int64_t GetImmatureBalance() const;
    // Under cs_wallet, clears the cached amounts of every transaction.
    void ClearCachedAmounts();

    // Under cs_wallet: fires TransactionChangedSignal (CHANGE_UPDATED) when hashTx is held.
    void NotifyTransactionUpdated(const uint256& hashTx) override;
    // Under cs_wallet: a copy of the entry into wtxOut; false (wtxOut untouched) when not held.
    bool GetWalletTx(const uint256& hashTx, CWalletTx& wtxOut) const;
    // Logs "    mine:  <confirmations>  <blocks until mature>  <credit>" when the block's
    // coinbase is held, then "\n" in every case. Requires cs_main.
    void PrintForBlock(const CBlock& block) override;

    // Offers tx: added (with the block's branch when pblock is given) when already held and
    // fUpdate, when it pays the wallet (IsMine) or spends its coins; otherwise only the wallet's
    // outputs it spends are marked. True when it was added or refreshed and stored. Takes
    // cs_wallet; the chain calls it with cs_main held. fFindBlock is not used.
    bool AddToWalletIfMine(const CTransaction& tx, CBlock* pblock, bool fUpdate, bool fFindBlock = false) override;
    // Inserts wtxIn, or merges it into the held entry (block hash, branch and index,
    // fCreatedByWallet, spent flags); stores the entry when it is new or changed, marks the
    // wallet outputs it spends and fires TransactionChangedSignal. False only when storing
    // failed (the entry stays in memory). Takes cs_wallet.
    bool AddToWallet(const CWalletTx& wtxIn);
    // Under cs_wallet: marks spent (and stores, and signals) every wallet output that tx spends
    // and that is the wallet's and not yet marked. Throws "CWalletTx::IsSpent() : nOut out of
    // range" for an input naming a missing output of a wallet transaction.
    void WalletUpdateSpent(const CTransaction& tx);

    // Reads the transaction through the transaction index and offers it (no block, fUpdate);
    // an unreadable one stays empty and yields false. Takes cs_wallet; requires cs_main.
    bool RescanTransaction(const uint256& hashTx);
    // Under cs_wallet: removes the entry and its "tx" record (the erase's result not looked at);
    // an unknown hash touches nothing. False only for a wallet without a file.
    bool EraseWalletTransaction(const uint256& hashTx);

    // Stores the locator as the "bestblock" record (result not looked at). No wallet lock.
    void SaveBestChain(const CChainLocator& locator) override;
    // Re-announces, oldest first, the transactions received more than 300 seconds before the
    // current best block, at most once per random delay below 30 minutes and only after a new
    // best block; the first call only schedules. The message thread's one caller at a time; its
    // two times are process-wide. Takes cs_wallet while relaying.
    void ResendWalletTransactions() override;

    // A new key (compressed from format 60000 on, which then raises the format) in the key
    // store with its record written. Throws std::runtime_error "CWallet::GenerateNewKey() :
    // AddKey failed" when the store refuses it (a locked wallet) or the write fails. Callers hold
    // cs_wallet.
    CPublicKey GenerateNewKey();
    // Under cs_wallet: fills the pool to max(-keypool, 0) + 1 entries, each a new key with its
    // "pool" record. False (nothing written) on a locked wallet. Throws std::runtime_error
    // "TopUpKeyPool() : writing generated key failed" (entries written before stay) and the
    // errors of GenerateNewKey.
    bool TopUpKeyPool();
    // Under cs_wallet: erases every pooled entry and, unless locked, writes max(-keypool, 0) new
    // ones numbered from 1. False on a locked wallet (the old pool is gone then). Failed erases
    // and writes are logged and the run goes on.
    bool NewKeyPool();
    // Under cs_wallet: tops the pool up unless locked, then the lowest index leaves setKeyPool and
    // its entry is read; index -1 when the pool is empty. Throws std::runtime_error
    // "ReserveKeyFromKeyPool() : read failed" or "... : unknown key in key pool" (the index then
    // stays out of the pool).
    void ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPoolEntry& keypool);
    // Erases the kept index's "pool" record (a failure is logged). No lock of its own.
    void KeepKey(int64_t nIndex);

    // The handle a record operation uses: pdbInTxn when this thread runs a transaction of the
    // file, else a fresh one (mode pszMode) constructed in walletdbOwn.
    CWalletDB& WalletDB(std::optional<CWalletDB>& walletdbOwn, const char* pszMode = "r+") const;
    // Under cs_wallet: the index goes back into setKeyPool.
    void ReturnKey(int64_t nIndex);
    // Under cs_wallet: reserves and keeps a pool key. With an empty pool: the default key when
    // fAllowReuse and it is valid, else false when locked, else a new key outside the pool.
    bool TakeKeyFromPool(CPublicKey& vchPubKeyOut, bool fAllowReuse) override;
    // Under cs_wallet: the time of the oldest pool entry, the current time for an empty pool. The
    // pool is left as it is (nothing reserved, nothing added, nothing logged), and the entry's
    // time is read from the file again only after a wallet write. Throws std::runtime_error
    // "GetKeyPoolOldestTime() : read failed" when the entry can't be read.
    int64_t GetKeyPoolOldestTime();
    // Under cs_main then cs_wallet: adds the entry under the next index and returns it. Throws
    // std::runtime_error "AddReserveKey() : writing added key failed".
    int64_t AddReserveKey(const CKeyPoolEntry& keypool);
    // Under cs_main then cs_wallet: the key ids of every pooled entry. Throws std::runtime_error
    // "GetAllReserveKeyHashes() : read failed" or "... : unknown key in key pool".
    void GetAllReserveKeyHashes(std::set<CKeyID>& setAddress);

    // The address book and the default key. No lock of their own: callers hold cs_wallet. The
    // label operations change memory and signal first, then write (false without a file or
    // when the write fails); SetDefaultKey changes memory only after its record is written.
    bool SetAddressBookLabel(const CDestination& dest, const std::string& strName);
    bool EraseAddressBookLabel(const CDestination& dest);
    bool SetDefaultKey(const CPublicKey& vchPubKey);

    void ReservePoolKey(int64_t& nIndexRet, CPublicKey& pubkeyRet) override;
    void KeepPoolKey(int64_t nIndex) override { KeepKey(nIndex); }
    void ReturnPoolKey(int64_t nIndex) override { ReturnKey(nIndex); }
    CPublicKey GetDefaultPubKey() const override;
    // Under cs_wallet: nullopt for a transaction the wallet doesn't hold, else fCreatedByWallet.
    std::optional<bool> IsTxCreatedHere(const uint256& hashTx) const override;
    bool IsWalletLocked() const override { return IsLocked(); }

    // --- Loading (wallet/walletload.cpp) ---
    // Loads the wallet file (see WalletLoadResult in walletdb.h); on LOAD_NEED_REWRITE rewrites
    // the file without its "pool" records (and empties setKeyPool when that worked). On success
    // fFirstRunRet tells whether the default key is missing, and the flush thread starts. A
    // wallet without a file answers LOAD_OK at once. Passes on a short record's stream error.
    int LoadWallet(bool& fFirstRunRet);

    // --- Coin selection (wallet/coinselect.cpp) ---
    // Under cs_wallet: every output of a final transaction (confirmed ones alone with
    // fOnlyConfirmed; coinbases once mature) that is unspent, the wallet's and worth nMinInput.
    void GetAvailableCoins(std::vector<CAvailableCoin>& vCoinsOut, bool fOnlyConfirmed) const;
    // One attempt for nTargetValue among vCoins (shuffled copy): coins of transactions spending
    // the wallet's coins need nMinDepthFromMe confirmations, others nMinDepthOthers. On true
    // setCoinsOut totals nValueOut >= nTargetValue; on false both are empty. Reads no wallet
    // field but fills the debit caches: the caller holds cs_wallet from gathering on.
    bool SelectCoins(int64_t nTargetValue, int nMinDepthFromMe, int nMinDepthOthers, std::vector<CAvailableCoin> vCoins,
                     CCoinSet& setCoinsOut, int64_t& nValueOut) const;
    // Gathers confirmed coins once and tries the depths (1, 6), (1, 1), (0, 1) in turn. The
    // caller holds cs_wallet.
    bool SelectCoinsWithFallback(int64_t nTargetValue, CCoinSet& setCoinsOut, int64_t& nValueOut) const;

    // --- Rescan and re-acceptance (wallet/rescan.cpp) ---
    // Offers every transaction of the best chain from pindexStart on (null: none) to
    // AddToWalletIfMine; the number it accepted. A block that can't be read is logged and
    // skipped. Takes cs_wallet; the caller holds cs_main.
    int RescanBlockChain(CBlockIndexEntry* pindexStart, bool fUpdate = false);
    // Repairs spent flags from the transaction index (rescanning from genesis, with updates,
    // while that finds spends made elsewhere), gives a transaction held without a block that the
    // index finds in one its block and branch, and offers the unconfirmed transactions to the
    // pool again. The caller holds cs_main; takes cs_wallet per pass.
    void ReacceptWalletTransactions();

    // --- Creating and sending (wallet/walletsend.cpp) ---
    // Builds and signs a transaction paying vecPayments (in order) with change to keyChange's
    // key, raising nFeeOut until the fee rules hold. False for an empty list or a negative total
    // (nFeeOut untouched), when no coins cover payments + fee (nFeeOut = the fee tried), when
    // signing fails or the transaction reaches 100,000 bytes. Takes cs_main, then cs_wallet.
    bool CreateTransaction(const std::vector<std::pair<CScript, int64_t>>& vecPayments, CWalletTx& wtxPayment,
                           CReserveKey& keyChange, int64_t& nFeeOut);
    bool CreateTransaction(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxPayment, CReserveKey& keyChange,
                           int64_t& nFeeOut);
    // Keeps the change key, records wtxPayment and marks its inputs spent, then offers it to the
    // pool and relays it. The keep, the payment's record, the spent flags and whatever the
    // default key's replacement writes go into the file in one transaction: when any of them
    // fails (or throws), nothing of it is in the file and memory is as before (the change key
    // back in the pool), and the result is false with nothing offered or relayed. Also false
    // when the pool refuses it (the wallet keeps it). Takes cs_main, then cs_wallet.
    bool CommitTransaction(CWalletTx& wtxPayment, CReserveKey& keyChange);
    // One payment; the empty text on success, else the (translated) error, or "ABORTED" when
    // fAskFee and the user declines the fee. No wallet or chain lock of its own: callers hold
    // cs_main and cs_wallet.
    std::string SendMoney(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxPayment, bool fAskFee = false);
    std::string SendToDestination(const CDestination& dest, int64_t nValue, CWalletTx& wtxPayment,
                                  bool fAskFee = false);

private:
    // GetKeyPoolOldestTime's last answer: the entry's index and time, and nWalletUpdateCount
    // then (every pool write raises it). Guarded by cs_wallet.
    int64_t nOldestPoolIndex = -1;
    int64_t nOldestPoolTime = 0;
    uint32_t nOldestPoolUpdateCount = 0;
};
