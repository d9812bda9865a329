/*
 * Implements a signed big integer on an owned OpenSSL BIGNUM. Arithmetic passes the numbers
 * straight to the library and turns a failure return into bignum_error. The compact and
 * byte-vector conversions meet in ToMpi and SetMpi: each only rearranges the library's
 * length-prefixed big-endian bytes, so sign handling stays in one format. Shifts, text and word
 * conversions add their own range rules around the library calls.
 */
#include "core/bignum.h"

#include <algorithm>

// SetWord passes a uint64_t straight to BN_set_word, so a narrower BN_ULONG would silently drop
// the upper half.
static_assert(sizeof(BN_ULONG) >= 8, "64-bit values are set as one library word");

CAutoBN_CTX::CAutoBN_CTX() : pctx(BN_CTX_new()) {
    if (pctx == nullptr) throw bignum_error("CAutoBN_CTX : BN_CTX_new() returned NULL");
}

CBigNum::CBigNum() : pbn(BN_new()) {
    if (pbn == nullptr) throw bignum_error("CBigNum::CBigNum() : BN_new failed");
}

// A source without a BIGNUM, as after a move, copies as zero, because the delegated constructor
// has already made a fresh number.
CBigNum::CBigNum(const CBigNum& b) : CBigNum() {
    if (b.pbn != nullptr && !BN_copy(pbn, b.pbn)) {
        BN_clear_free(pbn);
        // The delegated constructor has completed, so this throw still runs the destructor; the
        // null pointer turns its BN_clear_free into a no-op instead of a second free.
        pbn = nullptr;
        throw bignum_error("CBigNum::CBigNum(const CBigNum&) : BN_copy failed");
    }
}

CBigNum& CBigNum::operator=(const CBigNum& b) {
    if (this == &b) return *this;
    // A moved-from target holds no BIGNUM. Move assignment swaps in a fresh one, and the temporary
    // takes the null pointer to its destructor.
    if (pbn == nullptr) *this = CBigNum();
    if (b.pbn == nullptr)
        BN_zero(pbn);
    else if (!BN_copy(pbn, b.pbn))
        throw bignum_error("CBigNum::operator= : BN_copy failed");
    return *this;
}

// Sets the magnitude and clears the sign, so a caller building a negative number must set the sign
// afterwards.
void CBigNum::SetWord(uint64_t n) {
    if (!BN_set_word(pbn, n)) throw bignum_error("CBigNum conversion from unsigned long : BN_set_word failed");
}

std::vector<unsigned char> CBigNum::ToMpi() const {
    // With a null buffer BN_bn2mpi only reports the size needed. Zero needs just the 4 length
    // bytes, so the result never has fewer than 4.
    std::vector<unsigned char> vch(static_cast<size_t>(BN_bn2mpi(pbn, nullptr)));
    BN_bn2mpi(pbn, vch.data());
    return vch;
}

void CBigNum::SetMpi(const std::vector<unsigned char>& vchMpi) {
    // The library refuses the bytes unless the length in the header matches the bytes that follow
    // it.
    if (BN_mpi2bn(vchMpi.data(), static_cast<int>(vchMpi.size()), pbn) == nullptr)
        throw bignum_error("CBigNum : BN_mpi2bn failed");
}

CBigNum CBigNum::FromUint256(const uint256& n) {
    CBigNum bn;
    // The bytes are read as an unsigned number, so a set top bit adds to the value and does not
    // make it negative.
    if (BN_lebin2bn(n.begin(), static_cast<int>(n.size()), bn.pbn) == nullptr)
        throw bignum_error("CBigNum::FromUint256 : BN_lebin2bn failed");
    return bn;
}

CBigNum CBigNum::FromByteVector(const std::vector<unsigned char>& vch) {
    const size_t nSize = vch.size();
    std::vector<unsigned char> vchMpi(4 + nSize);
    vchMpi[0] = static_cast<unsigned char>(nSize >> 24);
    vchMpi[1] = static_cast<unsigned char>(nSize >> 16);
    vchMpi[2] = static_cast<unsigned char>(nSize >> 8);
    vchMpi[3] = static_cast<unsigned char>(nSize);
    // Reversing puts the byte with the sign bit first, where MPI expects it. The bytes 80 80
    // become 00 00 00 02 80 80: sign set, magnitude 0x0080, so -128.
    std::reverse_copy(vch.begin(), vch.end(), vchMpi.begin() + 4);
    CBigNum bn;
    bn.SetMpi(vchMpi);
    return bn;
}

uint32_t CBigNum::ToWord() const {
    // Done by hand: the library's word is 64 bits here, the rule is about 32.
    if (BN_num_bits(pbn) > 32) return 0xffffffff;
    return static_cast<uint32_t>(BN_get_word(pbn));
}

int32_t CBigNum::ToClampedInt() const {
    const uint32_t n = ToWord();
    if (!BN_is_negative(pbn)) return n > 0x7fffffff ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(n);
    // A magnitude of 0x80000000 must not reach the negation, since int32_t cannot hold +2^31; it
    // returns the minimum directly, which is also its exact value.
    return n > 0x7fffffff ? std::numeric_limits<int32_t>::min() : -static_cast<int32_t>(n);
}

uint256 CBigNum::ToUint256() const {
    std::vector<unsigned char> vch = ToMpi();
    const size_t nSize = vch.size() - 4;
    // MPI puts a zero byte in front when the magnitude's own top bit is set, so this bit holds
    // nothing but the sign.
    if (nSize >= 1) vch[4] &= 0x7f;
    uint256 n;
    unsigned char* p = n.begin();
    // Copies from the last, least significant byte and stops after 32. Shorter values leave the
    // higher bytes as uint256's default constructor set them.
    for (size_t i = 0; i < nSize && i < n.size(); i++) p[i] = vch[vch.size() - 1 - i];
    return n;
}

std::vector<unsigned char> CBigNum::ToByteVector() const {
    const std::vector<unsigned char> vchMpi = ToMpi();
    if (vchMpi.size() <= 4) return {};
    // In reverse order the length header comes last, so ending 4 short of rend() drops it.
    return std::vector<unsigned char>(vchMpi.rbegin(), vchMpi.rend() - 4);
}

CBigNum& CBigNum::SetCompactBits(uint32_t nCompact) {
    const uint32_t nSize = nCompact >> 24;
    std::vector<unsigned char> vchMpi(4 + nSize);
    // The size is at most 255, so the last length byte is enough. For 0x04923456 the bytes are 00
    // 00 00 04 92 34 56 00: the top bit of 0x92 is the sign and the value is -0x12345600.
    vchMpi[3] = static_cast<unsigned char>(nSize);
    if (nSize >= 1) vchMpi[4] = static_cast<unsigned char>(nCompact >> 16);
    if (nSize >= 2) vchMpi[5] = static_cast<unsigned char>(nCompact >> 8);
    if (nSize >= 3) vchMpi[6] = static_cast<unsigned char>(nCompact);
    SetMpi(vchMpi);
    return *this;
}

uint32_t CBigNum::GetCompactBits() const {
    const std::vector<unsigned char> vchMpi = ToMpi();
    const size_t nSize = vchMpi.size() - 4;
    uint32_t nCompact = static_cast<uint32_t>(nSize) << 24;
    // The first MPI byte carries the sign bit into 0x00800000. For 0x80 the payload is 00 80,
    // giving size 2 and 0x02008000.
    if (nSize >= 1) nCompact |= static_cast<uint32_t>(vchMpi[4]) << 16;
    if (nSize >= 2) nCompact |= static_cast<uint32_t>(vchMpi[5]) << 8;
    if (nSize >= 3) nCompact |= vchMpi[6];
    return nCompact;
}

std::string CBigNum::ToString(int nBase) const {
    static constexpr char pszDigits[] = "0123456789abcdef";
    if (nBase < 2 || nBase > 16) throw bignum_error("CBigNum::ToString() : invalid base");
    if (BN_is_zero(pbn)) return "0";
    CAutoBN_CTX pctx;
    const CBigNum bnBase = nBase;
    CBigNum bn = *this;
    BN_set_negative(bn.pbn, 0);
    CBigNum dv, rem;
    std::string str;
    while (!BN_is_zero(bn.pbn)) {
        if (!BN_div(dv.pbn, rem.pbn, bn.pbn, bnBase.pbn, pctx))
            throw bignum_error("CBigNum::ToString() : BN_div failed");
        // Swapping the pointers makes the quotient the next dividend without copying digits; the
        // old dividend becomes the next quotient's storage.
        std::swap(bn.pbn, dv.pbn);
        str += pszDigits[rem.ToWord()];
    }
    // Digits come out lowest first, so the sign goes last and the reversal puts it in front: -255
    // in base 10 builds "552-", then "-255".
    if (BN_is_negative(pbn)) str += "-";
    std::reverse(str.begin(), str.end());
    return str;
}

CBigNum& CBigNum::operator+=(const CBigNum& b) {
    if (!BN_add(pbn, pbn, b.pbn)) throw bignum_error("CBigNum::operator+= : BN_add failed");
    return *this;
}

CBigNum& CBigNum::operator-=(const CBigNum& b) {
    if (!BN_sub(pbn, pbn, b.pbn)) throw bignum_error("CBigNum::operator-= : BN_sub failed");
    return *this;
}

CBigNum& CBigNum::operator*=(const CBigNum& b) {
    CAutoBN_CTX pctx;
    if (!BN_mul(pbn, pbn, b.pbn, pctx)) throw bignum_error("CBigNum::operator*= : BN_mul failed");
    return *this;
}

CBigNum& CBigNum::operator/=(const CBigNum& b) {
    CAutoBN_CTX pctx;
    if (!BN_div(pbn, nullptr, pbn, b.pbn, pctx)) throw bignum_error("CBigNum::operator/= : BN_div failed");
    return *this;
}

CBigNum& CBigNum::operator<<=(unsigned int nShift) {
    // A count above the int range turns negative in the cast, and the library refuses it.
    if (!BN_lshift(pbn, pbn, static_cast<int>(nShift))) throw bignum_error("CBigNum:operator<<= : BN_lshift failed");
    return *this;
}

CBigNum& CBigNum::operator>>=(unsigned int nShift) {
    // 2^nShift > value exactly when the value is not positive or has at most nShift bits.
    if (BN_is_negative(pbn) || BN_is_zero(pbn) || static_cast<unsigned int>(BN_num_bits(pbn)) <= nShift) {
        BN_zero(pbn);
        return *this;
    }
    // The bit-length test has already returned for any count not below an int value, so this cast
    // cannot overflow.
    if (!BN_rshift(pbn, pbn, static_cast<int>(nShift))) throw bignum_error("CBigNum:operator>>= : BN_rshift failed");
    return *this;
}

CBigNum operator+(const CBigNum& a, const CBigNum& b) {
    CBigNum r;
    if (!BN_add(r.pbn, a.pbn, b.pbn)) throw bignum_error("CBigNum::operator+ : BN_add failed");
    return r;
}

CBigNum operator-(const CBigNum& a, const CBigNum& b) {
    CBigNum r;
    if (!BN_sub(r.pbn, a.pbn, b.pbn)) throw bignum_error("CBigNum::operator- : BN_sub failed");
    return r;
}

CBigNum operator-(const CBigNum& a) {
    CBigNum r = a;
    // BN_set_negative leaves zero without a sign, so negating zero gives plain zero.
    BN_set_negative(r.pbn, !BN_is_negative(r.pbn));
    return r;
}

CBigNum operator*(const CBigNum& a, const CBigNum& b) {
    CAutoBN_CTX pctx;
    CBigNum r;
    if (!BN_mul(r.pbn, a.pbn, b.pbn, pctx)) throw bignum_error("CBigNum::operator* : BN_mul failed");
    return r;
}

CBigNum operator/(const CBigNum& a, const CBigNum& b) {
    CAutoBN_CTX pctx;
    CBigNum r;
    if (!BN_div(r.pbn, nullptr, a.pbn, b.pbn, pctx)) throw bignum_error("CBigNum::operator/ : BN_div failed");
    return r;
}

CBigNum operator<<(const CBigNum& a, unsigned int nShift) {
    CBigNum r;
    if (!BN_lshift(r.pbn, a.pbn, static_cast<int>(nShift))) throw bignum_error("CBigNum:operator<< : BN_lshift failed");
    return r;
}

CBigNum operator>>(const CBigNum& a, unsigned int nShift) {
    // Shifting a copy through >>= keeps the rule for negative values and large counts in one
    // place.
    CBigNum r = a;
    r >>= nShift;
    return r;
}
