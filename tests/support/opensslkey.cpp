/*
 * Does secp256k1 key work, signing, verifying and public key recovery through OpenSSL's EC_KEY
 * calls. Reset puts an empty key on the curve into the object's single handle; SetSecret and
 * SetFromCompactSignature call it before the file-local helpers fill the key in, while SetPubKey
 * reads a point into the handle already there. The getters, Sign and Verify use what the last
 * setter left, so that setter must have succeeded. Failures come back as false or an empty result,
 * except that Reset throws when no handle can be made.
 */
#include "tests/support/opensslkey.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <stdexcept>

namespace {

struct BnCtxFree {
    // BN_CTX_end must pair with a BN_CTX_start, so only a started context may be put in a
    // BnCtxPtr.
    void operator()(BN_CTX* ctx) const {
        BN_CTX_end(ctx);
        BN_CTX_free(ctx);
    }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct BnClearFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;

BnCtxPtr NewStartedContext() {
    BN_CTX* ctx = BN_CTX_new();
    if (ctx == nullptr) return nullptr;
    BN_CTX_start(ctx);
    return BnCtxPtr(ctx);
}

bool RegenerateKey(EC_KEY* pkey, const BIGNUM* bnSecret) {
    const EC_GROUP* group = EC_KEY_get0_group(pkey);
    BnCtxPtr ctx = NewStartedContext();
    if (ctx == nullptr) return false;
    BIGNUM* bnOrder = BN_CTX_get(ctx.get());
    if (bnOrder == nullptr || !EC_GROUP_get_order(group, bnOrder, ctx.get())) return false;
    // The secret must lie in [1, order - 1]: zero would give the point at infinity as public key.
    if (BN_is_zero(bnSecret) || BN_is_negative(bnSecret) || BN_cmp(bnSecret, bnOrder) >= 0) return false;
    PointPtr pubKey(EC_POINT_new(group));
    if (pubKey == nullptr) return false;
    // OpenSSL's argument order makes this bnSecret times the generator; the null pair leaves out
    // the second product.
    if (!EC_POINT_mul(group, pubKey.get(), bnSecret, nullptr, nullptr, ctx.get())) return false;
    return EC_KEY_set_private_key(pkey, bnSecret) == 1 && EC_KEY_set_public_key(pkey, pubKey.get()) == 1;
}

// SEC 1 section 4.1.6 as the node ran it: 1 on success, 0 when no key fits, below 0 on a
// library failure.
int RecoverPubKeyFromSig(EC_KEY* pkey, const BIGNUM* r, const BIGNUM* s, const unsigned char* pchMsg, int nMsgLen,
                         int nRecId) {
    const EC_GROUP* group = EC_KEY_get0_group(pkey);
    BnCtxPtr ctx = NewStartedContext();
    if (ctx == nullptr) return -1;
    BIGNUM* bnOrder = BN_CTX_get(ctx.get());
    BIGNUM* x = BN_CTX_get(ctx.get());
    BIGNUM* bnField = BN_CTX_get(ctx.get());
    BIGNUM* e = BN_CTX_get(ctx.get());
    BIGNUM* bnZero = BN_CTX_get(ctx.get());
    BIGNUM* rr = BN_CTX_get(ctx.get());
    BIGNUM* sor = BN_CTX_get(ctx.get());
    BIGNUM* eor = BN_CTX_get(ctx.get());
    // Once BN_CTX_get fails, later calls on the context fail too, so testing the last number
    // covers all eight.
    if (eor == nullptr) return -1;
    if (!EC_GROUP_get_order(group, bnOrder, ctx.get())) return -2;
    // r is the x coordinate of R reduced by the order, so the upper bit of nRecId adds the order
    // back: 0 and 1 give x = r, 2 and 3 give x = r + order.
    if (!BN_copy(x, bnOrder) || !BN_mul_word(x, static_cast<BN_ULONG>(nRecId / 2)) || !BN_add(x, x, r)) return -1;
    if (!EC_GROUP_get_curve(group, bnField, nullptr, nullptr, ctx.get())) return -2;
    if (BN_cmp(x, bnField) >= 0) return 0;
    PointPtr R(EC_POINT_new(group));
    if (R == nullptr) return -2;
    // The low bit of nRecId picks the odd or even y. An x with no point on the curve ends here
    // with 0.
    if (!EC_POINT_set_compressed_coordinates(group, R.get(), x, nRecId % 2, ctx.get())) return 0;
    if (!BN_bin2bn(pchMsg, nMsgLen, e)) return -1;
    BN_zero(bnZero);
    // e becomes -hash mod order, so that the sum below subtracts the hash term.
    if (!BN_mod_sub(e, bnZero, e, bnOrder, ctx.get())) return -1;
    if (!BN_mod_inverse(rr, r, bnOrder, ctx.get())) return -1;
    if (!BN_mod_mul(sor, s, rr, bnOrder, ctx.get())) return -1;
    if (!BN_mod_mul(eor, e, rr, bnOrder, ctx.get())) return -1;
    PointPtr Q(EC_POINT_new(group));
    if (Q == nullptr) return -2;
    // Q = eor * G + sor * R, which is (s * R - hash * G) / r, the public key that fits the
    // signature.
    if (!EC_POINT_mul(group, Q.get(), eor, R.get(), sor, ctx.get())) return -2;
    if (EC_POINT_is_at_infinity(group, Q.get())) return 0;
    if (!EC_KEY_set_public_key(pkey, Q.get())) return -2;
    return 1;
}

}  // namespace

COpenSSLKey::COpenSSLKey() {
    Reset(false);
}

COpenSSLKey::~COpenSSLKey() {
    EC_KEY_free(pECKey);
}

void COpenSSLKey::Reset(bool fCompressedIn) {
    // Freeing null does nothing, so this also serves the constructor, where the handle is still
    // null.
    EC_KEY_free(pECKey);
    pECKey = EC_KEY_new_by_curve_name(NID_secp256k1);
    if (pECKey == nullptr) throw std::runtime_error("COpenSSLKey : EC_KEY_new_by_curve_name failed");
    fCompressed = fCompressedIn;
    EC_KEY_set_conv_form(pECKey, fCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);
}

bool COpenSSLKey::SetSecret(const CKeySecret& vchSecret, bool fCompressedIn) {
    // Runs before the length check, so a secret of the wrong size also drops the previous key.
    Reset(fCompressedIn);
    if (vchSecret.size() != 32) return false;
    BnPtr bn(BN_bin2bn(vchSecret.data(), 32, BN_new()));
    return bn != nullptr && RegenerateKey(pECKey, bn.get());
}

bool COpenSSLKey::SetPubKey(const std::vector<unsigned char>& vchPubKey) {
    // Into the handle as it is, as the node's keys did: a new group per call would cost more
    // than many verifications.
    fCompressed = vchPubKey.size() == 33;
    // o2i_ECPublicKey moves the pointer it is given past the bytes read, hence a separate
    // variable.
    const unsigned char* pbegin = vchPubKey.data();
    if (vchPubKey.empty() || !o2i_ECPublicKey(&pECKey, &pbegin, static_cast<long>(vchPubKey.size()))) {
        ERR_clear_error();
        return false;
    }
    // The read took the form from the first byte. Setting it again makes a key that came as 06 or
    // 07 go out of GetPubKey as 04.
    EC_KEY_set_conv_form(pECKey, fCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);
    return true;
}

std::vector<unsigned char> COpenSSLKey::GetPubKey() const {
    // With a null output the call only reports the length; the second call writes and moves
    // pbegin.
    const int nSize = i2o_ECPublicKey(pECKey, nullptr);
    if (nSize <= 0) {
        ERR_clear_error();
        return {};
    }
    std::vector<unsigned char> vch(static_cast<size_t>(nSize), 0);
    unsigned char* pbegin = vch.data();
    if (i2o_ECPublicKey(pECKey, &pbegin) != nSize) return {};
    return vch;
}

CPrivKey COpenSSLKey::GetPrivKey() const {
    // The explicit-curve flag is set on a copy, so the object's own key keeps its encoding flag.
    EC_KEY* pExport = EC_KEY_dup(pECKey);
    if (pExport == nullptr) return {};
    EC_KEY_set_asn1_flag(pExport, OPENSSL_EC_EXPLICIT_CURVE);
    const int nSize = i2d_ECPrivateKey(pExport, nullptr);
    CPrivKey vch(nSize > 0 ? static_cast<size_t>(nSize) : 0, 0);
    unsigned char* pbegin = vch.data();
    if (nSize <= 0 || i2d_ECPrivateKey(pExport, &pbegin) != nSize) vch.clear();
    EC_KEY_free(pExport);
    ERR_clear_error();
    return vch;
}

bool COpenSSLKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const {
    // ECDSA_size is an upper bound. ECDSA_sign stores the real length in nSize, and the buffer is
    // cut to it afterwards, as DER signatures vary in length.
    unsigned int nSize = static_cast<unsigned int>(ECDSA_size(pECKey));
    vchSig.resize(nSize);
    if (nSize == 0 || !ECDSA_sign(0, hash.begin(), static_cast<int>(hash.size()), vchSig.data(), &nSize, pECKey)) {
        ERR_clear_error();
        vchSig.clear();
        return false;
    }
    vchSig.resize(nSize);
    return true;
}

bool COpenSSLKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const {
    const int nResult = ECDSA_verify(0, hash.begin(), static_cast<int>(hash.size()), vchSig.data(),
                                     static_cast<int>(vchSig.size()), pECKey);
    // ECDSA_verify gives 0 for a mismatch and -1 for an error; both count as false, and the
    // thread's error queue is emptied.
    if (nResult != 1) ERR_clear_error();
    return nResult == 1;
}

bool COpenSSLKey::SetFromCompactSignature(const uint256& hash, const std::vector<unsigned char>& vchSig) {
    if (vchSig.size() != 65) return false;
    int nHeader = vchSig[0];
    if (nHeader < 27 || nHeader >= 35) return false;
    BnPtr r(BN_bin2bn(&vchSig[1], 32, nullptr));
    BnPtr s(BN_bin2bn(&vchSig[33], 32, nullptr));
    if (r == nullptr || s == nullptr) return false;
    // Headers 27 to 30 mean an uncompressed key, 31 to 34 a compressed one. Header 32 becomes 28,
    // so nRecId is 1: x = r with odd y. A wrong size or header returned earlier and left the old
    // key in place.
    Reset(nHeader >= 31);
    if (nHeader >= 31) nHeader -= 4;
    const bool fOk =
        RecoverPubKeyFromSig(pECKey, r.get(), s.get(), hash.begin(), static_cast<int>(hash.size()), nHeader - 27) == 1;
    ERR_clear_error();
    return fOk;
}

bool OpenSSLVerify(const std::vector<unsigned char>& vchPubKey, const uint256& hash,
                   const std::vector<unsigned char>& vchSig) {
    // Kept per thread so that calls reuse one handle without locking. When SetPubKey fails, &&
    // skips Verify, so the key of an earlier call is not used.
    thread_local COpenSSLKey key;
    return key.SetPubKey(vchPubKey) && key.Verify(hash, vchSig);
}

#pragma GCC diagnostic pop
