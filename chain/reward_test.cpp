#include "chain/reward.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>

#include "core/encoding.h"

namespace {

// The draw as the rules define it, written apart from the code under test: the raw outputs of the
// standard library's mt19937 cut into buckets of equal size.
int ReferenceDraw(uint32_t nSeed, int nLargest) {
    const uint64_t nRange = static_cast<uint64_t>(nLargest) - 1;
    if (nRange == 0) return 1;
    std::mt19937 generator(nSeed);
    uint64_t nBucket = 0xffffffffull / (nRange + 1);
    if (0xffffffffull % (nRange + 1) == nRange) nBucket += 1;
    for (;;) {
        const uint64_t r = static_cast<uint64_t>(generator()) / nBucket;
        if (r <= nRange) return static_cast<int>(r + 1);
    }
}

uint32_t SeedAt(const std::string& strHex, size_t nStart) {
    return static_cast<uint32_t>(std::stoul(strHex.substr(nStart, 7), nullptr, 16));
}

}  // namespace

TEST(Reward, GeneratorMatchesStandardMt19937) {
    for (const uint32_t nSeed : {0u, 1u, 5489u, 0x0fffffffu, 0xffffffffu}) {
        CMersenneTwister generator(nSeed);
        std::mt19937 reference(nSeed);
        for (int i = 0; i < 10000; i++) ASSERT_EQ(generator.Next(), reference()) << nSeed << " " << i;
    }
    // The standard's own check value: the 10,000th output of the default seed.
    CMersenneTwister generator(5489);
    uint32_t n = 0;
    for (int i = 0; i < 10000; i++) n = generator.Next();
    EXPECT_EQ(n, 4123659995u);
}

TEST(Reward, RandomFromSeedUsesTheBucketMethod) {
    for (const uint32_t nSeed : {0u, 1u, 7u, 0x00c0ffeeu, 0x0789abcdu, 0x0fffffffu}) {
        for (const int nLargest : {1, 2, 3, 1000, 31249, 62499, 124999, 249999, 499999, 999999, INT_MAX}) {
            const int nDraw = RandomFromSeed(nSeed, nLargest);
            EXPECT_EQ(nDraw, ReferenceDraw(nSeed, nLargest)) << nSeed << " " << nLargest;
            EXPECT_GE(nDraw, 1);
            EXPECT_LE(nDraw, nLargest);
        }
    }
}

// Draws worked out by hand from the generator's first outputs, so that the method is pinned by
// values rather than by a second copy of itself.
TEST(Reward, RandomFromSeedKnownDraws) {
    struct Case {
        uint32_t nSeed;
        int nLargest;
        int nDraw;
    };
    const Case vCases[] = {
        // First output 2357136044; bucket 4294967295 / 999999 = 4294; 2357136044 / 4294 = 548937.
        {0, 999999, 548938},
        // First output 1791095845; 1024 buckets divide 2^32 evenly, so the bucket is 4194303 + 1;
        // 1791095845 / 4194304 = 427.
        {1, 1024, 428},
        // First output 2460620404; bucket 4294967295 / 499999 = 8589; 2460620404 / 8589 = 286485.
        {0x00c0ffee, 499999, 286486},
        // First output 327741615; bucket 4294967295 / 31249 = 137443; 327741615 / 137443 = 2384.
        {7, 31249, 2385},
        // Bucket 2 for 1431655766 values: outputs 4153361530 and 3868139694 fall beyond the last
        // bucket and are skipped; the third, 2350344631, gives 1175172315.
        {4, 1431655766, 1175172316},
        // One value: no output is drawn.
        {4, 1, 1},
    };
    for (const Case& c : vCases) EXPECT_EQ(RandomFromSeed(c.nSeed, c.nLargest), c.nDraw) << c.nSeed << " " << c.nLargest;
}

TEST(RewardDeathTest, RandomFromSeedRequiresARange) {
    EXPECT_DEATH(RandomFromSeed(1, 0), "min_arg <= max_arg");
}

TEST(Reward, SubsidyByHeightBand) {
    // Distinct digits, so that a seed taken at position 6 differs from one taken at 7.
    const std::string strHex = "0123456789abcdeffedcba98765432100123456789abcdeffedcba9876543210";
    const uint256 hashPrev = uint256::FromHex(strHex);
    ASSERT_EQ(hashPrev.ToHex(), strHex);

    constexpr int nFlat = -1, nOneCoin = -2;
    struct Case {
        int nHeight;
        int nDigitStart;  // or nFlat / nOneCoin
        int nLargest;
    };
    const Case vCases[] = {
        {0, 7, 999999},       {99999, 7, 999999},   {100000, 7, 499999}, {156041, 7, 499999},
        {156042, nOneCoin, 0}, {157000, nOneCoin, 0}, {158922, nOneCoin, 0}, {158923, 7, 499999},
        {199999, 7, 499999},  {200000, 6, 249999},  {299999, 6, 249999}, {300000, 7, 124999},
        {399999, 7, 124999},  {400000, 7, 62499},   {499999, 7, 62499},  {500000, 6, 31249},
        {599999, 6, 31249},   {600000, nFlat, 0},   {5000000, nFlat, 0},
    };
    for (const int64_t nFees : {int64_t{0}, int64_t{12345}, int64_t{1000000000000000000}}) {
        for (const Case& c : vCases) {
            int64_t nSubsidy;
            if (c.nDigitStart == nFlat)
                nSubsidy = 10000 * COIN;
            else if (c.nDigitStart == nOneCoin)
                nSubsidy = COIN;
            else
                nSubsidy = (1 + static_cast<int64_t>(ReferenceDraw(SeedAt(strHex, c.nDigitStart), c.nLargest))) * COIN;
            EXPECT_EQ(ComputeBlockReward(c.nHeight, nFees, hashPrev), nSubsidy + nFees)
                << c.nHeight << " " << nFees;
        }
    }
}

TEST(Reward, SeedDigitsAndFlatBand) {
    // Zeros at positions 7 to 13 seed the generator with 0; the bands that read from position 6
    // see "7000000" instead.
    const std::string strHex = "1234567000000089abcdef0123456789abcdef0123456789abcdef0123456789";
    const uint256 hashPrev = uint256::FromHex(strHex);
    EXPECT_EQ(ComputeBlockReward(50000, 0, hashPrev), (1 + ReferenceDraw(0, 999999)) * COIN);
    EXPECT_EQ(ComputeBlockReward(250000, 0, hashPrev), (1 + ReferenceDraw(0x7000000, 249999)) * COIN);

    // The genesis block's parent is the zero hash: 64 zero digits, seed 0.
    EXPECT_EQ(ComputeBlockReward(0, 0, uint256()), (1 + ReferenceDraw(0, 999999)) * COIN);

    // Every node gets the same value; the flat band ignores the hash.
    EXPECT_EQ(ComputeBlockReward(12345, 7, hashPrev), ComputeBlockReward(12345, 7, hashPrev));
    for (const uint256& hash : {uint256(), hashPrev, uint256(~uint256())})
        EXPECT_EQ(ComputeBlockReward(600000, 5, hash), 10000 * COIN + 5);

    // Apart from the override and the flat band the subsidy is at least 2 coins.
    for (int nHeight = 0; nHeight < 600000; nHeight += 9973) {
        const int64_t nReward = ComputeBlockReward(nHeight, 0, uint256(static_cast<uint64_t>(nHeight) * 0x9e3779b97f4a7c15ull));
        if (nHeight < 156042 || nHeight > 158922) {
            EXPECT_GE(nReward, 2 * COIN) << nHeight;
        }
    }
}
