/*
 * Pins down the exact results of the text codecs, amount routines, wildcard matcher, splitter and
 * address rounding, mostly with tables that pair an input with its expected output. A loop feeds
 * the rows to the routine and streams the input or amount into most failure messages. Where a
 * routine has both a pointer and a string overload, the rows usually go through both. Out
 * parameters start from a value the call must change, or must leave alone on failure, so a missing
 * or stray write shows up. Tests share no mutable state and can run in any order.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Built from the iterator range, so zero bytes survive and decoder output compares directly with a
// string literal.
std::string Bytes(const std::vector<unsigned char>& vch) { return std::string(vch.begin(), vch.end()); }

TEST(Encoding, HexDecode) {
    const struct {
        const char* pszText;
        // A std::string rather than a pointer because decoded bytes can include zero: the 00ff00
        // row passes an explicit length of 3, since conversion from a bare literal would stop at
        // the first byte. In the inputs, "\xff" "0b" is split because a hex escape would otherwise
        // swallow the digits after it.
        std::string strBytes;
    } cases[] = {
        {" 0a 1B ff", "\x0a\x1b\xff"},
        {"0a1", "\x0a"},              // a lone digit at the end is dropped
        {"0 a", ""},                  // white space only before a pair, never inside it
        {"", ""},
        {"\t\r\n 0A\v\f", "\x0a"},
        {"0a zz 0b", "\x0a"},         // stops at the first bad pair
        {"0a\xff" "0b", "\x0a"},      // bytes above 0x7f are not digits and not white space
        {"\xa0" "0a", ""},
        {"00ff00", std::string("\x00\xff\x00", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Bytes(HexDecode(c.pszText)), c.strBytes) << c.pszText;
        EXPECT_EQ(Bytes(HexDecode(std::string(c.pszText))), c.strBytes) << c.pszText;
    }
}

// Unlike HexDecode, this check skips no white space, so " 00" fails on its first character. "abc"
// holds only digits and fails on its odd length alone.
TEST(Encoding, IsHexString) {
    const struct {
        const char* pszText;
        bool fHex;
    } cases[] = {
        {"", false}, {"abc", false}, {"abcd", true}, {"00FFaa", true},
        {"0g", false}, {" 00", false}, {"00 ", false}, {"0x00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsHexString(c.pszText), c.fHex) << c.pszText;
}

TEST(Encoding, ParseHexWord) {
    const struct {
        const char* pszText;
        // The sign bit is tested after each digit. "800000001" stops at 0x80000000 with its ninth
        // digit unread, while "123456789" reaches 0x12345678, still positive, and the next shift
        // drops the leading 1 to give 0x23456789.
        int32_t nValue;
    } cases[] = {
        {"", 0},
        {"00000ff", 255},
        {"fffffff", 0x0fffffff},
        {"7fffffff", 0x7fffffff},
        {"80000000", std::numeric_limits<int32_t>::min()},  // a digit reaching the sign bit ends it
        {"800000001", std::numeric_limits<int32_t>::min()},
        {"123456789", 0x23456789},  // high digits shift out while the value stays positive
        {"12x4", -1},               // the bad character folds in all bits set
        {"x", -1},
        {"\xff", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHexWord(c.pszText), c.nValue) << c.pszText;
        EXPECT_EQ(ParseHexWord(std::string(c.pszText)), c.nValue) << c.pszText;
    }
}

// RFC 4648 section 10 test vectors; Base32 in this system's lower-case alphabet.
TEST(Encoding, EncodeRfcVectors) {
    const struct {
        const char* pszPlain;
        const char* pszBase64;
        const char* pszBase32;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "my======"},
        {"fo", "Zm8=", "mzxq===="},
        {"foo", "Zm9v", "mzxw6==="},
        {"foob", "Zm9vYg==", "mzxw6yq="},
        {"fooba", "Zm9vYmE=", "mzxw6ytb"},
        {"foobar", "Zm9vYmFy", "mzxw6ytboi======"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.pszPlain), c.pszBase64);
        EXPECT_EQ(Base32Encode(c.pszPlain), c.pszBase32);
        // Starts true so that the check below passes only if the decoder really cleared the flag.
        bool fInvalid = true;
        // Wrapping the text in std::string selects the overload that returns a string, which
        // compares with pszPlain; the pointer overload returns a vector.
        EXPECT_EQ(Base64Decode(std::string(c.pszBase64), &fInvalid), c.pszPlain);
        EXPECT_FALSE(fInvalid) << c.pszBase64;
        fInvalid = true;
        EXPECT_EQ(Base32Decode(std::string(c.pszBase32), &fInvalid), c.pszPlain);
        EXPECT_FALSE(fInvalid) << c.pszBase32;
    }
    // Worked by hand: the first five bits of 0xff are 31, digit '7'. The remaining three are
    // shifted left by two to 28, digit '4', and six "=" complete the group of 8.
    const unsigned char chFF = 0xff;
    EXPECT_EQ(Base32Encode(&chFF, 1), "74======");
    // Ten bytes are 80 bits, exactly sixteen 5-bit digits or two whole groups.
    const unsigned char vchTen[10] = {};
    EXPECT_EQ(Base32Encode(vchTen, 10), "aaaaaaaaaaaaaaaa");  // whole groups: no padding
}

// Every byte value in every position of every partial-group length survives a round trip.
TEST(Encoding, RoundTripAllLengths) {
    std::vector<unsigned char> vch;
    // 7 is odd, so i * 7 + 3 modulo 256 runs through all byte values once in the first 256
    // entries.
    for (int i = 0; i < 300; i++) vch.push_back(static_cast<unsigned char>(i * 7 + 3));
    // Lengths 0 to 24 cover every remainder of the 3-byte Base64 group and the 5-byte Base32
    // group. Steps of 37 then sample longer inputs, from 61 up to 283.
    for (size_t nLen = 0; nLen <= vch.size(); nLen += (nLen < 24 ? 1 : 37)) {
        const std::vector<unsigned char> vchIn(vch.begin(), vch.begin() + nLen);
        bool fInvalid = true;
        // The encoded temporary lives until the comparison is done, so its c_str() stays valid
        // during decoding. At length 0, data() may be null, which is fine because the encoder's
        // loop then reads nothing.
        EXPECT_EQ(Base64Decode(Base64Encode(vchIn.data(), nLen).c_str(), &fInvalid), vchIn);
        EXPECT_FALSE(fInvalid) << nLen;
        // Set again because the Base64 call has just cleared it; otherwise a Base32 decoder that
        // never wrote the flag would pass.
        fInvalid = true;
        EXPECT_EQ(Base32Decode(Base32Encode(vchIn.data(), nLen).c_str(), &fInvalid), vchIn);
        EXPECT_FALSE(fInvalid) << nLen;
    }
}

// One row for the tests of how an encoded text may end. strBytes is expected even when fInvalid is
// true, because a bad ending does not withhold the bytes already decoded.
struct CDecodeCase {
    const char* pszText;
    std::string strBytes;
    bool fInvalid;
};

TEST(Encoding, Base64DecodeEndings) {
    // "TWE" carries 18 bits: two bytes and two spare bits, which are 00 for 'E' (4) but 01 for 'F'
    // (5), hence the invalid "TWF=". A lone "T" has only 6 bits, so no amount of padding can make
    // it valid.
    const CDecodeCase cases[] = {
        {"TWE=", "Ma", false},
        {"TWE", "Ma", true},         // padding missing
        {"TWE=A", "Ma", true},       // alphabet after the padding
        {"TWE=!", "Ma", false},
        {"TWF=", "Ma", true},        // unused bits not zero
        {"TWFu!", "Man", false},     // a stop at a group boundary is valid whatever follows
        {"TWFu=", "Man", false},
        {"TWFu\nTWFu", "Man", false},
        {"", "", false},
        {"T", "", true},             // one character completes no byte
        {"T===", "", true},
        {"TQ==", "M", false},
        {"TQ=", "M", true},
        {"TQ", "M", true},
        {"TQ=A", "M", true},
        {"TQ==A", "M", true},
        {"TR==", "M", true},         // unused bits not zero
        {"TQ==TQ==", "M", true},     // decoding stops at the padding; more data after it
        {"////", "\xff\xff\xff", false},
        {"-_==", "", false},         // the URL-safe alphabet is not this one
    };
    for (const CDecodeCase& c : cases) {
        // Begins as the opposite of the expected answer, so a decoder that leaves the flag
        // unwritten fails on valid and invalid rows alike.
        bool fInvalid = !c.fInvalid;
        EXPECT_EQ(Base64Decode(std::string(c.pszText), &fInvalid), c.strBytes) << c.pszText;
        EXPECT_EQ(fInvalid, c.fInvalid) << c.pszText;
        EXPECT_EQ(Bytes(Base64Decode(c.pszText)), c.strBytes) << c.pszText;  // no flag: same bytes
    }
}

TEST(Encoding, Base32DecodeEndings) {
    // A partial group is acceptable only if fewer than 5 bits are left over. Three digits give 15
    // bits, one byte and 7 spare, so "mzx" yields "f" but is invalid; four digits give 20 bits
    // with 4 spare, so "mzxq" can end a text.
    const CDecodeCase cases[] = {
        {"74======", "\xff", false},
        {"74======!", "\xff", false},
        {"74=====", "\xff", true},        // one "=" short
        {"74======a", "\xff", true},      // alphabet after the padding
        {"75======", "\xff", true},       // unused bits not zero
        {"MZXW6===", "foo", false},       // upper case decodes
        {"mZxW6YtB", "fooba", false},
        {"mzxq====", "fo", false},
        {"mzxw6yq=", "foob", false},
        {"m", "", true},                  // partial groups of 1, 3 and 6 are never valid
        {"m=======", "", true},
        {"mzx=====", "f", true},
        {"mzxw6y==", "foo", true},
        {"mzxw6ytb89", "fooba", false},   // 8 and 9 are outside the alphabet
        {"aaaaaaaaaaaaaaaab", std::string(10, '\0'), true},  // 17 digits: 10 whole bytes
        {"", "", false},
    };
    for (const CDecodeCase& c : cases) {
        bool fInvalid = !c.fInvalid;
        EXPECT_EQ(Base32Decode(std::string(c.pszText), &fInvalid), c.strBytes) << c.pszText;
        EXPECT_EQ(fInvalid, c.fInvalid) << c.pszText;
        EXPECT_EQ(Bytes(Base32Decode(c.pszText)), c.strBytes) << c.pszText;
    }
}

TEST(Encoding, ParseAmount) {
    // Decimals are weighted from COIN / 10 down to 1, eight steps, so a ninth digit is left for
    // the trailing loop, which accepts only white space. The same loop rejects "1 .5", as the
    // space already ended the number. The largest accepted amount, 999999999999999999, fits in
    // int64_t.
    const struct {
        const char* pszText;
        bool fOk;
        int64_t nAmount;
    } cases[] = {
        {"1", true, 100000000},
        {" 0.5 ", true, 50000000},
        {"\t1\n", true, 100000000},
        {"0.00000001", true, 1},
        {"1.00000001", true, 100000001},
        {".5", true, 50000000},
        {"5.", true, 500000000},
        {"1234567890", true, 123456789000000000},
        {"9999999999.99999999", true, 999999999999999999},
        {"0000000001", true, 100000000},  // ten characters, leading zeros included
        {"", true, 0},
        {"   ", true, 0},
        {".", true, 0},
        {"1.123456789", false, 0},        // a ninth decimal
        {"12345678901", false, 0},        // eleven whole-number digits
        {"00000000001", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1.5x", false, 0},
        {"1e5", false, 0},
        {"1,000", false, 0},
        {"1 2", false, 0},
        {"1 .5", false, 0},
        {"1.2.3", false, 0},
        {"\xff", false, 0},
    };
    for (const auto& c : cases) {
        // No input can parse to -7, because signs are refused, so finding it afterwards proves
        // that nothing was stored.
        int64_t nAmount = -7;
        EXPECT_EQ(ParseAmount(c.pszText, nAmount), c.fOk) << c.pszText;
        EXPECT_EQ(nAmount, c.fOk ? c.nAmount : -7) << c.pszText;  // untouched on failure
        int64_t nFromString = -7;
        EXPECT_EQ(ParseAmount(std::string(c.pszText), nFromString), c.fOk) << c.pszText;
        // Comparing with nAmount covers failing rows too, where both variables must still hold -7.
        EXPECT_EQ(nFromString, nAmount) << c.pszText;
    }
}

TEST(Encoding, FormatAmount) {
    // Eight decimals are printed, then zeros are trimmed while the third character from the end is
    // a digit: 1000 goes from "0.00001000" to "0.00001", and a whole coin stops at "1.00". The
    // minimum int64_t has a magnitude one above the maximum, which only unsigned arithmetic can
    // hold.
    const struct {
        int64_t nAmount;
        bool fPlus;
        const char* pszText;
    } cases[] = {
        {0, false, "0.00"},
        {0, true, "0.00"},
        {100000000, false, "1.00"},
        {123456789, false, "1.23456789"},
        {150000000, false, "1.50"},
        {-50000000, false, "-0.50"},
        {50000000, true, "+0.50"},
        {-100000000, true, "-1.00"},
        {1, false, "0.00000001"},
        {-1, false, "-0.00000001"},
        {1000, false, "0.00001"},
        {2100000000000000, false, "21000000.00"},
        {std::numeric_limits<int64_t>::max(), false, "92233720368.54775807"},
        {std::numeric_limits<int64_t>::min(), false, "-92233720368.54775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatAmount(c.nAmount, c.fPlus), c.pszText) << c.nAmount;
}

TEST(Encoding, FormattedAmountsParseBack) {
    // Non-negative values only, as ParseAmount refuses the "-" that FormatAmount writes. The last
    // value is the largest with ten whole-number digits, the parser's limit.
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{10}, CENT, COIN, 123456789 * COIN + 99,
                      999999999999999999}) {
        int64_t nParsed = -1;
        EXPECT_TRUE(ParseAmount(FormatAmount(n), nParsed)) << n;
        EXPECT_EQ(nParsed, n);
    }
}

TEST(Encoding, MatchGlob) {
    const struct {
        const char* pszText;
        const char* pszPattern;
        bool fMatch;
    } cases[] = {
        {"192.168.1.10", "192.168.1.*", true},
        {"192.168.10.1", "192.168.1.*", false},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "?", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "A?c", false},  // case matters
        {"abc", "*c", true},
        {"abc", "*b", false},   // the match covers the whole text
        {"abc", "ab", false},
        {"abcbc", "*bc", true},
        {"ab", "a**b", true},
        {"aXbYc", "a*b*c", true},
        {"acb", "a*b*c", false},
        {"a*c", "a*c", true},
        {"abc", "***", true},
        {"127.0.0.1", "127.0.0.?", true},
        {"127.0.0.12", "127.0.0.?", false},
        // Many stars against a long near-miss: must answer quickly.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*a*a*b", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*a*b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchGlob(c.pszText, c.pszPattern), c.fMatch) << c.pszText << " ~ " << c.pszPattern;
        EXPECT_EQ(MatchGlob(std::string(c.pszText), std::string(c.pszPattern)), c.fMatch);
    }
}

TEST(Encoding, SplitString) {
    const struct {
        const char* pszText;
        std::vector<std::string> vPieces;
    } cases[] = {
        {"a,,b,", {"a", "", "b", ""}},
        {"", {}},
        {",", {"", ""}},
        {"abc", {"abc"}},
        {",abc", {"", "abc"}},
    };
    for (const auto& c : cases) {
        // Fresh for each row, because SplitString appends without clearing.
        std::vector<std::string> v;
        SplitString(c.pszText, ',', v);
        EXPECT_EQ(v, c.vPieces) << c.pszText;
    }
    std::vector<std::string> v{"kept"};
    SplitString("x y", ' ', v);
    // The extra parentheses keep the macro from reading the commas inside the braces as argument
    // separators.
    EXPECT_EQ(v, (std::vector<std::string>{"kept", "x", "y"}));
}

TEST(Encoding, AlignUp16) {
    // With the buffer itself on a 16-byte boundary, rounding buf + i equals rounding the offset i:
    // 1 and 16 both give 16, 17 gives 32. The largest result, 32, stays well inside the 64 bytes.
    alignas(16) unsigned char buf[64];
    for (size_t i = 0; i <= 32; i++) {
        unsigned char* p = AlignUp16(buf + i);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << i;
        EXPECT_EQ(static_cast<size_t>(p - buf), (i + 15) / 16 * 16) << i;
    }
}

}  // namespace
