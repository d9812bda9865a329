#include "chain/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "chain/blockindex.h"
#include "chain/params.h"
#include "core/clock.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testcheckpoints.h"

using testchain::CTestChain;

namespace {

constexpr int64_t nNow = 1700000000;
constexpr int64_t nDay = 24 * 60 * 60;

}  // namespace

class DownloadTest : public testchain::CChainTest {
protected:
    CTestChain chain;

    // A tip at nHeight whose block time is nBlockTime, made the best chain.
    CBlockIndexEntry* SetTip(int nHeight, int64_t nBlockTime) {
        if (chain.Last() == nullptr) chain.AddRoot(0, static_cast<uint32_t>(nBlockTime), nPowLimitCompact, testchain::SyntheticHash(0));
        // Entries at any height will do: the rule reads the tip's height and time only.
        CBlockIndexEntry* pindex = chain.Add(static_cast<uint32_t>(nBlockTime), nPowLimitCompact);
        pindex->nChainHeight = nHeight;
        pindexTip = pindex;
        nBestHeight = nHeight;
        return pindex;
    }
};

TEST_F(DownloadTest, NoTipMeansDownloading) {
    SetOverrideTime(nNow);
    EXPECT_TRUE(IsDownloadingBlocks());
    UseTestNet(true);
    EXPECT_TRUE(IsDownloadingBlocks());
}

TEST_F(DownloadTest, BelowTheCheckpointEstimate) {
    testcheckpoints::CScopedCheckpoints checkpoints;
    SetOverrideTime(nNow);
    // A recent tip, seen long ago: only the height keeps the node downloading.
    SetTip(156058, nNow);
    SetOverrideTime(nNow + 1000);
    EXPECT_TRUE(IsDownloadingBlocks());
    SetOverrideTime(nNow + 2000);
    EXPECT_TRUE(IsDownloadingBlocks());

    SetTip(156059, nNow + 2000);
    EXPECT_FALSE(IsDownloadingBlocks());
}

// The main network has no checkpoint above its genesis block, so only the age rule applies there
// too: a recent tip at any height is no download.
TEST_F(DownloadTest, MainNetworkWithARecentTip) {
    SetOverrideTime(nNow);
    for (const int nHeight : {0, 1, 1007, 156058}) {
        SetTip(nHeight, nNow - 60);
        EXPECT_FALSE(IsDownloadingBlocks()) << nHeight;
    }
    SetTip(5, nNow - 2 * nDay);
    EXPECT_TRUE(IsDownloadingBlocks());
}

TEST_F(DownloadTest, OldTipEndsTheDownloadOnceItSettles) {
    UseTestNet(true);  // the estimate is 0: only the age rule applies
    SetOverrideTime(nNow);
    SetTip(5, nNow - 3 * nDay);
    EXPECT_TRUE(IsDownloadingBlocks());  // first seen now
    SetOverrideTime(nNow + 9);
    EXPECT_TRUE(IsDownloadingBlocks());
    SetOverrideTime(nNow + 10);
    EXPECT_FALSE(IsDownloadingBlocks());
    SetOverrideTime(nNow + 1000);
    EXPECT_FALSE(IsDownloadingBlocks());

    // A new old tip starts the window again, from when it was first seen.
    SetTip(6, nNow - 2 * nDay);
    EXPECT_TRUE(IsDownloadingBlocks());
    SetOverrideTime(nNow + 1009);
    EXPECT_TRUE(IsDownloadingBlocks());
    SetOverrideTime(nNow + 1010);
    EXPECT_FALSE(IsDownloadingBlocks());
}

TEST_F(DownloadTest, TipAgeBoundary) {
    UseTestNet(true);
    struct Case {
        int64_t nAge;
        bool fDownloading;
    };
    const Case vCases[] = {{nDay + 1, true}, {nDay, false}, {60, false}, {-600, false}};
    int nHeight = 1;
    for (const Case& c : vCases) {
        SetOverrideTime(nNow);
        SetTip(nHeight++, nNow - c.nAge);
        EXPECT_EQ(IsDownloadingBlocks(), c.fDownloading) << c.nAge;
    }
}

// Callers that don't hold cs_main, while the tip moves under them and the clock steps between
// the rounds: new old tips are downloading for every caller, and once the last one has stood for
// ten seconds, for none.
TEST_F(DownloadTest, CallersOnManyThreads) {
    UseTestNet(true);
    // Runs 4 callers while fnMeanwhile runs on this thread; the number of answers other than
    // fExpected.
    const auto RunCallers = [](bool fExpected, const std::function<void()>& fnMeanwhile) {
        std::atomic<int> nWrong{0};
        std::vector<std::thread> vThreads;
        for (int i = 0; i < 4; i++)
            vThreads.emplace_back([&] {
                for (int j = 0; j < 200; j++)
                    if (IsDownloadingBlocks() != fExpected) nWrong++;
            });
        fnMeanwhile();
        for (std::thread& thread : vThreads) thread.join();
        return nWrong.load();
    };
    for (int nRound = 0; nRound < 20; nRound++) {
        const int64_t nRoundTime = nNow + 100 * nRound;
        SetOverrideTime(nRoundTime);
        std::vector<CBlockIndexEntry*> vTips;
        for (int i = 0; i < 10; i++) vTips.push_back(SetTip(nRound * 10 + i + 1, nRoundTime - 2 * nDay));
        EXPECT_EQ(RunCallers(true, [&] {
                      for (int nMove = 0; nMove < 200; nMove++) pindexTip = vTips[nMove % vTips.size()];
                  }),
                  0)
            << nRound;
        // The callers may have finished before the last move: the last tip is seen now.
        EXPECT_TRUE(IsDownloadingBlocks());
        SetOverrideTime(nRoundTime + 9);
        EXPECT_EQ(RunCallers(true, [] {}), 0) << nRound;
        SetOverrideTime(nRoundTime + 10);
        EXPECT_EQ(RunCallers(false, [] {}), 0) << nRound;
    }
}

TEST_F(DownloadTest, PeerHeightMedian) {
    // The window starts with one 0; only the genesis block is a checkpoint.
    EXPECT_EQ(GetPeerHeightMedian(), 0);
    testcheckpoints::CScopedCheckpoints checkpoints;
    // The checkpoint estimate wins on the main network.
    EXPECT_EQ(GetPeerHeightMedian(), 156059);
    UseTestNet(true);
    EXPECT_EQ(GetPeerHeightMedian(), 0);

    filterPeerHeights.input(10);
    EXPECT_EQ(GetPeerHeightMedian(), 5);  // 0 10: the mean of the middle two
    filterPeerHeights.input(21);
    EXPECT_EQ(GetPeerHeightMedian(), 10);
    filterPeerHeights.input(30);
    EXPECT_EQ(GetPeerHeightMedian(), 15);  // 0 10 21 30: (10 + 21) / 2, rounded down
    filterPeerHeights.input(200000);
    filterPeerHeights.input(200001);  // the window holds 5: the first 0 drops out
    EXPECT_EQ(GetPeerHeightMedian(), 30);
    UseTestNet(false);
    EXPECT_EQ(GetPeerHeightMedian(), 156059);
    filterPeerHeights.input(200002);
    filterPeerHeights.input(200003);
    EXPECT_EQ(GetPeerHeightMedian(), 200001);
}
