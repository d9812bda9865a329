/*
 * Reads HTTP messages from a stream, builds replies and checks Basic authorization. ReadHTTPHead
 * takes the first line and the headers, and ReadHTTPBody must follow on the same stream, since it
 * relies on the length, status and protocol found there; ReadHTTPMessage runs both in that order.
 * Lines, header count and body size are bounded while reading, so a sender cannot make the process
 * hold unlimited data. Header names are stored in lower case, which the lookups in ReadHTTPBody
 * and CheckHTTPAuth depend on. The expected credentials are the shared strRPCAuth.
 */
#include "rpc/http.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <vector>

#include "core/clock.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/version.h"

// Never destroyed: connection threads may still read it while the process ends.
std::string& strRPCAuth = *new std::string;

namespace {

// A fixed ASCII set: unlike std::isspace, the result does not depend on the locale, and a negative
// char is no problem.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trim(const std::string& str) {
    size_t nBegin = 0;
    size_t nEnd = str.size();
    while (nBegin < nEnd && IsSpace(str[nBegin])) nBegin++;
    while (nEnd > nBegin && IsSpace(str[nEnd - 1])) nEnd--;
    // For a text of blanks alone nBegin has reached nEnd, and the result is empty.
    return str.substr(nBegin, nEnd - nBegin);
}

// The decimal number at the start of str, clamped to int; with fSigned a leading '-' or '+'
// counts. 0 without digits.
int LeadingNumber(const std::string& str, bool fSigned) {
    size_t i = 0;
    bool fNegative = false;
    if (fSigned && i < str.size() && (str[i] == '-' || str[i] == '+')) fNegative = str[i++] == '-';
    long long n = 0;
    for (; i < str.size() && IsDigit(str[i]); i++) {
        n = n * 10 + (str[i] - '0');
        // Holding n at 2147483648 keeps the next multiplication far inside long long however many
        // digits follow. Negated, that value is exactly INT_MIN, so both signs clamp correctly.
        if (n > INT_MAX) n = static_cast<long long>(INT_MAX) + 1;  // stays above every int
    }
    if (fNegative) n = -n;
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

// One line without its line feed; false when it runs past nHTTPMaxLine bytes (reading stops
// there). An ended stream gives the empty line, and fEndedRet tells that nothing was there.
bool ReadLine(std::istream& stream, std::string& strLine, bool& fEndedRet) {
    strLine.clear();
    fEndedRet = false;
    char c;
    bool fAny = false;
    while (stream.get(c)) {
        fAny = true;
        if (c == '\n') return true;
        // Tested after the line feed, so a line of exactly nHTTPMaxLine bytes still passes; the
        // byte that exceeds the limit is already consumed.
        if (strLine.size() == nHTTPMaxLine) return false;
        strLine += c;
    }
    // A last line without a line feed counts as a whole line; the flag is set when not even one
    // byte came.
    fEndedRet = !fAny;
    return true;
}

const char* HTTPStatusText(int nStatus) {
    switch (nStatus) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // An unlisted status still gets a reply, with an empty reason. 401 needs no entry because
    // MakeHTTPReply answers it with its own text.
    default: return "";
    }
}

constexpr char pszUnauthorizedPage[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
    "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
    "<HTML>\r\n"
    "<HEAD>\r\n"
    "<TITLE>Error</TITLE>\r\n"
    "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
    "</HEAD>\r\n"
    "<BODY><H1>401 Unauthorized.</H1></BODY>\r\n"
    "</HTML>\r\n";

}  // namespace

// Serves reply and request lines alike. "HTTP/1.1 200 OK" gives status 200 and nProtoRet 1; "POST
// / HTTP/1.1" gives status 0, as its second word has no digits, and also nProtoRet 1. A line
// without a blank, including the empty line of an ended stream, gives 500 and leaves nProtoRet
// untouched.
int ReadHTTPStatus(std::istream& stream, int& nProtoRet, bool* pfTooLarge) {
    std::string strLine;
    bool fEnded;
    if (!ReadLine(stream, strLine, fEnded)) {
        if (pfTooLarge) *pfTooLarge = true;
        return 500;
    }
    const size_t nFirstBlank = strLine.find(' ');
    if (nFirstBlank == std::string::npos) return 500;
    const size_t nSecondBlank = strLine.find(' ', nFirstBlank + 1);
    const std::string strWord = strLine.substr(nFirstBlank + 1, nSecondBlank == std::string::npos
                                                                    ? std::string::npos
                                                                    : nSecondBlank - nFirstBlank - 1);
    nProtoRet = 0;
    const size_t nVersion = strLine.find("HTTP/1.");
    // Skips the seven characters of "HTTP/1." to reach the minor version; without that text
    // nProtoRet stays 0.
    if (nVersion != std::string::npos) nProtoRet = LeadingNumber(strLine.substr(nVersion + 7), false);
    return LeadingNumber(strWord, false);
}

// Adds to mapHeaders without clearing it, which ReadHTTPHead does beforehand. A repeated name
// keeps the last value, and the length returned follows the last Content-Length, or is 0 without
// one.
int ReadHTTPHeaders(std::istream& stream, HTTPHeaderMap& mapHeaders, bool* pfTooLarge) {
    int nLen = 0;
    int nLines = 0;
    std::string strLine;
    while (true) {
        bool fEnded;
        const bool fWhole = ReadLine(stream, strLine, fEnded);
        // The line feed is already gone, so the blank line that ends the headers arrives as "" or
        // "\r". The end of the stream ends them too.
        if (fWhole && (fEnded || strLine.empty() || strLine == "\r")) break;
        // Lines without a colon are counted as well, before they are skipped, so they cannot get
        // round the limit.
        if (!fWhole || ++nLines > nHTTPMaxHeaderLines) {
            if (pfTooLarge) *pfTooLarge = true;
            return nLen;
        }
        const size_t nColon = strLine.find(':');
        if (nColon == std::string::npos) continue;
        std::string strName = Trim(strLine.substr(0, nColon));
        for (char& c : strName)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Trimming also drops the carriage return left at the end of the line.
        std::string strValue = Trim(strLine.substr(nColon + 1));
        if (strName == "content-length") nLen = LeadingNumber(strValue, true);
        mapHeaders[strName] = std::move(strValue);
    }
    return nLen;
}

CHTTPHead ReadHTTPHead(std::istream& stream, HTTPHeaderMap& mapHeaders) {
    CHTTPHead head;
    mapHeaders.clear();
    head.nStatus = ReadHTTPStatus(stream, head.nProto, &head.fTooLarge);
    // The rest of an overlong first line is still in the stream and would be misread as headers.
    if (head.fTooLarge) return head;
    head.nContentLength = ReadHTTPHeaders(stream, mapHeaders, &head.fTooLarge);
    return head;
}

int ReadHTTPBody(std::istream& stream, const CHTTPHead& head, HTTPHeaderMap& mapHeaders, std::string& strBody,
                 bool* pfShortRet) {
    strBody.clear();
    if (pfShortRet) *pfShortRet = false;
    // The cast turns a negative length into a huge one, -1 into 4294967295, so one comparison
    // covers both ends. This return comes before the connection header is settled.
    if (static_cast<unsigned int>(head.nContentLength) > nHTTPMaxBody) return 500;
    // The buffer grows with the bytes that come, not with the length the sender announces.
    const auto nLength = static_cast<size_t>(std::max(head.nContentLength, 0));
    // peek alone asks the device for more, and readsome takes only what the buffer holds. A read
    // that meets a device failing at the end of the connection (as ours do) is left with a count
    // of 0 in libstdc++, though bytes came before the failure; this way every byte is counted.
    while (strBody.size() < nLength) {
        // Waits for at least one byte when the buffer is empty; without it readsome would find
        // nothing and the loop would end early.
        if (std::istream::traits_type::eq_int_type(stream.peek(), std::istream::traits_type::eof())) break;
        const size_t nHave = strBody.size();
        const std::streamsize nBuffered = std::max<std::streamsize>(stream.rdbuf()->in_avail(), 1);
        // The smallest of three limits: the chunk size, the bytes still due and the bytes
        // buffered. With 10 due and 4 buffered, and a chunk size above both, 4 are read and the
        // next round asks for the other 6.
        const size_t nChunk = std::min({nHTTPBodyChunk, nLength - nHave, static_cast<size_t>(nBuffered)});
        strBody.resize(nHave + nChunk);
        const std::streamsize nGot = stream.readsome(strBody.data() + nHave, static_cast<std::streamsize>(nChunk));
        // Cuts the body back to the bytes received, so its size is a true count for the loop and
        // the check below.
        strBody.resize(nHave + static_cast<size_t>(std::max<std::streamsize>(nGot, 0)));
        if (nGot <= 0) break;
    }
    // A caller that passes pfShortRet gets the partial body and the flag; otherwise the body is
    // filled with zero bytes to the announced length.
    if (strBody.size() < nLength) {
        if (pfShortRet) {
            *pfShortRet = true;
        } else {
            strBody.resize(nLength, '\0');
        }
    }
    // Creates the entry when the header is absent, so callers find one of the two words here.
    // Other values give way to the protocol's default: keep-alive from HTTP/1.1 on, close for 1.0.
    std::string& strConnection = mapHeaders["connection"];
    if (strConnection != "close" && strConnection != "keep-alive")
        strConnection = head.nProto >= 1 ? "keep-alive" : "close";
    return head.nStatus;
}

int ReadHTTPMessage(std::istream& stream, HTTPHeaderMap& mapHeaders, std::string& strBody) {
    // Needed for the early return below, which does not reach the clearing in ReadHTTPBody.
    strBody.clear();
    const CHTTPHead head = ReadHTTPHead(stream, mapHeaders);
    if (head.fTooLarge) return 500;
    return ReadHTTPBody(stream, head, mapHeaders, strBody);
}

std::string FormatHTTPDate() {
    static constexpr const char* vpszDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* vpszMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t nTime = static_cast<time_t>(GetUnixTime());
    struct tm tmUtc {};
    gmtime_r(&nTime, &tmUtc);
    // tm_year counts from 1900 and tm_mon from 0. Time 0 gives "Thu, 01 Jan 1970 00:00:00 +0000";
    // the fixed offset is right because gmtime_r yields UTC.
    return FormatString("%s, %02d %s %d %02d:%02d:%02d +0000", vpszDays[tmUtc.tm_wday % 7], tmUtc.tm_mday,
                        vpszMonths[tmUtc.tm_mon % 12], tmUtc.tm_year + 1900, tmUtc.tm_hour, tmUtc.tm_min,
                        tmUtc.tm_sec);
}

// For 401 strBody and fKeepAlive are ignored and the fixed page is sent. The body is appended
// after formatting, so a percent sign in it is not taken as a format directive.
std::string MakeHTTPReply(int nStatus, const std::string& strBody, bool fKeepAlive) {
    if (nStatus == 401) {
        return FormatString(
                   "HTTP/1.0 401 Authorization Required\r\n"
                   "Date: %s\r\n"
                   "Server: tarmelon-json-rpc/%s\r\n"
                   "WWW-Authenticate: Basic realm=\"jsonrpc\"\r\n"
                   "Content-Type: text/html\r\n"
                   "Content-Length: %zu\r\n"
                   "\r\n",
                   FormatHTTPDate().c_str(), GetBuildVersion().c_str(), sizeof(pszUnauthorizedPage) - 1) +
               pszUnauthorizedPage;
    }
    return FormatString(
               "HTTP/1.1 %d %s\r\n"
               "Date: %s\r\n"
               "Connection: %s\r\n"
               "Content-Length: %zu\r\n"
               "Content-Type: application/json\r\n"
               "Server: tarmelon-json-rpc/%s\r\n"
               "\r\n",
               nStatus, HTTPStatusText(nStatus), FormatHTTPDate().c_str(), fKeepAlive ? "keep-alive" : "close",
               strBody.size(), GetBuildVersion().c_str()) +
           strBody;
}

bool CheckHTTPAuth(const HTTPHeaderMap& mapHeaders) {
    const auto it = mapHeaders.find("authorization");
    // The scheme is compared with its case and its blank; a match guarantees six characters, so
    // substr(6) below cannot throw.
    if (it == mapHeaders.end() || it->second.compare(0, 6, "Basic ") != 0) return false;
    const std::string strUserPass = Base64Decode(Trim(it->second.substr(6)));
    // Compare digests, so the time taken tells nothing about where the texts differ or how long
    // the expected one is.
    const uint256 hashGiven = Hash256(strUserPass);
    const uint256 hashExpected = Hash256(strRPCAuth);
    // Both digests have the same size, and CRYPTO_memcmp reads them to the end whether or not an
    // early byte differs.
    return CRYPTO_memcmp(hashGiven.begin(), hashExpected.begin(), hashGiven.size()) == 0;
}
