#pragma once
// Fixed-width unsigned integers: uint256 holds every hash of the system (transaction and block
// ids, merkle nodes, targets in 256-bit form), uint160 every 160-bit id (the base of CKeyID and
// CScriptID). Plain values: an array of 32-bit words, least significant word first, so the bytes
// in memory are least significant first. A digest is stored in the order the hash function
// produced it, which is why the hex text (most significant byte first) shows it reversed.
// Arithmetic on targets and chain work belongs to CBigNum (core/bignum.h).

#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

// Derived is the concrete class (uint256, uint160), so that every operator yields that type.
template <unsigned int BITS, typename Derived>
class fixed_uint {
    static_assert(BITS % 32 == 0 && BITS >= 64, "whole 32-bit words, at least two");

protected:
    static constexpr int WIDTH = BITS / 32;
    uint32_t pn[WIDTH];

public:
    constexpr fixed_uint() : pn{} {}

    // The low two words; the rest zero. Implicit, so that `hash == 0` reads naturally.
    constexpr fixed_uint(uint64_t n) : pn{} {
        pn[0] = static_cast<uint32_t>(n);
        pn[1] = static_cast<uint32_t>(n >> 32);
    }

    // Exactly size() bytes in memory order (least significant first).
    explicit fixed_uint(std::span<const unsigned char> vch) : pn{} {
        assert(vch.size() == sizeof(pn));
        if (vch.size() == sizeof(pn)) std::memcpy(pn, vch.data(), sizeof(pn));
    }

    unsigned char* begin() { return reinterpret_cast<unsigned char*>(pn); }
    unsigned char* end() { return begin() + sizeof(pn); }
    const unsigned char* begin() const { return reinterpret_cast<const unsigned char*>(pn); }
    const unsigned char* end() const { return begin() + sizeof(pn); }
    unsigned char* data() { return begin(); }
    const unsigned char* data() const { return begin(); }
    static constexpr size_t size() { return BITS / 8; }

    // Words 0 and 1; the address manager picks buckets with it.
    constexpr uint64_t Low64Bits() const { return pn[0] | static_cast<uint64_t>(pn[1]) << 32; }

    constexpr Derived operator~() const {
        Derived r;
        for (int i = 0; i < WIDTH; i++) r.pn[i] = ~pn[i];
        return r;
    }

    // Logical shifts: zeros come in, bits shifted out are lost.
    constexpr Derived operator>>(unsigned int nShift) const {
        Derived r;
        const unsigned int nWords = nShift / 32, nBits = nShift % 32;
        for (int i = 0; i + static_cast<int>(nWords) < WIDTH; i++) {
            const int j = i + static_cast<int>(nWords);
            r.pn[i] = pn[j] >> nBits;
            if (nBits != 0 && j + 1 < WIDTH) r.pn[i] |= pn[j + 1] << (32 - nBits);
        }
        return r;
    }
    constexpr Derived operator<<(unsigned int nShift) const {
        Derived r;
        const unsigned int nWords = nShift / 32, nBits = nShift % 32;
        for (int i = WIDTH - 1; i - static_cast<int>(nWords) >= 0; i--) {
            const int j = i - static_cast<int>(nWords);
            r.pn[i] = pn[j] << nBits;
            if (nBits != 0 && j >= 1) r.pn[i] |= pn[j - 1] >> (32 - nBits);
        }
        return r;
    }
    constexpr Derived& operator>>=(unsigned int nShift) { return self() = *this >> nShift; }
    constexpr Derived& operator<<=(unsigned int nShift) { return self() = *this << nShift; }

    constexpr Derived& operator^=(const fixed_uint& b) {
        for (int i = 0; i < WIDTH; i++) pn[i] ^= b.pn[i];
        return self();
    }
    constexpr Derived& operator&=(const fixed_uint& b) {
        for (int i = 0; i < WIDTH; i++) pn[i] &= b.pn[i];
        return self();
    }
    constexpr Derived& operator|=(const fixed_uint& b) {
        for (int i = 0; i < WIDTH; i++) pn[i] |= b.pn[i];
        return self();
    }
    // A 64-bit operand stands for its value in the low 64 bits.
    friend constexpr Derived operator^(Derived a, const Derived& b) { return a ^= b; }
    friend constexpr Derived operator&(Derived a, const Derived& b) { return a &= b; }
    friend constexpr Derived operator|(Derived a, const Derived& b) { return a |= b; }

    friend constexpr bool operator==(const Derived& a, const Derived& b) {
        for (int i = 0; i < WIDTH; i++)
            if (a.pn[i] != b.pn[i]) return false;
        return true;
    }
    // By value: the most significant word decides first.
    friend constexpr std::strong_ordering operator<=>(const Derived& a, const Derived& b) {
        for (int i = WIDTH - 1; i >= 0; i--)
            if (a.pn[i] != b.pn[i]) return a.pn[i] <=> b.pn[i];
        return std::strong_ordering::equal;
    }

    // Two lower-case hex digits per byte, most significant byte first, leading zeros kept.
    std::string ToHex() const {
        static constexpr char pszDigits[] = "0123456789abcdef";
        std::string str(size() * 2, '0');
        const unsigned char* p = begin();
        for (size_t i = 0; i < size(); i++) {
            const unsigned char c = p[size() - 1 - i];
            str[2 * i] = pszDigits[c >> 4];
            str[2 * i + 1] = pszDigits[c & 15];
        }
        return str;
    }

    // Never fails: skips leading white space and an optional "0x"/"0X", then reads the run of
    // hex digits from its last digit backwards, two per byte from the least significant byte.
    // Digits beyond the width (at the front) are ignored, missing ones are zero, anything after
    // the run is ignored; a text without digits gives zero.
    static Derived FromHex(std::string_view str) {
        Derived r;
        size_t i = 0;
        while (i < str.size() && IsSpace(str[i])) i++;
        if (i + 1 < str.size() && str[i] == '0' && (str[i + 1] == 'x' || str[i + 1] == 'X')) i += 2;
        const size_t nFirst = i;
        while (i < str.size() && HexValue(str[i]) >= 0) i++;
        unsigned char* p = r.begin();
        size_t nByte = 0;
        for (size_t nEnd = i; nEnd > nFirst && nByte < size(); nByte++) {
            unsigned char c = static_cast<unsigned char>(HexValue(str[--nEnd]));
            if (nEnd > nFirst) c |= static_cast<unsigned char>(HexValue(str[--nEnd]) << 4);
            p[nByte] = c;
        }
        return r;
    }

    // The raw bytes in memory order, no length prefix.
    template <typename Stream>
    void Serialize(Stream& s, int, int) const {
        s.write(reinterpret_cast<const char*>(pn), sizeof(pn));
    }
    template <typename Stream>
    void Unserialize(Stream& s, int, int) {
        s.read(reinterpret_cast<char*>(pn), sizeof(pn));
    }

private:
    constexpr Derived& self() { return static_cast<Derived&>(*this); }

    static constexpr bool IsSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    static constexpr int HexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
};

// Distinct classes rather than aliases, so that headers can forward-declare them.
class uint160 : public fixed_uint<160, uint160> {
public:
    using fixed_uint::fixed_uint;
    constexpr uint160() = default;
};

class uint256 : public fixed_uint<256, uint256> {
public:
    using fixed_uint::fixed_uint;
    constexpr uint256() = default;
};

// The first nDigits of ToHex, the short form log lines give a hash: 20 digits for a block, 10 for
// a transaction.
inline std::string HashPrefix(const uint256& hash, size_t nDigits) { return hash.ToHex().substr(0, nDigits); }
