/*
 * Turns the parsed options into globals, takes the data-directory lock and writes the log banner.
 * ApplyStartupSettings lets ApplySoftSettings fill in the options that depend on others, then
 * copies and checks the values; the amount and port helpers report a bad value through
 * ShowInitError, whose false result travels straight back to the caller. WriteStartupBanner reads
 * fDebug, so it has to run after ApplyStartupSettings. ShowInitError also leaves a process-wide
 * mark that InitErrorShown reads back.
 */
#include "app/settings.h"

#include <boost/filesystem/operations.hpp>
#include <boost/interprocess/sync/file_lock.hpp>

#include <atomic>
#include <cstdio>
#include <memory>

#include "chain/blocktemplate.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/encoding.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/ui_signals.h"
#include "core/version.h"
#include "net/netbase.h"
#include "storage/dbenv.h"
#include "wallet/wallet.h"

bool fServer = false;

namespace {

constexpr int STYLE_INIT_ERROR = 0x40004;
constexpr int STYLE_INIT_WARNING = 0x40104;
constexpr int64_t MAX_CONNECT_TIMEOUT = 600000;
// In the smallest unit, 100000000 to a coin, so 25 coins; a fee of just this amount doesn't warn
// yet.
constexpr int64_t HIGH_PAY_TX_FEE = 2500000000;

// Read as an amount into nAmount; false after ShowInitError naming the option.
bool ParseAmountOption(const char* pszName, int64_t& nAmount) {
    const std::string strValue = GetOption(pszName, "");
    if (ParseAmount(strValue, nAmount)) return true;
    // The option's name is joined in before Translate, so the text looked up differs per option;
    // the value goes in through %s, so a percent sign in it isn't read as a format.
    return ShowInitError(FormatString(
        Translate((std::string("Invalid amount for ") + pszName + "=<amount>: '%s'").c_str()).c_str(),
        strValue.c_str()));
}

std::atomic<bool> fInitErrorShown{false};

// A port option, when given, must be a whole number from 1 to 65535: the layers that read it
// later would cut anything else to 16 bits.
bool CheckPortOption(const char* pszName) {
    if (!HasOption(pszName)) return true;
    const std::string strValue = GetOption(pszName, "");
    if (IsPortNumber(strValue)) return true;
    return ShowInitError(FormatString(
        Translate((std::string("Invalid port for ") + pszName + "=<port>: '%s' (a whole number from 1 to 65535)").c_str())
            .c_str(),
        strValue.c_str()));
}

}  // namespace

bool ShowInitError(const std::string& strMessage) {
    // Set before the signal is raised, so a handler that asks InitErrorShown already gets true.
    fInitErrorShown = true;
    uiSignals.ShowMessage(strMessage, Translate("Tarmelon"), STYLE_INIT_ERROR);
    return false;
}

bool InitErrorShown() { return fInitErrorShown; }

bool IsPortNumber(const std::string& strValue) {
    // Five digits keep nPort at 99999 or below, so the sum can't overflow an int; longer
    // zero-padded forms are refused here too.
    if (strValue.empty() || strValue.size() > 5) return false;
    int nPort = 0;
    for (const char c : strValue) {
        if (c < '0' || c > '9') return false;
        nPort = nPort * 10 + (c - '0');
    }
    return nPort >= 1 && nPort <= 65535;
}

bool ShowInitWarning(const std::string& strMessage) {
    // Leaves fInitErrorShown alone: a warning doesn't turn a later stop into a failed start-up.
    uiSignals.ShowMessage(strMessage, Translate("Tarmelon"), STYLE_INIT_WARNING);
    return true;
}

void AnnounceInitStep(const char* pszText) {
    const std::string strText = Translate(pszText);
    uiSignals.ShowInitMessage(strText);
    DebugPrintf("%s\n", strText.c_str());
}

void ApplySoftSettings() {
    SetBoolOptionDefault("-irc", true);
    // The first default written wins, so this has to come before -connect and -proxy: with -bind
    // and -connect both given, -listen becomes 1 here and the later attempts to turn it off do
    // nothing.
    if (HasOption("-bind")) SetBoolOptionDefault("-listen", true);
    if (HasOption("-connect")) {
        SetBoolOptionDefault("-dnsseed", false);
        SetBoolOptionDefault("-listen", false);
    }
    if (HasOption("-proxy")) SetBoolOptionDefault("-listen", false);
    // Reads -listen only after the rules above have settled it, so an implied "off" counts as much
    // as one the user gave.
    if (!GetBoolOption("-listen", true)) {
        SetBoolOptionDefault("-upnp", false);
        SetBoolOptionDefault("-discover", false);
    }
    if (HasOption("-externalip")) SetBoolOptionDefault("-discover", false);
}

bool ApplyStartupSettings() {
    fTestNet = GetBoolOption("-testnet", false);
    ApplySoftSettings();
    fDebug = GetBoolOption("-debug", false);
    // -debug wins: -debugnet=0 can't switch the network log off beside it.
    fDebugNet = fDebug || GetBoolOption("-debugnet", false);
    dbEnvironment.fDetachFiles = GetBoolOption("-detachdb", false);
    fServer = true;
    fPrintToConsole = GetBoolOption("-printtoconsole", false);
    fPrintToDebugger = GetBoolOption("-printtodebugger", false);
    fLogTimestamps = GetBoolOption("-logtimestamps", false);

    if (HasOption("-timeout")) {
        const int32_t nTimeout = static_cast<int32_t>(GetIntOption("-timeout", DEFAULT_CONNECT_TIMEOUT));
        if (nTimeout > 0 && nTimeout < MAX_CONNECT_TIMEOUT) nConnectTimeout = nTimeout;
    }

    const std::string strP2SH = "/P2SH/";
    // Appends rather than assigns, so a second call in one process would add the push again.
    scriptCoinbaseFlags << std::vector<unsigned char>(strP2SH.begin(), strP2SH.end());

    if (HasOption("-paytxfee")) {
        if (!ParseAmountOption("-paytxfee", nPayTxFee)) return false;
        if (nPayTxFee > HIGH_PAY_TX_FEE)
            ShowInitWarning(Translate("Warning: -paytxfee is set very high. This is the transaction fee you will "
                                      "pay if you send a transaction."));
    }
    if (HasOption("-mininput") && !ParseAmountOption("-mininput", nMinInput)) return false;
    // Stops at the first bad port, so the user sees one message even when both are wrong.
    return CheckPortOption("-port") && CheckPortOption("-rpcport");
}

bool LockDataDirectory() {
    const boost::filesystem::path pathLock = GetDataFolder() / ".lock";
    // Append mode creates the file without cutting an existing one. It is closed before the lock
    // is taken because POSIX file locks are dropped when the process closes a descriptor of that
    // file.
    if (std::FILE* file = std::fopen(pathLock.string().c_str(), "a")) std::fclose(file);
    // Held until the process ends: the shutdown never destroys it.
    static auto* pLock = new boost::interprocess::file_lock(pathLock.string().c_str());
    // Doesn't wait: a lock held elsewhere gives false at once.
    if (pLock->try_lock()) return true;
    return ShowInitError(
        FormatString(Translate("Cannot obtain a lock on data directory %s.  Tarmelon is probably already running.").c_str(),
                     GetDataFolder().string().c_str()));
}

void WriteStartupBanner() {
    // Trimming rewrites the log, so the lock should be held by now; otherwise this could cut the
    // log of a node already running in the same directory.
    if (!fDebug) TrimDebugLog();
    DebugPrintf("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    DebugPrintf("Tarmelon version %s (%s)\n", GetBuildVersion().c_str(), strClientDate.c_str());
    DebugPrintf("Startup time: %s\n", FormatUtcTime("%x %H:%M:%S", GetUnixTime()).c_str());
    DebugPrintf("Default data directory %s\n", GetDefaultDataFolder().string().c_str());
    DebugPrintf("Used data directory %s\n", GetDataFolder().string().c_str());
}
