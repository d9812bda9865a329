#pragma once
// Key stores: private keys indexed by the CKeyID of their public key, and redeem scripts
// indexed by their CScriptID. CKeyStore is the interface that ownership tests and signing are
// written against; CBasicKeyStore keeps everything in memory in the clear (its secrets in
// page-locked, wiped memory); CCryptoKeyStore can keep every secret encrypted under a master
// key and is then locked or unlocked. The wallet derives from CCryptoKeyStore.
//
// Every operation reports failure by returning false and throws nothing of its own accord
// (key_error from a broken key passes through). Every map and the master key are guarded by
// cs_KeyStore; cs_wallet is always taken before it, never after.

#include "core/sync.h"
#include "keys/allocators.h"
#include "keys/destination.h"
#include "keys/key.h"
#include "keys/script.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <map>
#include <set>
#include <utility>
#include <vector>

class CKeyStore {
public:
    // Guards the maps and the master key of the derived classes. Recursive: the encrypted
    // operations call the plain ones while holding it.
    mutable CRecursiveMutex cs_KeyStore;

    virtual ~CKeyStore() = default;

    // Stores the key's secret under its public key's id, replacing an earlier entry.
    virtual bool AddKey(const CKey& key) = 0;
    virtual bool HaveKey(const CKeyID& address) const = 0;
    // A copy of the stored key; keyOut is untouched when there is none.
    virtual bool GetKey(const CKeyID& address, CKey& keyOut) const = 0;
    // Empties the set, then fills it with every key id held.
    virtual void GetKeys(std::set<CKeyID>& setAddress) const = 0;
    // The encoded public key of a held key.
    virtual bool GetPubKey(const CKeyID& address, CPublicKey& vchPubKeyOut) const;

    // Stores the script under its id (Hash160 of its bytes), replacing an earlier entry.
    virtual bool AddCScript(const CScript& redeemScript) = 0;
    virtual bool HaveCScript(const CScriptID& hash) const = 0;
    virtual bool GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const = 0;

    // The 32-byte secret of a held key and its compressed flag.
    virtual bool GetSecret(const CKeyID& address, CKeySecret& vchSecret, bool& fCompressed) const;
};

// id -> (32-byte secret, compressed flag)
using KeyMap = std::map<CKeyID, std::pair<CKeySecret, bool>>;
using ScriptMap = std::map<CScriptID, CScript>;

// The plain in-memory store, also used on its own for keys handed in for one signing call.
class CBasicKeyStore : public CKeyStore {
public:
    bool AddKey(const CKey& key) override;
    bool HaveKey(const CKeyID& address) const override;
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    void GetKeys(std::set<CKeyID>& setAddress) const override;

    bool AddCScript(const CScript& redeemScript) override;
    bool HaveCScript(const CScriptID& hash) const override;
    bool GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const override;

protected:
    KeyMap mapKeys;        // guarded by cs_KeyStore
    ScriptMap mapScripts;  // guarded by cs_KeyStore
};

// id -> (public key, secret encrypted under the master key with Hash256 of the public key as IV)
using CryptedKeyMap = std::map<CKeyID, std::pair<CPublicKey, std::vector<unsigned char>>>;

// A key store in one of three states: plain (the start), encrypted and locked, encrypted and
// unlocked. Plain becomes encrypted through EncryptAllKeys, or through SwitchToCrypted,
// AddCryptedKey, Unlock or Lock on a store without plain keys; there is no way back. A locked
// store still answers which keys it holds and their public keys, but yields no secret.
class CCryptoKeyStore : public CBasicKeyStore {
public:
    CCryptoKeyStore() = default;
    CCryptoKeyStore(const CCryptoKeyStore&) = delete;
    CCryptoKeyStore& operator=(const CCryptoKeyStore&) = delete;

    // Fired with this store after every successful Unlock and Lock, with cs_KeyStore released.
    boost::signals2::signal<void(CCryptoKeyStore* pKeyStore)> NotifyLockStateChanged;

    // Read without the lock: the flag only ever goes from false to true.
    bool IsEncrypted() const { return fUseEncryption; }
    // Encrypted and no master key at hand.
    bool IsKeyLocked() const;

    // Switches a store without plain keys to encrypted mode; true when it already is.
    bool SwitchToCrypted();

    // Converts a plain store in one pass: every key is encrypted under vMasterKeyIn, which is
    // only used, not kept, so the store ends encrypted and locked. False, changing nothing, for
    // a store already encrypted or holding encrypted keys, or a master key that is not 32
    // bytes. A false result after that (a library failure) leaves a half-converted store; the
    // wallet then ends the process.
    bool EncryptAllKeys(const CLockedBytes& vMasterKeyIn);

    // Checks the master key against the encrypted key with the lowest id (any key passes while
    // there is none) and keeps it. False, without a signal, when it does not fit or plain keys
    // are present.
    bool Unlock(const CLockedBytes& vMasterKeyIn);
    // Forgets the master key. False, without a signal, when plain keys are present.
    bool Lock();

    // Stores (public key, encrypted secret) under the public key's id, replacing an earlier
    // entry; switches a store without plain keys to encrypted mode first. The wallet overrides
    // it to write the record too; AddKey and EncryptAllKeys call it through the virtual table.
    virtual bool AddCryptedKey(const CPublicKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);

    bool AddKey(const CKey& key) override;
    bool HaveKey(const CKeyID& address) const override;
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    void GetKeys(std::set<CKeyID>& setAddress) const override;
    bool GetPubKey(const CKeyID& address, CPublicKey& vchPubKeyOut) const override;

private:
    CryptedKeyMap mapCryptedKeys;  // guarded by cs_KeyStore
    CLockedBytes vchMasterKey;     // guarded by cs_KeyStore; empty while locked
    std::atomic<bool> fUseEncryption{false};
};
