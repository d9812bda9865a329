#pragma once
// CPeer: one connection to another node — its socket, the outgoing and incoming byte buffers
// with their locks, what the peer told us about itself, what we queued for it, and the reference
// count that decides when the object may go.
//
// Ownership: peers are created with new by the socket thread (accepted connections) and by the
// outbound connection logic; each lives in vNodes (net/peerlist.h) with one reference for its listing
// until the socket thread takes it out and, once nobody references it any more, deletes it. A
// thread that works on peers outside cs_vNodes copies vNodes under cs_vNodes, calls
// AddReference on every copied peer and DropReference under cs_vNodes when it is done. The local
// pseudo-peer is made once by the network start, is never listed and lives until the process ends.
//
// Locks (lock order: cs_main, cs_vNodes, then a peer's locks; cs_setBanned innermost):
//   cs_vSend        vSend, nHeaderStart, nMessageStart: the message being built
//   cs_vRecv        vRecv
//   cs_inventory    setInvKnown, vInvToSend
//   cs_mapRequests  mapRequests
//   cs_vAddrToSend  vAddrToSend, setAddrKnown; a leaf: nothing is taken while it is held. The
//                   message thread and the advertising of our own address (other threads, under
//                   cs_vNodes) both write them.
//   cs_vNodes       nRefCount of a listed peer; addrLocal and fHandshakeDone (the "version"
//                   handler writes them holding cs_main as well, the advertising of our own
//                   address reads and writes them under cs_vNodes alone)
// The message thread alone uses the protocol, alert and getblocks fields, mapAskFor, setAskFor,
// vGetDataPending, vInvPending and mapInvRequested; the version fields, the score and strSubVer change only under cs_main, so
// FillStats under cs_main reads them whole. nLastSend and nLastRecv are written by the socket
// thread and read by the statistics, so they are atomic. fDisconnect may be set by any thread at
// any time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/logsource.h"
#include "core/streams.h"
#include "core/sync.h"
#include "core/uint256.h"
#include "net/netaddr.h"
#include "net/p2pprotocol.h"
#include "net/recentset.h"
#include "platform/socket.h"

class CBlockIndexEntry;

// When each inventory item was last scheduled or sent as a request to any peer, in
// GetUnixTimeMicros microseconds. Message thread only, no lock: AskFor schedules from it, the
// sending of "getdata" sets an item to the time its request goes out, and accepting the item
// removes its entry. AskFor drops entries more than 15 minutes in the past (they no longer change
// any schedule), so the map holds only items announced in the last half hour or so, and at most
// MAX_INV_REQUESTED of them.
extern std::map<CInv, int64_t> mapInvRequested;

// Most entries of mapInvRequested. Beyond it AskFor forgets the entries with the earliest times
// first: an item whose entry is gone is only asked for sooner, so a peer announcing fresh hashes
// can cost the node no more than this many entries (about 100 bytes each).
inline constexpr size_t MAX_INV_REQUESTED = 200'000;

// Most requests one peer's mapAskFor holds, the items of one full "inv": further announcements
// from that peer are not scheduled until some of its requests went out.
inline constexpr size_t MAX_ASK_FOR_PER_PEER = 50'000;

// Most addresses setAddrKnown remembers; the oldest known is forgotten first (at worst it is
// sent to the peer once more).
inline constexpr size_t MAX_ADDR_KNOWN = 5'000;

// A snapshot of one peer for the peer-information command: a plain copyable value, so a peer may
// go away while its record is still in use.
struct CPeerStats {
    uint64_t nServices = 0;
    int64_t nLastSend = 0;
    int64_t nLastRecv = 0;
    int64_t nConnTime = 0;
    std::string strAddrName;
    int32_t nVersion = 0;
    std::string strSubVer;
    bool fInbound = false;
    int64_t nReleaseTime = 0;
    int32_t nStartingHeight = -1;
    int32_t nBanScore = 0;
};

// The answer handler of a request sent to a peer: called with its argument and the reply's
// payload stream.
using PeerRequestCallback = void (*)(void* pArg, CDataStream& vRecv);

class CPeer {
public:
    // Sets the fields to their initial values; strAddrName defaults to addrIn's address-and-port
    // text. setInvKnown remembers at most the send-buffer size (1000 x "-maxsendbuffer", default
    // 1000, in 32-bit unsigned arithmetic) divided by 1000 items; 0 means no bound.
    CPeer(platform::SOCKET hSocketIn, const CPeerAddress& addrIn, const std::string& strNameIn = "",
          bool fInboundIn = false);
    // Closes a socket that is still open; the outbound slot goes back to its semaphore and both
    // buffers are wiped as they are freed.
    ~CPeer();
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    //
    // Reference counting. nRefCount of a listed peer changes only under cs_vNodes.
    //

    // With nTimeoutSeconds 0 counts one more reference; otherwise keeps the peer referenced until
    // at least GetUnixTime() + nTimeoutSeconds (nReleaseTime only moves forward) and leaves
    // nRefCount alone. Returns this peer.
    CPeer* AddReference(int64_t nTimeoutSeconds = 0);
    // One reference less; no lower bound.
    void DropReference();
    // nRefCount (0 when negative), plus 1 while the current time is before nReleaseTime.
    int GetReferenceCount() const;

    //
    // Message building, in place at the end of vSend. StartMessage takes cs_vSend (waiting) and
    // FinishMessage or CancelMessage gives it back, so one thread builds one message at a time.
    // The payload goes into vSend with the stream operators in between. QueueMessage does all of
    // it; prefer it.
    //

    // Takes cs_vSend; cancels a message still being built; appends a header for pszCommand with
    // size and checksum 0. With fDebug logs "sending: <command> " (the line is ended by Finish or
    // Cancel).
    void StartMessage(const char* pszCommand);
    // Writes the payload's size and checksum into its header and gives cs_vSend back once. Does
    // nothing when no message is being built. With "-dropmessagestest" N the message is dropped
    // (logged) with probability 1/N; N of 0 or a text that is no number drops every one.
    void FinishMessage();
    // Cuts vSend back to where the message began and gives cs_vSend back once; with fDebug logs
    // "(aborted)". Does nothing (and releases nothing) when no message is being built.
    void CancelMessage();

    // The whole message: the arguments serialized in order as its payload; none gives a bare
    // header. An exception while serializing cancels the message and passes on.
    template <typename... Args>
    void QueueMessage(const char* pszCommand, const Args&... args) {
        StartMessage(pszCommand);
        try {
            ((vSend << args), ...);
        } catch (...) {
            CancelMessage();
            throw;
        }
        FinishMessage();
    }

    //
    // Inventory. Both take cs_inventory (after cs_vNodes where both are held).
    //

    // Appends inv to vInvToSend unless setInvKnown holds it. The same item may be queued more
    // than once before it is sent.
    void QueueInventory(const CInv& inv);
    // Records that the peer has inv.
    void MarkInventoryKnown(const CInv& inv);

    //
    // Addresses. All take cs_vAddrToSend, a leaf lock, so any thread may call them (the message
    // thread, and the advertising of our own address under cs_vNodes).
    //

    // Queues addr for the next "addr" message when it is valid and not known to the peer.
    void QueueAddress(const CPeerAddress& addr);
    // Records that the peer has addr.
    void MarkAddressKnown(const CPeerAddress& addr);
    // Empties the queue and returns, in queue order, the queued addresses that were not yet known
    // to the peer; they are known from now on. The trickle pass sends them.
    std::vector<CPeerAddress> TakeAddressesToSend();
    // Empties the queue ("getaddr" answers with a fresh sample).
    void ClearAddressesToSend();
    // Forgets which addresses the peer has, so that they may be announced to it again.
    void ForgetKnownAddresses();

    //
    // Requests. Message thread only.
    //

    // Schedules a "getdata" for inv in mapAskFor: due at the later of now (GetUnixTimeMicros less
    // one second, raised so that every call gets a time later than the call before) and two
    // minutes after the item was last requested from any peer, which becomes its entry in
    // mapInvRequested. So the first peer to announce an item is asked at once, the next two
    // minutes after, and so on. Does nothing when the item is already scheduled for this peer
    // (a repeated announcement must not push everyone's request of it further out) or when
    // mapAskFor holds MAX_ASK_FOR_PER_PEER requests. With fDebugNet logs
    // "askfor <item>   <previous time>"; inv must then be of a known type (ToString throws
    // otherwise).
    void AskFor(const CInv& inv);
    // Takes the first due request out of mapAskFor (and setAskFor). Requires a non-empty mapAskFor.
    CInv TakeFirstRequest();

    //
    // Closing, statistics and misbehaviour.
    //

    // Sets fDisconnect; when the socket is open logs "disconnecting node <name>", closes it (under
    // cs_hSocket, so after a recv or send in progress) and drops the received bytes not yet
    // processed. A second call, also one racing on another thread, only sets the flag again.
    // cs_vRecv is only tried for the dropping: a thread holding it (also the caller itself, when
    // it holds it; the lock is recursive) may find vRecv emptied; when another thread is busy with
    // it the bytes stay until the peer is deleted. Never waits, so the socket thread may call it
    // under cs_vNodes.
    void CloseConnection();

    // Frees the storage of everything the peer could have grown (send and receive buffers, known
    // and queued addresses and inventory, scheduled requests, pending "getdata" and "inv" items), so that a
    // removed peer waiting out its hold costs no memory. Only tries each lock; true once all are
    // freed (later calls do nothing). Call on an unlisted peer with no counted reference left, so
    // that the message thread no longer works on it.
    bool FreeBuffers();

    // Copies the statistics fields. Call under cs_main (which keeps the version fields, sub-version
    // and score still) and cs_vNodes (which keeps the peer listed).
    void FillStats(CPeerStats& stats) const;

    // Adds nPoints to the misbehaviour score, unless the peer's address is a local-host address
    // (then only "Warning: local node <name> misbehaving" is logged). When the score reaches
    // "-banscore" (default 100) the address is banned for "-bantime" seconds (default 86400; an
    // existing later ban is kept), the connection is closed and "Disconnected <name> for
    // misbehavior (score=<score>)" logged. True when this call banned the peer. Called by the
    // message thread and the chain's block processing, both under cs_main, which keeps the
    // score's writers apart; takes cs_setBanned. Defined with the ban list (net/banning.cpp).
    bool AddMisbehavior(int nPoints);

    // Queues our "version" message: protocol version, nLocalServices, the time (adjusted for an
    // inbound peer, the local clock for an outbound one), the peer's address as we see it (when
    // routable and not a proxy's), our best own address for it, a fresh nSelfConnectNonce, our
    // user agent and the best height. The constructor calls it for every outbound peer, without
    // cs_main; the "version" handler for an inbound one. Takes cs_vSend and, inside
    // GetLocalPeerAddress, cs_mapLocalAddrs. Defined with the handshake (net/handshake.cpp).
    void SendVersion();

    // Fields, in this order.
    uint64_t nServices;
    // Taken over atomically by whichever thread closes it, so that the socket thread and the
    // misbehaviour logic never both close it (the second close could hit a descriptor the
    // system has meanwhile handed to a new connection).
    std::atomic<platform::SOCKET> hSocket;
    // Held around every recv and send on hSocket and around its close: a close from another
    // thread would otherwise free the descriptor in the middle of a call, which could then read
    // from or write to whatever the system hands that number to next. Only the close's log line
    // is written under it; no other lock is taken.
    CRecursiveMutex cs_hSocket;
    CDataStream vSend;
    // The byte count of vSend, set under cs_vSend whenever a message is finished or cancelled and
    // whenever the socket thread takes sent bytes out, so that the message thread can weigh a
    // peer's backlog without the lock (a message still being built is not counted yet).
    std::atomic<uint64_t> nSendSize;
    CDataStream vRecv;
    CRecursiveMutex cs_vSend;
    CRecursiveMutex cs_vRecv;
    std::atomic<int64_t> nLastSend;
    std::atomic<int64_t> nLastRecv;
    int64_t nLastSendEmptyTime;
    int64_t nConnTime;
    // Offsets in vSend of the header and of the payload of the message being built; -1 and
    // 0xFFFFFFFF when none is.
    int32_t nHeaderStart;
    uint32_t nMessageStart;
    CPeerAddress addr;
    std::string strAddrName;
    CService addrLocal;
    int32_t nVersion;
    std::string strSubVer;
    bool fOneShot;
    bool fClientOnly;
    bool fInbound;
    bool fOutbound;
    bool fHandshakeDone;
    // Close at the socket thread's next pass. Any thread may set it.
    std::atomic<bool> fDisconnect;
    CSemaphoreToken grantOutboundSlot;
    int32_t nRefCount;
    int32_t nBanScore;
    int64_t nReleaseTime;
    std::map<uint256, std::pair<PeerRequestCallback, void*>> mapRequests;
    CRecursiveMutex cs_mapRequests;
    uint256 hashContinue;
    // The start and stop of the last "getblocks" sent to the peer; changed only by SendGetBlocks.
    const CBlockIndexEntry* pindexLastGetBlocksFrom;
    uint256 hashLastGetBlocksTo;
    // The best height the peer announced in its "version" message; -1 before it.
    int32_t nStartingHeight;
    std::vector<CPeerAddress> vAddrToSend;
    // Ordered as CService: address and port; at most MAX_ADDR_KNOWN.
    CRecentSet<CPeerAddress> setAddrKnown;
    CRecursiveMutex cs_vAddrToSend;
    bool fGetAddrPending;
    std::set<uint256> setKnownHashes;
    CRecentSet<CInv> setInvKnown;
    std::vector<CInv> vInvToSend;
    CRecursiveMutex cs_inventory;
    std::multimap<int64_t, CInv> mapAskFor;
    // The items in mapAskFor.
    std::set<CInv> setAskFor;
    // The items of a "getdata" not answered yet, served in order as the send buffer has room
    // (ProcessGetData). While any is pending no further message of the peer is processed, so it
    // holds at most the MAX_INV_PER_MESSAGE items of one message.
    std::deque<CInv> vGetDataPending;
    // The last "inv" while some of its items are not handled yet (ProcessInv): handled up to
    // nInvPendingNext, its last block item at nInvLastBlock (its size when it has none). Emptied
    // once all are handled. While any is pending no further message of the peer is processed, so
    // it holds at most the MAX_INV_PER_MESSAGE items of one message.
    std::vector<CInv> vInvPending;
    size_t nInvPendingNext;
    size_t nInvLastBlock;
    bool fBuffersFreed;
    // Set by ProcessMessages when it left complete work of the peer for the next pass (its share
    // of the pass was used up), so that the message thread doesn't sleep before it. Message thread
    // only.
    bool fMoreWork;
    // The budget of the log lines this peer's input causes ("peer <name>"); its last summary is
    // written when the peer goes.
    CLogSource logSource;
};
