/*
 * Keeps private keys and redeem scripts in maps, with the secrets either in the clear or encrypted
 * under a master key. The encrypted store picks its path by a one-way mode flag: while the flag is
 * unset its key calls go to the plain store's code, and afterwards they work on the encrypted map
 * alone. Secrets are encrypted on their way in and decrypted afresh for each request, so reading
 * or adding a plain key then needs a prior unlock. Both modes share one recursive lock, which lets
 * these methods call one another while holding it.
 */
#include "keys/keystore.h"

#include "keys/cipher.h"

bool CKeyStore::GetPubKey(const CKeyID& address, CPublicKey& vchPubKeyOut) const {
    CKey key;
    if (!GetKey(address, key)) return false;
    vchPubKeyOut = key.GetPubKey();
    return true;
}

// Goes through the virtual GetKey, so an encrypted store decrypts here too and a locked one gives
// false. On false neither output has been written.
bool CKeyStore::GetSecret(const CKeyID& address, CKeySecret& vchSecret, bool& fCompressed) const {
    CKey key;
    if (!GetKey(address, key)) return false;
    vchSecret = key.GetSecret(fCompressed);
    return true;
}

bool CBasicKeyStore::AddKey(const CKey& key) {
    bool fCompressed = false;
    CKeySecret secret = key.GetSecret(fCompressed);
    const CKeyID id = key.GetPubKey().ComputeKeyID();
    LOCK(cs_KeyStore);
    // The flag is kept beside the secret because the 32 bytes alone don't tell which form of the
    // public key the id was made from.
    mapKeys[id] = std::make_pair(std::move(secret), fCompressed);
    return true;
}

bool CBasicKeyStore::HaveKey(const CKeyID& address) const {
    LOCK(cs_KeyStore);
    return mapKeys.count(address) > 0;
}

bool CBasicKeyStore::GetKey(const CKeyID& address, CKey& keyOut) const {
    LOCK(cs_KeyStore);
    auto mi = mapKeys.find(address);
    if (mi == mapKeys.end()) return false;
    keyOut.Clear();
    // A key_error thrown here reaches the caller with keyOut already cleared.
    keyOut.SetSecret(mi->second.first, mi->second.second);
    return true;
}

void CBasicKeyStore::GetKeys(std::set<CKeyID>& setAddress) const {
    setAddress.clear();
    LOCK(cs_KeyStore);
    for (const auto& entry : mapKeys) setAddress.insert(entry.first);
}

// Scripts hold no secret and the encrypted store doesn't override these methods, so scripts stay
// in the clear and remain readable while it is locked.
bool CBasicKeyStore::AddCScript(const CScript& redeemScript) {
    LOCK(cs_KeyStore);
    mapScripts[CScriptID(redeemScript)] = redeemScript;
    return true;
}

bool CBasicKeyStore::HaveCScript(const CScriptID& hash) const {
    LOCK(cs_KeyStore);
    return mapScripts.count(hash) > 0;
}

bool CBasicKeyStore::GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const {
    LOCK(cs_KeyStore);
    auto mi = mapScripts.find(hash);
    if (mi == mapScripts.end()) return false;
    redeemScriptOut = mi->second;
    return true;
}

namespace {

// The key of an encrypted entry, decrypted under vchMasterKey. False when decryption fails,
// does not give a 32-byte secret, or the stored public key is refused.
bool DecryptEntry(const CLockedBytes& vchMasterKey, const CPublicKey& vchPubKey,
                  const std::vector<unsigned char>& vchCryptedSecret, CKey& keyOut) {
    CKeySecret vchSecret;
    // The public key's hash has to match the one passed at encryption, so an encrypted secret can
    // be read only together with its own public key.
    if (!DecryptKeySecret(vchMasterKey, vchCryptedSecret, vchPubKey.GetHash(), vchSecret)) return false;
    if (vchSecret.size() != 32) return false;
    // Cleared first so that a compressed form left from an earlier use cannot carry over.
    keyOut.Clear();
    if (!keyOut.SetPubKey(vchPubKey)) return false;
    try {
        // Encrypted entries carry no compressed flag; the form comes from the public key set just
        // before, which is why that step precedes this one.
        keyOut.SetSecret(vchSecret);
    } catch (const key_error&) {
        return false;  // decrypted under a wrong key into no valid scalar
    }
    return true;
}

}  // namespace

bool CCryptoKeyStore::IsKeyLocked() const {
    if (!IsEncrypted()) return false;
    LOCK(cs_KeyStore);
    return vchMasterKey.empty();
}

bool CCryptoKeyStore::SwitchToCrypted() {
    LOCK(cs_KeyStore);
    if (fUseEncryption) return true;
    // In encrypted mode lookups no longer consult mapKeys, so switching with plain keys present
    // would make them unreachable.
    if (!mapKeys.empty()) return false;
    fUseEncryption = true;
    return true;
}

bool CCryptoKeyStore::EncryptAllKeys(const CLockedBytes& vMasterKeyIn) {
    LOCK(cs_KeyStore);
    if (!mapCryptedKeys.empty() || IsEncrypted()) return false;
    // Refused before anything changes: a wrong-sized key would fail on the first entry and
    // leave the store half converted.
    if (vMasterKeyIn.size() != WALLET_CRYPTO_KEY_SIZE) return false;

    // Set by hand and before the loop: AddCryptedKey calls SwitchToCrypted, which would refuse
    // while mapKeys is still filled. With three plain keys, mapKeys stays at three during the loop
    // while mapCryptedKeys grows from zero to three, and only then is mapKeys emptied.
    fUseEncryption = true;
    for (const auto& [id, entry] : mapKeys) {
        CKey key;
        try {
            key.SetSecret(entry.first, entry.second);
        } catch (const key_error&) {
            return false;
        }
        const CPublicKey vchPubKey = key.GetPubKey();
        std::vector<unsigned char> vchCryptedSecret;
        if (!EncryptKeySecret(vMasterKeyIn, entry.first, vchPubKey.GetHash(), vchCryptedSecret)) return false;
        if (!AddCryptedKey(vchPubKey, vchCryptedSecret)) return false;
    }
    mapKeys.clear();  // the secrets are wiped as their memory is released
    return true;
}

bool CCryptoKeyStore::Unlock(const CLockedBytes& vMasterKeyIn) {
    if (!SwitchToCrypted()) return false;
    {
        LOCK(cs_KeyStore);
        if (!mapCryptedKeys.empty()) {
            // One entry is enough to tell a wrong master key; the others are found out when
            // asked for.
            const auto& entry = mapCryptedKeys.begin()->second;
            CKey key;
            if (!DecryptEntry(vMasterKeyIn, entry.first, entry.second, key)) return false;
            // A wrong master key can still decrypt to 32 bytes that form a valid secret; comparing
            // public keys exposes that case.
            if (key.GetPubKey() != entry.first) return false;
        }
        // Reached only after the check, so a failed attempt on an unlocked store leaves the
        // earlier master key in use.
        vchMasterKey = vMasterKeyIn;
    }
    // Sent outside the locked block because a handler may take cs_wallet, which must come before
    // cs_KeyStore.
    NotifyLockStateChanged(this);
    return true;
}

bool CCryptoKeyStore::Lock() {
    // On an empty plain store this also switches the mode, so AddKey is then refused until an
    // Unlock.
    if (!SwitchToCrypted()) return false;
    {
        LOCK(cs_KeyStore);
        // Released rather than cleared, so the bytes are wiped now and not merely forgotten.
        CLockedBytes().swap(vchMasterKey);
    }
    NotifyLockStateChanged(this);
    return true;
}

// Needs no master key and so works while locked. The secret is stored unchecked; one that doesn't
// decrypt shows up later, in Unlock or GetKey.
bool CCryptoKeyStore::AddCryptedKey(const CPublicKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret) {
    LOCK(cs_KeyStore);
    if (!SwitchToCrypted()) return false;
    mapCryptedKeys[vchPubKey.ComputeKeyID()] = std::make_pair(vchPubKey, vchCryptedSecret);
    return true;
}

bool CCryptoKeyStore::AddKey(const CKey& key) {
    // Held from the mode check through the encryption, so another thread's Lock cannot empty the
    // master key in between.
    LOCK(cs_KeyStore);
    if (!IsEncrypted()) return CBasicKeyStore::AddKey(key);
    if (IsKeyLocked()) return false;

    bool fCompressed = false;
    const CKeySecret vchSecret = key.GetSecret(fCompressed);
    const CPublicKey vchPubKey = key.GetPubKey();
    std::vector<unsigned char> vchCryptedSecret;
    if (!EncryptKeySecret(vchMasterKey, vchSecret, vchPubKey.GetHash(), vchCryptedSecret)) return false;
    return AddCryptedKey(vchPubKey, vchCryptedSecret);
}

bool CCryptoKeyStore::HaveKey(const CKeyID& address) const {
    LOCK(cs_KeyStore);
    if (!IsEncrypted()) return CBasicKeyStore::HaveKey(address);
    return mapCryptedKeys.count(address) > 0;
}

bool CCryptoKeyStore::GetKey(const CKeyID& address, CKey& keyOut) const {
    LOCK(cs_KeyStore);
    if (!IsEncrypted()) return CBasicKeyStore::GetKey(address, keyOut);
    auto mi = mapCryptedKeys.find(address);
    if (mi == mapCryptedKeys.end()) return false;
    // While locked the master key is empty and decryption refuses it.
    return DecryptEntry(vchMasterKey, mi->second.first, mi->second.second, keyOut);
}

void CCryptoKeyStore::GetKeys(std::set<CKeyID>& setAddress) const {
    LOCK(cs_KeyStore);
    if (!IsEncrypted()) {
        CBasicKeyStore::GetKeys(setAddress);
        return;
    }
    setAddress.clear();
    for (const auto& entry : mapCryptedKeys) setAddress.insert(entry.first);
}

// The inherited version would decrypt the whole key just to read its public half, and would fail
// while locked; the stored copy avoids both.
bool CCryptoKeyStore::GetPubKey(const CKeyID& address, CPublicKey& vchPubKeyOut) const {
    LOCK(cs_KeyStore);
    if (!IsEncrypted()) return CKeyStore::GetPubKey(address, vchPubKeyOut);
    auto mi = mapCryptedKeys.find(address);
    if (mi == mapCryptedKeys.end()) return false;
    vchPubKeyOut = mi->second.first;
    return true;
}
