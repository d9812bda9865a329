#pragma once
// The network's shared state: the list of connected peers, the running-thread counters that the
// shutdown waits on, and the life cycle of a listed peer from its removal to its deletion.

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/sync.h"

class CPeer;
class CService;

// Every listed peer, in order of listing. Guarded by cs_vNodes, which also guards the reference
// counts of the listed peers; taken after cs_main and before any peer's own locks.
extern std::vector<CPeer*> vNodes;
extern CRecursiveMutex cs_vNodes;

// The services this node announces to its peers (SERVICE_FULL_NODE). Written by start-up before
// the network starts.
extern uint64_t nLocalServices;

// The most outbound connections at once: the size of the outbound-slot semaphore (at most
// "-maxconnections"), and the share of "-maxconnections" kept free of inbound peers.
inline constexpr int MAX_OUTBOUND_SLOTS = 8;

// Slots of vnThreadsRunning, one per kind of counting thread.
enum ThreadKind : int {
    THREAD_SOCKETHANDLER = 0,
    THREAD_OPENCONNECTIONS = 1,
    THREAD_MESSAGEHANDLER = 2,
    THREAD_MINER = 3,
    THREAD_RPCLISTENER = 4,
    THREAD_MAPPORT = 5,
    THREAD_DNSSEED = 6,
    THREAD_ADDEDCONNECTIONS = 7,
    THREAD_DUMPADDRESS = 8,
    THREAD_RPCHANDLER = 9,

    THREAD_MAX = 10,
};

// The number of running threads of each kind. A counting thread raises its slot when it starts
// and lowers it when it ends (several also while they sleep or wait); the shutdown waits for
// the slots to reach 0. Several threads change some slots at once (all miners share one), so
// every slot is atomic; read without a lock.
extern std::atomic<int> vnThreadsRunning[THREAD_MAX];

// The listed peers of one moment, each referenced so that none is deleted while a thread works on
// the copy outside cs_vNodes. Takes cs_vNodes to copy and again to drop the references; so never
// destroy one while holding a peer's lock.
class CReferencedPeers {
public:
    CReferencedPeers();
    ~CReferencedPeers();
    CReferencedPeers(const CReferencedPeers&) = delete;
    CReferencedPeers& operator=(const CReferencedPeers&) = delete;

    std::vector<CPeer*>::const_iterator begin() const { return vPeers.begin(); }
    std::vector<CPeer*>::const_iterator end() const { return vPeers.end(); }
    size_t size() const { return vPeers.size(); }

private:
    std::vector<CPeer*> vPeers;
};

// The first listed peer whose name text is exactly strName (the text it was created with, such
// as a host name given to "-addnode"), or whose address and port equal addr; null when none.
// Take cs_vNodes around the call and a reference (AddReference) before releasing it to keep the
// pointer; the functions take cs_vNodes themselves only for the search.
CPeer* FindPeer(const std::string& strName);
CPeer* FindPeer(const CService& addr);

// The socket thread's first step of every pass, under cs_vNodes (taken): every listed peer that
// is marked for disconnection, or unreferenced with both buffers empty, leaves vNodes, gives its
// outbound slot back, is closed (CloseConnection), stays referenced for at least 900 more seconds,
// drops its listing reference (when it is inbound or outbound) and goes to listDisconnected.
void UnlistFinishedPeers(std::list<CPeer*>& listDisconnected);

// The socket thread's second step, under cs_vNodes (taken): frees the buffers (CPeer::FreeBuffers)
// of every peer of listDisconnected without a counted reference, and deletes every peer of listDisconnected
// that nothing references any more and whose four locks (cs_vSend, cs_vRecv, cs_mapRequests,
// cs_inventory, in this order) can all be taken at once by trying. The others stay for a later
// pass. So no peer is deleted within 900 seconds of its removal or while another thread uses it.
void DeleteReleasedPeers(std::list<CPeer*>& listDisconnected);
