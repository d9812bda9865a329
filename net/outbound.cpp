/*
 * Chooses, dials and lists the peers this node connects to itself. A pass of the outbound thread
 * waits for a slot, collects the groups of the peers that are not inbound, takes an address from
 * SelectOutboundAddress and hands it with the slot to OpenOutboundConnection, which refuses
 * duplicates and lets ConnectPeer dial. The slot travels as a CSemaphoreToken: ConnectPeer moves
 * it into the peer, otherwise the caller's token keeps it. The one-shot queue is served between
 * passes, while the added-connection thread runs its own loop over the "-addnode" list.
 */
#include "net/outbound.h"

#include <cinttypes>
#include <cstring>
#include <exception>

#include "chain/params.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/random.h"
#include "core/threads.h"
#include "net/addrman.h"
#include "net/banning.h"
#include "net/localaddr.h"
#include "net/netbase.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "net/seeds.h"
#include "platform/thread.h"

CCountingSemaphore* semOutboundSlots = nullptr;

std::deque<std::string> vOneShots;
CRecursiveMutex cs_vOneShots;

std::set<CService> setservAddNodeAddresses;
CRecursiveMutex cs_setservAddNodeAddresses;

namespace {

constexpr int64_t nPaceMillis = 500;
constexpr int64_t nAddedPassSeconds = 120;
constexpr int64_t nSeedDelaySeconds = 60;
constexpr int64_t nRecentTrySeconds = 600;
// Compared with the counted draws of one choice. This and nOtherPortDraws must stay within
// nMaxDraws: a limit above 100 would never be reached, and a manager holding only recently tried
// or other-port addresses would yield nothing.
constexpr int nRecentTryDraws = 30;
constexpr int nOtherPortDraws = 50;
constexpr int nMaxDraws = 100;
constexpr int64_t nOneWeek = 7 * 24 * 60 * 60;

CNetAddr LoopbackIPv4() {
    const unsigned char pch[4] = {127, 0, 0, 1};
    struct in_addr ipv4;
    std::memcpy(&ipv4, pch, 4);
    return CNetAddr(ipv4);
}

// The thread's counter does not count it while it sleeps or waits.
template <typename F>
void Uncounted(ThreadKind kind, F f) {
    vnThreadsRunning[kind]--;
    f();
    vnThreadsRunning[kind]++;
}

}  // namespace

unsigned short GetDefaultPort() {
    return fTestNet ? nDefaultPortTest : nDefaultPortMain;
}

void AddOneShot(const std::string& strDest) {
    LOCK(cs_vOneShots);
    vOneShots.push_back(strDest);
}

void ProcessOneShot() {
    std::string strDest;
    {
        // The lock covers only the pop, because dialling below can take long and AddOneShot must
        // stay free to other threads meanwhile.
        LOCK(cs_vOneShots);
        if (vOneShots.empty()) return;
        strDest = vOneShots.front();
        vOneShots.pop_front();
    }
    if (!semOutboundSlots) return;
    // The second argument makes this a try: with no unit free the token comes back empty instead
    // of waiting.
    CSemaphoreToken grant(*semOutboundSlots, true);
    if (!grant) return;
    // A refusal counts as a failure too: while a peer already carries this name, the text goes to
    // the back and is tried again on a later pass.
    if (!OpenOutboundConnection(CPeerAddress(), &grant, strDest.c_str(), true)) AddOneShot(strDest);
}

CPeer* FindPeerByAddress(const CNetAddr& addr) {
    LOCK(cs_vNodes);
    for (CPeer* pnode : vNodes)
        if (static_cast<const CNetAddr&>(pnode->addr) == addr) return pnode;
    return nullptr;
}

CPeer* ConnectPeer(CPeerAddress addrConnect, const char* pszDest, CSemaphoreToken* pGrant, bool fOneShot) {
    // Only a given address can be matched against the list before dialling; for a name,
    // addrConnect is still empty and ConnectByName fills it in.
    if (pszDest == nullptr) {
        if (IsOwnAddress(addrConnect)) return nullptr;
        // Held from the search to the new reference, because cs_vNodes guards both the list and
        // the counts; if it were released in between, the peer could be dropped. The lock ends
        // with this block, before the dial.
        LOCK(cs_vNodes);
        if (CPeer* pnode = FindPeer(static_cast<const CService&>(addrConnect))) {
            pnode->AddReference();
            if (pGrant) pGrant->MoveTo(pnode->grantOutboundSlot);
            pnode->fOutbound = true;
            if (fOneShot) pnode->fOneShot = true;
            return pnode;
        }
    }

    DebugPrintf("trying connection %s lastseen=%.1fhrs\n", pszDest ? pszDest : addrConnect.ToString().c_str(),
                pszDest ? 0.0 : static_cast<double>(GetNetworkTime() - addrConnect.nTime) / 3600.0);

    platform::SOCKET hSocket = platform::INVALID_SOCKET;
    const bool fConnected = pszDest ? ConnectByName(addrConnect, hSocket, pszDest, GetDefaultPort(), nConnectTimeout)
                                    : ConnectSocket(addrConnect, hSocket, nConnectTimeout);
    if (!fConnected) return nullptr;

    addrman.Attempt(addrConnect, GetNetworkTime());
    DebugPrintf("connected %s\n", pszDest ? pszDest : addrConnect.ToString().c_str());
    if (!platform::SetSocketNonBlocking(hSocket, true))
        DebugPrintf("ConnectSocket() : ioctlsocket nonblocking setting failed, error %d\n",
                    platform::GetLastSocketError());

    // Until the push below no other thread can reach the peer through vNodes, so its fields are
    // filled without the lock. The reference is taken before listing so that the peer never
    // appears there with a count of 0.
    CPeer* pnode = new CPeer(hSocket, addrConnect, pszDest ? pszDest : "", false);
    pnode->AddReference();
    pnode->fOutbound = true;
    pnode->fOneShot = fOneShot;
    if (pGrant) pGrant->MoveTo(pnode->grantOutboundSlot);
    pnode->nConnTime = GetUnixTime();
    {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
    }
    return pnode;
}

bool OpenOutboundConnection(const CPeerAddress& addrConnect, CSemaphoreToken* pGrant, const char* pszDest,
                            bool fOneShot) {
    if (fShuttingDown) return false;
    if (pszDest == nullptr) {
        // FindPeerByAddress gives up cs_vNodes when it returns, so another thread may list the
        // same peer before the dial. ConnectPeer therefore searches again under the lock, and its
        // reuse branch serves that case.
        if (IsOwnAddress(addrConnect) || FindPeerByAddress(addrConnect) || IsBanned(addrConnect) ||
            FindPeer(addrConnect.ToStringIPPort()))
            return false;
    } else if (FindPeer(std::string(pszDest))) {
        return false;
    }

    CPeer* pnode = nullptr;
    Uncounted(THREAD_OPENCONNECTIONS, [&] { pnode = ConnectPeer(addrConnect, pszDest, pGrant, fOneShot); });
    return pnode != nullptr && !fShuttingDown;
}

int OutboundSelectionBias(int nOutbound) {
    return 10 + 10 * std::min(nOutbound, 8);
}

CPeerAddress SelectOutboundAddress(CAddrman& addrmanIn, const std::set<std::vector<unsigned char>>& setGroups,
                                   int nOutbound, int64_t nNow) {
    const int nBias = OutboundSelectionBias(nOutbound);
    int nCounted = 0;
    // nDraw bounds the loop over all draws, while nCounted leaves out our own addresses. If 5 of
    // the first 34 draws are our own, a foreign address at draw 35 counts as the 30th.
    for (int nDraw = 0; nDraw < nMaxDraws && !fShuttingDown; nDraw++) {
        const CPeerAddress addr = addrmanIn.Select(nBias);
        if (!addr.IsValid() || setGroups.count(addr.GetAddressGroup())) break;
        // Stopping here would leave a node whose manager holds its own address alone for good.
        if (IsOwnAddress(addr)) continue;
        nCounted++;
        if (IsNetLimited(addr)) continue;
        // nCounted already includes this draw. An address tried 10 seconds ago is passed over on
        // counted draws 1 to 29 and may be taken on the 30th; one that is also off the default
        // port must wait for the 50th.
        if (nNow - addr.nLastTry < nRecentTrySeconds && nCounted < nRecentTryDraws) continue;
        if (addr.GetPort() != GetDefaultPort() && nCounted < nOtherPortDraws) continue;
        return addr;
    }
    return CPeerAddress();
}

bool AddBuiltInSeeds(CAddrman& addrmanIn, int64_t nStartTime) {
    if (addrmanIn.size() != 0 || GetUnixTime() - nStartTime <= nSeedDelaySeconds || fTestNet) return false;
    std::vector<CPeerAddress> vAdd;
    for (const auto& pchSeed : vSeedAddresses) {
        struct in_addr ipv4;
        std::memcpy(&ipv4, pchSeed, 4);
        CPeerAddress addr(CService(ipv4, GetDefaultPort()), SERVICE_FULL_NODE);
        // GetRandomBelow(604800) gives 0 to 604799, so the age lies between 604800 and 1209599
        // seconds.
        addr.nTime = static_cast<uint32_t>(GetUnixTime() - nOneWeek - static_cast<int64_t>(GetRandomBelow(nOneWeek)));
        vAdd.push_back(addr);
    }
    return addrmanIn.Add(vAdd, LoopbackIPv4(), 0);
}

namespace {

// "-connect" mode: the listed names in order, paced more slowly pass after pass; never a slot.
void OpenListedConnections() {
    for (int64_t nPass = 0; !fShuttingDown; nPass++) {
        ProcessOneShot();
        const std::vector<std::string> vConnect = GetOptionList("-connect");
        if (vConnect.empty()) {
            // Present but without a value: nothing to dial; don't spin.
            Uncounted(THREAD_OPENCONNECTIONS, [] { platform::SleepMillis(nPaceMillis); });
            continue;
        }
        for (const std::string& strAddr : vConnect) {
            OpenOutboundConnection(CPeerAddress(), nullptr, strAddr.c_str());
            // The pause after each name is min(nPass, 10) half seconds: none on pass 0, 1.5
            // seconds on pass 3, 5 seconds from pass 10 on. Sleeping in 500 ms pieces lets a
            // shutdown be noticed after each one.
            for (int64_t i = 0; i < std::min<int64_t>(nPass, 10); i++) {
                Uncounted(THREAD_OPENCONNECTIONS, [] { platform::SleepMillis(nPaceMillis); });
                if (fShuttingDown) return;
            }
        }
    }
}

}  // namespace

void ThreadOpenConnectionsBody() {
    DebugPrintf("ThreadOpenConnections started\n");
    if (HasOption("-connect")) return OpenListedConnections();

    const int64_t nStart = GetUnixTime();
    while (true) {
        ProcessOneShot();
        Uncounted(THREAD_OPENCONNECTIONS, [] { platform::SleepMillis(nPaceMillis); });
        if (fShuttingDown) return;
        CSemaphoreToken grant;
        // The waiting constructor runs on a temporary so that the wait happens while the thread is
        // uncounted; the unit then moves out into grant. If no peer takes it, grant's destructor
        // frees it at the end of the pass.
        Uncounted(THREAD_OPENCONNECTIONS, [&] { CSemaphoreToken(*semOutboundSlots).MoveTo(grant); });
        if (fShuttingDown) return;

        AddBuiltInSeeds(addrman, nStart);

        std::set<std::vector<unsigned char>> setGroups;
        int nOutbound = 0;
        {
            // The groups are copied out so that cs_vNodes is released before addrman is used.
            // Every peer that is not inbound counts, one-shot and "-addnode" peers included.
            LOCK(cs_vNodes);
            for (const CPeer* pnode : vNodes) {
                if (pnode->fInbound) continue;
                setGroups.insert(pnode->addr.GetAddressGroup());
                nOutbound++;
            }
        }
        const CPeerAddress addrConnect = SelectOutboundAddress(addrman, setGroups, nOutbound, GetNetworkTime());
        if (addrConnect.IsValid()) OpenOutboundConnection(addrConnect, &grant);
    }
}

void ThreadOpenConnections(void*) {
    RunThreadEntry("halvane-opencon", &vnThreadsRunning[THREAD_OPENCONNECTIONS], "ThreadOpenConnections()",
                   ThreadOpenConnectionsBody);
    DebugPrintf("ThreadOpenConnections exited\n");
}

void ThreadOpenAddedConnectionsBody() {
    DebugPrintf("ThreadOpenAddedConnections started\n");
    if (!HasOption("-addnode")) return;
    const std::vector<std::string> vAddNode = GetOptionList("-addnode");

    // Behind such a proxy the texts go to the dialler unresolved, and repeats are caught by name:
    // OpenOutboundConnection returns false while a peer carries the text.
    if (HasHostNameProxy()) {
        while (!fShuttingDown) {
            for (const std::string& strAddNode : vAddNode) {
                CSemaphoreToken grant;
                Uncounted(THREAD_ADDEDCONNECTIONS, [&] { CSemaphoreToken(*semOutboundSlots).MoveTo(grant); });
                OpenOutboundConnection(CPeerAddress(), &grant, strAddNode.c_str());
                Uncounted(THREAD_ADDEDCONNECTIONS, [] { platform::SleepMillis(nPaceMillis); });
                if (fShuttingDown) return;
            }
            Uncounted(THREAD_ADDEDCONNECTIONS, [] { SleepUntil(GetUnixTime() + nAddedPassSeconds); });
        }
        return;
    }

    std::vector<std::vector<CService>> vservAddressesToAdd;
    for (const std::string& strAddNode : vAddNode) {
        std::vector<CService> vservNode;
        if (!ResolveServices(strAddNode, vservNode, GetDefaultPort(), fNameLookup, 0)) continue;
        {
            LOCK(cs_setservAddNodeAddresses);
            setservAddNodeAddresses.insert(vservNode.begin(), vservNode.end());
        }
        vservAddressesToAdd.push_back(std::move(vservNode));
    }

    while (true) {
        // Each pass starts from the full list again, so a text left out while its peer was
        // connected is dialled once that peer is gone.
        std::vector<std::vector<CService>> vservConnect = vservAddressesToAdd;
        {
            LOCK(cs_vNodes);
            // One match drops the whole text: if it resolved to two addresses and a peer is listed
            // at the second, the first is not dialled either. Unlike in FindPeerByAddress, the
            // port must match too.
            for (const CPeer* pnode : vNodes)
                std::erase_if(vservConnect, [&](const std::vector<CService>& vserv) {
                    for (const CService& addr : vserv)
                        if (addr == static_cast<const CService&>(pnode->addr)) return true;
                    return false;
                });
        }
        for (const std::vector<CService>& vserv : vservConnect) {
            CSemaphoreToken grant;
            Uncounted(THREAD_ADDEDCONNECTIONS, [&] { CSemaphoreToken(*semOutboundSlots).MoveTo(grant); });
            OpenOutboundConnection(CPeerAddress(vserv.front(), SERVICE_FULL_NODE), &grant);
            Uncounted(THREAD_ADDEDCONNECTIONS, [] { platform::SleepMillis(nPaceMillis); });
            if (fShuttingDown) return;
        }
        if (fShuttingDown) return;
        Uncounted(THREAD_ADDEDCONNECTIONS, [] { SleepUntil(GetUnixTime() + nAddedPassSeconds); });
        if (fShuttingDown) return;
    }
}

void ThreadOpenAddedConnections(void*) {
    RunThreadEntry("tarmelon-opencon", &vnThreadsRunning[THREAD_ADDEDCONNECTIONS],
                   "ThreadOpenAddedConnections()", ThreadOpenAddedConnectionsBody);
    DebugPrintf("ThreadOpenAddedConnections exited\n");
}
