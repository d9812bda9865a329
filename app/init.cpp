#include "app/init.h"

#include <boost/program_options/errors.hpp>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <exception>
#include <string>

#include "app/loading.h"
#include "app/netsettings.h"
#include "app/settings.h"
#include "app/shutdown.h"
#include "app/startnode.h"
#include "app/usage.h"
#include "chain/download.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/shutdownhook.h"
#include "core/options.h"
#include "keys/scrypt_romix.h"
#include "net/chainnet.h"
#include "platform/process.h"
#include "rpc/client.h"
#include "rpc/server.h"
#include "storage/db.h"

namespace {

constexpr char CLIENT_URI_PREFIX[] = "tarmelon:";

constexpr int EXIT_STARTUP_FAILED = 1;

// Set once start-up has finished: a shutdown asked for before that by a failing check is a failed
// start-up.
std::atomic<bool> fStartupFinished{false};

[[noreturn]] void ExitMissingDataDirectory() {
    std::fputs("Error: Specified directory does not exist\n", stderr);
    platform::ExitProcessNow(EXIT_STARTUP_FAILED);
}

// A line the parser rejects ends the run before anything else happens, also in client mode.
// Only standard error hears of it: no lock is held on the data directory yet.
void ReadConfigFileOrExit() {
    try {
        LoadConfigFile(mapOptions, mapOptionLists);
    } catch (const boost::program_options::error& e) {
        std::fprintf(stderr, "Error reading configuration file: %s\n", e.what());
        platform::ExitProcessNow(EXIT_STARTUP_FAILED);
    }
}

// The one way the layers below start the shutdown. One asked for before start-up has finished
// means the node could not start (low disk at start); so does one from an RPC server that never
// came to listen (no password, a port it can't bind). `stop` and encryptwallet come in through
// the listening server; a fault while running (low disk) sets its own exit code (RunShutdown). A
// request during a shutdown already under way (a signal's, whose RPC server is closing) changes
// nothing here.
bool StartShutdownFromBelow() {
    if (!IsShutdownRunning() && (!fStartupFinished || (fServer && GetRPCListenPort() == 0)))
        SetShutdownExitCode(EXIT_STARTUP_FAILED);
    return BeginShutdown();
}

// The hooks the lower layers left for start-up, installed before any other thread runs.
void InstallStartupHooks() {
    InstallShutdownHooks();
    SetShutdownStarter(StartShutdownFromBelow);
    SetStopNodeHook(StopNodeIfStarted);
    SetReleaseWalletHook(ReleaseMainWallet);
    SetDownloadingBlocksHook(IsDownloadingBlocks);
}

}  // namespace

bool IsClientArgument(const char* pszArg) {
    if (pszArg[0] == '-' || pszArg[0] == '/') return false;
    for (size_t i = 0; CLIENT_URI_PREFIX[i]; i++) {
        if (std::tolower(static_cast<unsigned char>(pszArg[i])) != CLIENT_URI_PREFIX[i]) return true;
    }
    return false;
}

RunMode DecideRunMode(int argc, const char* const argv[]) {
    if (HasOption("-?") || HasOption("--help")) return RunMode::Help;
    for (int i = 1; i < argc; i++) {
        if (IsClientArgument(argv[i])) return RunMode::Client;
    }
    return RunMode::Node;
}

bool AppInit(int argc, char* argv[]) {
    // From the first moment on, a stop signal is a stop request that start-up honours at its next
    // step, whatever the parent left the signals at: an ignored signal would be lost, and one
    // that ended the process by default could cut a write short.
    CatchStopSignals();
    // Until this process holds the data directory's lock, its lines stay out of that directory.
    HoldDebugLogFile();
    try {
        ParseCommandLine(argc, argv);
        if (!CheckDataFolderExists()) ExitMissingDataDirectory();
        ReadConfigFileOrExit();
        if (!CheckDataFolderExists()) ExitMissingDataDirectory();

        switch (DecideRunMode(argc, argv)) {
        case RunMode::Help: {
            const std::string strUsage = BuildUsageText();
            std::fwrite(strUsage.data(), 1, strUsage.size(), stderr);
            return false;
        }
        case RunMode::Client:
            // A client call is no node: a stop signal ends it at once, as it would any command.
            platform::RestoreDefaultStopSignals(fStopRequested);
            platform::ExitProcessNow(CommandLineRPC(argc, argv));
        case RunMode::Node: break;
        }
        // Asked to stop before start-up began: nothing was touched yet.
        if (fStopRequested) platform::ExitProcessNow(0);
        if (!AppInitMain()) {
            if (InitErrorShown()) SetShutdownExitCode(EXIT_STARTUP_FAILED);
            RunShutdown();
        }
    } catch (const std::exception& e) {
        ReportExceptionAndRethrow(&e, "AppInit()");
    } catch (...) {
        ReportExceptionAndRethrow(nullptr, "AppInit()");
    }
    return true;
}

bool AppInitMain() {
    InstallStartupHooks();
    if (!ApplyStartupSettings()) return false;
    if (!LockDataDirectory()) return false;
    WriteStartupBanner();
    ReleaseDebugLogFile();
    LogScryptChoices();
    std::string strErrors;
    if (!ApplyNetworkSettings()) return false;
    if (!LoadChainAndWallet(strErrors)) return false;
    if (!StartNodeThreads(strErrors)) return false;
    fStartupFinished = true;
    WaitForShutdown();
}
