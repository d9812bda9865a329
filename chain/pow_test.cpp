#include "chain/pow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "chain/params.h"
#include "core/bignum.h"
#include "core/globals.h"
#include "tests/support/chain/testchain.h"

using testchain::CTestChain;

namespace {

constexpr uint32_t nStartTime = 1400000000;
constexpr uint32_t nBitsOne = 0x1d00ffff;  // target 0xffff << 208
constexpr uint32_t nLimitBits = 0x1e0fffff;

uint256 TargetOf(uint32_t nBits) {
    CBigNum bn;
    bn.SetCompactBits(nBits);
    return bn.ToUint256();
}

// 241 entries ending at height nLastHeight: all at nStartTime except the last, nMeasured later.
CBlockIndexEntry* BuildInterval(CTestChain& chain, int nLastHeight, int64_t nMeasured, uint32_t nBits) {
    chain.AddRoot(nLastHeight - 240, nStartTime, nBits, testchain::SyntheticHash(0));
    chain.Extend(239, 0, nBits);
    return chain.Add(static_cast<uint32_t>(nStartTime + nMeasured), nBits);
}

}  // namespace

class PowTest : public testchain::CChainTest {};

TEST_F(PowTest, PowLimitIsTwoTo236MinusOne) {
    EXPECT_EQ(bnPowLimit, (CBigNum(1) << 236) - CBigNum(1));
    EXPECT_EQ(bnPowLimit.GetCompactBits(), nPowLimitCompact);
    EXPECT_EQ(nPowLimitCompact, nLimitBits);
}

// The first retarget reaches back to the genesis block (239 spans), later ones 240 spans.
TEST_F(PowTest, RetargetIntervalEdges) {
    CTestChain chain;
    chain.AddRoot(0, nStartTime, nBitsOne, testchain::SyntheticHash(0));
    CBlockIndexEntry* pindex239 = chain.Extend(239, 100, nBitsOne);
    ASSERT_EQ(pindex239->nChainHeight, 239);

    ClearLog();
    EXPECT_EQ(GetNextWorkRequired(pindex239, pindex239->nTime + 60), 0x1d01a8e1u);
    EXPECT_EQ(Log(),
              "height 240, retarget V1\n"
              "  nActualTimespan = 23900  before bounds\n"
              "GetNextWorkRequired RETARGET\n"
              "nTargetTimespan = 14400    nActualTimespan = 23900\n"
              "Before: 1d00ffff  00000000ffff0000000000000000000000000000000000000000000000000000\n"
              "After:  1d01a8e1  00000001a8e1e555555555555555555555555555555555555555555555555555\n");

    CBlockIndexEntry* pindex479 = chain.Extend(240, 100, nBitsOne);
    ClearLog();
    EXPECT_EQ(GetNextWorkRequired(pindex479, pindex479->nTime + 60), 0x1d01aaa9u);
    EXPECT_NE(Log().find("  nActualTimespan = 24000  before bounds\n"), std::string::npos);

    // Between retargets the main network keeps the last bits, however late the block is.
    CBlockIndexEntry* pindex480 = chain.Add(pindex479->nTime + 60, 0x1d01aaa9);
    EXPECT_EQ(GetNextWorkRequired(pindex480, pindex480->nTime + 100000), 0x1d01aaa9u);
}

TEST_F(PowTest, RetargetClampsMeasuredTimespanByHeightBand) {
    struct Case {
        int nLastHeight;
        int64_t nMeasured;
        int64_t nClamped;
        uint32_t nExpectedBits;
    };
    const Case vCases[] = {
        {10079, 3599, 3600, 0x1c3fffc0},     // 1/4 band starts at new height 10,080
        {10079, 3600, 3600, 0x1c3fffc0},     // the bound itself passes
        {10079, -500, 3600, 0x1c3fffc0},     // clock went backwards
        {9839, 3599, 3599, 0x1c3ffb32},      // 1/8 band
        {9839, 1799, 1800, 0x1c1fffe0},
        {5039, 1799, 1800, 0x1c1fffe0},      // 1/8 band starts at new height 5,040
        {4799, 1799, 1799, 0x1c1ffb52},      // 1/16 band
        {4799, 899, 900, 0x1c0ffff0},
        {4799, -1, 900, 0x1c0ffff0},
        {10079, 57600, 57600, 0x1d03fffc},   // the upper bound passes
        {10079, 57601, 57600, 0x1d03fffc},
        {10079, 4000000, 57600, 0x1d03fffc},
    };
    for (const Case& c : vCases) {
        CTestChain chain;
        CBlockIndexEntry* pindexLast = BuildInterval(chain, c.nLastHeight, c.nMeasured, nBitsOne);
        ClearLog();
        EXPECT_EQ(GetNextWorkRequired(pindexLast, pindexLast->nTime), c.nExpectedBits)
            << c.nLastHeight << " " << c.nMeasured;
        const std::string strLog = Log();
        EXPECT_NE(strLog.find("  nActualTimespan = " + std::to_string(c.nMeasured) + "  before bounds\n"),
                  std::string::npos)
            << strLog;
        EXPECT_NE(strLog.find("nTargetTimespan = 14400    nActualTimespan = " + std::to_string(c.nClamped) +
                              "\n"),
                  std::string::npos)
            << strLog;
    }
}

TEST_F(PowTest, RetargetNeverEasierThanLimit) {
    for (const uint32_t nBits : {nLimitBits, 0x1e040000u}) {
        CTestChain chain;
        CBlockIndexEntry* pindexLast = BuildInterval(chain, 10079, 57600, nBits);
        EXPECT_EQ(GetNextWorkRequired(pindexLast, pindexLast->nTime), nLimitBits) << std::hex << nBits;
    }
    // Just below the limit the fourfold result stands.
    CTestChain chain;
    CBlockIndexEntry* pindexLast = BuildInterval(chain, 10079, 57600, 0x1e03ffff);
    EXPECT_EQ(GetNextWorkRequired(pindexLast, pindexLast->nTime), 0x1e0ffffcu);
}

TEST_F(PowTest, SwitchHeightResetsToLimitThenRetargetsPerBlock) {
    CTestChain chain;
    chain.AddRoot(156000, nStartTime, 0x1c0ffff0, testchain::SyntheticHash(0));
    CBlockIndexEntry* pindex156040 = chain.Extend(40, 60, 0x1c0ffff0);
    ASSERT_EQ(pindex156040->nChainHeight, 156040);

    ClearLog();
    EXPECT_EQ(GetNextWorkRequired(pindex156040, pindex156040->nTime + 60), 0x1c0ffff0u);
    EXPECT_EQ(Log(), "height 156041, retarget V1\n");

    CBlockIndexEntry* pindex156041 = chain.Add(pindex156040->nTime + 60, 0x1c0ffff0);
    ClearLog();
    for (const uint32_t nCandidate : {0u, pindex156041->nTime + 1, 0xffffffffu})
        EXPECT_EQ(GetNextWorkRequired(pindex156041, nCandidate), nLimitBits);
    EXPECT_EQ(Log(), "");

    // The limit block found at once: the next target is 1,740/1,860 of the limit.
    CBlockIndexEntry* pindex156042 = chain.Add(pindex156041->nTime, nLimitBits);
    ClearLog();
    EXPECT_EQ(GetNextWorkRequired(pindex156042, pindex156042->nTime + 1000), 0x1e0ef7bdu);
    EXPECT_EQ(Log(), "height 156043, retarget V2\n");
}

TEST_F(PowTest, PerBlockRetargetFollowsSpacing) {
    struct Case {
        int64_t nSpacing;
        uint32_t nBits;
        uint32_t nExpected;
    };
    const Case vCases[] = {
        {0, 0x1c0ffff0, 0x1c0ef7ae},        // found at once: 1,740/1,860
        {-100, 0x1c0ffff0, 0x1c0ef7ae},     // parent later than the block counts as 0
        {30, 0x1c0ffff0, 0x1c0f7bcf},
        {60, 0x1c0ffff0, 0x1c0ffff0},       // the target spacing keeps it
        {90, 0x1c0ffff0, 0x1c108410},
        {100000000, 0x1c0ffff0, nLimitBits}, // no upper bound on the spacing, but on the target
        {60, nLimitBits, nLimitBits},
    };
    for (const Case& c : vCases) {
        CTestChain chain;
        chain.AddRoot(200000, nStartTime, c.nBits, testchain::SyntheticHash(0));
        chain.Add(nStartTime + 60, c.nBits);
        CBlockIndexEntry* pindexLast = chain.Add(static_cast<uint32_t>(nStartTime + 60 + c.nSpacing), c.nBits);
        EXPECT_EQ(GetNextWorkRequiredV2(pindexLast), c.nExpected) << c.nSpacing;
        EXPECT_EQ(GetNextWorkRequired(pindexLast, 0), c.nExpected) << c.nSpacing;
    }

    // Fewer than two ancestors: the limit.
    EXPECT_EQ(GetNextWorkRequiredV2(nullptr), nLimitBits);
    CTestChain chain;
    CBlockIndexEntry* pindexRoot = chain.AddRoot(200000, nStartTime, 0x1c0ffff0, testchain::SyntheticHash(0));
    EXPECT_EQ(GetNextWorkRequiredV2(pindexRoot), nLimitBits);
    EXPECT_EQ(GetNextWorkRequiredV2(chain.Add(nStartTime + 60, 0x1c0ffff0)), nLimitBits);
    EXPECT_EQ(GetNextWorkRequiredV2(chain.Add(nStartTime + 120, 0x1c0ffff0)), 0x1c0ffff0u);

    // The test network's grace rule does not apply above the switch height.
    UseTestNet(true);
    EXPECT_EQ(GetNextWorkRequired(chain.Last(), chain.Last()->nTime + 100000), 0x1c0ffff0u);
}

TEST_F(PowTest, TestNetworkGraceAndWalkBack) {
    UseTestNet(true);
    constexpr uint32_t X = nBitsOne, Y = 0x1c7fffff, L = nLimitBits;

    // Heights 0 X, 1 X, 2 L, 3 L.
    CTestChain chain;
    chain.AddRoot(0, nStartTime, X, testchain::SyntheticHash(0));
    chain.Add(nStartTime + 60, X);
    chain.Add(nStartTime + 300, L);
    CBlockIndexEntry* pindexLast = chain.Add(nStartTime + 600, L);
    EXPECT_EQ(GetNextWorkRequired(pindexLast, pindexLast->nTime + 121), L);
    EXPECT_EQ(GetNextWorkRequired(pindexLast, pindexLast->nTime + 120), X);
    EXPECT_EQ(GetNextWorkRequired(pindexLast, pindexLast->nTime - 1000), X);

    // A last block not at the limit keeps its own bits.
    CBlockIndexEntry* pindexY = chain.Add(pindexLast->nTime + 60, Y);
    EXPECT_EQ(GetNextWorkRequired(pindexY, pindexY->nTime + 120), Y);
    EXPECT_EQ(GetNextWorkRequired(pindexY, pindexY->nTime + 121), L);

    // The walk stops at a retarget height even when that block is at the limit.
    CTestChain chainRetarget;
    chainRetarget.AddRoot(479, nStartTime, X, testchain::SyntheticHash(0));
    chainRetarget.Add(nStartTime + 600, L);  // 480
    chainRetarget.Add(nStartTime + 1200, L);
    CBlockIndexEntry* pindex482 = chainRetarget.Add(nStartTime + 1800, L);
    EXPECT_EQ(GetNextWorkRequired(pindex482, pindex482->nTime + 120), L);

    // And at the genesis block, whatever its bits.
    CTestChain chainGenesis;
    chainGenesis.AddRoot(0, nStartTime, L, testchain::SyntheticHash(0));
    CBlockIndexEntry* pindex2 = chainGenesis.Extend(2, 600, L);
    EXPECT_EQ(GetNextWorkRequired(pindex2, pindex2->nTime + 120), L);

    // The main network ignores the block's lateness.
    UseTestNet(false);
    EXPECT_EQ(GetNextWorkRequired(pindexY, pindexY->nTime + 100000), Y);
}

// A miner asks for the same tip every few hundred nonces: on the test network a minute of asking
// writes a line for the first answer and one for the limit once the block is late, and an
// interval retarget writes its lines once.
TEST_F(PowTest, RepeatedQuestionsForOneTipLogOnlyNewAnswers) {
    UseTestNet(true);
    CTestChain chain;
    chain.AddRoot(0, nStartTime, nBitsOne, testchain::SyntheticHash(0));
    CBlockIndexEntry* pindexLast = chain.Extend(5, 60, nBitsOne);
    ClearLog();
    for (uint32_t n = 0; n < 1000; n++) GetNextWorkRequired(pindexLast, pindexLast->nTime + n * 180 / 1000);
    EXPECT_EQ(Log(), "height 6, retarget V1\nheight 6, retarget V1\n");

    CBlockIndexEntry* pindexNext = chain.Add(pindexLast->nTime + 30, nBitsOne);
    ClearLog();
    for (int n = 0; n < 1000; n++) GetNextWorkRequired(pindexNext, pindexNext->nTime + 10);
    EXPECT_EQ(Log(), "height 7, retarget V1\n");

    CTestChain chainInterval;
    CBlockIndexEntry* pindex479 = BuildInterval(chainInterval, 479, 14400, nBitsOne);
    ClearLog();
    for (int n = 0; n < 1000; n++) EXPECT_EQ(GetNextWorkRequired(pindex479, pindex479->nTime + 10), nBitsOne);
    const std::string strLog = Log();
    EXPECT_EQ(strLog.rfind("height 480, retarget V1\n  nActualTimespan = 14400  before bounds\n", 0), 0u) << strLog;
    EXPECT_EQ(std::count(strLog.begin(), strLog.end(), '\n'), 6) << strLog;
}

TEST_F(PowTest, CheckProofOfWorkAtTheTargetEdges) {
    const uint256 target = TargetOf(nBitsOne);
    struct Case {
        uint256 hash;
        uint32_t nBits;
        const char* pszError;  // null: passes
    };
    const Case vCases[] = {
        {target, nBitsOne, nullptr},
        {uint256(), nBitsOne, nullptr},
        {TargetOf(nLimitBits), nLimitBits, nullptr},
        {uint256(), 0, "CheckProofOfWork() : nBits below minimum work"},
        {uint256(), 0x04923456, "CheckProofOfWork() : nBits below minimum work"},  // negative
        {uint256(), 0x1f00ffff, "CheckProofOfWork() : nBits below minimum work"},  // above the limit
    };
    for (const Case& c : vCases) {
        ClearLog();
        EXPECT_EQ(CheckProofOfWork(c.hash, c.nBits), c.pszError == nullptr) << std::hex << c.nBits;
        EXPECT_EQ(Log(), c.pszError ? "ERROR: " + std::string(c.pszError) + "\n" : "") << std::hex << c.nBits;
    }

    // One above the target: the low word carries into the next.
    CBigNum bnAbove;
    bnAbove.SetCompactBits(nBitsOne);
    bnAbove += CBigNum(1);
    ClearLog();
    EXPECT_FALSE(CheckProofOfWork(bnAbove.ToUint256(), nBitsOne));
    EXPECT_EQ(Log(), "ERROR: CheckProofOfWork() : hash doesn't match nBits\n");

    // A hash whose only difference is in the most significant word.
    const uint256 hashHigh = target | (uint256(1) << 255);
    EXPECT_FALSE(CheckProofOfWork(hashHigh, nBitsOne));
}

TEST_F(PowTest, MinimumWorkAfterElapsedTime) {
    struct Case {
        bool fTest;
        uint32_t nBase;
        int64_t nElapsed;
        uint32_t nExpected;
    };
    const Case vCases[] = {
        {false, nBitsOne, -5, nBitsOne},
        {false, nBitsOne, 0, nBitsOne},
        {false, nBitsOne, 1, 0x1d03fffc},
        {false, nBitsOne, 57600, 0x1d03fffc},
        {false, nBitsOne, 57601, 0x1d0ffff0},
        {false, nBitsOne, 1000000000, nLimitBits},
        {false, nLimitBits, 1, nLimitBits},
        {false, 0x1e040000, 1, nLimitBits},
        {true, nBitsOne, 120, 0x1d03fffc},
        {true, nBitsOne, 121, nLimitBits},
        {true, nBitsOne, 0, nBitsOne},
        // Targets that can't grow return at once instead of looping for the whole time span.
        {false, 0, std::numeric_limits<int64_t>::max(), 0},
        {false, 0x04923456, std::numeric_limits<int64_t>::max(), 0x04923456},
    };
    for (const Case& c : vCases) {
        UseTestNet(c.fTest);
        EXPECT_EQ(GetMinimumWorkAfter(c.nBase, c.nElapsed), c.nExpected)
            << c.fTest << " " << std::hex << c.nBase << " " << std::dec << c.nElapsed;
    }
}

TEST_F(PowTest, WorkOfABlock) {
    struct Case {
        uint32_t nBits;
        CBigNum bnWork;
    };
    // 2^256 / 2^236 = 1,048,576 is the work of the exact limit; its compact form 0x1e0fffff
    // expands to 0x0fffff << 216, a little below it, so a limit block does a little more.
    EXPECT_EQ((CBigNum(1) << 256) / (bnPowLimit + CBigNum(1)), CBigNum(1048576));
    const Case vCases[] = {
        {nLimitBits, CBigNum(1048577)},
        {nBitsOne, CBigNum(uint64_t{4295032833})},
        {0, CBigNum(0)},
        {0x04923456, CBigNum(0)},  // negative target
        {0x01000001, CBigNum(0)},  // size 1 with a zero first byte: target 0
    };
    for (const Case& c : vCases) {
        CBlockIndexEntry entry;
        entry.nBits = c.nBits;
        EXPECT_EQ(entry.GetWork(), c.bnWork) << std::hex << c.nBits;
    }

    // Chain work adds up along the parents.
    CTestChain chain;
    chain.AddRoot(0, nStartTime, nLimitBits, testchain::SyntheticHash(0));
    EXPECT_EQ(chain.Extend(3, 60, nLimitBits)->bnTotalWork, CBigNum(4 * 1048577));
}

// A retarget over an index whose ancestors are missing must stop the program, not read on.
class PowDeathTest : public testchain::CChainTest {};

TEST_F(PowDeathTest, MissingAncestorInAnIntervalEndsTheProgram) {
    CTestChain chain;
    chain.AddRoot(400, nStartTime, nBitsOne, testchain::SyntheticHash(0));
    CBlockIndexEntry* pindex479 = chain.Extend(79, 60, nBitsOne);
    EXPECT_DEATH(GetNextWorkRequiredV1(pindex479, pindex479->nTime), "pindexFirst");
}
