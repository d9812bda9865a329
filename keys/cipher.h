#pragma once
// The cipher for wallet secrets: AES-256-CBC with PKCS#7 padding, keyed either directly (the
// master key over one key secret) or from a passphrase through EVP_BytesToKey over SHA-512
// (the master key itself). Also the per-key operations and the stored master-key record.

#include "core/serialize.h"
#include "keys/allocators.h"

#include <cstdint>
#include <string>
#include <vector>

class uint256;

inline constexpr unsigned int WALLET_CRYPTO_KEY_SIZE = 32;
inline constexpr unsigned int WALLET_CRYPTO_SALT_SIZE = 8;

// A short-lived cipher context, owned by one caller on one thread. Key and IV sit inside the
// object; loading them locks their pages and destruction wipes and unlocks them. Not copyable.
class CSecretCipher {
public:
    CSecretCipher() = default;
    ~CSecretCipher();
    CSecretCipher(const CSecretCipher&) = delete;
    CSecretCipher& operator=(const CSecretCipher&) = delete;

    // Loads a 32-byte key and a 32-byte IV (only its first 16 bytes are used).
    // False, and nothing changed, unless both are exactly 32 bytes.
    bool SetKeyMaterial(const CLockedBytes& vchNewKey, const std::vector<unsigned char>& vchNewIV);

    // Derives key and IV from a passphrase. Method 0 (the only one) is EVP_BytesToKey for
    // AES-256-CBC over SHA-512 with the 8-byte salt and nRounds iterations. False, and nothing
    // changed, for nRounds 0 or a salt that is not 8 bytes; false, with key and IV wiped and
    // the cipher unloaded, for an unknown method or a failed derivation.
    bool DeriveKeyFromPassphrase(const CLockedString& strKeyData, const std::vector<unsigned char>& vchSalt,
                                 unsigned int nRounds, unsigned int nDerivationMethod);

    // Encrypts with padding: the ciphertext is the plaintext length rounded up to the next
    // multiple of 16, one whole block more when it already is one. False unless loaded, or
    // when the library fails.
    bool Encrypt(const CLockedBytes& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const;

    // Decrypts and strips the padding. False unless loaded, or for a wrong key, bad padding or
    // a length that is not a whole number of blocks; the plaintext is then empty.
    bool Decrypt(const std::vector<unsigned char>& vchCiphertext, CLockedBytes& vchPlaintext) const;

    bool IsKeyLoaded() const { return fKeyLoaded; }

private:
    void LockPages();
    void WipeKey();

    unsigned char chKey[WALLET_CRYPTO_KEY_SIZE] = {};
    unsigned char chIV[WALLET_CRYPTO_KEY_SIZE] = {};
    bool fKeyLoaded = false;
    bool fPagesLocked = false;  // chKey and chIV are counted by CLockedPageManager
};

// Encrypts one 32-byte key secret under the master key with the 32 bytes of nIV (memory
// order) as IV material; the key store passes Hash256 of the key's encoded public key.
// False when the master key is not 32 bytes or the cipher fails.
bool EncryptKeySecret(const CLockedBytes& vMasterKey, const CKeySecret& vchPlaintext, const uint256& nIV,
                      std::vector<unsigned char>& vchCiphertext);

// The inverse of EncryptKeySecret. False when the master key is not 32 bytes or decryption
// fails (wrong key or bad padding).
bool DecryptKeySecret(const CLockedBytes& vMasterKey, const std::vector<unsigned char>& vchCiphertext,
                      const uint256& nIV, CKeySecret& vchPlaintext);

// A master key as the wallet stores it ("mkey" records): the 32-byte master key encrypted
// under the key derived from the passphrase with vchSalt, nDeriveMethod and nDeriveIterations.
// Method 0 is the only one known; vchDeriveParams stays empty. The wallet tunes the iteration
// count by timing the derivation.
class CMasterKey {
public:
    std::vector<unsigned char> vchEncryptedKey;
    std::vector<unsigned char> vchSalt;
    unsigned int nDeriveMethod = 0;
    unsigned int nDeriveIterations = 25000;
    std::vector<unsigned char> vchDeriveParams;

    SERIALIZE_METHODS(CMasterKey, obj, ser) {
        ser(obj.vchEncryptedKey, obj.vchSalt, obj.nDeriveMethod, obj.nDeriveIterations, obj.vchDeriveParams);
    }
};
