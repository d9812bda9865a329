// The chain reaches the wallet through its hooks: the committed test-network blocks, connected
// by a node, hand the wallet the transactions that pay its keys, with their blocks; a
// reorganisation leaves a disconnected payment unconfirmed and back in the pool. The mature
// fixture chain gives the wallet coinbases old enough to spend.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chain/txdb.h"
#include "keys/base58.h"
#include "keys/sign.h"
#include "tests/support/chain/testmanifest.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/wallet/testwallet.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

class WalletOnFixtureChain : public testwallet::CFixtureWalletTest {
protected:
    std::unique_ptr<CWallet> pwallet;

    // A registered wallet on a fresh "wallet.dat" holding the fixture key strKeyName.
    void StartWallet(const std::string& strKeyName) {
        pwallet = MakeWallet({strKeyName});
        std::set<CKeyID> setKeys;
        pwallet->GetKeys(setKeys);
        ASSERT_EQ(setKeys.size(), 1u) << strKeyName;
        AttachWallet(pwallet.get());
    }
    void TearDown() override {
        CNodeTest::TearDown();
        pwallet.reset();
    }
};

TEST_F(WalletOnFixtureChain, ConnectedBlocksAddTheWalletsTransactionsAndADisconnectTakesThemOutOfTheChain) {
    StartNode();
    StartWallet("k1");
    ProcessMain(1, 45);

    const uint256 hashDropped = fixtures.mapTx.at("reorg-dropped");
    const uint256 hashCoinbase10 = fixtures.Main(10).vtx[0].GetId();
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        // Coinbases of heights 1, 4, ..., 43 pay k1; the fan-out of block 31 spends the first and
        // the payment of block 44 the 10th.
        EXPECT_EQ(pwallet->mapWallet.size(), 15u + 2u);
        EXPECT_EQ(pwallet->mapWallet.count(fixtures.mapTx.at("fanout")), 1u);
        const CWalletTx& wtx = pwallet->mapWallet.at(hashDropped);
        EXPECT_EQ(wtx.hashContainingBlock, fixtures.Main(44).GetHash());
        EXPECT_EQ(wtx.GetConfirmations(), 2);
        EXPECT_TRUE(wtx.IsConfirmed());
        EXPECT_TRUE(pwallet->mapWallet.at(hashCoinbase10).IsSpent(0));
        EXPECT_EQ(pwallet->mapWallet.at(fixtures.Main(43).vtx[0].GetId()).GetConfirmations(), 3);
    }

    // The branch overtakes from block 42: blocks 43 to 45 leave the best chain.
    for (int nHeight = 43; nHeight <= 47; nHeight++) ASSERT_TRUE(Process(fixtures.Branch(nHeight))) << nHeight;
    LOCK2(cs_main, pwallet->cs_wallet);
    ASSERT_EQ(nBestHeight, 47);
    const CWalletTx& wtx = pwallet->mapWallet.at(hashDropped);
    EXPECT_EQ(wtx.GetConfirmations(), 0);
    EXPECT_FALSE(wtx.IsConfirmed());
    EXPECT_TRUE(InPool(hashDropped));
    EXPECT_EQ(pwallet->mapWallet.at(fixtures.Main(43).vtx[0].GetId()).GetConfirmations(), 0);
    EXPECT_EQ(pwallet->mapWallet.at(fixtures.Main(40).vtx[0].GetId()).GetConfirmations(), 8);
}

TEST_F(WalletOnFixtureChain, MatureChainGivesTheWalletCoinbasesSixtyBlocksDeep) {
    StartNode();
    StartWallet("k0");
    ProcessMain(1, 45);
    for (int nHeight = 46; nHeight <= 65; nHeight++)
        ASSERT_TRUE(Process(fixtures.Mature(nHeight))) << "mature block " << nHeight;

    LOCK2(cs_main, pwallet->cs_wallet);
    ASSERT_EQ(nBestHeight, 65);
    int64_t nMatureCredit = 0;
    for (int nHeight : {3, 6}) {
        const CWalletTx& wtx = pwallet->mapWallet.at(fixtures.Main(nHeight).vtx[0].GetId());
        EXPECT_GE(wtx.GetConfirmations(), 60) << nHeight;
        EXPECT_EQ(wtx.GetBlocksUntilMature(), 0) << nHeight;
        EXPECT_GT(wtx.GetAvailableCredit(), 0) << nHeight;
        nMatureCredit += wtx.GetAvailableCredit();
    }
    EXPECT_GE(pwallet->GetBalance(), nMatureCredit);
    // The coinbases of the mature chain itself are not yet.
    EXPECT_EQ(pwallet->mapWallet.at(fixtures.Mature(63).vtx[0].GetId()).GetAvailableCredit(), 0);
    EXPECT_GT(pwallet->GetImmatureBalance(), 0);
}

TEST_F(WalletOnFixtureChain, AcceptWithSupportingTxsPoolsTheUnconfirmedAncestorsFirst) {
    StartNode();
    StartWallet("k0");
    ProcessMain(1, 45);
    for (int nHeight = 46; nHeight <= 65; nHeight++) ASSERT_TRUE(Process(fixtures.Mature(nHeight))) << nHeight;

    // A spend of the mature coinbase of block 3 (it pays k0's key hash), and a spend of that.
    const CTransaction& txCoinbase = fixtures.Main(3).vtx[0];
    const CScript& scriptPayTo = txCoinbase.vout[0].scriptPubKey;
    CTransaction txParent;
    txParent.vin.emplace_back(COutPoint(txCoinbase.GetId(), 0));
    txParent.vout.emplace_back(txCoinbase.vout[0].nValue - COIN, scriptPayTo);
    ASSERT_TRUE(SignInput(*pwallet, txCoinbase, txParent, 0));
    CTransaction txChild;
    txChild.vin.emplace_back(COutPoint(txParent.GetId(), 0));
    txChild.vout.emplace_back(txParent.vout[0].nValue - COIN, scriptPayTo);
    ASSERT_TRUE(SignInput(*pwallet, txParent, txChild, 0));

    // An ancestor already in a block is not offered again, not even unchecked.
    const uint256 hashIndexed = fixtures.mapTx.at("spend-keyhash");
    CTransaction txIndexed;
    for (const CTransaction& tx : fixtures.Main(38).vtx)
        if (tx.GetId() == hashIndexed) txIndexed = tx;
    ASSERT_EQ(txIndexed.GetId(), hashIndexed);

    CWalletTx wtx(pwallet.get(), txChild);
    wtx.vSupportingTxs = {CMerkleBranchTx(txCoinbase), CMerkleBranchTx(txIndexed), CMerkleBranchTx(txParent)};
    LOCK(cs_main);
    {
        CTxDB txdb("r");
        EXPECT_TRUE(wtx.AcceptWithSupportingTxs(txdb, false));
    }
    EXPECT_TRUE(InPool(txParent.GetId()));
    EXPECT_TRUE(InPool(txChild.GetId()));
    EXPECT_FALSE(InPool(hashIndexed));
    EXPECT_FALSE(InPool(txCoinbase.GetId()));

    // Checked: the child is refused once pooled, the parent stays.
    EXPECT_FALSE(wtx.AcceptWithSupportingTxs());
    EXPECT_TRUE(InPool(txParent.GetId()));
}

}  // namespace
