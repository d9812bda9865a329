/*
 * Ends the process at once, and routes stop and hang-up signals to callbacks that
 * InstallSignalHandlers stores in two file-level pointers for the handlers to call.
 */
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace platform {
namespace {

// Written before the handlers are installed, only read inside them.
void (*pfnOnStop)() = nullptr;
void (*pfnOnHangup)() = nullptr;

void HandleStopSignal(int) {
    if (pfnOnStop) pfnOnStop();
}

void HandleHangupSignal(int) {
    if (pfnOnHangup) pfnOnHangup();
}

bool SetHandler(int nSignal, void (*pfnHandler)(int)) {
    struct sigaction action {};
    action.sa_handler = pfnHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // interrupted system calls resume: the handlers only set flags
    return sigaction(nSignal, &action, nullptr) == 0;
}

}  // namespace

void ExitProcessNow(int nCode) {
    // _exit skips the C library's own flush, so buffered text would be lost without this.
    std::fflush(nullptr);
    _exit(nCode);
}

bool InstallSignalHandlers(void (*pfnStop)(), void (*pfnHangup)()) {
    bool fOk = SetHandler(SIGPIPE, SIG_IGN);
    if (pfnStop) {
        // Stored before SetHandler, since a signal may arrive as soon as the handler is in place.
        pfnOnStop = pfnStop;
        fOk &= SetHandler(SIGTERM, HandleStopSignal);
        fOk &= SetHandler(SIGINT, HandleStopSignal);
    }
    if (pfnHangup) {
        pfnOnHangup = pfnHangup;
        fOk &= SetHandler(SIGHUP, HandleHangupSignal);
    }
    return fOk;
}

void RestoreDefaultStopSignals(bool fStopped) {
    SetHandler(SIGTERM, SIG_DFL);
    SetHandler(SIGINT, SIG_DFL);
    SetHandler(SIGHUP, SIG_DFL);
    // Raised only after SIG_DFL is back; earlier, an installed handler would merely call the
    // stored callback again.
    if (fStopped) raise(SIGTERM);
}

}  // namespace platform
