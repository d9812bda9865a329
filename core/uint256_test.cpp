/*
 * Pins down the value order, hex text, bit operations and stream form of the fixed-width integers.
 * Operands are mostly built from single 32-bit words, so that a mistake in word order or in a
 * carry between words shows up. Text and bytes are checked against literal strings as well as by
 * round trips, since a round trip alone would miss an error made the same way in both directions.
 */
#include "core/uint256.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/hex.h"
#include "core/serialize.h"
#include "core/streams.h"

namespace {

// A uint256 from its words, index 0 the least significant.
uint256 FromWords(std::initializer_list<std::pair<int, uint32_t>> words) {
    // Starts at zero, so words not listed stay 0. Word i occupies the four bytes from offset 4 *
    // i; {7, 1} therefore sets bit 224.
    uint256 n;
    for (const auto& [i, w] : words) std::memcpy(n.begin() + 4 * i, &w, 4);
    return n;
}

TEST(Uint256, OrderComparesTheMostSignificantWordFirst) {
    const uint256 nTop = FromWords({{7, 1}});
    uint256 nLowOnes;
    // Fills words 0 to 6 with ones, which makes 2^224 - 1, exactly one less than nTop. A
    // comparison starting at the low words would order the two wrongly.
    for (int i = 0; i < 7; i++) nLowOnes = nLowOnes | FromWords({{i, 0xffffffff}});
    struct Case {
        uint256 a, b;
        int nExpected;  // sign of a - b
    };
    const Case cases[] = {
        {nTop, nLowOnes, 1},
        {uint256(0), uint256(0), 0},
        {uint256(1), uint256(2), -1},
        {uint256(0x100000000), uint256(0xffffffff), 1},  // word 1 beats word 0
        {FromWords({{3, 1}}), FromWords({{2, 0xffffffff}, {0, 5}}), 1},
        {FromWords({{0, 0x80000000}}), FromWords({{0, 0x7fffffff}}), 1},  // words are unsigned
        {~uint256(0), nTop, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.ToHex() + " vs " + c.b.ToHex());
        // The one expected sign settles all six operators, so they are also checked for agreeing
        // with each other.
        EXPECT_EQ(c.a == c.b, c.nExpected == 0);
        EXPECT_EQ(c.a != c.b, c.nExpected != 0);
        EXPECT_EQ(c.a < c.b, c.nExpected < 0);
        EXPECT_EQ(c.a <= c.b, c.nExpected <= 0);
        EXPECT_EQ(c.a > c.b, c.nExpected > 0);
        EXPECT_EQ(c.a >= c.b, c.nExpected >= 0);
    }
    // Ordered containers iterate by value.
    std::map<uint256, int> m{{nTop, 2}, {nLowOnes, 1}, {uint256(5), 0}};
    // The values were numbered by expected rank, not by insertion: 5 is 0, nLowOnes 1 and nTop 2.
    int nExpected = 0;
    for (const auto& [key, n] : m) EXPECT_EQ(n, nExpected++);
}

TEST(Uint256, HexTextIsMostSignificantByteFirst) {
    EXPECT_EQ(uint256(1).ToHex(), std::string(63, '0') + "1");
    EXPECT_EQ(uint256(0).ToHex(), std::string(64, '0'));
    EXPECT_EQ(uint256(0xabcdef).ToHex(), std::string(58, '0') + "abcdef");
    EXPECT_EQ(uint160(0x1234).ToHex(), std::string(36, '0') + "1234");
    uint256 n;
    // Each byte holds its own offset in memory, so the text has to count down from 1f to 00.
    for (int i = 0; i < 32; i++) n.begin()[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(n.ToHex(), "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
}

// Log lines name a hash by the leading digits of its hex text, leading zeros included.
TEST(Uint256, HashPrefixIsTheStartOfTheHexText) {
    // Word 7 supplies the first eight digits and the zero word 6 the next ones. The ones in word 0
    // are the last eight digits and must not show in the short prefixes.
    const uint256 n = FromWords({{7, 0x00ab12cd}, {0, 0xffffffff}});
    EXPECT_EQ(HashPrefix(n, 10), "00ab12cd00");
    EXPECT_EQ(HashPrefix(n, 20), "00ab12cd000000000000");
    EXPECT_EQ(HashPrefix(n, 64), n.ToHex());
}

TEST(Uint256, FromHexIsLenient) {
    struct Case {
        const char* psz;
        const char* pszExpectedHex;  // as ToHex would print it, without leading zeros
    };
    const Case cases[] = {
        {"0x1", "1"},
        {"  0X0a", "a"},
        {"\t\n 0x00ff", "ff"},
        {"1z2", "1"},
        {"", "0"},
        {"xyz", "0"},
        {"0x", "0"},
        {"0", "0"},
        {"abc", "abc"},
        {"ABCdef", "abcdef"},
        {"0x0x12", "0"},  // only one prefix is skipped
        {" 12 34", "12"},
        {"x12", "0"},
        {"-1", "0"},
    };
    for (const Case& c : cases) {
        std::string strHex = uint256::FromHex(c.psz).ToHex();
        // Strips leading zeros but keeps one digit: for an all-zero text the search gives npos,
        // and the minimum limits the erase to 63 of 64 characters.
        strHex.erase(0, std::min(strHex.find_first_not_of('0'), strHex.size() - 1));
        EXPECT_EQ(strHex, c.pszExpectedHex) << '"' << c.psz << '"';
    }
    // Pairs are taken from the last digit backwards: "abc" is bytes bc 0a.
    const uint256 nAbc = uint256::FromHex("abc");
    EXPECT_EQ(nAbc.begin()[0], 0xbc);
    EXPECT_EQ(nAbc.begin()[1], 0x0a);
    // Digits beyond the width are ignored at the front.
    const std::string str64 = "123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0";
    // These are 65 digits; reading backwards fills 32 bytes with the last 64, and the leading f is
    // never reached.
    EXPECT_EQ(uint256::FromHex("f" + str64).ToHex(), str64);
    EXPECT_EQ(uint256::FromHex(str64).ToHex(), str64);
    // 160 bits take the last 40 digits, so the first 24 of the 64 drop out.
    EXPECT_EQ(uint160::FromHex(str64).ToHex(), str64.substr(24));
    EXPECT_EQ(uint256::FromHex(uint256(1).ToHex()), uint256(1));
}

TEST(Uint256, BitOperations) {
    // The proof-of-work limit: complement of zero shifted right by 20 bits.
    EXPECT_EQ((~uint256(0) >> 20).ToHex(), "00000" + std::string(59, 'f'));
    // 255 is 7 whole words and 31 bits, which puts the one in the top bit of word 7.
    EXPECT_EQ((uint256(1) << 255).ToHex(), "8" + std::string(63, '0'));
    // A shift by the full width moves by 8 words, so no word is copied and the result stays zero;
    // the right shift below behaves alike.
    EXPECT_EQ((uint256(1) << 256), uint256(0));
    EXPECT_EQ((~uint256(0) >> 256), uint256(0));
    // Bit 63 has to carry from word 1 into word 2.
    EXPECT_EQ((uint256(0x8000000000000000) << 1), FromWords({{2, 1}}));
    EXPECT_EQ((FromWords({{2, 1}}) >> 65), uint256(0));
    // Bit 64 moves down to bit 31, from word 2 past word 1 into word 0; the shift by 65 above
    // pushes it out altogether.
    EXPECT_EQ((FromWords({{2, 1}}) >> 33), uint256(0x80000000));
    EXPECT_EQ((uint256(0xff00) >> 4), uint256(0xff0));
    EXPECT_EQ((uint256(0xf0f0) ^ uint256(0xff)), uint256(0xf00f));
    EXPECT_EQ((uint256(0xf0f0) & uint256(0xff)), uint256(0xf0));
    EXPECT_EQ((uint256(0xf0f0) | uint256(0xff)), uint256(0xf0ff));
    EXPECT_EQ(uint256(0x0123456789abcdef).Low64Bits(), 0x0123456789abcdefu);
    // The 7 sits in word 2, above the low 64 bits, and must not leak into the result.
    EXPECT_EQ((FromWords({{2, 7}}) | uint256(9)).Low64Bits(), 9u);
    EXPECT_TRUE(uint256() == 0);
    EXPECT_FALSE(uint256(1) == 0);
    EXPECT_EQ(uint256::size(), 32u);
    EXPECT_EQ(uint160::size(), 20u);
}

TEST(Uint256, SerializesAsItsMemoryBytes) {
    uint256 n = uint256::FromHex("00112233445566778899aabbccddeeff0102030405060708090a0b0c0d0e0f10");
    CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ss << n;
    EXPECT_EQ(HexEncode(ss), HexEncode(std::span<const unsigned char>(n.begin(), n.end())));
    // The last pair of the hex text, 10, is the first byte in the stream.
    EXPECT_EQ(HexEncode(ss), "100f0e0d0c0b0a090807060504030201ffeeddccbbaa99887766554433221100");
    EXPECT_EQ(GetSerializedSize(n, SERIAL_DISK, 0), 32u);
    EXPECT_EQ(GetSerializedSize(uint160(), SERIAL_DISK, 0), 20u);
    uint256 m;
    ss >> m;
    EXPECT_EQ(m, n);
    // Reading has to consume exactly the 32 bytes written, with no length prefix left over.
    EXPECT_TRUE(ss.empty());
}

}  // namespace
