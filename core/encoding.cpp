#include "core/encoding.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Character classes are looked up as unsigned bytes: a plain char above 0x7f is negative, which
// the <cctype> functions must never see.
bool IsSpace(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= '\t' && u <= '\r');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char pszBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pszBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int Base32Value(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// The two radix codecs differ only in their digit width, group size and alphabet. A group of
// nGroupChars digits holds nGroupChars * nBits bits, a whole number of bytes.
struct CRadixCodec {
    int nBits;
    size_t nGroupChars;
    const char* pszAlphabet;
    int (*pfnValue)(char);
};

constexpr CRadixCodec codecBase64{6, 4, pszBase64, Base64Value};
constexpr CRadixCodec codecBase32{5, 8, pszBase32, Base32Value};

std::string RadixEncode(const CRadixCodec& codec, const unsigned char* pch, size_t nLen) {
    std::string str;
    const size_t nGroupBytes = codec.nGroupChars * codec.nBits / 8;
    str.reserve((nLen + nGroupBytes - 1) / nGroupBytes * codec.nGroupChars);
    const uint32_t nMask = (1u << codec.nBits) - 1;
    uint32_t nAcc = 0;
    int nHeld = 0;  // bits in nAcc not yet written
    for (size_t i = 0; i < nLen; i++) {
        nAcc = (nAcc << 8) | pch[i];
        nHeld += 8;
        while (nHeld >= codec.nBits) {
            nHeld -= codec.nBits;
            str += codec.pszAlphabet[(nAcc >> nHeld) & nMask];
        }
        nAcc &= (1u << nHeld) - 1;
    }
    if (nHeld > 0) str += codec.pszAlphabet[(nAcc << (codec.nBits - nHeld)) & nMask];
    while (str.size() % codec.nGroupChars != 0) str += '=';
    return str;
}

// Number of "=" that must follow a partial group of nChars digits; 0 when such a group can't be
// the valid end of a text.
size_t PaddingNeeded(const CRadixCodec& codec, size_t nChars) {
    const size_t nBitsUsed = nChars * codec.nBits;
    // A valid partial group encodes whole bytes and wastes less than one digit.
    if (nChars == 0 || nBitsUsed % 8 >= static_cast<size_t>(codec.nBits)) return 0;
    return codec.nGroupChars - nChars;
}

std::vector<unsigned char> RadixDecode(const CRadixCodec& codec, const char* psz, bool* pfInvalid) {
    if (pfInvalid) *pfInvalid = false;
    std::vector<unsigned char> vch;
    vch.reserve(std::strlen(psz) * codec.nBits / 8);
    uint32_t nAcc = 0;
    int nHeld = 0;
    size_t nGroupChars = 0;  // digits read in the current group
    const char* p = psz;
    for (;; p++) {
        const int nValue = codec.pfnValue(*p);
        if (nValue < 0) break;
        nAcc = (nAcc << codec.nBits) | static_cast<uint32_t>(nValue);
        nHeld += codec.nBits;
        if (nHeld >= 8) {
            nHeld -= 8;
            vch.push_back(static_cast<unsigned char>(nAcc >> nHeld));
            nAcc &= (1u << nHeld) - 1;
        }
        nGroupChars = (nGroupChars + 1) % codec.nGroupChars;
    }
    if (!pfInvalid || nGroupChars == 0) return vch;

    const size_t nPadding = PaddingNeeded(codec, nGroupChars);
    // The bits of the last digit that completed no byte (all that nAcc still holds) must be zero.
    bool fInvalid = nPadding == 0 || nAcc != 0;
    for (size_t i = 0; !fInvalid && i < nPadding; i++, p++)
        if (*p != '=') fInvalid = true;
    if (!fInvalid && codec.pfnValue(*p) >= 0) fInvalid = true;
    *pfInvalid = fInvalid;
    return vch;
}

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<unsigned char> HexDecode(const char* psz) {
    std::vector<unsigned char> vch;
    for (;;) {
        while (IsSpace(*psz)) psz++;
        const int nHigh = HexDigitValue(*psz);
        if (nHigh < 0) break;  // also the end of the text
        const int nLow = HexDigitValue(psz[1]);
        if (nLow < 0) break;
        vch.push_back(static_cast<unsigned char>(nHigh * 16 + nLow));
        psz += 2;
    }
    return vch;
}

std::vector<unsigned char> HexDecode(const std::string& str) { return HexDecode(str.c_str()); }

bool IsHexString(const std::string& str) {
    for (char c : str)
        if (HexDigitValue(c) < 0) return false;
    return !str.empty() && str.size() % 2 == 0;
}

int32_t ParseHexWord(const char* psz) {
    // Unsigned, so that shifting digits into the sign bit is defined.
    uint32_t nValue = 0;
    for (; *psz != '\0'; psz++) {
        nValue = (nValue << 4) | static_cast<uint32_t>(HexDigitValue(*psz));
        if (static_cast<int32_t>(nValue) < 0) break;
    }
    return static_cast<int32_t>(nValue);
}

int32_t ParseHexWord(const std::string& str) { return ParseHexWord(str.c_str()); }

std::string Base64Encode(const unsigned char* pch, size_t nLen) {
    return RadixEncode(codecBase64, pch, nLen);
}

std::string Base64Encode(const std::string& str) {
    return Base64Encode(reinterpret_cast<const unsigned char*>(str.data()), str.size());
}

std::vector<unsigned char> Base64Decode(const char* psz, bool* pfInvalid) {
    return RadixDecode(codecBase64, psz, pfInvalid);
}

std::string Base64Decode(const std::string& str, bool* pfInvalid) {
    const std::vector<unsigned char> vch = Base64Decode(str.c_str(), pfInvalid);
    return std::string(vch.begin(), vch.end());
}

std::string Base32Encode(const unsigned char* pch, size_t nLen) {
    return RadixEncode(codecBase32, pch, nLen);
}

std::string Base32Encode(const std::string& str) {
    return Base32Encode(reinterpret_cast<const unsigned char*>(str.data()), str.size());
}

std::vector<unsigned char> Base32Decode(const char* psz, bool* pfInvalid) {
    return RadixDecode(codecBase32, psz, pfInvalid);
}

std::string Base32Decode(const std::string& str, bool* pfInvalid) {
    const std::vector<unsigned char> vch = Base32Decode(str.c_str(), pfInvalid);
    return std::string(vch.begin(), vch.end());
}

bool ParseAmount(const char* psz, int64_t& nRet) {
    while (IsSpace(*psz)) psz++;
    int64_t nWhole = 0;
    int nWholeDigits = 0;
    int64_t nUnits = 0;
    for (; *psz != '\0'; psz++) {
        if (IsSpace(*psz)) break;
        if (*psz == '.') {
            psz++;
            for (int64_t nWeight = COIN / 10; nWeight > 0 && IsDigit(*psz); nWeight /= 10, psz++)
                nUnits += nWeight * (*psz - '0');
            break;
        }
        if (!IsDigit(*psz)) return false;
        // Counting before accumulating keeps nWhole far from overflow: 10 digits fit easily.
        if (++nWholeDigits > 10) return false;
        nWhole = nWhole * 10 + (*psz - '0');
    }
    for (; *psz != '\0'; psz++)
        if (!IsSpace(*psz)) return false;
    nRet = nWhole * COIN + nUnits;
    return true;
}

bool ParseAmount(const std::string& str, int64_t& nRet) { return ParseAmount(str.c_str(), nRet); }

std::string FormatAmount(int64_t n, bool fPlus) {
    // The magnitude in unsigned arithmetic, so the most negative amount has one too.
    const uint64_t nAbs = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const uint64_t nCoin = static_cast<uint64_t>(COIN);
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%" PRIu64 ".%08" PRIu64, nAbs / nCoin, nAbs % nCoin);
    std::string str = buf;
    while (str.back() == '0' && IsDigit(str[str.size() - 3])) str.pop_back();
    if (n < 0)
        str.insert(0, 1, '-');
    else if (fPlus && n > 0)
        str.insert(0, 1, '+');
    return str;
}

bool MatchGlob(const char* psz, const char* pszPattern) {
    // Iterative matching with one back-up point: on a mismatch the most recent "*" takes one
    // more character. Same answers as trying every split, in time linear in the product of the
    // lengths instead of exponential in the number of stars.
    const char* pszStar = nullptr;  // pattern position after the most recent "*"
    const char* pszStarText = nullptr;  // text position that "*" has matched up to
    while (*psz != '\0') {
        if (*pszPattern == '*') {
            pszStar = ++pszPattern;
            pszStarText = psz;
        } else if (*pszPattern != '\0' && (*pszPattern == '?' || *pszPattern == *psz)) {
            pszPattern++;
            psz++;
        } else if (pszStar) {
            pszPattern = pszStar;
            psz = ++pszStarText;
        } else {
            return false;
        }
    }
    while (*pszPattern == '*') pszPattern++;
    return *pszPattern == '\0';
}

bool MatchGlob(const std::string& str, const std::string& strPattern) {
    return MatchGlob(str.c_str(), strPattern.c_str());
}

void SplitString(const std::string& str, char cSep, std::vector<std::string>& vPieces) {
    if (str.empty()) return;
    size_t nStart = 0;
    for (;;) {
        const size_t nSep = str.find(cSep, nStart);
        if (nSep == std::string::npos) break;
        vPieces.push_back(str.substr(nStart, nSep - nStart));
        nStart = nSep + 1;
    }
    vPieces.push_back(str.substr(nStart));
}
