#pragma once
// The byte device below the HTTP streams of the RPC server and the command-line client: one TCP
// connection, either plain or wrapped in TLS, read and written as a buffered iostream, so the
// HTTP code never knows which of the two it uses.
//
// With TLS the handshake runs once, on the first read or write, in the role that operation
// implies: the side that reads first (the server, which reads a request before it answers) is
// the TLS server, the side that writes first (the client) the TLS client. Neither names its role.
//
// Every read, write and handshake runs on the connection's own I/O context and is bounded by the
// device's time-out when it has one; an operation that takes longer is cancelled and fails with
// timed_out. Anything posted to that context from another thread runs inside the next operation
// (the shutdown closes idle server connections that way).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/iostreams/categories.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>

using SSLStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// The device. Does not own the I/O context or the TLS stream; both outlive it. The TLS stream
// always exists (it holds the socket); without TLS only its socket is used. Used by one thread
// at a time. Copied into the iostream above it, so copy only before the first operation.
class SSLIOStreamDevice {
public:
    using char_type = char;
    using category = boost::iostreams::bidirectional_device_tag;

    // nTimeoutMillis bounds every single read, write and handshake; 0 means no bound.
    SSLIOStreamDevice(boost::asio::io_context& ioContextIn, SSLStream& streamIn, bool fUseSSLIn,
                      int64_t nTimeoutMillisIn = 0);

    // One read of whatever is available, up to n bytes (handshake first, as the TLS server).
    // Returns at least 1. A failure, the end of the connection included, throws
    // boost::system::system_error ("read_some", or "handshake"); the iostream above turns it
    // into its failed state and the end of input.
    std::streamsize read(char* s, std::streamsize n);

    // Writes all n bytes (handshake first, as the TLS client) and returns n. A failure throws
    // boost::system::system_error ("write", or "handshake").
    std::streamsize write(const char* s, std::streamsize n);

    // Resolves strHost and strPort (a number or a service name; any address family) and tries
    // the resolved endpoints in the resolver's order until one accepts. True when connected;
    // false when every attempt failed or nothing was resolved. A failed resolution throws the
    // resolver's boost::system::system_error; so does a failure to close the socket between
    // attempts ("close"). No TLS handshake happens here.
    bool Connect(const std::string& strHost, const std::string& strPort);

private:
    void Handshake(boost::asio::ssl::stream_base::handshake_type role);

    boost::asio::io_context& ioContext;
    SSLStream& stream;
    bool fNeedHandshake;  // cleared before the attempt: a failed handshake is never repeated
    bool fUseSSL;
    int64_t nTimeoutMillis;
};
