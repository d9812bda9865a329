#pragma once
// Used by the keys tests: a freshly made key.

#include "keys/key.h"

#include <cstring>
#include <vector>

namespace testkeys {

inline CKey NewKey(bool fCompressed) {
    CKey key;
    key.MakeNewKey(fCompressed);
    return key;
}

// The group order, big-endian.
inline constexpr unsigned char pchOrder[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                               0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

// The minimal DER INTEGER of a big-endian unsigned number.
inline std::vector<unsigned char> DerInteger(const unsigned char* pch, size_t nSize) {
    while (nSize > 1 && pch[0] == 0) {
        pch++;
        nSize--;
    }
    std::vector<unsigned char> vch = {0x02, 0x00};
    if (nSize > 0 && (pch[0] & 0x80)) vch.push_back(0x00);
    vch.insert(vch.end(), pch, pch + nSize);
    if (nSize == 0) vch.push_back(0x00);
    vch[1] = static_cast<unsigned char>(vch.size() - 2);
    return vch;
}

// The strict DER signature of two 32-byte big-endian numbers.
inline std::vector<unsigned char> DerSignature(const unsigned char* pchR, const unsigned char* pchS) {
    const std::vector<unsigned char> r = DerInteger(pchR, 32);
    const std::vector<unsigned char> s = DerInteger(pchS, 32);
    std::vector<unsigned char> vch = {0x30, static_cast<unsigned char>(r.size() + s.size())};
    vch.insert(vch.end(), r.begin(), r.end());
    vch.insert(vch.end(), s.begin(), s.end());
    return vch;
}

// r and s of a strict DER signature (as CKey::Sign writes it) as 32 bytes each.
inline void SplitSignature(const std::vector<unsigned char>& vchSig, unsigned char* pchR, unsigned char* pchS) {
    const size_t nR = vchSig[3];
    const size_t nS = vchSig[5 + nR];
    std::memset(pchR, 0, 32);
    std::memset(pchS, 0, 32);
    const size_t nRDigits = nR > 32 ? 32 : nR;
    const size_t nSDigits = nS > 32 ? 32 : nS;
    std::memcpy(pchR + 32 - nRDigits, &vchSig[4 + nR - nRDigits], nRDigits);
    std::memcpy(pchS + 32 - nSDigits, &vchSig[6 + nR + nS - nSDigits], nSDigits);
}

// n - x for a 32-byte big-endian x in [1, n - 1].
inline void NegateModOrder(unsigned char* pch) {
    int nBorrow = 0;
    for (int i = 31; i >= 0; i--) {
        const int n = pchOrder[i] - pch[i] - nBorrow;
        nBorrow = n < 0;
        pch[i] = static_cast<unsigned char>(n + (nBorrow << 8));
    }
}

// The other valid signature of the same (r, s): s replaced by n - s.
inline std::vector<unsigned char> OtherS(const std::vector<unsigned char>& vchSig) {
    unsigned char r[32], s[32];
    SplitSignature(vchSig, r, s);
    NegateModOrder(s);
    return DerSignature(r, s);
}

}  // namespace testkeys
