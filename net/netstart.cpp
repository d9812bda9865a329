/*
 * Brings the network up and takes it down again. Starting makes the shared outbound semaphore and
 * the local pseudo-peer first, because the threads launched afterwards run concurrently with the
 * rest of the start, and then switches mining. Stopping is cooperative: it raises a shared flag,
 * wakes slot waiters and polls the per-kind thread counters until they drop to zero or time runs
 * out. No thread is killed, so a stop can go on to write the addresses while some still run.
 */
#include "net/netstart.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "chain/blockindex.h"
#include "chain/miner.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/random.h"
#include "core/threads.h"
#include "net/addrdump.h"
#include "net/chainnet.h"
#include "net/dnsseed.h"
#include "net/extip.h"
#include "net/irc.h"
#include "net/localaddr.h"
#include "net/mapport.h"
#include "net/messages.h"
#include "net/messagethread.h"
#include "net/netbase.h"
#include "net/outbound.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "net/socketthread.h"
#include "platform/socket.h"
#include "platform/thread.h"

CPeer* pLocalPeer = nullptr;
CKeyPoolWallet* pwalletForMining = nullptr;

namespace {

constexpr int64_t nStopWaitSeconds = 20;
constexpr int64_t nStopPollMillis = 20;

// What StopNode logs for a kind that is still running, in the order it logs them.
constexpr struct {
    // Also the index into vnThreadsRunning whose count decides whether the line is logged.
    ThreadKind kind;
    const char* pszLine;
} vStillRunning[] = {
    {THREAD_SOCKETHANDLER, "ThreadSocketHandler still running\n"},
    {THREAD_OPENCONNECTIONS, "ThreadOpenConnections still running\n"},
    {THREAD_MESSAGEHANDLER, "ThreadMessageHandler still running\n"},
    {THREAD_MINER, "ThreadHalvaneMiner still running\n"},
    {THREAD_RPCLISTENER, "ThreadRPCListener still running\n"},
    {THREAD_RPCHANDLER, "ThreadsRPCServer still running\n"},
    {THREAD_MAPPORT, "ThreadMapPort still running\n"},
    {THREAD_DNSSEED, "ThreadDNSAddressSeed still running\n"},
    {THREAD_ADDEDCONNECTIONS, "ThreadOpenAddedConnections still running\n"},
    {THREAD_DUMPADDRESS, "ThreadDumpAddresses still running\n"},
};

void StartThread(void (*pfnEntry)(void*), const char* pszFailure) {
    // A failed launch is only logged, so the caller carries on with the remaining threads.
    if (!CreateDetachedThread(pfnEntry, nullptr)) DebugPrintf("%s", pszFailure);
}

// The addresses of this computer's host name become own addresses.
void DiscoverHostAddresses() {
    // Having no host name, or one that doesn't resolve, just adds no own address; the start goes
    // on.
    const std::optional<std::string> strHost = platform::GetLocalHostName();
    if (!strHost) return;
    std::vector<CNetAddr> vAddr;
    if (!ResolveHost(*strHost, vAddr, 0, true)) return;
    for (const CNetAddr& addr : vAddr) AddLocal(addr, LOCAL_SCORE_INTERFACE);
}

// Waits in 20 ms steps while fnRunning holds, at most 20 seconds of GetUnixTime.
template <typename Running>
void WaitWhile(Running fnRunning) {
    // The condition is tested before the first sleep, so nothing running means no delay. The bound
    // is inclusive: begun at 1000, the wait still polls at 1020 and gives up at 1021.
    const int64_t nStart = GetUnixTime();
    while (fnRunning() && GetUnixTime() - nStart <= nStopWaitSeconds) platform::SleepMillis(nStopPollMillis);
}

// The order of the lines comes from the table, not from kinds. Counters are read afresh, so a
// thread that ended after the wait isn't named, and several threads of one kind give a single
// line.
void LogStillRunning(std::initializer_list<ThreadKind> kinds) {
    for (const auto& entry : vStillRunning)
        if (std::find(kinds.begin(), kinds.end(), entry.kind) != kinds.end() &&
            vnThreadsRunning[entry.kind] > 0)
            DebugPrintf("%s", entry.pszLine);
}
}  // namespace

void StartNode(void*) {
    SetThreadName("tarmelon-start");
    RegisterNetworkWithChain();
    // Made after the peer and listening-socket lists, so destroyed before them at exit.
    static CSocketCleanup socketCleanup;

    if (!semOutboundSlots) {
        const int32_t nMaxConnections = static_cast<int32_t>(GetIntOption("-maxconnections", 125));
        // With the default of 125 the 8 slots are the limit; "-maxconnections=3" gives 3. A later
        // start keeps the existing semaphore and so its first size.
        semOutboundSlots = new CCountingSemaphore(std::min(MAX_OUTBOUND_SLOTS, nMaxConnections));
    }
    if (!pLocalPeer) {
        pLocalPeer =
            new CPeer(platform::INVALID_SOCKET, CPeerAddress(CService("127.0.0.1", 0), nLocalServices));
    }

    if (fDiscover) {
        // Runs on this thread, so a slow name lookup delays every thread started below.
        DiscoverHostAddresses();
        CreateDetachedThread(ThreadGetMyExternalIP, nullptr);
    }

    if (GetBoolOption("-dnsseed", true))
        StartThread(ThreadDNSAddressSeed, "Error: CreateThread(ThreadDNSAddressSeed) failed\n");
    else
        DebugPrintf("DNS seeding disabled\n");
    if (fUseUPnP) StartMapPort();

    StartThread(ThreadIRCSeed, "Error: CreateThread(ThreadIRCSeed) failed\n");
    StartThread(ThreadSocketHandler, "Error: CreateThread(ThreadSocketHandler) failed\n");
    StartThread(ThreadOpenAddedConnections, "Error: CreateThread(ThreadOpenAddedConnections) failed\n");
    StartThread(ThreadOpenConnections, "Error: CreateThread(ThreadOpenConnections) failed\n");
    StartThread(ThreadMessageHandler, "Error: CreateThread(ThreadMessageHandler) failed\n");
    StartThread(ThreadDumpAddress, "Error; CreateThread(ThreadDumpAddress) failed\n");

    const bool fGenerate = GetBoolOption("-gen", false);
    // Called for false as well as true; without a wallet "-gen" has no effect.
    if (pwalletForMining) SetGeneration(fGenerate, pwalletForMining);
}

bool StopNode() {
    DebugPrintf("StopNode()\n");
    fShuttingDown = true;
    nUpdateCounter++;
    // Posted after the flag is set, so a thread released from waiting for a slot can already see
    // the shutdown.
    if (semOutboundSlots)
        for (int i = 0; i < MAX_OUTBOUND_SLOTS; i++) semOutboundSlots->Post();

    WaitWhile([] {
        // Looks at every slot, taking each by reference because atomics can't be copied.
        return std::any_of(std::begin(vnThreadsRunning), std::end(vnThreadsRunning),
                           [](const std::atomic<int>& nRunning) { return nRunning > 0; });
    });
    LogStillRunning({THREAD_SOCKETHANDLER, THREAD_OPENCONNECTIONS, THREAD_MESSAGEHANDLER, THREAD_MINER,
                     THREAD_RPCLISTENER, THREAD_RPCHANDLER, THREAD_MAPPORT, THREAD_DNSSEED,
                     THREAD_ADDEDCONNECTIONS, THREAD_DUMPADDRESS});

    // The message thread and the RPC connection threads use what the shutdown frees next; a client
    // that keeps its connection open holds the shutdown only this long.
    const auto fnUsersRunning = [] {
        return vnThreadsRunning[THREAD_MESSAGEHANDLER] > 0 || vnThreadsRunning[THREAD_RPCHANDLER] > 0;
    };
    if (fnUsersRunning()) {
        // This wait takes its own start time, so the two together can last about 40 seconds: with
        // a stop begun at 1000, the first ends at 1021 and the second at 1042.
        WaitWhile(fnUsersRunning);
        LogStillRunning({THREAD_MESSAGEHANDLER, THREAD_RPCHANDLER});
    }

    platform::SleepMillis(50);
    DumpAddresses();
    return true;
}
