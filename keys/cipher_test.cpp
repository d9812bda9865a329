/*
 * Checks the wallet secret cipher against ciphertexts computed independently with openssl, and by
 * decrypting back what it encrypted. It starts with a CSecretCipher keyed directly or from a
 * passphrase, goes on to the two key secret functions, and ends with a CMasterKey record that is
 * stored, read back and opened. The tests share no cipher, only helpers that build byte patterns
 * and one constant salt. Where a wrong key or damaged data may by chance leave valid padding, a
 * test accepts either a refusal or a different plaintext.
 */
#include "keys/cipher.h"

#include "core/encoding.h"
#include "core/hex.h"
#include "core/streams.h"
#include "core/uint256.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

CLockedBytes LockedFromText(const std::string& str) {
    return CLockedBytes(str.begin(), str.end());
}

// Counts up from chFirst, so Sequence(32, 0x80) is 0x80 to 0x9f; as the bytes differ, a swapped or
// shifted block shows in a comparison.
CLockedBytes Sequence(size_t n, unsigned char chFirst) {
    CLockedBytes vch(n);
    std::iota(vch.begin(), vch.end(), chFirst);
    return vch;
}

// Fills the number in memory order, the order the cipher takes it in: IVValue(0xa0) begins a0, a1,
// a2. Of its 32 bytes only a0 to af reach AES.
uint256 IVValue(unsigned char chFirst) {
    uint256 n;
    std::iota(n.begin(), n.end(), chFirst);
    return n;
}

const std::vector<unsigned char> vchSalt = HexDecode("0102030405060708");

TEST(SecretCipher, KeyMaterialMustBeTwoTimes32Bytes) {
    struct Case {
        size_t nKey, nIV;
        bool fOk;
    } cases[] = {{32, 32, true}, {31, 32, false}, {33, 32, false}, {32, 16, false}, {0, 0, false}};
    // A fresh cipher for each row makes IsKeyLoaded report on this one call. In the 32/16 row the
    // IV has all the bytes AES uses, yet the call insists on 32.
    for (const Case& c : cases) {
        CSecretCipher cipher;
        EXPECT_EQ(cipher.SetKeyMaterial(CLockedBytes(c.nKey, 1), std::vector<unsigned char>(c.nIV, 2)), c.fOk)
            << c.nKey << "/" << c.nIV;
        EXPECT_EQ(cipher.IsKeyLoaded(), c.fOk);
    }
}

TEST(SecretCipher, NothingWorksBeforeAKeyIsLoaded) {
    CSecretCipher cipher;
    std::vector<unsigned char> vchCiphertext{1, 2, 3};
    // Starts non-empty, so the last check proves that Decrypt cleared its output and did not just
    // leave it alone.
    CLockedBytes vchPlaintext{4, 5};
    EXPECT_FALSE(cipher.Encrypt(LockedFromText("secret"), vchCiphertext));
    EXPECT_FALSE(cipher.Decrypt(std::vector<unsigned char>(16, 0), vchPlaintext));
    EXPECT_TRUE(vchPlaintext.empty());
}

// Expected values computed once with `openssl enc -aes-256-cbc -md sha512 -S .. -P` (one
// round) and an independent EVP_BytesToKey over SHA-512 for more rounds, then `openssl enc
// -aes-256-cbc -K .. -iv ..` over the plaintext.
TEST(SecretCipher, PassphraseDerivationAndEncryptionKnownAnswers) {
    struct Case {
        const char* pszPassphrase;
        const char* pszSalt;
        unsigned int nRounds;
        std::string strPlaintext;
        const char* pszCiphertext;
    } cases[] = {
        {"correct horse", "0102030405060708", 1, "hello", "f026008a70a3b7809d50f5a1c2cc41f9"},
        {"correct horse", "0102030405060708", 1000, "hello", "69c6f79db59040d710407ea427152386"},
        {"", "a1b2c3d4e5f60718", 25000, "", "66254a28d97f17112e58286e8dc95fac"},
        {"", "a1b2c3d4e5f60718", 25000, "sixteen bytes!!!",
         "ec8f655b9e334e2683a33d93a056aa29fdf0029eac338ebe4b3f2d731991ec4c"},
    };
    // The lengths follow the padding rule: the 5 bytes of hello fill one block, 32 hex digits,
    // while the 16-byte text needs a second block for its padding and gives 64.
    for (const Case& c : cases) {
        CSecretCipher cipher;
        ASSERT_TRUE(cipher.DeriveKeyFromPassphrase(c.pszPassphrase, HexDecode(c.pszSalt), c.nRounds, 0));
        std::vector<unsigned char> vchCiphertext;
        ASSERT_TRUE(cipher.Encrypt(LockedFromText(c.strPlaintext), vchCiphertext));
        EXPECT_EQ(HexEncode(vchCiphertext), c.pszCiphertext) << c.pszPassphrase << " " << c.nRounds;
        CLockedBytes vchPlaintext;
        ASSERT_TRUE(cipher.Decrypt(vchCiphertext, vchPlaintext));
        EXPECT_EQ(std::string(vchPlaintext.begin(), vchPlaintext.end()), c.strPlaintext);
    }
}

TEST(SecretCipher, DerivationRefusesBadParameters) {
    struct Case {
        size_t nSalt;
        unsigned int nRounds;
        unsigned int nMethod;
    } cases[] = {{8, 0, 0}, {7, 1000, 0}, {9, 1000, 0}, {0, 1000, 0}};
    for (const Case& c : cases) {
        CSecretCipher cipher;
        EXPECT_FALSE(cipher.DeriveKeyFromPassphrase("pass", std::vector<unsigned char>(c.nSalt, 3), c.nRounds,
                                                     c.nMethod));
        EXPECT_FALSE(cipher.IsKeyLoaded());
    }

    // A refused call changes nothing: the key loaded before still encrypts the same way.
    CSecretCipher cipher;
    ASSERT_TRUE(cipher.DeriveKeyFromPassphrase("correct horse", vchSalt, 1, 0));
    // With another passphrase here, a key overwritten by the refused call would change the
    // ciphertext compared below.
    EXPECT_FALSE(cipher.DeriveKeyFromPassphrase("other", vchSalt, 0, 0));
    std::vector<unsigned char> vchCiphertext;
    ASSERT_TRUE(cipher.Encrypt(LockedFromText("hello"), vchCiphertext));
    EXPECT_EQ(HexEncode(vchCiphertext), "f026008a70a3b7809d50f5a1c2cc41f9");
}

TEST(SecretCipher, UnknownMethodWipesAndUnloadsTheKey) {
    CSecretCipher cipher;
    ASSERT_TRUE(cipher.DeriveKeyFromPassphrase("correct horse", vchSalt, 1, 0));
    // Only the method differs from the call above, so the refusal can come from nothing else.
    // Unlike zero rounds or a bad salt, it costs the cipher the key it had.
    EXPECT_FALSE(cipher.DeriveKeyFromPassphrase("correct horse", vchSalt, 1, 1));
    // No wiped (all-zero) key is left that could still encrypt.
    EXPECT_FALSE(cipher.IsKeyLoaded());
    std::vector<unsigned char> vchCiphertext;
    EXPECT_FALSE(cipher.Encrypt(LockedFromText("hello"), vchCiphertext));
}

TEST(SecretCipher, CiphertextLengthsAndRoundTrips) {
    CSecretCipher cipher;
    ASSERT_TRUE(cipher.SetKeyMaterial(Sequence(32, 0), std::vector<unsigned char>(32, 7)));
    const struct {
        size_t nPlain, nCipher;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}, {33, 48}};
    // The sizes sit on both sides of the block boundaries. The ciphertext is (nPlain / 16 + 1) *
    // 16 bytes, so 15 gives 16, 16 gives 32 and 33 gives 48.
    for (const auto& c : cases) {
        const CLockedBytes vchPlain = Sequence(c.nPlain, 0x40);
        std::vector<unsigned char> vchCiphertext;
        ASSERT_TRUE(cipher.Encrypt(vchPlain, vchCiphertext));
        EXPECT_EQ(vchCiphertext.size(), c.nCipher) << c.nPlain;
        CLockedBytes vchBack;
        ASSERT_TRUE(cipher.Decrypt(vchCiphertext, vchBack));
        EXPECT_EQ(vchBack, vchPlain);
    }
}

TEST(SecretCipher, MalformedCiphertextFailsAndYieldsNothing) {
    CSecretCipher cipher;
    ASSERT_TRUE(cipher.SetKeyMaterial(Sequence(32, 0), std::vector<unsigned char>(32, 7)));
    std::vector<unsigned char> vchGood;
    // The plaintext bytes 1 to 32 become 48 bytes of ciphertext, whose third block holds nothing
    // but padding.
    ASSERT_TRUE(cipher.Encrypt(Sequence(32, 1), vchGood));

    std::vector<unsigned char> vchTruncated(vchGood.begin(), vchGood.end() - 1);
    // Two whole blocks remain, so the length passes. The last plaintext byte is then 32, which is
    // no valid padding length for a 16-byte block, and Decrypt refuses it.
    std::vector<unsigned char> vchBlockShort(vchGood.begin(), vchGood.end() - 16);  // padding lost
    std::vector<unsigned char> vchFlipped = vchGood;
    vchFlipped.back() ^= 0x01;
    const std::vector<unsigned char> cases[] = {{}, vchTruncated, vchBlockShort, vchFlipped};
    for (const auto& vch : cases) {
        CLockedBytes vchPlain{9, 9, 9};
        // A damaged last block almost always breaks the padding; when it happens to look like
        // valid padding the plaintext is at least not the original.
        if (cipher.Decrypt(vch, vchPlain)) {
            // To get the original back, the last block would have to decrypt to full padding
            // again. Under one key AES maps different blocks to different blocks, so the changed
            // one cannot.
            EXPECT_NE(vchPlain, Sequence(32, 1));
        } else {
            EXPECT_TRUE(vchPlain.empty());
        }
    }
    CLockedBytes vchPlain;
    // These two cannot pass by luck: 47 bytes is no whole number of blocks, and empty input has no
    // padding block to strip.
    EXPECT_FALSE(cipher.Decrypt(vchTruncated, vchPlain));
    EXPECT_FALSE(cipher.Decrypt({}, vchPlain));
}

// Expected value from `openssl enc -aes-256-cbc -K 000102..1f -iv a0a1..af` over 32 bytes 0x42.
TEST(KeySecretCipher, EncryptsUnderTheMasterKeyWithThePublicKeyIV) {
    const CLockedBytes vMasterKey = Sequence(32, 0);
    const CKeySecret secret(32, 0x42);
    std::vector<unsigned char> vchCiphertext;
    ASSERT_TRUE(EncryptKeySecret(vMasterKey, secret, IVValue(0xa0), vchCiphertext));
    EXPECT_EQ(HexEncode(vchCiphertext),
              "e6a654647145dc2635ef4afea491b306915565dc59ea4372c6bb39fde6c8e2a289198b3a321874d6a452e40e11cb18e0");

    CKeySecret back;
    ASSERT_TRUE(DecryptKeySecret(vMasterKey, vchCiphertext, IVValue(0xa0), back));
    EXPECT_EQ(back, secret);

    // Another master key fails the padding or gives another 32-byte value.
    CKeySecret wrong;
    // A random last block has valid padding about once in 256 times, so success alone proves
    // nothing about the key.
    if (DecryptKeySecret(Sequence(32, 1), vchCiphertext, IVValue(0xa0), wrong)) {
        EXPECT_NE(wrong, secret);
    }

    // Another IV (another public key) gives another ciphertext for the same secret.
    std::vector<unsigned char> vchOther;
    // This IV differs from the first within the 16 bytes AES uses; a difference in the later 16
    // alone would leave the ciphertext the same.
    ASSERT_TRUE(EncryptKeySecret(vMasterKey, secret, IVValue(0xb0), vchOther));
    EXPECT_NE(vchOther, vchCiphertext);
}

TEST(KeySecretCipher, MasterKeyMustBe32Bytes) {
    std::vector<unsigned char> vchCiphertext;
    CKeySecret secret(32, 1);
    EXPECT_FALSE(EncryptKeySecret(CLockedBytes(31, 1), secret, IVValue(0), vchCiphertext));
    EXPECT_FALSE(EncryptKeySecret(CLockedBytes(), secret, IVValue(0), vchCiphertext));
    EXPECT_FALSE(DecryptKeySecret(CLockedBytes(), std::vector<unsigned char>(48, 0), IVValue(0), secret));
}

// The wallet's use of the master key record: derive from the passphrase, encrypt a random
// master key, store, read back, derive again and decrypt.
TEST(MasterKey, SerializedFormAndPassphraseRoundTrip) {
    CMasterKey defaults;
    CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ss << defaults;
    // The two empty vectors are one zero length byte each. Method and iteration count follow as
    // four little-endian bytes: 25000 is 0x61a8, stored as a8 61 00 00. The last byte is the empty
    // vchDeriveParams.
    EXPECT_EQ(HexEncode(ss), "0000" "00000000" "a8610000" "00");

    CMasterKey mkey;
    mkey.vchSalt = vchSalt;
    mkey.nDeriveIterations = 1000;
    const CLockedBytes vMasterKey = Sequence(32, 0x80);
    {
        // This cipher ends with the block, so the decryption further down depends only on the
        // passphrase and on what the record holds.
        CSecretCipher cipher;
        ASSERT_TRUE(cipher.DeriveKeyFromPassphrase("correct horse", mkey.vchSalt, mkey.nDeriveIterations,
                                                   mkey.nDeriveMethod));
        ASSERT_TRUE(cipher.Encrypt(vMasterKey, mkey.vchEncryptedKey));
    }
    ASSERT_EQ(mkey.vchEncryptedKey.size(), 48u);

    CDataStream ss2(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ss2 << mkey;
    EXPECT_EQ(ss2.size(), 1 + 48 + 1 + 8 + 4 + 4 + 1u);
    CMasterKey read;
    ss2 >> read;
    EXPECT_EQ(read.vchEncryptedKey, mkey.vchEncryptedKey);
    EXPECT_EQ(read.vchSalt, mkey.vchSalt);
    EXPECT_EQ(read.nDeriveMethod, 0u);
    EXPECT_EQ(read.nDeriveIterations, 1000u);
    EXPECT_TRUE(read.vchDeriveParams.empty());

    CSecretCipher cipher;
    ASSERT_TRUE(cipher.DeriveKeyFromPassphrase("correct horse", read.vchSalt, read.nDeriveIterations,
                                               read.nDeriveMethod));
    CLockedBytes vDecrypted;
    ASSERT_TRUE(cipher.Decrypt(read.vchEncryptedKey, vDecrypted));
    EXPECT_EQ(vDecrypted, vMasterKey);

    // A wrong passphrase derives fine; decrypting then fails or gives another key.
    CSecretCipher wrong;
    ASSERT_TRUE(wrong.DeriveKeyFromPassphrase("correct horse!", read.vchSalt, read.nDeriveIterations, 0));
    CLockedBytes vWrong;
    if (wrong.Decrypt(read.vchEncryptedKey, vWrong)) {
        EXPECT_NE(vWrong, vMasterKey);
    }
}

}  // namespace
