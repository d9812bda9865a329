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
// timed_out. A deadline, when set, bounds the operations further: each may only last until it,
// and one started after it fails with timed_out at once. A failed handshake or an operation that
// ran out of time leaves the connection unusable: every later operation fails at once with the
// same error, so nothing (a flush in a destructor, say) waits on it again. Anything posted to that context
// from another thread runs inside the next operation (the shutdown closes idle server connections that way).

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
    // Each attempt is bounded by the time-out like any other operation.
    bool Connect(const std::string& strHost, const std::string& strPort);

    // Changes the bound of every later operation (0: none).
    void SetTimeoutMillis(int64_t nTimeoutMillisIn) { nTimeoutMillis = nTimeoutMillisIn; }
    // nDeadlineMillis on the scale of GetUnixTimeMicros() / 1000 (so tests step it with the
    // override time); 0 removes the deadline.
    void SetDeadlineMillis(int64_t nDeadlineMillisIn) { nDeadlineMillis = nDeadlineMillisIn; }

private:
    void Handshake(boost::asio::ssl::stream_base::handshake_type role);
    // The bound of the next operation, or throws timed_out for pszWhat when the deadline passed;
    // also throws the stored failure of an unusable connection.
    int64_t NextBoundMillis(const char* pszWhat);
    // Throws ec for pszWhat, first marking the connection unusable when the failure leaves it so.
    [[noreturn]] void Fail(const boost::system::error_code& ec, const char* pszWhat, bool fUnusable);

    boost::asio::io_context& ioContext;
    SSLStream& stream;
    bool fNeedHandshake;  // cleared before the attempt: a failed handshake is never repeated
    bool fUseSSL;
    int64_t nTimeoutMillis;
    int64_t nDeadlineMillis = 0;
    boost::system::error_code ecUnusable;
};
