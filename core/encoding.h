#pragma once
// Small text routines shared by the whole node: hexadecimal, Base64 and Base32 decoding and
// encoding, the text form of money amounts and its parser, a wildcard matcher and a splitter.
// Byte strings are encoded to hex by HexEncode (core/hex.h); this file holds the decoders.
//
// Every decoder reads a text up to its first character that is not part of the encoding and
// returns what it decoded up to there; none of them throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Amounts are signed 64-bit counts of base units.
inline constexpr int64_t COIN = 100000000;
inline constexpr int64_t CENT = 1000000;

// Value of a hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'), -1 for every other byte.
int HexDigitValue(char c);

// Pairs of hex digits, each pair optionally preceded by white space, up to the first pair that
// is not two hex digits ("0a 1B ff" gives 0a 1b ff; "0a1" gives 0a; "0 a" gives nothing).
std::vector<unsigned char> HexDecode(const char* psz);
std::vector<unsigned char> HexDecode(const std::string& str);

// True for a non-empty text of an even number of hex digits and nothing else.
bool IsHexString(const std::string& str);

// Folds hex digits into a 32-bit word, high digit first. A non-hex character folds in all bits
// set, which makes the value negative and ends the fold. The empty text gives 0.
int32_t ParseHexWord(const char* psz);
int32_t ParseHexWord(const std::string& str);

// RFC 4648 Base64 (standard alphabet), padded with "=" to whole groups of 4.
std::string Base64Encode(const unsigned char* pch, size_t nLen);
std::string Base64Encode(const std::string& str);

// Decodes up to the first character outside the alphabet. With pfInvalid, also tells whether
// the text ended correctly: at a group boundary, or after a partial group whose unused bits are
// zero, followed by exactly its "=" padding and then no alphabet character.
std::vector<unsigned char> Base64Decode(const char* psz, bool* pfInvalid = nullptr);
std::string Base64Decode(const std::string& str, bool* pfInvalid = nullptr);

// RFC 4648 Base32 in lower case, padded with "=" to whole groups of 8.
std::string Base32Encode(const unsigned char* pch, size_t nLen);
std::string Base32Encode(const std::string& str);

// Like Base64Decode, with letters accepted in either case. Only whole bytes are returned, so a
// partial group of 1, 3 or 6 characters (never valid) still yields the bytes it completes.
std::vector<unsigned char> Base32Decode(const char* psz, bool* pfInvalid = nullptr);
std::string Base32Decode(const std::string& str, bool* pfInvalid = nullptr);

// Parses a non-negative amount in coins: white space, up to 10 whole-number digits, optionally
// "." and up to 8 decimals, white space. No sign, exponent or separators. The empty text and a
// lone "." are 0. On success stores the amount in base units in nRet and returns true; on
// failure returns false and leaves nRet alone.
bool ParseAmount(const char* psz, int64_t& nRet);
bool ParseAmount(const std::string& str, int64_t& nRet);

// Coins with 2 to 8 decimals ("1.00", "1.23456789", "-0.50"); "+" in front of a positive amount
// when fPlus is set.
std::string FormatAmount(int64_t n, bool fPlus = false);

// Whole-text wildcard match: "*" matches any run of characters (also none), "?" exactly one,
// everything else itself, case-sensitive.
bool MatchGlob(const char* psz, const char* pszPattern);
bool MatchGlob(const std::string& str, const std::string& strPattern);

// Appends to vPieces every piece of str between separators cSep, empty pieces included, and the
// piece after the last separator. The empty text appends nothing; vPieces is not cleared.
void SplitString(const std::string& str, char cSep, std::vector<std::string>& vPieces);

// Rounds an address up to the next multiple of 16 (unchanged when it is one already).
template <typename T>
T* AlignUp16(T* p) {
    const uintptr_t n = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((n + 15) & ~static_cast<uintptr_t>(15));
}
