#include "core/datadir.h"

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/log.h"
#include "core/options.h"
#include "core/sync.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace fs = boost::filesystem;

namespace {

// A cached directory: the path is complete before fFilled is published (release), so a reader
// that sees fFilled (acquire) may use the path without the lock.
struct CDataFolderSlot {
    fs::path path;
    std::atomic<bool> fFilled{false};
};

struct CDataFolderCache {
    CRecursiveMutex cs;  // guards filling the slots
    CDataFolderSlot slotBase;
    CDataFolderSlot slotNetwork;
};

CDataFolderCache& DataFolderCache() {
    // Never deleted: the log writer asks for the directory from detached threads up to the
    // moment the process ends.
    static CDataFolderCache* pCache = new CDataFolderCache;
    return *pCache;
}

void CreateFolder(const fs::path& path) {
    if (!platform::CreateFolderOwnerOnly(path.string())) {
        const int nError = errno;
        throw fs::filesystem_error("GetDataFolder() : cannot create directory", path,
                                   boost::system::error_code(nError, boost::system::system_category()));
    }
}

}  // namespace

fs::path GetShellFolderPath(int nFolder, bool fCreate) {
    std::string strFolder;
    if (nFolder == SHELL_FOLDER_APPDATA) strFolder = platform::GetApplicationDataFolder(fCreate);
    if (strFolder.empty()) {
        DebugPrintf("SHGetSpecialFolderPathA() failed, could not obtain requested path.\n");
        return fs::path();
    }
    return fs::path(strFolder);
}

fs::path GetDefaultDataFolder() {
    // Without an application-data folder this is the relative path "Tarmelon".
    return GetShellFolderPath(SHELL_FOLDER_APPDATA, true) / "Tarmelon";
}

fs::path GetDataFolder(bool fNetSpecific) {
    CDataFolderCache& cache = DataFolderCache();
    CDataFolderSlot& slot = fNetSpecific ? cache.slotNetwork : cache.slotBase;
    if (slot.fFilled.load(std::memory_order_acquire)) return slot.path;

    LOCK(cache.cs);
    if (slot.fFilled.load(std::memory_order_relaxed)) return slot.path;

    fs::path path;
    if (HasOption("-datadir")) {
        path = fs::absolute(fs::path(GetOption("-datadir", "")));
        boost::system::error_code ec;
        if (!fs::is_directory(path, ec)) return fs::path();  // not cached: a later call tries again
    } else {
        // Fixed to an absolute path now, so a later change of the working directory can't move it.
        path = fs::absolute(GetDefaultDataFolder());
        // The base folder is made here too, so the first call may well be the test network's.
        CreateFolder(path);
    }
    if (fNetSpecific && GetBoolOption("-testnet", false)) path /= "testnet3";

    // The lookup above may have logged, and the log's first line asks for the network directory
    // on this same thread: the slot may have been filled meanwhile.
    if (slot.fFilled.load(std::memory_order_relaxed)) return slot.path;
    CreateFolder(path);
    slot.path = path;
    slot.fFilled.store(true, std::memory_order_release);
    return path;
}

void ClearDataFolderCache() {
    CDataFolderCache& cache = DataFolderCache();
    LOCK(cache.cs);
    for (CDataFolderSlot* pSlot : {&cache.slotBase, &cache.slotNetwork}) {
        pSlot->fFilled.store(false, std::memory_order_release);
        pSlot->path.clear();
    }
}

bool CheckDataFolderExists() {
    ClearDataFolderCache();
    CloseDebugLog();
    return !GetDataFolder(false).empty();
}

fs::path GetConfigFilePath() {
    fs::path path(GetOption("-conf", "tarmelon.conf"));
    if (!path.is_absolute()) path = GetDataFolder(false) / path;
    return path;
}

fs::path GetPidFilePath() {
    fs::path path(GetOption("-pid", "tarmelond.pid"));
    if (!path.is_absolute()) path = GetDataFolder(true) / path;
    return path;
}

bool MoveFileReplacing(const fs::path& pathFrom, const fs::path& pathTo) {
    return platform::RenameReplacing(pathFrom.string(), pathTo.string());
}

long GetFileLength(std::FILE* file) {
    const long nPos = std::ftell(file);
    long nLength = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) nLength = std::ftell(file);
    if (nPos >= 0) std::fseek(file, nPos, SEEK_SET);
    return nLength;
}

bool FlushFileToDisk(std::FILE* file) { return platform::SyncFileToDisk(file); }

void runCommand(const std::string& strCommand) {
    const int nResult = std::system(strCommand.c_str());
    if (nResult != 0) DebugPrintf("runCommand error: system(%s) returned %d\n", strCommand.c_str(), nResult);
}

void SetThreadName(const char* pszName) { platform::SetCurrentThreadName(pszName); }
