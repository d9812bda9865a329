/*
 * Budgets log output per source: a thread-local pointer, set and restored by scopes, tells which
 * source pays for the thread's lines, and each source counts its own window under its own mutex.
 * An nWindowStart of 0 means no window is open; Admit opens one, and TakeSummary closes it by
 * zeroing the counters. Summaries are built under the lock but written after its release by Flush
 * and Close, or handed back to Admit's caller.
 */
#include "core/logsource.h"

#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/log.h"

namespace {

thread_local CLogSource* psourceCurrent = nullptr;

// Written uncharged: the summary is the node's own line about the source.
void WriteSummary(const std::string& strSummary) {
    if (strSummary.empty()) return;
    // The null scope keeps this line from being charged, so a source whose budget is spent can
    // still have its summary written.
    CLogSourceScope scope(nullptr);
    DebugPrintf("%s", strSummary.c_str());
}

}  // namespace

CLogSource::CLogSource(std::string strNameIn) : strName(std::move(strNameIn)) {}

CLogSource::~CLogSource() { Close(); }

std::string CLogSource::TakeSummary(int64_t nNow) {
    std::string strSummary;
    if (nLeftOut != 0) {
        strSummary = FormatString("%llu log lines caused by %s left out in %lld seconds\n",
                                  static_cast<unsigned long long>(nLeftOut), strName.c_str(),
                                  static_cast<long long>(nNow - nWindowStart));
    }
    // The reset happens even when nothing was left out, so an ended window without refusals yields
    // an empty string and still starts anew.
    nWindowStart = 0;
    nLines = 0;
    nBytes = 0;
    nLeftOut = 0;
    return strSummary;
}

bool CLogSource::Admit(size_t nBytesLine, unsigned nLinesLine, std::string& strSummary) {
    const int64_t nNow = GetUnixTime();
    std::lock_guard<std::mutex> lock(mutex);
    strSummary.clear();
    if (nWindowStart != 0 && nNow - nWindowStart >= LOG_SOURCE_WINDOW_SECONDS) strSummary = TakeSummary(nNow);
    if (nWindowStart == 0) nWindowStart = nNow;
    // A piece without a line end must still count: with nLines at 1000, 1000 + 0 would be let in,
    // while 1000 + 1 is refused.
    if (nLinesLine == 0) nLinesLine = 1;
    if (nLines + nLinesLine > LOG_SOURCE_MAX_LINES || nBytes + nBytesLine > LOG_SOURCE_MAX_BYTES) {
        nLeftOut += nLinesLine;
        // Nothing more of this window gets in: a short line must not slip in after a long one
        // was left out, or the log would show a flood's lines out of their context.
        nLines = LOG_SOURCE_MAX_LINES;
        return false;
    }
    nLines += nLinesLine;
    nBytes += nBytesLine;
    return true;
}

void CLogSource::Charge(size_t nBytesMore) {
    std::lock_guard<std::mutex> lock(mutex);
    nBytes += nBytesMore;
}

void CLogSource::Flush() {
    const int64_t nNow = GetUnixTime();
    std::string strSummary;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (nWindowStart == 0 || nNow - nWindowStart < LOG_SOURCE_WINDOW_SECONDS) return;
        strSummary = TakeSummary(nNow);
    }
    WriteSummary(strSummary);
}

void CLogSource::Close() {
    std::string strSummary;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // TakeSummary zeroes nLeftOut, so a second call, such as the destructor's after an
        // explicit Close, writes nothing.
        if (nLeftOut == 0) return;
        strSummary = TakeSummary(GetUnixTime());
    }
    WriteSummary(strSummary);
}

uint64_t CLogSource::LeftOut() const {
    std::lock_guard<std::mutex> lock(mutex);
    return nLeftOut;
}

bool CLogSource::IsIdle() const {
    std::lock_guard<std::mutex> lock(mutex);
    return nLeftOut == 0 && (nWindowStart == 0 || GetUnixTime() - nWindowStart >= LOG_SOURCE_WINDOW_SECONDS);
}

CLogSourceScope::CLogSourceScope(CLogSource* psource) : psourcePrev(psourceCurrent) { psourceCurrent = psource; }

CLogSourceScope::~CLogSourceScope() { psourceCurrent = psourcePrev; }

CLogSource* CurrentLogSource() { return psourceCurrent; }

CLogSources::CLogSources(std::string strPrefixIn)
    : strPrefix(std::move(strPrefixIn)),
      psourceOthers(std::make_shared<CLogSource>(strPrefix + "s beyond the first " +
                                                 std::to_string(LOG_SOURCES_MAX))) {}

std::shared_ptr<CLogSource> CLogSources::Get(const std::string& strAddress) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = mapSources.find(strAddress);
    if (it != mapSources.end()) return it->second;
    // Sweeping waits until the map is full. A use count of 1 means the map holds the last
    // reference, and Get can't hand out another while this lock is held.
    if (mapSources.size() >= LOG_SOURCES_MAX) {
        // A source in use elsewhere stays, so its lines are never charged twice over.
        std::erase_if(mapSources, [](const auto& entry) { return entry.second.use_count() == 1 && entry.second->IsIdle(); });
        if (mapSources.size() >= LOG_SOURCES_MAX) return psourceOthers;
    }
    auto psource = std::make_shared<CLogSource>(strPrefix + " " + strAddress);
    mapSources.emplace(strAddress, psource);
    return psource;
}

void CLogSources::Flush() {
    // The copied pointers keep the sources alive once the map's lock is released, so Get needn't
    // wait while summaries are written.
    std::vector<std::shared_ptr<CLogSource>> vSources;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [strAddress, psource] : mapSources) vSources.push_back(psource);
        vSources.push_back(psourceOthers);
    }
    for (const auto& psource : vSources) psource->Flush();
}

size_t CLogSources::Size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return mapSources.size();
}
