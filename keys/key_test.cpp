#include "keys/key.h"

#include "core/encoding.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/streams.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>

#include "platform/files.h"
#include "tests/support/testchild.h"

namespace {

CKeySecret SecretFromHex(const char* psz) {
    const std::vector<unsigned char> vch = HexDecode(psz);
    return CKeySecret(vch.begin(), vch.end());
}

CPrivKey PrivKeyFromHex(const std::string& str) {
    const std::vector<unsigned char> vch = HexDecode(str);
    return CPrivKey(vch.begin(), vch.end());
}

uint256 HashOf(const std::string& str) {
    return Hash256(str);
}

std::string ErrorText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const key_error& e) {
        return e.what();
    }
    return "(no key_error)";
}

const char* const pszGenerator =
    "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const char* const pszOne = "0000000000000000000000000000000000000000000000000000000000000001";
const char* const pszOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// A key made once with `openssl ecparam -name secp256k1 -genkey`, and its public point.
const char* const pszOpensslSecret = "ed254d2f8fbe8936e255692a39ecb0aef2e36a6de9825f82a975257622d21817";
const char* const pszOpensslPoint =
    "ceb0de8991249c9894b92bf2d0134a2e1f29f2415381b7a1b0c8bdccb7f9511e"
    "4ad77452822e7f6fc22eee97c2938375adc117d5487991ee40ced2da9a9244a3";

TEST(Key, SecretOneGivesTheGeneratorPoint) {
    CKey key;
    ASSERT_TRUE(key.SetSecret(SecretFromHex(pszOne), false));
    EXPECT_EQ(HexEncode(key.GetPubKey().Raw()), std::string("04") + pszGenerator);
    EXPECT_FALSE(key.IsCompressed());

    CKey compressed;
    ASSERT_TRUE(compressed.SetSecret(SecretFromHex(pszOne), true));
    EXPECT_EQ(HexEncode(compressed.GetPubKey().Raw()), std::string("02") + std::string(pszGenerator, 64));
    EXPECT_TRUE(compressed.IsCompressed());
}

TEST(Key, ExportImportRoundTrips) {
    for (const bool fCompressed : {false, true}) {
        CKey key;
        key.MakeNewKey(fCompressed);
        ASSERT_TRUE(key.IsValid());
        const CPublicKey pubKey = key.GetPubKey();
        EXPECT_EQ(pubKey.Raw().size(), fCompressed ? 33u : 65u);
        EXPECT_EQ(pubKey.Raw()[0] == 0x04, !fCompressed);

        // Secret.
        bool fCompr = !fCompressed;
        const CKeySecret secret = key.GetSecret(fCompr);
        EXPECT_EQ(secret.size(), 32u);
        EXPECT_EQ(fCompr, fCompressed);
        CKey fromSecret;
        ASSERT_TRUE(fromSecret.SetSecret(secret, fCompr));
        EXPECT_EQ(fromSecret.GetPubKey(), pubKey);

        // DER private key: the flag is the caller's, set here through the public key. It is
        // stored as a byte vector (the wallet's key records).
        CPrivKey der;
        {
            CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
            ss << key.GetPrivKey();
            ss >> der;
            EXPECT_TRUE(ss.empty());
        }
        EXPECT_EQ(der, key.GetPrivKey());
        CKey fromDer;
        ASSERT_TRUE(fromDer.SetPubKey(pubKey));
        ASSERT_TRUE(fromDer.SetPrivKey(der));
        EXPECT_EQ(fromDer.GetPubKey(), pubKey);
        EXPECT_TRUE(fromDer.IsValid());
        bool fDerCompr = false;
        EXPECT_EQ(fromDer.GetSecret(fDerCompr), secret);
        EXPECT_EQ(fDerCompr, fCompressed);

        // Public key only: verifies what the full key signs.
        CKey fromPub;
        ASSERT_TRUE(fromPub.SetPubKey(pubKey));
        EXPECT_EQ(fromPub.IsCompressed(), fCompressed);
        EXPECT_EQ(fromPub.GetPubKey(), pubKey);
        std::vector<unsigned char> vchSig;
        ASSERT_TRUE(key.Sign(HashOf("round trip"), vchSig));
        EXPECT_TRUE(fromPub.Verify(HashOf("round trip"), vchSig));
        EXPECT_FALSE(fromPub.IsValid());
    }
}

TEST(Key, PrivateKeyIsWrittenWithExplicitCurveParameters) {
    CKey key;
    ASSERT_TRUE(key.SetSecret(SecretFromHex(pszOpensslSecret)));
    const std::string strDer = HexEncode(key.GetPrivKey());
    // The field prime and the generator are spelled out rather than named by the curve's OID.
    EXPECT_NE(strDer.find("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"), std::string::npos);
    EXPECT_NE(strDer.find(std::string("04") + pszGenerator), std::string::npos);
    EXPECT_EQ(strDer.find("06052b8104000a"), std::string::npos);
    // The public key is included.
    EXPECT_NE(strDer.find(std::string("04") + pszOpensslPoint), std::string::npos);
    // The curve's a and b at full width: 341 bytes, 277 with the points compressed.
    EXPECT_EQ(key.GetPrivKey().size(), 341u);
    CKey compressed;
    ASSERT_TRUE(compressed.SetSecret(SecretFromHex(pszOpensslSecret), true));
    EXPECT_EQ(compressed.GetPrivKey().size(), 277u);
}

// An export changes nothing in the key, so one key may be exported from several threads at once.
TEST(Key, ExportsOfOneKeyFromManyThreadsAgree) {
    CKey key;
    key.MakeNewKey(true);
    const CPrivKey vchFirst = key.GetPrivKey();
    std::vector<std::thread> vThreads;
    std::atomic<int> nDiffering{0};
    for (int i = 0; i < 4; i++)
        vThreads.emplace_back([&] {
            for (int j = 0; j < 50; j++)
                if (key.GetPrivKey() != vchFirst) nDiffering++;
        });
    for (std::thread& thread : vThreads) thread.join();
    EXPECT_EQ(nDiffering, 0);
    CKey reread;
    reread.SetPubKeyCompressed();
    ASSERT_TRUE(reread.SetPrivKey(vchFirst));
    EXPECT_EQ(reread.GetPubKey(), key.GetPubKey());
}

// Block validation checks scripts on many threads at once: verification, signing and recovery
// share one library context, which every thread only reads. The threads leave a latch together
// and their first call needs the context, so they also race its creation; that takes a process in
// which no key has been used yet. CTest runs each case in a process of its own, and nothing in
// this program uses a key before its cases run; run among other cases, the test runs itself again
// alone, in a new process.
TEST(Key, VerifiesSignsAndRecoversFromManyThreadsAtOnce) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() > 1) {
        const std::string strPath = platform::GetExecutablePath();
        ASSERT_FALSE(strPath.empty());
        const std::string strFilter = std::string("--gtest_filter=") + unit.current_test_suite()->name() +
                                      "." + unit.current_test_info()->name();
        const int nStatus = testchild::RunChild(
            [&] {
                execl(strPath.c_str(), strPath.c_str(), strFilter.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            },
            120000);
        EXPECT_TRUE(testchild::ExitedWithZero(nStatus)) << "wait status " << nStatus;
        return;
    }

    constexpr int nThreads = 8;
    const CPublicKey pubGenerator(HexDecode(std::string("04") + pszGenerator));
    std::latch start(nThreads);
    std::vector<std::thread> vThreads;
    std::atomic<int> nWrong{0};
    for (int i = 0; i < nThreads; i++)
        vThreads.emplace_back([&, i] {
            start.arrive_and_wait();
            CKey probe;
            if (!probe.SetPubKey(pubGenerator) || probe.GetPubKey() != pubGenerator) nWrong++;
            CKey key;
            key.MakeNewKey(i % 2 == 0);
            CKey verifier;
            verifier.SetPubKey(key.GetPubKey());
            for (int j = 0; j < 20; j++) {
                const uint256 hash = HashOf("thread " + std::to_string(i) + " " + std::to_string(j));
                std::vector<unsigned char> vchSig;
                std::vector<unsigned char> vchCompact;
                CKey recovered;
                if (!key.Sign(hash, vchSig) || !verifier.Verify(hash, vchSig) || verifier.Verify(~hash, vchSig) ||
                    !key.SignCompact(hash, vchCompact) || !recovered.SetFromCompactSignature(hash, vchCompact) ||
                    recovered.GetPubKey() != key.GetPubKey())
                    nWrong++;
            }
        });
    for (std::thread& thread : vThreads) thread.join();
    EXPECT_EQ(nWrong, 0);
}

TEST(Key, ReadsEveryDerFormOfASecp256k1Key) {
    const std::string strSecret = pszOpensslSecret;
    const std::string strPub = std::string("04") + pszOpensslPoint;
    const std::string cases[] = {
        // Named curve, as `openssl ecparam -genkey -outform DER` writes it.
        "30740201010420" + strSecret + "a00706052b8104000aa144034200" + strPub,
        // Explicit parameters with minimal curve coefficients, as older library versions wrote.
        "308201130201010420" + strSecret +
            "a081a53081a2020101302c06072a8648ce3d0101022100"
            "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"
            "3006040100040107044104" +
            pszGenerator + "022100" + pszOrder + "020101a144034200" + strPub,
        // The same for a compressed key: the generator and the public key in 33 bytes.
        "3081d30201010420" + strSecret +
            "a08185308182020101302c06072a8648ce3d0101022100"
            "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"
            "3006040100040107042102" +
            std::string(pszGenerator, 64) + "022100" + pszOrder + "020101a12403220003" +
            std::string(pszOpensslPoint, 64),
        // Named curve without the optional public key: it is computed from the secret.
        "302e0201010420" + strSecret + "a00706052b8104000a",
    };
    // The sizes stored wallet records of older library versions have.
    EXPECT_EQ(PrivKeyFromHex(cases[1]).size(), 279u);
    EXPECT_EQ(PrivKeyFromHex(cases[2]).size(), 214u);
    for (const std::string& strDer : cases) {
        CKey key;
        ASSERT_TRUE(key.SetPrivKey(PrivKeyFromHex(strDer))) << strDer;
        EXPECT_EQ(HexEncode(key.GetPubKey().Raw()), strPub);
        EXPECT_FALSE(key.IsCompressed());
        EXPECT_TRUE(key.IsValid());

        // The compressed flag is the key's, whatever form the record has.
        CKey compressed;
        compressed.SetPubKeyCompressed();
        ASSERT_TRUE(compressed.SetPrivKey(PrivKeyFromHex(strDer))) << strDer;
        EXPECT_EQ(HexEncode(compressed.GetPubKey().Raw()), std::string("03") + std::string(pszOpensslPoint, 64));
        EXPECT_TRUE(compressed.IsValid());
    }
}

// A record as OpenSSL writes it for the wallet: explicit parameters, the public key in the given
// form, or none, or another key's point in its place.
CPrivKey OpenSSLRecord(const CKeySecret& secret, bool fCompressed, bool fWithPubKey, const CKey* pOther = nullptr) {
    EC_KEY* pkey = EC_KEY_new_by_curve_name(NID_secp256k1);
    const EC_GROUP* group = EC_KEY_get0_group(pkey);
    BIGNUM* bn = BN_bin2bn(secret.data(), 32, nullptr);
    EC_KEY_set_private_key(pkey, bn);
    EC_POINT* point = EC_POINT_new(group);
    if (pOther) {
        const std::vector<unsigned char> vch = pOther->GetPubKey().Raw();
        EC_POINT_oct2point(group, point, vch.data(), vch.size(), nullptr);
    } else {
        EC_POINT_mul(group, point, bn, nullptr, nullptr, nullptr);
    }
    EC_KEY_set_public_key(pkey, point);
    EC_KEY_set_conv_form(pkey, fCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);
    EC_KEY_set_asn1_flag(pkey, OPENSSL_EC_EXPLICIT_CURVE);
    if (!fWithPubKey) EC_KEY_set_enc_flags(pkey, EC_PKEY_NO_PUBKEY);
    CPrivKey vch(static_cast<size_t>(i2d_ECPrivateKey(pkey, nullptr)), 0);
    unsigned char* p = vch.data();
    i2d_ECPrivateKey(pkey, &p);
    EC_POINT_free(point);
    BN_free(bn);
    EC_KEY_free(pkey);
    return vch;
}

// What OpenSSL's own reading makes of a record: the secret and the uncompressed public point,
// or nothing.
std::string FullReading(const CPrivKey& vch) {
    const unsigned char* p = vch.data();
    EC_KEY* pkey = d2i_ECPrivateKey(nullptr, &p, static_cast<long>(vch.size()));
    if (pkey == nullptr) return "refused";
    std::vector<unsigned char> vchSecret(32, 0), vchPub(65, 0);
    BN_bn2binpad(EC_KEY_get0_private_key(pkey), vchSecret.data(), 32);
    EC_POINT_point2oct(EC_KEY_get0_group(pkey), EC_KEY_get0_public_key(pkey), POINT_CONVERSION_UNCOMPRESSED,
                       vchPub.data(), 65, nullptr);
    EC_KEY_free(pkey);
    return HexEncode(vchSecret) + " " + HexEncode(vchPub);
}

std::string CKeyReading(const CPrivKey& vch) {
    CKey key;
    if (!key.SetPrivKey(vch)) return "refused";
    bool fCompressed = false;
    return HexEncode(key.GetSecret(fCompressed)) + " " + HexEncode(key.GetPubKey().Raw());
}

// Records in the very form the wallet writes skip OpenSSL's building of the group from the
// parameters; whatever a record holds, the key read must be the one OpenSSL's full reading
// gives.
TEST(Key, RecordsInTheWalletsOwnFormReadAsOpenSSLReadsThem) {
    CKey key;
    key.MakeNewKey(false);
    CKey other;
    other.MakeNewKey(false);
    bool fCompr = false;
    const CKeySecret secret = key.GetSecret(fCompr);
    CKey compressed;
    compressed.SetSecret(secret, true);

    CPrivKey vchFlipped = key.GetPrivKey();
    const std::string strField = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";
    const size_t nField = HexEncode(vchFlipped).find(strField);
    ASSERT_NE(nField, std::string::npos);
    vchFlipped[nField / 2 + 31] ^= 0x02;  // no longer the field prime
    CPrivKey vchTrailing = key.GetPrivKey();
    vchTrailing.push_back(0x00);
    CPrivKey vchTruncated = key.GetPrivKey();
    vchTruncated.pop_back();
    // Past the quick reading's stack copy: an element of 300 bytes more inside the sequence.
    CPrivKey vchLong = key.GetPrivKey();
    ASSERT_EQ(vchLong[1], 0x82);
    vchLong.insert(vchLong.end(), {0xa2, 0x82, 0x01, 0x2c});
    vchLong.resize(vchLong.size() + 300, 0x00);
    const size_t nLongLen = vchLong.size() - 4;
    vchLong[2] = static_cast<unsigned char>(nLongLen >> 8);
    vchLong[3] = static_cast<unsigned char>(nLongLen);

    const struct {
        const char* pszCase;
        CPrivKey vch;
    } cases[] = {
        {"written uncompressed", key.GetPrivKey()},
        {"written compressed", compressed.GetPrivKey()},
        {"by OpenSSL, uncompressed", OpenSSLRecord(secret, false, true)},
        {"by OpenSSL, compressed", OpenSSLRecord(secret, true, true)},
        {"without the public key", OpenSSLRecord(secret, false, false)},
        {"compressed, without the public key", OpenSSLRecord(secret, true, false)},
        {"another key's point", OpenSSLRecord(secret, false, true, &other)},
        {"a parameter changed", vchFlipped},
        {"a byte after the record", vchTrailing},
        {"the last byte missing", vchTruncated},
        {"an element too long for the quick reading", vchLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        EXPECT_EQ(CKeyReading(c.vch), FullReading(c.vch));
    }
    EXPECT_EQ(key.GetPrivKey(), OpenSSLRecord(secret, false, true));
    EXPECT_EQ(compressed.GetPrivKey(), OpenSSLRecord(secret, true, true));
}

TEST(Key, RefusesDerOfOtherCurvesAndGarbage) {
    const std::string cases[] = {
        // A prime256v1 key from `openssl ecparam -name prime256v1 -genkey`.
        "307702010104205de68cf529baeb1fc6aa3183fcd550537088d897c9a1473d140a865f1cd7d1d0a00a06082a8648ce3d030107a144"
        "03420004120141d8506c2d7d3c75db217656cd6dca7fb7adfc9110fdfeeb2c9ad9fd0a05a42e3b7e47121b7acc0957cc0d2e46394000"
        "a1783a511f5dcb6aed8973c218a4",
        "",
        "3000",
        "30740201010420",
    };
    for (const std::string& strDer : cases) {
        CKey key;
        EXPECT_FALSE(key.SetPrivKey(PrivKeyFromHex(strDer))) << strDer;
    }
}

TEST(Key, ErrorTexts) {
    struct Case {
        std::function<void()> fn;
        const char* pszText;
    } cases[] = {
        {[] { CKey().SetSecret(CKeySecret(31, 1)); }, "CKey::SetSecret() : secret must be 32 bytes"},
        {[] { CKey().SetSecret(CKeySecret(33, 1)); }, "CKey::SetSecret() : secret must be 32 bytes"},
        // Zero and the group order are no private keys.
        {[] { CKey().SetSecret(CKeySecret(32, 0)); }, "CKey::SetSecret() : EC_KEY_regenerate_key failed"},
        {[] { CKey().SetSecret(SecretFromHex(pszOrder)); }, "CKey::SetSecret() : EC_KEY_regenerate_key failed"},
        {[] {
             bool f;
             CKey().GetSecret(f);
         },
         "CKey::GetSecret() : EC_KEY_get0_private_key failed"},
        {[] { CKey().GetPubKey(); }, "CKey::GetPubKey() : i2o_ECPublicKey failed"},
        {[] { CKey().GetPrivKey(); }, "CKey::GetPrivKey() : i2d_ECPrivateKey failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorText(c.fn), c.pszText);

    // key_error is a standard runtime error.
    EXPECT_THROW(CKey().GetPubKey(), std::runtime_error);
}

TEST(Key, SecretKeepsLeadingZerosAndTheLargestScalarWorks) {
    const char* cases[] = {"0000ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d",
                           "00000000000000000000000000000000000000000000000000000000000000ff",
                           "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"};
    for (const char* psz : cases) {
        CKey key;
        ASSERT_TRUE(key.SetSecret(SecretFromHex(psz)));
        bool fCompr = true;
        EXPECT_EQ(HexEncode(key.GetSecret(fCompr)), psz);
        EXPECT_FALSE(fCompr);
        EXPECT_TRUE(key.IsValid());
    }
}

TEST(Key, CompressedFormIsSticky) {
    CKey key;
    key.MakeNewKey(true);
    bool fCompr = false;
    const CKeySecret secret = key.GetSecret(fCompr);
    ASSERT_TRUE(fCompr);
    // SetSecret without the flag on an already compressed key keeps the compressed form.
    ASSERT_TRUE(key.SetSecret(secret, false));
    EXPECT_TRUE(key.IsCompressed());
    EXPECT_EQ(key.GetPubKey().Raw().size(), 33u);

    // Copies, by construction and by assignment, keep form and secret.
    const CKey copy(key);
    CKey assigned;
    assigned = key;
    for (const CKey* p : std::initializer_list<const CKey*>{&copy, &assigned}) {
        EXPECT_TRUE(p->IsCompressed());
        bool fCopyCompr = false;
        EXPECT_EQ(p->GetSecret(fCopyCompr), secret);
        EXPECT_TRUE(fCopyCompr);
        EXPECT_EQ(p->GetPubKey(), key.GetPubKey());
    }

    // Clear forgets everything.
    key.Clear();
    EXPECT_TRUE(key.IsNull());
    EXPECT_FALSE(key.IsCompressed());
    EXPECT_FALSE(key.IsValid());
}

TEST(Key, SetPubKeyTakesTheFormOfItsInput) {
    CKey full;
    full.MakeNewKey(false);
    bool fCompr = false;
    CKey compressedFull;
    ASSERT_TRUE(compressedFull.SetSecret(full.GetSecret(fCompr), true));
    const CPublicKey pub65 = full.GetPubKey();
    const CPublicKey pub33 = compressedFull.GetPubKey();
    ASSERT_EQ(pub33.Raw().size(), 33u);
    EXPECT_TRUE(pub33.Raw()[0] == 0x02 || pub33.Raw()[0] == 0x03);
    EXPECT_NE(pub65.ComputeKeyID(), pub33.ComputeKeyID());

    // Hybrid forms of two points whose Y is even (the generator) and odd.
    const CPublicKey pubHybridEven(HexDecode(std::string("06") + pszGenerator));
    const CPublicKey pubHybridOdd(HexDecode(std::string("07") + pszOpensslPoint));
    const struct {
        const char* pszForm;
        CPublicKey pub;
        bool fCompressed;
    } rows[] = {
        {"compressed", pub33, true},
        {"uncompressed", pub65, false},
        {"hybrid, Y even", pubHybridEven, false},
        {"hybrid, Y odd", pubHybridOdd, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszForm);
        CKey key;
        ASSERT_TRUE(key.SetPubKey(row.pub));
        EXPECT_EQ(key.IsCompressed(), row.fCompressed);
        // Written back as read: the id, and the scripts the key is put into, are the input's.
        EXPECT_EQ(HexEncode(key.GetPubKey().Raw()), HexEncode(row.pub.Raw()));
        EXPECT_EQ(HexEncode(CKey(key).GetPubKey().Raw()), HexEncode(row.pub.Raw()));
    }

    // The hybrid form is the point's as read, not the key's: another form set, or another point
    // made, is written in the key's own form again.
    CKey hybrid;
    ASSERT_TRUE(hybrid.SetPubKey(pubHybridEven));
    const CPublicKey pubGenerator(HexDecode(std::string("04") + pszGenerator));
    EXPECT_NE(hybrid.GetPubKey().ComputeKeyID(), pubGenerator.ComputeKeyID());
    ASSERT_TRUE(hybrid.SetPubKey(pub65));
    EXPECT_EQ(HexEncode(hybrid.GetPubKey().Raw()), HexEncode(pub65.Raw()));
    ASSERT_TRUE(hybrid.SetPubKey(pubHybridEven));
    hybrid.SetPubKeyCompressed();
    EXPECT_EQ(HexEncode(hybrid.GetPubKey().Raw()), std::string("02") + std::string(pszGenerator, 64));
    ASSERT_TRUE(hybrid.SetPubKey(pubHybridOdd));
    ASSERT_TRUE(hybrid.SetSecret(SecretFromHex(pszOpensslSecret)));
    EXPECT_EQ(HexEncode(hybrid.GetPubKey().Raw()), std::string("03") + std::string(pszOpensslPoint, 64));

    // Bytes that are no point on the curve, or no encoding at all.
    std::vector<unsigned char> vchOffCurve = pub65.Raw();
    vchOffCurve[64] ^= 0x01;
    std::vector<unsigned char> vchBadPrefix = pub33.Raw();
    vchBadPrefix[0] = 0x05;
    std::vector<unsigned char> vchHybridWrongParity = pubHybridEven.Raw();
    vchHybridWrongParity[0] = 0x07;
    const std::vector<unsigned char> cases[] = {
        {}, {0x04}, vchOffCurve, vchBadPrefix, vchHybridWrongParity,
        HexDecode("02fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f")};  // x = p
    for (const auto& vch : cases) {
        CKey key;
        EXPECT_FALSE(key.SetPubKey(CPublicKey(vch))) << HexEncode(vch);
    }
}

TEST(Key, IsValidDetectsAPublicKeyThatDoesNotBelongToTheSecret) {
    CKey key;
    key.MakeNewKey(false);
    CKey other;
    other.MakeNewKey(false);
    ASSERT_TRUE(key.IsValid());
    ASSERT_TRUE(key.SetPubKey(other.GetPubKey()));  // replaces the point, keeps the secret
    EXPECT_FALSE(key.IsValid());
    EXPECT_FALSE(CKey().IsValid());
}

TEST(Key, SignaturesVerifyOnlyForTheirHashAndKey) {
    CKey key;
    key.MakeNewKey(true);
    CKey other;
    other.MakeNewKey(true);
    const uint256 hash = HashOf("message");
    std::vector<unsigned char> vchSig;
    ASSERT_TRUE(key.Sign(hash, vchSig));
    EXPECT_EQ(vchSig[0], 0x30);  // DER sequence
    EXPECT_TRUE(key.Verify(hash, vchSig));

    std::vector<unsigned char> vchDamaged = vchSig;
    vchDamaged[vchDamaged.size() / 2] ^= 0x01;
    EXPECT_FALSE(key.Verify(HashOf("other message"), vchSig));
    EXPECT_FALSE(other.Verify(hash, vchSig));
    EXPECT_FALSE(key.Verify(hash, vchDamaged));
    EXPECT_FALSE(key.Verify(hash, {}));
    EXPECT_FALSE(key.Verify(hash, std::vector<unsigned char>(vchSig.begin(), vchSig.end() - 1)));

    // Signing twice gives two different signatures (random nonces) that both verify.
    std::vector<unsigned char> vchSig2;
    ASSERT_TRUE(key.Sign(hash, vchSig2));
    EXPECT_TRUE(key.Verify(hash, vchSig2));

    // A key with only a public point cannot sign.
    CKey pubOnly;
    ASSERT_TRUE(pubOnly.SetPubKey(key.GetPubKey()));
    std::vector<unsigned char> vchNone{1};
    EXPECT_FALSE(pubOnly.Sign(hash, vchNone));
    EXPECT_TRUE(vchNone.empty());
    EXPECT_FALSE(pubOnly.SignCompact(hash, vchNone));
}

TEST(Key, CompactSignaturesRecoverTheSignerForBothForms) {
    for (const bool fCompressed : {false, true}) {
        CKey key;
        key.MakeNewKey(fCompressed);
        const int nFirst = fCompressed ? 31 : 27;
        std::set<int> setHeaders;
        // Recovery ids 0 and 1 are equally likely; 2 and 3 need r >= p - n, which never happens
        // in practice. Signing until both common ids have been seen covers the header range.
        for (int i = 0; i < 200 && setHeaders.size() < 2; i++) {
            const uint256 hash = HashOf("compact " + std::to_string(i));
            std::vector<unsigned char> vchSig;
            ASSERT_TRUE(key.SignCompact(hash, vchSig));
            ASSERT_EQ(vchSig.size(), 65u);
            ASSERT_GE(vchSig[0], nFirst);
            ASSERT_LE(vchSig[0], nFirst + 3);
            setHeaders.insert(vchSig[0]);

            CKey recovered;
            ASSERT_TRUE(recovered.SetFromCompactSignature(hash, vchSig));
            EXPECT_EQ(recovered.GetPubKey(), key.GetPubKey());
            EXPECT_EQ(recovered.IsCompressed(), fCompressed);
            EXPECT_TRUE(key.VerifyCompact(hash, vchSig));
            EXPECT_FALSE(key.VerifyCompact(HashOf("another"), vchSig));

            // The other parity recovers another key; the other form another encoding.
            std::vector<unsigned char> vchFlipped = vchSig;
            vchFlipped[0] = static_cast<unsigned char>(nFirst + ((vchSig[0] - nFirst) ^ 1));
            EXPECT_FALSE(key.VerifyCompact(hash, vchFlipped));
            std::vector<unsigned char> vchOtherForm = vchSig;
            vchOtherForm[0] = static_cast<unsigned char>(fCompressed ? vchSig[0] - 4 : vchSig[0] + 4);
            EXPECT_FALSE(key.VerifyCompact(hash, vchOtherForm));
            ASSERT_TRUE(recovered.SetFromCompactSignature(hash, vchOtherForm));
            EXPECT_EQ(recovered.GetPubKey().ComputeKeyID() == key.GetPubKey().ComputeKeyID(), false);
            EXPECT_EQ(recovered.IsCompressed(), !fCompressed);

            // Ids 2 and 3 ask for x = r + n, beyond the field for any realistic r.
            std::vector<unsigned char> vchHigh = vchSig;
            vchHigh[0] = static_cast<unsigned char>(nFirst + 2 + (vchSig[0] - nFirst) % 2);
            EXPECT_FALSE(recovered.SetFromCompactSignature(hash, vchHigh));
        }
        EXPECT_EQ(setHeaders.size(), 2u);
    }
}

TEST(Key, CompactSignaturesWithBadHeadersOrLengthsAreRefused) {
    CKey key;
    key.MakeNewKey(true);
    const uint256 hash = HashOf("header");
    std::vector<unsigned char> vchSig;
    ASSERT_TRUE(key.SignCompact(hash, vchSig));

    std::vector<std::vector<unsigned char>> cases;
    for (const int nHeader : {0, 26, 35, 255}) {
        cases.push_back(vchSig);
        cases.back()[0] = static_cast<unsigned char>(nHeader);
    }
    cases.emplace_back(vchSig.begin(), vchSig.end() - 1);
    cases.push_back(vchSig);
    cases.back().push_back(0);
    cases.emplace_back();
    std::vector<unsigned char> vchZeroR = vchSig;
    std::fill(vchZeroR.begin() + 1, vchZeroR.begin() + 33, 0);
    cases.push_back(vchZeroR);

    for (const auto& vch : cases) {
        CKey recovered;
        EXPECT_FALSE(recovered.SetFromCompactSignature(hash, vch)) << HexEncode(vch);
        EXPECT_FALSE(key.VerifyCompact(hash, vch)) << HexEncode(vch);
    }
}

TEST(PublicKey, ValiditySizeIdAndSerialization) {
    const struct {
        size_t nSize;
        bool fValid;
    } cases[] = {{0, false}, {32, false}, {33, true}, {34, false}, {64, false}, {65, true}, {66, false}};
    for (const auto& c : cases) EXPECT_EQ(CPublicKey(std::vector<unsigned char>(c.nSize, 2)).IsValid(), c.fValid);

    CKey key;
    ASSERT_TRUE(key.SetSecret(SecretFromHex(pszOne), true));
    const CPublicKey pub = key.GetPubKey();
    EXPECT_EQ(pub.ComputeKeyID(), CKeyID(Hash160(pub.Raw())));
    EXPECT_EQ(pub.GetHash(), Hash256(pub.Raw()));

    CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ss << pub;
    EXPECT_EQ(HexEncode(ss), "21" + HexEncode(pub.Raw()));
    CPublicKey read;
    ss >> read;
    EXPECT_EQ(read, pub);
}

}  // namespace
