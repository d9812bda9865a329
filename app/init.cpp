#include "app/init.h"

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
#include "core/log.h"
#include "core/options.h"
#include "keys/scrypt_romix.h"
#include "net/chainnet.h"
#include "platform/process.h"
#include "rpc/client.h"
#include "storage/db.h"

namespace {

constexpr char CLIENT_URI_PREFIX[] = "tarmelon:";

[[noreturn]] void ExitMissingDataDirectory() {
    std::fputs("Error: Specified directory does not exist\n", stderr);
    platform::ExitProcessNow(0);
}

// The hooks the lower layers left for start-up, installed before any other thread runs.
void InstallStartupHooks() {
    InstallShutdownHooks();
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
    try {
        ParseCommandLine(argc, argv);
        if (!CheckDataFolderExists()) ExitMissingDataDirectory();
        LoadConfigFile(mapOptions, mapOptionLists);
        if (!CheckDataFolderExists()) ExitMissingDataDirectory();

        switch (DecideRunMode(argc, argv)) {
        case RunMode::Help: {
            const std::string strUsage = BuildUsageText();
            std::fwrite(strUsage.data(), 1, strUsage.size(), stderr);
            return false;
        }
        case RunMode::Client: platform::ExitProcessNow(CommandLineRPC(argc, argv));
        case RunMode::Node: break;
        }
        if (!AppInitMain()) RunShutdown();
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
    LogScryptChoices();
    std::string strErrors;
    if (!ApplyNetworkSettings()) return false;
    if (!LoadChainAndWallet(strErrors)) return false;
    if (!StartNodeThreads(strErrors)) return false;
    WaitForShutdown();
}
