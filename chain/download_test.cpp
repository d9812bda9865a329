#include "chain/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "chain/blockindex.h"
#include "chain/params.h"
#include "chain/testchain.h"
#include "core/clock.h"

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

TEST_F(DownloadTest, CallersOnManyThreads) {
    // Callers that don't hold cs_main while the tip moves: every answer comes from a whole tip.
    UseTestNet(true);
    SetOverrideTime(nNow);
    std::vector<CBlockIndexEntry*> vTips;
    for (int i = 0; i < 50; i++) vTips.push_back(SetTip(i + 1, nNow - 2 * nDay));
    std::atomic<bool> fStop{false};
    std::vector<std::thread> vThreads;
    for (int i = 0; i < 4; i++)
        vThreads.emplace_back([&] {
            while (!fStop) EXPECT_TRUE(IsDownloadingBlocks());
        });
    for (int nRound = 0; nRound < 200; nRound++) pindexTip = vTips[nRound % vTips.size()];
    fStop = true;
    for (std::thread& thread : vThreads) thread.join();
}

TEST_F(DownloadTest, PeerHeightMedian) {
    // The window starts with one 0: the checkpoint estimate wins on the main network.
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
