/*
 * Checks the big integer through tables of values paired with their exact encodings, and through
 * direct checks of arithmetic, ordering, copying and error texts. The conversion tests concentrate
 * on the points where a sign bit, a byte count or a 32-bit limit changes the result. Several run
 * both ways, so that encoder and decoder are each held to a fixed literal and not just to one
 * another. Small helpers build numbers from compact bits or powers of two and capture exception
 * texts.
 */
#include "core/bignum.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/streams.h"

namespace {

// Reads two hex digits per byte; the loop condition leaves out an unpaired last digit, and an
// empty string gives an empty vector.
std::vector<unsigned char> Bytes(const std::string& strHex) {
    std::vector<unsigned char> vch;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2)
        vch.push_back(static_cast<unsigned char>(std::stoi(strHex.substr(i, 2), nullptr, 16)));
    return vch;
}

// SetCompactBits returns a reference to the temporary, and returning by value copies the number
// before that temporary is destroyed.
CBigNum Compact(uint32_t n) { return CBigNum().SetCompactBits(n); }
CBigNum Pow2(unsigned int n) { return CBigNum(1) << n; }

// Catches bignum_error only, so another exception type still fails the test. The fallback text
// makes a missing throw show up as a string mismatch.
std::string BignumErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const bignum_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(BigNum, SetCompactBits) {
    struct Case {
        uint32_t nCompact;
        CBigNum bnExpected;
    };
    // The size byte counts magnitude bytes, and the three mantissa bytes come first. Size 1 keeps
    // only 0x12 of 0x123456, while size 0x20 leaves 29 zero bytes behind the mantissa, which is
    // the factor 2^232. In 0x05009234 the leading zero byte keeps 0x92 from being read as a sign.
    const Case cases[] = {
        {0x00123456, 0},
        {0x01123456, 0x12},
        {0x02123456, 0x1234},
        {0x03123456, 0x123456},
        {0x04123456, 0x12345600},
        {0x04923456, -0x12345600},
        {0x01923456, -0x12},
        {0x00923456, 0},  // the sign counts only with a size of at least 1
        {0x01800000, 0},  // a negative zero is zero
        {0x05009234, 0x92340000LL},
        {0x20123456, Pow2(232) * 0x123456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nCompact);
        const CBigNum bn = Compact(c.nCompact);
        EXPECT_EQ(bn.ToString(16), c.bnExpected.ToString(16));
        EXPECT_TRUE(bn == c.bnExpected);
    }
    EXPECT_FALSE(Compact(0x01800000).IsNegative());
    EXPECT_TRUE(Compact(0x01800000) == 0);
    // Size 0x1d is 29 bytes: 00 ff ff and then 26 zero bytes, so ffff is followed by 52 zero
    // digits.
    EXPECT_EQ(Compact(0x1d00ffff).ToUint256().ToHex(),
              "00000000ffff0000000000000000000000000000000000000000000000000000");
}

TEST(BigNum, GetCompactBits) {
    struct Case {
        CBigNum bn;
        uint32_t nExpected;
    };
    // The limit case has 256 - 20 = 236 one bits, which take 30 bytes (0x1e) with a first byte of
    // 0x0f.
    const Case cases[] = {
        {0, 0},
        {0x7f, 0x017f0000},
        {0x80, 0x02008000},  // a zero byte keeps the sign bit clear
        {-1, 0x01810000},
        {-0x80, 0x02808000},
        {0x1234, 0x02123400},
        {0x12345678, 0x04123456},  // truncated, never rounded
        {0x123456ff, 0x04123456},
        {CBigNum::FromUint256(~uint256(0) >> 20), 0x1e0fffff},  // the proof-of-work limit
    };
    for (const Case& c : cases) EXPECT_EQ(c.bn.GetCompactBits(), c.nExpected) << c.bn.ToString(16);
    // Only values already in shortest form come back unchanged. 0x01123456, for example, would
    // return as 0x01120000, because its size drops the last two mantissa bytes.
    for (uint32_t n : {0x1d00ffffu, 0x1e0fffffu, 0x1b0404cbu, 0x04923456u, 0x03123456u, 0x01120000u})
        EXPECT_EQ(Compact(n).GetCompactBits(), n) << n;
}

TEST(BigNum, ByteVectorForm) {
    struct Case {
        CBigNum bn;
        const char* pszHex;
    };
    const Case cases[] = {
        {0, ""},
        {1, "01"},
        {-1, "81"},
        {127, "7f"},
        {128, "8000"},
        {-128, "8080"},
        {255, "ff00"},
        {256, "0001"},
        {-256, "0081"},
        {0x7fffffff, "ffffff7f"},
        {0x80000000LL, "0000008000"},
        {-0x80000000LL, "0000008080"},
        {std::numeric_limits<int64_t>::min(), "000000000000008080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bn.ToString());
        EXPECT_EQ(HexEncode(c.bn.ToByteVector()), c.pszHex);
        EXPECT_TRUE(CBigNum::FromByteVector(Bytes(c.pszHex)) == c.bn);
        // Stored as a byte vector with its length.
        CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ss << c.bn;
        // Each encoding here is at most 9 bytes, so its length fits in one leading byte: 128 is
        // stored as 02 80 00.
        EXPECT_EQ(HexEncode(ss), HexEncode(std::vector<unsigned char>{static_cast<unsigned char>(strlen(c.pszHex) / 2)}) + c.pszHex);
        // Starts from a nonzero value so that a read which left the number untouched would fail,
        // even in the zero case.
        CBigNum bnRead = 12345;
        ss >> bnRead;
        EXPECT_TRUE(bnRead == c.bn);
    }
    // Readers accept extra high-order zero bytes; a lone sign bit is zero.
    struct ReadCase {
        const char* pszHex;
        CBigNum bn;
    };
    // These inputs are longer than necessary. In 01 80 the last byte holds only the sign, so the
    // value is -1, and encoding it again must give the single byte 81.
    const ReadCase reads[] = {{"0100", 1}, {"00", 0}, {"80", 0}, {"0080", 0}, {"0180", -1}, {"ff0000", 255}};
    for (const ReadCase& c : reads) {
        const CBigNum bn = CBigNum::FromByteVector(Bytes(c.pszHex));
        EXPECT_TRUE(bn == c.bn) << c.pszHex;
        EXPECT_EQ(HexEncode(bn.ToByteVector()), HexEncode(c.bn.ToByteVector())) << c.pszHex;
    }
}

TEST(BigNum, WordAndClampedInt) {
    struct Case {
        CBigNum bn;
        uint32_t nWord;
        int32_t nClamped;
    };
    const int32_t MAX = std::numeric_limits<int32_t>::max(), MIN = std::numeric_limits<int32_t>::min();
    // The rows sit on both sides of each limit. -0x80000000 reaches MIN exactly while +0x80000000
    // has to clamp, and 0xffffffff gives the same word as a value too large to fit.
    const Case cases[] = {
        {0, 0, 0},
        {5, 5, 5},
        {-5, 5, -5},
        {0x7fffffff, 0x7fffffff, MAX},
        {-0x7fffffffLL, 0x7fffffff, -MAX},
        {0x80000000LL, 0x80000000, MAX},
        {-0x80000000LL, 0x80000000, MIN},
        {0xffffffffLL, 0xffffffff, MAX},
        {Pow2(32), 0xffffffff, MAX},  // does not fit: all ones
        {Pow2(40), 0xffffffff, MAX},
        {-Pow2(40), 0xffffffff, MIN},
        {Pow2(64), 0xffffffff, MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bn.ToWord(), c.nWord) << c.bn.ToString();
        EXPECT_EQ(c.bn.ToClampedInt(), c.nClamped) << c.bn.ToString();
    }
}

TEST(BigNum, Uint256Conversions) {
    // The top byte 0x80 would expose a conversion that took the highest bit for a sign, and the
    // mostly differing bytes would expose a wrong byte order.
    const uint256 n = uint256::FromHex("80112233445566778899aabbccddeeff0102030405060708090a0b0c0d0e0f10");
    const CBigNum bn = CBigNum::FromUint256(n);
    EXPECT_FALSE(bn.IsNegative());
    EXPECT_EQ(bn.ToString(16), "80112233445566778899aabbccddeeff0102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ(bn.ToUint256(), n);
    EXPECT_EQ((-bn).ToUint256(), n);                       // a negative value gives its magnitude
    // The sum needs 33 bytes, so the copy has to stop after the lowest 32 and leave out the
    // leading 1.
    EXPECT_EQ((Pow2(256) + 5).ToUint256(), uint256(5));   // the low 256 bits
    EXPECT_EQ(CBigNum(0).ToUint256(), uint256(0));
    EXPECT_TRUE(CBigNum::FromUint256(uint256(0)) == 0);
}

TEST(BigNum, Shifts) {
    // 5 has three bits, so a shift by 3 removes them all, while 8 has a fourth bit that remains as
    // 1.
    EXPECT_TRUE((CBigNum(5) >> 3) == 0);
    EXPECT_TRUE((CBigNum(8) >> 3) == 1);
    EXPECT_TRUE((CBigNum(-8) >> 1) == 0);  // every negative value shifts to 0
    // Even a shift by zero is not the identity for a negative value, because the sign is tested
    // before the count matters.
    EXPECT_TRUE((CBigNum(-1) >> 0) == 0);
    EXPECT_TRUE((CBigNum(9) >> 0) == 9);
    EXPECT_TRUE((Pow2(100) >> 100) == 1);
    EXPECT_TRUE((Pow2(100) >> 101) == 0);
    // The count is above the int range but still gives 0, since the bit-length comparison answers
    // before the library is called; the left shift throws for such counts.
    EXPECT_TRUE((Pow2(100) >> 4000000000u) == 0);
    EXPECT_TRUE((CBigNum(0xff) << 4) == 0xff0);
    EXPECT_TRUE((CBigNum(-1) << 3) == -8);
    CBigNum bn = 3;
    bn <<= 70;
    EXPECT_EQ(bn.ToString(), "3541774862152233910272");
    // 3 * 2^70 shifted right by 69 leaves 3 * 2 = 6.
    bn >>= 69;
    EXPECT_TRUE(bn == 6);
}

TEST(BigNum, ArithmeticTextAndOrder) {
    EXPECT_EQ(CBigNum(-255).ToString(), "-255");
    EXPECT_EQ(CBigNum(0).ToString(), "0");
    EXPECT_EQ(CBigNum(255).ToString(16), "ff");
    EXPECT_EQ(CBigNum(5).ToString(2), "101");
    EXPECT_EQ(CBigNum(std::numeric_limits<uint64_t>::max()).ToString(), "18446744073709551615");
    // The magnitude 2^63 does not fit in int64_t, so this covers the constructor's negation in
    // unsigned arithmetic.
    EXPECT_EQ(CBigNum(std::numeric_limits<int64_t>::min()).ToString(), "-9223372036854775808");
    // Adding 1 carries out of the first 64-bit word, so the result needs a second one.
    EXPECT_EQ((CBigNum(std::numeric_limits<uint64_t>::max()) + 1).ToString(), "18446744073709551616");

    // Rounding down would give -4 here, so the check tells truncation from flooring.
    EXPECT_TRUE(CBigNum(-7) / 2 == -3);  // truncated toward zero
    EXPECT_TRUE(CBigNum(7) / -2 == -3);
    EXPECT_TRUE(CBigNum(7) - 10 == -3);
    EXPECT_TRUE(CBigNum(-4) * 5 == -20);
    EXPECT_TRUE(-CBigNum(4) == -4);
    EXPECT_FALSE((-CBigNum(0)).IsNegative());
    // The steps give 15, 45, 44 and then 11.
    CBigNum bn = 10;
    bn += 5;
    bn *= 3;
    bn -= 1;
    bn /= 4;
    EXPECT_TRUE(bn == 11);

    EXPECT_TRUE(CBigNum(-1) < 0);
    EXPECT_TRUE(CBigNum(0) < 1);
    EXPECT_TRUE(Pow2(80) > Pow2(79));
    // For negative numbers the larger magnitude is the smaller value, so the order must take
    // account of the sign.
    EXPECT_TRUE(-Pow2(80) < -Pow2(79));
    EXPECT_TRUE(CBigNum(3) >= 3);
    EXPECT_TRUE(CBigNum(3) != -3);
}

TEST(BigNum, ValueSemantics) {
    CBigNum a = 42;
    CBigNum b = a;
    // Changing b must leave a at 42, which fails if the two share one BIGNUM.
    b += 1;
    EXPECT_TRUE(a == 42);
    EXPECT_TRUE(b == 43);
    a = b;
    b += 1;
    EXPECT_TRUE(a == 43);
    a = a;
    EXPECT_TRUE(a == 43);
    CBigNum c = std::move(a);
    EXPECT_TRUE(c == 43);
    a = b;  // a moved-from number can be assigned again
    EXPECT_TRUE(a == 44);
    CBigNum d;
    // Move assignment swaps the pointers, so d takes over 43 and c is left with the zero d was
    // built with.
    d = std::move(c);
    EXPECT_TRUE(d == 43);
    std::vector<CBigNum> v(100, CBigNum(7));
    // If the vector has to grow here, the noexcept move constructor lets it move its elements
    // instead of copying them; the checks below confirm that old and new values survive.
    v.push_back(Pow2(300));
    EXPECT_TRUE(v[99] == 7);
    EXPECT_TRUE(v[100] == Pow2(300));
}

TEST(BigNum, LibraryFailuresThrowTheirTexts) {
    EXPECT_EQ(BignumErrorText([] { CBigNum(1) / 0; }), "CBigNum::operator/ : BN_div failed");
    EXPECT_EQ(BignumErrorText([] {
                  CBigNum bn = 1;
                  bn /= 0;
              }),
              "CBigNum::operator/= : BN_div failed");
    // Shift counts beyond the library's int range are refused by the library.
    EXPECT_EQ(BignumErrorText([] { CBigNum(1) << 0x80000000u; }), "CBigNum:operator<< : BN_lshift failed");
    EXPECT_EQ(BignumErrorText([] {
                  CBigNum bn = 1;
                  bn <<= 0x80000000u;
              }),
              "CBigNum:operator<<= : BN_lshift failed");
    // The digit table has 16 characters, so base 17 must be refused before a remainder of 16 could
    // index past them.
    EXPECT_THROW(CBigNum(1).ToString(17), bignum_error);
    // Code that catches std::runtime_error relies on this base class to receive big-number
    // failures as well.
    static_assert(std::is_base_of_v<std::runtime_error, bignum_error>);
}

}  // namespace
