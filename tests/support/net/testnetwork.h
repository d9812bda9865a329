#pragma once
// Used by the net and rpc tests: helpers of tests that run the node's network threads in the test
// process. Every wait is bounded (10 s).

#include <functional>
#include <string>

#include "core/clock.h"
#include "core/sync.h"
#include "net/outbound.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "tests/support/datadir.h"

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

}  // namespace testnetwork
