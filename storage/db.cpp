#include "storage/db.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "storage/dbfilecheck.h"

namespace {

std::atomic<DownloadingBlocksHook> pfnDownloadingBlocks{nullptr};

// Database files hold the wallet's keys: owner-only.
constexpr int DB_FILE_MODE = 0600;

// The serialized "version" key: its CompactSize length, then the tag.
constexpr char VERSION_KEY[] = "\x07version";
constexpr size_t VERSION_KEY_SIZE = 8;

// A Dbt over caller-owned bytes, or an empty one; the library allocates what it returns.
Dbt MakeDbt(void* pData, size_t nSize) {
    Dbt dbt(pData, static_cast<u_int32_t>(nSize));
    dbt.set_flags(DB_DBT_MALLOC);
    return dbt;
}

// Wipes and frees a buffer the library allocated for dbt; pOwn is the caller's own input buffer,
// which the library hands back unchanged for some operations and must not be freed.
void ReleaseDbt(Dbt& dbt, const void* pOwn) {
    void* pData = dbt.get_data();
    if (pData && pData != pOwn) {
        MemoryCleanse(pData, dbt.get_size());
        std::free(pData);
    }
    dbt.set_data(nullptr);
    dbt.set_size(0);
}

void WipeStream(CDataStream& ss) { MemoryCleanse(ss.data(), ss.size()); }

// Wipes a stream's serialized bytes when the scope ends, also while an exception passes.
class CStreamWiper {
public:
    explicit CStreamWiper(CDataStream& ssIn) : ss(ssIn) {}
    ~CStreamWiper() { WipeStream(ss); }
    CStreamWiper(const CStreamWiper&) = delete;
    CStreamWiper& operator=(const CStreamWiper&) = delete;

private:
    CDataStream& ss;
};

}  // namespace

void SetDownloadingBlocksHook(DownloadingBlocksHook pfnHook) { pfnDownloadingBlocks.store(pfnHook); }

CCheckpointLimits GetCloseCheckpointLimits(const std::string& strFile, bool fReadOnly) {
    uint32_t nMinutes = fReadOnly ? 1 : 0;
    if (CDBEnvironment::IsBlockIndexFile(strFile)) {
        const DownloadingBlocksHook pfn = pfnDownloadingBlocks.load();
        nMinutes = (pfn && pfn()) ? 5 : 2;
    }
    const uint32_t nKilobytes = nMinutes ? static_cast<uint32_t>(GetIntOption("-dblogsize", 100) * 1024) : 0;
    return {nKilobytes, nMinutes};
}

CDB::CDB(const char* pszFile, const char* pszMode) {
    if (!pszFile) return;
    fReadOnly = !std::strchr(pszMode, '+') && !std::strchr(pszMode, 'w');
    const bool fCreate = std::strchr(pszMode, 'c') != nullptr;
    u_int32_t nFlags = DB_THREAD;
    if (fCreate) nFlags |= DB_CREATE;

    LOCK(dbEnvironment.cs_db);
    if (!dbEnvironment.Open(GetDataFolder(true).string())) throw std::runtime_error("env open failed");

    strFile = pszFile;
    ++dbEnvironment.mapUseCount[strFile];
    pDbHandle = dbEnvironment.mapDbHandles[strFile];
    if (pDbHandle) return;

    // Until the handle is registered, every way out gives the use count back.
    auto Abandon = [&](Db* pdb) {
        delete pdb;
        pDbHandle = nullptr;
        --dbEnvironment.mapUseCount[strFile];
        strFile.clear();
    };
    Db* pdb = new Db(dbEnvironment.dbenv.get(), 0);
    int nRet;
    try {
        nRet = pdb->open(nullptr, pszFile, "main", DB_BTREE, nFlags, DB_FILE_MODE);
    } catch (const DbException& e) {
        nRet = e.get_errno();
        Abandon(pdb);
        // The library throws for system errors too (a missing file): those are the open failures
        // callers expect; its own error codes pass on as they are.
        if (nRet > 0) throw std::runtime_error(FormatString("CDB() : can't open database file %s, error %d", pszFile, nRet));
        throw;
    }
    if (nRet > 0) {
        Abandon(pdb);
        throw std::runtime_error(FormatString("CDB() : can't open database file %s, error %d", pszFile, nRet));
    }
    pDbHandle = pdb;
    dbEnvironment.mapDbHandles[strFile] = pdb;

    if (fCreate) {
        try {
            if (!Exists(std::string("version"))) {
                const bool fWasReadOnly = fReadOnly;
                fReadOnly = false;
                WriteVersion(CLIENT_VERSION_NUMBER);
                fReadOnly = fWasReadOnly;
            }
        } catch (...) {
            // The shared handle stays registered for Flush to close; only this handle's count goes.
            pDbHandle = nullptr;
            --dbEnvironment.mapUseCount[strFile];
            strFile.clear();
            throw;
        }
    }
}

CDB::~CDB() {
    try {
        Close();
    } catch (const std::exception& e) {
        DebugPrintf("CDB::~CDB : %s\n", e.what());
    }
}

void CDB::Close() {
    if (!pDbHandle) return;
    DbTxn* ptxn = pActiveTxn;
    pActiveTxn = nullptr;
    pDbHandle = nullptr;
    // The use count goes down also when the library fails below, or the file would stay "in use"
    // for the rest of the run.
    struct CReleaseUse {
        const std::string& strFile;
        ~CReleaseUse() {
            LOCK(dbEnvironment.cs_db);
            --dbEnvironment.mapUseCount[strFile];
        }
    } releaseUse{strFile};
    // A panicked environment fails every call, and its checkpoint may never return.
    if (dbEnvironment.fPanicked) return;
    if (ptxn) ptxn->abort();

    const CCheckpointLimits limits = GetCloseCheckpointLimits(strFile, fReadOnly);
    dbEnvironment.dbenv->txn_checkpoint(limits.nKilobytes, limits.nMinutes, 0);
}

void CDB::FailReadOnly(const char* pszMessage) {
    std::fprintf(stderr, "Assertion failed: %s\n", pszMessage);
    std::fflush(stderr);
    std::abort();
}

bool CDB::GetRecord(CDataStream& ssKey, CDataStream& ssValue) {
    const CStreamWiper wipeKey(ssKey);
    Dbt datKey = MakeDbt(ssKey.data(), ssKey.size());
    Dbt datValue = MakeDbt(nullptr, 0);
    int nRet;
    try {
        nRet = pDbHandle->get(pActiveTxn, &datKey, &datValue, 0);
    } catch (...) {
        ReleaseDbt(datValue, nullptr);
        throw;
    }
    const bool fFound = nRet == 0 && datValue.get_data() != nullptr;
    if (fFound) ssValue.write(static_cast<const char*>(datValue.get_data()), datValue.get_size());
    ReleaseDbt(datValue, nullptr);
    return fFound;
}

bool CDB::PutRecord(CDataStream& ssKey, CDataStream& ssValue, bool fOverwrite) {
    const CStreamWiper wipeKey(ssKey), wipeValue(ssValue);
    Dbt datKey(ssKey.data(), static_cast<u_int32_t>(ssKey.size()));
    Dbt datValue(ssValue.data(), static_cast<u_int32_t>(ssValue.size()));
    return pDbHandle->put(pActiveTxn, &datKey, &datValue, fOverwrite ? 0 : DB_NOOVERWRITE) == 0;
}

bool CDB::DeleteRecord(CDataStream& ssKey) {
    const CStreamWiper wipeKey(ssKey);
    Dbt datKey(ssKey.data(), static_cast<u_int32_t>(ssKey.size()));
    const int nRet = pDbHandle->del(pActiveTxn, &datKey, 0);
    return nRet == 0 || nRet == DB_NOTFOUND;
}

bool CDB::RecordExists(CDataStream& ssKey) {
    const CStreamWiper wipeKey(ssKey);
    Dbt datKey(ssKey.data(), static_cast<u_int32_t>(ssKey.size()));
    return pDbHandle->exists(pActiveTxn, &datKey, 0) == 0;
}

Dbc* CDB::OpenCursor() {
    if (!pDbHandle) return nullptr;
    Dbc* pcursor = nullptr;
    const int nRet = pDbHandle->cursor(nullptr, &pcursor, 0);
    if (nRet != 0) return nullptr;
    return pcursor;
}

int CDB::ReadCursorRecord(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int nFlags) {
    const bool fKeyIn = nFlags == DB_SET || nFlags == DB_SET_RANGE || nFlags == DB_GET_BOTH || nFlags == DB_GET_BOTH_RANGE;
    const bool fValueIn = nFlags == DB_GET_BOTH || nFlags == DB_GET_BOTH_RANGE;
    void* pKeyIn = fKeyIn ? ssKey.data() : nullptr;
    void* pValueIn = fValueIn ? ssValue.data() : nullptr;
    Dbt datKey = MakeDbt(pKeyIn, fKeyIn ? ssKey.size() : 0);
    Dbt datValue = MakeDbt(pValueIn, fValueIn ? ssValue.size() : 0);

    int nRet;
    try {
        nRet = pcursor->get(&datKey, &datValue, nFlags);
    } catch (...) {
        ReleaseDbt(datKey, pKeyIn);
        ReleaseDbt(datValue, pValueIn);
        throw;
    }
    if (nRet != 0) {
        ReleaseDbt(datKey, pKeyIn);
        ReleaseDbt(datValue, pValueIn);
        return nRet;
    }
    if (!datKey.get_data() || !datValue.get_data()) {
        ReleaseDbt(datKey, pKeyIn);
        ReleaseDbt(datValue, pValueIn);
        return 99999;
    }

    // The positioning forms may hand the caller's own bytes back: copy out before refilling.
    CDataStream::vector_type vchKey(static_cast<const char*>(datKey.get_data()),
                                    static_cast<const char*>(datKey.get_data()) + datKey.get_size());
    CDataStream::vector_type vchValue(static_cast<const char*>(datValue.get_data()),
                                      static_cast<const char*>(datValue.get_data()) + datValue.get_size());
    ReleaseDbt(datKey, pKeyIn);
    ReleaseDbt(datValue, pValueIn);

    ssKey.SetSerialType(SERIAL_DISK);
    WipeStream(ssKey);
    ssKey.clear();
    ssKey.write(vchKey.data(), vchKey.size());
    ssValue.SetSerialType(SERIAL_DISK);
    WipeStream(ssValue);
    ssValue.clear();
    ssValue.write(vchValue.data(), vchValue.size());
    MemoryCleanse(vchKey.data(), vchKey.size());
    MemoryCleanse(vchValue.data(), vchValue.size());
    return 0;
}

bool CDB::TxnBegin() {
    if (!pDbHandle || pActiveTxn) return false;
    DbTxn* ptxn = nullptr;
    const int nRet = dbEnvironment.dbenv->txn_begin(nullptr, &ptxn, DB_TXN_WRITE_NOSYNC);
    if (nRet != 0 || !ptxn) return false;
    pActiveTxn = ptxn;
    return true;
}

bool CDB::TxnCommit() {
    if (!pDbHandle || !pActiveTxn) return false;
    // The library frees the transaction whatever the outcome.
    DbTxn* ptxn = pActiveTxn;
    pActiveTxn = nullptr;
    return ptxn->commit(0) == 0;
}

bool CDB::TxnAbort() {
    if (!pDbHandle || !pActiveTxn) return false;
    DbTxn* ptxn = pActiveTxn;
    pActiveTxn = nullptr;
    return ptxn->abort() == 0;
}

bool CDB::Rewrite(const std::string& strFile, const char* pszSkip) {
    while (!fShuttingDown) {
        {
            LOCK(dbEnvironment.cs_db);
            const auto it = dbEnvironment.mapUseCount.find(strFile);
            if (it == dbEnvironment.mapUseCount.end() || it->second == 0) return RewriteIdleFile(strFile, pszSkip);
        }
        platform::SleepMillis(100);
    }
    return false;
}

bool CDB::RewriteIdleFile(const std::string& strFile, const char* pszSkip) {
    const std::string strFileRes = strFile + ".rewrite";
    const size_t nSkip = pszSkip ? std::strlen(pszSkip) : 0;

    bool fSuccess = true;
    bool fCopyCreated = false;
    boost::filesystem::path pathRes;
    // The copy is written outside the environment, through a handle of its own: the environment
    // never learns its file id, so once renamed it opens like any file of the environment.
    // (Renaming a file the environment's cache knows under another name would leave the cache
    // pointing at a name that no longer exists.)
    std::unique_ptr<Db> pdbCopy;
    try {
        if (!dbEnvironment.Open(GetDataFolder(true).string())) throw std::runtime_error("env open failed");
        const boost::filesystem::path pathDir(dbEnvironment.strEnvPath);
        pathRes = pathDir / strFileRes;

        dbEnvironment.CloseDatabaseFile(strFile);
        dbEnvironment.ResetFileLsn(strFile);
        dbEnvironment.mapUseCount.erase(strFile);
        DebugPrintf("Rewriting %s...\n", strFile.c_str());

        CDB db(strFile.c_str(), "r");

        // Whatever holds the name already (a copy left by a crash, a file of the user's) is kept:
        // it may be the only copy of something.
        boost::system::error_code ec;
        if (boost::filesystem::symlink_status(pathRes, ec).type() != boost::filesystem::file_not_found) {
            fSuccess = false;
        } else {
            pdbCopy = std::make_unique<Db>(nullptr, 0);
            try {
                if (pdbCopy->open(nullptr, pathRes.string().c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL,
                                  DB_FILE_MODE) != 0)
                    fSuccess = false;
            } catch (const DbException&) {
                fSuccess = false;
            }
            // Anything at the name now was made by this open.
            fCopyCreated = boost::filesystem::symlink_status(pathRes, ec).type() != boost::filesystem::file_not_found;
            if (!fSuccess) pdbCopy.reset();
        }
        if (!fSuccess) DebugPrintf("Cannot create database file %s\n", strFileRes.c_str());

        Dbc* pcursor = fSuccess ? db.OpenCursor() : nullptr;
        if (!pcursor) fSuccess = false;
        if (pcursor) {
            // Also closed while an exception passes, so its own failure is swallowed.
            std::unique_ptr<Dbc, void (*)(Dbc*)> cursorHolder(pcursor, [](Dbc* p) {
                try {
                    p->close();
                } catch (const DbException&) {
                }
            });
            CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
            while (fSuccess) {
                const int nRet = db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_NEXT);
                if (nRet == DB_NOTFOUND) break;
                if (nRet != 0) {
                    fSuccess = false;
                    break;
                }
                if (pszSkip && std::memcmp(ssKey.data(), pszSkip, std::min(ssKey.size(), nSkip)) == 0) {
                    WipeStream(ssKey);
                    WipeStream(ssValue);
                    continue;
                }
                if (ssKey.size() >= VERSION_KEY_SIZE && std::memcmp(ssKey.data(), VERSION_KEY, VERSION_KEY_SIZE) == 0) {
                    WipeStream(ssValue);
                    ssValue.clear();
                    ssValue << CLIENT_VERSION_NUMBER;
                }
                const CStreamWiper wipeKey(ssKey), wipeValue(ssValue);
                Dbt datKey(ssKey.data(), static_cast<u_int32_t>(ssKey.size()));
                Dbt datValue(ssValue.data(), static_cast<u_int32_t>(ssValue.size()));
                if (pdbCopy->put(nullptr, &datKey, &datValue, DB_NOOVERWRITE) != 0) fSuccess = false;
            }
        }

        if (fSuccess) {
            db.Close();
            dbEnvironment.CloseDatabaseFile(strFile);
            // Closing writes the copy out and commits it to the disk. The library frees the
            // handle even when its close fails.
            std::unique_ptr<Db> holder(pdbCopy.release());
            if (holder->close(0) != 0) fSuccess = false;
        }
        // One rename swaps the complete copy in at once: the name always carries either the old
        // or the new complete file.
        if (fSuccess && !platform::RenameReplacing(pathRes.string(), (pathDir / strFile).string())) fSuccess = false;
    } catch (const std::exception& e) {
        DebugPrintf("CDB::Rewrite : %s\n", e.what());
        fSuccess = false;
    }

    if (!fSuccess) {
        if (pdbCopy) {
            std::unique_ptr<Db> holder(pdbCopy.release());
            try {
                holder->close(DB_NOSYNC);
            } catch (const DbException&) {
            }
        }
        if (fCopyCreated) {
            boost::system::error_code ec;
            boost::filesystem::remove(pathRes, ec);
        }
        DebugPrintf("Rewriting of %s FAILED!\n", strFileRes.c_str());
    }
    return fSuccess;
}

std::string CDB::CheckFileStructure(const std::string& strFile) {
    LOCK(dbEnvironment.cs_db);
    if (!dbEnvironment.Open(GetDataFolder(true).string())) throw std::runtime_error("env open failed");
    const auto it = dbEnvironment.mapDbHandles.find(strFile);
    if (it != dbEnvironment.mapDbHandles.end() && it->second) return "";
    const std::string strPath = (GetDataFolder(true) / strFile).string();
    if (!DatabaseFileNameTaken(strPath)) return "";
    std::string strReason = CheckDatabaseFileStructure(strPath);
    if (!strReason.empty()) DebugPrintf("CDB::CheckFileStructure : %s %s\n", strFile.c_str(), strReason.c_str());
    return strReason;
}

bool CDB::VerifyFile(const std::string& strFile) {
    if (!CheckFileStructure(strFile).empty()) return false;
    LOCK(dbEnvironment.cs_db);
    const auto it = dbEnvironment.mapDbHandles.find(strFile);
    if (it != dbEnvironment.mapDbHandles.end() && it->second) return true;
    if (!boost::filesystem::exists(GetDataFolder(true) / strFile)) return true;
    // The verifier consumes the handle, whatever it finds.
    Db db(dbEnvironment.dbenv.get(), 0);
    try {
        return db.verify(strFile.c_str(), nullptr, nullptr, 0) == 0;
    } catch (const DbException& e) {
        DebugPrintf("CDB::VerifyFile : %s: %s\n", strFile.c_str(), e.what());
        return false;
    }
}
