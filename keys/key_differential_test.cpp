// CKey verifies, signs and recovers through libsecp256k1; the node did all of it through
// OpenSSL before. These tests hold the two side by side: a signature must be accepted exactly
// when OpenSSL accepted it, recovery must give the same key, and what CKey writes must read and
// verify in both.

#include "keys/key.h"

#include "core/hash.h"
#include "core/hex.h"
#include "tests/support/keys/testkeys.h"
#include "tests/support/opensslkey.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

using Bytes = std::vector<unsigned char>;
using testkeys::DerSignature;
using testkeys::pchOrder;

const unsigned char pchField[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f};

bool NewVerify(const Bytes& vchPubKey, const uint256& hash, const Bytes& vchSig) {
    CKey key;
    return key.SetPubKey(CPublicKey(vchPubKey)) && key.Verify(hash, vchSig);
}

Bytes NewRecover(const uint256& hash, const Bytes& vchSig) {
    CKey key;
    if (!key.SetFromCompactSignature(hash, vchSig)) return {};
    return key.GetPubKey().Raw();
}

Bytes OldRecover(const uint256& hash, const Bytes& vchSig) {
    COpenSSLKey key;
    if (!key.SetFromCompactSignature(hash, vchSig)) return {};
    return key.GetPubKey();
}

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

BnPtr Bn(const unsigned char* pch, size_t n = 32) {
    return BnPtr(BN_bin2bn(pch, static_cast<int>(n), nullptr));
}

void ToBytes32(const BIGNUM* bn, unsigned char* pch) {
    ASSERT_EQ(BN_bn2binpad(bn, pch, 32), 32);
}

// A signature that verifies for the one-byte key 00, the point at infinity, under OpenSSL's
// arithmetic: R = k G, r = x(R), s = m / k, so that (m / s) G = R.
Bytes InfinitySignature(const uint256& hash, uint8_t nK) {
    CKeySecret k(32, 0);
    k[31] = nK;
    k[0] = 0x11;
    CKey keyK;
    keyK.SetSecret(k, true);
    const Bytes vchR = keyK.GetPubKey().Raw();
    BN_CTX* ctx = BN_CTX_new();
    BnPtr n = Bn(pchOrder), m = Bn(hash.begin()), kInv(BN_mod_inverse(nullptr, Bn(k.data()).get(), n.get(), ctx));
    BnPtr s(BN_new());
    BN_mod_mul(s.get(), m.get(), kInv.get(), n.get(), ctx);
    BN_CTX_free(ctx);
    unsigned char pchS[32];
    ToBytes32(s.get(), pchS);
    return DerSignature(&vchR[1], pchS);
}

// r + n, where that still fits 32 bytes; otherwise n itself.
void AddOrder(unsigned char* pch) {
    int nCarry = 0;
    unsigned char out[32];
    for (int i = 31; i >= 0; i--) {
        const int n = pch[i] + pchOrder[i] + nCarry;
        out[i] = static_cast<unsigned char>(n);
        nCarry = n >> 8;
    }
    std::memcpy(pch, nCarry ? pchOrder : out, 32);
}

// The three 65-byte encodings OpenSSL reads of one point: 04, and the hybrid 06/07 whose low bit
// must be the parity of Y.
Bytes Hybrid(const Bytes& vch65, bool fRightParity) {
    Bytes vch = vch65;
    const bool fOdd = vch65[64] & 1;
    vch[0] = static_cast<unsigned char>((fOdd == fRightParity) ? 0x07 : 0x06);
    return vch;
}

// A signature with r or s (nWhich 0 or 1) replaced by a number given as up to 33 raw bytes.
Bytes WithNumber(const Bytes& vchSig, int nWhich, const Bytes& vchNumber) {
    unsigned char r[32], s[32];
    testkeys::SplitSignature(vchSig, r, s);
    Bytes vchR = testkeys::DerInteger(r, 32);
    Bytes vchS = testkeys::DerInteger(s, 32);
    Bytes vchNew = {0x02, static_cast<unsigned char>(vchNumber.size())};
    vchNew.insert(vchNew.end(), vchNumber.begin(), vchNumber.end());
    (nWhich == 0 ? vchR : vchS) = vchNew;
    Bytes vch = {0x30, static_cast<unsigned char>(vchR.size() + vchS.size())};
    vch.insert(vch.end(), vchR.begin(), vchR.end());
    vch.insert(vch.end(), vchS.begin(), vchS.end());
    return vch;
}

// The canonical DER integer's content bytes of a 32-byte number.
Bytes Content(const unsigned char* pch) {
    const Bytes vch = testkeys::DerInteger(pch, 32);
    return Bytes(vch.begin() + 2, vch.end());
}

class KeyDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        keyCompressed.MakeNewKey(true);
        bool fCompr = false;
        keyUncompressed.SetSecret(keyCompressed.GetSecret(fCompr), false);
        hash = Hash256(std::string("differential"));
        ASSERT_TRUE(keyCompressed.Sign(hash, vchSig));
        testkeys::SplitSignature(vchSig, r, s);
    }

    CKey keyCompressed;
    CKey keyUncompressed;
    uint256 hash;
    Bytes vchSig;
    unsigned char r[32];
    unsigned char s[32];
};

TEST_F(KeyDifferential, CraftedCasesOneRowPerRule) {
    const Bytes pub33 = keyCompressed.GetPubKey().Raw();
    const Bytes pub65 = keyUncompressed.GetPubKey().Raw();
    uint256 hashOther = hash;
    hashOther.begin()[31] ^= 0x01;

    // A hash at or above the order: both take it modulo n.
    uint256 hashHigh;
    std::memset(hashHigh.begin(), 0xff, 32);
    Bytes vchSigHigh;
    ASSERT_TRUE(keyCompressed.Sign(hashHigh, vchSigHigh));
    const uint256 hashZero;
    Bytes vchSigZero;
    ASSERT_TRUE(keyCompressed.Sign(hashZero, vchSigZero));

    unsigned char zero[32] = {};
    unsigned char one[32] = {};
    one[31] = 1;
    unsigned char rPlusN[32];
    std::memcpy(rPlusN, r, 32);
    AddOrder(rPlusN);
    unsigned char sPlusN[32];
    std::memcpy(sPlusN, s, 32);
    AddOrder(sPlusN);

    // A padded, a negative, a long-form and a trailing-byte variant of the signature.
    Bytes vchPaddedR = WithNumber(vchSig, 0, [&] { Bytes v = Content(r); v.insert(v.begin(), 0x00); return v; }());
    Bytes vchNegativeR = WithNumber(vchSig, 0, [&] {
        Bytes v(r, r + 32);
        v[0] |= 0x80;
        return v;
    }());
    Bytes vchLongSeq = vchSig;
    vchLongSeq.insert(vchLongSeq.begin() + 1, 0x81);
    Bytes vchLongInt = vchSig;
    vchLongInt.insert(vchLongInt.begin() + 3, 0x81);
    vchLongInt[1]++;
    Bytes vchTrailing = vchSig;
    vchTrailing.push_back(0x00);
    Bytes vchTruncated(vchSig.begin(), vchSig.end() - 1);
    Bytes vchEmptyInt = WithNumber(vchSig, 1, {});
    Bytes vchBigR = WithNumber(vchSig, 0, [&] { Bytes v(r, r + 32); v.insert(v.begin(), 0x01); return v; }());
    Bytes vchSeqTag = vchSig;
    vchSeqTag[0] = 0x31;
    Bytes vchIntTag = vchSig;
    vchIntTag[2] = 0x03;

    Bytes vchOffCurve = pub65;
    vchOffCurve[64] ^= 0x01;
    Bytes vchXIsP = {0x02};
    vchXIsP.insert(vchXIsP.end(), pchField, pchField + 32);
    // A small x for which x^3 + 7 has no square root.
    Bytes vchNoX(33, 0);
    vchNoX[0] = 0x02;
    for (vchNoX[32] = 1; COpenSSLKey().SetPubKey(vchNoX); vchNoX[32]++) {
    }
    const Bytes vchInfinity = {0x00};
    const Bytes vchInfinitySig = InfinitySignature(hash, 7);

    struct Row {
        const char* pszRule;
        Bytes vchPubKey;
        uint256 hash;
        Bytes vchSig;
        bool fExpected;
    } rows[] = {
        {"valid, compressed key", pub33, hash, vchSig, true},
        {"valid, uncompressed key", pub65, hash, vchSig, true},
        {"valid, hybrid key of the right parity", Hybrid(pub65, true), hash, vchSig, true},
        {"hybrid key of the wrong parity", Hybrid(pub65, false), hash, vchSig, false},
        {"high S (n - s) accepted", pub33, hash, testkeys::OtherS(vchSig), true},
        {"another hash", pub33, hashOther, vchSig, false},
        {"hash not below the order, as given", pub33, hashHigh, vchSigHigh, true},
        {"hash zero, as given", pub33, hashZero, vchSigZero, true},
        {"r zero", pub33, hash, DerSignature(zero, s), false},
        {"s zero", pub33, hash, DerSignature(r, zero), false},
        {"r the order", pub33, hash, DerSignature(pchOrder, s), false},
        {"s the order", pub33, hash, DerSignature(r, pchOrder), false},
        {"r + n", pub33, hash, DerSignature(rPlusN, s), false},
        {"s + n", pub33, hash, DerSignature(r, sPlusN), false},
        {"r one", pub33, hash, DerSignature(one, s), false},
        {"r above 2^256", pub33, hash, vchBigR, false},
        {"padded integer", pub33, hash, vchPaddedR, false},
        {"negative integer", pub33, hash, vchNegativeR, false},
        {"long-form sequence length", pub33, hash, vchLongSeq, false},
        {"long-form integer length", pub33, hash, vchLongInt, false},
        {"trailing byte", pub33, hash, vchTrailing, false},
        {"truncated", pub33, hash, vchTruncated, false},
        {"empty integer", pub33, hash, vchEmptyInt, false},
        {"sequence tag", pub33, hash, vchSeqTag, false},
        {"integer tag", pub33, hash, vchIntTag, false},
        {"empty signature", pub33, hash, {}, false},
        {"point off the curve", vchOffCurve, hash, vchSig, false},
        {"x = p", vchXIsP, hash, vchSig, false},
        {"x without a point", vchNoX, hash, vchSig, false},
        {"prefix 05", [&] { Bytes v = pub65; v[0] = 0x05; return v; }(), hash, vchSig, false},
        {"33 bytes with prefix 04", [&] { Bytes v = pub33; v[0] = 0x04; return v; }(), hash, vchSig, false},
        {"34-byte key", [&] { Bytes v = pub33; v.push_back(0); return v; }(), hash, vchSig, false},
        {"empty key", {}, hash, vchSig, false},
        {"point at infinity, crafted signature", vchInfinity, hash, vchInfinitySig, true},
        {"point at infinity, its high S", vchInfinity, hash, testkeys::OtherS(vchInfinitySig), true},
        {"point at infinity, another hash", vchInfinity, hashOther, vchInfinitySig, false},
        {"point at infinity, a real signature", vchInfinity, hash, vchSig, false},
        {"00 with a byte more", {0x00, 0x00}, hash, vchInfinitySig, false},
        {"prefix 01 alone", {0x01}, hash, vchInfinitySig, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszRule);
        EXPECT_EQ(OpenSSLVerify(row.vchPubKey, row.hash, row.vchSig), row.fExpected);
        EXPECT_EQ(NewVerify(row.vchPubKey, row.hash, row.vchSig), row.fExpected);
    }
}

// Mutated signatures, keys and hashes from a fixed seed; the verdicts must agree for every one.
TEST_F(KeyDifferential, GeneratedCasesAgree) {
    std::mt19937_64 rng(0x5eed41);
    auto Below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto RandomHash = [&] {
        uint256 h;
        for (int i = 0; i < 32; i++) h.begin()[i] = static_cast<unsigned char>(rng());
        return h;
    };

    // Keys in every form, and signatures by both libraries (OpenSSL's are high S half the time).
    struct Material {
        Bytes vchPub33, vchPub65;
        uint256 hash;
        Bytes vchSig;
    };
    std::vector<Material> vMaterial;
    for (int i = 0; i < 24; i++) {
        CKey key;
        key.MakeNewKey(true);
        bool fCompr = false;
        const CKeySecret secret = key.GetSecret(fCompr);
        CKey key65;
        key65.SetSecret(secret, false);
        Material m{key.GetPubKey().Raw(), key65.GetPubKey().Raw(), RandomHash(), {}};
        if (i % 2 == 0) {
            ASSERT_TRUE(key.Sign(m.hash, m.vchSig));
        } else {
            COpenSSLKey old;
            ASSERT_TRUE(old.SetSecret(secret, true));
            ASSERT_TRUE(old.Sign(m.hash, m.vchSig));
        }
        vMaterial.push_back(m);
    }
    for (uint8_t k = 1; k <= 4; k++) {
        const uint256 h = RandomHash();
        vMaterial.push_back({{0x00}, {0x00}, h, InfinitySignature(h, k)});
    }

    unsigned char edges[8][32] = {};
    edges[1][31] = 1;
    std::memcpy(edges[2], pchOrder, 32);
    edges[2][31] -= 1;
    std::memcpy(edges[3], pchOrder, 32);
    std::memcpy(edges[4], pchOrder, 32);
    edges[4][31] += 1;
    std::memcpy(edges[5], pchField, 32);
    std::memset(edges[6], 0xff, 32);
    std::memset(edges[7], 0x7f, 32);

    constexpr int nCases = 100000;
    int nDisagree = 0;
    int nAccepted = 0;
    std::string strFirst;
    for (int nCase = 0; nCase < nCases; nCase++) {
        const Material& m = vMaterial[Below(vMaterial.size())];
        uint256 hashCase = m.hash;
        Bytes vchSig = m.vchSig;
        Bytes vchPub = Below(2) ? m.vchPub33 : m.vchPub65;
        // Most cases break the encoding, which both refuse before any curve arithmetic; one in
        // twelve keeps it and reaches the verification itself, which costs OpenSSL about a
        // thousand times more.
        static constexpr size_t vArithmetic[] = {0, 1, 2, 3, 13, 14, 15, 16, 17, 19, 20, 21, 22};
        static constexpr size_t vEncoding[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 18, 23};
        const size_t nMutation = Below(12) == 0 ? vArithmetic[Below(std::size(vArithmetic))]
                                                : vEncoding[Below(std::size(vEncoding))];
        static constexpr int vDeltas[] = {-2, -1, 1, 2};
        const int nDelta = vDeltas[Below(4)];
        switch (nMutation) {
        case 0: break;
        case 1: vchSig = testkeys::OtherS(vchSig); break;
        case 2: hashCase = RandomHash(); break;
        case 3: vchPub = m.vchPub65.size() == 65 ? Hybrid(m.vchPub65, Below(2)) : vchPub; break;
        case 4: vchSig[1] = static_cast<unsigned char>(vchSig[1] + nDelta); break;
        case 5: vchSig[3] = static_cast<unsigned char>(vchSig[3] + nDelta); break;
        case 6: vchSig[5 + vchSig[3]] = static_cast<unsigned char>(vchSig[5 + vchSig[3]] + nDelta); break;
        case 7: {  // padding zero before r or s
            const size_t nAt = Below(2) ? 4 : 6 + vchSig[3];
            vchSig.insert(vchSig.begin() + nAt, 0x00);
            vchSig[nAt - 1]++;
            vchSig[1]++;
            break;
        }
        case 8: {  // a needed padding zero dropped, or a sign bit set
            const size_t nAt = Below(2) ? 4 : 6 + vchSig[3];
            if (vchSig[nAt] == 0 && vchSig[nAt - 1] > 1) {
                vchSig.erase(vchSig.begin() + nAt);
                vchSig[nAt - 1]--;
                vchSig[1]--;
            } else {
                vchSig[nAt] |= 0x80;
            }
            break;
        }
        case 9: vchSig.push_back(static_cast<unsigned char>(rng())); break;
        case 10: vchSig.resize(vchSig.size() - 1 - Below(vchSig.size())); break;
        case 11:
            vchSig.insert(vchSig.begin() + 1, 0x81);
            if (Below(2)) vchSig[2]++;
            break;
        case 12: vchSig[Below(2) ? 0 : 2] ^= static_cast<unsigned char>(1 << Below(8)); break;
        case 13: case 14: {  // an edge scalar for r or s
            const Bytes vchNumber = Below(4) ? Content(edges[Below(8)]) : Bytes(33 + Below(3), 0x01);
            vchSig = WithNumber(vchSig, static_cast<int>(nMutation - 13), vchNumber);
            break;
        }
        case 15: vchSig[Below(vchSig.size())] ^= static_cast<unsigned char>(1 << Below(8)); break;
        case 16: vchSig = vMaterial[Below(vMaterial.size())].vchSig; break;
        case 17: vchPub[Below(vchPub.size())] ^= static_cast<unsigned char>(1 << Below(8)); break;
        case 18: vchPub.resize(Below(67)); break;
        case 19: vchPub[0] = static_cast<unsigned char>(Below(9)); break;
        case 20: {
            vchPub.resize(Below(2) ? 33 : 65);
            for (unsigned char& c : vchPub) c = static_cast<unsigned char>(rng());
            vchPub[0] = static_cast<unsigned char>(Below(8));
            break;
        }
        case 21: vchPub = {0x00}; break;
        case 22: {  // two mutations of the numbers at once: high S of an edge r
            vchSig = testkeys::OtherS(vchSig);
            vchSig = WithNumber(vchSig, 0, Content(edges[Below(8)]));
            break;
        }
        default: {  // random bytes behind a plausible header
            vchSig.assign(2 + Below(72), 0);
            for (unsigned char& c : vchSig) c = static_cast<unsigned char>(rng());
            vchSig[0] = 0x30;
            vchSig[1] = static_cast<unsigned char>(vchSig.size() - 2);
            break;
        }
        }
        const bool fOld = OpenSSLVerify(vchPub, hashCase, vchSig);
        const bool fNew = NewVerify(vchPub, hashCase, vchSig);
        nAccepted += fOld;
        if (fOld != fNew && nDisagree++ == 0)
            strFirst = "key " + HexEncode(vchPub) + " hash " + HexEncode(Bytes(hashCase.begin(), hashCase.end())) +
                       " sig " + HexEncode(vchSig) + (fOld ? ": OpenSSL accepts" : ": OpenSSL refuses");
    }
    EXPECT_EQ(nDisagree, 0) << strFirst;
    // The mix reaches both verdicts in earnest.
    EXPECT_GT(nAccepted, nCases / 200);
    EXPECT_LT(nAccepted, nCases / 10);
}

TEST_F(KeyDifferential, CompactRecoveryAgreesOnEdgeValues) {
    std::vector<unsigned char> vchCompact;
    ASSERT_TRUE(keyCompressed.SignCompact(hash, vchCompact));
    std::mt19937_64 rng(0xc0ffee);

    // r and s candidates: the real ones, zero, the order and just around it, the field prime
    // and just below it, small numbers (whose x = r + n lies below p), random.
    std::vector<Bytes> vNumbers;
    auto Add = [&](const unsigned char* pch) { vNumbers.emplace_back(pch, pch + 32); };
    Add(&vchCompact[1]);
    Add(&vchCompact[33]);
    unsigned char v[32] = {};
    Add(v);
    for (int nDelta : {-1, 0, 1, 2, 3, 5, 8}) {
        std::memcpy(v, pchOrder, 32);
        v[31] = static_cast<unsigned char>(v[31] + nDelta);
        Add(v);
    }
    for (int nDelta : {0, 1, 2, 3}) {
        std::memcpy(v, pchField, 32);
        v[31] = static_cast<unsigned char>(v[31] - nDelta);
        Add(v);
    }
    for (int i = 1; i <= 6; i++) {
        std::memset(v, 0, 32);
        v[31] = static_cast<unsigned char>(i);
        Add(v);
    }
    for (int i = 0; i < 4; i++) {
        for (unsigned char& c : v) c = static_cast<unsigned char>(rng());
        Add(v);
    }
    int nRecovered = 0;
    int nCompared = 0;
    const uint256 hashes[] = {hash, uint256(), [] {
                                  uint256 h;
                                  std::memcpy(h.begin(), pchOrder, 32);
                                  return h;
                              }()};
    for (size_t ir = 0; ir < vNumbers.size(); ir++) {
        for (size_t is = 0; is < vNumbers.size(); is++) {
            // Every pair of the first numbers; a random sample of the rest keeps the run short.
            if (ir > 8 && is > 8 && rng() % 4 != 0) continue;
            Bytes vchSig(65, 0);
            vchSig[0] = static_cast<unsigned char>(27 + rng() % 8);
            std::memcpy(&vchSig[1], vNumbers[ir].data(), 32);
            std::memcpy(&vchSig[33], vNumbers[is].data(), 32);
            const uint256& h = hashes[rng() % 3];
            const Bytes vchOld = OldRecover(h, vchSig);
            EXPECT_EQ(NewRecover(h, vchSig), vchOld) << HexEncode(vchSig) << " " << h.ToHex();
            nRecovered += !vchOld.empty();
            nCompared++;
        }
    }
    EXPECT_GT(nRecovered, nCompared / 10);

    // Headers and lengths are refused alike.
    for (size_t nSize : {64u, 65u, 66u}) {
        for (int nHeader : {26, 27, 34, 35}) {
            Bytes vchSig = vchCompact;
            vchSig.resize(nSize, 0);
            vchSig[0] = static_cast<unsigned char>(nHeader);
            EXPECT_EQ(NewRecover(hash, vchSig), OldRecover(hash, vchSig)) << nSize << " " << nHeader;
        }
    }
}

// Everything CKey makes passes both libraries: DER and compact signatures of both key forms, and
// the DER private key is the very bytes OpenSSL wrote for the same key.
TEST_F(KeyDifferential, WhatWeMakeVerifiesInBoth) {
    std::mt19937_64 rng(0x51);
    for (int i = 0; i < 64; i++) {
        CKey key;
        key.MakeNewKey(i % 2 == 0);
        bool fCompr = false;
        const CKeySecret secret = key.GetSecret(fCompr);
        COpenSSLKey old;
        ASSERT_TRUE(old.SetSecret(secret, fCompr));
        const Bytes vchPub = key.GetPubKey().Raw();
        ASSERT_EQ(old.GetPubKey(), vchPub);

        uint256 h;
        for (int j = 0; j < 32; j++) h.begin()[j] = static_cast<unsigned char>(rng());
        Bytes vchSig;
        ASSERT_TRUE(key.Sign(h, vchSig));
        EXPECT_TRUE(old.Verify(h, vchSig));
        EXPECT_TRUE(key.Verify(h, vchSig));
        // Low S; a second signature of the same hash differs, as OpenSSL's did.
        unsigned char r[32], s[32], sHigh[32];
        testkeys::SplitSignature(vchSig, r, s);
        std::memcpy(sHigh, s, 32);
        testkeys::NegateModOrder(sHigh);
        EXPECT_LT(std::memcmp(s, sHigh, 32), 0);
        Bytes vchAgain;
        ASSERT_TRUE(key.Sign(h, vchAgain));
        EXPECT_NE(vchAgain, vchSig);
        EXPECT_TRUE(old.Verify(h, vchAgain));

        Bytes vchCompact;
        ASSERT_TRUE(key.SignCompact(h, vchCompact));
        EXPECT_EQ(OldRecover(h, vchCompact), vchPub);
        EXPECT_TRUE(key.VerifyCompact(h, vchCompact));

        const CPrivKey der = key.GetPrivKey();
        EXPECT_EQ(der, old.GetPrivKey());
        CKey fromDer;
        ASSERT_TRUE(fromDer.SetPubKey(key.GetPubKey()));
        ASSERT_TRUE(fromDer.SetPrivKey(der));
        EXPECT_TRUE(fromDer.IsValid());
        EXPECT_EQ(fromDer.GetPubKey().Raw(), vchPub);
    }
}

}  // namespace
