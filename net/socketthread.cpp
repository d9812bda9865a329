/*
 * Runs the network loop that moves bytes between the sockets and each peer's vRecv and vSend
 * buffers. A pass first retires finished peers, then waits on the listening and peer sockets,
 * accepts new connections, and receives, sends and checks timeouts peer by peer. Buffer locks are
 * only tried, so a peer whose buffer is busy is left for a later pass instead of stalling the
 * others. The CSocketCleanup destructor closes the sockets that are still open.
 */
#include "net/socketthread.h"

#include <exception>
#include <list>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/threads.h"
#include "core/ui_signals.h"
#include "net/banning.h"
#include "net/listen.h"
#include "net/netbase.h"
#include "net/outbound.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace {

// Longest wait for socket events, and also the pause after a wait that failed.
constexpr int64_t nWaitMillis = 50;
constexpr int64_t nPassSleepMillis = 10;
// The most one recv can take. The flood bound is checked before reading, so a buffer at the bound
// can still grow by this much.
constexpr size_t nReceiveChunk = 65536;
// The tests on these limits are strict: a peer exactly 60 seconds old is not yet judged.
constexpr int64_t nFirstMessageSeconds = 60;
constexpr int64_t nIdleSeconds = 90 * 60;

// Peers taken out of vNodes and not yet deleted. Socket thread only. Never destroyed: a peer still
// in it when the thread ends is not deleted and stays reachable.
std::list<CPeer*>& listDisconnected = *new std::list<CPeer*>;

// What one wait found for a socket.
struct CSocketEvents {
    // All false also stands for a socket that was not in the wait list.
    bool fReadable = false;
    bool fWritable = false;
    bool fError = false;
};

// A receive or send error that only means "not now".
bool IsRetryError(int nError) {
    return platform::IsTransientSocketError(nError);
}

// The receive-buffer bound, 1000 x "-maxreceivebuffer", in 32-bit unsigned arithmetic.
uint32_t ReceiveFloodSize() {
    // The default of 5000 allows 5,000,000 bytes.
    return 1000u * static_cast<uint32_t>(GetIntOption("-maxreceivebuffer", 5000));
}

// Takes one waiting connection from a listening socket and lists it as an inbound peer, unless the
// inbound limit or a ban turns it away.
void AcceptConnection(platform::SOCKET hListenSocket) {
    platform::CSockAddr sockaddr;
    platform::SOCKET hSocket = platform::AcceptSocket(hListenSocket, &sockaddr);
    // Read straight after the accept, before another call can overwrite the error.
    const int nAcceptError = platform::GetLastSocketError();
    CPeerAddress addr;
    if (hSocket != platform::INVALID_SOCKET) {
        CService service;
        if (FromPlatformAddress(sockaddr, service))
            static_cast<CService&>(addr) = service;
        else
            DebugPrintf("warning: unknown socket family\n");
    }

    int nInbound = 0;
    {
        LOCK(cs_vNodes);
        for (const CPeer* pnode : vNodes)
            if (pnode->fInbound) nInbound++;
    }

    // Would-block is expected here: after a failed wait each listener is tried without knowing
    // that a connection is waiting.
    if (hSocket == platform::INVALID_SOCKET) {
        if (nAcceptError != platform::SOCKET_EWOULDBLOCK)
            DebugPrintf("socket error accept failed: %d\n", nAcceptError);
        return;
    }
    // Outbound slots are set aside from the total, so inbound peers cannot use them up.
    if (nInbound >= GetIntOption("-maxconnections", 125) - MAX_OUTBOUND_SLOTS) {
        bool fAddNode;
        {
            LOCK(cs_setservAddNodeAddresses);
            fAddNode = setservAddNodeAddresses.contains(addr);
        }
        // A connection from a resolved "-addnode" address is taken past the limit; it then
        // counts as inbound like any other.
        if (!fAddNode) {
            platform::CloseSocket(hSocket);
            return;
        }
    }
    // Comes after the limit check and applies to "-addnode" addresses as well; they pass the limit
    // but not a ban.
    if (IsBanned(addr)) {
        DebugPrintf("connection from %s dropped (banned)\n", addr.ToString().c_str());
        platform::CloseSocket(hSocket);
        return;
    }
    DebugPrintf("accepted connection %s\n", addr.ToString().c_str());
    CPeer* pnode = new CPeer(hSocket, addr, "", true);
    LOCK(cs_vNodes);
    // Taken before the peer is listed, so whoever finds it in vNodes finds it with this reference
    // already counted.
    pnode->AddReference();
    vNodes.push_back(pnode);
}

// One recv or send on the peer's socket, under cs_hSocket so that no other thread closes it
// meanwhile; the error is read before the lock is let go.
struct CSocketCall {
    long nBytes;
    // 0 unless nBytes is negative.
    int nError;
};

template <typename Call>
CSocketCall CallOnSocket(CPeer* pnode, Call call) {
    LOCK(pnode->cs_hSocket);
    // The handle is loaded under the lock, not passed in, because it may have changed since the
    // wait.
    const long nBytes = call(pnode->hSocket.load());
    return {nBytes, nBytes < 0 ? platform::GetLastSocketError() : 0};
}

// Appends at most one chunk to vRecv. The caller must look at hSocket afterwards, since flooding,
// an end of stream or a hard error closes the connection here.
void ReceiveFrom(CPeer* pnode, std::vector<char>& vchBuffer) {
    TRY_LOCK(pnode->cs_vRecv, lockRecv);
    // Nothing is lost: the bytes stay in the socket until a later pass.
    if (!lockRecv) return;
    CDataStream& vRecv = pnode->vRecv;
    const uint32_t nRecvSize = static_cast<uint32_t>(vRecv.size());
    // Strictly more than the bound: with a bound of 1000, a buffer of 1000 bytes is still read
    // into and one of 1001 closes the peer.
    if (nRecvSize > ReceiveFloodSize()) {
        if (!pnode->fDisconnect) DebugPrintf("socket recv flood control disconnect (%u bytes)\n", nRecvSize);
        pnode->CloseConnection();
        return;
    }
    const auto [nBytes, nError] = CallOnSocket(pnode, [&](platform::SOCKET hSocket) {
        return platform::RecvSocket(hSocket, vchBuffer.data(), vchBuffer.size());
    });
    if (nBytes > 0) {
        vRecv.write(vchBuffer.data(), static_cast<size_t>(nBytes));
        pnode->nLastRecv = GetUnixTime();
    } else if (nBytes == 0) {
        // Zero bytes means the other side has closed its end. The flag test keeps a peer already
        // marked for disconnection from being logged again.
        if (!pnode->fDisconnect) DebugPrintf("socket closed\n");
        pnode->CloseConnection();
    } else if (!IsRetryError(nError)) {
        if (!pnode->fDisconnect) DebugPrintf("socket recv error %d\n", nError);
        pnode->CloseConnection();
    }
}

void SendTo(CPeer* pnode) {
    TRY_LOCK(pnode->cs_vSend, lockSend);
    if (!lockSend) return;
    CDataStream& vSend = pnode->vSend;
    if (vSend.empty()) return;
    const auto [nBytes, nError] = CallOnSocket(
        pnode, [&](platform::SOCKET hSocket) { return platform::SendSocket(hSocket, vSend.data(), vSend.size()); });
    if (nBytes > 0) {
        // A send may take only part of the queue: if 60 of 100 bytes go out, the other 40 stay at
        // the front for the next pass.
        vSend.erase(vSend.begin(), vSend.begin() + nBytes);
        pnode->nSendSize = vSend.size();
        pnode->nLastSend = GetUnixTime();
    } else if (nBytes < 0 && !IsRetryError(nError)) {
        DebugPrintf("socket send error %d\n", nError);
        pnode->CloseConnection();
    }
}

// Only sets fDisconnect; the socket is not closed here.
void ApplyTimeouts(CPeer* pnode) {
    const int64_t nNow = GetUnixTime();
    if (nNow - pnode->nConnTime <= nFirstMessageSeconds) return;
    // Zero means nothing was ever received or sent; one direction alone is not enough to pass.
    if (pnode->nLastRecv == 0 || pnode->nLastSend == 0) {
        DebugPrintf("socket no message in first 60 seconds, %d %d\n", pnode->nLastRecv != 0,
                    pnode->nLastSend != 0);
        pnode->fDisconnect = true;
    } else if (nNow - pnode->nLastSend > nIdleSeconds && nNow - pnode->nLastSendEmptyTime > nIdleSeconds) {
        DebugPrintf("socket not sending\n");
        pnode->fDisconnect = true;
    } else if (nNow - pnode->nLastRecv > nIdleSeconds) {
        DebugPrintf("socket inactivity timeout\n");
        pnode->fDisconnect = true;
    }
}

// The wait list of one pass: the listening sockets (read), then every listed peer with an open
// socket (read and errors always, write when it has bytes queued).
void BuildWaitList(std::vector<platform::CPollEntry>& vEntries) {
    vEntries.clear();
    // Listeners go first, and none is skipped, because the main loop tells them from peers by
    // index alone.
    for (platform::SOCKET hListenSocket : vhListenSocket) {
        platform::CPollEntry entry;
        entry.hSocket = hListenSocket;
        entry.fWantRead = true;
        vEntries.push_back(entry);
    }
    LOCK(cs_vNodes);
    for (CPeer* pnode : vNodes) {
        // One copy, so the handle tested is the handle put in the list.
        const platform::SOCKET hSocket = pnode->hSocket;
        if (hSocket == platform::INVALID_SOCKET) continue;
        platform::CPollEntry entry;
        entry.hSocket = hSocket;
        entry.fWantRead = true;
        // Tried, not waited for, as cs_vNodes is held. If the lock is busy, this pass does not ask
        // for write readiness.
        TRY_LOCK(pnode->cs_vSend, lockSend);
        entry.fWantWrite = lockSend && !pnode->vSend.empty();
        vEntries.push_back(entry);
    }
}

}  // namespace

void ThreadSocketHandlerBody(void*) {
    DebugPrintf("ThreadSocketHandler started\n");
    size_t nPrevPeerCount = 0;
    std::vector<char> vchBuffer(nReceiveChunk);
    std::vector<platform::CPollEntry> vEntries;
    std::unordered_map<platform::SOCKET, CSocketEvents> mapEvents;

    for (;;) {
        size_t nPeerCount;
        {
            LOCK(cs_vNodes);
            UnlistFinishedPeers(listDisconnected);
            DeleteReleasedPeers(listDisconnected);
            nPeerCount = vNodes.size();
        }
        if (nPeerCount != nPrevPeerCount) {
            nPrevPeerCount = nPeerCount;
            // Called after cs_vNodes is released, so handlers do not run under it.
            uiSignals.NotifyConnectionCount(static_cast<int>(nPeerCount));
        }

        BuildWaitList(vEntries);
        // The thread does not count as running while it waits. The count is restored before the
        // shutdown test, so returning there leaves it balanced.
        vnThreadsRunning[THREAD_SOCKETHANDLER]--;
        const int nReady = platform::PollSockets(vEntries, nWaitMillis);
        vnThreadsRunning[THREAD_SOCKETHANDLER]++;
        if (fShuttingDown) return;
        if (nReady < 0) {
            DebugPrintf("socket select error %d\n", platform::GetLastSocketError());
            // Every socket is tried as if readable; the ones with nothing waiting meet a would-block.
            for (platform::CPollEntry& entry : vEntries) {
                entry.fReadable = true;
                entry.fWritable = false;
                entry.fError = false;
            }
            // Stands in for the wait that failed, so repeated errors do not spin the loop.
            platform::SleepMillis(nWaitMillis);
        }

        mapEvents.clear();
        // Must equal the number of listeners BuildWaitList added, or peers and listeners would be
        // confused.
        const size_t nListenSockets = vhListenSocket.size();
        for (size_t i = 0; i < vEntries.size(); i++) {
            const platform::CPollEntry& entry = vEntries[i];
            if (i < nListenSockets) {
                if (entry.fReadable && entry.hSocket != platform::INVALID_SOCKET)
                    AcceptConnection(entry.hSocket);
                continue;
            }
            // Keyed by handle because the peer list can change after the wait; a peer accepted in
            // this pass normally finds no entry and waits for the next one.
            mapEvents[entry.hSocket] = CSocketEvents{entry.fReadable, entry.fWritable, entry.fError};
        }

        {
            // The inner scope ends vPeers before the sleep below.
            CReferencedPeers vPeers;
            for (CPeer* pnode : vPeers) {
                if (fShuttingDown) return;
                const platform::SOCKET hSocket = pnode->hSocket;
                if (hSocket == platform::INVALID_SOCKET) continue;
                const auto it = mapEvents.find(hSocket);
                const CSocketEvents events = it == mapEvents.end() ? CSocketEvents() : it->second;

                // An error also leads to a receive, since the recv result tells what happened and
                // closes the peer if need be.
                if (events.fReadable || events.fError) ReceiveFrom(pnode, vchBuffer);
                // The receive may have closed the socket; sending and timeouts are then skipped.
                if (pnode->hSocket == platform::INVALID_SOCKET) continue;
                if (events.fWritable) SendTo(pnode);

                {
                    TRY_LOCK(pnode->cs_vSend, lockSend);
                    // Runs after SendTo, so a queue drained in this pass already counts as empty
                    // when the timeouts are checked.
                    if (lockSend && pnode->vSend.empty()) pnode->nLastSendEmptyTime = GetUnixTime();
                }
                ApplyTimeouts(pnode);
            }
        }
        platform::SleepMillis(nPassSleepMillis);
    }
}

void ThreadSocketHandler(void* pArg) {
    RunThreadEntry("halvane-net", &vnThreadsRunning[THREAD_SOCKETHANDLER], "ThreadSocketHandler()",
                   [pArg] { ThreadSocketHandlerBody(pArg); });
    DebugPrintf("ThreadSocketHandler exited\n");
}

CSocketCleanup::CSocketCleanup() {}

// Closes the peers' sockets, then the listeners; the peers themselves stay listed and are not
// deleted.
CSocketCleanup::~CSocketCleanup() {
    {
        LOCK(cs_vNodes);
        for (CPeer* pnode : vNodes) {
            // Takes the handle and marks the peer as closed in one step, so the old handle is not
            // left behind for later use.
            platform::SOCKET hSocket = pnode->hSocket.exchange(platform::INVALID_SOCKET);
            platform::CloseSocket(hSocket);
        }
    }
    for (platform::SOCKET& hListenSocket : vhListenSocket) {
        if (hListenSocket == platform::INVALID_SOCKET) continue;
        // A failure is only logged, and the remaining listeners are still closed.
        if (!platform::CloseSocket(hListenSocket))
            DebugPrintf("closesocket(hListenSocket) failed with error %d\n", platform::GetLastSocketError());
    }
}
