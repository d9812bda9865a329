// Coin selection: which coins pay a target, by depth rule and value. The shuffle and rand() make
// the order of the search random; every case here has one outcome whatever the order.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/wallet/testwallet.h"

namespace {

// Equal to SELECTION_CHANGE_THRESHOLD, so half a CENT above a target falls short of the second
// target, target + CENT.
constexpr int64_t CENT = 1000000;
constexpr int64_t COIN_UNITS = 100 * CENT;

class CoinSelection : public testwallet::CWalletTest {
protected:
    // One unconfirmed payment from outside per value; the coins with depth nDepth.
    std::vector<CAvailableCoin> Coins(const std::vector<int64_t>& vValues, int nDepth = 6) {
        std::vector<CAvailableCoin> vCoins;
        for (int64_t nValue : vValues) {
            // The salt differs for each payment, so coins of equal value, such as the two of 30
            // cents below, come from distinct transactions instead of sharing one wallet entry.
            const CWalletTx& wtx = Add(Payment({nValue}, nSalt++));
            vCoins.push_back({&wtx, 0, nDepth});
        }
        return vCoins;
    }
    static std::vector<int64_t> Values(const CCoinSet& setCoins) {
        std::vector<int64_t> vValues;
        for (const auto& [pwtx, n] : setCoins) vValues.push_back(pwtx->vout[n].nValue);
        // The set is ordered by transaction address, which varies from run to run; sorted values
        // can be compared with a fixed list.
        std::sort(vValues.begin(), vValues.end());
        return vValues;
    }
    uint32_t nSalt = 1;
};

TEST_F(CoinSelection, PicksTheExactCoinTheExactSumTheLargerCoinOrTheBestSubset) {
    struct Case {
        const char* pszName;
        int64_t nTarget;
        std::vector<int64_t> vCoins;
        bool fSelected;
        std::vector<int64_t> vSelected;
    };
    // In cents, with target 100: 60 + 40.5 pays but leaves only 0.5 of change, so the 300 coin
    // wins. 70 + 70 = 140 loses to the single 120, while 50 + 60 = 110 beats 500. A lone 100.5 is
    // below 101, so it counts as a candidate and is taken for want of anything larger.
    const std::vector<Case> vCases = {
        {"no coins, target 0", 0, {}, true, {}},
        {"an exact coin alone", COIN_UNITS, {50 * CENT, COIN_UNITS, 2 * COIN_UNITS}, true, {COIN_UNITS}},
        {"small coins adding up exactly", COIN_UNITS, {30 * CENT, 30 * CENT, 40 * CENT, 5 * COIN_UNITS}, true,
         {30 * CENT, 30 * CENT, 40 * CENT}},
        {"too little below, a larger coin", COIN_UNITS, {20 * CENT, 30 * CENT, 2 * COIN_UNITS}, true, {2 * COIN_UNITS}},
        {"too little and no larger coin", COIN_UNITS, {20 * CENT, 30 * CENT}, false, {}},
        {"subset change below a cent", COIN_UNITS, {60 * CENT, 40 * CENT + CENT / 2, 3 * COIN_UNITS}, true,
         {3 * COIN_UNITS}},
        {"larger coin not above the subset", COIN_UNITS, {70 * CENT, 70 * CENT, 120 * CENT}, true, {120 * CENT}},
        {"subset beats a larger coin", COIN_UNITS, {50 * CENT, 60 * CENT, 90 * CENT, 5 * COIN_UNITS}, true,
         {50 * CENT, 60 * CENT}},
        {"just above the target is a candidate", COIN_UNITS, {COIN_UNITS + CENT / 2}, true, {COIN_UNITS + CENT / 2}},
    };
    for (const Case& c : vCases) {
        LOCK(pwallet->cs_wallet);
        // Must come before Coins(): the coins point at wallet transactions, and clearing
        // afterwards would leave them dangling.
        pwallet->mapWallet.clear();
        const std::vector<CAvailableCoin> vCoins = Coins(c.vCoins);
        CCoinSet setCoins;
        // Starts at a value no case expects, so a refused selection has to set the total to 0
        // itself.
        int64_t nValue = -1;
        // At depth 6 the coins satisfy both minimum depths, 1 and 6, which leaves value alone to
        // decide.
        EXPECT_EQ(pwallet->SelectCoins(c.nTarget, 1, 6, vCoins, setCoins, nValue), c.fSelected) << c.pszName;
        EXPECT_EQ(Values(setCoins), c.vSelected) << c.pszName;
        int64_t nSum = 0;
        for (int64_t n : c.vSelected) nSum += n;
        EXPECT_EQ(nValue, nSum) << c.pszName;
        // The caller's list keeps its order.
        for (size_t i = 0; i < vCoins.size(); i++) EXPECT_EQ(vCoins[i].pWalletTx->vout[0].nValue, c.vCoins[i]);
    }
}

TEST_F(CoinSelection, FindBestSubsetStopsAtAnExactTotalAndKeepsAllWhenNothingSmallerReaches) {
    const std::vector<CCoinCandidate> vCandidates = {{7, {nullptr, 0}}, {5, {nullptr, 1}}, {3, {nullptr, 2}}};
    std::vector<char> vfBest;
    int64_t nBest = 0;
    // Of all subsets of 7, 5 and 3 only 5 + 3 makes 8; the others that reach it total 10, 12 or
    // 15.
    FindBestSubset(vCandidates, 15, 8, vfBest, nBest);
    EXPECT_EQ(nBest, 8);
    EXPECT_EQ(vfBest, (std::vector<char>{0, 1, 1}));
    // vfBest still holds the previous answer, so the search has to set every flag afresh.
    FindBestSubset(vCandidates, 15, 15, vfBest, nBest);
    EXPECT_EQ(nBest, 15);
    EXPECT_EQ(vfBest, (std::vector<char>{1, 1, 1}));
}

TEST_F(CoinSelection, DepthRuleDependsOnWhetherTheCoinsTransactionSpendsTheWallet) {
    // A confirmed coin of the wallet, and an unconfirmed change output of a spend of it.
    const CTransaction txIn = Payment({5 * COIN_UNITS}, 90);
    CBlock block = Mine({txIn});
    CTransaction txChange = Spend(txIn, {0}, {CTxOut(4 * COIN_UNITS, scriptPayToKey)});
    LOCK2(cs_main, pwallet->cs_wallet);
    const CWalletTx& wtxChange = Add(txChange);
    const CWalletTx& wtxOther = Add(Payment({4 * COIN_UNITS}, 91));
    struct Case {
        const CWalletTx* pwtx;
        int nDepth;
        int nFromMe;
        int nOthers;
        bool fSelected;
    };
    // The change coin is held to nFromMe: depth 0 fails a minimum of 1 and passes 0. The other
    // coin is held to nOthers: depth 3 fails 6 and passes 1, and depth 0 fails 1 even though
    // nFromMe is 0.
    const std::vector<Case> vCases = {
        {&wtxChange, 0, 1, 6, false}, {&wtxChange, 0, 1, 1, false}, {&wtxChange, 0, 0, 1, true},
        {&wtxOther, 3, 1, 6, false},  {&wtxOther, 3, 1, 1, true},   {&wtxOther, 0, 0, 1, false},
    };
    for (const Case& c : vCases) {
        CCoinSet setCoins;
        int64_t nValue = 0;
        // The target equals the coin's value, so a refusal can only come from depth. That depth is
        // the one written in the coin; neither transaction is in a block.
        EXPECT_EQ(pwallet->SelectCoins(4 * COIN_UNITS, c.nFromMe, c.nOthers, {{c.pwtx, 0, c.nDepth}}, setCoins, nValue),
                  c.fSelected)
            << (c.pwtx == &wtxChange ? "change" : "other") << " depth " << c.nDepth << " (" << c.nFromMe << ", "
            << c.nOthers << ")";
    }
}

TEST_F(CoinSelection, GatheringLeavesOutSpentImmatureSmallAndNonFinalOutputs) {
    const CTransaction txSpent = Payment({3 * COIN_UNITS, 2 * COIN_UNITS}, 1);
    // One unit either side of the size limit: CENT - 1 is dropped, CENT is kept.
    const CTransaction txSmall = Payment({CENT - 1, CENT}, 2);
    CTransaction txLocked = Payment({7 * COIN_UNITS}, 3);
    txLocked.nLockTime = 1000000;
    // A lock time counts only if some input's sequence is below the maximum; otherwise the
    // transaction would be final regardless.
    txLocked.vin[0].nSequence = 0;
    const CTransaction txCoinbase = Coinbase(50 * COIN_UNITS, 4);
    Mine({txCoinbase, txSpent, txSmall});
    Add(txLocked);
    {
        // Released before cs_main is taken below, so the order stays cs_main first, then
        // cs_wallet.
        LOCK(pwallet->cs_wallet);
        pwallet->mapWallet.at(txSpent.GetId()).MarkSpent(0);
    }
    LOCK2(cs_main, pwallet->cs_wallet);
    // Unconfirmed ones included: the locked payment is left out for its lock time alone.
    std::vector<CAvailableCoin> vCoins;
    pwallet->GetAvailableCoins(vCoins, false);
    std::vector<int64_t> vValues;
    for (const CAvailableCoin& coin : vCoins) {
        vValues.push_back(coin.pWalletTx->vout[coin.nOutIndex].nValue);
        EXPECT_EQ(coin.nDepth, 1);
    }
    std::sort(vValues.begin(), vValues.end());
    // Output 0 of txSpent is marked spent and the coinbase is immature at depth 1, which leaves
    // one output each of txSpent and txSmall.
    EXPECT_EQ(vValues, (std::vector<int64_t>{CENT, 2 * COIN_UNITS}));

    // Six deep, the payments pass the first attempt; an unconfirmed one never does.
    Extend(5);
    CCoinSet setCoins;
    int64_t nValue = 0;
    ASSERT_TRUE(pwallet->SelectCoinsWithFallback(2 * COIN_UNITS, setCoins, nValue));
    EXPECT_EQ(nValue, 2 * COIN_UNITS);
    Add(Payment({9 * COIN_UNITS}, 5));
    // The mature confirmed coins total far less than the target, so only the new unconfirmed
    // payment could cover it. setCoins still holds the previous selection, which the failing call
    // must clear.
    EXPECT_FALSE(pwallet->SelectCoinsWithFallback(9 * COIN_UNITS, setCoins, nValue));
    EXPECT_TRUE(setCoins.empty());
}

}  // namespace
