/*
 * Runs the wallet hooks against two recording wallets that share one order list. The fixture wires
 * the wallets up but leaves them unregistered, so each test attaches the ones it needs. The tests
 * then compare the recorded calls, the request counts and the answers about debits with what the
 * registry should produce.
 */
#include "chain/walletiface.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "tests/support/chain/testtx.h"

namespace {

// Records into one list shared by all wallets, so the order of calls across wallets shows.
class COrderedWallet : public testtx::CRecordingWallet {
public:
    std::vector<std::string>* pvOrder = nullptr;
    std::string strName;

    bool AddToWalletIfMine(const CTransaction& tx, CBlock* pblock, bool fUpdate, bool fFindBlock) override {
        // Noted here as well as in the wallet's own vCalls, because separate lists can't show
        // which wallet was called first.
        pvOrder->push_back(strName);
        return CRecordingWallet::AddToWalletIfMine(tx, pblock, fUpdate, fFindBlock);
    }
};

class WalletHooks : public ::testing::Test {
protected:
    COrderedWallet wallets[2];  // in one array, so wallets[0] has the lower address
    std::vector<std::string> vOrder;
    CTransaction tx;
    CBlock block;
    CChainLocator locator;

    void SetUp() override {
        for (int i = 0; i < 2; i++) {
            wallets[i].pvOrder = &vOrder;
            wallets[i].strName = std::to_string(i);
        }
        // Two inputs with different outpoints, so a test can give each its own debit and watch the
        // running sum.
        tx.vin.emplace_back(COutPoint(uint256(1), 0));
        tx.vin.emplace_back(COutPoint(uint256(1), 1));
        tx.vout.emplace_back(COIN, CScript() << OP_1);
        // The sizes return in the expected calls: two transactions give "print 2", and the three
        // locator hashes below give "bestchain 3".
        block.vtx = {tx, tx};
        locator.vBlockHashes = {uint256(1), uint256(2), uint256(3)};
    }
    // The registry is global and holds bare pointers, so the wallets must leave it before the
    // fixture is destroyed. Detaching one that was never attached does nothing.
    void TearDown() override {
        for (COrderedWallet& wallet : wallets) DetachWallet(&wallet);
    }

    void CallEveryHook() {
        OfferTxToWallets(tx, &block, true);
        OfferTxToWallets(tx, nullptr, true);
        NotifyWalletsBestChain(locator);
        NotifyWalletsTxUpdated(tx.GetId());
        PrintWalletsForBlock(block);
        // CountPeerRequest isn't virtual, so the recording wallet can't log it: these six calls
        // leave five entries in vCalls.
        CountRequestInWallets(uint256(9));
    }
};

TEST_F(WalletHooks, EveryRegisteredWalletHearsEveryHookInPointerOrder) {
    CallEveryHook();  // nobody registered: nothing happens
    EXPECT_FALSE(IsFromRegisteredWallet(tx));
    EXPECT_TRUE(vOrder.empty());

    // Attached in reverse, so a registry in order of insertion would give "1" before "0" and fail
    // below.
    AttachWallet(&wallets[1]);
    AttachWallet(&wallets[0]);
    AttachWallet(&wallets[1]);  // once is enough
    EXPECT_EQ(setpwalletRegistered.size(), 2u);
    CallEveryHook();
    EXPECT_EQ(vOrder, (std::vector<std::string>{"0", "1", "0", "1"}));
    const std::string strId = tx.GetId().ToHex().substr(0, 10);
    for (const COrderedWallet& wallet : wallets) {
        EXPECT_EQ(wallet.vCalls, (std::vector<std::string>{"add " + strId + " block update", "add " + strId + " noblock update",
                                                           "bestchain 3", "updated " + strId, "print 2"}));
    }

    // A detached wallet hears nothing more.
    DetachWallet(&wallets[0]);
    OfferTxToWallets(tx, &block, true);
    EXPECT_EQ(wallets[0].vCalls.size(), 5u);
    EXPECT_EQ(wallets[1].vCalls.size(), 6u);
}

TEST_F(WalletHooks, PeerRequestsCountOnlyForTrackedHashes) {
    AttachWallet(&wallets[0]);
    AttachWallet(&wallets[1]);
    wallets[0].StartTrackingPeerRequests(uint256(5));
    CountRequestInWallets(uint256(5));
    CountRequestInWallets(uint256(5));
    // Hash 6 is untracked, so it must leave no entry beside the count of 2 for hash 5.
    CountRequestInWallets(uint256(6));
    EXPECT_EQ(wallets[0].mapPeerRequests, (std::map<uint256, int32_t>{{uint256(5), 2}}));
    EXPECT_TRUE(wallets[1].mapPeerRequests.empty());

    // Tracking again starts the count over.
    wallets[0].StartTrackingPeerRequests(uint256(5));
    EXPECT_EQ(wallets[0].mapPeerRequests.at(uint256(5)), 0);
}

TEST_F(WalletHooks, ATransactionIsFromAWalletWhenItSpendsThatWalletsCoins) {
    AttachWallet(&wallets[0]);
    AttachWallet(&wallets[1]);
    EXPECT_FALSE(IsFromRegisteredWallet(tx));
    // Wallet 0 sums to 0 and wallet 1 to 1, so the search has to go past the first wallet.
    wallets[1].mapDebits[tx.vin[1].prevout] = 1;
    EXPECT_TRUE(IsFromRegisteredWallet(tx));

    // A running sum past the money range is an error, not a large debit.
    wallets[0].mapDebits[tx.vin[0].prevout] = MONEY_LIMIT;
    // MONEY_LIMIT passes by itself; this 1 takes the running sum to MONEY_LIMIT + 1, which throws.
    // Wallet 0 comes first, so wallet 1's valid debit can't answer before that.
    wallets[0].mapDebits[tx.vin[1].prevout] = 1;
    try {
        IsFromRegisteredWallet(tx);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CWallet::GetDebit() : value out of range");
    }
    // The sum is now exactly MONEY_LIMIT, which is still in range.
    wallets[0].mapDebits[tx.vin[1].prevout] = 0;
    EXPECT_TRUE(IsFromRegisteredWallet(tx));
}

}  // namespace
