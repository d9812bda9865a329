// The order of the depth attempts: coins from others six deep are tried before ones a single
// block deep, so a payment spends the older of two equal coins whenever it pays the target.

#include <gtest/gtest.h>

#include "tests/support/wallet/testwallet.h"

namespace {

class CoinSelectionOrder : public testwallet::CWalletTest {};

TEST_F(CoinSelectionOrder, SixDeepCoinOfOthersIsChosenBeforeAOneDeepOne) {
    constexpr int64_t nValue = 300000000;
    const CTransaction txDeep = Payment({nValue}, 1);
    const CTransaction txShallow = Payment({nValue}, 2);
    Mine({txDeep});
    Extend(4);
    Mine({txShallow});
    LOCK2(cs_main, pwallet->cs_wallet);
    ASSERT_EQ(pwallet->mapWallet.at(txDeep.GetId()).GetConfirmations(), 6);
    ASSERT_EQ(pwallet->mapWallet.at(txShallow.GetId()).GetConfirmations(), 1);
    // Either coin pays the target exactly and the search order is random: repeated, a wrong order
    // of the attempts shows up as the shallow coin about half the time.
    for (int nRun = 0; nRun < 64; nRun++) {
        CCoinSet setCoins;
        int64_t nValueOut = 0;
        ASSERT_TRUE(pwallet->SelectCoinsWithFallback(nValue, setCoins, nValueOut));
        ASSERT_EQ(setCoins.size(), 1u);
        EXPECT_EQ(setCoins.begin()->first->GetId(), txDeep.GetId()) << "run " << nRun;
        EXPECT_EQ(nValueOut, nValue);
    }
}

}  // namespace
