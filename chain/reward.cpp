/*
 * Derives a block's subsidy from its height and, below the flat height, a seed cut from the parent
 * hash, then adds the fees; all of it is integer arithmetic.
 */
#include "chain/reward.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "chain/params.h"
#include "core/encoding.h"

namespace {

uint32_t SeedFromHash(const std::string& strHash, int nDigitStart) {
    return static_cast<uint32_t>(ParseHexWord(strHash.substr(nDigitStart, nRewardSeedDigits)));
}

}  // namespace

int RandomFromSeed(uint32_t nSeed, int nLargest) {
    if (nLargest < 1) {
        std::fprintf(stderr, "RandomFromSeed() : assertion \"min_arg <= max_arg\" failed\n");
        std::abort();
    }
    const uint32_t nRange = static_cast<uint32_t>(nLargest) - 1;
    if (nRange == 0) return 1;

    CMersenneTwister generator(nSeed);
    const uint32_t nBuckets = nRange + 1;
    uint32_t nBucketSize = 0xffffffffu / nBuckets;
    // True when the buckets divide 2^32 evenly, a number 32 bits can't hold: for 1024 buckets the
    // remainder is 1023, and the size 4194303 becomes 4194304.
    if (0xffffffffu % nBuckets == nRange) nBucketSize++;
    for (;;) {
        const uint32_t r = generator.Next() / nBucketSize;
        if (r <= nRange) return 1 + static_cast<int>(r);
    }
}

int64_t ComputeBlockReward(int nHeight, int64_t nFees, const uint256& hashPrevBlock) {
    int64_t nSubsidy = nFlatReward;
    if (nHeight < nFlatRewardHeight) {
        const std::string strHash = hashPrevBlock.ToHex();
        // The first band ending above nHeight wins, so the bands must stand in ascending order of
        // nHeightEnd.
        for (const CRewardBand& band : vRewardBands) {
            if (nHeight < band.nHeightEnd) {
                const int nDraw = RandomFromSeed(SeedFromHash(strHash, band.nDigitStart), band.nLargestDraw);
                nSubsidy = (1 + static_cast<int64_t>(nDraw)) * COIN;
                break;
            }
        }
    }
    // Replaces a draw already made; both end heights are included.
    if (nHeight >= nOneCoinFirstHeight && nHeight <= nOneCoinLastHeight) nSubsidy = nOneCoinReward;
    return nSubsidy + nFees;
}
