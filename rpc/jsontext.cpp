/*
 * Converts CJsonValue trees to JSON text and back. WriteJson hands the tree to WriteValue, which
 * recurses through objects and arrays and appends to one output string. ReadJson creates a
 * CJsonReader for a single text; ReadValue chooses a branch by the next byte, and ReadObject and
 * ReadArray call it again for their contents with the depth reached so far. The reading methods
 * share the position nPos, and a false result passes straight up to ReadJson without another
 * attempt.
 */
#include "rpc/jsontext.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Bytes the writer passes through unchanged: the C locale's letters, digits, punctuation and
// blanks, which is printable ASCII, less the two that need an escape.
constexpr bool IsPlainByte(unsigned char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

// Copies stretches of plain bytes with one append instead of byte by byte. nRun is the start of
// the stretch not yet copied: for "a", tab, "bc" the tab at index 1 flushes "a" and sets nRun to
// 2, and the append after the loop writes "bc".
void WriteString(std::string_view str, std::string& strOut) {
    static constexpr char pszHex[] = "0123456789ABCDEF";
    strOut += '"';
    size_t nRun = 0;
    for (size_t i = 0; i < str.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(str[i]);
        if (IsPlainByte(c)) continue;
        strOut.append(str.data() + nRun, i - nRun);
        nRun = i + 1;
        switch (c) {
        case '"': strOut += "\\\""; break;
        case '\\': strOut += "\\\\"; break;
        case '\b': strOut += "\\b"; break;
        case '\f': strOut += "\\f"; break;
        case '\n': strOut += "\\n"; break;
        case '\r': strOut += "\\r"; break;
        case '\t': strOut += "\\t"; break;
        default: {
            const char pch[6] = {'\\', 'u', '0', '0', pszHex[c >> 4], pszHex[c & 15]};
            strOut.append(pch, sizeof(pch));
        }
        }
    }
    strOut.append(str.data() + nRun, str.size() - nRun);
    strOut += '"';
}

void WriteReal(double d, std::string& strOut) {
    // JSON has no notation for NaN or infinity, so the text would be invalid without this branch.
    if (!std::isfinite(d)) {
        strOut += "null";
        return;
    }
    // Fixed notation of the largest double: 309 digits, the point, 8 decimals and a sign.
    char pch[400];
    // to_chars ignores the locale, so the decimal separator stays a point. It writes no
    // terminating zero; result.ptr marks the end of the text.
    const auto result = std::to_chars(pch, pch + sizeof(pch), d, std::chars_format::fixed, 8);
    strOut.append(pch, result.ptr);
}

template <typename T>
void WriteInteger(T n, std::string& strOut) {
    // The longest 64-bit texts, -9223372036854775808 and 18446744073709551615, have 20 characters,
    // so the conversion can't run out of room.
    char pch[24];
    const auto result = std::to_chars(pch, pch + sizeof(pch), n);
    strOut.append(pch, result.ptr);
}

void Indent(int nLevel, std::string& strOut) { strOut.append(static_cast<size_t>(nLevel) * 4, ' '); }

// nLevel is the level of the line on which the value starts. The caller has already indented that
// line, so an opening bracket goes out as it is, and only the contents (nLevel + 1) and the
// closing bracket (nLevel) are indented here. The recursion is as deep as the value; nJsonMaxDepth
// limits the reader, not this function.
void WriteValue(const CJsonValue& value, std::string& strOut, bool fIndent, int nLevel) {
    switch (value.Type()) {
    case JSON_OBJ: {
        const CJsonObject& obj = value.GetObj();
        strOut += '{';
        if (fIndent) strOut += '\n';
        size_t n = 0;
        for (const CJsonMember& member : obj) {
            if (fIndent) Indent(nLevel + 1, strOut);
            WriteString(member.first, strOut);
            strOut += fIndent ? " : " : ":";
            WriteValue(member.second, strOut, fIndent, nLevel + 1);
            // Members are iterated without an index, so n counts them to leave the comma off after
            // the last one. The comma has to precede the line feed of the indented form.
            if (++n < obj.size()) strOut += ',';
            if (fIndent) strOut += '\n';
        }
        if (fIndent) Indent(nLevel, strOut);
        strOut += '}';
        break;
    }
    case JSON_ARRAY: {
        const CJsonArray& array = value.GetArray();
        strOut += '[';
        if (fIndent) strOut += '\n';
        for (size_t i = 0; i < array.size(); i++) {
            if (fIndent) Indent(nLevel + 1, strOut);
            WriteValue(array[i], strOut, fIndent, nLevel + 1);
            if (i + 1 < array.size()) strOut += ',';
            if (fIndent) strOut += '\n';
        }
        if (fIndent) Indent(nLevel, strOut);
        strOut += ']';
        break;
    }
    case JSON_STR: WriteString(value.GetStr(), strOut); break;
    case JSON_BOOL: strOut += value.GetBool() ? "true" : "false"; break;
    case JSON_INT:
        // The kind is asked first because GetInt64 throws for a value above the signed range.
        if (value.IsUnsigned())
            WriteInteger(value.GetUInt64(), strOut);
        else
            WriteInteger(value.GetInt64(), strOut);
        break;
    case JSON_REAL: WriteReal(value.GetReal(), strOut); break;
    case JSON_NULL: strOut += "null"; break;
    }
}

// Recursive-descent reader over one text; every Read* leaves nPos after what it consumed and
// returns false on the first fault.
class CJsonReader {
public:
    explicit CJsonReader(std::string_view strIn) : str(strIn) {}

    bool ReadDocument(CJsonValue& valueRet) {
        SkipSpace();
        // Depth 0 means that no bracket is open yet. ReadValue does not skip white space itself,
        // so its callers do that first.
        return ReadValue(valueRet, 0);
    }

private:
    std::string_view str;
    size_t nPos = 0;

    bool AtEnd() const { return nPos >= str.size(); }
    // Does no bounds check: the caller must have ruled out AtEnd, since reading a string_view past
    // its end is undefined.
    char Peek() const { return str[nPos]; }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) nPos++;
    }

    // Leaves nPos alone on a mismatch or at the end, so callers can try one character and then
    // another, as with '}' and ','.
    bool Consume(char c) {
        if (AtEnd() || Peek() != c) return false;
        nPos++;
        return true;
    }

    bool ConsumeWord(std::string_view word) {
        // substr shortens the piece to what is left, so "tru" at the end compares unequal instead
        // of being read past the end.
        if (str.substr(nPos, word.size()) != word) return false;
        nPos += word.size();
        return true;
    }

    // nDepth counts the brackets open around this value. An object or array adds itself before it
    // is read, so the outermost one has depth 1.
    bool ReadValue(CJsonValue& valueRet, int nDepth) {
        if (AtEnd()) return false;
        switch (Peek()) {
        case '{': return ReadObject(valueRet, nDepth + 1);
        case '[': return ReadArray(valueRet, nDepth + 1);
        case '"': {
            std::string strValue;
            if (!ReadString(strValue)) return false;
            valueRet = std::move(strValue);
            return true;
        }
        // The value is assigned before the word is checked; on a mismatch the false result makes
        // it meaningless. What follows the word is not looked at here, so "falsey" reads as false
        // at the top level, while inside an array the "y" fails the test for a comma or bracket.
        case 't': valueRet = true; return ConsumeWord("true");
        case 'f': valueRet = false; return ConsumeWord("false");
        case 'n': valueRet = CJsonValue(); return ConsumeWord("null");
        // Whatever starts no other value lands here, and ReadNumber refuses it unless it begins
        // with a digit or a minus and a digit.
        default: return ReadNumber(valueRet);
        }
    }

    bool ReadObject(CJsonValue& valueRet, int nDepth) {
        // This check bounds the mutual recursion with ReadValue, and with it the stack one text
        // can use: depth 512 passes, 513 fails.
        if (nDepth > nJsonMaxDepth) return false;
        nPos++;  // '{'
        CJsonObject obj;
        SkipSpace();
        // The empty object is settled before the loop. Inside it a name must follow each comma,
        // which is why {"a":1,} is refused.
        if (!Consume('}')) {
            while (true) {
                std::string strName;
                if (AtEnd() || Peek() != '"' || !ReadString(strName)) return false;
                SkipSpace();
                if (!Consume(':')) return false;
                SkipSpace();
                CJsonValue value;
                if (!ReadValue(value, nDepth)) return false;
                // Equal names are not merged: both members are kept in the order of the text.
                obj.push_back(std::move(strName), std::move(value));
                SkipSpace();
                if (Consume('}')) break;
                if (!Consume(',')) return false;
                SkipSpace();
            }
        }
        valueRet = std::move(obj);
        return true;
    }

    bool ReadArray(CJsonValue& valueRet, int nDepth) {
        if (nDepth > nJsonMaxDepth) return false;
        nPos++;  // '['
        CJsonArray array;
        SkipSpace();
        if (!Consume(']')) {
            while (true) {
                // The element is appended first and read in place. The reference stays valid
                // because the nested call fills its own local array and leaves this one alone.
                array.emplace_back();
                if (!ReadValue(array.back(), nDepth)) return false;
                SkipSpace();
                if (Consume(']')) break;
                if (!Consume(',')) return false;
                SkipSpace();
            }
        }
        valueRet = std::move(array);
        return true;
    }

    bool ReadHex4(unsigned& nRet) {
        // nPos is at most str.size() here, so the unsigned subtraction can't wrap around.
        if (str.size() - nPos < 4) return false;
        nRet = 0;
        for (int i = 0; i < 4; i++) {
            const char c = str[nPos++];
            unsigned nDigit;
            if (c >= '0' && c <= '9')
                nDigit = c - '0';
            else if (c >= 'a' && c <= 'f')
                nDigit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                nDigit = c - 'A' + 10;
            else
                return false;
            // Shifts in one digit at a time: 20AC runs through 2, 32, 522 and 8364.
            nRet = nRet * 16 + nDigit;
        }
        return true;
    }

    // The caller handles codes up to 0xff itself, so there is no one-byte form. The last six bits
    // are written the same way for each length, after the branches. 0x20ac takes the middle branch
    // and gives e2 82, then ac.
    static void AppendUtf8(unsigned nCode, std::string& strOut) {
        if (nCode < 0x800) {
            strOut += static_cast<char>(0xc0 | (nCode >> 6));
        } else if (nCode < 0x10000) {
            strOut += static_cast<char>(0xe0 | (nCode >> 12));
            strOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3f));
        } else {
            strOut += static_cast<char>(0xf0 | (nCode >> 18));
            strOut += static_cast<char>(0x80 | ((nCode >> 12) & 0x3f));
            strOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3f));
        }
        strOut += static_cast<char>(0x80 | (nCode & 0x3f));
    }

    // After the backslash and 'u'.
    bool ReadUnicodeEscape(std::string& strOut) {
        unsigned nCode;
        if (!ReadHex4(nCode)) return false;
        if (nCode <= 0xff) {
            strOut += static_cast<char>(nCode);
            return true;
        }
        if (nCode >= 0xdc00 && nCode <= 0xdfff) return false;
        if (nCode >= 0xd800 && nCode <= 0xdbff) {
            unsigned nLow;
            if (!ConsumeWord("\\u") || !ReadHex4(nLow) || nLow < 0xdc00 || nLow > 0xdfff) return false;
            // Each half carries ten bits, on top of an offset of 0x10000. For d83d and de00 that
            // is 0x10000 + 0xf400 + 0x200 = 0x1f600.
            nCode = 0x10000 + ((nCode - 0xd800) << 10) + (nLow - 0xdc00);
        }
        AppendUtf8(nCode, strOut);
        return true;
    }

    // The caller has checked the opening quote. Each pass copies one stretch of raw bytes and then
    // meets the closing quote, a fault or one escape.
    bool ReadString(std::string& strOut) {
        nPos++;  // '"'
        while (true) {
            const size_t nStart = nPos;
            while (!AtEnd() && Peek() != '"' && Peek() != '\\' && static_cast<unsigned char>(Peek()) >= 0x20) nPos++;
            strOut.append(str.data() + nStart, nPos - nStart);
            // The cast matters for bytes from 0x80: as signed chars they would be negative and be
            // refused as control characters.
            if (AtEnd() || static_cast<unsigned char>(Peek()) < 0x20) return false;
            if (Consume('"')) return true;
            nPos++;  // '\\'
            if (AtEnd()) return false;
            const char c = str[nPos++];
            switch (c) {
            case '"': strOut += '"'; break;
            case '\\': strOut += '\\'; break;
            case '/': strOut += '/'; break;
            case 'b': strOut += '\b'; break;
            case 'f': strOut += '\f'; break;
            case 'n': strOut += '\n'; break;
            case 'r': strOut += '\r'; break;
            case 't': strOut += '\t'; break;
            case 'u':
                if (!ReadUnicodeEscape(strOut)) return false;
                break;
            default: return false;
            }
        }
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // The longest prefix that is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool ReadNumber(CJsonValue& valueRet) {
        const size_t nStart = nPos;
        const bool fNegative = Consume('-');
        if (AtEnd() || !IsDigit(Peek())) return false;
        // A leading zero ends the integer part, so "012" reads as 0 and leaves "12" behind.
        if (!Consume('0'))
            while (!AtEnd() && IsDigit(Peek())) nPos++;
        const size_t nIntEnd = nPos;
        bool fReal = false;
        // The point is taken only with a digit after it. "1." therefore yields the integer 1, with
        // nPos still at the point.
        if (nPos + 1 < str.size() && Peek() == '.' && IsDigit(str[nPos + 1])) {
            fReal = true;
            nPos++;
            while (!AtEnd() && IsDigit(Peek())) nPos++;
        }
        if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
            // nExp looks ahead while nPos stays at the 'e', so "1e" or "1e+" falls back to the
            // number before it.
            size_t nExp = nPos + 1;
            if (nExp < str.size() && (str[nExp] == '+' || str[nExp] == '-')) nExp++;
            if (nExp < str.size() && IsDigit(str[nExp])) {
                fReal = true;
                nPos = nExp;
                while (!AtEnd() && IsDigit(Peek())) nPos++;
            }
        }
        const char* pBegin = str.data() + nStart;
        const char* pEnd = str.data() + nPos;
        if (fReal) {
            double d = 0;
            const auto result = std::from_chars(pBegin, pEnd, d);
            // from_chars reports a number too large for double, such as 1e400, through ec.
            if (result.ec != std::errc() || result.ptr != pEnd || !std::isfinite(d)) return false;
            valueRet = d;
            return true;
        }
        // The digits are read without their sign into an unsigned number, which holds both the
        // largest unsigned value and the magnitude of the smallest signed one. Twenty digits such
        // as 18446744073709551616 overflow it and are refused.
        uint64_t n = 0;
        const char* pDigits = str.data() + nStart + (fNegative ? 1 : 0);
        const auto result = std::from_chars(pDigits, str.data() + nIntEnd, n);
        if (result.ec != std::errc()) return false;
        if (!fNegative) {
            // Signed storage is preferred where the value fits; from 9223372036854775808 on it is
            // kept as unsigned.
            if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                valueRet = n;
            else
                valueRet = static_cast<int64_t>(n);
            return true;
        }
        const uint64_t nMinMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
        if (n > nMinMagnitude) return false;
        // The magnitude 9223372036854775808 does not fit int64_t, so it can't be cast and negated
        // like the others and is mapped to the minimum directly.
        valueRet = n == nMinMagnitude ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
        return true;
    }
};

}  // namespace

void WriteJson(const CJsonValue& value, std::string& strOut, bool fIndent) { WriteValue(value, strOut, fIndent, 0); }

std::string WriteJson(const CJsonValue& value, bool fIndent) {
    std::string strOut;
    WriteJson(value, strOut, fIndent);
    return strOut;
}

bool ReadJson(std::string_view str, CJsonValue& valueRet) { return CJsonReader(str).ReadDocument(valueRet); }
