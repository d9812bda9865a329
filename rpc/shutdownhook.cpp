/*
 * Keeps the installed starter in one atomic pointer, so a request may run while another thread
 * installs or removes it.
 */
#include "rpc/shutdownhook.h"

#include <atomic>

#include "core/globals.h"

namespace {
std::atomic<ShutdownStarter> pfnShutdownStarter{nullptr};
}

void SetShutdownStarter(ShutdownStarter pfnStarter) { pfnShutdownStarter = pfnStarter; }

bool RequestNodeShutdown() {
    if (const ShutdownStarter pfn = pfnShutdownStarter.load()) return pfn();
    fShuttingDown = true;
    return true;
}
