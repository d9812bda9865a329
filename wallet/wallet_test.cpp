// The wallet object: what is its own, credit and debit with their range checks, change, the
// three balances over a fabricated chain, adding and merging, and the small accessors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testutil.h"
#include "wallet/testwallet.h"

namespace {

using testutil::ThrownText;

struct CBalances {
    int64_t nBalance, nUnconfirmed, nImmature;
    friend bool operator==(const CBalances&, const CBalances&) = default;
    friend void PrintTo(const CBalances& b, std::ostream* os) {
        *os << "{" << b.nBalance << ", " << b.nUnconfirmed << ", " << b.nImmature << "}";
    }
};

class Wallet : public testwallet::CWalletTest {
protected:
    CBalances Balances() const {
        LOCK2(cs_main, pwallet->cs_wallet);
        return {pwallet->GetBalance(), pwallet->GetUnconfirmedBalance(), pwallet->GetImmatureBalance()};
    }
};

TEST_F(Wallet, CoinbaseCountsByDepthInNoBalanceThenImmatureThenConfirmed) {
    EXPECT_EQ(Balances(), (CBalances{0, 0, 0}));
    Mine({Coinbase(50 * COIN, 1)});
    struct CCase {
        int nDepth;
        CBalances balances;
    };
    const std::vector<CCase> vCases = {
        {1, {0, 0, 0}}, {2, {0, 0, 50 * COIN}}, {49, {0, 0, 50 * COIN}}, {50, {50 * COIN, 0, 0}}, {60, {50 * COIN, 0, 0}}};
    int nDepth = 1;
    for (const CCase& c : vCases) {
        Extend(c.nDepth - nDepth);
        nDepth = c.nDepth;
        EXPECT_EQ(Balances(), c.balances) << "depth " << c.nDepth;
    }
}

TEST_F(Wallet, PaymentsCountAsUnconfirmedUntilInABlockAndSpentOutputsLeaveTheBalance) {
    const CTransaction txPayment = Payment({3 * COIN, 2 * COIN});
    Add(txPayment);
    EXPECT_EQ(Balances(), (CBalances{0, 5 * COIN, 0}));
    CBlock block = Mine({txPayment});
    EXPECT_EQ(Balances(), (CBalances{5 * COIN, 0, 0}));

    // A spend to a foreign key marks the spent output.
    CKey keyChange;
    keyChange.MakeNewKey(true);
    ASSERT_TRUE(pwallet->AddKey(keyChange));
    CScript scriptChange;
    AssignDestination(scriptChange, keyChange.GetPubKey().ComputeKeyID());
    const CTransaction txSpend = Spend(txPayment, {0}, {CTxOut(COIN, ForeignScript()), CTxOut(COIN, scriptChange)});
    {
        LOCK(cs_main);
        EXPECT_TRUE(pwallet->AddToWalletIfMine(txSpend, nullptr, true));
    }
    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapWallet.at(txPayment.GetId()).vfSpent, (std::vector<char>{1, 0}));
    // The change waits: the spend's parent is not among its stored ancestors.
    EXPECT_EQ(pwallet->GetBalance(), 2 * COIN);
    EXPECT_EQ(pwallet->GetUnconfirmedBalance(), COIN);
    pwallet->mapWallet.at(txSpend.GetId()).vSupportingTxs = {pwallet->mapWallet.at(txPayment.GetId())};
    EXPECT_EQ(pwallet->GetBalance(), 3 * COIN);
    EXPECT_EQ(pwallet->GetUnconfirmedBalance(), 0);
}

TEST_F(Wallet, SmallIncomingOutputsAreNotTheWalletsOwnButCountOnceHeld) {
    LOCK(cs_main);
    const CTransaction txSmall = Payment({nMinInput - 1}, 1);
    EXPECT_FALSE(pwallet->IsMine(txSmall));
    EXPECT_FALSE(pwallet->AddToWalletIfMine(txSmall, nullptr, true));
    EXPECT_EQ(pwallet->mapWallet.count(txSmall.GetId()), 0u);
    const CTransaction txEnough = Payment({nMinInput}, 2);
    EXPECT_TRUE(pwallet->AddToWalletIfMine(txEnough, nullptr, true));

    // Spending wallet coins brings a small output in, and it counts.
    const CTransaction txSpend = Spend(txEnough, {0}, {CTxOut(999999, scriptPayToKey)});
    EXPECT_FALSE(pwallet->IsMine(txSpend));
    EXPECT_TRUE(pwallet->AddToWalletIfMine(txSpend, nullptr, true));
    LOCK(pwallet->cs_wallet);
    EXPECT_EQ(pwallet->GetCredit(txSpend), 999999);
    EXPECT_EQ(pwallet->GetUnconfirmedBalance(), 999999);
}

TEST_F(Wallet, InputsAreTheWalletsOnlyForHeldOutputsInRange) {
    const CTransaction txPayment = Payment({COIN, 2 * COIN});
    Add(txPayment);
    struct CCase {
        COutPoint prevout;
        bool fMine;
        int64_t nDebit;
    };
    const std::vector<CCase> vCases = {{COutPoint(txPayment.GetId(), 1), true, 2 * COIN},
                                       {COutPoint(txPayment.GetId(), 2), false, 0},
                                       {COutPoint(uint256(7), 0), false, 0}};
    for (const CCase& c : vCases) {
        const CTxIn txin(c.prevout);
        EXPECT_EQ(pwallet->IsMine(txin), c.fMine) << c.prevout.n;
        EXPECT_EQ(pwallet->GetDebit(txin), c.nDebit) << c.prevout.n;
    }
    EXPECT_EQ(pwallet->GetDebit(CTransaction()), 0);
}

TEST_F(Wallet, AmountsOutsideTheMoneyRangeThrowNamingTheRoutine) {
    const CTransaction txBig = Payment({600000000000000000LL, 600000000000000000LL});
    CWalletTx& wtxBig = Add(txBig);
    const CTransaction txSpendBig = Spend(txBig, {0, 1}, {});
    struct CCase {
        std::function<void()> f;
        std::string strError;
    };
    const std::vector<CCase> vCases = {
        {[&] { pwallet->GetCredit(CTxOut(MONEY_LIMIT + 1, scriptPayToKey)); }, "CWallet::GetCredit() : value out of range"},
        {[&] { pwallet->GetCredit(CTxOut(-1, ForeignScript())); }, "CWallet::GetCredit() : value out of range"},
        {[&] { pwallet->GetCredit(txBig); }, "CWallet::GetCredit() : value out of range"},
        {[&] { pwallet->GetDebit(txSpendBig); }, "CWallet::GetDebit() : value out of range"},
        {[&] {
             LOCK(cs_main);
             wtxBig.GetAvailableCredit(false);
         },
         "CWalletTx::GetAvailableCredit() : value out of range"},
    };
    for (const CCase& c : vCases) EXPECT_EQ(ThrownText<std::runtime_error>(c.f), c.strError);
    EXPECT_EQ(pwallet->GetCredit(CTxOut(MONEY_LIMIT, scriptPayToKey)), MONEY_LIMIT);
    // A failed sum is not cached.
    EXPECT_FALSE(wtxBig.fAvailableCreditCached);
}

TEST_F(Wallet, ChangeIsAWalletDestinationWithoutAnAddressBookEntry) {
    CDestination dest;
    ASSERT_TRUE(DestinationFromScript(scriptPayToKey, dest));
    EXPECT_TRUE(pwallet->IsChangeOutput(CTxOut(COIN, scriptPayToKey)));
    EXPECT_FALSE(pwallet->IsChangeOutput(CTxOut(COIN, ForeignScript())));
    EXPECT_FALSE(pwallet->IsChangeOutput(CTxOut(COIN, CScript() << OP_1)));
    pwallet->mapAddressBook[dest] = "";
    EXPECT_FALSE(pwallet->IsChangeOutput(CTxOut(COIN, scriptPayToKey)));
}

TEST_F(Wallet, OfferedAgainAKnownTransactionMergesItsBlockAndSignalsEachTime) {
    std::vector<std::pair<uint256, ChangeType>> vSignals;
    pwallet->TransactionChangedSignal.connect(
        [&](CWallet*, const uint256& hash, ChangeType change) { vSignals.emplace_back(hash, change); });
    const CTransaction tx = Payment({COIN});
    const uint256 hash = tx.GetId();
    const uint32_t nWritesBefore = nWalletUpdateCount;
    {
        LOCK(cs_main);
        EXPECT_TRUE(pwallet->AddToWalletIfMine(tx, nullptr, true));
        EXPECT_FALSE(pwallet->AddToWalletIfMine(tx, nullptr, false));
        EXPECT_TRUE(pwallet->AddToWalletIfMine(tx, nullptr, true));
    }
    EXPECT_EQ(nWalletUpdateCount - nWritesBefore, 1u);  // only the insertion wrote
    CBlock block = Mine({tx});
    EXPECT_EQ(nWalletUpdateCount - nWritesBefore, 2u);
    EXPECT_EQ(vSignals, (std::vector<std::pair<uint256, ChangeType>>{
                            {hash, CHANGE_NEW}, {hash, CHANGE_UPDATED}, {hash, CHANGE_UPDATED}}));
    CWalletTx wtx;
    ASSERT_TRUE(pwallet->GetWalletTx(hash, wtx));
    EXPECT_EQ(wtx.hashContainingBlock, block.GetHash());
    EXPECT_EQ(wtx.nPosInBlock, 0);
    EXPECT_EQ(wtx.pwallet, pwallet.get());
    {
        LOCK(cs_main);
        EXPECT_EQ(wtx.GetConfirmations(), 1);
    }

    // The chain's change report reaches the listeners for held transactions only.
    pwallet->NotifyTransactionUpdated(hash);
    pwallet->NotifyTransactionUpdated(uint256(99));
    EXPECT_EQ(vSignals.size(), 4u);
    CWalletTx wtxUntouched;
    wtxUntouched.nReceivedTime = 7;
    EXPECT_FALSE(pwallet->GetWalletTx(uint256(99), wtxUntouched));
    EXPECT_EQ(wtxUntouched.nReceivedTime, 7u);

    // An input naming a missing output of a held transaction is an error.
    LOCK(cs_main);
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { pwallet->WalletUpdateSpent(Spend(tx, {5}, {})); }),
              "CWalletTx::IsSpent() : nOut out of range");
}

TEST_F(Wallet, BlockLineShowsTheHeldCoinbase) {
    CBlock blockMine = Mine({Coinbase(50 * COIN, 1)});
    CBlock blockOther;
    {
        LOCK(cs_main);
        blockOther = pchain->AddBlock({Payment({COIN}, 9)});
    }
    Extend(1);
    ClearLog();
    LOCK(cs_main);
    pwallet->PrintForBlock(blockMine);
    pwallet->PrintForBlock(blockOther);
    EXPECT_EQ(Log(), "    mine:  3  47  0\n\n");
}

TEST_F(Wallet, FileVersionAndName) {
    EXPECT_FALSE(pwallet->SetMaxFileVersion(10499));
    EXPECT_EQ(pwallet->nMaxFormatVersion, WALLET_FORMAT_BASE);
    EXPECT_TRUE(pwallet->SetMaxFileVersion(10500));
    EXPECT_TRUE(pwallet->SetMaxFileVersion(WALLET_FORMAT_COMPRESSED_KEYS));
    EXPECT_EQ(pwallet->nMaxFormatVersion, WALLET_FORMAT_COMPRESSED_KEYS);
    std::string strName;
    EXPECT_TRUE(pwallet->GetWalletFileName(strName));
    EXPECT_EQ(strName, "wallet.dat");
    pwallet->fHasFile = false;
    strName = "kept";
    EXPECT_FALSE(pwallet->GetWalletFileName(strName));
    EXPECT_EQ(strName, "kept");
}

TEST_F(Wallet, PoolKeysAreReservedLowestFirstAndKeptOrReturned) {
    std::vector<CPublicKey> vKeys;
    {
        LOCK(pwallet->cs_wallet);
        CWalletDB walletdb("wallet.dat");
        for (int64_t i = 1; i <= 2; i++) {
            CKey keyPool;
            keyPool.MakeNewKey(true);
            ASSERT_TRUE(pwallet->AddKey(keyPool));
            vKeys.push_back(keyPool.GetPubKey());
            ASSERT_TRUE(walletdb.WritePool(i, CKeyPoolEntry(keyPool.GetPubKey())));
            pwallet->setKeyPool.insert(i);
        }
        pwallet->vchDefaultKey = key.GetPubKey();
    }
    {
        CReserveKey reservekey(pwallet.get());
        EXPECT_EQ(reservekey.GetReservedKey(), vKeys[0]);
        EXPECT_EQ(reservekey.GetPoolIndex(), 1);
    }  // returned
    {
        CReserveKey reservekey(pwallet.get());
        EXPECT_EQ(reservekey.GetReservedKey(), vKeys[0]);
        reservekey.KeepKey();
    }
    CKeyPoolEntry entry;
    EXPECT_FALSE(CWalletDB("wallet.dat", "r").ReadPool(1, entry));
    CReserveKey reservekey2(pwallet.get());
    EXPECT_EQ(reservekey2.GetReservedKey(), vKeys[1]);
    // Reserving topped the pool up behind the two written entries, so it never ran empty.
    CReserveKey reservekey3(pwallet.get());
    EXPECT_NE(reservekey3.GetReservedKey(), key.GetPubKey());
    EXPECT_EQ(reservekey3.GetPoolIndex(), 3);
}

}  // namespace
