#include "core/shutdownhook.h"

#include <mutex>
#include <utility>

#include "core/globals.h"

namespace {
std::mutex csShutdownStarter;
ShutdownStarter fnShutdownStarter;
}  // namespace

void SetShutdownStarter(ShutdownStarter fnStarter) {
    std::lock_guard<std::mutex> lock(csShutdownStarter);
    fnShutdownStarter = std::move(fnStarter);
}

void SetShutdownRequestHandler(std::function<void()> fnHandler) {
    if (!fnHandler) return SetShutdownStarter(nullptr);
    SetShutdownStarter([fnHandler = std::move(fnHandler)] {
        fnHandler();
        return true;
    });
}

bool RequestShutdown() {
    ShutdownStarter fnStarter;
    {
        std::lock_guard<std::mutex> lock(csShutdownStarter);
        fnStarter = fnShutdownStarter;
    }
    if (fnStarter) return fnStarter();
    fShuttingDown = true;
    return true;
}
