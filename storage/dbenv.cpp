#include "storage/dbenv.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "platform/files.h"

// Never destroyed: detached threads (the -blocknotify runners, miners, the network's threads)
// may still hold handles at exit, so the environment must outlive every one of them.
CDBEnvironment& dbEnvironment = *new CDBEnvironment;

namespace {

// Every file the environment creates (regions, logs) is owner-only: the wallet's private keys
// pass through the log.
constexpr int ENV_FILE_MODE = 0600;

void NotifyEnvEvent(DbEnv* pdbenv, u_int32_t nEvent, void*) {
    if (nEvent != DB_EVENT_PANIC) return;
    if (auto* pEnv = static_cast<CDBEnvironment*>(pdbenv->get_app_private())) pEnv->fPanicked = true;
}

}  // namespace

std::pair<uint32_t, uint32_t> GetDbCacheSize(int32_t nDbCacheMegabytes) {
    return {static_cast<uint32_t>(nDbCacheMegabytes / 1024),
            static_cast<uint32_t>((nDbCacheMegabytes % 1024) * 1048576)};
}

uint64_t GetDatabaseLogBytes(const std::string& strEnvPath) {
    uint64_t nBytes = 0;
    boost::system::error_code ec;
    const boost::filesystem::path pathLogDir = boost::filesystem::path(strEnvPath) / "database";
    for (boost::filesystem::directory_iterator it(pathLogDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("log.", 0) != 0) continue;
        boost::system::error_code ecSize;
        const uintmax_t nSize = boost::filesystem::file_size(it->path(), ecSize);
        if (!ecSize) nBytes += nSize;
    }
    return nBytes;
}

namespace {

// The library writes pages whose unused parts are whatever its buffers held before (a split
// builds pages in fresh heap buffers). Zeroed buffers keep bytes this process freed, such as a
// wiped wallet's plain keys, out of the files: a rewritten file holds nothing but its records.
void* ZeroedAlloc(size_t nSize) { return std::calloc(1, nSize); }

std::unique_ptr<DbEnv> FirstEnvHandle() {
    db_env_set_func_malloc(ZeroedAlloc);
    return std::make_unique<DbEnv>(0);
}

}  // namespace

CDBEnvironment::CDBEnvironment() : dbenv(FirstEnvHandle()) {}

CDBEnvironment::~CDBEnvironment() { EnvShutdown(); }

bool CDBEnvironment::Open(const std::string& strPath) {
    LOCK(cs_db);
    if (fEnvOpen) return true;
    if (fShuttingDown) return false;
    // No data directory: never fall back to the working directory.
    if (strPath.empty()) return LogError("CDB() : no directory for the database environment");

    strEnvPath = strPath;
    const boost::filesystem::path pathLogDir = boost::filesystem::path(strPath) / "database";
    if (!platform::CreateFolderOwnerOnly(pathLogDir.string())) {
        throw boost::filesystem::filesystem_error("cannot create database log folder", pathLogDir,
                                                  boost::system::error_code(errno, boost::system::generic_category()));
    }
    const boost::filesystem::path pathErrorFile = boost::filesystem::path(strPath) / "db.log";
    DebugPrintf("dbenv.open LogDir=%s ErrorFile=%s\n", pathLogDir.string().c_str(), pathErrorFile.string().c_str());

    const bool fPrivate = GetBoolOption("-privdb", true);
    const int32_t nDbCache = static_cast<int32_t>(GetIntOption("-dbcache", 25));
    const auto [nCacheGBytes, nCacheBytes] = GetDbCacheSize(nDbCache);

    dbenv->set_lg_dir(pathLogDir.string().c_str());
    dbenv->set_cachesize(nCacheGBytes, nCacheBytes, 1);
    dbenv->set_lg_bsize(1048576);
    dbenv->set_lg_max(10485760);
    dbenv->set_lk_max_locks(10000);
    dbenv->set_lk_max_objects(10000);
    if (!fileErr) fileErr = platform::OpenFileOwnerOnly(pathErrorFile.string(), "a");
    dbenv->set_errfile(fileErr);
    dbenv->set_app_private(this);
    dbenv->set_event_notify(NotifyEnvEvent);
    dbenv->set_flags(DB_AUTO_COMMIT, 1);
    dbenv->set_flags(DB_TXN_WRITE_NOSYNC, 1);
    dbenv->log_set_config(DB_LOG_AUTO_REMOVE, 1);

    uint32_t nFlags = DB_CREATE | DB_RECOVER | DB_THREAD | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN;
    if (fPrivate) nFlags |= DB_PRIVATE;
    int nRet;
    try {
        nRet = dbenv->open(strPath.c_str(), nFlags, ENV_FILE_MODE);
    } catch (...) {
        DiscardEnvHandle();
        throw;
    }
    if (nRet > 0) {
        DiscardEnvHandle();
        return LogError("CDB() : error %d opening database environment", nRet);
    }
    fEnvOpen = true;
    return true;
}

void CDBEnvironment::DiscardEnvHandle() {
    // A handle whose open failed may only be closed; the next Open needs a fresh one.
    try {
        dbenv->close(0);
    } catch (const DbException&) {
    }
    dbenv = std::make_unique<DbEnv>(0);
}

void CDBEnvironment::EnvShutdown() {
    LOCK(cs_db);
    if (!fEnvOpen) return;
    fEnvOpen = false;
    if (fPanicked) {
        // Closing a handle of a panicked environment may wait for ever: they are left as they
        // are, and the files are recovered at the next open.
        DebugPrintf("EnvShutdown : the database environment panicked, its handles are abandoned\n");
        for (auto& [strFile, pdb] : mapDbHandles) pdb = nullptr;
        mapDbHandles.clear();
        static_cast<void>(dbenv.release());
        dbenv = std::make_unique<DbEnv>(0);
        std::erase_if(mapUseCount, [](const auto& entry) { return entry.second == 0; });
        if (fileErr) {
            std::fclose(fileErr);
            fileErr = nullptr;
        }
        return;
    }
    // The library's handles of the files die with the environment.
    for (auto& [strFile, pdb] : mapDbHandles) {
        if (!pdb) continue;
        try {
            pdb->close(0);
        } catch (const DbException& e) {
            DebugPrintf("EnvShutdown exception: %s (%d)\n", e.what(), e.get_errno());
        }
        delete pdb;
        pdb = nullptr;
    }
    try {
        dbenv->close(0);
    } catch (const DbException& e) {
        DebugPrintf("EnvShutdown exception: %s (%d)\n", e.what(), e.get_errno());
    }
    // A closed handle can't be used again, not even after a failed close; a later Open (never
    // during shutdown) starts from a fresh one, which must not inherit idle files of this one.
    dbenv = std::make_unique<DbEnv>(0);
    mapDbHandles.clear();
    std::erase_if(mapUseCount, [](const auto& entry) { return entry.second == 0; });
    try {
        DbEnv dbenvRemove(0);
        dbenvRemove.remove(strEnvPath.c_str(), 0);
    } catch (const DbException& e) {
        DebugPrintf("EnvShutdown exception: %s (%d)\n", e.what(), e.get_errno());
    }
    if (fileErr) {
        std::fclose(fileErr);
        fileErr = nullptr;
    }
}

void CDBEnvironment::CloseDatabaseFile(const std::string& strFile) {
    LOCK(cs_db);
    Db*& pdb = mapDbHandles[strFile];
    if (!pdb) return;
    // The entry is cleared first: a failed close still invalidates the handle.
    Db* pdbClose = pdb;
    pdb = nullptr;
    if (fPanicked) return;  // abandoned (see EnvShutdown)
    std::unique_ptr<Db> holder(pdbClose);
    pdbClose->close(0);
}

void CDBEnvironment::ResetFileLsn(const std::string& strFile) {
    if (fPanicked) return;
    dbenv->txn_checkpoint(0, 0, 0);
    dbenv->lsn_reset(strFile.c_str(), 0);
}

bool CDBEnvironment::RemoveAllLogs(bool& fInUseRet) {
    LOCK(cs_db);
    fInUseRet = false;
    if (!fEnvOpen) return LogError("RemoveAllLogs() : database environment not open");
    for (const auto& [strFile, nRefCount] : mapUseCount) {
        if (nRefCount != 0) {
            fInUseRet = true;
            return false;
        }
    }
    const boost::filesystem::path pathEnv(strEnvPath);
    std::set<std::string> setFiles;
    for (const auto& [strFile, pdb] : mapDbHandles) setFiles.insert(strFile);
    for (const auto& [strFile, nRefCount] : mapUseCount) setFiles.insert(strFile);
    boost::system::error_code ec;
    if (boost::filesystem::is_regular_file(pathEnv / "blkindex.dat", ec)) setFiles.insert("blkindex.dat");
    try {
        char** plistFiles = nullptr;
        dbenv->log_archive(&plistFiles, DB_ARCH_DATA);
        if (plistFiles) {
            for (char** ppsz = plistFiles; *ppsz; ++ppsz) setFiles.insert(*ppsz);
            std::free(plistFiles);
        }
        for (const std::string& strFile : setFiles) CloseDatabaseFile(strFile);
        dbenv->txn_checkpoint(0, 0, 0);
        // A file still tied to a removed log would not open again.
        for (const std::string& strFile : setFiles)
            if (boost::filesystem::is_regular_file(pathEnv / strFile, ec)) dbenv->lsn_reset(strFile.c_str(), 0);
    } catch (const DbException& e) {
        return LogError("RemoveAllLogs() : %s (%d)", e.what(), e.get_errno());
    }
    EnvShutdown();
    const boost::filesystem::path pathLogDir = pathEnv / "database";
    std::vector<boost::filesystem::path> vLogs;
    for (boost::filesystem::directory_iterator it(pathLogDir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("log.", 0) == 0) vLogs.push_back(it->path());
    if (ec) return LogError("RemoveAllLogs() : cannot list %s", pathLogDir.string().c_str());
    bool fRemoved = true;
    for (const boost::filesystem::path& pathLog : vLogs) {
        boost::system::error_code ecRemove;
        if (!boost::filesystem::remove(pathLog, ecRemove) || ecRemove)
            fRemoved = LogError("RemoveAllLogs() : cannot remove %s", pathLog.string().c_str());
    }
    if (!fRemoved) return false;
    DebugPrintf("RemoveAllLogs() : removed the database logs\n");
    fRemoveLogsAtShutdown = false;
    return true;
}

void CDBEnvironment::Flush(bool fShutdown) {
    const int64_t nStart = GetUnixTimeMillis();
    const char* pszShutdown = fShutdown ? "true" : "false";
    DebugPrintf("Flush(%s)%s\n", pszShutdown, fEnvOpen ? "" : " db not started");
    if (!fEnvOpen) return;

    LOCK(cs_db);
    if (fPanicked) {
        DebugPrintf("Flush(%s) database environment panicked\n", pszShutdown);
        if (fShutdown) Close();
        return;
    }
    for (auto it = mapUseCount.begin(); it != mapUseCount.end();) {
        const std::string strFile = it->first;
        const int nRefCount = it->second;
        DebugPrintf("%s refcount=%d\n", strFile.c_str(), nRefCount);
        if (nRefCount != 0) {
            ++it;
            continue;
        }
        CloseDatabaseFile(strFile);
        DebugPrintf("%s checkpoint\n", strFile.c_str());
        dbenv->txn_checkpoint(0, 0, 0);
        if (!IsBlockIndexFile(strFile) || fDetachFiles) {
            DebugPrintf("%s detach\n", strFile.c_str());
            dbenv->lsn_reset(strFile.c_str(), 0);
        }
        DebugPrintf("%s closed\n", strFile.c_str());
        it = mapUseCount.erase(it);
    }
    DebugPrintf("DBFlush(%s)%s ended %15" PRId64 "ms\n", pszShutdown, fEnvOpen ? "" : " db not started",
                GetUnixTimeMillis() - nStart);
    if (fShutdown && mapUseCount.empty()) {
        bool fInUse = false;
        if (fRemoveLogsAtShutdown && RemoveAllLogs(fInUse)) return;
        if (!fEnvOpen) return;
        dbenv->log_archive(nullptr, DB_ARCH_REMOVE);
        Close();
    }
}
