#pragma once
// The node's own addresses and the networks it can use: where peers can reach us, with a score
// for how sure we are of each address and the port to advertise with it; which networks we can
// reach (vfNetReachable) and which the user excluded with -onlynet (vfNetLimited).
//
// Own addresses come from bound listening sockets, the host name, UPnP, the external-address
// lookup, IRC and -externalip, and are confirmed by peers that report them. Nothing is ever
// removed. Whenever one changes, the best one is pushed to every connected peer
// (AdvertiseLocalAddress).
//
// Locking: cs_mapLocalAddrs guards mapLocalAddrs, vfNetReachable and vfNetLimited. The lock
// order is cs_vNodes before cs_mapLocalAddrs: AddLocal and MarkLocalSeen release it before they
// advertise, and nothing takes cs_vNodes while holding it.

#include <cstdint>
#include <map>

#include "core/sync.h"
#include "net/netaddr.h"
#include "net/p2pprotocol.h"

// How trusted an own address is, by where it came from; higher wins.
enum : int {
    LOCAL_SCORE_NONE = 0,
    LOCAL_SCORE_INTERFACE = 1,  // address of this computer's host name
    LOCAL_SCORE_BIND = 2,       // address a listening socket was bound to
    LOCAL_SCORE_UPNP = 3,       // external address reported by the UPnP gateway
    LOCAL_SCORE_IRC = 4,        // learned through IRC
    LOCAL_SCORE_HTTP = 5,       // from the external-address lookup
    LOCAL_SCORE_MANUAL = 6,     // given with -externalip
};

struct LocalAddrInfo {
    int nScore = 0;
    int nPort = 0;
};

// Our own routable addresses (the key ignores ports), each with its score and advertised port.
extern std::map<CNetAddr, LocalAddrInfo> mapLocalAddrs;
// We can reach and be reached on the network / the user excluded it. Indexed by Network.
extern bool vfNetReachable[NET_MAX];
extern bool vfNetLimited[NET_MAX];
extern CRecursiveMutex cs_mapLocalAddrs;

// Own addresses may be learned automatically (-discover, default on); without it only
// LOCAL_SCORE_MANUAL addresses are taken. Written by start-up before the network starts.
extern bool fDiscover;

// Records or updates an own address: false for an unroutable address, an automatic one (score
// below LOCAL_SCORE_MANUAL) while fDiscover is off, and one of an excluded network. Otherwise
// logs "AddLocal(<address:port>,<score>)", takes score and port unless the address is known with a
// higher score, makes its network reachable, advertises and returns true. Takes cs_vNodes.
bool AddLocal(const CService& addr, int nScore);
// AddLocal of the address with GetListenPort.
bool AddLocal(const CNetAddr& addr, int nScore);

// The network address (port ignored) is one of ours.
bool IsOwnAddress(const CService& addr);

// A peer reported addr as ours: its score rises by one and it is advertised. False (and nothing
// else) when it is not one of ours. Takes cs_vNodes.
bool MarkLocalSeen(const CService& addr);

// The own address a peer at *paddrPeer (may be null: unknown) reaches best: highest reach score
// (CNetAddr::GetReachScore), then highest score, then first in address order, with its port.
// False when we don't listen (fNoListen) or know no own address.
bool GetBestLocalAddress(CService& addr, const CNetAddr* paddrPeer);

// GetBestLocalAddress as an address record with our services (nLocalServices) and the adjusted
// time; without one, 0.0.0.0 port 0 with services 0 and the default time.
CPeerAddress GetLocalPeerAddress(const CNetAddr* paddrPeer);

// For every peer past its handshake whose best own address (routable) differs from the one it
// was last told: queue it to the peer and remember it in addrLocal. Takes cs_vNodes, then
// cs_mapLocalAddrs per peer.
void AdvertiseLocalAddress();

// Marks the network reachable or not; an IPv6 network that is reachable makes IPv4 reachable too.
void SetNetReachable(Network net, bool fFlag = true);
// Excludes the network or admits it again; NET_UNROUTABLE is ignored.
void SetNetLimited(Network net, bool fFlag);
bool IsNetLimited(Network net);
bool IsNetLimited(const CNetAddr& addr);
// The address's network is reachable and not excluded.
bool IsNetReachable(const CNetAddr& addr);

// addr is connected: CAddrman::MarkConnected with the adjusted time.
void MarkAddressConnected(const CService& addr);

// For tests: no own addresses, every network unreachable and admitted.
void ClearLocalAddresses();
