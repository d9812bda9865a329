#pragma once
// The records of the wallet file ("wallet.dat"): one typed operation per record kind over a CDB
// handle. Every key starts with its kind as a text ("name", "tx", "key", "pool", ...), so all
// records of one kind are adjacent in the file; the rest of the key and the value are each
// record's own (see the operations below).
//
// nWalletUpdateCount counts the changes that call for a flush: every writer of "name", "tx",
// "key", "mkey", "ckey", "defaultkey", "pool", "cscript", "bestblock" and "setting", and the
// erasers of "name", "tx" and "pool", add one at their start, whatever the outcome. Writes of
// "acentry", "acc", "minversion" and "version" leave it alone, so they never start an idle flush.

#include <atomic>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chain/blockindex.h"
#include "core/uint256.h"
#include "keys/allocators.h"
#include "keys/cipher.h"
#include "keys/key.h"
#include "keys/script.h"
#include "storage/db.h"
#include "wallet/account.h"
#include "wallet/keypool.h"

class CWallet;
class CWalletTx;

// The outcome of loading the wallet file.
enum WalletLoadResult : int {
    LOAD_OK = 0,
    // The file can't be walked or holds a record that can't be accepted.
    LOAD_CORRUPT = 1,
    // The file's "minversion" is above this program's version.
    LOAD_TOO_NEW = 2,
    // Never returned by the load.
    LOAD_FAIL = 3,
    // Loaded, but the file must be rewritten: an encrypted wallet at file version 40000 or 50000.
    LOAD_NEED_REWRITE = 4,
};

// Wallet-file changes that call for a flush; only ever compared for inequality. Any thread.
extern std::atomic<uint32_t> nWalletUpdateCount;
// The last accounting-entry number used; raised by the load to the largest number in the file.
// Changed under cs_wallet (or before other threads use the wallet).
extern uint64_t nAccountEntryNumber;

// For tests only: what fails at once without touching the file, named by record kind ("mkey",
// "ckey", "key", "wkey", "pool", "defaultkey", "name", "tx"; writes and erases alike) or "txnbegin" and
// "txncommit" for a wallet handle's transaction. Empty in the node; tests set it while no other
// thread uses the wallet and clear it afterwards.
extern std::set<std::string> setWalletFaultsForTest;
// For tests only: with N >= 0, the record writes and erases above pass N times and the next one
// fails; the value is -2 once that happened. -1 (the node's value) leaves every write alone.
extern int nWalletWritesBeforeFaultForTest;

// The value of the "addrIncoming" setting, written whenever the file format reaches the
// encrypted form: nothing but the stream version, and only in disk streams.
class CAddrIncomingSetting {
public:
    SERIALIZE_METHODS(CAddrIncomingSetting, obj, ser) {
        if (ser.nSerialType & SERIAL_DISK) {
            int32_t nVersion = ser.nSerialVersion;
            ser(nVersion);
        }
    }
};

// A handle on the wallet file for one operation or a short group of them; a local object of the
// thread that uses it. Opened "cr+" by the load, "r+" for writes, "r" for reading alone. Every
// operation is true when the database call succeeded; reads are false for a missing record or
// one that doesn't decode. Writes through a read-only handle end the program (CDB).
class CWalletDB : public CDB {
public:
    explicit CWalletDB(const std::string& strFilename, const char* pszMode = "r+") : CDB(strFilename, pszMode) {}

    // CDB's transaction, with the test faults above. A record write of this handle that fails
    // inside the transaction (also one whose caller ignores the result) makes TxnCommit refuse:
    // the caller then aborts, and the file holds none of the transaction.
    bool TxnBegin();
    bool TxnCommit();

    // ("name", address text) -> label.
    bool WriteName(const std::string& strAddress, const std::string& strName);
    bool EraseName(const std::string& strAddress);

    // ("tx", hash) -> the wallet transaction.
    bool WriteTx(const uint256& hash, const CWalletTx& wtx);
    bool EraseTx(const uint256& hash);

    // ("key", public key) -> DER private key; refuses to replace an existing record.
    bool WriteKey(const CPublicKey& vchPubKey, const CPrivKey& vchPrivKey);
    // ("ckey", public key) -> encrypted secret; refuses to replace an existing record and then
    // erases nothing. After a successful write, with fEraseUnencryptedKey, erases the key's
    // "key" and "wkey" records; false when either erase fails (inside a transaction that makes
    // its commit refuse, like any failed write).
    bool WriteCryptedKey(const CPublicKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret,
                         bool fEraseUnencryptedKey = true);
    // ("mkey", id) -> master key.
    bool WriteMasterKey(uint32_t nID, const CMasterKey& kMasterKey);
    // ("cscript", script id) -> script; refuses to replace an existing record.
    bool WriteCScript(const uint160& hash, const CScript& redeemScript);

    // "bestblock" -> locator.
    bool WriteBestBlock(const CChainLocator& locator);
    bool ReadBestBlock(CChainLocator& locator);

    // "cryptrewrite" -> 1: written in the encryption's transaction, erased once the file was
    // rewritten and the database logs removed, so a load that finds it finishes that work.
    // Older programs skip the kind.
    bool WriteRewriteMark();
    bool HasRewriteMark();
    bool EraseRewriteMark();

    // "defaultkey" -> public key.
    bool WriteDefaultKey(const CPublicKey& vchPubKey);

    // ("pool", index) -> pool entry.
    bool ReadPool(int64_t nPool, CKeyPoolEntry& keypool);
    bool WritePool(int64_t nPool, const CKeyPoolEntry& keypool);
    bool ErasePool(int64_t nPool);

    // "minversion" -> the lowest program version that may open the file.
    bool WriteMinVersion(int32_t nVersion);

    // ("setting", name) -> a value of the setting's own type (for "addrIncoming", the only one
    // written, CAddrIncomingSetting).
    template <typename T>
    bool WriteSetting(const std::string& strKey, const T& value) {
        nWalletUpdateCount++;
        return Write(std::make_pair(std::string("setting"), strKey), value);
    }

    // ("acc", account) -> account record. The reader empties the record first.
    bool ReadAccountRecord(const std::string& strAccount, CAccountRecord& account);
    bool WriteAccountRecord(const std::string& strAccount, const CAccountRecord& account);
    // ("acentry", account, entry number) -> entry. Raises nAccountEntryNumber first, whatever
    // happens next, and writes under the new number, within the handle's transaction if any.
    bool WriteAccountEntry(const CAccountEntry& acentry);
    // Appends the entries of the account ("*": of every account) in the file's key order: by
    // serialized account name (shorter first), then by the bytes of the little-endian entry
    // number. Throws std::runtime_error "CWalletDB::ListAccountCreditDebit() : cannot create DB
    // cursor" without a database, and "... : error scanning DB" when the scan fails (entries
    // appended before stay).
    void ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountEntry>& entries);
    // The sum of nCreditDebit over those entries, wrapping as a 64-bit sum. Throws as the list.
    int64_t GetAccountCreditDebit(const std::string& strAccount);

    // Reads every record into the wallet (on a handle opened "cr+", before other threads use
    // the wallet): the address book, transactions (repairing old layouts, written back after the
    // walk), keys, master keys, scripts, the default key, the pool indexes and the largest
    // accounting-entry number; then sets the "version" record to this program's. Keys go into
    // the key store without being written again. Takes cs_wallet for the walk. A short record's
    // stream error passes out.
    int LoadWallet(CWallet* pwallet);

private:
    bool fTxnWriteFailed = false;
    // A failed record write: false, noted against the active transaction.
    bool Failed();
    bool Checked(bool fOk) { return fOk || Failed(); }
};

// What one walk of LoadWallet gathers for after the walk: the file's "version", whether an
// encrypted key was seen, and the transactions whose old layout was repaired.
struct CWalletLoadState {
    int32_t nFileVersion = 0;
    bool fIsEncrypted = false;
    std::vector<uint256> vUpgrade;
};

// One record of the walk (the key's kind text first) into the wallet, as LoadWallet reads it;
// records of unknown kinds are skipped. False (its line logged) when the record can't be
// accepted; a record cut short throws stream_failure. Requires cs_wallet.
bool LoadWalletRecord(CWallet& wallet, CDataStream& ssKey, CDataStream& ssValue, CWalletLoadState& state);
