#pragma once
// The block reward: subsidy plus fees. The subsidy is random but the same on every node: drawn
// from an MT19937 generator seeded with seven hex digits of the previous block's hash, in a range
// that shrinks by height band (chain/params.h). The generator and the way a draw becomes a number
// in a range are rules of the chain, so both are written out here rather than taken from a
// library whose distribution may change.

#include <cstdint>

#include "core/uint256.h"

// The 32-bit Mersenne Twister MT19937 (624 words of state) with its standard seeding and
// tempering; the outputs equal those of every conforming mt19937.
class CMersenneTwister {
public:
    explicit CMersenneTwister(uint32_t nSeed) {
        vState[0] = nSeed;
        for (uint32_t i = 1; i < N; i++) vState[i] = 1812433253u * (vState[i - 1] ^ (vState[i - 1] >> 30)) + i;
        nIndex = N;
    }

    uint32_t Next() {
        if (nIndex >= N) Twist();
        uint32_t y = vState[nIndex++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

private:
    static constexpr uint32_t N = 624;
    static constexpr uint32_t M = 397;
    static constexpr uint32_t nMatrixA = 0x9908b0dfu;
    static constexpr uint32_t nUpperMask = 0x80000000u;
    static constexpr uint32_t nLowerMask = 0x7fffffffu;

    void Twist() {
        for (uint32_t i = 0; i < N; i++) {
            const uint32_t y = (vState[i] & nUpperMask) | (vState[(i + 1) % N] & nLowerMask);
            vState[i] = vState[(i + M) % N] ^ (y >> 1) ^ ((y & 1) ? nMatrixA : 0);
        }
        nIndex = 0;
    }

    uint32_t vState[N];
    uint32_t nIndex;
};

// Subsidy of the block at nHeight whose parent has hashPrevBlock (zero for the genesis block),
// plus nFees. The fees are added unchecked: callers have bounded them by the money range.
int64_t ComputeBlockReward(int nHeight, int64_t nFees, const uint256& hashPrevBlock);

// A draw in 1 ... nLargest from a fresh MT19937 seeded with nSeed, turned into the range by the
// bucket method: the first 32-bit output whose bucket falls in the range is the result.
// Requires nLargest >= 1; below that the program ends ("min_arg <= max_arg").
int RandomFromSeed(uint32_t nSeed, int nLargest);
