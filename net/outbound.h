#pragma once
// Every connection the node opens itself. The outbound thread "halvane-opencon" either cycles
// through the "-connect" list or draws addresses from addrman (adding the built-in seeds while it
// stays empty); the added-connection thread "tarmelon-opencon" keeps the "-addnode" peers
// connected; the one-shot queue holds texts to connect to once ("-seednode", DNS seeds behind a
// host-name proxy). All go through OpenOutboundConnection. Connections from addrman, "-addnode"
// and the one-shot queue hold one unit of semOutboundSlots for as long as the peer lives.
//
// Locks: cs_vOneShots and cs_setservAddNodeAddresses are leaves. No lock is held across a
// connect, a sleep or a wait for a slot; addrman is never called under cs_vNodes.

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "core/sync.h"
#include "net/netaddr.h"
#include "net/p2pprotocol.h"

class CAddrman;
class CPeer;

// The outbound slots: one unit per outbound peer. Made by the network start before it starts the
// connection threads.
extern CCountingSemaphore* semOutboundSlots;

// Address texts to connect to once, served front first. Guarded by cs_vOneShots.
extern std::deque<std::string> vOneShots;
extern CRecursiveMutex cs_vOneShots;

// Every address an "-addnode" text resolved to, filled when the added-connection thread starts
// (names resolved here only). The socket thread consults it when it accepts connections.
// Guarded by cs_setservAddNodeAddresses.
extern std::set<CService> setservAddNodeAddresses;
extern CRecursiveMutex cs_setservAddNodeAddresses;

// The peer port by default: 33112, 32112 on the test network.
unsigned short GetDefaultPort();

void AddOneShot(const std::string& strDest);
// Serves the front of the one-shot queue: without a free slot the text is dropped; a connection
// that fails puts it back at the end.
void ProcessOneShot();

// The first listed peer whose address, port ignored, is addr; null when none. Take cs_vNodes
// around the call to keep the pointer (the function takes it only for the search).
CPeer* FindPeerByAddress(const CNetAddr& addr);

// Connects to addrConnect (pszDest null) or to the name pszDest and lists a new outbound peer with
// one reference for its connection; a listed peer of the same address and port is reused (one
// more reference). fOutbound, fOneShot and pGrant (moved into the peer) are set before the peer is
// listed, so a peer that drops at once gives its slot back with it. Null on failure (the connect
// routines log why; a slot passed in stays with the caller).
CPeer* ConnectPeer(CPeerAddress addrConnect, const char* pszDest, CSemaphoreToken* pGrant = nullptr,
                   bool fOneShot = false);

// Refuses (false) on shutdown, an own address, an address already connected (any port), banned, or
// named by a peer; with a name, one that a peer already has. Otherwise ConnectPeer, not counted in
// THREAD_OPENCONNECTIONS while it connects. True when a peer was connected or reused and marked
// outbound (and one-shot with fOneShot); the slot then belongs to the peer.
bool OpenOutboundConnection(const CPeerAddress& addrConnect, CSemaphoreToken* pGrant = nullptr,
                            const char* pszDest = nullptr, bool fOneShot = false);

// The bias of the address manager's draw for the given count of peers that are not inbound:
// 10 + 10 x min(count, 8).
int OutboundSelectionBias(int nOutbound);

// One pass's choice from the address manager, made at selection time nNow: an invalid address
// ends the choice with none, and so does one whose group already has an outbound peer (setGroups).
// One of ours is drawn again, uncounted. Counted draws on an excluded network are drawn again; so are ones tried less
// than 600 seconds ago before the 30th counted draw and ones off the default port before the
// 50th. At most 100 draws, and none once the shutdown starts. The default CPeerAddress (not
// valid) when nothing was taken.
CPeerAddress SelectOutboundAddress(CAddrman& addrmanIn, const std::set<std::vector<unsigned char>>& setGroups,
                                   int nOutbound, int64_t nNow);

// Adds the built-in seed addresses to addrmanIn (between one and two weeks old, source 127.0.0.1)
// when it is empty, more than 60 seconds have passed since nStartTime and this is the main
// network. True when it added any.
bool AddBuiltInSeeds(CAddrman& addrmanIn, int64_t nStartTime);

// The thread bodies and entries. The entries: the random-depth prologue, the thread name, their
// vnThreadsRunning slot raised around the body, "ThreadOpenConnections exited" or
// "ThreadOpenAddedConnections exited"; an exception is reported as "ThreadOpenConnections()" or
// "ThreadOpenAddedConnections()" and passed on.
void ThreadOpenConnectionsBody();
void ThreadOpenConnections(void* pArg);
void ThreadOpenAddedConnectionsBody();
void ThreadOpenAddedConnections(void* pArg);
