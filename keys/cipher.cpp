/*
 * Encrypts and decrypts secrets with AES-256 in CBC mode, under a key that is either given
 * directly or derived from a passphrase. A CSecretCipher must first get its key through
 * SetKeyMaterial or DeriveKeyFromPassphrase; until then Encrypt and Decrypt return false. Key and
 * IV sit in the object itself, on pages locked before the first key is written and unlocked by the
 * destructor after wiping. The two free functions at the end wrap this for a single secret, with a
 * cipher that lives only for the call.
 */
#include "keys/cipher.h"

#include "core/uint256.h"

#include <openssl/aes.h>
#include <openssl/evp.h>

#include <memory>

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

CSecretCipher::~CSecretCipher() {
    // Wiping comes before unlocking: once unlocked, a page may be written to swap, and the key
    // would go with it.
    MemoryCleanse(chKey, sizeof(chKey));
    MemoryCleanse(chIV, sizeof(chIV));
    if (fPagesLocked) {
        CLockedPageManager::Instance().UnlockRange(chKey, sizeof(chKey));
        CLockedPageManager::Instance().UnlockRange(chIV, sizeof(chIV));
    }
}

void CSecretCipher::LockPages() {
    // Locks on a page are counted and the destructor unlocks once, so setting a second key must
    // not lock again.
    if (fPagesLocked) return;
    CLockedPageManager::Instance().LockRange(chKey, sizeof(chKey));
    CLockedPageManager::Instance().LockRange(chIV, sizeof(chIV));
    fPagesLocked = true;
}

// The pages stay locked, because the object can still take another key.
void CSecretCipher::WipeKey() {
    MemoryCleanse(chKey, sizeof(chKey));
    MemoryCleanse(chIV, sizeof(chIV));
    fKeyLoaded = false;
}

bool CSecretCipher::SetKeyMaterial(const CLockedBytes& vchNewKey, const std::vector<unsigned char>& vchNewIV) {
    // Refused before anything is touched, so a key loaded earlier stays in use. The IV must be as
    // long as the key, 32 bytes, although CBC uses only its first 16.
    if (vchNewKey.size() != WALLET_CRYPTO_KEY_SIZE || vchNewIV.size() != WALLET_CRYPTO_KEY_SIZE) return false;
    LockPages();
    std::copy(vchNewKey.begin(), vchNewKey.end(), chKey);
    std::copy(vchNewIV.begin(), vchNewIV.end(), chIV);
    fKeyLoaded = true;
    return true;
}

bool CSecretCipher::DeriveKeyFromPassphrase(const CLockedString& strKeyData, const std::vector<unsigned char>& vchSalt,
                                            unsigned int nRounds, unsigned int nDerivationMethod) {
    if (nRounds < 1 || vchSalt.size() != WALLET_CRYPTO_SALT_SIZE) return false;
    LockPages();

    int nKeyLength = 0;
    // Any method other than 0 leaves the length at 0 and so ends in the failure branch below. That
    // branch wipes an earlier key, while the argument check above leaves it in place.
    if (nDerivationMethod == 0) {
        nKeyLength = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha512(), vchSalt.data(),
                                    reinterpret_cast<const unsigned char*>(strKeyData.data()),
                                    static_cast<int>(strKeyData.size()), static_cast<int>(nRounds), chKey, chIV);
    }
    if (nKeyLength != static_cast<int>(WALLET_CRYPTO_KEY_SIZE)) {
        // Leaves no half-derived or stale key behind that a later Encrypt could still use.
        WipeKey();
        return false;
    }
    fKeyLoaded = true;
    return true;
}

bool CSecretCipher::Encrypt(const CLockedBytes& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const {
    // Returns with vchCiphertext as it was, unlike the failures further down, which empty it.
    if (!fKeyLoaded) return false;

    const int nLen = static_cast<int>(vchPlaintext.size());
    // Padding adds 1 to 16 bytes, so one extra block is always enough: a 32-byte secret becomes
    // exactly 48 bytes.
    int nCLen = nLen + AES_BLOCK_SIZE;
    int nFLen = 0;
    vchCiphertext = std::vector<unsigned char>(static_cast<size_t>(nCLen));

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    bool fOk = ctx != nullptr;
    if (fOk) fOk = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, chKey, chIV) == 1;
    if (fOk) fOk = EVP_EncryptUpdate(ctx.get(), vchCiphertext.data(), &nCLen, vchPlaintext.data(), nLen) == 1;
    // The update has overwritten nCLen with the number of bytes it wrote, so the last block goes
    // right behind them: 32 bytes, then 16.
    if (fOk) fOk = EVP_EncryptFinal_ex(ctx.get(), vchCiphertext.data() + nCLen, &nFLen) == 1;
    if (!fOk) {
        vchCiphertext.clear();
        return false;
    }
    vchCiphertext.resize(static_cast<size_t>(nCLen + nFLen));
    return true;
}

bool CSecretCipher::Decrypt(const std::vector<unsigned char>& vchCiphertext, CLockedBytes& vchPlaintext) const {
    vchPlaintext.clear();
    if (!fKeyLoaded) return false;

    const int nLen = static_cast<int>(vchCiphertext.size());
    int nPLen = 0;
    int nFLen = 0;
    // The library may write up to a block more than the input in one update.
    CLockedBytes vchOut(static_cast<size_t>(nLen) + AES_BLOCK_SIZE);

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    bool fOk = ctx != nullptr;
    if (fOk) fOk = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, chKey, chIV) == 1;
    if (fOk) fOk = EVP_DecryptUpdate(ctx.get(), vchOut.data(), &nPLen, vchCiphertext.data(), nLen) == 1;
    // This step checks the padding, which is where a wrong key usually shows. Random bytes can
    // form valid padding by chance, so success alone does not prove that the key was right.
    if (fOk) fOk = EVP_DecryptFinal_ex(ctx.get(), vchOut.data() + nPLen, &nFLen) == 1;
    if (!fOk) return false;
    vchOut.resize(static_cast<size_t>(nPLen + nFLen));
    // Hands over the buffer without copying the plaintext, and only after every step has
    // succeeded.
    vchPlaintext.swap(vchOut);
    return true;
}

bool EncryptKeySecret(const CLockedBytes& vMasterKey, const CKeySecret& vchPlaintext, const uint256& nIV,
                      std::vector<unsigned char>& vchCiphertext) {
    CSecretCipher cipher;
    // All 32 bytes of nIV are passed on, to meet the length that SetKeyMaterial demands.
    // Decryption needs the same nIV again, as it is not stored in the ciphertext.
    std::vector<unsigned char> vchIV(nIV.begin(), nIV.end());
    if (!cipher.SetKeyMaterial(vMasterKey, vchIV)) return false;
    return cipher.Encrypt(vchPlaintext, vchCiphertext);
}

bool DecryptKeySecret(const CLockedBytes& vMasterKey, const std::vector<unsigned char>& vchCiphertext,
                      const uint256& nIV, CKeySecret& vchPlaintext) {
    // The destructor wipes this copy of the master key on every way out, failures included.
    CSecretCipher cipher;
    std::vector<unsigned char> vchIV(nIV.begin(), nIV.end());
    if (!cipher.SetKeyMaterial(vMasterKey, vchIV)) return false;
    return cipher.Decrypt(vchCiphertext, vchPlaintext);
}
