#pragma once
// Used by the app and rpc tests and the benchmarks: the client end of one RPC connection, plain or
// TLS, as the command-line client has it, with helpers to post requests and read replies.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/system/system_error.hpp>

#include <string>

#include "core/encoding.h"
#include "rpc/http.h"
#include "rpc/sslstream.h"

namespace testclient {

// Every read and write gives up after this long, so a test never waits without bound.
inline constexpr int64_t CLIENT_TIMEOUT_MILLIS = 10000;

struct CReply {
    int nStatus = 0;
    HTTPHeaderMap mapHeaders;
    std::string strBody;
};

struct CTestClient {
    boost::asio::io_context ioContext;
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
    SSLStream sslStream{ioContext, context};
    SSLIOStreamDevice device;
    boost::iostreams::stream<SSLIOStreamDevice> stream;

    explicit CTestClient(bool fUseSSL, int64_t nTimeoutMillis = CLIENT_TIMEOUT_MILLIS)
        : device(ioContext, sslStream, fUseSSL, nTimeoutMillis), stream(device) {}

    bool Connect(uint16_t nPort) { return device.Connect("127.0.0.1", std::to_string(nPort)); }

    // Sends one POST with strBody; strAuth "user:password" (empty: no Authorization header);
    // strExtraHeaders are complete lines ("Connection: close\r\n").
    void Post(const std::string& strBody, const std::string& strAuth, const std::string& strExtraHeaders = "") {
        stream << "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        if (!strAuth.empty()) stream << "Authorization: Basic " << Base64Encode(strAuth) << "\r\n";
        stream << strExtraHeaders << "Content-Length: " << strBody.size() << "\r\n\r\n" << strBody << std::flush;
    }

    CReply Read() {
        CReply reply;
        reply.nStatus = ReadHTTPMessage(stream, reply.mapHeaders, reply.strBody);
        return reply;
    }

    // True when the server has closed the connection: nothing more arrives. False when something
    // arrives, or when the wait for either ran out (the connection is still open).
    bool AtEnd() {
        stream.clear();
        stream.exceptions(std::ios::badbit);  // the device's error comes out instead of a bare failure
        bool fEnd = false;
        try {
            fEnd = stream.peek() == std::char_traits<char>::eof();
        } catch (const boost::system::system_error& e) {
            fEnd = e.code() != boost::asio::error::timed_out;
        }
        stream.exceptions(std::ios::goodbit);
        return fEnd;
    }
};

}  // namespace testclient
