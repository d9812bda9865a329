#pragma once
// JSON text: the writer behind every reply and request body and the reader of what peers send.
//
// Writer:
// - Compact text has no white space between tokens. Indented text puts every member or element
//   on a line of its own, four blanks per nesting level, members as "name" : value, the closing
//   bracket on its own line at the enclosing level; an empty object is "{", a line feed, "}".
//   No line feed follows the last bracket.
// - Reals are fixed-point with exactly eight decimals ("50.00000000"); a non-finite real is
//   written as null. Integers are written in full, signed or unsigned as stored.
// - Strings: '"' '\\' and backspace, form feed, line feed, carriage return, tab take their
//   two-character escapes; every other byte that is not a letter, digit, punctuation mark or blank
//   of the C locale (controls, DEL, every byte from 0x80) becomes \u00XX with upper-case hex, the
//   byte read as the Latin-1 character of that value. So the text is always plain ASCII.
//
// Reader:
// - Skips leading white space, reads one value and ignores whatever follows it ("6abc" is 6).
// - \u0000 to \u00FF become that one byte (the inverse of the writer); higher escapes become
//   UTF-8, a surrogate pair joined into one character; a lone surrogate is refused. Raw bytes from
//   0x80 are kept as they are; raw control characters inside strings are refused.
// - Refused: nesting deeper than nJsonMaxDepth arrays and objects, an integer outside the
//   signed and unsigned 64-bit range, a real beyond the range of double.

#include <string>
#include <string_view>

#include "rpc/json.h"

inline constexpr int nJsonMaxDepth = 512;

// The text of value, compact or indented.
std::string WriteJson(const CJsonValue& value, bool fIndent = false);
// The same, appended to strOut.
void WriteJson(const CJsonValue& value, std::string& strOut, bool fIndent = false);

// Reads the first value of str into valueRet. False when str does not start (after white space)
// with a complete valid value; valueRet is then unspecified.
bool ReadJson(std::string_view str, CJsonValue& valueRet);
