#pragma once
// Used by the net and rpc tests: helpers of tests that run the node's network threads in the test
// process. Every wait is bounded (10 s).

#include <functional>
#include <string>

#include "core/clock.h"
#include "core/options.h"
#include "core/sync.h"
#include "net/listen.h"
#include "net/localaddr.h"
#include "net/mapport.h"
#include "net/netbase.h"
#include "net/netstart.h"
#include "net/outbound.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace testnetwork {

inline constexpr int64_t nWaitLimitMillis = 10'000;

// Polls fnDone every 5 ms for at most 10 seconds.
inline bool WaitFor(const std::function<bool()>& fnDone) {
    for (int64_t nWaited = 0; nWaited < nWaitLimitMillis; nWaited += 5) {
        if (fnDone()) return true;
        platform::SleepMillis(5);
    }
    return fnDone();
}

// Whether the node closes the connection within 10 seconds (whatever it sent first is read and
// dropped).
inline bool ClosedByNode(platform::SOCKET hSocket) {
    char pch[4096];
    const int64_t nDeadline = GetUnixTimeMillis() + nWaitLimitMillis;
    while (GetUnixTimeMillis() < nDeadline) {
        if (platform::WaitForSocket(hSocket, false, 100) != platform::SocketWait::Ready) continue;
        const long n = platform::RecvSocket(hSocket, pch, sizeof(pch));
        if (n == 0) return true;
        if (n < 0 && !platform::IsTransientSocketError(platform::GetLastSocketError())) return true;
    }
    return false;
}

// Whether every line was logged to the test's data directory within 10 seconds.
inline bool Logged(const testutil::CTestDataDir& dir, std::initializer_list<const char*> vLines) {
    return WaitFor([&] {
        const std::string strLog = dir.Log();
        for (const char* pszLine : vLines)
            if (strLog.find(pszLine) == std::string::npos) return false;
        return true;
    });
}

// The units of the outbound-slot semaphore, counted by taking them and giving them back.
inline int OutboundSlots() {
    int nSlots = 0;
    while (nSlots < 20 && semOutboundSlots->TryWait()) nSlots++;
    for (int i = 0; i < nSlots; i++) semOutboundSlots->Post();
    return nSlots;
}

// Frees the peers still listed once the network's threads have ended.
inline void ForgetPeers() {
    LOCK(cs_vNodes);
    for (CPeer* pnode : vNodes) delete pnode;
    vNodes.clear();
}

// Starts the network of this process with nothing but the test's own clients, listening on
// 127.0.0.1 at a free port: no seeding, no mapping, no outbound connections ("-connect" without a
// value only waits). Returns that port; 0, with the node not started, when the socket could not be
// bound (strError says why).
inline unsigned short StartLoopbackNode(std::string& strError) {
    SetOption("-dnsseed", "0");
    SetOption("-irc", "0");
    SetOption("-upnp", "0");
    SetOption("-connect", "");
    fDiscover = false;
    fUseUPnP = false;
    if (!BindListenSocket(CService(testaddr::IPv4(127, 0, 0, 1), 0), strError)) return 0;
    platform::CSockAddr sockaddr;
    if (!platform::GetSocketLocalAddress(vhListenSocket.back(), sockaddr)) {
        strError = "no local address of the listening socket";
        return 0;
    }
    StartNode(nullptr);
    return sockaddr.Port();
}

// Stops the network StartLoopbackNode started and frees its peers; whether both threads logged
// their end within 10 seconds.
inline bool StopLoopbackNode(const testutil::CTestDataDir& dir) {
    StopNode();
    const bool fEnded = Logged(dir, {"ThreadSocketHandler exited", "ThreadMessageHandler exited"});
    ForgetPeers();
    return fEnded;
}

}  // namespace testnetwork
