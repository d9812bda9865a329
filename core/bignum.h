#pragma once
// CBigNum: the arbitrary-precision signed integer of the system, a value class over an owned
// OpenSSL BIGNUM. It carries proof-of-work targets and their compact 32-bit form (nBits), the
// accumulated chain work, the numbers of the script language and the arithmetic of base58.
// Three of its conversions are consensus or storage formats and are fixed exactly: the compact
// form, the byte-vector form and the text form. Every library failure throws bignum_error.
//
// A moved-from CBigNum may only be assigned to or destroyed.

#include <concepts>
#include <cstdint>
#include <limits>
#include <openssl/bn.h>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/serialize.h"
#include "core/uint256.h"

class bignum_error : public std::runtime_error {
public:
    explicit bignum_error(const std::string& str) : std::runtime_error(str) {}
};

// The library's scratch context for one multiplication, division or text conversion.
class CAutoBN_CTX {
public:
    CAutoBN_CTX();
    ~CAutoBN_CTX() { BN_CTX_free(pctx); }
    CAutoBN_CTX(const CAutoBN_CTX&) = delete;
    CAutoBN_CTX& operator=(const CAutoBN_CTX&) = delete;

    operator BN_CTX*() { return pctx; }

private:
    BN_CTX* pctx;
};

class CBigNum {
public:
    CBigNum();
    CBigNum(const CBigNum& b);
    CBigNum(CBigNum&& b) noexcept : pbn(b.pbn) { b.pbn = nullptr; }
    CBigNum& operator=(const CBigNum& b);
    CBigNum& operator=(CBigNum&& b) noexcept {
        std::swap(pbn, b.pbn);
        return *this;
    }
    // Clears the digits before freeing them.
    ~CBigNum() { BN_clear_free(pbn); }

    // The exact value of any integer of up to 64 bits. Implicit, so `bn < 0` reads naturally.
    template <std::integral T>
        requires(!std::is_same_v<T, bool> && sizeof(T) <= 8)
    CBigNum(T n) : CBigNum() {
        if constexpr (std::is_signed_v<T>) {
            const uint64_t nMagnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
            SetWord(nMagnitude);
            if (n < 0) BN_set_negative(pbn, 1);
        } else {
            SetWord(n);
        }
    }

    static CBigNum FromUint256(const uint256& n);
    // Little-endian magnitude, the top bit of the last byte the sign (the script number format).
    static CBigNum FromByteVector(const std::vector<unsigned char>& vch);

    // The magnitude as a 32-bit word; all ones when it does not fit.
    uint32_t ToWord() const;
    // The value clamped to the 32-bit signed range (through ToWord, so a magnitude above
    // 32 bits clamps too).
    int32_t ToClampedInt() const;
    // The magnitude's low 256 bits (a negative value gives its magnitude).
    uint256 ToUint256() const;
    // Shortest little-endian magnitude with the sign in the top bit of the last byte; one more
    // byte (0x00 or 0x80) when the magnitude's top bit is itself set; zero is empty.
    std::vector<unsigned char> ToByteVector() const;

    // The compact form: top byte a byte count, bit 0x00800000 the sign, the low 23 bits the
    // first bytes of the big-endian magnitude. Setting returns *this so it chains.
    CBigNum& SetCompactBits(uint32_t nCompact);
    // Truncates the mantissa to its first three bytes; never sets the sign bit of a positive value.
    uint32_t GetCompactBits() const;

    // Digits from "0123456789abcdef": bases 2 to 16; a minus sign in front of a negative value.
    std::string ToString(int nBase = 10) const;

    bool IsZero() const { return BN_is_zero(pbn); }
    bool IsNegative() const { return BN_is_negative(pbn); }

    // For library calls the class does not wrap.
    BIGNUM* get() { return pbn; }
    const BIGNUM* get() const { return pbn; }

    CBigNum& operator+=(const CBigNum& b);
    CBigNum& operator-=(const CBigNum& b);
    CBigNum& operator*=(const CBigNum& b);
    CBigNum& operator/=(const CBigNum& b);
    CBigNum& operator<<=(unsigned int nShift);
    // 0 when 2^nShift is greater than the value (so for every negative value), else the
    // library's right shift of the magnitude.
    CBigNum& operator>>=(unsigned int nShift);

    friend CBigNum operator+(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator-(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator-(const CBigNum& a);
    friend CBigNum operator*(const CBigNum& a, const CBigNum& b);
    // Quotient truncated toward zero; division by zero throws.
    friend CBigNum operator/(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator<<(const CBigNum& a, unsigned int nShift);
    friend CBigNum operator>>(const CBigNum& a, unsigned int nShift);

    friend bool operator==(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn, b.pbn) == 0; }
    friend std::strong_ordering operator<=>(const CBigNum& a, const CBigNum& b) {
        return BN_cmp(a.pbn, b.pbn) <=> 0;
    }

    // Stored as a byte vector of the byte-vector form.
    template <typename Stream>
    void Serialize(Stream& s, int nSerialType, int nSerialVersion) const {
        SerializeTo(s, ToByteVector(), nSerialType, nSerialVersion);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nSerialType, int nSerialVersion) {
        std::vector<unsigned char> vch;
        DeserializeFrom(s, vch, nSerialType, nSerialVersion);
        *this = FromByteVector(vch);
    }

private:
    void SetWord(uint64_t n);
    // The library's MPI form: a 4-byte big-endian length, then the big-endian magnitude with
    // the sign in the top bit of its first byte.
    std::vector<unsigned char> ToMpi() const;
    void SetMpi(const std::vector<unsigned char>& vchMpi);

    BIGNUM* pbn;
};
