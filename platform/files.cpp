/*
 * Wraps POSIX file calls; folders and files created here get owner-only modes, while existing ones
 * keep theirs. GetApplicationDataFolder builds its path through CreateFolderOwnerOnly; the other
 * functions stand alone, and no state is shared.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

bool CreateFolderOwnerOnly(const std::string& strPath) {
    if (mkdir(strPath.c_str(), 0700) == 0) return true;
    // EEXIST also comes for a plain file, so stat decides. It follows links, so a link to a folder
    // is accepted.
    if (errno != EEXIST) return false;
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DescribeFileAccessProblem(const std::string& strPath) {
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) {
        // A file that doesn't exist yet is no problem: the empty text means nothing to report.
        if (errno == ENOENT) return {};
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return std::string("cannot be read: ") + std::strerror(EISDIR);
    // Checked before opening, since open can block on a pipe.
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    // Really opening the file covers read-only mounts as well as permission bits; without O_CREAT
    // or O_TRUNC the contents stay untouched.
    for (const auto& [nFlags, pszProblem] : {std::pair{O_RDONLY, "cannot be read: "}, std::pair{O_RDWR, "cannot be written: "}}) {
        const int fd = open(strPath.c_str(), nFlags | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return pszProblem + std::string(std::strerror(errno));
        close(fd);
    }
    return {};
}

std::string GetApplicationDataFolder(bool fCreate) {
    std::string strFolder;
    const char* pszXdg = std::getenv("XDG_DATA_HOME");
    const char* pszHome = std::getenv("HOME");
    if (pszXdg && *pszXdg) {
        strFolder = pszXdg;
    } else if (pszHome && *pszHome) {
        strFolder = std::string(pszHome) + "/.local/share";
    } else {
        return {};
    }
    if (fCreate) {
        // Create each missing level; existing ones keep their modes.
        for (size_t nPos = 1; nPos <= strFolder.size(); ++nPos) {
            // "/home/u/.local" is created as "/home", "/home/u", then the whole path. Starting at
            // 1 skips the empty prefix before the leading slash.
            if (nPos == strFolder.size() || strFolder[nPos] == '/') {
                if (!CreateFolderOwnerOnly(strFolder.substr(0, nPos))) return {};
            }
        }
    }
    return strFolder;
}

// fopen takes no permission bits, so the mode is translated into open flags and 0600 applies from
// the file's creation.
std::FILE* OpenFileOwnerOnly(const std::string& strPath, const char* pszMode) {
    int nFlags = 0;
    const bool fPlus = std::strchr(pszMode, '+') != nullptr;
    switch (pszMode[0]) {
        case 'r': nFlags = fPlus ? O_RDWR : O_RDONLY; break;
        case 'w': nFlags = (fPlus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': nFlags = (fPlus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: errno = EINVAL; return nullptr;
    }
    const int fd = open(strPath.c_str(), nFlags | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, pszMode);
    if (!file) {
        const int nErr = errno;
        close(fd);
        // close may change errno, and the caller should see the error of fdopen.
        errno = nErr;
    }
    return file;
}

bool RenameReplacing(const std::string& strFrom, const std::string& strTo) {
    return std::rename(strFrom.c_str(), strTo.c_str()) == 0;
}

bool SyncFileToDisk(std::FILE* file) {
    // The order matters: fsync sees only what fflush has already handed to the system.
    if (std::fflush(file) != 0) return false;
    return fsync(fileno(file)) == 0;
}

std::string GetExecutablePath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    // readlink adds no terminating zero, so the returned length sets the string's end.
    return std::string(buf, static_cast<size_t>(n));
}

void WriteToDebugger(const char*) {}

// Returns 0 or an errno value. O_EXCL makes an existing strTo an error, and that return comes
// before the unlink below, so the existing file survives.
int CopyFileExclusive(const std::string& strFrom, const std::string& strTo) {
    const int fdIn = open(strFrom.c_str(), O_RDONLY | O_CLOEXEC);
    if (fdIn < 0) return errno;
    const int fdOut = open(strTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fdOut < 0) {
        const int nError = errno;
        close(fdIn);
        return nError;
    }
    int nError = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t nRead = read(fdIn, buffer, sizeof(buffer));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead < 0) {
            nError = errno;
            break;
        }
        if (nRead == 0) break;
        for (ssize_t nDone = 0; nDone < nRead && !nError;) {
            // write may take less than offered: after 40000 of 65536 bytes, the next call offers
            // the remaining 25536.
            const ssize_t nWritten = write(fdOut, buffer + nDone, static_cast<size_t>(nRead - nDone));
            if (nWritten < 0 && errno == EINTR) continue;
            if (nWritten < 0) nError = errno;
            else nDone += nWritten;
        }
        if (nError) break;
    }
    if (!nError && fsync(fdOut) != 0) nError = errno;
    // close can report a late write error; an earlier error takes precedence.
    if (close(fdOut) != 0 && !nError) nError = errno;
    close(fdIn);
    if (nError) unlink(strTo.c_str());
    return nError;
}

}  // namespace platform
