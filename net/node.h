#pragma once
// The network's shared state: the list of connected peers and the running-thread counters that
// the shutdown waits on.

#include <atomic>
#include <vector>

#include "core/sync.h"

class CPeer;

// Every listed peer, in order of listing. Guarded by cs_vNodes, which also guards the reference
// counts of the listed peers; taken after cs_main and before any peer's own locks.
extern std::vector<CPeer*> vNodes;
extern CRecursiveMutex cs_vNodes;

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
