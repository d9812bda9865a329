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

void RunMessagePass() {
    CReferencedPeers vPeers;
    CPeer* pnodeTrickle = nullptr;
    if (vPeers.size() != 0)
        pnodeTrickle = *(vPeers.begin() + GetRandomIntBelow(static_cast<int>(vPeers.size())));
    for (CPeer* pnode : vPeers) {
        {
            TRY_LOCK(pnode->cs_vRecv, lockRecv);
            if (lockRecv) ProcessMessages(pnode);
        }
        if (fShuttingDown) return;
        {
            TRY_LOCK(pnode->cs_vSend, lockSend);
            if (lockSend) SendMessages(pnode, pnode == pnodeTrickle);
        }
        if (fShuttingDown) return;
    }
}

}  // namespace

void ThreadMessageHandlerBody(void*) {
    DebugPrintf("ThreadMessageHandler started\n");
    platform::SetCurrentThreadPriority(platform::ThreadPriority::BelowNormal);
    while (!fShuttingDown) {
        RunMessagePass();
        if (fShuttingDown) return;
        vnThreadsRunning[THREAD_MESSAGEHANDLER]--;
        platform::SleepMillis(nMessagePassMillis);
        if (fStopRequested) RequestShutdown();
        vnThreadsRunning[THREAD_MESSAGEHANDLER]++;
    }
}

void ThreadMessageHandler(void* pArg) {
    RunThreadEntry("halvane-msghand", &vnThreadsRunning[THREAD_MESSAGEHANDLER], "ThreadMessageHandler()",
                   [pArg] { ThreadMessageHandlerBody(pArg); });
    DebugPrintf("ThreadMessageHandler exited\n");
}
