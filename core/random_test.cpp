#include "core/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "core/uint256.h"

namespace {

size_t CountOf(const std::string& str, const std::string& strPart) {
    size_t n = 0;
    for (size_t i = str.find(strPart); i != std::string::npos; i = str.find(strPart, i + 1)) n++;
    return n;
}

TEST(Random, BelowStaysInsideTheBound) {
    EXPECT_EQ(GetRandomBelow(0), 0u);
    EXPECT_EQ(GetRandomIntBelow(0), 0);
    EXPECT_EQ(GetRandomIntBelow(-5), 0);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(GetRandomBelow(1), 0u);
        EXPECT_EQ(GetRandomIntBelow(1), 0);
        EXPECT_LT(GetRandomBelow(2), 2u);
        EXPECT_LT(GetRandomBelow(7), 7u);
        const int n = GetRandomIntBelow(20);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, 20);
        // Bounds where a large share of draws is rejected, or none.
        EXPECT_LT(GetRandomBelow((uint64_t{1} << 63) + 1), (uint64_t{1} << 63) + 1);
        EXPECT_LT(GetRandomBelow(std::numeric_limits<uint64_t>::max()),
                  std::numeric_limits<uint64_t>::max());
        const int nLarge = GetRandomIntBelow(std::numeric_limits<int>::max());
        EXPECT_GE(nLarge, 0);
    }
}

TEST(Random, HashesDiffer) {
    // 256 random bits: two draws coincide (or are zero) only when the generator is broken.
    const uint256 a = GetRandomHash(), b = GetRandomHash();
    EXPECT_NE(a, b);
    EXPECT_NE(a, uint256());
}

TEST(Random, PerformanceDataAtMostEvery600Seconds) {
    fPrintToConsole = true;  // the snapshot's log line tells when one was taken
    testing::internal::CaptureStdout();
    SetOverrideTime(1700000000);
    RandAddSeed();  // the first call of the run always takes one
    EXPECT_EQ(GetLastPerformanceDataSeedTime(), 1700000000);
    SetOverrideTime(1700000599);
    RandAddSeed();
    EXPECT_EQ(GetLastPerformanceDataSeedTime(), 1700000000);
    SetOverrideTime(1700000600);
    RandAddSeed();
    EXPECT_EQ(GetLastPerformanceDataSeedTime(), 1700000600);
    RandAddSeed();
    RandAddCounterSeed();
    std::fflush(stdout);
    const std::string strOut = testing::internal::GetCapturedStdout();
    SetOverrideTime(0);
    EXPECT_EQ(CountOf(strOut, "RandAddSeed() "), 2u) << strOut;
    EXPECT_EQ(CountOf(strOut, " bytes\n"), 2u) << strOut;
}

}  // namespace
