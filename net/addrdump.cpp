/*
 * Saves the global addrman in a loop that checks fShuttingDown before each write, so a flag set
 * early means no write at all.
 */
#include "net/addrdump.h"

#include <cinttypes>
#include <exception>

#include "chain/params.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/threads.h"
#include "net/addrman.h"
#include "net/peerlist.h"
#include "storage/peersfile.h"

namespace {
constexpr int64_t nDumpIntervalSeconds = 100;
}

void DumpAddresses() {
    const int64_t nStart = GetUnixTimeMillis();
    CPeersFile(pchMessageStart).Write(addrman);
    DebugPrintf("Flushed %d addresses to peers.dat  %" PRId64 "ms\n", addrman.size(), GetUnixTimeMillis() - nStart);
}

void ThreadDumpAddressBody() {
    std::atomic<int>& nRunning = vnThreadsRunning[THREAD_DUMPADDRESS];
    // This increment pairs with the decrement before the sleep, and the one after the sleep with
    // the next decrement, so the count is back at 0 on exit.
    nRunning++;
    while (!fShuttingDown) {
        DumpAddresses();
        nRunning--;
        // The interval starts after the write, so the write's own duration adds to the period.
        SleepUntil(GetUnixTime() + nDumpIntervalSeconds);
        nRunning++;
    }
    nRunning--;
}

void ThreadDumpAddress(void*) {
    // The body counts itself: it isn't counted while it sleeps.
    RunThreadEntry("halvane-adrdump", nullptr, "ThreadDumpAddress()", ThreadDumpAddressBody);
    DebugPrintf("ThreadDumpAddress exited\n");
}
