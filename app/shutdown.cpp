#include "app/shutdown.h"

#include <atomic>
#include <exception>

#include "chain/blockindex.h"
#include "chain/txinputs.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/shutdownhook.h"
#include "core/threads.h"
#include "core/ui_signals.h"
#include "net/netstart.h"
#include "net/peerlist.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "rpc/server.h"
#include "storage/dbenv.h"

namespace {

constexpr int64_t EXIT_GUARD_MILLIS = 5000;
constexpr int64_t RPC_THREADS_WAIT_MICROS = 20'000'000;
// A stop for a fault (RequestShutdown's cause), or one that leaves the wallet's keys in the clear.
constexpr int EXIT_FAULT = 1;
constexpr int STYLE_SHUTDOWN_ERROR = 0x40004;

// Trivially destructible, so nothing of the routine's own state is torn down at exit.
std::atomic<bool> fShutdownTaken{false};
std::atomic<ShutdownStep> pfnStopNodeHook{nullptr};
std::atomic<ShutdownStep> pfnReleaseWalletHook{nullptr};
std::atomic<int> nShutdownExitCode{0};

// Runs one step; a failure is reported and the shutdown goes on, so the process still ends.
template <typename Step>
void RunStep(Step step) {
    try {
        step();
    } catch (const std::exception& e) {
        ReportException(&e, "RunShutdown()");
    } catch (...) {
        ReportException(nullptr, "RunShutdown()");
    }
}

void RunHook(const std::atomic<ShutdownStep>& hook) {
    if (const ShutdownStep pfn = hook.load()) pfn();
}

// The connection threads run handlers on the wallet: none may still run when it is released.
// The bound is kept on the node's clock, so tests step it with the override time.
void WaitForRPCThreads() {
    const int64_t nDeadline = GetUnixTimeMicros() + RPC_THREADS_WAIT_MICROS;
    while (vnThreadsRunning[THREAD_RPCHANDLER] > 0) {
        if (GetUnixTimeMicros() >= nDeadline) {
            DebugPrintf("RunShutdown() : %d RPC connection threads still running\n",
                        vnThreadsRunning[THREAD_RPCHANDLER].load());
            return;
        }
        platform::SleepMillis(100);
    }
}

int ExitCode() { return IsShutdownForFault() ? EXIT_FAULT : nShutdownExitCode.load(); }

// The closing flush was to remove the database logs (they hold keys an encryption took out of the
// wallet file) and could not: said plainly, and the run counts as failed. The wallet's rewrite
// mark makes the next start with room remove them.
void ReportLogsLeftInTheClear() {
    if (!dbEnvironment.fRemoveLogsAtShutdown) return;
    nShutdownExitCode = EXIT_FAULT;
    uiSignals.ShowMessage("Error: the database logs could not be removed and still hold the wallet's keys in the "
                          "clear; they are removed at the next start with enough free disk space",
                          "Tarmelon", STYLE_SHUTDOWN_ERROR);
}

}  // namespace

bool BeginShutdown() { return CreateDetachedThread(RunShutdown, nullptr); }

void RunShutdown(void*) {
    SetThreadName("halvane-shutoff");
    if (fShutdownTaken.exchange(true)) {
        // Not the first caller: the first one ends the process.
        for (;;) platform::SleepMillis(500);
    }

    fShuttingDown = true;
    InterruptRPCServer();
    nUpdateCounter++;
    RunStep([] { dbEnvironment.Flush(false); });
    RunStep([] { RunHook(pfnStopNodeHook); });
    WaitForRPCThreads();
    RunStep([] { StopScriptCheckThreads(); });
    RunStep([] { dbEnvironment.Flush(true); });
    RunStep(ReportLogsLeftInTheClear);
    RunStep([] { RunHook(pfnReleaseWalletHook); });
    CreateDetachedThread(ExitAfterDelay, nullptr);
    platform::SleepMillis(50);
    DebugPrintf("Tarmelon exited\n\n");
    platform::ExitProcessNow(ExitCode());
}

void ExitAfterDelay(void*) {
    platform::SleepMillis(EXIT_GUARD_MILLIS);
    platform::ExitProcessNow(ExitCode());
}

void SetShutdownExitCode(int nExitCode) { nShutdownExitCode = nExitCode; }

bool IsShutdownRunning() { return fShutdownTaken; }

void RequestStop() { fStopRequested = true; }

void RequestLogReopen() { fReopenLogFile = true; }

void SetStopNodeHook(ShutdownStep pfnStopNode) { pfnStopNodeHook = pfnStopNode; }

void SetReleaseWalletHook(ShutdownStep pfnReleaseWallet) { pfnReleaseWalletHook = pfnReleaseWallet; }

bool CatchStopSignals() { return platform::InstallSignalHandlers(RequestStop, RequestLogReopen); }

void InstallShutdownHooks() {
    if (!CatchStopSignals()) {
        DebugPrintf("InstallShutdownHooks() : the system refused a signal handler\n");
    }
    SetShutdownStarter(BeginShutdown);
    SetStopNodeHook([] { StopNode(); });
}

void WaitForShutdown() {
    while (!fStopRequested) platform::SleepMillis(100);
    RunShutdown();
}
