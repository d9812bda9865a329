/*
 * Reads the wallet file back into memory and brings old files up to date. CWallet::LoadWallet
 * verifies and opens the file, then CWalletDB::LoadWallet walks it with a cursor and gives each
 * record to LoadWalletRecord, which fills the wallet's maps and key store. Writes that a record
 * calls for are only noted in CWalletLoadState during the walk and made once the cursor is closed.
 * An encrypted file of certain old versions is rewritten without its key pool and reported as
 * such; a normal load ends by starting the flush thread.
 */
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/threads.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "wallet/recordversion.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "wallet/walletflush.h"

namespace {

// Value of an old "wkey" record: only the private key is used.
struct CWalletKeyRecord {
    CPrivKey vchPrivKey;
    int64_t nTimeCreated = 0;
    int64_t nTimeExpires = 0;
    std::string strComment;

    // The order of the fields is their order in the stored record, after the record version, so it
    // must not change.
    SERIALIZE_METHODS(CWalletKeyRecord, obj, ser) {
        SerializeRecordVersion(ser);
        ser(obj.vchPrivKey, obj.nTimeCreated, obj.nTimeExpires, obj.strComment);
    }
};

// Closes the walk's cursor on every way out, a stream error included.
class CCursorCloser {
public:
    explicit CCursorCloser(Dbc* pcursorIn) : pcursor(pcursorIn) {}
    // A close that fails (the environment may have panicked) must not leave a destructor.
    ~CCursorCloser() {
        try {
            Close();
        } catch (const std::exception& e) {
            DebugPrintf("Error closing wallet database cursor: %s\n", e.what());
        }
    }
    // The pointer is cleared before the close, so a second call does nothing, even after a close
    // that threw.
    void Close() {
        Dbc* pcursorClose = pcursor;
        pcursor = nullptr;
        if (pcursorClose) pcursorClose->close();
    }

private:
    Dbc* pcursor;
};

// A plain key from a "key" or "wkey" record; the three failure lines of its kind.
bool LoadPlainKey(CWallet& wallet, const CPublicKey& vchPubKey, const CPrivKey& vchPrivKey, const char* pszKind) {
    CKey key;
    key.SetPubKey(vchPubKey);
    key.SetPrivKey(vchPrivKey);
    // With neither half decoding there is no public key to compare: the record is as damaged.
    bool fConsistent = false;
    try {
        // Compares the public key that the key object yields after both halves were set with the
        // one in the record; a private key belonging to another public key shows up here.
        fConsistent = key.GetPubKey() == vchPubKey;
    } catch (const key_error&) {
    }
    if (!fConsistent) {
        DebugPrintf("Error reading wallet database: %s pubkey inconsistency\n", pszKind);
        return false;
    }
    // A good public key beside a private key that doesn't decode passes the comparison above, so
    // validity needs its own check.
    if (!key.IsValid()) {
        DebugPrintf("Error reading wallet database: invalid %s\n", pszKind);
        return false;
    }
    // The key store's own addition: loading writes nothing back.
    if (!wallet.CCryptoKeyStore::AddKey(key)) {
        DebugPrintf("Error reading wallet database: LoadKey failed\n");
        return false;
    }
    return true;
}

void LoadTx(CWallet& wallet, CDataStream& ssKey, CDataStream& ssValue, CWalletLoadState& state) {
    uint256 hash;
    ssKey >> hash;
    // Creates the entry and reads into it in place, so the owner set below belongs to the object
    // the map keeps.
    CWalletTx& wtx = wallet.mapWallet[hash];
    ssValue >> wtx;
    wtx.SetOwnerWallet(&wallet);
    // A mismatch is only logged: the transaction stays in the map under the hash from the record's
    // key.
    if (wtx.GetId() != hash) DebugPrintf("Error in wallet.dat, hash mismatch\n");

    // In these old records the field holds a version number, not a flag. Both bounds belong to the
    // range: 31404 and 31703 are converted, 31704 is left alone.
    if (wtx.fReceivedTimeIsTxTime >= 31404 && wtx.fReceivedTimeIsTxTime <= 31703) {
        const int nOld = static_cast<int>(wtx.fReceivedTimeIsTxTime);
        // Bytes left over after the transaction tell the two old layouts apart. With 1, 'x' and
        // "acct" remaining, the flag becomes 1, the 'x' is dropped and the account is "acct"; with
        // nothing remaining the flag becomes 0.
        if (!ssValue.empty()) {
            signed char nFlag = 0;
            signed char nDropped = 0;
            ssValue >> nFlag >> nDropped >> wtx.strFromAccount;
            DebugPrintf("LoadWallet() upgrading tx ver=%d %d '%s' %s\n", nOld, static_cast<int>(nFlag),
                        wtx.strFromAccount.c_str(), hash.ToHex().c_str());
            wtx.fReceivedTimeIsTxTime = static_cast<uint32_t>(static_cast<int32_t>(nFlag));
        } else {
            DebugPrintf("LoadWallet() repairing tx ver=%d %s\n", nOld, hash.ToHex().c_str());
            wtx.fReceivedTimeIsTxTime = 0;
        }
        // The cursor is still open here, so the corrected record is only queued for writing.
        state.vUpgrade.push_back(hash);
    }
}

}  // namespace

// Takes one record, whose key starts with its type text. False means damage and ends the load; a
// type not listed here is skipped and counts as success. "minversion" is one of those, since the
// caller reads it before the walk.
bool LoadWalletRecord(CWallet& wallet, CDataStream& ssKey, CDataStream& ssValue, CWalletLoadState& state) {
    std::string strType;
    ssKey >> strType;
    if (strType == "name") {
        std::string strAddress;
        ssKey >> strAddress;
        ssValue >> wallet.mapAddressBook[CPaymentAddress(strAddress).GetDestination()];
    } else if (strType == "tx") {
        LoadTx(wallet, ssKey, ssValue, state);
    } else if (strType == "acentry") {
        std::string strAccount;
        uint64_t nNumber = 0;
        ssKey >> strAccount >> nNumber;
        // Keeps the highest number met, whatever the order of the records: 42 and 7 give 42.
        if (nNumber > nAccountEntryNumber) nAccountEntryNumber = nNumber;
    } else if (strType == "key" || strType == "wkey") {
        CPublicKey vchPubKey;
        ssKey >> vchPubKey;
        // Both kinds have the same key layout; the value is a bare private key for "key" and a
        // CWalletKeyRecord for "wkey".
        if (strType == "key") {
            CPrivKey vchPrivKey;
            ssValue >> vchPrivKey;
            return LoadPlainKey(wallet, vchPubKey, vchPrivKey, "CPrivKey");
        }
        CWalletKeyRecord wkey;
        ssValue >> wkey;
        return LoadPlainKey(wallet, vchPubKey, wkey.vchPrivKey, "CWalletKey");
    } else if (strType == "mkey") {
        uint32_t nID = 0;
        ssKey >> nID;
        CMasterKey kMasterKey;
        ssValue >> kMasterKey;
        // An id may occur once per wallet object, so a load into a wallet that already holds this
        // id is refused as well.
        if (wallet.mapMasterKeyById.count(nID)) {
            DebugPrintf("Error reading wallet database: duplicate CMasterKey id %u\n", nID);
            return false;
        }
        wallet.mapMasterKeyById[nID] = kMasterKey;
        if (wallet.nLastMasterKeyId < nID) wallet.nLastMasterKeyId = nID;
    } else if (strType == "ckey") {
        CPublicKey vchPubKey;
        ssKey >> vchPubKey;
        std::vector<unsigned char> vchCryptedSecret;
        ssValue >> vchCryptedSecret;
        // The format raise (and its "addrIncoming" write) waits until the cursor is closed: a
        // write through a second handle could wait on the page the cursor holds.
        if (!wallet.CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret)) {
            DebugPrintf("Error reading wallet database: LoadCryptedKey failed\n");
            return false;
        }
        state.fIsEncrypted = true;
    } else if (strType == "defaultkey") {
        ssValue >> wallet.vchDefaultKey;
    } else if (strType == "pool") {
        int64_t nIndex = 0;
        ssKey >> nIndex;
        // Only the index is remembered; the pool entry in the value is not read here.
        wallet.setKeyPool.insert(nIndex);
    } else if (strType == "version") {
        ssValue >> state.nFileVersion;
        if (state.nFileVersion == 10300) state.nFileVersion = 300;
    } else if (strType == "cscript") {
        uint160 hash;
        ssKey >> hash;
        CScript script;
        ssValue >> script;
        if (!wallet.CBasicKeyStore::AddCScript(script)) {
            DebugPrintf("Error reading wallet database: LoadCScript failed\n");
            return false;
        }
    }
    return true;
}

namespace {

// The raise to the encrypted format that an encrypted key calls for: the format version in
// memory and the "addrIncoming" setting in the file.
void RaiseForEncryptedKeys(CWallet& wallet) {
    // A wallet already at this format needs neither the raise nor another write of the setting.
    if (wallet.nFormatVersion >= WALLET_FORMAT_CRYPT) return;
    wallet.nFormatVersion = WALLET_FORMAT_CRYPT;
    if (wallet.nMaxFormatVersion < WALLET_FORMAT_CRYPT) wallet.nMaxFormatVersion = WALLET_FORMAT_CRYPT;
    // Opens a second handle on the file, which is why the caller must have closed its cursor
    // first.
    if (wallet.fHasFile) CWalletDB(wallet.strFileName).WriteSetting("addrIncoming", CAddrIncomingSetting());
}

}  // namespace

int CWalletDB::LoadWallet(CWallet* pwallet) {
    CWallet& wallet = *pwallet;
    // Cleared so that a file without a "defaultkey" record leaves it invalid, which
    // CWallet::LoadWallet takes as a first run.
    wallet.vchDefaultKey = CPublicKey();
    CWalletLoadState state;
    {
        LOCK(wallet.cs_wallet);
        int32_t nMinVersion = 0;
        // Read ahead of the walk, so a file that is too new is refused before any of its records
        // reach the wallet.
        if (Read(std::string("minversion"), nMinVersion)) {
            if (nMinVersion > CLIENT_VERSION_NUMBER) return LOAD_TOO_NEW;
            wallet.nFormatVersion = nMinVersion;
            if (wallet.nMaxFormatVersion < nMinVersion) wallet.nMaxFormatVersion = nMinVersion;
        }

        Dbc* pcursor = OpenCursor();
        if (!pcursor) {
            DebugPrintf("Error getting wallet database cursor\n");
            return LOAD_CORRUPT;
        }
        // Lives until the end of this block, which puts the closing of the cursor before the
        // writes below.
        CCursorCloser closer(pcursor);
        for (;;) {
            CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
            int nRet = 0;
            try {
                nRet = ReadCursorRecord(pcursor, ssKey, ssValue);
            } catch (const DbException& e) {
                // A damaged page: the library throws where it would return an error.
                nRet = e.get_errno() ? e.get_errno() : -1;
            }
            if (nRet == DB_NOTFOUND) break;
            if (nRet != 0) {
                DebugPrintf("Error reading next record from wallet database\n");
                return LOAD_CORRUPT;
            }
            if (!LoadWalletRecord(wallet, ssKey, ssValue, state)) return LOAD_CORRUPT;
        }
    }

    // After the cursor is closed, so no write waits on its pages.
    if (state.fIsEncrypted) RaiseForEncryptedKeys(wallet);
    for (const uint256& hash : state.vUpgrade) WriteTx(hash, wallet.mapWallet[hash]);

    DebugPrintf("nFileVersion = %d\n", state.nFileVersion);
    // Returns before the version is raised; the caller has to rewrite the file first.
    if (state.fIsEncrypted && (state.nFileVersion == 40000 || state.nFileVersion == 50000)) return LOAD_NEED_REWRITE;
    if (state.nFileVersion < CLIENT_VERSION_NUMBER) WriteVersion(CLIENT_VERSION_NUMBER);
    return LOAD_OK;
}

int CWallet::LoadWallet(bool& fFirstRunRet) {
    // Leaves fFirstRunRet as the caller set it.
    if (!fHasFile) return LOAD_OK;
    fFirstRunRet = false;
    int nLoadResult = LOAD_OK;
    try {
        // Declared outside the inner try, which turns runtime errors of verifying and opening into
        // LOAD_CORRUPT but doesn't cover the load itself. It ends with the outer try, so the
        // handle is closed before the rewrite below.
        std::optional<CWalletDB> walletdb;
        try {
            if (!CDB::VerifyFile(strFileName)) {
                DebugPrintf("Error reading wallet database: %s failed verification\n", strFileName.c_str());
                return LOAD_CORRUPT;
            }
            walletdb.emplace(strFileName, "cr+");
        } catch (const std::runtime_error& e) {
            DebugPrintf("Error opening wallet database: %s\n", e.what());
            return LOAD_CORRUPT;
        }
        nLoadResult = walletdb->LoadWallet(this);
    } catch (const DbException& e) {
        // A damaged file (cut short, not a database): the library throws where a read would fail.
        DebugPrintf("Error reading wallet database: %s\n", e.what());
        return LOAD_CORRUPT;
    }

    if (nLoadResult == LOAD_NEED_REWRITE) {
        // Keys beginning with this prefix are left out of the new file: the byte 4 is the stored
        // length of the text "pool". The indexes in memory are then dropped too, since their
        // records are gone.
        if (CDB::Rewrite(strFileName, "\x04pool")) {
            LOCK(cs_wallet);
            setKeyPool.clear();
        }
        return LOAD_NEED_REWRITE;
    }
    if (nLoadResult != LOAD_OK) return nLoadResult;

    fFirstRunRet = !vchDefaultKey.IsValid();
    CompleteEncryptionRewrite();
    auto pstrFile = std::make_unique<std::string>(strFileName);
    // The thread owns the string once it has been created. If creation fails, the unique_ptr still
    // holds the string and frees it; release itself doesn't touch the string, so the thread may
    // already have deleted it.
    if (CreateDetachedThread(ThreadFlushWallet, pstrFile.get())) pstrFile.release();
    return LOAD_OK;
}
