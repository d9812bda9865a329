#include "core/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/globals.h"

namespace {

TEST(Clock, OverrideStepsEverySecondsAndMicrosecondsReading) {
    SetOverrideTime(4'000'000'123);
    EXPECT_EQ(GetUnixTime(), 4'000'000'123);
    EXPECT_EQ(GetUnixTimeMicros(), 4'000'000'123'000'000);
    EXPECT_EQ(GetNetworkTime(), 4'000'000'123 + nTimeOffset.load());

    // Without the override both follow the system clock.
    SetOverrideTime(0);
    const int64_t nBefore = GetUnixTimeMillis();
    const int64_t nMicros = GetUnixTimeMicros();
    const int64_t nAfter = GetUnixTimeMillis();
    EXPECT_GE(nMicros / 1000, nBefore);
    EXPECT_LE(nMicros / 1000, nAfter);
    // The seconds clock may be read from a coarser source that lags a few milliseconds.
    EXPECT_LE(GetUnixTime(), nAfter / 1000 + 1);
    EXPECT_GE(GetUnixTime(), nBefore / 1000 - 1);
}

// The wait follows the stepped clock: it holds at one second short and ends at the time, and the
// shutdown flag ends it early with false.
TEST(Clock, SleepUntilFollowsTheSteppedClock) {
    using namespace std::chrono_literals;
    SetOverrideTime(1'700'000'000);
    auto futureDone = std::async(std::launch::async, [] { return SleepUntil(1'700'000'100); });
    SetOverrideTime(1'700'000'099);
    EXPECT_EQ(futureDone.wait_for(200ms), std::future_status::timeout);
    SetOverrideTime(1'700'000'100);
    ASSERT_EQ(futureDone.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(futureDone.get());
    EXPECT_TRUE(SleepUntil(1'700'000'100)) << "a time already reached returns at once";

    auto futureStopped = std::async(std::launch::async, [] { return SleepUntil(1'700'000'200); });
    fShuttingDown = true;
    const bool fReady = futureStopped.wait_for(10s) == std::future_status::ready;
    fShuttingDown = false;
    ASSERT_TRUE(fReady);
    EXPECT_FALSE(futureStopped.get());
    SetOverrideTime(0);
}

}  // namespace
