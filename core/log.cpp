#include "core/log.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/clock.h"
#include "core/datadir.h"
#include "core/logsource.h"
#include "platform/files.h"

bool fPrintToConsole = false;
bool fPrintToDebugger = false;
bool fLogTimestamps = false;
bool fDebug = false;
bool fDebugNet = false;
std::atomic<bool> fReopenLogFile{false};
static_assert(std::atomic<bool>::is_always_lock_free, "fReopenLogFile is written by a signal handler");

// Never deleted (see the header).
std::string& strStatusWarning = *new std::string;
CRecursiveMutex& cs_strStatusWarning = *new CRecursiveMutex;

namespace {

constexpr size_t FORMAT_STACK_BUFFER = 50000;
constexpr long TRIM_THRESHOLD = 10000000;
constexpr long TRIM_KEEP = 200000;
constexpr size_t HELD_LOG_MAX_BYTES = 65536;

struct CHeldLine {
    std::string strText;
    bool fEndsLine;
};

struct CLogFile {
    std::mutex mutex;  // guards everything below
    std::FILE* file = nullptr;
    bool fStartedNewLine = true;
    bool fHeld = false;
    std::vector<CHeldLine> vHeld;
    size_t nHeldBytes = 0;
};

CLogFile& LogFile() {
    static CLogFile* pLog = new CLogFile;  // never deleted (see the header)
    return *pLog;
}

struct CDebuggerChannel {
    CRecursiveMutex cs;
    std::string strPending;
};

CDebuggerChannel& DebuggerChannel() {
    static CDebuggerChannel* pChannel = new CDebuggerChannel;  // never deleted (see the header)
    return *pChannel;
}

// Finding the data directory may itself log (when the application-data folder is missing), and
// such a line would again try to open the log and find the directory: set while this thread is
// opening the log, so those nested lines are kept here and written once the file is open.
thread_local bool fOpeningLog = false;
struct CDeferredLine {
    std::string strText;
    bool fEndsLine;
};
thread_local std::vector<CDeferredLine> vDeferredLines;

// The fate of the line this thread has begun and not ended: a remote party's line is judged at
// its first piece, and the rest of it follows.
thread_local bool fMidLine = false;
thread_local bool fMidLineLeftOut = false;

// The stamp and the line-start state. Caller holds log.mutex and log.file is open.
int WriteToLogFile(CLogFile& log, const std::string& strText, bool fEndsLine, bool fEmptyFormat) {
    // An empty format says nothing about lines: no stamp, and the line state stays.
    if (fEmptyFormat) return 0;
    if (fLogTimestamps && log.fStartedNewLine) {
        const std::string strStamp = FormatUtcTime("%x %H:%M:%S", GetUnixTime());
        std::fprintf(log.file, "%s ", strStamp.c_str());
    }
    log.fStartedNewLine = fEndsLine;
    return static_cast<int>(std::fwrite(strText.data(), 1, strText.size(), log.file));
}

std::FILE* OpenLogFile() {
    fOpeningLog = true;
    boost::filesystem::path pathFolder;
    try {
        pathFolder = GetDataFolder(true);
    } catch (...) {
        // No usable directory: this line is lost, like any line when the file can't be opened.
    }
    fOpeningLog = false;
    // An empty path means "-datadir" names no directory: never fall back to the working directory.
    if (pathFolder.empty()) return nullptr;
    std::FILE* file = platform::OpenFileOwnerOnly((pathFolder / "debug.log").string(), "a");
    if (file) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

void WriteToDebuggerChannel(const std::string& strText) {
    CDebuggerChannel& channel = DebuggerChannel();
    LOCK(channel.cs);
    for (const std::string& strLine : TakeCompleteLines(channel.strPending, strText)) {
        platform::WriteToDebugger(strLine.c_str());
    }
}

std::string ModuleName() { return platform::GetExecutablePath(); }

// The file part of DebugPrintf.
int WriteToFile(const std::string& strText, bool fEndsLine, bool fEmptyFormat) {
    CLogFile& log = LogFile();
    std::unique_lock<std::mutex> lock(log.mutex);
    if (log.fHeld) {
        // Nothing reaches the folder before the process may write there; past the bound a line
        // is lost rather than kept.
        if (fEmptyFormat || log.nHeldBytes + strText.size() > HELD_LOG_MAX_BYTES) return 0;
        log.vHeld.push_back({strText, fEndsLine});
        log.nHeldBytes += strText.size();
        return static_cast<int>(strText.size());
    }
    if (fReopenLogFile.exchange(false) && log.file) {
        std::fclose(log.file);
        log.file = nullptr;
    }
    if (!log.file) {
        // Opened without the log's mutex: finding the directory takes the data-directory lock,
        // whose holder may be logging right now.
        lock.unlock();
        std::FILE* file = OpenLogFile();
        lock.lock();
        if (!log.file) {
            log.file = file;
        } else if (file) {
            std::fclose(file);  // another thread was quicker
        }
    }
    std::vector<CDeferredLine> vLines;
    vLines.swap(vDeferredLines);
    if (log.file) {
        for (const CDeferredLine& line : vLines) WriteToLogFile(log, line.strText, line.fEndsLine, false);
        return WriteToLogFile(log, strText, fEndsLine, fEmptyFormat);
    }
    // Lines about why the log can't be opened must not vanish with it.
    for (const CDeferredLine& line : vLines) std::fputs(line.strText.c_str(), stderr);
    return 0;
}

}  // namespace

std::vector<std::string> TakeCompleteLines(std::string& strPending, std::string_view text) {
    std::vector<std::string> vLines;
    strPending.append(text);
    size_t nStart = 0;
    for (size_t nEnd; (nEnd = strPending.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1) {
        vLines.emplace_back(strPending, nStart, nEnd - nStart);
    }
    strPending.erase(0, nStart);
    return vLines;
}

std::string FormatStringV(const char* pszFormat, va_list args) {
    char buffer[FORMAT_STACK_BUFFER];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, sizeof(buffer), pszFormat, copy);
    va_end(copy);
    // A negative result is a format the library can't apply; trying larger buffers would never help.
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof(buffer)) return std::string(buffer, static_cast<size_t>(n));

    // The first attempt told the exact length, so one heap buffer is enough.
    std::unique_ptr<char[]> pHeap(new char[static_cast<size_t>(n) + 1]);
    va_copy(copy, args);
    std::vsnprintf(pHeap.get(), static_cast<size_t>(n) + 1, pszFormat, copy);
    va_end(copy);
    return std::string(pHeap.get(), static_cast<size_t>(n));
}

std::string FormatString(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::string str = FormatStringV(pszFormat, args);
    va_end(args);
    return str;
}

int DebugPrintf(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    const std::string strText = FormatStringV(pszFormat, args);
    va_end(args);
    const size_t nFormatLength = std::char_traits<char>::length(pszFormat);
    const bool fEmptyFormat = nFormatLength == 0;
    const bool fEndsLine = !fEmptyFormat && pszFormat[nFormatLength - 1] == '\n';

    if (fEmptyFormat) {
        // Says nothing about lines.
    } else if (fMidLine) {
        fMidLine = !fEndsLine;
        if (fMidLineLeftOut) return 0;
        if (CLogSource* psource = CurrentLogSource()) psource->Charge(strText.size());
    } else if (CLogSource* psource = CurrentLogSource()) {
        std::string strSummary;
        const bool fAdmitted = psource->Admit(
            strText.size(), static_cast<unsigned>(std::count(strText.begin(), strText.end(), '\n')), strSummary);
        if (!strSummary.empty()) {
            CLogSourceScope scope(nullptr);
            DebugPrintf("%s", strSummary.c_str());
        }
        fMidLine = !fEndsLine;
        fMidLineLeftOut = !fAdmitted;
        if (!fAdmitted) return 0;
    } else {
        fMidLine = !fEndsLine;
        fMidLineLeftOut = false;
    }

    int nResult = 0;
    if (fPrintToConsole) {
        nResult = static_cast<int>(std::fwrite(strText.data(), 1, strText.size(), stdout));
    } else if (fOpeningLog) {
        // A line written while this thread is finding the directory for the log itself.
        vDeferredLines.push_back({strText, fEndsLine});
    } else {
        nResult = WriteToFile(strText, fEndsLine, fEmptyFormat);
    }

    if (fPrintToDebugger) WriteToDebuggerChannel(strText);
    return nResult;
}

bool LogError(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    const std::string str = FormatStringV(pszFormat, args);
    va_end(args);
    DebugPrintf("ERROR: %s\n", str.c_str());
    return false;
}

std::string DescribeException(const std::exception* pex, const char* pszThread) {
    const std::string strModule = ModuleName();
    if (pex) {
        return FormatString("EXCEPTION: %s       \n%s       \n%s in %s       \n", typeid(*pex).name(), pex->what(),
                            strModule.c_str(), pszThread);
    }
    return FormatString("UNKNOWN EXCEPTION       \n%s in %s       \n", strModule.c_str(), pszThread);
}

void ReportException(const std::exception* pex, const char* pszThread) {
    const std::string strMessage = DescribeException(pex, pszThread);
    DebugPrintf("\n\n************************\n%s\n", strMessage.c_str());
    std::fprintf(stderr, "\n\n************************\n%s\n", strMessage.c_str());
    SetStatusWarning(strMessage);
}

void ReportExceptionAndRethrow(const std::exception* pex, const char* pszThread) {
    ReportException(pex, pszThread);
    throw;
}

void TrimDebugLog() {
    const boost::filesystem::path pathLog = GetDataFolder(true) / "debug.log";
    std::FILE* file = platform::OpenFileOwnerOnly(pathLog.string(), "r");
    if (!file) return;
    if (GetFileLength(file) <= TRIM_THRESHOLD) {
        std::fclose(file);
        return;
    }
    std::vector<char> vchTail(TRIM_KEEP);
    std::fseek(file, -TRIM_KEEP, SEEK_END);
    const size_t nRead = std::fread(vchTail.data(), 1, vchTail.size(), file);
    std::fclose(file);

    // Truncated in place rather than replaced, so a log handle already open keeps appending to it.
    file = platform::OpenFileOwnerOnly(pathLog.string(), "w");
    if (!file) return;
    std::fwrite(vchTail.data(), 1, nRead, file);
    std::fclose(file);
}

std::string FormatUtcTime(const char* pszFormat, int64_t nTime) {
    const std::time_t t = static_cast<std::time_t>(nTime);
    std::tm tmUtc{};
    gmtime_r(&t, &tmUtc);
    char buffer[200];
    const size_t n = std::strftime(buffer, sizeof(buffer), pszFormat, &tmUtc);
    return std::string(buffer, n);
}

void HoldDebugLogFile() {
    CLogFile& log = LogFile();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.fHeld = true;
}

void ReleaseDebugLogFile() {
    CLogFile& log = LogFile();
    std::vector<CHeldLine> vLines;
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.fHeld = false;
        vLines.swap(log.vHeld);
        log.nHeldBytes = 0;
    }
    for (const CHeldLine& line : vLines) {
        // Lines held before the log switches were read go where the switches now say.
        if (fPrintToConsole) {
            std::fwrite(line.strText.data(), 1, line.strText.size(), stdout);
        } else {
            WriteToFile(line.strText, line.fEndsLine, false);
        }
    }
}

void CloseDebugLog() {
    CLogFile& log = LogFile();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.file) std::fclose(log.file);
    log.file = nullptr;
}

void SetStatusWarning(const std::string& strWarning) {
    LOCK(cs_strStatusWarning);
    strStatusWarning = strWarning;
}

std::string GetStatusWarning() {
    LOCK(cs_strStatusWarning);
    return strStatusWarning;
}
