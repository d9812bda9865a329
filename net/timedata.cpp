#include "net/timedata.h"

#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "core/ui_signals.h"

namespace {

// Message-box style of the clock warning: a warning (0x100) with the always-set bit (4).
constexpr int CLOCK_WARNING_STYLE = 0x104;

// nPeerTime - nNow, clamped to +-INT64_MAX: a peer may send any 64-bit time, and the difference
// must neither overflow nor be a value whose magnitude does not exist.
int64_t ClockDifference(int64_t nPeerTime, int64_t nNow) {
    int64_t nDiff;
    if (__builtin_sub_overflow(nPeerTime, nNow, &nDiff)) nDiff = nPeerTime < 0 ? INT64_MIN : INT64_MAX;
    return nDiff == INT64_MIN ? -INT64_MAX : nDiff;
}

}  // namespace

CTimeOffsetSamples::CTimeOffsetSamples() : window(TIME_SAMPLE_WINDOW, 0), fWarned(false) {}

void CTimeOffsetSamples::Add(const CNetAddr& addr, int64_t nPeerTime) {
    const int64_t nOffsetSample = ClockDifference(nPeerTime, GetUnixTime());

    LOCK(cs_samples);
    if (setAddresses.count(addr) || setAddresses.size() >= MAX_TIME_SAMPLE_ADDRESSES) return;
    setAddresses.insert(addr);

    window.input(nOffsetSample);
    DebugPrintf("Added time data, samples %d, offset %+" PRId64 " (%+" PRId64 " minutes)\n",
                static_cast<int>(window.size()), nOffsetSample, nOffsetSample / 60);

    // Only odd counts have a middle value; a full window (an even count) stays where it was.
    if (window.size() < 5 || window.size() % 2 != 1) return;

    const int64_t nMedian = window.median();
    if (std::llabs(nMedian) <= MAX_TIME_OFFSET) {
        nTimeOffset.store(nMedian);
    } else {
        nTimeOffset.store(0);
        if (!fWarned) {
            bool fAgreeing = false;
            for (int64_t n : window.sorted())
                if (n != 0 && std::llabs(n) <= MAX_AGREEING_SAMPLE) fAgreeing = true;
            if (!fAgreeing) {
                fWarned = true;
                const std::string strMessage = Translate(
                    "Warning: Please check that your computer's date and time are correct.  If "
                    "your clock is wrong Tarmelon will not work properly.");
                SetStatusWarning(strMessage);
                DebugPrintf("*** %s\n", strMessage.c_str());
                uiSignals.ShowMessage(strMessage + " ", "Tarmelon", CLOCK_WARNING_STYLE);
            }
        }
    }
    if (fDebug) {
        for (int64_t n : window.sorted()) DebugPrintf("%+" PRId64 "  ", n);
        DebugPrintf("|  ");
    }
    const int64_t nOffset = nTimeOffset.load();
    DebugPrintf("nTimeOffset = %+" PRId64 "  (%+" PRId64 " minutes)\n", nOffset, nOffset / 60);
}

size_t CTimeOffsetSamples::CountAddresses() const {
    LOCK(cs_samples);
    return setAddresses.size();
}

size_t CTimeOffsetSamples::CountSamples() const {
    LOCK(cs_samples);
    return window.size();
}

void AddTimeSample(const CNetAddr& addr, int64_t nPeerTime) {
    // Never destroyed: the message thread may still deliver a sample while the process exits.
    static CTimeOffsetSamples& samples = *new CTimeOffsetSamples;
    samples.Add(addr, nPeerTime);
}
