/*
 * Turns asynchronous socket and TLS operations into blocking calls with a time limit, by running
 * the connection's I/O context on the calling thread. Reads and writes first pass through the
 * handshake, which does nothing after its first call, and then take their bound from the time-out
 * and the deadline. A failure that leaves the connection unusable is stored, and asking for the
 * next bound throws it again. Connecting stands apart: it heeds the time-out, but neither the
 * deadline nor a stored failure.
 */
#include "rpc/sslstream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>

#include "core/clock.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Starts one asynchronous operation through fnStart (which is handed the completion to pass on)
// and runs the context until it completes or nTimeoutMillis pass; a late operation is cancelled
// and reported as timed_out. Returns the operation's error and stores its byte count.
template <typename StartOp>
error_code RunBounded(asio::io_context& ioContext, tcp::socket& socket, int64_t nTimeoutMillis,
                      StartOp fnStart, std::size_t& nBytes) {
    error_code ec;
    bool fDone = false;
    fnStart([&](const error_code& ecDone, std::size_t n) {
        ec = ecDone;
        nBytes = n;
        fDone = true;
    });
    // A context that ran out of work in an earlier operation stays stopped; without this, running
    // it would return at once.
    ioContext.restart();
    if (nTimeoutMillis > 0) {
        ioContext.run_for(std::chrono::milliseconds(nTimeoutMillis));
    } else {
        ioContext.run();
    }
    if (fDone) return ec;
    error_code ecIgnored;
    socket.cancel(ecIgnored);
    // The completion writes to locals of this frame and the operation may still use the caller's
    // buffer, so it has to finish before this returns.
    ioContext.restart();
    ioContext.run();  // the cancelled operation completes now
    return asio::error::timed_out;
}

}  // namespace

SSLIOStreamDevice::SSLIOStreamDevice(asio::io_context& ioContextIn, SSLStream& streamIn, bool fUseSSLIn,
                                     int64_t nTimeoutMillisIn)
    : ioContext(ioContextIn), stream(streamIn), fNeedHandshake(fUseSSLIn), fUseSSL(fUseSSLIn),
      nTimeoutMillis(nTimeoutMillisIn) {}

int64_t SSLIOStreamDevice::NextBoundMillis(const char* pszWhat) {
    if (ecUnusable) throw boost::system::system_error(ecUnusable, pszWhat);
    if (nDeadlineMillis == 0) return nTimeoutMillis;
    const int64_t nLeft = nDeadlineMillis - GetUnixTimeMicros() / 1000;
    // Zero must not reach RunBounded, which would take it as no bound at all.
    if (nLeft <= 0) throw boost::system::system_error(asio::error::timed_out, pszWhat);
    // With 600 ms left and a time-out of 1000 the bound is 600; with a time-out of 200 it is 200.
    return nTimeoutMillis > 0 ? std::min(nTimeoutMillis, nLeft) : nLeft;
}

void SSLIOStreamDevice::Fail(const error_code& ec, const char* pszWhat, bool fUnusable) {
    // Other errors, such as the end of the connection on a read, are not stored, so a later
    // operation tries the socket again.
    if (fUnusable || ec == asio::error::timed_out) ecUnusable = ec;
    throw boost::system::system_error(ec, pszWhat);
}

void SSLIOStreamDevice::Handshake(asio::ssl::stream_base::handshake_type role) {
    if (!fNeedHandshake) return;
    fNeedHandshake = false;
    // A handshake reports no byte count, so the completion below passes 0 to fit RunBounded.
    std::size_t nIgnored = 0;
    const error_code ec = RunBounded(
        ioContext, stream.next_layer(), NextBoundMillis("handshake"),
        [&](auto fnDone) { stream.async_handshake(role, [fnDone](const error_code& e) { fnDone(e, 0); }); },
        nIgnored);
    if (ec) Fail(ec, "handshake", true);
}

std::streamsize SSLIOStreamDevice::read(char* s, std::streamsize n) {
    Handshake(asio::ssl::stream_base::server);
    std::size_t nRead = 0;
    const asio::mutable_buffer buffer(s, static_cast<std::size_t>(n));
    // The bound is taken afresh after the handshake: with a time-out of 1000 and no deadline, a
    // first read may last nearly 2000 ms.
    const error_code ec = RunBounded(
        ioContext, stream.next_layer(), NextBoundMillis("read_some"),
        [&](auto fnDone) {
            if (fUseSSL) {
                stream.async_read_some(buffer, fnDone);
            } else {
                stream.next_layer().async_read_some(buffer, fnDone);
            }
        },
        nRead);
    if (ec) Fail(ec, "read_some", false);
    return static_cast<std::streamsize>(nRead);
}

std::streamsize SSLIOStreamDevice::write(const char* s, std::streamsize n) {
    Handshake(asio::ssl::stream_base::client);
    std::size_t nWritten = 0;
    const asio::const_buffer buffer(s, static_cast<std::size_t>(n));
    const error_code ec = RunBounded(
        ioContext, stream.next_layer(), NextBoundMillis("write"),
        [&](auto fnDone) {
            if (fUseSSL) {
                asio::async_write(stream, buffer, fnDone);
            } else {
                asio::async_write(stream.next_layer(), buffer, fnDone);
            }
        },
        nWritten);
    if (ec) Fail(ec, "write", false);
    // async_write completes without an error only once the whole buffer is written, so n equals
    // nWritten here.
    return n;
}

bool SSLIOStreamDevice::Connect(const std::string& strHost, const std::string& strPort) {
    tcp::resolver resolver(ioContext);
    const tcp::resolver::results_type endpoints = resolver.resolve(strHost, strPort);
    // This starting value lets the loop begin, and gives false when there are no endpoints.
    error_code ec = asio::error::host_not_found;
    for (auto it = endpoints.begin(); ec && it != endpoints.end(); ++it) {
        error_code ecClose;
        // A closed socket is reopened by async_connect for the endpoint's own protocol, so an IPv4
        // address can follow an IPv6 one.
        stream.lowest_layer().close(ecClose);
        if (ecClose) throw boost::system::system_error(ecClose, "close");
        std::size_t nIgnored = 0;
        const tcp::endpoint endpoint = it->endpoint();
        ec = RunBounded(
            ioContext, stream.next_layer(), nTimeoutMillis,
            [&](auto fnDone) {
                stream.lowest_layer().async_connect(endpoint,
                                                    [fnDone](const error_code& e) { fnDone(e, 0); });
            },
            nIgnored);
    }
    return !ec;
}
