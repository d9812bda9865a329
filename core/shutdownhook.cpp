/*
 * Holds the process-wide shutdown starter under a mutex, plus an atomic fault flag that
 * RequestShutdown sets before it runs a copy of the starter.
 */
#include "core/shutdownhook.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "core/globals.h"

namespace {
std::mutex csShutdownStarter;
ShutdownStarter fnShutdownStarter;
std::atomic<bool> fShutdownForFault{false};
}  // namespace

void SetShutdownStarter(ShutdownStarter fnStarter) {
    std::lock_guard<std::mutex> lock(csShutdownStarter);
    fnShutdownStarter = std::move(fnStarter);
}

void SetShutdownRequestHandler(std::function<void()> fnHandler) {
    // Wrapped in the lambda, an empty handler would look like an installed starter and throw
    // std::bad_function_call when run.
    if (!fnHandler) return SetShutdownStarter(nullptr);
    SetShutdownStarter([fnHandler = std::move(fnHandler)] {
        fnHandler();
        return true;
    });
}

bool RequestShutdown(ShutdownCause cause) {
    // Before the starter runs: the routine it starts may end the process at once.
    if (cause == ShutdownCause::Fault) fShutdownForFault = true;
    ShutdownStarter fnStarter;
    {
        std::lock_guard<std::mutex> lock(csShutdownStarter);
        // A copy, so the starter may itself call SetShutdownStarter without deadlock; it can still
        // run after its removal.
        fnStarter = fnShutdownStarter;
    }
    if (fnStarter) return fnStarter();
    fShuttingDown = true;
    return true;
}

bool IsShutdownForFault() { return fShutdownForFault; }

void ClearShutdownFaultForTest() { fShutdownForFault = false; }
