#pragma once
// The RPC server's handle on one accepted client connection, and the list of open connections
// that the shutdown uses to end those waiting for a request.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/iostreams/stream.hpp>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <string>

#include "rpc/sslstream.h"

// An accepted connection: a buffered character stream in both directions and the client's
// address. Owned by the listener until a connection thread takes it; that thread deletes it.
class AcceptedConnection {
public:
    AcceptedConnection() = default;
    virtual ~AcceptedConnection() = default;
    AcceptedConnection(const AcceptedConnection&) = delete;
    AcceptedConnection& operator=(const AcceptedConnection&) = delete;

    virtual std::iostream& GetStream() = 0;
    // The client's IP address: dotted decimal for IPv4, the compressed IPv6 form otherwise.
    virtual std::string GetPeerAddress() = 0;
    // Flushes and closes the stream; the socket stays open until the object is deleted.
    virtual void Close() = 0;
};

// A connection over TCP, plain or TLS. Every one has its own I/O context, so its reads and writes
// run on the thread that serves it, bounded by the time-out; the socket is accepted into it
// from the listener's context. Every live object is listed for CloseIdleRPCConnections.
class AcceptedConnectionImpl : public AcceptedConnection {
public:
    // nTimeoutMillis bounds each read, write and handshake (0: none). The TLS context outlives
    // the connection.
    AcceptedConnectionImpl(boost::asio::ssl::context& context, bool fUseSSL, int64_t nTimeoutMillis);
    ~AcceptedConnectionImpl() override;

    std::iostream& GetStream() override { return stream; }
    std::string GetPeerAddress() override;
    void Close() override;

    // The socket the listener accepts into, and the client's endpoint the accept fills in.
    boost::asio::ip::tcp::socket& GetSocket() { return sslStream.next_layer(); }
    boost::asio::ip::tcp::endpoint peer;

    // The serving thread marks the time it waits for the next request, so the shutdown can end
    // the wait. Mark first, then test fShuttingDown, then read: either the thread sees the flag
    // or CloseIdleRPCConnections sees the mark.
    void SetWaitingForRequest(bool fWaiting) { fWaitingForRequest = fWaiting; }

    // Every later read and write must end within nMillis from now (0: no deadline); see
    // SSLIOStreamDevice::SetDeadlineMillis.
    void SetDeadlineIn(int64_t nMillis);

private:
    friend void CloseIdleRPCConnections();
    void EndWaitSoon();

    boost::asio::io_context ioContext{1};
    SSLStream sslStream;
    SSLIOStreamDevice device;
    boost::iostreams::stream<SSLIOStreamDevice> stream;
    std::atomic<bool> fWaitingForRequest{false};
};

// Ends every connection that is waiting for its next request: its pending (or next) read sees
// the end of the connection. Connections busy with a request finish it; their thread then sees
// fShuttingDown. Called by the shutdown after it sets fShuttingDown. Any thread.
void CloseIdleRPCConnections();
