/*
 * Feeds one window of three values step by step and checks its sorted content and median after
 * each input.
 */
#include "core/median.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RunningMedian, SlidesAndSorts) {
    CRunningMedian window(3, 0);
    EXPECT_EQ(window.size(), 1u);
    EXPECT_EQ(window.median(), 0);

    // Each row builds on the window the previous one left, so their order matters; after the
    // first, index 2 / 2 = 1 picks 5.
    const struct {
        int64_t nInput;
        std::vector<int64_t> vSorted;
        int64_t nMedian;
    } steps[] = {
        {5, {0, 5}, 5},
        {-7, {-7, 0, 5}, 0},
        {9, {-7, 5, 9}, 5},    // the initial 0 is the oldest and leaves first
        {1, {-7, 1, 9}, 1},    // then 5, the oldest, not -7, the smallest
        {1, {1, 1, 9}, 1},
        {1, {1, 1, 1}, 1},
    };
    for (const auto& step : steps) {
        window.input(step.nInput);
        EXPECT_EQ(window.sorted(), step.vSorted) << step.nInput;
        EXPECT_EQ(window.median(), step.nMedian) << step.nInput;
        EXPECT_LE(window.size(), 3u);
    }
}

}  // namespace
