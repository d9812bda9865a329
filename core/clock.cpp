/*
 * Reads the system clock unless an override is set. The seconds and microseconds readings share
 * one atomic override, the milliseconds reading ignores it, and the wait polls the seconds
 * reading.
 */
#include "core/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include "core/globals.h"
#include "platform/thread.h"

std::atomic<int64_t> nTimeOffset{0};

namespace {
std::atomic<int64_t> nOverrideTime{0};
}

int64_t GetUnixTime() {
    // Loaded once, so a concurrent reset to 0 can't slip in between the test and the return.
    const int64_t nOverride = nOverrideTime.load(std::memory_order_relaxed);
    if (nOverride != 0) return nOverride;
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t GetNetworkTime() { return GetUnixTime() + nTimeOffset.load(std::memory_order_relaxed); }

int64_t GetUnixTimeMicros() {
    const int64_t nOverride = nOverrideTime.load(std::memory_order_relaxed);
    if (nOverride != 0) return nOverride * 1'000'000;
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t GetUnixTimeMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SetOverrideTime(int64_t nTime) { nOverrideTime.store(nTime, std::memory_order_relaxed); }

bool SleepUntil(int64_t nUntil) {
    while (GetUnixTime() < nUntil) {
        if (fShuttingDown) return false;
        platform::SleepMillis(50);
    }
    // Looked at again, so a shutdown wins even when the time has come too.
    return !fShuttingDown;
}
