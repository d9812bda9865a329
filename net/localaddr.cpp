/*
 * Keeps a scored table of the node's own addresses and per-network flags, and picks the address
 * that suits a given peer. Changes come in through AddLocal and MarkLocalSeen, which update the
 * table under its lock, leave the lock and then run AdvertiseLocalAddress. That walk asks for the
 * best address per peer, because reach depends on the peer's own address.
 */
#include "net/localaddr.h"

#include "core/clock.h"
#include "core/globals.h"
#include "core/log.h"
#include "net/addrman.h"
#include "net/listen.h"
#include "net/peer.h"
#include "net/peerlist.h"

std::map<CNetAddr, LocalAddrInfo> mapLocalAddrs;
bool vfNetReachable[NET_MAX] = {};
bool vfNetLimited[NET_MAX] = {};
CRecursiveMutex cs_mapLocalAddrs;
bool fDiscover = true;

bool AddLocal(const CService& addr, int nScore) {
    if (!addr.IsRoutable()) return false;
    if (!fDiscover && nScore < LOCAL_SCORE_MANUAL) return false;
    if (IsNetLimited(addr)) return false;

    DebugPrintf("AddLocal(%s,%i)\n", addr.ToString().c_str(), nScore);
    {
        LOCK(cs_mapLocalAddrs);
        // Has to be read before operator[] below creates the entry with score 0 and port 0. It
        // lets a first report be stored whatever its score.
        const bool fKnown = mapLocalAddrs.count(addr) > 0;
        LocalAddrInfo& info = mapLocalAddrs[addr];
        if (!fKnown || nScore >= info.nScore) {
            info.nScore = nScore;
            info.nPort = addr.GetPort();
        }
        // Takes cs_mapLocalAddrs a second time on this thread, which works only because the mutex
        // is recursive.
        SetNetReachable(addr.GetNetwork());
    }
    AdvertiseLocalAddress();
    return true;
}

bool AddLocal(const CNetAddr& addr, int nScore) { return AddLocal(CService(addr, GetListenPort()), nScore); }

bool IsOwnAddress(const CService& addr) {
    LOCK(cs_mapLocalAddrs);
    return mapLocalAddrs.count(addr) > 0;
}

bool MarkLocalSeen(const CService& addr) {
    {
        LOCK(cs_mapLocalAddrs);
        const auto it = mapLocalAddrs.find(addr);
        if (it == mapLocalAddrs.end()) return false;
        // Confirmations are not capped by the LOCAL_SCORE constants: a UPnP address (3) confirmed
        // four times stands at 7, and a later AddLocal with LOCAL_SCORE_MANUAL (6) no longer
        // changes its port.
        it->second.nScore++;
    }
    AdvertiseLocalAddress();
    return true;
}

bool GetBestLocalAddress(CService& addr, const CNetAddr* paddrPeer) {
    if (fNoListen) return false;
    int nBestReach = -1;
    int nBestScore = -1;
    LOCK(cs_mapLocalAddrs);
    for (const auto& [addrLocal, info] : mapLocalAddrs) {
        const int nReach = addrLocal.GetReachScore(paddrPeer);
        // Strict comparisons keep the earlier map entry on a full tie. The start values of -1 let
        // an address with reach 0 and score 0 still win.
        if (nReach > nBestReach || (nReach == nBestReach && info.nScore > nBestScore)) {
            addr = CService(addrLocal, static_cast<unsigned short>(info.nPort));
            nBestReach = nReach;
            nBestScore = info.nScore;
        }
    }
    return nBestScore >= 0;
}

CPeerAddress GetLocalPeerAddress(const CNetAddr* paddrPeer) {
    CPeerAddress addrRet(CService(CNetAddr(in_addr{}), 0), 0);
    CService addr;
    if (GetBestLocalAddress(addr, paddrPeer)) {
        addrRet = CPeerAddress(addr, nLocalServices);
        addrRet.nTime = static_cast<uint32_t>(GetNetworkTime());
    }
    return addrRet;
}

void AdvertiseLocalAddress() {
    LOCK(cs_vNodes);
    for (CPeer* pnode : vNodes) {
        if (!pnode->fHandshakeDone) continue;
        const CPeerAddress addrLocal = GetLocalPeerAddress(&pnode->addr);
        // The cast leaves services and time out of the comparison, so a fresh nTime alone never
        // causes another announcement.
        if (addrLocal.IsRoutable() && static_cast<const CService&>(addrLocal) != pnode->addrLocal) {
            pnode->QueueAddress(addrLocal);
            pnode->addrLocal = addrLocal;
        }
    }
}

void SetNetReachable(Network net, bool fFlag) {
    LOCK(cs_mapLocalAddrs);
    vfNetReachable[net] = fFlag;
    // Works in one direction only: clearing IPv6 leaves the IPv4 flag as it was.
    if (net == NET_IPV6 && fFlag) vfNetReachable[NET_IPV4] = true;
}

void SetNetLimited(Network net, bool fFlag) {
    if (net == NET_UNROUTABLE) return;
    LOCK(cs_mapLocalAddrs);
    vfNetLimited[net] = fFlag;
}

bool IsNetLimited(Network net) {
    LOCK(cs_mapLocalAddrs);
    return vfNetLimited[net];
}

bool IsNetLimited(const CNetAddr& addr) { return IsNetLimited(addr.GetNetwork()); }

bool IsNetReachable(const CNetAddr& addr) {
    LOCK(cs_mapLocalAddrs);
    const Network net = addr.GetNetwork();
    return vfNetReachable[net] && !vfNetLimited[net];
}

void MarkAddressConnected(const CService& addr) { addrman.MarkConnected(addr, GetNetworkTime()); }

void ClearLocalAddresses() {
    LOCK(cs_mapLocalAddrs);
    mapLocalAddrs.clear();
    for (int n = 0; n < NET_MAX; n++) vfNetReachable[n] = vfNetLimited[n] = false;
}
