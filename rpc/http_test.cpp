/*
 * Checks the HTTP reader, the reply text, the date and the Basic authorization check, mostly
 * through tables of input and exact expected output. The reader is fed from string streams where
 * only the text matters, from a loopback connection where timing and leftover bytes matter, and
 * from a device that throws at its end. The Read helpers bundle the outputs of ReadHTTPMessage so
 * that a case can be compared in a few lines. The reply and credential tests change global state,
 * the override time and strRPCAuth, and put it back as their last step.
 */
#include "rpc/http.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/stream.hpp>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/encoding.h"
#include "rpc/jsontext.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A connected pair of loopback sockets: the reader reads through a buffered stream, the test
// writes raw bytes on the other end (from a thread of its own where the bytes outgrow the socket
// buffers). Every read gives up after 20 seconds.
class CLoopbackPair {
public:
    // Port 0 lets the system pick a free port, which local_endpoint then reports. One thread can
    // do both ends because the acceptor already listens: the system completes the connection
    // before accept is called. The deadline is set once, ahead of connect, so it runs from
    // construction and covers connecting and the later reads together.
    CLoopbackPair() : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), sender(io) {
        stream.expires_after(std::chrono::seconds(20));
        stream.connect(acceptor.local_endpoint());
        acceptor.accept(sender);
    }
    // Joins before the members are destroyed: the thread still uses sender, and destroying a
    // joinable std::thread would terminate the process.
    ~CLoopbackPair() {
        if (writer.joinable()) writer.join();
    }

    std::istream& Stream() { return stream; }

    // Writes str, then ends the connection's sending side when fEnd is set.
    void Send(const std::string& str, bool fEnd = false) {
        // Blocks until the whole text is handed over, so text larger than the socket buffers needs
        // a reader at work on another thread.
        asio::write(sender, asio::buffer(str));
        // Ends only the sending direction: the reader gets the bytes already written and then the
        // end of the stream.
        if (fEnd) sender.shutdown(tcp::socket::shutdown_send);
    }
    // The thread owns its copy of the text, so the caller's string may go away. Use it once per
    // pair, since assigning to a writer that is still joinable terminates the process.
    void SendInBackground(std::string str, bool fEnd) {
        writer = std::thread([this, str = std::move(str), fEnd] { Send(str, fEnd); });
    }

private:
    // Declared first because acceptor and sender are built on it and must be destroyed before it.
    asio::io_context io;
    tcp::acceptor acceptor;
    tcp::socket sender;
    tcp::iostream stream;
    std::thread writer;
};

struct CMessage {
    int nStatus;
    HTTPHeaderMap mapHeaders;
    std::string strBody;
};

// Reads one message and leaves the stream just behind it, so repeated calls on one stream walk
// through a keep-alive connection.
CMessage Read(std::istream& stream) {
    CMessage message;
    message.nStatus = ReadHTTPMessage(stream, message.mapHeaders, message.strBody);
    return message;
}

CMessage Read(const std::string& strText) {
    std::istringstream stream(strText);
    return Read(stream);
}

// Each case gives the raw text and everything the reader must make of it, including the
// "connection" entry that the reader adds when none was sent.
TEST(HTTPReader, MessagesAndConnectionNormalising) {
    struct Case {
        std::string strText;
        int nStatus;
        HTTPHeaderMap mapHeaders;
        std::string strBody;
    };
    // The body cases turn on the length. "hello!" with length 5 yields "hello"; "junk" counts as
    // 0, so "xx" stays unread. 33554433 is one above the limit, and -1 taken as unsigned 32 bits
    // is 4294967295, also above it, so both give 500 with no "connection" entry added.
    const Case vCases[] = {
        {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}",
         0,
         {{"host", "127.0.0.1"}, {"content-length", "2"}, {"connection", "keep-alive"}},
         "{}"},
        {"POST / HTTP/1.0\r\n\r\n", 0, {{"connection", "close"}}, ""},
        // Only the exact lower-case values are kept.
        {"POST / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 0, {{"connection", "close"}}, ""},
        {"POST / HTTP/1.1\r\nConnection: Close\r\n\r\n", 0, {{"connection", "keep-alive"}}, ""},
        {"POST / HTTP/1.1\r\nConnection: close\r\n\r\n", 0, {{"connection", "close"}}, ""},
        {"POST / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, {{"connection", "keep-alive"}}, ""},
        // Names in any case and without a blank; a second colon belongs to the value; lines
        // without a colon are skipped; the last of two equal names wins; bare line feeds work.
        {"HTTP/1.1 200 OK\nCONTENT-LENGTH:5\n  X-Note :  a: b \t\nno colon here\nx-note: last\n\nhello!",
         200,
         {{"content-length", "5"}, {"x-note", "last"}, {"connection", "keep-alive"}},
         "hello"},
        {"HTTP/1.0 401 Authorization Required\r\nX: 1\r\n\r\n", 401, {{"x", "1"}, {"connection", "close"}}, ""},
        {"HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", 404, {{"content-length", "0"}, {"connection", "keep-alive"}}, ""},
        // A word that starts with digits; a line without "HTTP/1." counts as version 0.
        {"GET 302abc\r\n\r\n", 302, {{"connection", "close"}}, ""},
        // No blank in the first line: 500, but the headers are still read.
        {"GARBAGE\r\nA: b\r\n\r\n", 500, {{"a", "b"}, {"connection", "close"}}, ""},
        // An ended stream: an empty first line and no headers.
        {"", 500, {{"connection", "close"}}, ""},
        // Too long: no body, no normalising.
        {"POST / HTTP/1.1\r\nContent-Length: 33554433\r\n\r\nxx", 500, {{"content-length", "33554433"}}, ""},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\nxx", 500, {{"content-length", "-1"}}, ""},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\nxx", 500, {{"content-length", "99999999999999"}}, ""},
        {"POST / HTTP/1.1\r\nContent-Length: junk\r\n\r\nxx", 0, {{"content-length", "junk"}, {"connection", "keep-alive"}}, ""},
    };
    for (const Case& c : vCases) {
        const CMessage message = Read(c.strText);
        EXPECT_EQ(message.nStatus, c.nStatus) << c.strText;
        // Compares the whole map, so a header too many fails as well as one missing or wrong.
        EXPECT_EQ(message.mapHeaders, c.mapHeaders) << c.strText;
        EXPECT_EQ(message.strBody, c.strBody) << c.strText;
    }
}

TEST(HTTPReader, StatusLineAndVersion) {
    struct Case {
        std::string strLine;
        int nStatus;
        int nProto;  // -1: left alone
    };
    // The version is the whole number after "HTTP/1.", so "HTTP/1.12" gives 12, while "HTTP/2"
    // lacks that prefix and gives 0. A first line with a single word or none gives 500 and must
    // not touch the version.
    const Case vCases[] = {
        {"POST / HTTP/1.1\r\n", 0, 1},
        {"POST / HTTP/1.0\r\n", 0, 0},
        {"HTTP/1.1 200 OK\r\n", 200, 1},
        {"HTTP/1.12 200 OK\r\n", 200, 12},
        {"HTTP/2 200\r\n", 200, 0},
        {"POST  HTTP/1.1\r\n", 0, 1},
        {"HTTP/1.1\r\n", 500, -1},
        {"\r\n", 500, -1},
    };
    for (const Case& c : vCases) {
        std::istringstream stream(c.strLine);
        // No line in the table yields -1 as a version, so finding it afterwards shows that nProto
        // was not written.
        int nProto = -1;
        EXPECT_EQ(ReadHTTPStatus(stream, nProto), c.nStatus) << c.strLine;
        EXPECT_EQ(nProto, c.nProto) << c.strLine;
    }
}

TEST(HTTPReader, LineLimits) {
    // Two bytes for "a:" and 8190 for the value make 8192.
    const std::string strLong(nHTTPMaxLine - 2, 'v');  // "a:" + value = exactly the limit
    std::string strHeaders;
    // Exactly the 100 header lines allowed; the cases below append one more to cross the limit.
    for (int i = 0; i < nHTTPMaxHeaderLines; i++) strHeaders += "h" + std::to_string(i) + ": x\r\n";

    struct Case {
        std::string strText;
        bool fTooLarge;
    };
    // The line feed is not counted but a carriage return is: the same 8192-byte line passes with
    // "\n" and fails with "\r\n", being 8193 bytes then. A line without a colon counts towards the
    // 100 although it is skipped, while the empty line that ends the headers does not.
    const Case vCases[] = {
        {"POST / HTTP/1.1\r\na:" + strLong + "\n\n", false},
        {"POST / HTTP/1.1\r\na:" + strLong + "v\n\n", true},
        {"POST / HTTP/1.1\r\na:" + strLong + "\r\n\r\n", true},
        {"POST /" + std::string(nHTTPMaxLine, 'p') + " HTTP/1.1\r\n\r\n", true},
        {"POST / HTTP/1.1\r\n" + strHeaders + "\r\n", false},
        {"POST / HTTP/1.1\r\n" + strHeaders + "one: more\r\n\r\n", true},
        {"POST / HTTP/1.1\r\n" + strHeaders + "no colon\r\n\r\n", true},
    };
    for (const Case& c : vCases) {
        std::istringstream stream(c.strText);
        HTTPHeaderMap mapHeaders;
        const CHTTPHead head = ReadHTTPHead(stream, mapHeaders);
        // Reports the size, as the text of a case can run to several kilobytes.
        EXPECT_EQ(head.fTooLarge, c.fTooLarge) << c.strText.size();
        // Reads the text again from a new stream, since the head has been consumed from the first,
        // to see that ReadHTTPMessage turns the same limit into status 500.
        const CMessage message = Read(c.strText);
        if (c.fTooLarge) {
            EXPECT_EQ(message.nStatus, 500);
        } else {
            EXPECT_EQ(message.nStatus, 0);
            EXPECT_EQ(message.mapHeaders.at("connection"), "keep-alive");
        }
    }
}

// The order of steps is the point: the body is sent only after the head has been returned. A head
// reader that waited for body bytes would hang here until the stream's deadline.
TEST(HTTPReader, HeadBeforeBodyOverSocket) {
    CLoopbackPair pair;
    pair.Send("POST / HTTP/1.1\r\nAuthorization: Basic eDp5\r\nContent-Length: 4\r\n\r\n");
    HTTPHeaderMap mapHeaders;
    const CHTTPHead head = ReadHTTPHead(pair.Stream(), mapHeaders);
    EXPECT_FALSE(head.fTooLarge);
    EXPECT_EQ(head.nProto, 1);
    EXPECT_EQ(head.nContentLength, 4);
    EXPECT_EQ(mapHeaders.at("authorization"), "Basic eDp5");
    // The body has not been sent yet: the head alone came back.
    pair.Send("[1]\n");
    std::string strBody;
    // The status and the keep-alive default both come from the head read earlier: nStatus 0 is
    // handed back, and nProto 1 makes a missing "connection" value "keep-alive".
    EXPECT_EQ(ReadHTTPBody(pair.Stream(), head, mapHeaders, strBody), 0);
    EXPECT_EQ(strBody, "[1]\n");
    EXPECT_EQ(mapHeaders.at("connection"), "keep-alive");
}

TEST(HTTPReader, KeepAliveMessagesAndShortBodyOverSocket) {
    CLoopbackPair pair;
    // Both messages go out in one write, so the first read must stop after exactly 5 body bytes or
    // the second request line would be damaged. The second announces 10 bytes but the connection
    // ends after 5.
    pair.Send(
        "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nfirst"
        "POST / HTTP/1.1\r\ncontent-LENGTH: 10\r\nConnection: close\r\n\r\nshort",
        true);
    const CMessage first = Read(pair.Stream());
    EXPECT_EQ(first.strBody, "first");
    EXPECT_EQ(first.mapHeaders.at("connection"), "keep-alive");
    const CMessage second = Read(pair.Stream());
    EXPECT_EQ(second.nStatus, 0);
    // The explicit length 10 is needed because the literal contains zero bytes; built from the
    // pointer alone, the string would end at "short".
    EXPECT_EQ(second.strBody, std::string("short\0\0\0\0\0", 10));
    EXPECT_EQ(second.mapHeaders.at("connection"), "close");
    // After the end of the connection: an empty message.
    const CMessage third = Read(pair.Stream());
    // The empty first line has fewer than two words, hence 500, and the version stays 0, hence
    // "close".
    EXPECT_EQ(third.nStatus, 500);
    EXPECT_EQ(third.mapHeaders, (HTTPHeaderMap{{"connection", "close"}}));
}

// The announced length reserves nothing: a sender that announces the largest body and sends a
// few bytes costs about those bytes.
TEST(HTTPReader, ShortBodyOfTheLargestAnnouncedLengthIsReportedNotReserved) {
    // 33554432 is the largest length accepted, so the limit check passes and the reader really
    // starts on the body, of which 17 bytes exist.
    const std::string strText = "POST / HTTP/1.1\r\nContent-Length: 33554432\r\n\r\n{\"method\":\"stop\"}";
    std::istringstream stream(strText);
    HTTPHeaderMap mapHeaders;
    const CHTTPHead head = ReadHTTPHead(stream, mapHeaders);
    std::string strBody;
    bool fShort = false;
    EXPECT_EQ(ReadHTTPBody(stream, head, mapHeaders, strBody, &fShort), 0);
    EXPECT_TRUE(fShort);
    EXPECT_EQ(strBody, "{\"method\":\"stop\"}");
    // The size alone would not reveal a large reservation, so the capacity is checked: at most
    // 131072 bytes for a body announced as 33554432.
    EXPECT_LE(strBody.capacity(), 2 * nHTTPBodyChunk);

    // A whole body is no short one.
    std::istringstream whole("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    const CHTTPHead headWhole = ReadHTTPHead(whole, mapHeaders);
    // fShort is still true and strBody still filled from the read above, so this also shows that a
    // complete read resets both.
    EXPECT_EQ(ReadHTTPBody(whole, headWhole, mapHeaders, strBody, &fShort), 0);
    EXPECT_FALSE(fShort);
    EXPECT_EQ(strBody, "{}");
}

// A source that hands out its text in pieces, as a socket does, and then fails the way the
// connection's device does at the end of the connection: it throws. Copies share the text.
class CThrowingAtEndSource {
public:
    using char_type = char;
    using category = boost::iostreams::source_tag;

    // Kept outside the source because the stream works on a copy of its device; the read position
    // has to be common to the copies. It must outlive the stream that uses it.
    struct CText {
        std::string str;
        size_t nPos = 0;
    };
    explicit CThrowingAtEndSource(CText& textIn) : pText(&textIn) {}

    // Returns at most 1000 bytes however many are asked for, so a body piece of 65536 bytes takes
    // many calls. At the end it throws instead of returning -1, the usual end mark of a Boost
    // source; std::istream's own read functions turn such an exception into a failed stream.
    std::streamsize read(char* s, std::streamsize n) {
        if (pText->nPos == pText->str.size()) throw std::runtime_error("read_some: End of file");
        const size_t nPiece = std::min({static_cast<size_t>(n), pText->str.size() - pText->nPos, size_t{1000}});
        pText->str.copy(s, nPiece, pText->nPos);
        pText->nPos += nPiece;
        return static_cast<std::streamsize>(nPiece);
    }

private:
    CText* pText;
};

// A body shorter than its announced length by each shortfall, over a device that throws at the
// end: every byte that came is kept, the JSON value in them is read, only the missing ones are
// zero bytes (or left out when the caller asks for the bytes that came).
TEST(HTTPReader, ShortBodyOverAThrowingDeviceKeepsEveryByteThatCame) {
    const std::string strSmall = R"({"result":"abc","error":null,"id":1})";
    // 100033 bytes in all, more than one nHTTPBodyChunk, so the end can fall inside a later piece;
    // the small text of 36 bytes stays within the first.
    const std::string strLarge = R"({"result":")" + std::string(100000, 'a') + R"(","error":null,"id":1})";
    for (const std::string* pstrBody : {&strSmall, &strLarge}) {
        CJsonValue valueExpected;
        ASSERT_TRUE(ReadJson(*pstrBody, valueExpected));
        // Nothing missing, a single byte missing, and a whole piece missing.
        for (const size_t nShort : {size_t{0}, size_t{1}, size_t{65536}}) {
            SCOPED_TRACE(std::to_string(pstrBody->size()) + " bytes short by " + std::to_string(nShort));
            const std::string strText = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                        std::to_string(pstrBody->size() + nShort) + "\r\n\r\n" + *pstrBody;
            {
                // A new text for each block, since reading moves nPos to the end.
                CThrowingAtEndSource::CText text{strText};
                boost::iostreams::stream<CThrowingAtEndSource> stream(text);
                const CMessage message = Read(stream);
                EXPECT_EQ(message.nStatus, 200);
                // Compared inside EXPECT_TRUE so that a failure does not print 100000 characters.
                EXPECT_TRUE(message.strBody == *pstrBody + std::string(nShort, '\0'));
                CJsonValue value;
                // The padded body is parsed as it is: the zero bytes after the closing brace must
                // not stop ReadJson from delivering the value.
                ASSERT_TRUE(ReadJson(message.strBody, value));
                EXPECT_EQ(value, valueExpected);
            }
            {
                CThrowingAtEndSource::CText text{strText};
                boost::iostreams::stream<CThrowingAtEndSource> stream(text);
                HTTPHeaderMap mapHeaders;
                const CHTTPHead head = ReadHTTPHead(stream, mapHeaders);
                std::string strBody;
                bool fShort = false;
                EXPECT_EQ(ReadHTTPBody(stream, head, mapHeaders, strBody, &fShort), 200);
                // With nothing missing the flag must stay false, even though the source has no
                // byte left after the body.
                EXPECT_EQ(fShort, nShort > 0);
                EXPECT_TRUE(strBody == *pstrBody);
            }
        }
    }
}

TEST(HTTPReader, BodyLimitOverSocket) {
    {
        CLoopbackPair pair;
        std::string strBody(nHTTPMaxBody, 'b');
        // A distinct last byte makes a body that lost or misplaced its end compare unequal.
        strBody.back() = 'e';
        // 32 MiB outgrow the socket buffers: sent from this thread, the write would block before
        // the reading below could start.
        pair.SendInBackground("POST / HTTP/1.1\r\nContent-Length: 33554432\r\n\r\n" + strBody, true);
        const CMessage message = Read(pair.Stream());
        EXPECT_EQ(message.nStatus, 0);
        EXPECT_TRUE(message.strBody == strBody);
    }
    {
        CLoopbackPair pair;
        // The text after the refused head is itself a request, so that a further read can prove it
        // was left in the stream.
        pair.Send("POST / HTTP/1.1\r\nContent-Length: 33554433\r\n\r\nPOST / HTTP/1.1\r\n\r\n");
        const CMessage message = Read(pair.Stream());
        EXPECT_EQ(message.nStatus, 500);
        EXPECT_TRUE(message.strBody.empty());
        EXPECT_EQ(message.mapHeaders.count("connection"), 0u);
        // The body is left unread in the stream.
        EXPECT_EQ(Read(pair.Stream()).mapHeaders.at("connection"), "keep-alive");
    }
}

TEST(HTTPReply, ByteForByte) {
    // Fixes the clock so that the Date header, and with it the whole reply, can be compared byte
    // for byte.
    SetOverrideTime(1356048000);
    const std::string strDate = "Fri, 21 Dec 2012 00:00:00 +0000";
    EXPECT_EQ(FormatHTTPDate(), strDate);
    EXPECT_EQ(MakeHTTPReply(200, "{\"result\":null}\n", true),
              "HTTP/1.1 200 OK\r\nDate: " + strDate +
                  "\r\nConnection: keep-alive\r\nContent-Length: 16\r\nContent-Type: application/json\r\n"
                  "Server: tarmelon-json-rpc/v0.7.0.0-unk-beta\r\n\r\n{\"result\":null}\n");
    EXPECT_EQ(MakeHTTPReply(200, "", false),
              "HTTP/1.1 200 OK\r\nDate: " + strDate +
                  "\r\nConnection: close\r\nContent-Length: 0\r\nContent-Type: application/json\r\n"
                  "Server: tarmelon-json-rpc/v0.7.0.0-unk-beta\r\n\r\n");
    struct Case {
        int nStatus;
        std::string strLine;
    };
    // 302 stands for a status without a text of its own: the line then ends in the blank after the
    // number.
    const Case vCases[] = {
        {400, "HTTP/1.1 400 Bad Request\r\n"},         {403, "HTTP/1.1 403 Forbidden\r\n"},
        {404, "HTTP/1.1 404 Not Found\r\n"},           {500, "HTTP/1.1 500 Internal Server Error\r\n"},
        {302, "HTTP/1.1 302 \r\n"},
    };
    for (const Case& c : vCases) {
        const std::string strReply = MakeHTTPReply(c.nStatus, "x", false);
        EXPECT_EQ(strReply.substr(0, c.strLine.size()), c.strLine);
        EXPECT_EQ(strReply.substr(c.strLine.size()),
                  "Date: " + strDate +
                      "\r\nConnection: close\r\nContent-Length: 1\r\nContent-Type: application/json\r\n"
                      "Server: tarmelon-json-rpc/v0.7.0.0-unk-beta\r\n\r\nx");
    }

    const std::string strPage =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
        "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
        "<HTML>\r\n<HEAD>\r\n<TITLE>Error</TITLE>\r\n"
        "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
        "</HEAD>\r\n<BODY><H1>401 Unauthorized.</H1></BODY>\r\n</HTML>\r\n";
    // Checks the expected page itself, because the Content-Length in the expected reply below is
    // written out as 296.
    EXPECT_EQ(strPage.size(), 296u);
    const std::string str401 = "HTTP/1.0 401 Authorization Required\r\nDate: " + strDate +
                               "\r\nServer: tarmelon-json-rpc/v0.7.0.0-unk-beta\r\n"
                               "WWW-Authenticate: Basic realm=\"jsonrpc\"\r\nContent-Type: text/html\r\n"
                               "Content-Length: 296\r\n\r\n" +
                               strPage;
    EXPECT_EQ(MakeHTTPReply(401, "", false), str401);
    // Neither the body nor the keep-alive flag may change the 401 reply.
    EXPECT_EQ(MakeHTTPReply(401, "ignored body", true), str401);

    // The reply reads back through the reader.
    const CMessage message = Read(MakeHTTPReply(404, "{}", true));
    EXPECT_EQ(message.nStatus, 404);
    EXPECT_EQ(message.strBody, "{}");
    EXPECT_EQ(message.mapHeaders.at("connection"), "keep-alive");
    // Set back so that this test's time does not carry over into later tests.
    SetOverrideTime(0);
}

TEST(HTTPReply, DateNames) {
    // 951868799 is the last second of a leap day, where an error of one second or one day would
    // show in the date. The smallest time is 1, since 0 is the value used to reset the override.
    const std::pair<int64_t, std::string> vCases[] = {
        {1700000000, "Tue, 14 Nov 2023 22:13:20 +0000"},
        {951868799, "Tue, 29 Feb 2000 23:59:59 +0000"},
        {1, "Thu, 01 Jan 1970 00:00:01 +0000"},
    };
    for (const auto& [nTime, strDate] : vCases) {
        SetOverrideTime(nTime);
        EXPECT_EQ(FormatHTTPDate(), strDate);
    }
    SetOverrideTime(0);
}

TEST(HTTPAuth, BasicCredentials) {
    // CheckHTTPAuth compares with this global, so it must be set before the first case runs.
    strRPCAuth = "user:pass";
    const std::string strGood = Base64Encode(strRPCAuth);
    struct Case {
        const char* pszHeader;  // nullptr: no authorization header
        std::string strValue;
        bool fAccepted;
    };
    // "passx" and "pas" differ from the credentials only in length, so a comparison limited to the
    // shorter text would wrongly accept them. The scheme must be spelled "Basic" with a blank
    // after it, extra blanks around the value are trimmed, and text from a "!" on does not count.
    const Case vCases[] = {
        {"authorization", "Basic " + strGood, true},
        {"authorization", "Basic   " + strGood + " \t ", true},
        {"authorization", "Basic " + strGood + "!ignored", true},
        {"authorization", "basic " + strGood, false},
        {"authorization", "BASIC " + strGood, false},
        {"authorization", "Basic" + strGood, false},
        {"authorization", "Bearer " + strGood, false},
        {"authorization", "Basic " + Base64Encode("user:passx"), false},
        {"authorization", "Basic " + Base64Encode("user:pas"), false},
        {"authorization", "Basic " + Base64Encode("User:pass"), false},
        {"authorization", "Basic ", false},
        {"authorization", "", false},
        {"Authorization", "Basic " + strGood, false},  // the reader lower-cases names; the map is exact
        {nullptr, "", false},
    };
    for (const Case& c : vCases) {
        HTTPHeaderMap mapHeaders{{"connection", "close"}};
        // With a null name the map holds only "connection", which tests a request without
        // credentials.
        if (c.pszHeader) mapHeaders[c.pszHeader] = c.strValue;
        EXPECT_EQ(CheckHTTPAuth(mapHeaders), c.fAccepted) << c.strValue;
    }
    strRPCAuth.clear();
}

}  // namespace
