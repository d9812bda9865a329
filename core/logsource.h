#pragma once
// Log lines charged to the remote party whose input caused them (a peer's message, an RPC
// client's request before it is authenticated), so that no party can fill the disk through
// "debug.log".
//
// A CLogSource is one party's budget. While a CLogSourceScope names it on a thread, every line
// DebugPrintf writes on that thread is charged to it: within a window of LOG_SOURCE_WINDOW_SECONDS
// (started by the window's first line) at most LOG_SOURCE_MAX_LINES lines and
// LOG_SOURCE_MAX_BYTES bytes of text are written (time stamps come on top), word for word; later
// lines of the window are counted, not written. Once the window has ended the next line of the
// source, or Flush, first writes one line "<n> log lines caused by <name> left out in <s>
// seconds"; so does Close (the source going away) for a window still open. A line is judged as
// a whole at its first piece: the pieces after it follow that piece's fate, and are charged to
// the source current when they are written (so the bytes bound may be passed by the rest of
// the one line that was let in last).
//
// At most, then, a source costs the log 256 KiB of text and 1000 lines a minute, plus one
// summary line.
//
// CLogSources holds the sources of parties known only by an address (the RPC clients), at most
// LOG_SOURCES_MAX of them; beyond that every further address shares one source, so the map
// cannot grow with the addresses a client can take.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// A minute: long enough that a flood costs a bounded share of a disk, short enough that an honest
// party's lines come back soon after a burst.
inline constexpr int64_t LOG_SOURCE_WINDOW_SECONDS = 60;
// Far above what an honest peer or client causes in a minute (a few lines per block or request).
inline constexpr unsigned LOG_SOURCE_MAX_LINES = 1000;
// 256 KiB a minute: about 15 MB an hour for one source at most, however long its lines.
inline constexpr size_t LOG_SOURCE_MAX_BYTES = 256 * 1024;
// Distinct addresses with a source of their own: a loopback client can take any of millions.
inline constexpr size_t LOG_SOURCES_MAX = 256;

class CLogSource {
public:
    // strName names the party in the summary line ("peer 127.0.0.1:18333").
    explicit CLogSource(std::string strName);
    // Writes the summary of lines still left out (Close).
    ~CLogSource();
    CLogSource(const CLogSource&) = delete;
    CLogSource& operator=(const CLogSource&) = delete;

    // Whether a line of nBytes (holding nLines line ends, counted as one at least) may be
    // written now, charging it when so; strSummary gets the summary line of an ended window
    // (empty when none is due), to be written first. Called by DebugPrintf.
    bool Admit(size_t nBytes, unsigned nLines, std::string& strSummary);
    // Charges nBytes more to the window: the later pieces of a line Admit let in.
    void Charge(size_t nBytes);
    // Writes the summary line when the window has ended with lines left out.
    void Flush();
    // Writes the summary line of the lines left out so far, whether or not the window has ended.
    void Close();

    // Lines left out in the current window.
    uint64_t LeftOut() const;
    // Whether the window has ended with nothing left out (the source holds nothing worth keeping).
    bool IsIdle() const;

private:
    // Caller holds mutex; the summary of the window, which starts anew.
    std::string TakeSummary(int64_t nNow);

    mutable std::mutex mutex;
    const std::string strName;
    int64_t nWindowStart = 0;
    unsigned nLines = 0;
    size_t nBytes = 0;
    uint64_t nLeftOut = 0;
};

// Names the source the current thread's lines are charged to, for its lifetime; null for lines
// that are no remote party's. The previous source is restored at its end.
class CLogSourceScope {
public:
    explicit CLogSourceScope(CLogSource* psource);
    ~CLogSourceScope();
    CLogSourceScope(const CLogSourceScope&) = delete;
    CLogSourceScope& operator=(const CLogSourceScope&) = delete;

private:
    CLogSource* psourcePrev;
};

// The source the current thread's lines are charged to; null when none.
CLogSource* CurrentLogSource();

// Sources by address text, at most LOG_SOURCES_MAX plus the shared one. Any thread.
class CLogSources {
public:
    // strPrefix goes before the address in the summary line ("RPC client").
    explicit CLogSources(std::string strPrefix);

    // The source of strAddress; when LOG_SOURCES_MAX addresses have one, idle sources are
    // dropped first, and failing that the shared source of all further addresses is returned.
    std::shared_ptr<CLogSource> Get(const std::string& strAddress);
    // Flushes every source (summary lines of ended windows).
    void Flush();
    // Addresses with a source of their own.
    size_t Size() const;

private:
    mutable std::mutex mutex;
    const std::string strPrefix;
    std::map<std::string, std::shared_ptr<CLogSource>> mapSources;
    std::shared_ptr<CLogSource> psourceOthers;
};
