#pragma once
// HTTP/1.1 messages as the RPC server and the command-line client exchange them: reading a
// request or reply from a stream, the server's reply text, its date, and the Basic authorization
// check. Only what these two send each other is supported: no chunked bodies, no continuation
// lines.
//
// The readers take any std::istream (a connection's buffered stream); a stream that has failed
// reads as ended. Limits: a body of at most nHTTPMaxBody bytes; a line (status or header) of at
// most nHTTPMaxLine bytes and at most nHTTPMaxHeaderLines header lines, beyond which the message
// can't be read at all and the server answers 500 and closes. Nothing here takes a lock.

#include <istream>
#include <map>
#include <string>

// Header name (lower case, trimmed) -> value (trimmed, case kept); a repeated name keeps its last
// value.
using HTTPHeaderMap = std::map<std::string, std::string>;

inline constexpr unsigned int nHTTPMaxBody = 33554432;
inline constexpr size_t nHTTPMaxLine = 8192;
inline constexpr int nHTTPMaxHeaderLines = 100;
// A body is read in pieces of at most this many bytes, its buffer growing as they come.
inline constexpr size_t nHTTPBodyChunk = 65536;

// "-rpcuser" ":" "-rpcpassword": the credentials a request must carry. Written once by the server
// before its first connection is served; read-only afterwards.
extern std::string& strRPCAuth;

// Reads the first line (a reply's status line or a request line) and returns the number at the
// start of its second blank-separated word (0 when there is none, so a request gives 0); 500
// when the line has fewer than two words. nProtoRet becomes the number after "HTTP/1." (0 without
// one) unless the result is 500. A line longer than nHTTPMaxLine sets *pfTooLarge, if given, and
// returns 500 without reading further.
int ReadHTTPStatus(std::istream& stream, int& nProtoRet, bool* pfTooLarge = nullptr);

// Reads header lines into mapHeaders up to an empty line (or "\r", or the end of the stream);
// lines without a colon are skipped. Returns the content length, the decimal number at the start
// of the last "content-length" value (0 without one; may be negative). A line longer than
// nHTTPMaxLine, or more than nHTTPMaxHeaderLines lines, sets *pfTooLarge, if given, and stops
// reading at once.
int ReadHTTPHeaders(std::istream& stream, HTTPHeaderMap& mapHeaders, bool* pfTooLarge = nullptr);

// The status line and the headers of one message, as the first half of ReadHTTPMessage, so a
// server can check the authorization before it reads a body. mapHeaders is cleared first.
struct CHTTPHead {
    int nStatus = 0;
    int nProto = 0;
    int nContentLength = 0;
    // A limit on lines was exceeded: the message can't be read, answer 500 and close.
    bool fTooLarge = false;
};
CHTTPHead ReadHTTPHead(std::istream& stream, HTTPHeaderMap& mapHeaders);

// The second half: strBody = the announced body. Returns 500 at once (reading nothing, leaving
// the headers as they are) when the length, taken as unsigned 32 bits, exceeds nHTTPMaxBody.
// Otherwise reads up to that many bytes, the buffer growing by at most nHTTPBodyChunk bytes
// beyond those received; when the stream ends (or fails) first, the bytes that never came stay
// zero bytes, unless pfShortRet is given: then it is set and strBody holds only the bytes that
// came. Then normalises "connection" to exactly "close" or "keep-alive" (any other or no value:
// "keep-alive" from HTTP/1.1 on, "close" before) and returns head.nStatus.
int ReadHTTPBody(std::istream& stream, const CHTTPHead& head, HTTPHeaderMap& mapHeaders, std::string& strBody,
                 bool* pfShortRet = nullptr);

// Both halves; a head over the limits returns 500 with nothing more read. mapHeaders and strBody
// are cleared first.
int ReadHTTPMessage(std::istream& stream, HTTPHeaderMap& mapHeaders, std::string& strBody);

// The complete reply text. Status 401 gives the fixed "HTTP/1.0 401 Authorization Required"
// reply with its 296-byte page, whatever body and keep-alive say; any other status gives
// "HTTP/1.1 <status> <text>" with Date, Connection, Content-Length, Content-Type
// application/json and Server headers, then the body.
std::string MakeHTTPReply(int nStatus, const std::string& strBody, bool fKeepAlive);

// The current time (GetUnixTime) as "%a, %d %b %Y %H:%M:%S +0000" with English names, whatever
// the process locale.
std::string FormatHTTPDate();

// True when the "authorization" value is "Basic " followed by (after trimming) the base64 of
// exactly strRPCAuth. The comparison takes the same time wherever the credentials differ.
bool CheckHTTPAuth(const HTTPHeaderMap& mapHeaders);
