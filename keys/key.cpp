#include "keys/key.h"

#include "core/cleanse.h"
#include "core/hash.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

// The EC_KEY interface is deprecated in OpenSSL 3 but is the one the DER private-key format of
// the wallet is written against; it is used deliberately, for that format only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace {

struct EcKeyFree {
    void operator()(EC_KEY* key) const { EC_KEY_free(key); }
};
struct EcGroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct BnClearFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using EcKeyPtr = std::unique_ptr<EC_KEY, EcKeyFree>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, EcGroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;

using Bytes32 = unsigned char[32];

// The group order n and the field prime p, big-endian.
constexpr unsigned char pchOrder[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                        0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                        0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
constexpr unsigned char pchField[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                        0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f};

// One context for the process, made on first use and never destroyed (threads may still verify
// while the program exits). It is randomised once at creation, against side channels in signing
// and key derivation, and only read afterwards: the library allows any number of threads to use
// a context that nobody modifies.
const secp256k1_context* Context() {
    static const secp256k1_context* const ctx = [] {
        secp256k1_context* p = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        if (p == nullptr) throw key_error("CKey : secp256k1_context_create failed");
        unsigned char seed[32];
        if (RAND_bytes(seed, sizeof(seed)) != 1 || !secp256k1_context_randomize(p, seed)) {
            MemoryCleanse(seed, sizeof(seed));
            secp256k1_context_destroy(p);
            throw key_error("CKey : secp256k1_context_randomize failed");
        }
        MemoryCleanse(seed, sizeof(seed));
        return p;
    }();
    return ctx;
}

// Fresh randomness as the additional input of RFC 6979 (its section 3.6). The nonce stays
// derived from the secret and the hash, so a weak generator cannot expose the key, while two
// signatures of one hash still differ as OpenSSL's did: callers that re-sign after resizing a
// transaction until its size settles rely on that. Without randomness the nonce is plain
// RFC 6979.
class CNonceEntropy {
public:
    CNonceEntropy() : fValid(RAND_bytes(vch, sizeof(vch)) == 1) {}
    ~CNonceEntropy() { MemoryCleanse(vch, sizeof(vch)); }
    const unsigned char* Data() const { return fValid ? vch : nullptr; }

private:
    unsigned char vch[32];
    bool fValid;
};

bool IsZero(const unsigned char* pch) {
    unsigned char c = 0;
    for (int i = 0; i < 32; i++) c |= pch[i];
    return c == 0;
}

// Big-endian comparison of two 32-byte numbers.
int Compare(const unsigned char* a, const unsigned char* b) {
    return std::memcmp(a, b, 32);
}

// a -= b for 32-byte big-endian numbers with a >= b.
void Subtract(unsigned char* a, const unsigned char* b) {
    int nBorrow = 0;
    for (int i = 31; i >= 0; i--) {
        const int n = a[i] - b[i] - nBorrow;
        nBorrow = n < 0;
        a[i] = static_cast<unsigned char>(n + (nBorrow << 8));
    }
}

// x mod n for any 32-byte x: one subtraction is enough, since 2n > 2^256.
void ReduceModOrder(unsigned char* pch) {
    if (Compare(pch, pchOrder) >= 0) Subtract(pch, pchOrder);
}

// The scalar helpers below serve the two rare cases that OpenSSL's arithmetic answered and that
// libsecp256k1's signature functions refuse outright; speed does not matter there. Scalars are
// 32-byte big-endian values in [1, n - 1].

// a = a * b mod n.
bool ScalarMul(unsigned char* a, const unsigned char* b) {
    return secp256k1_ec_seckey_tweak_mul(Context(), a, b) == 1;
}

// a = a^-1 mod n, as a^(n - 2) (n is prime).
bool ScalarInverse(unsigned char* a) {
    Bytes32 exponent;
    std::memcpy(exponent, pchOrder, 32);
    exponent[31] -= 2;  // the last byte of n is 0x41: no borrow
    Bytes32 base;
    std::memcpy(base, a, 32);
    bool fStarted = false;
    for (int nBit = 255; nBit >= 0; nBit--) {
        if (fStarted && !ScalarMul(a, a)) return false;
        if ((exponent[31 - nBit / 8] >> (nBit % 8)) & 1) {
            if (!fStarted) {
                std::memcpy(a, base, 32);
                fStarted = true;
            } else if (!ScalarMul(a, base)) {
                return false;
            }
        }
    }
    return fStarted;
}

// The x coordinate of scalar x G.
bool MultiplyGeneratorX(const unsigned char* pchScalar, unsigned char* pchX) {
    secp256k1_pubkey point;
    if (!secp256k1_ec_pubkey_create(Context(), &point, pchScalar)) return false;
    unsigned char vch[33];
    size_t nSize = sizeof(vch);
    secp256k1_ec_pubkey_serialize(Context(), vch, &nSize, &point, SECP256K1_EC_COMPRESSED);
    std::memcpy(pchX, vch + 1, 32);
    return true;
}

// Reads one DER INTEGER at pch[0] into a 32-byte big-endian value, as OpenSSL 3's signature
// decoder together with its re-encoding check accepted it: tag 02, a short-form length, no
// negative number, no padding zero that isn't needed. Longer numbers are refused here; in
// OpenSSL they exceeded the order and failed the verification instead, which is the same
// verdict. Returns the bytes used, 0 for a refusal.
size_t ParseDerInteger(const unsigned char* pch, size_t nAvail, unsigned char* pchOut) {
    if (nAvail < 3 || pch[0] != 0x02) return 0;
    const size_t nLen = pch[1];
    if (nLen == 0 || nLen > 33 || nLen + 2 > nAvail) return 0;
    const unsigned char* pchNum = pch + 2;
    if (pchNum[0] & 0x80) return 0;
    if (nLen > 1 && pchNum[0] == 0 && !(pchNum[1] & 0x80)) return 0;
    if (nLen == 33) {
        if (pchNum[0] != 0) return 0;  // at least 2^256: above the order
        pchNum++;
    }
    const size_t nDigits = nLen == 33 ? 32 : nLen;
    std::memset(pchOut, 0, 32);
    std::memcpy(pchOut + 32 - nDigits, pchNum, nDigits);
    return nLen + 2;
}

// A DER signature exactly as OpenSSL 3 re-encodes it (a sequence of two integers, nothing
// before, between or after), into r and s.
bool ParseStrictDer(const std::vector<unsigned char>& vchSig, unsigned char* pchR, unsigned char* pchS) {
    const size_t nSize = vchSig.size();
    if (nSize < 8 || vchSig[0] != 0x30 || vchSig[1] >= 0x80 || static_cast<size_t>(vchSig[1]) + 2 != nSize)
        return false;
    const unsigned char* pch = vchSig.data() + 2;
    const size_t nR = ParseDerInteger(pch, nSize - 2, pchR);
    if (nR == 0) return false;
    const size_t nS = ParseDerInteger(pch + nR, nSize - 2 - nR, pchS);
    return nS != 0 && 2 + nR + nS == nSize;
}

// OpenSSL's verification against the point at infinity: u1 G + u2 O = (m / s) G, whose x modulo
// n must be r. m / s of zero gives the point at infinity itself, which has no x: refused.
bool VerifyAgainstInfinity(const unsigned char* pchHash, const unsigned char* pchR, const unsigned char* pchS) {
    Bytes32 m;
    std::memcpy(m, pchHash, 32);
    ReduceModOrder(m);
    if (IsZero(m)) return false;
    Bytes32 u1;
    std::memcpy(u1, pchS, 32);
    if (!ScalarInverse(u1) || !ScalarMul(u1, m)) return false;
    Bytes32 x;
    if (!MultiplyGeneratorX(u1, x)) return false;
    ReduceModOrder(x);
    return Compare(x, pchR) == 0;
}

// OpenSSL's secp256k1 group, built once and only read (copied into keys) afterwards.
const EC_GROUP* Secp256k1Group() {
    static const EC_GROUP* const group = EC_GROUP_new_by_curve_name(NID_secp256k1);
    return group;
}

bool IsSecp256k1(const EC_KEY* pkey) {
    const EC_GROUP* group = EC_KEY_get0_group(pkey);
    return group != nullptr && Secp256k1Group() != nullptr && EC_GROUP_cmp(group, Secp256k1Group(), nullptr) == 0;
}

// The encodings of the secp256k1 parameters that this library writes: spelled out with the
// generator uncompressed and compressed (it follows the key's form), and by name.
const std::vector<std::vector<unsigned char>>& OwnParameterEncodings() {
    static const std::vector<std::vector<unsigned char>> vEncodings = [] {
        std::vector<std::vector<unsigned char>> v;
        const std::pair<int, point_conversion_form_t> forms[] = {
            {OPENSSL_EC_EXPLICIT_CURVE, POINT_CONVERSION_UNCOMPRESSED},
            {OPENSSL_EC_EXPLICIT_CURVE, POINT_CONVERSION_COMPRESSED},
            {OPENSSL_EC_NAMED_CURVE, POINT_CONVERSION_UNCOMPRESSED}};
        for (const auto& [nFlag, form] : forms) {
            EcGroupPtr group(Secp256k1Group() ? EC_GROUP_dup(Secp256k1Group()) : nullptr);
            if (group == nullptr) continue;
            EC_GROUP_set_asn1_flag(group.get(), nFlag);
            EC_GROUP_set_point_conversion_form(group.get(), form);
            const int nSize = i2d_ECPKParameters(group.get(), nullptr);
            if (nSize <= 0) continue;
            std::vector<unsigned char> vch(static_cast<size_t>(nSize));
            unsigned char* p = vch.data();
            if (i2d_ECPKParameters(group.get(), &p) == nSize) v.push_back(std::move(vch));
        }
        ERR_clear_error();
        return v;
    }();
    return vEncodings;
}

// Reads a DER tag and a minimally encoded length of at most two bytes at vch[nPos]; the
// position moves to the content. False where the bytes don't fit that.
bool ReadDerHeader(const CPrivKey& vch, size_t& nPos, unsigned char& chTag, size_t& nLen) {
    if (nPos + 2 > vch.size()) return false;
    chTag = vch[nPos];
    const unsigned char chLen = vch[nPos + 1];
    nPos += 2;
    if (chLen < 0x80) {
        nLen = chLen;
    } else if (chLen == 0x81 && nPos + 1 <= vch.size() && vch[nPos] >= 0x80) {
        nLen = vch[nPos];
        nPos += 1;
    } else if (chLen == 0x82 && nPos + 2 <= vch.size() && vch[nPos] != 0) {
        nLen = static_cast<size_t>(vch[nPos]) << 8 | vch[nPos + 1];
        nPos += 2;
    } else {
        return false;
    }
    return nLen <= vch.size() - nPos;
}

// Building the group from spelled-out parameters costs OpenSSL far more than the rest of the
// key. Where a record's parameters are byte for byte an encoding this library writes of
// secp256k1 (every record the wallet wrote), they are dropped from a copy, which OpenSSL then
// reads into a key that already has the group; the parameters are optional in the format.
// False for any other form, which is left to OpenSSL's full reading.
// The copy lives on the stack (wiped after use): locking pages for it would cost more than the
// reading it saves.
struct CShortDer {
    unsigned char vch[320];
    size_t nSize = 0;
    ~CShortDer() { MemoryCleanse(vch, sizeof(vch)); }
    void Append(const unsigned char* pch, size_t n) {
        std::memcpy(vch + nSize, pch, n);
        nSize += n;
    }
};

bool WithoutOwnParameters(const CPrivKey& vch, CShortDer& out) {
    size_t nPos = 0;
    unsigned char chTag = 0;
    size_t nLen = 0;
    if (!ReadDerHeader(vch, nPos, chTag, nLen) || chTag != 0x30 || nPos + nLen != vch.size()) return false;
    const size_t nBody = nPos;
    // The version and the private key come first; the parameters follow as element [0].
    size_t nParams = nPos;
    for (unsigned char chExpected : {0x02, 0x04}) {
        if (!ReadDerHeader(vch, nParams, chTag, nLen) || chTag != chExpected) return false;
        nParams += nLen;
    }
    size_t nContent = nParams;
    if (!ReadDerHeader(vch, nContent, chTag, nLen) || chTag != 0xa0) return false;
    bool fOwn = false;
    for (const std::vector<unsigned char>& vchParams : OwnParameterEncodings())
        fOwn |= vchParams.size() == nLen && std::memcmp(vchParams.data(), &vch[nContent], nLen) == 0;
    if (!fOwn) return false;

    const size_t nAfter = nContent + nLen;
    const size_t nNewLen = (nParams - nBody) + (vch.size() - nAfter);
    if (nNewLen + 4 > sizeof(out.vch)) return false;
    out.nSize = 0;
    const unsigned char chSeq = 0x30;
    out.Append(&chSeq, 1);
    const unsigned char vchLen[3] = {static_cast<unsigned char>(nNewLen >= 0x100 ? 0x82 : 0x81),
                                     static_cast<unsigned char>(nNewLen >> 8), static_cast<unsigned char>(nNewLen)};
    if (nNewLen >= 0x100) {
        out.Append(vchLen, 3);
    } else if (nNewLen >= 0x80) {
        out.Append(vchLen, 1);
        out.Append(vchLen + 2, 1);
    } else {
        out.Append(vchLen + 2, 1);
    }
    out.Append(&vch[nBody], nParams - nBody);
    out.Append(vch.data() + nAfter, vch.size() - nAfter);
    return true;
}

// d2i_ECPrivateKey of the record, the quick way where WithoutOwnParameters applies.
EC_KEY* DecodePrivateKey(const CPrivKey& vchPrivKey) {
    CShortDer der;
    if (WithoutOwnParameters(vchPrivKey, der)) {
        EcKeyPtr pkey(EC_KEY_new());
        const unsigned char* pbegin = der.vch;
        if (pkey != nullptr && EC_KEY_set_group(pkey.get(), Secp256k1Group()) == 1) {
            EC_KEY* p = pkey.get();
            // A failed read into a given key leaves it to the caller; the full reading decides.
            if (d2i_ECPrivateKey(&p, &pbegin, static_cast<long>(der.nSize)) != nullptr) return pkey.release();
        }
        ERR_clear_error();
    }
    const unsigned char* pbegin = vchPrivKey.data();
    return vchPrivKey.empty() ? nullptr : d2i_ECPrivateKey(nullptr, &pbegin, static_cast<long>(vchPrivKey.size()));
}

}  // namespace

CKeyID CPublicKey::ComputeKeyID() const {
    return CKeyID(Hash160(vchEncoded));
}

uint256 CPublicKey::GetHash() const {
    return Hash256(vchEncoded);
}

void CKey::Clear() {
    vchSecret.clear();
    nPubKind = PubKind::NONE;
    fKeySet = false;
    fPubKeyCompressed = false;
    fPubKeyHybrid = false;
}

void CKey::SetPubKeyCompressed() {
    fPubKeyCompressed = true;
    fPubKeyHybrid = false;
}

void CKey::MakeNewKey(bool fCompressed) {
    CKeySecret vchNew(32, 0);
    secp256k1_pubkey pubkey;
    for (int nTry = 0;; nTry++) {
        // A draw at or above the order has probability below 2^-127.
        if (nTry == 16 || RAND_bytes(vchNew.data(), 32) != 1)
            throw key_error("CKey::MakeNewKey() : EC_KEY_generate_key failed");
        if (secp256k1_ec_pubkey_create(Context(), &pubkey, vchNew.data())) break;
    }
    vchSecret = std::move(vchNew);
    std::memcpy(vchPubKeyData, pubkey.data, sizeof(vchPubKeyData));
    nPubKind = PubKind::POINT;
    fKeySet = true;
    fPubKeyHybrid = false;
    if (fCompressed) SetPubKeyCompressed();
}

bool CKey::SetPrivKey(const CPrivKey& vchPrivKey) {
    EcKeyPtr pkey(DecodePrivateKey(vchPrivKey));
    if (pkey == nullptr) {
        ERR_clear_error();
        return false;
    }
    // The explicit-parameters form could name any curve; only secp256k1 keys are keys here. The
    // old handle was already replaced by then: the key is left with nothing.
    const BIGNUM* bnSecret = EC_KEY_get0_private_key(pkey.get());
    if (!IsSecp256k1(pkey.get()) || bnSecret == nullptr || BN_num_bytes(bnSecret) > 32) {
        const bool fCompressed = fPubKeyCompressed;
        Clear();
        fPubKeyCompressed = fCompressed;
        return false;
    }
    // The public key the record holds, which need not belong to the secret (IsValid tells);
    // the library computed it from the secret where the record has none.
    const EC_POINT* point = EC_KEY_get0_public_key(pkey.get());
    unsigned char vchPoint[65];
    const size_t nPoint = point == nullptr ? 0
                                           : EC_POINT_point2oct(EC_KEY_get0_group(pkey.get()), point,
                                                                POINT_CONVERSION_UNCOMPRESSED, vchPoint, sizeof(vchPoint), nullptr);
    secp256k1_pubkey pubkey;
    const bool fPoint = nPoint == 65 && secp256k1_ec_pubkey_parse(Context(), &pubkey, vchPoint, nPoint);
    if (!fPoint && nPoint != 1) {
        ERR_clear_error();
        return false;
    }
    // Written straight into the locked buffer: a copy elsewhere would have to be wiped.
    vchSecret.resize(32);
    if (BN_bn2binpad(bnSecret, vchSecret.data(), 32) != 32) {
        vchSecret.clear();
        return false;
    }
    if (fPoint) std::memcpy(vchPubKeyData, pubkey.data, sizeof(vchPubKeyData));
    nPubKind = fPoint ? PubKind::POINT : PubKind::INFINITY_POINT;
    fKeySet = true;
    return true;
}

CPrivKey CKey::GetPrivKey() const {
    // Written with the curve parameters spelled out and the public key in the key's current
    // form, as stored wallet records have them.
    EcKeyPtr pkey(EC_KEY_new_by_curve_name(NID_secp256k1));
    if (pkey == nullptr || vchSecret.size() != 32 || nPubKind == PubKind::NONE)
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey failed");
    const EC_GROUP* group = EC_KEY_get0_group(pkey.get());
    BnPtr bnSecret(BN_bin2bn(vchSecret.data(), 32, BN_secure_new()));
    const CPublicKey pubKey = GetPubKey();
    PointPtr point(EC_POINT_new(group));
    if (bnSecret == nullptr || point == nullptr || !EC_KEY_set_private_key(pkey.get(), bnSecret.get()) ||
        !EC_POINT_oct2point(group, point.get(), pubKey.Raw().data(), pubKey.Raw().size(), nullptr) ||
        !EC_KEY_set_public_key(pkey.get(), point.get())) {
        ERR_clear_error();
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey failed");
    }
    EC_KEY_set_conv_form(pkey.get(), fPubKeyCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);
    EC_KEY_set_asn1_flag(pkey.get(), OPENSSL_EC_EXPLICIT_CURVE);
    const int nSize = i2d_ECPrivateKey(pkey.get(), nullptr);
    if (nSize <= 0) throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey failed");
    CPrivKey vchPrivKey(static_cast<size_t>(nSize), 0);
    unsigned char* pbegin = vchPrivKey.data();
    if (i2d_ECPrivateKey(pkey.get(), &pbegin) != nSize)
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey returned unexpected size");
    return vchPrivKey;
}

bool CKey::SetSecret(const CKeySecret& vchSecretIn, bool fCompressed) {
    vchSecret.clear();
    nPubKind = PubKind::NONE;
    if (vchSecretIn.size() != 32) throw key_error("CKey::SetSecret() : secret must be 32 bytes");
    // Refuses a scalar outside [1, n - 1]: zero would give the point at infinity and larger
    // values are no private key.
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_create(Context(), &pubkey, vchSecretIn.data()))
        throw key_error("CKey::SetSecret() : EC_KEY_regenerate_key failed");
    vchSecret = vchSecretIn;
    std::memcpy(vchPubKeyData, pubkey.data, sizeof(vchPubKeyData));
    nPubKind = PubKind::POINT;
    fKeySet = true;
    fPubKeyHybrid = false;
    if (fCompressed || fPubKeyCompressed) SetPubKeyCompressed();
    return true;
}

CKeySecret CKey::GetSecret(bool& fCompressed) const {
    if (vchSecret.size() != 32) throw key_error("CKey::GetSecret() : EC_KEY_get0_private_key failed");
    fCompressed = fPubKeyCompressed;
    return vchSecret;
}

bool CKey::SetPubKey(const CPublicKey& vchPubKey) {
    const std::vector<unsigned char>& vch = vchPubKey.Raw();
    if (vch.size() == 1 && vch[0] == 0x00) {
        // OpenSSL reads the single byte 00 as the point at infinity, and scripts may hold it.
        nPubKind = PubKind::INFINITY_POINT;
    } else {
        secp256k1_pubkey pubkey;
        if (vch.empty() || !secp256k1_ec_pubkey_parse(Context(), &pubkey, vch.data(), vch.size())) return false;
        std::memcpy(vchPubKeyData, pubkey.data, sizeof(vchPubKeyData));
        nPubKind = PubKind::POINT;
    }
    fKeySet = true;
    // OpenSSL kept the form it read the point in: libsecp256k1 writes 02/03 and 04 only.
    fPubKeyHybrid = vch.size() == 65 && (vch[0] == 0x06 || vch[0] == 0x07);
    if (vch.size() == 33) SetPubKeyCompressed();
    return true;
}

CPublicKey CKey::GetPubKey() const {
    if (nPubKind == PubKind::NONE) throw key_error("CKey::GetPubKey() : i2o_ECPublicKey failed");
    if (nPubKind == PubKind::INFINITY_POINT) return CPublicKey(std::vector<unsigned char>(1, 0x00));
    secp256k1_pubkey pubkey;
    std::memcpy(pubkey.data, vchPubKeyData, sizeof(vchPubKeyData));
    const bool fCompressed = fPubKeyCompressed && !fPubKeyHybrid;
    std::vector<unsigned char> vch(fCompressed ? 33 : 65, 0);
    size_t nSize = vch.size();
    secp256k1_ec_pubkey_serialize(Context(), vch.data(), &nSize, &pubkey,
                                  fCompressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    if (nSize != vch.size()) throw key_error("CKey::GetPubKey() : i2o_ECPublicKey returned unexpected size");
    if (fPubKeyHybrid) vch[0] = static_cast<unsigned char>(0x06 | (vch[64] & 1));
    return CPublicKey(vch);
}

bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const {
    secp256k1_ecdsa_signature sig;
    const CNonceEntropy entropy;
    if (vchSecret.size() != 32 ||
        !secp256k1_ecdsa_sign(Context(), &sig, hash.begin(), vchSecret.data(), secp256k1_nonce_function_rfc6979, entropy.Data())) {
        vchSig.clear();
        return false;
    }
    vchSig.resize(72);
    size_t nSize = vchSig.size();
    secp256k1_ecdsa_signature_serialize_der(Context(), vchSig.data(), &nSize, &sig);
    vchSig.resize(nSize);
    return true;
}

bool CKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const {
    if (nPubKind == PubKind::NONE) return false;
    unsigned char vchRS[64];
    if (!ParseStrictDer(vchSig, vchRS, vchRS + 32)) return false;
    const unsigned char* pchR = vchRS;
    const unsigned char* pchS = vchRS + 32;
    if (IsZero(pchR) || IsZero(pchS) || Compare(pchR, pchOrder) >= 0 || Compare(pchS, pchOrder) >= 0) return false;
    if (nPubKind == PubKind::INFINITY_POINT) return VerifyAgainstInfinity(hash.begin(), pchR, pchS);

    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_signature_parse_compact(Context(), &sig, vchRS)) return false;
    // libsecp256k1 accepts only the lower of the two S values; s and n - s verify alike.
    secp256k1_ecdsa_signature_normalize(Context(), &sig, &sig);
    secp256k1_pubkey pubkey;
    std::memcpy(pubkey.data, vchPubKeyData, sizeof(vchPubKeyData));
    return secp256k1_ecdsa_verify(Context(), &sig, hash.begin(), &pubkey) == 1;
}

bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const {
    secp256k1_ecdsa_recoverable_signature sig;
    const CNonceEntropy entropy;
    if (vchSecret.size() != 32 || !secp256k1_ecdsa_sign_recoverable(Context(), &sig, hash.begin(), vchSecret.data(),
                                                                      secp256k1_nonce_function_rfc6979, entropy.Data()))
        return false;
    int nRecId = -1;
    vchSig.assign(65, 0);
    secp256k1_ecdsa_recoverable_signature_serialize_compact(Context(), &vchSig[1], &nRecId, &sig);

    // The id names the point of the secret; it must be the point this key hands out too.
    secp256k1_pubkey recovered;
    secp256k1_pubkey own;
    std::memcpy(own.data, vchPubKeyData, sizeof(vchPubKeyData));
    if (nPubKind != PubKind::POINT || !secp256k1_ecdsa_recover(Context(), &recovered, &sig, hash.begin()) ||
        secp256k1_ec_pubkey_cmp(Context(), &recovered, &own) != 0)
        throw key_error("CKey::SignCompact() : unable to construct recoverable key");
    vchSig[0] = static_cast<unsigned char>(27 + nRecId + (fPubKeyCompressed ? 4 : 0));
    return true;
}

bool CKey::SetFromCompactSignature(const uint256& hash, const std::vector<unsigned char>& vchSig) {
    if (vchSig.size() != 65) return false;
    int nHeader = vchSig[0];
    if (nHeader < 27 || nHeader >= 35) return false;

    Clear();  // the header decides the form, whatever this key was before
    if (nHeader >= 31) {
        SetPubKeyCompressed();
        nHeader -= 4;
    }
    int nRecId = nHeader - 27;

    // OpenSSL's recovery took R at x = r + n (id / 2), which must be below p, and worked with r
    // and s modulo n. libsecp256k1 wants both below n and names x = r + n by id bit 2 itself, so
    // an r in [n, p) becomes r - n with that bit.
    Bytes32 r, s;
    std::memcpy(r, &vchSig[1], 32);
    std::memcpy(s, &vchSig[33], 32);
    if (Compare(r, pchOrder) >= 0) {
        if (nRecId >= 2 || Compare(r, pchField) >= 0) return false;
        Subtract(r, pchOrder);
        nRecId += 2;
    }
    ReduceModOrder(s);
    if (IsZero(r)) return false;  // no inverse of r

    secp256k1_pubkey pubkey;
    if (IsZero(s)) {
        // Q = -(m / r) G, provided a point R with that x exists at all.
        Bytes32 x;
        std::memcpy(x, r, 32);
        if (nRecId >= 2) {
            int nCarry = 0;
            for (int i = 31; i >= 0; i--) {
                const int n = x[i] + pchOrder[i] + nCarry;
                x[i] = static_cast<unsigned char>(n);
                nCarry = n >> 8;
            }
            if (nCarry || Compare(x, pchField) >= 0) return false;
        }
        unsigned char vchR[33] = {0x02};
        std::memcpy(vchR + 1, x, 32);
        Bytes32 k;
        std::memcpy(k, hash.begin(), 32);
        ReduceModOrder(k);
        if (!secp256k1_ec_pubkey_parse(Context(), &pubkey, vchR, sizeof(vchR)) || IsZero(k) ||
            !secp256k1_ec_seckey_negate(Context(), k) || !ScalarInverse(r) || !ScalarMul(k, r) ||
            !secp256k1_ec_pubkey_create(Context(), &pubkey, k))
            return false;
    } else {
        unsigned char vchRS[64];
        std::memcpy(vchRS, r, 32);
        std::memcpy(vchRS + 32, s, 32);
        secp256k1_ecdsa_recoverable_signature sig;
        if (!secp256k1_ecdsa_recoverable_signature_parse_compact(Context(), &sig, vchRS, nRecId) ||
            !secp256k1_ecdsa_recover(Context(), &pubkey, &sig, hash.begin()))
            return false;
    }
    std::memcpy(vchPubKeyData, pubkey.data, sizeof(vchPubKeyData));
    nPubKind = PubKind::POINT;
    fKeySet = true;
    return true;
}

bool CKey::VerifyCompact(const uint256& hash, const std::vector<unsigned char>& vchSig) const {
    CKey key;
    if (!key.SetFromCompactSignature(hash, vchSig)) return false;
    return GetPubKey() == key.GetPubKey();
}

bool CKey::IsValid() const {
    // A key with only a public point has no secret to check: not valid, rather than an error.
    if (!fKeySet || vchSecret.size() != 32 || nPubKind != PubKind::POINT) return false;
    secp256k1_pubkey pubkey;
    secp256k1_pubkey own;
    std::memcpy(own.data, vchPubKeyData, sizeof(vchPubKeyData));
    return secp256k1_ec_pubkey_create(Context(), &pubkey, vchSecret.data()) &&
           secp256k1_ec_pubkey_cmp(Context(), &pubkey, &own) == 0;
}

#pragma GCC diagnostic pop
