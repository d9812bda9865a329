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
// from the listener's context. Every live object is listed for CloseIdleRPCConnections and
// MakeRoomForRPCConnection.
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

    // The listener marks the connection when it hands it to a thread; from then on, until its
    // first request is complete and authorized, it may be chosen to make room (see
    // MakeRoomForRPCConnection).
    void MarkServed();
    // The serving thread marks the connection once a request's authorization is checked and its
    // whole body read; it is never chosen after that. False when it was chosen first: the
    // connection must end without running the request.
    bool MarkAuthorized();

private:
    friend void CloseIdleRPCConnections();
    friend bool MakeRoomForRPCConnection(int nMaxEnding);
    friend int CountRPCConnectionsEnding();
    void EndWaitSoon();

    boost::asio::io_context ioContext{1};
    SSLStream sslStream;
    SSLIOStreamDevice device;
    boost::iostreams::stream<SSLIOStreamDevice> stream;
    std::atomic<bool> fWaitingForRequest{false};
    // Guarded by the list of open connections' mutex.
    uint64_t nServedSequence = 0;  // order of the hand-off to a thread; 0 before it
    bool fAuthorized = false;
    bool fChosenToEnd = false;
};

// Ends every connection that is waiting for its next request: its pending (or next) read sees
// the end of the connection. Connections busy with a request finish it; their thread then sees
// fShuttingDown. Called by the shutdown after it sets fShuttingDown. Any thread.
void CloseIdleRPCConnections();

// Ends the served connection that has waited longest without a complete authorized request, so
// that a new client can be served in its place: its pending (or next) read sees the end of the
// connection, and it never runs a request. Returns false, ending nothing, when every served
// connection has completed one, or when nMaxEnding connections chosen before are still open
// (which bounds the threads a flood of connections can keep alive). Any thread.
bool MakeRoomForRPCConnection(int nMaxEnding);
// The connections chosen to make room that still exist: they still count among the served ones
// but will end without serving.
int CountRPCConnectionsEnding();
