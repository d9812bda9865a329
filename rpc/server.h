#pragma once
// The JSON-RPC server: one listener thread ("halvane-rpclist") sets the server up from the
// options, accepts connections on the RPC port, filters them by client address and starts one
// connection thread ("halvane-rpchand") per accepted client. A connection thread reads HTTP
// requests, checks their Basic authorization as soon as the headers are in (before any body is
// read), runs a single request or a batch through the command table and writes the reply, for as
// long as the client keeps the connection alive.
//
// Options: -rpcuser, -rpcpassword (empty: the user is told to set one and the node shuts down,
// no socket is opened), -rpcssl with -rpcsslcertificatechainfile, -rpcsslprivatekeyfile and
// -rpcsslciphers (its default text stands for the TLS library's own default list, which admits
// the AES-GCM and ChaCha20 suites of TLS 1.2; any other text is handed to the library), -rpcallowip (patterns
// of allowed clients; given, the server listens on every interface), -rpcport (default 33111; 0 takes a free
// port). TLS speaks 1.2 and newer only.
//
// Threads and counting: the listener counts itself in vnThreadsRunning[THREAD_RPCLISTENER] only
// while it handles an accept; the connection threads count in THREAD_RPCHANDLER, changed under
// cs_rpcHandlerCount. Every read and write on a connection is bounded by RPC_IO_TIMEOUT_MILLIS,
// and so are a request's headers as a whole, from the accept or the previous reply on, and its
// body as a whole: a client that goes quiet between requests, or sends a request however slowly,
// is let go after 30 seconds.
//
// At most MAX_RPC_CONNECTIONS connections are served at once. A client accepted beyond that
// takes the place of the served connection that has waited longest without a complete
// authorized request (status line, headers with the right credentials and the whole body), which
// is closed; a connection that has sent one is never closed for this. Only when there is no such
// connection, or MAX_RPC_CONNECTIONS_ENDING connections closed this way have not yet ended, is
// the new client closed at once. When the process runs out of descriptors (or memory) for the
// next accept, the listener logs it and tries again after a pause that doubles up to
// RPC_ACCEPT_BACKOFF_MAX_MILLIS, so the node lives on and serves again once descriptors are free.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <ostream>
#include <string>

#include "core/sync.h"
#include "rpc/json.h"

inline constexpr int64_t RPC_IO_TIMEOUT_MILLIS = 30000;
inline constexpr int64_t RPC_DEFAULT_PORT = 33111;
inline constexpr int MAX_RPC_CONNECTIONS = 100;
// Connections closed to make room end within one pass of their thread, so this bound is reached
// only by a flood of new connections; it keeps the connection threads to twice the cap at most.
inline constexpr int MAX_RPC_CONNECTIONS_ENDING = MAX_RPC_CONNECTIONS;
// A batch of more requests than this is refused whole, before it is parsed, with
// RPCERR_INVALID_REQUEST "Batch of more than 10000 requests" (status 400).
inline constexpr size_t MAX_RPC_BATCH = 10000;
inline constexpr int64_t RPC_ACCEPT_BACKOFF_MIN_MILLIS = 50;
inline constexpr int64_t RPC_ACCEPT_BACKOFF_MAX_MILLIS = 1000;

extern CRecursiveMutex cs_rpcHandlerCount;

// Thread entry of the listener; pArg is not used. Names the thread, runs the set-up and the
// accept loop until fShuttingDown is seen (InterruptRPCServer makes it look at once), then closes
// the listening sockets and logs "ThreadRPCServer exited\n". An empty password or a socket error
// in the set-up shows the user a message and requests the node's shutdown (RequestShutdown).
// An exception that escapes (a certificate or key file that exists but can't be loaded) is
// reported for "ThreadRPCServer()" and passed on, which ends the process.
void ThreadRPCServer(void* pArg);

// Thread entry of one connection; takes ownership of pArg, an AcceptedConnectionImpl, and deletes
// it when the client or the shutdown ends the connection.
void ThreadRPCConnection(void* pArg);

// The port the listener has bound, once it listens; 0 before, and after it has stopped.
uint16_t GetRPCListenPort();

// Called by the shutdown after it set fShuttingDown: wakes the listener so that it stops, and
// ends every connection that waits for its next request. Any thread.
void InterruptRPCServer();

// Whether a client at this address may connect: IPv4-mapped and IPv4-compatible IPv6 addresses
// are judged as their IPv4 address; 127.0.0.0/8 and ::1 always may; any other address when its
// text matches one of the -rpcallowip patterns (MatchGlob).
bool IsRPCClientAllowed(const boost::asio::ip::address& address);

// Writes a complete error reply and flushes: status 400 for code -32600, 404 for -32601, 500 for
// every other code; the body is the reply object with a null result, objError and id; the
// connection header says "close".
void SendErrorReply(std::ostream& stream, const CJsonObject& objError, const CJsonValue& id);

// One element of a batch: its reply object (error objects and standard exceptions become the
// reply's error, the latter as -32700 with their text). ExecuteBatch: the compact text of the
// array of the elements' replies, in order, and a line feed; each reply is written as text as
// soon as its element has run. Each element takes the dispatcher's locks on its own. Once the
// shutdown has begun (fShuttingDown), the elements left are not run: each answers with the error
// RPCERR_MISC "Server is stopping" and its id, so the reply still has one entry per element.
CJsonObject ExecuteOneRequest(const CJsonValue& valRequest);
std::string ExecuteBatch(const CJsonArray& vRequests);
