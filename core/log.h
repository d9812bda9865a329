#pragma once
// The debug log and the failure conventions every subsystem uses.
//
// Every log line of the node goes through DebugPrintf: appended, unbuffered, to "debug.log" in the
// network directory (created owner-only), or with fPrintToConsole to standard output only. With
// fLogTimestamps each line start in the file gets the UTC time as "%x %H:%M:%S" and a blank; with
// fPrintToDebugger complete lines also go to the debugger channel. Any thread may log; writes to
// the file are serialised by the log's own mutex. A line written while a remote party's source is
// current on the thread (core/logsource.h) is written only within that source's budget.
//
// The log's file, mutex and buffers, and strStatusWarning with its lock, are never destroyed:
// detached threads log until the process has ended.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync.h"

// Log switches; set by start-up from the options of the same meaning.
extern bool fPrintToConsole;
extern bool fPrintToDebugger;
extern bool fLogTimestamps;
extern bool fDebug;
extern bool fDebugNet;

// Writes one printf-formatted piece of text to "debug.log" (or standard output with
// fPrintToConsole). The time stamp goes in front when the previous call's format string (not its
// output) ended in a newline, and in front of the run's first write; an empty format leaves that
// state alone. Returns the C library's result of the write, 0 when the file can't be opened (the
// next call tries again). Never throws for a missing or unusable data directory.
int DebugPrintf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting into a text of any length. A format the C library can't apply gives the
// empty text. Texts below 50,000 characters are formatted without a heap buffer.
std::string FormatStringV(const char* pszFormat, va_list args) __attribute__((format(printf, 1, 0)));
std::string FormatString(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Logs "ERROR: <text>\n" and returns false, so callers can `return LogError(...)`. The text begins
// with the name of the reporting routine: "AcceptBlock() : prev block not found".
bool LogError(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// The report text of an exception caught by pszThread (the routine's name, "ThreadSocketHandler()"):
// "EXCEPTION: <type>       \n<what>       \n<module> in <thread>       \n", or for pex == nullptr
// (an exception of unknown type) "UNKNOWN EXCEPTION       \n<module> in <thread>       \n".
std::string DescribeException(const std::exception* pex, const char* pszThread);

// Writes "\n\n************************\n<report>\n" to the log and then to standard error, and keeps
// the report as strStatusWarning. The caller carries on.
void ReportException(const std::exception* pex, const char* pszThread);

// ReportException, then rethrows the exception being handled. Only inside a catch block.
[[noreturn]] void ReportExceptionAndRethrow(const std::exception* pex, const char* pszThread);

// Cuts a "debug.log" (network directory) larger than 10,000,000 bytes to its last 200,000 bytes.
// Called once by start-up unless "-debug" is set.
void TrimDebugLog();

// strftime of the UTC time nTime (seconds since 1970) into at most 199 characters.
std::string FormatUtcTime(const char* pszFormat, int64_t nTime);

// Set (lock-free, so also from a signal handler) to have the next line written to the file close
// "debug.log" and open it again, so a rotated-away log is followed by a fresh one. Cleared by that
// write.
extern std::atomic<bool> fReopenLogFile;

// While held, lines meant for "debug.log" are kept in memory (at most 65,536 bytes; later lines
// are dropped) and the file is neither created nor opened, so a process that may not write into
// the data directory (another holds its lock) leaves it as it was. Release writes the kept lines,
// in order (to standard output with fPrintToConsole), and logs to the file again. Start-up
// holds the log until it has the lock.
void HoldDebugLogFile();
void ReleaseDebugLogFile();

// Closes "debug.log"; the next line opens it again in the network directory of that moment.
// Start-up closes it once the data directory is settled, and tests between cases.
void CloseDebugLog();

// Appends text to strPending (the unfinished line so far) and takes out every complete line, each
// without its newline; the unfinished rest stays in strPending. This is how text is cut into
// lines for the debugger channel.
std::vector<std::string> TakeCompleteLines(std::string& strPending, std::string_view text);

// The node's current serious warning, empty at start. Replaced by exception reports, the clock
// check and the disk-space check; guarded by cs_strStatusWarning (use the accessors).
extern std::string& strStatusWarning;
extern CRecursiveMutex& cs_strStatusWarning;
void SetStatusWarning(const std::string& strWarning);
std::string GetStatusWarning();
