#include "core/clock.h"

#include <gtest/gtest.h>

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

}  // namespace
