#pragma once
// Hex text of byte strings: two lower-case digits per byte, high nibble first. The decoders live
// in core/encoding.h; the text form of 256- and 160-bit integers is fixed_uint::ToHex.

#include <cstddef>
#include <ranges>
#include <span>
#include <string>

// "00ff1a" for the bytes 00 ff 1a; with fSpaces one blank between bytes ("00 ff 1a").
// An empty range gives "".
std::string HexEncode(std::span<const unsigned char> vch, bool fSpaces = false);

// Any contiguous range of byte-sized elements (std::string, std::vector<char>, a data stream).
template <std::ranges::contiguous_range R>
    requires(sizeof(std::ranges::range_value_t<R>) == 1)
std::string HexEncode(const R& range, bool fSpaces = false) {
    return HexEncode(std::span<const unsigned char>(
                         reinterpret_cast<const unsigned char*>(std::ranges::data(range)),
                         std::ranges::size(range)),
                     fSpaces);
}
