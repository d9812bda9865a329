#pragma once
// The socket thread "halvane-net": the only thread that reads from and writes to peer sockets.
// Each pass removes finished peers from vNodes and deletes the released ones, waits at most 50 ms
// for socket activity, accepts inbound connections within the limits and the bans, moves received
// bytes into each peer's vRecv and queued bytes out of its vSend, and marks idle peers for
// disconnection. It knows nothing of message contents (net/messages.h cuts and builds those).
//
// Options: "-maxconnections" (default 125): inbound connections are taken while fewer than it
// minus MAX_OUTBOUND_SLOTS listed peers are inbound (always, from a resolved "-addnode" address).
// "-maxreceivebuffer" (default 5000): a peer with more than 1000 times it unprocessed received
// bytes is disconnected; in 32-bit unsigned arithmetic, so 0 disconnects a peer at any receive
// pass that finds bytes of it still unprocessed.
//
// Time-outs, at most one per pass, each marking fDisconnect (GetUnixTime seconds):
//   more than 60 s since nConnTime and nothing received or nothing sent yet
//       "socket no message in first 60 seconds, <received> <sent>" (0 or 1 each)
//   more than 60 s since nConnTime and 5400 s since nLastSend and since nLastSendEmptyTime
//       "socket not sending"
//   more than 60 s since nConnTime and 5400 s since nLastRecv   "socket inactivity timeout"
//
// Locks: cs_vNodes (waiting) for the removal and deletion steps, for building the wait list, for
// each accepted connection, and for referencing and releasing the pass's copy of vNodes. A peer's
// cs_vSend and cs_vRecv are only tried, never waited for, so a peer busy in the message thread
// is served at a later pass; cs_vNodes is never waited for while a peer lock is held.

// Thread entry (the argument is ignored): the random-depth prologue, the name "halvane-net", the
// THREAD_SOCKETHANDLER slot raised around ThreadSocketHandlerBody (lowered while it waits on the
// sockets), then "ThreadSocketHandler exited". A std::exception escaping the body is reported as
// "ThreadSocketHandler()" and passed on, any other passes on unreported; either ends the process.
void ThreadSocketHandler(void* pArg);

// Logs "ThreadSocketHandler started" and runs passes until it sees fShuttingDown after a wait or
// between two peers.
void ThreadSocketHandlerBody(void* pArg);

// At its destruction closes the socket of every peer still in vNodes and every listening socket
// (logging "closesocket(hListenSocket) failed with error <n>" when that fails). The network start
// makes one as a function-local static, so it goes before the peer and socket lists it reads.
// The daemon's exit runs no destructors; the system closes the sockets then.
class CSocketCleanup {
public:
    CSocketCleanup();
    ~CSocketCleanup();
    CSocketCleanup(const CSocketCleanup&) = delete;
    CSocketCleanup& operator=(const CSocketCleanup&) = delete;
};
