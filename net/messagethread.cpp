#include "net/messagethread.h"

#include <cstdint>

#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/random.h"
#include "core/shutdownhook.h"
#include "core/sync.h"
#include "core/threads.h"
#include "net/messages.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "platform/thread.h"

namespace {

constexpr int64_t nMessagePassMillis = 100;

// True when some peer has work left that needs no new bytes (ProcessMessages' fMoreWork).
bool RunMessagePass() {
    bool fMoreWork = false;
    CReferencedPeers vPeers;
    CPeer* pnodeTrickle = nullptr;
    if (vPeers.size() != 0)
        pnodeTrickle = *(vPeers.begin() + GetRandomIntBelow(static_cast<int>(vPeers.size())));
    for (CPeer* pnode : vPeers) {
        {
            TRY_LOCK(pnode->cs_vRecv, lockRecv);
            if (lockRecv) {
                ProcessMessages(pnode);
                if (pnode->fMoreWork) fMoreWork = true;
            }
        }
        if (fShuttingDown) return false;
        {
            TRY_LOCK(pnode->cs_vSend, lockSend);
            if (lockSend) SendMessages(pnode, pnode == pnodeTrickle);
        }
        if (fShuttingDown) return false;
        // A window that ended with lines left out says so now, not at the peer's next line.
        pnode->logSource.Flush();
    }
    return fMoreWork;
}

}  // namespace

void ThreadMessageHandlerBody(void*) {
    DebugPrintf("ThreadMessageHandler started\n");
    platform::SetCurrentThreadPriority(platform::ThreadPriority::BelowNormal);
    while (!fShuttingDown) {
        const bool fMoreWork = RunMessagePass();
        if (fShuttingDown) return;
        vnThreadsRunning[THREAD_MESSAGEHANDLER]--;
        // Work cut short by a peer's share goes on at once: sleeping would slow an honest
        // catch-up by a pass's pause per share.
        if (!fMoreWork) platform::SleepMillis(nMessagePassMillis);
        if (fStopRequested) RequestShutdown();
        vnThreadsRunning[THREAD_MESSAGEHANDLER]++;
    }
}

void ThreadMessageHandler(void* pArg) {
    RunThreadEntry("halvane-msghand", &vnThreadsRunning[THREAD_MESSAGEHANDLER], "ThreadMessageHandler()",
                   [pArg] { ThreadMessageHandlerBody(pArg); });
    DebugPrintf("ThreadMessageHandler exited\n");
}
