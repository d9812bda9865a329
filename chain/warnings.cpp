/*
 * Chooses the one warning text to show, and stops the node when disk space is short. GetWarnings
 * goes through its sources in rising order of fixed priority and then lets alerts compete by
 * urgency, filling the status-bar and RPC texts side by side. The two functions meet in the status
 * warning: EnsureDiskSpace sets it and later GetWarnings calls read it.
 */
#include "chain/warnings.h"

#include <cstdio>
#include <cstdlib>

#include "chain/alert.h"
#include "chain/blockindex.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "core/ui_signals.h"
#include "platform/diskspace.h"

namespace {

constexpr int nSeriousWarningPriority = 1000;
constexpr int nInvalidChainPriority = 2000;
// Work of this many tip blocks beyond the best chain before a known invalid chain is suspicious.
constexpr int nInvalidChainMarginBlocks = 6;
// ShowMessage style of the disk-space warning: exclamation icon, OK button, modal.
constexpr int nDiskSpaceMessageStyle = 0x40104;

[[noreturn]] void FailInvalidPurpose() {
    DebugPrintf("Assertion failed: !\"GetWarnings() : invalid parameter\", file main\n");
    std::fprintf(stderr, "Assertion failed: !\"GetWarnings() : invalid parameter\", file main\n");
    // Flushed by hand because abort need not write out buffered streams.
    std::fflush(stderr);
    std::abort();
}

}  // namespace

std::string GetWarnings(const std::string& strPurpose) {
    const bool fStatusBar = strPurpose == "statusbar";
    if (!fStatusBar && strPurpose != "rpc") FailInvalidPurpose();

    int nPriority = 0;
    std::string strStatusBar;
    std::string strRpc;

    // Set first, so the invalid-chain text below can replace it.
    if (GetBoolOption("-testsafemode", false)) strRpc = "test";

    const std::string strWarning = GetStatusWarning();
    if (!strWarning.empty()) {
        nPriority = nSeriousWarningPriority;
        strStatusBar = strWarning;
    }

    const CBlockIndexEntry* pindex = pindexTip;
    // Without a tip there is no block work to scale the margin by. With valid work 100 and tip
    // work 10 the limit is 160: invalid work of 160 gives no warning, 161 does.
    if (pindex && bnBestInvalidWork > bnBestValidWork + pindex->GetWork() * CBigNum(nInvalidChainMarginBlocks)) {
        // Needs no comparison, since 2000 is above the only priority that can be set so far.
        nPriority = nInvalidChainPriority;
        strStatusBar = strRpc = pszInvalidChainWarning;
    }

    {
        LOCK(cs_mapAlerts);
        for (const auto& [hashAlert, alert] : mapAlerts) {
            // The strict comparison keeps the earlier text on a tie and hides alerts of urgency 0
            // or below. Alerts leave strRpc alone, so they can't cause safe mode.
            if (alert.AppliesToMe() && alert.nUrgency > nPriority) {
                nPriority = alert.nUrgency;
                strStatusBar = alert.strStatusText;
            }
        }
    }

    return fStatusBar ? strStatusBar : strRpc;
}

bool EnsureDiskSpace(uint64_t nAdditionalBytes) {
    const boost::filesystem::path pathData = GetDataFolder(true);
    const std::optional<uint64_t> nFree = platform::GetFreeDiskSpace(pathData.string());
    // An empty result means the space couldn't be read, which differs from a full disk reporting
    // 0.
    if (!nFree) {
        DebugPrintf("EnsureDiskSpace() : free space of %s unknown\n", pathData.string().c_str());
        return true;
    }
    // Compared without adding, so no request can wrap the sum around.
    if (*nFree >= nMinDiskSpace && *nFree - nMinDiskSpace >= nAdditionalBytes) return true;

    // The flag and the warning are set before the message and the shutdown request go out, so
    // whatever those trigger already sees the new state.
    fShuttingDown = true;
    const std::string strMessage = Translate("Warning: Disk space is low");
    SetStatusWarning(strMessage);
    DebugPrintf("*** %s\n", strMessage.c_str());
    uiSignals.ShowMessage(strMessage, "Tarmelon", nDiskSpaceMessageStyle);
    RequestShutdown(ShutdownCause::Fault);
    return false;
}
