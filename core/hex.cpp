/*
 * Builds the hex text of a byte range by table lookup, nibble by nibble.
 */
#include "core/hex.h"

std::string HexEncode(std::span<const unsigned char> vch, bool fSpaces) {
    static constexpr char pszDigits[] = "0123456789abcdef";
    std::string str;
    if (vch.empty()) return str;
    // With blanks this reserves one too many: 3 bytes reserve 9, fill 8.
    str.reserve(vch.size() * (fSpaces ? 3 : 2));
    for (size_t i = 0; i < vch.size(); i++) {
        if (fSpaces && i != 0) str.push_back(' ');
        str.push_back(pszDigits[vch[i] >> 4]);
        str.push_back(pszDigits[vch[i] & 15]);
    }
    return str;
}
