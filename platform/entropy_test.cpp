/*
 * Checks that the clock doesn't run backwards and that the statistics stay within the span given.
 */
#include "platform/entropy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PlatformEntropy, CounterIsMonotonic) {
    int64_t nPrev = platform::GetPerformanceCounter();
    EXPECT_GT(nPrev, 0);
    for (int i = 0; i < 1000; i++) {
        const int64_t n = platform::GetPerformanceCounter();
        // Equal neighbours pass; only a step back fails.
        EXPECT_GE(n, nPrev);
        nPrev = n;
    }
}

TEST(PlatformEntropy, PerformanceDataStaysInsideTheBuffer) {
    std::vector<unsigned char> vchLarge(250000, 0);
    const size_t nLarge = platform::ReadPerformanceData(vchLarge);
    EXPECT_GT(nLarge, 100u);
    EXPECT_LE(nLarge, vchLarge.size());

    // A small buffer is filled exactly; the bytes around it are untouched.
    std::vector<unsigned char> vchSmall(64, 0xa5);
    // The span covers bytes 8 to 23, so 8 bytes before it and 40 after it must keep 0xa5.
    const size_t nSmall = platform::ReadPerformanceData(std::span(vchSmall).subspan(8, 16));
    EXPECT_EQ(nSmall, 16u);
    for (size_t i = 0; i < vchSmall.size(); i++) {
        if (i < 8 || i >= 24) {
            EXPECT_EQ(vchSmall[i], 0xa5) << i;
        }
    }

    // An empty span counts as full before the first file is opened.
    EXPECT_EQ(platform::ReadPerformanceData({}), 0u);
}

}  // namespace
