/*
 * Brings the wallet file to a state where it can stand alone on disk, either from a background
 * thread after an idle spell or as the first half of a backup. Both take cs_db, read open handles
 * from mapUseCount and go through the same detach step. The thread merely sleeps and calls Pass,
 * whose counters decide when a flush is due. A busy file makes Pass give up until the next round,
 * while a backup keeps waiting.
 */
#include "wallet/walletflush.h"

#include <boost/filesystem.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <numeric>
#include <system_error>
#include <utility>

#include "chain/warnings.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/sync.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "storage/dbenv.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

std::atomic<bool> fFlushThreadStarted{false};

// Requires cs_db held and no handle on strFile.
void CloseAndDetach(const std::string& strFile) {
    dbEnvironment.CloseDatabaseFile(strFile);
    dbEnvironment.ResetFileLsn(strFile);
    // Comes last, so a close that throws leaves the entry and Pass can try again. Once it is gone,
    // Pass finds nothing to flush until the file is opened again.
    dbEnvironment.mapUseCount.erase(strFile);
}

}  // namespace

// Starting from the current count means that changes made before construction cause no flush.
CWalletFlusher::CWalletFlusher()
    : nLastSeen(nWalletUpdateCount), nLastFlushed(nWalletUpdateCount), nLastUpdateTime(GetUnixTime()) {}

bool CWalletFlusher::Pass(const std::string& strFile) {
    const uint32_t nCount = nWalletUpdateCount;
    if (nCount != nLastSeen) nLastUpdateTime = GetUnixTime();
    nLastSeen = nCount;
    // A change seen at second 100 is still too fresh at 101 (difference 1) and due at 102.
    if (nCount == nLastFlushed || GetUnixTime() - nLastUpdateTime < 2) return false;

    TRY_LOCK(dbEnvironment.cs_db, lockDb);
    if (!lockDb) return false;
    int nInUse = 0;
    // The sum runs over all files, so one open handle on another database also postpones the
    // flush.
    for (const auto& [strName, nUses] : dbEnvironment.mapUseCount) nInUse += nUses;
    if (nInUse != 0 || fShuttingDown || !dbEnvironment.mapUseCount.count(strFile)) return false;

    if (!fLastFlushFailed) DebugPrintf("Flushing wallet.dat\n");
    // Read under the lock and before the close: an update that arrives during the close still
    // differs from nLastFlushed and gets its own flush.
    const uint32_t nFlushing = nWalletUpdateCount;
    const int64_t nStart = GetUnixTimeMillis();
    try {
        CloseAndDetach(strFile);
    } catch (const std::exception& e) {
        // Said once for a run of failures, and tried again on the next pass; a full disk is the
        // low-disk check's to report and shut the node down for.
        if (!fLastFlushFailed) DebugPrintf("Flushing wallet.dat failed: %s\n", e.what());
        // nLastFlushed keeps its old value here, which is what makes the next pass try again.
        fLastFlushFailed = true;
        EnsureDiskSpace(0);
        return false;
    }
    fLastFlushFailed = false;
    nLastFlushed = nFlushing;
    DebugPrintf("Flushed wallet.dat %lldms\n", static_cast<long long>(GetUnixTimeMillis() - nStart));
    return true;
}

void ThreadFlushWallet(void* pFileName) {
    // Takes ownership before the early returns below, so they free the string too.
    const std::unique_ptr<const std::string> pstrFile(static_cast<const std::string*>(pFileName));
    SetThreadName("halvane-wallet");
    // exchange sets the flag and returns its old value in one step, so two starts can't both go
    // on.
    if (fFlushThreadStarted.exchange(true)) return;
    if (!GetBoolOption("-flushwallet", true)) return;
    const std::string& strFile = *pstrFile;
    CWalletFlusher flusher;
    try {
        while (!fShuttingDown) {
            platform::SleepMillis(500);
            flusher.Pass(strFile);
        }
    } catch (const std::exception& e) {
        ReportException(&e, "ThreadFlushWallet()");
    } catch (...) {
        ReportException(nullptr, "ThreadFlushWallet()");
    }
}

bool BackupWallet(const CWallet& wallet, const std::string& strDest, std::string* pstrError) {
    const auto fnFail = [pstrError](std::string strWhy) {
        if (pstrError) *pstrError = std::move(strWhy);
        return false;
    };
    if (!wallet.fHasFile) return fnFail("the wallet has no file");
    while (!fShuttingDown) {
        {
            // Locked anew in each round and released before the sleep, so that the users of the
            // file can finish and close it.
            LOCK(dbEnvironment.cs_db);
            const auto it = dbEnvironment.mapUseCount.find(wallet.strFileName);
            if (it == dbEnvironment.mapUseCount.end() || it->second == 0) {
                CloseAndDetach(wallet.strFileName);
                const boost::filesystem::path pathSrc = GetDataFolder(true) / wallet.strFileName;
                boost::filesystem::path pathDest(strDest);
                if (boost::filesystem::is_directory(pathDest)) pathDest /= wallet.strFileName;
                const int nError = platform::CopyFileExclusive(pathSrc.string(), pathDest.string());
                if (nError == 0) {
                    DebugPrintf("copied wallet.dat to %s\n", pathDest.string().c_str());
                    return true;
                }
                // nError is an errno value; EEXIST, for example, becomes "File exists".
                const std::string strWhy = std::error_code(nError, std::generic_category()).message();
                DebugPrintf("error copying wallet.dat to %s - %s\n", pathDest.string().c_str(), strWhy.c_str());
                return fnFail(strWhy);
            }
        }
        platform::SleepMillis(100);
    }
    return fnFail("the node is shutting down");
}
