/*
 * Checks base58 text, the check form, addresses and exported secrets against fixed expected texts,
 * mostly in both directions. The tests move from plain digits up to the typed classes, and many
 * use the key with secret 1, so the same ids and texts recur. The network is chosen by the global
 * fTestNet, which the address and secret tests set before they start; those that switch it put it
 * back to false at the end, so that the order of tests does not matter. Output buffers often start
 * with a junk byte, which shows whether decoding really empties them.
 */
#include "keys/base58.h"

#include "core/encoding.h"
#include "core/globals.h"
#include "core/hex.h"
#include "keys/key.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Expected texts below were computed once with an independent base58 and Hash160 written
// outside this code.

CKeySecret SecretOne() {
    // The number 1 as 32 big-endian bytes. Its public key is the curve's generator point G itself,
    // which is why the ids below are hashes of G.
    CKeySecret secret(32, 0);
    secret[31] = 1;
    return secret;
}

const char* const pszGeneratorId = "91b24bf9f5288532960ac687abb035127b1d28a5";        // Hash160(04 G)
const char* const pszGeneratorIdCompr = "751e76e8199196d454941c45d1b3a323f1433bd6";   // Hash160(02 Gx)
const char* const pszScript51Id = "da1745e9b549bd0bfa1a569971c77eba30cd5a4b";         // Hash160(51)

uint160 IdFromHex(const char* psz) {
    const std::vector<unsigned char> vch = HexDecode(psz);  // hash bytes in digest order
    return uint160(std::span<const unsigned char>(vch));
}

// Covers the carry to a second digit, from 39 (57, the last digit "z") to 3a (58, "21"), and
// leading zeros with and without a number after them. Each text is also decoded back to its bytes.
TEST(Base58, EncodeVectors) {
    const struct {
        const char* pszHex;
        const char* pszText;
    } cases[] = {
        {"", ""}, {"00", "1"}, {"000001", "112"}, {"39", "z"}, {"3a", "21"}, {"0000", "11"},
        {"0102030405", "7bWpTW"}, {"00ff00", "1LQX"}, {"ffffffffffffffff", "jpXCZedGfVQ"},
        {"000000deadbeef", "1116h8cQN"},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> vch = HexDecode(c.pszHex);
        EXPECT_EQ(EncodeBase58(vch), c.pszText) << c.pszHex;
        std::vector<unsigned char> vchBack{0xee};
        ASSERT_TRUE(DecodeBase58(c.pszText, vchBack)) << c.pszText;
        EXPECT_EQ(HexEncode(vchBack), c.pszHex);
    }
}

TEST(Base58, DecodeAllowsWhiteSpaceOnlyAroundTheDigits) {
    const struct {
        // A std::string and not a plain pointer, because the row with the embedded NUL needs its
        // full length of 4 to reach the decoder.
        std::string str;
        bool fOk;
        const char* pszHex;
    } cases[] = {
        {" 21 ", true, "3a"},
        {"\t\n 21\r\n\v\f", true, "3a"},
        {"   ", true, ""},
        {"", true, ""},
        {" 11", true, "0000"},
        {"2 1", false, ""},
        {"z0", false, ""},  // a character outside the alphabet at the end is no white space
        {"0", false, ""},
        {"21 x", false, ""},
        {"21 0", false, ""},
        {"I", false, ""},
        {"l1", false, ""},
        {"2\xc3\xa9", false, ""},
        {std::string("21\0z", 4), false, ""},  // an embedded NUL does not end the text
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> vch{0xee};
        EXPECT_EQ(DecodeBase58(c.str, vch), c.fOk) << "'" << c.str << "'";
        // After a failure only the return value is compared; the hex column of those rows is not
        // used.
        if (c.fOk) {
            EXPECT_EQ(HexEncode(vch), c.pszHex) << "'" << c.str << "'";
        }
    }
}

TEST(Base58, TextsOverTheBoundFailUnread) {
    // Digits, and a valid address padded with white space: the bound itself is read, one
    // character more is refused whatever the characters are.
    const std::string strAddress = "Dhm56TdzKaQ5GoZe64Tzo7VSEPWx3eUJob";
    // The address has 34 characters, so nSize must be at least that or the subtraction wraps
    // around.
    const auto Padded = [&](size_t nSize) { return strAddress + std::string(nSize - strAddress.size(), ' '); };
    for (const size_t nSize : {MAX_BASE58_TEXT_SIZE, MAX_BASE58_TEXT_SIZE + 1, size_t{1000000}}) {
        const bool fOk = nSize <= MAX_BASE58_TEXT_SIZE;
        std::vector<unsigned char> vch{0xee};
        EXPECT_EQ(DecodeBase58(std::string(nSize, 'x'), vch), fOk) << nSize;
        // The junk byte must be gone after a refusal too, since the output is emptied before the
        // length is looked at.
        EXPECT_EQ(vch.empty(), !fOk) << nSize;
        EXPECT_EQ(DecodeBase58(std::string(nSize, '1'), vch), fOk) << nSize;
        // A text of ones is nothing but leading zeros, so 128 characters give 128 zero bytes, the
        // largest output for a given length.
        EXPECT_EQ(vch.size(), fOk ? nSize : 0) << nSize;
        EXPECT_EQ(CPaymentAddress(Padded(nSize)).IsValid(), fOk) << nSize;
        EXPECT_EQ(DecodeBase58WithCheck(Padded(nSize), vch), fOk) << nSize;
    }
    // The longest value the node reads fits with room to spare.
    const std::vector<unsigned char> vchLongest(38, 0xff);
    // 38 bytes of ff are the largest number of that size and take 52 characters; twice that is
    // 104, still under 128.
    EXPECT_LE(EncodeBase58(vchLongest).size() * 2, MAX_BASE58_TEXT_SIZE);
}

TEST(Base58, CheckFormRoundTripAndDetectsDamage) {
    // The version byte 1f (31) followed by the 20 bytes of pszGeneratorId.
    const std::vector<unsigned char> vch = HexDecode("1f91b24bf9f5288532960ac687abb035127b1d28a5");
    const std::string str = EncodeBase58WithCheck(vch);
    EXPECT_EQ(str, "Dhm56TdzKaQ5GoZe64Tzo7VSEPWx3eUJob");
    std::vector<unsigned char> vchBack;
    ASSERT_TRUE(DecodeBase58WithCheck(str, vchBack));
    EXPECT_EQ(vchBack, vch);

    // Every single-character change is caught (the check bytes could agree by chance, one in
    // 2^32; not for this text).
    for (size_t i = 0; i < str.size(); i++) {
        std::string strDamaged = str;
        // Picks '2', or '3' where a '2' already stands, so the text changes at every position.
        // Both are in the alphabet, so the damage is left for the check bytes to find.
        strDamaged[i] = str[i] == '2' ? '3' : '2';
        std::vector<unsigned char> vchDamaged{1};
        EXPECT_FALSE(DecodeBase58WithCheck(strDamaged, vchDamaged)) << strDamaged;
        EXPECT_TRUE(vchDamaged.empty());
        CPaymentAddress addr(strDamaged);
        EXPECT_FALSE(addr.IsValid());
        // A failed SetString resets the object, so neither the wrong version nor the wrong payload
        // can be read from it.
        EXPECT_EQ(addr.GetVersionByte(), 0);
        EXPECT_EQ(addr.GetPayloadSize(), 0u);
    }

    // The check alone, and texts too short to hold one.
    std::vector<unsigned char> vchOut{1};
    // Six characters that decode to the 4 check bytes alone: a success with no data left over.
    ASSERT_TRUE(DecodeBase58WithCheck("3QJmnh", vchOut));
    EXPECT_TRUE(vchOut.empty());
    EXPECT_FALSE(DecodeBase58WithCheck("", vchOut));
    // "2g" is 1 * 58 + 39 = 97, a single byte, so there are too few bytes for a check.
    EXPECT_FALSE(DecodeBase58WithCheck("2g", vchOut));
    EXPECT_FALSE(DecodeBase58WithCheck("z0", vchOut));
}

TEST(PaymentAddress, MainNetworkVersions) {
    fTestNet = false;
    const struct {
        CDestination dest;
        const char* pszText;
        unsigned char nVersion;
    } cases[] = {
        {CKeyID(IdFromHex(pszGeneratorId)), "Dhm56TdzKaQ5GoZe64Tzo7VSEPWx3eUJob", 31},
        {CKeyID(IdFromHex(pszGeneratorIdCompr)), "Df9y5X8YNfDvVkWfynSCrjrNdkRo5vRb3f", 31},
        {CScriptID(IdFromHex(pszScript51Id)), "ACKRrFZj7owiKKQf81aeQMKN7PANbv7h8f", 22},
    };
    for (const auto& c : cases) {
        const CPaymentAddress addr(c.dest);
        EXPECT_TRUE(addr.IsValid());
        EXPECT_EQ(addr.GetVersionByte(), c.nVersion);
        EXPECT_EQ(addr.ToString(), c.pszText);
        const CPaymentAddress read(c.pszText);
        EXPECT_TRUE(read.IsValid());
        EXPECT_EQ(read, addr);
        EXPECT_EQ(read.GetDestination(), c.dest);

        // The other network's reader refuses it.
        fTestNet = true;
        // The object stores the version byte but no verdict, so the same address becomes invalid
        // as soon as fTestNet changes, without being read again.
        EXPECT_FALSE(read.IsValid());
        EXPECT_EQ(read.GetDestination(), CDestination(CNoDestination()));
        fTestNet = false;
    }
}

TEST(PaymentAddress, TestNetworkVersions) {
    // The same three ids as on the main network: only the version byte differs, yet the whole text
    // changes, because the version is part of both the number and the hashed data.
    fTestNet = true;
    const struct {
        CDestination dest;
        const char* pszText;
        unsigned char nVersion;
    } cases[] = {
        {CKeyID(IdFromHex(pszGeneratorId)), "nhUXqN5cYNPvLLzk6Tn8ZPowqkeJP7Qws2", 113},
        {CKeyID(IdFromHex(pszGeneratorIdCompr)), "nesRpRaAbTDmZHwmzBkLd2AtF7Z9L9z5S2", 113},
        {CScriptID(IdFromHex(pszScript51Id)), "2ND8PB9RrfCaAcjfjP1Y6nAgFd9zWHYX4DN", 196},
    };
    for (const auto& c : cases) {
        const CPaymentAddress addr(c.dest);
        EXPECT_EQ(addr.GetVersionByte(), c.nVersion);
        EXPECT_EQ(addr.ToString(), c.pszText);
        const CPaymentAddress read(c.pszText);
        EXPECT_TRUE(read.IsValid());
        EXPECT_EQ(read.GetDestination(), c.dest);

        fTestNet = false;
        EXPECT_FALSE(read.IsValid());
        EXPECT_EQ(read.GetDestination(), CDestination(CNoDestination()));
        // The loop builds the next address from its destination, which takes the version from
        // fTestNet, so the test network must be back in force by then.
        fTestNet = true;
    }
    fTestNet = false;
}

TEST(PaymentAddress, AddressesOfAKeyAndInvalidForms) {
    fTestNet = false;
    CKey key;
    ASSERT_TRUE(key.SetSecret(SecretOne(), false));
    // Follows the whole way from secret to public key to key id to text, and must reach the text
    // that the tables above get from the id alone.
    EXPECT_EQ(CPaymentAddress(key.GetPubKey().ComputeKeyID()).ToString(), "Dhm56TdzKaQ5GoZe64Tzo7VSEPWx3eUJob");

    // No destination: version 0, no payload, not valid.
    const CPaymentAddress none{CDestination(CNoDestination())};
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.GetVersionByte(), 0);
    EXPECT_EQ(none.GetPayloadSize(), 0u);
    EXPECT_EQ(none.GetDestination(), CDestination(CNoDestination()));

    // A known version with a 21-byte payload, and the secret version with 20 bytes.
    const CPaymentAddress longer("x4HMC7ium19JtvDA1VjAoGpCiudJmJJKKXN");
    EXPECT_EQ(longer.GetVersionByte(), 31);
    EXPECT_EQ(longer.GetPayloadSize(), 21u);
    EXPECT_FALSE(longer.IsValid());
    // The first 20 bytes would make up an id, but a payload of the wrong length must not be cut
    // down to one.
    EXPECT_EQ(longer.GetDestination(), CDestination(CNoDestination()));
    // The check alone decodes to no bytes at all: no version either.
    CPaymentAddress empty;
    // The text passes DecodeBase58WithCheck, but SetString also needs a version byte and so
    // reports false.
    EXPECT_FALSE(empty.SetString("3QJmnh"));
    EXPECT_FALSE(empty.IsValid());
}

TEST(PaymentAddress, OrderByVersionThenPayload) {
    fTestNet = false;
    std::map<CPaymentAddress, int> mapAddresses;
    const CPaymentAddress keyLow{CDestination(CKeyID(uint160(1)))};
    // The complement of zero has every byte ff, the highest payload there is.
    const CPaymentAddress keyHigh{CDestination(CKeyID(~uint160()))};
    const CPaymentAddress scriptHigh{CDestination(CScriptID(~uint160()))};
    // The values are the expected ranks, and the entries go in out of order, so the walk below
    // sees 1, 2, 3 only if the map sorts them.
    mapAddresses[keyHigh] = 3;
    mapAddresses[keyLow] = 2;
    mapAddresses[scriptHigh] = 1;
    mapAddresses[CPaymentAddress(keyLow.ToString())] = 2;  // equal addresses are one key
    ASSERT_EQ(mapAddresses.size(), 3u);
    int nExpected = 1;
    for (const auto& [addr, n] : mapAddresses) EXPECT_EQ(n, nExpected++);  // script ids (22) first
    EXPECT_LT(keyLow, keyHigh);  // payload bytes in order: 01 00.. before ff ff..
    // Version 31 outranks 22 even though the script id's payload is all ff, so the version is
    // compared before the payload.
    EXPECT_GT(keyLow, scriptHigh);
    EXPECT_LE(keyLow, CPaymentAddress(keyLow.ToString()));
}

// The versions are 128 + 31 = 159 on the main network and 128 + 113 = 241 on the test network. The
// compressed form has one payload byte more, the marker 0x01.
TEST(ExportedSecret, VersionsAndCompressedMarker) {
    const struct {
        bool fTestNetwork;
        bool fCompressed;
        const char* pszText;
    } cases[] = {
        {false, false, "6L5N3sN5VeY1SSQ99AgsezL8c8vBMxzE7dG7npNY4C4fU56Mt9C"},
        {false, true, "QXCFufJ2qSfrwH78w3kzag3Sa5wijY7atF3iyE6455qAn8f6VLMU"},
        {true, false, "95UQWtAhNXzaVi3yUhaosHVdhVR4fi62e34wo6n3ZvcTw67if2k"},
        {true, true, "cejxntqoC3o8qiC8HG8DrwoNyiRDBrMCEU8QrUVpLKdXsGy8LpTM"},
    };
    for (const auto& c : cases) {
        fTestNet = c.fTestNetwork;
        CKey key;
        ASSERT_TRUE(key.SetSecret(SecretOne(), c.fCompressed));
        bool fCompressed = false;
        const CKeySecret secret = key.GetSecret(fCompressed);
        const CExportedSecret exported(secret, fCompressed);
        EXPECT_TRUE(exported.IsValid());
        EXPECT_EQ(exported.GetVersionByte(), c.fTestNetwork ? 241 : 159);
        EXPECT_EQ(exported.GetPayloadSize(), c.fCompressed ? 33u : 32u);
        EXPECT_EQ(exported.ToString(), c.pszText);

        // Importing restores the secret and its form, hence the same public key.
        CExportedSecret imported;
        ASSERT_TRUE(imported.SetString(c.pszText));
        ASSERT_TRUE(imported.IsValid());
        // Starts as the opposite of the expected value, so the comparison fails if GetSecret does
        // not write it.
        bool fImportedCompressed = !c.fCompressed;
        const CKeySecret importedSecret = imported.GetSecret(fImportedCompressed);
        EXPECT_EQ(importedSecret, secret);
        EXPECT_EQ(fImportedCompressed, c.fCompressed);
        CKey importedKey;
        ASSERT_TRUE(importedKey.SetSecret(importedSecret, fImportedCompressed));
        // The form has to survive along with the secret, because the same secret gives different
        // public-key bytes when compressed and when not.
        EXPECT_EQ(importedKey.GetPubKey(), key.GetPubKey());

        // The other network's reader refuses it.
        fTestNet = !c.fTestNetwork;
        EXPECT_FALSE(imported.IsValid());
    }
    fTestNet = false;
}

TEST(ExportedSecret, InvalidForms) {
    fTestNet = false;
    // 33 payload bytes whose last one is not the compressed marker.
    CExportedSecret badMarker;
    // The check bytes fit, so reading succeeds; it is IsValid that looks at the meaning of the
    // bytes and refuses.
    ASSERT_TRUE(badMarker.SetString("QXCFufJ2qSfrwH78w3kzag3Sa5wijY7atF3iyE6455qAn8oD3QbC"));
    EXPECT_EQ(badMarker.GetPayloadSize(), 33u);
    EXPECT_FALSE(badMarker.IsValid());

    // An address is no secret.
    CExportedSecret address;
    // This also reads without error, but gives version 31 with 20 bytes where a secret needs 159
    // with 32 or 33.
    ASSERT_TRUE(address.SetString("Dhm56TdzKaQ5GoZe64Tzo7VSEPWx3eUJob"));
    EXPECT_FALSE(address.IsValid());

    CExportedSecret garbage;
    // The first space ends the digits, and the letter behind it makes the text fail.
    EXPECT_FALSE(garbage.SetString("not base58 at all"));
    EXPECT_FALSE(garbage.IsValid());

    // One byte short of 32. Unlike bad text, a secret of the wrong size is reported by an
    // exception.
    EXPECT_THROW(CExportedSecret(CKeySecret(31, 1), false), std::logic_error);
}

}  // namespace
