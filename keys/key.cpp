#include "keys/key.h"

#include "core/hash.h"

// The EC_KEY and ECDSA interface is deprecated in OpenSSL 3 but is the one this key format and
// the recovery arithmetic are written against; it is used deliberately.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <memory>

namespace {

struct BnCtxFree {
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
struct SigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;
using SigPtr = std::unique_ptr<ECDSA_SIG, SigFree>;
struct EcKeyFree {
    void operator()(EC_KEY* key) const { EC_KEY_free(key); }
};
using EcKeyPtr = std::unique_ptr<EC_KEY, EcKeyFree>;

// A scratch context already started, so BN_CTX_get can be used at once.
BnCtxPtr NewStartedContext() {
    BN_CTX* ctx = BN_CTX_new();
    if (ctx == nullptr) return nullptr;
    BN_CTX_start(ctx);
    return BnCtxPtr(ctx);
}

// Stores the secret and the public point secret x G in the key. Refuses a scalar outside
// [1, n - 1]: zero would give the point at infinity and larger values are no private key.
bool RegenerateKey(EC_KEY* pkey, const BIGNUM* bnSecret) {
    const EC_GROUP* group = EC_KEY_get0_group(pkey);
    BnCtxPtr ctx = NewStartedContext();
    if (ctx == nullptr) return false;
    BIGNUM* bnOrder = BN_CTX_get(ctx.get());
    if (bnOrder == nullptr || !EC_GROUP_get_order(group, bnOrder, ctx.get())) return false;
    if (BN_is_zero(bnSecret) || BN_is_negative(bnSecret) || BN_cmp(bnSecret, bnOrder) >= 0) return false;

    PointPtr pubKey(EC_POINT_new(group));
    if (pubKey == nullptr) return false;
    if (!EC_POINT_mul(group, pubKey.get(), bnSecret, nullptr, nullptr, ctx.get())) return false;
    return EC_KEY_set_private_key(pkey, bnSecret) == 1 && EC_KEY_set_public_key(pkey, pubKey.get()) == 1;
}

// Public-key recovery of SEC 1 section 4.1.6: the key Q with recovery id nRecId for which
// (r, s) is a signature of the message. 1 on success, 0 when no key fits, -1 or -2 when the
// number or point library fails.
int RecoverPubKeyFromSig(EC_KEY* pkey, const BIGNUM* r, const BIGNUM* s, const unsigned char* pchMsg, int nMsgLen,
                         int nRecId, bool fCheck) {
    if (pkey == nullptr) return 0;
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
    if (eor == nullptr) return -1;

    // x = r + n * (id / 2); it must be a field element.
    if (!EC_GROUP_get_order(group, bnOrder, ctx.get())) return -2;
    if (!BN_copy(x, bnOrder) || !BN_mul_word(x, static_cast<BN_ULONG>(nRecId / 2)) || !BN_add(x, x, r)) return -1;
    if (!EC_GROUP_get_curve(group, bnField, nullptr, nullptr, ctx.get())) return -2;
    if (BN_cmp(x, bnField) >= 0) return 0;

    PointPtr R(EC_POINT_new(group));
    if (R == nullptr) return -2;
    if (!EC_POINT_set_compressed_coordinates(group, R.get(), x, nRecId % 2, ctx.get())) {
        ERR_clear_error();  // no point with this x: an answer, not a failure to report
        return 0;
    }
    if (fCheck) {
        PointPtr O(EC_POINT_new(group));
        if (O == nullptr) return -2;
        if (!EC_POINT_mul(group, O.get(), nullptr, R.get(), bnOrder, ctx.get())) return -2;
        if (!EC_POINT_is_at_infinity(group, O.get())) return 0;
    }

    // e = -hash mod n, the hash cut to the group's bit length.
    const int nBits = EC_GROUP_get_degree(group);
    if (!BN_bin2bn(pchMsg, nMsgLen, e)) return -1;
    if (8 * nMsgLen > nBits && !BN_rshift(e, e, 8 - (nBits & 7))) return -1;
    BN_zero(bnZero);
    if (!BN_mod_sub(e, bnZero, e, bnOrder, ctx.get())) return -1;

    // Q = (e / r) G + (s / r) R.
    if (!BN_mod_inverse(rr, r, bnOrder, ctx.get())) return -1;
    if (!BN_mod_mul(sor, s, rr, bnOrder, ctx.get())) return -1;
    if (!BN_mod_mul(eor, e, rr, bnOrder, ctx.get())) return -1;
    PointPtr Q(EC_POINT_new(group));
    if (Q == nullptr) return -2;
    if (!EC_POINT_mul(group, Q.get(), eor, R.get(), sor, ctx.get())) return -2;
    if (EC_POINT_is_at_infinity(group, Q.get())) return 0;
    if (!EC_KEY_set_public_key(pkey, Q.get())) return -2;
    return 1;
}

bool IsSecp256k1(const EC_KEY* pkey) {
    const EC_GROUP* group = EC_KEY_get0_group(pkey);
    if (group == nullptr) return false;
    EC_GROUP* secp256k1 = EC_GROUP_new_by_curve_name(NID_secp256k1);
    if (secp256k1 == nullptr) return false;
    const bool fSame = EC_GROUP_cmp(group, secp256k1, nullptr) == 0;
    EC_GROUP_free(secp256k1);
    return fSame;
}

}  // namespace

CKeyID CPublicKey::ComputeKeyID() const {
    return CKeyID(Hash160(vchEncoded));
}

uint256 CPublicKey::GetHash() const {
    return Hash256(vchEncoded);
}

CKey::CKey() {
    Clear();
}

CKey::CKey(const CKey& b) {
    pECKey = EC_KEY_dup(b.pECKey);
    if (pECKey == nullptr) throw key_error("CKey::CKey(const CKey&) : EC_KEY_dup failed");
    fKeySet = b.fKeySet;
    fPubKeyCompressed = b.fPubKeyCompressed;
}

CKey& CKey::operator=(const CKey& b) {
    if (this == &b) return *this;
    if (!EC_KEY_copy(pECKey, b.pECKey)) throw key_error("CKey::operator=(const CKey&) : EC_KEY_copy failed");
    fKeySet = b.fKeySet;
    fPubKeyCompressed = b.fPubKeyCompressed;
    return *this;
}

CKey::~CKey() {
    EC_KEY_free(pECKey);
}

void CKey::Clear() {
    fPubKeyCompressed = false;
    EC_KEY_free(pECKey);
    pECKey = EC_KEY_new_by_curve_name(NID_secp256k1);
    if (pECKey == nullptr) throw key_error("CKey::CKey() : EC_KEY_new_by_curve_name failed");
    fKeySet = false;
}

void CKey::SetPubKeyCompressed() {
    EC_KEY_set_conv_form(pECKey, POINT_CONVERSION_COMPRESSED);
    fPubKeyCompressed = true;
}

void CKey::MakeNewKey(bool fCompressed) {
    if (!EC_KEY_generate_key(pECKey)) throw key_error("CKey::MakeNewKey() : EC_KEY_generate_key failed");
    if (fCompressed) SetPubKeyCompressed();
    fKeySet = true;
}

bool CKey::SetPrivKey(const CPrivKey& vchPrivKey) {
    const unsigned char* pbegin = vchPrivKey.data();
    if (vchPrivKey.empty() || !d2i_ECPrivateKey(&pECKey, &pbegin, static_cast<long>(vchPrivKey.size()))) {
        ERR_clear_error();
        return false;
    }
    // The explicit-parameters form could name any curve; only secp256k1 keys are keys here.
    if (!IsSecp256k1(pECKey) || EC_KEY_get0_private_key(pECKey) == nullptr) return false;
    // The library takes the conversion form from the encoded point; the flag decides.
    EC_KEY_set_conv_form(pECKey, fPubKeyCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);
    fKeySet = true;
    return true;
}

CPrivKey CKey::GetPrivKey() const {
    // Written with the curve parameters spelled out, as stored wallet records have them. The
    // encoding flag lives in the handle, so it is set on a copy: a const export must not write to
    // a key another thread may be exporting too.
    EcKeyPtr pExport(EC_KEY_dup(pECKey));
    if (pExport == nullptr) throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey failed");
    EC_KEY_set_asn1_flag(pExport.get(), OPENSSL_EC_EXPLICIT_CURVE);
    const int nSize = i2d_ECPrivateKey(pExport.get(), nullptr);
    if (nSize <= 0) throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey failed");
    CPrivKey vchPrivKey(static_cast<size_t>(nSize), 0);
    unsigned char* pbegin = vchPrivKey.data();
    if (i2d_ECPrivateKey(pExport.get(), &pbegin) != nSize)
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey returned unexpected size");
    return vchPrivKey;
}

bool CKey::SetSecret(const CKeySecret& vchSecret, bool fCompressed) {
    EC_KEY_free(pECKey);
    pECKey = EC_KEY_new_by_curve_name(NID_secp256k1);
    if (pECKey == nullptr) throw key_error("CKey::SetSecret() : EC_KEY_new_by_curve_name failed");
    if (vchSecret.size() != 32) throw key_error("CKey::SetSecret() : secret must be 32 bytes");
    BnPtr bn(BN_bin2bn(vchSecret.data(), 32, BN_new()));
    if (bn == nullptr) throw key_error("CKey::SetSecret() : BN_bin2bn failed");
    if (!RegenerateKey(pECKey, bn.get())) throw key_error("CKey::SetSecret() : EC_KEY_regenerate_key failed");
    fKeySet = true;
    if (fCompressed || fPubKeyCompressed) SetPubKeyCompressed();
    return true;
}

CKeySecret CKey::GetSecret(bool& fCompressed) const {
    const BIGNUM* bn = EC_KEY_get0_private_key(pECKey);
    if (bn == nullptr) throw key_error("CKey::GetSecret() : EC_KEY_get0_private_key failed");
    const int nBytes = BN_num_bytes(bn);
    if (nBytes > 32) throw key_error("CKey::GetSecret(): BN_bn2bin failed");
    CKeySecret vchSecret(32, 0);
    if (BN_bn2bin(bn, vchSecret.data() + 32 - nBytes) != nBytes) throw key_error("CKey::GetSecret(): BN_bn2bin failed");
    fCompressed = fPubKeyCompressed;
    return vchSecret;
}

bool CKey::SetPubKey(const CPublicKey& vchPubKey) {
    const std::vector<unsigned char>& vch = vchPubKey.Raw();
    const unsigned char* pbegin = vch.data();
    if (vch.empty() || !o2i_ECPublicKey(&pECKey, &pbegin, static_cast<long>(vch.size()))) {
        ERR_clear_error();
        return false;
    }
    fKeySet = true;
    if (vch.size() == 33)
        SetPubKeyCompressed();
    else  // the library took the form of the input; keep the handle in step with the flag
        EC_KEY_set_conv_form(pECKey, fPubKeyCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);
    return true;
}

CPublicKey CKey::GetPubKey() const {
    const int nSize = i2o_ECPublicKey(pECKey, nullptr);
    if (nSize <= 0) throw key_error("CKey::GetPubKey() : i2o_ECPublicKey failed");
    std::vector<unsigned char> vchPubKey(static_cast<size_t>(nSize), 0);
    unsigned char* pbegin = vchPubKey.data();
    if (i2o_ECPublicKey(pECKey, &pbegin) != nSize)
        throw key_error("CKey::GetPubKey() : i2o_ECPublicKey returned unexpected size");
    return CPublicKey(vchPubKey);
}

bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const {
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

bool CKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const {
    const int nResult = ECDSA_verify(0, hash.begin(), static_cast<int>(hash.size()), vchSig.data(),
                                     static_cast<int>(vchSig.size()), pECKey);
    if (nResult != 1) ERR_clear_error();
    return nResult == 1;
}

bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const {
    SigPtr sig(ECDSA_do_sign(hash.begin(), static_cast<int>(hash.size()), pECKey));
    if (sig == nullptr) {
        ERR_clear_error();
        return false;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);

    vchSig.assign(65, 0);
    if (BN_num_bits(r) > 256 || BN_num_bits(s) > 256) return false;

    const CPublicKey pubKey = GetPubKey();
    int nRecId = -1;
    for (int i = 0; i < 4; i++) {
        CKey keyRec;
        keyRec.fKeySet = true;
        if (fPubKeyCompressed) keyRec.SetPubKeyCompressed();
        if (RecoverPubKeyFromSig(keyRec.pECKey, r, s, hash.begin(), static_cast<int>(hash.size()), i, true) == 1 &&
            keyRec.GetPubKey() == pubKey) {
            nRecId = i;
            break;
        }
    }
    if (nRecId == -1) throw key_error("CKey::SignCompact() : unable to construct recoverable key");

    vchSig[0] = static_cast<unsigned char>(27 + nRecId + (fPubKeyCompressed ? 4 : 0));
    BN_bn2bin(r, &vchSig[33 - BN_num_bytes(r)]);
    BN_bn2bin(s, &vchSig[65 - BN_num_bytes(s)]);
    return true;
}

bool CKey::SetFromCompactSignature(const uint256& hash, const std::vector<unsigned char>& vchSig) {
    if (vchSig.size() != 65) return false;
    int nHeader = vchSig[0];
    if (nHeader < 27 || nHeader >= 35) return false;
    BnPtr r(BN_bin2bn(&vchSig[1], 32, nullptr));
    BnPtr s(BN_bin2bn(&vchSig[33], 32, nullptr));
    if (r == nullptr || s == nullptr) return false;

    EC_KEY_free(pECKey);
    pECKey = EC_KEY_new_by_curve_name(NID_secp256k1);
    if (pECKey == nullptr) throw key_error("CKey::CKey() : EC_KEY_new_by_curve_name failed");
    fKeySet = false;
    fPubKeyCompressed = false;  // the header decides, whatever this key was before
    if (nHeader >= 31) {
        SetPubKeyCompressed();
        nHeader -= 4;
    }
    if (RecoverPubKeyFromSig(pECKey, r.get(), s.get(), hash.begin(), static_cast<int>(hash.size()), nHeader - 27,
                             false) == 1) {
        fKeySet = true;
        return true;
    }
    ERR_clear_error();
    return false;
}

bool CKey::VerifyCompact(const uint256& hash, const std::vector<unsigned char>& vchSig) const {
    CKey key;
    if (!key.SetFromCompactSignature(hash, vchSig)) return false;
    return GetPubKey() == key.GetPubKey();
}

bool CKey::IsValid() const {
    if (!fKeySet) return false;
    // A key with only a public point has no secret to check: not valid, rather than an error.
    if (EC_KEY_get0_private_key(pECKey) == nullptr) return false;
    try {
        bool fCompr = false;
        const CKeySecret secret = GetSecret(fCompr);
        CKey key2;
        key2.SetSecret(secret, fCompr);
        return GetPubKey() == key2.GetPubKey();
    } catch (const key_error&) {
        return false;
    }
}

#pragma GCC diagnostic pop
