#pragma once
// TCP sockets of the host operating system: everything the network needs of them, so that no
// code above this layer includes a system socket header. Plain functions over the system's
// descriptor; nothing here logs. A failing call returns its failure value (INVALID_SOCKET, false,
// -1) and leaves the reason in GetLastSocketError(), an errno value. Every socket this layer
// creates or accepts is closed across exec, so commands the node runs inherit none of them.
//
// Waiting uses poll, so any descriptor number can be watched. Sends never raise SIGPIPE: a send
// to a peer that closed its end fails with an error instead of ending the process.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A socket handle. The invalid value has all bits set, as on the platforms this node came from.
using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// The errno values that take the place of the Windows socket error codes (checked against the
// system's headers where the layer is built).
inline constexpr int SOCKET_EINTR = 4;          // interrupted
inline constexpr int SOCKET_EINVAL = 22;        // invalid argument
inline constexpr int SOCKET_EWOULDBLOCK = 11;   // would block (EAGAIN)
inline constexpr int SOCKET_EMSGSIZE = 90;      // message too long
inline constexpr int SOCKET_EADDRINUSE = 98;    // address in use
inline constexpr int SOCKET_EISCONN = 106;      // already connected
inline constexpr int SOCKET_EINPROGRESS = 115;  // operation in progress
inline constexpr int SOCKET_EALREADY = 114;     // connect already under way

// The errno of the calling thread's last failed call.
int GetLastSocketError();

// The C library's text for an error number ("Connection refused"). Thread-safe.
std::string SocketErrorText(int nError);

// Would-block, message-too-long, interrupted and in-progress: a receive or send that failed with
// one of them may simply be tried again later.
bool IsTransientSocketError(int nError);

// Address family of a socket address.
enum class SocketFamily { Unknown, IPv4, IPv6 };

// A socket address of any family (up to 128 bytes, the size of the system's largest structure),
// as the system calls read and write it. nLength is the number of meaningful bytes.
struct CSockAddr {
    alignas(8) unsigned char data[128] = {};
    uint32_t nLength = sizeof(data);

    SocketFamily Family() const;
    // The port in host order; 0 for an unknown family.
    uint16_t Port() const;
};

// The socket address of an IPv4 (4 bytes) or IPv6 (16 bytes) address in network order, with the
// port in host order. An unknown family gives an empty address of length 0.
CSockAddr MakeSockAddr(SocketFamily family, const unsigned char* pchAddr, uint16_t nPort);

// Creates a TCP stream socket of the family (blocking). INVALID_SOCKET on failure or for
// SocketFamily::Unknown.
SOCKET CreateTcpSocket(SocketFamily family);

// Closes the socket when it is valid and sets it to INVALID_SOCKET in any case. True when a valid
// socket was closed without error.
bool CloseSocket(SOCKET& hSocket);

// Switches the socket between non-blocking and blocking mode. False on failure.
bool SetSocketNonBlocking(SOCKET hSocket, bool fNonBlocking);

// SO_REUSEADDR: a listening port can be bound again while old connections on it linger.
bool SetSocketReuseAddress(SOCKET hSocket);

// IPV6_V6ONLY: an IPv6 listening socket takes IPv6 connections only, so an IPv4 listener can
// share its port.
bool SetSocketIPv6Only(SOCKET hSocket);

// Binds the socket to the address. False on failure (SOCKET_EADDRINUSE when the port is taken).
bool BindSocket(SOCKET hSocket, const CSockAddr& addr);

// The backlog the system allows at most, for listen.
int MaxListenBacklog();

// Starts listening with the backlog (clipped by the system). False on failure.
bool ListenSocket(SOCKET hSocket, int nBacklog);

// Accepts one waiting connection. The new socket is non-blocking from the start; the remote
// address goes into *pAddr when given. INVALID_SOCKET on failure (SOCKET_EWOULDBLOCK when none is
// waiting on a non-blocking listener).
SOCKET AcceptSocket(SOCKET hListenSocket, CSockAddr* pAddr);

// The local address a socket is bound to. False on failure.
bool GetSocketLocalAddress(SOCKET hSocket, CSockAddr& addr);

// Starts a connect (on a non-blocking socket it returns before the connection stands). 0 when it
// is connected at once, otherwise the errno: SOCKET_EINPROGRESS (or SOCKET_EWOULDBLOCK,
// SOCKET_EALREADY, SOCKET_EINVAL) while it is under way, SOCKET_EISCONN when already connected,
// anything else for a connect that failed.
int StartConnect(SOCKET hSocket, const CSockAddr& addr);

// The socket's pending error (SO_ERROR), read and cleared, into *pnError. False when it can't be
// read.
bool TakeSocketError(SOCKET hSocket, int* pnError);

// Result of waiting for one socket.
enum class SocketWait { Ready, Timeout, Failed };

// Waits at most nTimeoutMillis (0: don't wait; negative: no limit) until the socket is writable
// (fWrite) or readable, or has an error or hang-up, which counts as ready too: the following call
// reports it. Failed when the wait itself failed; an interrupted wait is resumed with the time
// that is left.
SocketWait WaitForSocket(SOCKET hSocket, bool fWrite, int64_t nTimeoutMillis);

// One socket of a PollSockets call: what to watch, and afterwards what happened.
struct CPollEntry {
    SOCKET hSocket = INVALID_SOCKET;
    bool fWantRead = false;
    bool fWantWrite = false;
    bool fReadable = false;  // data, a waiting connection, or the peer's end of stream
    bool fWritable = false;
    bool fError = false;  // error or hang-up on the socket
};

// Waits at most nTimeoutMillis (negative: no limit) for activity on any of the sockets and fills
// in the results of every entry. The number of entries with a result, 0 on time-out, -1 when the
// wait failed (the results are then all false).
int PollSockets(std::vector<CPollEntry>& vEntries, int64_t nTimeoutMillis);

// One send call of at most nLength bytes, never raising SIGPIPE. The number of bytes sent, or -1.
long SendSocket(SOCKET hSocket, const void* pData, std::size_t nLength);

// One receive call of at most nLength bytes. The number of bytes received, 0 when the peer closed
// its end, or -1.
long RecvSocket(SOCKET hSocket, void* pBuffer, std::size_t nLength);

// Sends all nLength bytes through as many send calls as it takes, waiting for the socket between
// them, within nTimeoutMillis in total (negative: no limit). True when all went out; false on an
// error, a closed socket or the time limit (SOCKET_EWOULDBLOCK is then the last error).
bool SendAll(SOCKET hSocket, const void* pData, std::size_t nLength, int64_t nTimeoutMillis);

// Receives exactly nLength bytes the same way, however the peer's segments cut them. False on an
// error, the peer's end of stream or the time limit.
bool RecvAll(SOCKET hSocket, void* pBuffer, std::size_t nLength, int64_t nTimeoutMillis);

// An address the resolver found: IPv4 (4 bytes in vch[0..3]) or IPv6 (16 bytes), network order.
struct CResolvedAddress {
    SocketFamily family = SocketFamily::Unknown;
    unsigned char vch[16] = {};
};

// Asks the system's resolver (getaddrinfo: any family, TCP stream sockets) for the host text.
// Without fAllowLookup the resolver only parses address literals and never asks a name service.
// Answers of other families are skipped; with nMaxSolutions not 0 the walk stops once that many
// were taken. False when the resolver found nothing usable.
bool ResolveHostAddresses(const std::string& strHost, bool fAllowLookup, unsigned int nMaxSolutions,
                          std::vector<CResolvedAddress>& vAddresses);

// The name of this computer as the system knows it (at most 999 characters); nullopt when the
// system can't tell.
std::optional<std::string> GetLocalHostName();

// The address of a socket address structure (IPv4 or IPv6, nLength bytes) as the system writes
// it in digits, without any name lookup ("203.0.113.5", "2001:db8::1"). nullopt when the system
// can't format it.
std::optional<std::string> FormatNumericHost(const void* pSockAddr, size_t nLength);

}  // namespace platform
