#pragma once
// The one Berkeley DB environment of the data directory.
//
// Every database file of the node ("blkindex.dat", "wallet.dat") lives in a single transactional
// environment: its log files in the folder "database", its error messages in "db.log". The
// environment is opened on demand by the first database handle (CDB, storage/db.h), counts the
// open handles of each file and keeps one shared library handle per file. Idle files are
// detached from the log ("lsn reset") so that each can be copied or opened on its own.

#include <db_cxx.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/sync.h"

// Owner of the environment. The only instance is dbEnvironment, which is never destroyed (like
// the debug log and the option maps it must outlive every thread): the shutdown routine calls
// Flush(false), stops the threads that open handles, then Flush(true), which closes the
// environment once no file is in use; Close() closes it whatever is still open. An environment
// left open at exit is recovered at the next open. cs_db guards mapUseCount and
// mapDbHandles; CDB, the wallet's flush thread and its backup command read and change both maps
// and call into dbenv directly while holding it. cs_db is the innermost named lock: while it is
// held only the data-directory cache lock is taken.
class CDBEnvironment {
public:
    CDBEnvironment();
    // Closes the environment (EnvShutdown); only a test's own instance gets here.
    ~CDBEnvironment();
    CDBEnvironment(const CDBEnvironment&) = delete;
    CDBEnvironment& operator=(const CDBEnvironment&) = delete;

    // Whether Flush also detaches "blkindex.dat"; start-up sets it from "-detachdb" before any
    // handle exists.
    bool fDetachFiles = false;
    // Whether the closing Flush(true) ends with RemoveAllLogs instead of the library's archive
    // call, which never removes the log file in use. Set by the wallet once its keys were
    // encrypted: the logs written before still hold them in the clear.
    std::atomic<bool> fRemoveLogsAtShutdown{false};
    // Written under cs_db; Flush reads it first without the lock.
    std::atomic<bool> fEnvOpen{false};
    // Set, from any thread, when the library has panicked (a damaged page, a failed write of its
    // log): every later call into the environment fails or, for a checkpoint or a close, may
    // never return. From then on no checkpoint, detach or close is asked of the library; its
    // handles are abandoned and the next open recovers the files from the log.
    std::atomic<bool> fPanicked{false};
    // Directory of the environment, set by Open.
    std::string strEnvPath;
    CRecursiveMutex cs_db;
    // The library's environment handle, in its throwing mode (a failing call raises
    // DbException). A closed DbEnv can't be opened again, so the handle is replaced by a fresh
    // one whenever the environment closes; it is never null.
    std::unique_ptr<DbEnv> dbenv;
    // Number of open CDB handles per file. Guarded by cs_db. An entry is created by the first CDB
    // on a file and removed only by Flush (count 0), CDB::Rewrite and the wallet's flush and
    // backup; a count of 0 means no handle uses the file, though it may still be open in the
    // library.
    std::map<std::string, int> mapUseCount;
    // The one library handle of each open file, or null. Owned here. Guarded by cs_db.
    std::map<std::string, Db*> mapDbHandles;

    // Opens the environment in strPath once; later calls return true at once. Takes cs_db (the
    // CDB constructor already holds it). Returns false while fShuttingDown is set and the
    // environment is closed, and after logging "CDB() : error %d opening database environment".
    // Throws boost::filesystem::filesystem_error when the folder "database" can't be created and
    // passes on DbException from the library.
    bool Open(const std::string& strPath);

    // Closes the files' library handles and the environment and removes its region files.
    // Library errors are logged, never thrown. Harmless when already closed. Close is the same.
    // After a panic the handles are abandoned instead (fPanicked).
    void EnvShutdown();
    void Close() { EnvShutdown(); }

    // Checkpoints, detaches and closes every file with a use count of 0 and forgets its entry;
    // with fShutdown and no file left in use, also removes the unneeded log files and closes the
    // environment. Logs each step. Takes cs_db. Passes on DbException. After a panic it only
    // logs "Flush(%s) database environment panicked\n" and, with fShutdown, closes.
    void Flush(bool fShutdown);

    // Closes the file's shared library handle, if it has one (after a panic it is abandoned).
    // Takes cs_db. Passes on DbException.
    void CloseDatabaseFile(const std::string& strFile);

    // Checkpoints and detaches the file from the environment's log, so it no longer needs the log
    // files; nothing after a panic. Requires: cs_db held and the file's handle closed. Passes on
    // DbException.
    void ResetFileLsn(const std::string& strFile);

    // Leaves no log file on disk: closes every file's library handle, checkpoints, detaches
    // every database file the environment knows or its logs name ("blkindex.dat" always when
    // it exists), closes the environment and removes every "log.*" file of the folder
    // "database". The next handle opens the environment again on a fresh log. False, with
    // fInUseRet set and nothing changed, while a handle uses a file; false after logging when
    // the environment is closed or a step fails (the environment is closed then unless the
    // failure came before the detaching). Takes cs_db.
    bool RemoveAllLogs(bool& fInUseRet);

    static bool IsBlockIndexFile(const std::string& strFile) { return strFile == "blkindex.dat"; }

private:
    void DiscardEnvHandle();

    std::FILE* fileErr = nullptr;  // "db.log" while the environment is open
};

extern CDBEnvironment& dbEnvironment;

// The bytes of the database log files ("log.*" in the folder "database") of the environment in
// strEnvPath; 0 when there are none or the folder can't be listed. No lock.
uint64_t GetDatabaseLogBytes(const std::string& strEnvPath);

// The cache of "-dbcache" megabytes as the library takes it: (gigabytes, bytes).
std::pair<uint32_t, uint32_t> GetDbCacheSize(int32_t nDbCacheMegabytes);
