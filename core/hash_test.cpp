#include "core/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/streams.h"

namespace {

// The digest bytes in the order the hash function produced them.
std::string DigestHex(const uint256& n) { return HexEncode(std::span<const unsigned char>(n.begin(), n.end())); }
std::string DigestHex(const uint160& n) { return HexEncode(std::span<const unsigned char>(n.begin(), n.end())); }

std::string Reversed(std::string strHex) {
    std::string str;
    for (size_t i = strHex.size(); i >= 2; i -= 2) str += strHex.substr(i - 2, 2);
    return str;
}

std::vector<unsigned char> Counting(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i);
    return v;
}

// Expected digests computed outside the project with the command-line tools:
//   printf '<text>' | openssl dgst -sha256 -binary | sha256sum
//   printf '<text>' | openssl dgst -sha256 -binary | openssl dgst -rmd160 -provider legacy -provider default
TEST(Hash, DigestsMatchIndependentlyComputedValues) {
    struct Case {
        std::vector<unsigned char> vch;
        const char* pszHash256;
        const char* pszHash160;
    };
    const std::string strHello = "hello world";
    const Case cases[] = {
        {{}, "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456",
         "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"},
        {{'a', 'b', 'c'}, "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358",
         "bb1be98c142444d7a56aa3981c3942a978e4dc33"},
        {std::vector<unsigned char>(strHello.begin(), strHello.end()),
         "bc62d4b80d9e36da29c16c5d4d9f11731f36052c72401a76c23c0fb5a9b74423", nullptr},
        {Counting(80), "852c98044fb00507122ff63bda7b529566348fc204f72b00dff1afd7b40501e4", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexEncode(c.vch));
        const uint256 hash = Hash256(c.vch);
        EXPECT_EQ(DigestHex(hash), c.pszHash256);
        // The hex text shows the digest bytes reversed.
        EXPECT_EQ(hash.ToHex(), Reversed(c.pszHash256));
        if (c.pszHash160) {
            EXPECT_EQ(DigestHex(Hash160(c.vch)), c.pszHash160);
        }
        // Every byte range form hashes the same bytes.
        EXPECT_EQ(Hash256(std::string(c.vch.begin(), c.vch.end())), hash);
        CDataStream ss(c.vch, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        EXPECT_EQ(Hash256(ss), hash);
        // Two ranges hash as their concatenation, wherever the cut is.
        for (size_t nCut : {size_t{0}, c.vch.size() / 3, c.vch.size()}) {
            const std::span<const unsigned char> all(c.vch);
            EXPECT_EQ(Hash256(all.first(nCut), all.subspan(nCut)), hash) << nCut;
        }
    }
}

TEST(Hash, HashingStreamHashesTheSerialization) {
    const std::pair<std::string, std::vector<uint32_t>> obj{"abc", {1, 2, 3}};
    CDataStream ss(SERIAL_HASH, NETWORK_PROTOCOL_VERSION);
    ss << obj;
    EXPECT_EQ(HashSerialized(obj), Hash256(ss));
    EXPECT_EQ(HashSerialized(obj, SERIAL_HASH, NETWORK_PROTOCOL_VERSION), Hash256(ss));

    // Written piece by piece, CompactSize included, it gives the same digest.
    CHashingStream hasher(SERIAL_HASH, NETWORK_PROTOCOL_VERSION);
    WriteCompactSize(hasher, 3);
    hasher.write("abc", 3);
    hasher << std::vector<uint32_t>{1, 2, 3};
    EXPECT_EQ(hasher.GetDigest(), HashSerialized(obj));

    // Nothing written: the double SHA-256 of no bytes.
    CHashingStream empty(SERIAL_HASH, NETWORK_PROTOCOL_VERSION);
    EXPECT_EQ(DigestHex(empty.GetDigest()), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");

    // The stream's type and version reach the object.
    CHashingStream hasher2(SERIAL_HASH | SERIAL_DISK, 12345);
    EXPECT_EQ(hasher2.GetSerialType(), SERIAL_HASH | SERIAL_DISK);
    EXPECT_EQ(hasher2.GetSerialVersion(), 12345);
}

TEST(Hex, HexEncode) {
    struct Case {
        std::vector<unsigned char> vch;
        bool fSpaces;
        const char* pszExpected;
    };
    const Case cases[] = {
        {{0x00, 0xff, 0x1a}, false, "00ff1a"},
        {{0x00, 0xff, 0x1a}, true, "00 ff 1a"},
        {{}, false, ""},
        {{}, true, ""},
        {{0xab}, true, "ab"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, false, "0123456789abcdef"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexEncode(c.vch, c.fSpaces), c.pszExpected);
    EXPECT_EQ(HexEncode(std::string("\x7f\x80", 2)), "7f80");
}

}  // namespace
