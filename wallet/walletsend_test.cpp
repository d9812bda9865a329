// Making payments over a fabricated chain: the fee loop's cases, the size limit, the error texts
// of a single payment, and the re-broadcast schedule under a stepped clock.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "chain/txdb.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/ui_signals.h"
#include "net/relay.h"
#include "tests/support/wallet/testwallet.h"

namespace {

constexpr int64_t CENT = COIN / 100;

class WalletSend : public testwallet::CWalletTest {
protected:
    void SetUp() override {
        CWalletTest::SetUp();
        { CTxDB txdb("cr+"); }
        // Change goes to the default key while the pool is empty.
        pwallet->vchDefaultKey = key.GetPubKey();
        ClearRelay();
    }
    void TearDown() override {
        nPayTxFee = 0;
        ClearRelay();
        CWalletTest::TearDown();
    }
    static void ClearRelay() {
        LOCK(cs_mapRelay);
        mapRelay.clear();
        vRelayExpiry.clear();
    }
    static bool Relayed(const uint256& hash) {
        LOCK(cs_mapRelay);
        return mapRelay.count(CInv(INV_TX, hash)) != 0;
    }
    // nCount confirmed payments of nValue each, in one block, then nDepth - 1 blocks more.
    void Fund(int nCount, int64_t nValue, int nDepth = 1) {
        std::vector<CTransaction> vtx;
        for (int n = 0; n < nCount; n++) vtx.push_back(Payment({nValue}, nSalt++));
        // Into memory only: storing hundreds of records one handle at a time is slow.
        LOCK2(cs_main, pwallet->cs_wallet);
        CBlock block = pchain->AddBlock(vtx);
        for (const CTransaction& tx : vtx) {
            CWalletTx wtx(pwallet.get(), tx);
            wtx.SetMerkleBranch(&block);
            pwallet->mapWallet.emplace(tx.GetId(), wtx);
        }
        if (nDepth > 1) Extend(nDepth - 1);
    }
    static size_t Size(const CTransaction& tx) {
        return GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    }
    uint32_t nSalt = 1;
};

TEST_F(WalletSend, FeeLoopCoversSizeSmallOutputsAndAbsorbedChange) {
    struct Case {
        const char* pszName;
        int nCoins;
        int64_t nCoinValue;
        int nDepth;
        int64_t nPay;
        int64_t nFee;
        size_t nOutputs;
    };
    const std::vector<Case> vCases = {
        // Ten inputs make about 1,500 bytes: two steps of the minimum fee.
        {"1,500 bytes", 10, 10 * COIN, 1, 95 * COIN, 2 * COIN, 2},
        // High priority and small: free, unless an output is below a coin.
        {"free", 1, 1000 * COIN, 1000, 2 * COIN, 0, 2},
        {"free with a sub-coin output", 1, 1000 * COIN, 1000, 50 * CENT, COIN, 2},
        // Change of 0.3 below a fee under a coin moves into the fee: no change output.
        {"change into the fee", 1, 1000 * COIN, 1000, 99970 * CENT, 30 * CENT, 1},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        {
            LOCK(pwallet->cs_wallet);
            pwallet->mapWallet.clear();
        }
        Fund(c.nCoins, c.nCoinValue, c.nDepth);
        CWalletTx wtx;
        CReserveKey keyChange(pwallet.get());
        int64_t nFee = -1;
        const CScript scriptTo = ForeignScript();
        ASSERT_TRUE(pwallet->CreateTransaction(scriptTo, c.nPay, wtx, keyChange, nFee));
        EXPECT_EQ(nFee, c.nFee);
        ASSERT_EQ(wtx.vout.size(), c.nOutputs);
        EXPECT_EQ(c.nCoins * c.nCoinValue - wtx.GetValueOut(), nFee);
        EXPECT_EQ(wtx.vin.size(), static_cast<size_t>(c.nCoins));
        // One recipient: the change (if any) is output 0, the payment last.
        EXPECT_EQ(wtx.vout.back().scriptPubKey, scriptTo);
        EXPECT_EQ(wtx.vout.back().nValue, c.nPay);
        EXPECT_TRUE(wtx.fCreatedByWallet);
        EXPECT_EQ(wtx.fReceivedTimeIsTxTime, 1u);
        if (c.nCoins == 10) EXPECT_GE(Size(wtx), 1000u);
        EXPECT_LT(Size(wtx), 2000u);
        for (const CTxIn& txin : wtx.vin) EXPECT_EQ(txin.nSequence, 0xFFFFFFFFu);
    }
}

TEST_F(WalletSend, CreationRefusesEmptyOrNegativePaymentsAndTransactionsOf100000Bytes) {
    Fund(1, 10 * COIN);
    CWalletTx wtx;
    CReserveKey keyChange(pwallet.get());
    int64_t nFee = 77;
    const CScript scriptTo = ForeignScript();
    EXPECT_FALSE(pwallet->CreateTransaction({}, wtx, keyChange, nFee));
    EXPECT_FALSE(pwallet->CreateTransaction({{scriptTo, 2 * COIN}, {scriptTo, -3 * COIN}}, wtx, keyChange, nFee));
    EXPECT_EQ(nFee, 77);

    // 700 coins of one coin each: paying 690 needs about 102,000 bytes of inputs.
    Fund(700, COIN);
    {
        // The coins are there: it is the first pass's size that fails, before any fee raise.
        LOCK2(cs_main, pwallet->cs_wallet);
        CCoinSet setCoins;
        int64_t nValueIn = 0;
        ASSERT_TRUE(pwallet->SelectCoinsWithFallback(690 * COIN, setCoins, nValueIn));
        EXPECT_FALSE(pwallet->CreateTransaction(scriptTo, 690 * COIN, wtx, keyChange, nFee));
        EXPECT_EQ(nFee, 0);
    }
    const std::string strError = pwallet->SendToDestination(CKeyID(uint160(5)), 690 * COIN, wtx);
    EXPECT_EQ(strError, "Error: Transaction creation failed  ");
    EXPECT_NE(Log().find("SendMoney() : Error: Transaction creation failed  "), std::string::npos);
}

TEST_F(WalletSend, SinglePaymentErrorTexts) {
    Fund(10, 10 * COIN);
    CWalletTx wtx;
    const CDestination destForeign = CKeyID(uint160(9));
    EXPECT_EQ(pwallet->SendToDestination(destForeign, 0, wtx), "Invalid amount");
    EXPECT_EQ(pwallet->SendToDestination(destForeign, 100 * COIN + 1, wtx), "Insufficient funds");
    nPayTxFee = 1;
    EXPECT_EQ(pwallet->SendToDestination(destForeign, 100 * COIN, wtx), "Insufficient funds");
    nPayTxFee = 0;
    // The whole balance passes the first check; the fee it then needs is more than is left.
    EXPECT_EQ(pwallet->SendToDestination(destForeign, 100 * COIN, wtx),
              "Error: This transaction requires a transaction fee of at least " + FormatAmount(2 * COIN) +
                  " because of its amount, complexity, or use of recently received funds  ");
    LOCK(pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapWallet.size(), 10u);

    // A locked wallet refuses before anything is reserved.
    CWallet walletLocked("wallet.dat");
    ASSERT_TRUE(walletLocked.SwitchToCrypted());
    ASSERT_TRUE(walletLocked.IsKeyLocked());
    EXPECT_EQ(walletLocked.SendMoney(ForeignScript(), COIN, wtx), "Error: Wallet locked, unable to create transaction  ");
}

TEST_F(WalletSend, ResendOnlySchedulesFirstAndRelaysWhatIsOlderThan300SecondsBeforeTheBestBlock) {
    int64_t nNow = 1500000000;
    SetOverrideTime(nNow);
    const CTransaction txOld = Payment({COIN}, 1), txRecent = Payment({COIN}, 2);
    {
        LOCK(pwallet->cs_wallet);
        Add(txOld).nReceivedTime = static_cast<uint32_t>(nNow - 301);
        Add(txRecent).nReceivedTime = static_cast<uint32_t>(nNow - 300);
    }
    nBestReceivedTime = nNow;
    pwallet->ResendWalletTransactions();
    EXPECT_FALSE(Relayed(txOld.GetId()));

    nNow += 1800;
    SetOverrideTime(nNow);
    ClearLog();
    pwallet->ResendWalletTransactions();
    EXPECT_NE(Log().find("ResendWalletTransactions()\n"), std::string::npos);
    EXPECT_NE(Log().find("Relaying wtx " + txOld.GetId().ToHex().substr(0, 10) + "\n"), std::string::npos);
    EXPECT_TRUE(Relayed(txOld.GetId()));
    EXPECT_FALSE(Relayed(txRecent.GetId()));

    // No new best block since: the time comes again, nothing is relayed.
    ClearRelay();
    nNow += 1800;
    SetOverrideTime(nNow);
    pwallet->ResendWalletTransactions();
    EXPECT_FALSE(Relayed(txOld.GetId()));

    // A new best block: both are old enough now.
    nBestReceivedTime = nNow;
    nNow += 1800;
    SetOverrideTime(nNow);
    pwallet->ResendWalletTransactions();
    EXPECT_TRUE(Relayed(txOld.GetId()));
    EXPECT_TRUE(Relayed(txRecent.GetId()));
}

TEST_F(WalletSend, ChangeIsNeverTheLastOutputAndADeclinedFeeAbortsWithTheKeyBackInThePool) {
    Fund(1, 1000 * COIN, 6);
    const std::vector<std::pair<CScript, int64_t>> vecPayments = {
        {ForeignScript(), 2 * COIN}, {ForeignScript(), 3 * COIN}, {ForeignScript(), 4 * COIN}};
    for (int nRun = 0; nRun < 20; nRun++) {
        CWalletTx wtx;
        CReserveKey keyChange(pwallet.get());
        int64_t nFee = 0;
        ASSERT_TRUE(pwallet->CreateTransaction(vecPayments, wtx, keyChange, nFee));
        ASSERT_EQ(wtx.vout.size(), 4u);
        // The payments keep their order around the change.
        std::vector<int64_t> vPaid;
        // The change goes to a key of the wallet's (a pool key, the pool tops itself up).
        for (const CTxOut& txout : wtx.vout)
            if (!pwallet->IsMine(txout)) vPaid.push_back(txout.nValue);
        EXPECT_EQ(vPaid, (std::vector<int64_t>{2 * COIN, 3 * COIN, 4 * COIN}));
        EXPECT_FALSE(pwallet->IsMine(wtx.vout.back()));
    }

    // A pool key for the change; the user says no to the fee.
    CKey keyPool;
    keyPool.MakeNewKey(true);
    ASSERT_TRUE(pwallet->CCryptoKeyStore::AddKey(keyPool));
    ASSERT_TRUE(CWalletDB("wallet.dat").WritePool(7, CKeyPoolEntry(keyPool.GetPubKey())));
    {
        LOCK(pwallet->cs_wallet);
        pwallet->setKeyPool = {7};
    }
    int64_t nFeeAsked = -1;
    const boost::signals2::scoped_connection connection =
        uiSignals.ConfirmFee.connect([&](int64_t nFee, const std::string&) {
            nFeeAsked = nFee;
            return false;
        });
    CWalletTx wtx;
    EXPECT_EQ(pwallet->SendToDestination(CKeyID(uint160(3)), 50 * CENT, wtx, true), "ABORTED");
    // Not free at six confirmations: the minimum fee and the surcharge of the sub-coin output.
    EXPECT_EQ(nFeeAsked, 2 * COIN);
    LOCK(pwallet->cs_wallet);
    // Reserving topped the pool up behind 7 and took 7, the lowest; the abort put it back.
    ASSERT_FALSE(pwallet->setKeyPool.empty());
    EXPECT_EQ(*pwallet->setKeyPool.begin(), 7);
    EXPECT_EQ(pwallet->setKeyPool.size(), 4u);
    EXPECT_EQ(pwallet->mapWallet.count(wtx.GetId()), 0u);
}

// Pays the wallet's own default address, so the commit replaces the default key too (a pool
// reservation with its top-up, the keep, the default-key and label records) besides the change
// key's keep, the payment's record and the spent flags. Each run makes one of those writes fail
// (or a broken pool entry throw); after a restart the file must hold all of the payment or none,
// exactly as memory said before the restart.
TEST_F(WalletSend, ACommitThatFailsAtAnyWriteLeavesNoneOfThePaymentInMemoryOrFile) {
    struct Outcome {
        bool fHeld;
        bool fInputsSpent;
        int64_t nBalance;
        CPublicKey vchDefaultKey;
        std::set<int64_t> setKeyPool;
    };
    const auto fnOutcome = [](CWallet& wallet, const CWalletTx& wtx) {
        LOCK2(cs_main, wallet.cs_wallet);
        Outcome outcome{wallet.mapWallet.count(wtx.GetId()) != 0, true, wallet.GetBalance(), wallet.vchDefaultKey,
                        wallet.setKeyPool};
        for (const CTxIn& txin : wtx.vin)
            outcome.fInputsSpent &= wallet.mapWallet.at(txin.prevout.hash).IsSpent(txin.prevout.n);
        return outcome;
    };
    const auto fnRun = [&](const std::string& strFile, int nFault, bool fBrokenPoolEntry) {
        SCOPED_TRACE(strFile);
        { CWalletDB walletdb(strFile, "cr+"); }
        auto pwalletRun = std::make_unique<CWallet>(strFile);
        EXPECT_TRUE(pwalletRun->AddKey(key));
        {
            LOCK2(cs_main, pwalletRun->cs_wallet);
            const std::vector<CTransaction> vtx = {Payment({10 * COIN}, nSalt++), Payment({10 * COIN}, nSalt++)};
            CBlock block = pchain->AddBlock(vtx);
            for (const CTransaction& tx : vtx) {
                CWalletTx wtx(pwalletRun.get(), tx);
                wtx.SetMerkleBranch(&block);
                EXPECT_TRUE(pwalletRun->AddToWallet(wtx));
            }
            EXPECT_TRUE(pwalletRun->TopUpKeyPool());
            EXPECT_TRUE(pwalletRun->SetDefaultKey(key.GetPubKey()));
        }
        if (fBrokenPoolEntry) {
            // The commit's reservation for the new default key reaches index 2.
            CKey keyForeign;
            keyForeign.MakeNewKey(true);
            EXPECT_TRUE(CWalletDB(strFile).WritePool(2, CKeyPoolEntry(keyForeign.GetPubKey())));
        }
        const int64_t nBalanceBefore = fnOutcome(*pwalletRun, CWalletTx()).nBalance;

        CWalletTx wtx;
        CReserveKey keyChange(pwalletRun.get());
        int64_t nFee = 0;
        EXPECT_TRUE(pwalletRun->CreateTransaction(scriptPayToKey, 15 * COIN, wtx, keyChange, nFee));
        nWalletWritesBeforeFaultForTest = nFault;
        // The fabricated chain has no transaction index: the pool always refuses the payment.
        EXPECT_FALSE(pwalletRun->CommitTransaction(wtx, keyChange));
        const bool fFailed = nWalletWritesBeforeFaultForTest == -2 || fBrokenPoolEntry;
        nWalletWritesBeforeFaultForTest = -1;

        const Outcome before = fnOutcome(*pwalletRun, wtx);
        EXPECT_EQ(before.fHeld, !fFailed);
        EXPECT_EQ(before.fInputsSpent, !fFailed);
        // A payment to itself costs the wallet the fee alone.
        EXPECT_EQ(before.nBalance, fFailed ? nBalanceBefore : nBalanceBefore - nFee);
        EXPECT_EQ(before.vchDefaultKey == key.GetPubKey(), fFailed);

        pwalletRun.reset();
        dbEnvironment.Close();
        pwalletRun = std::make_unique<CWallet>(strFile);
        bool fFirstRun = false;
        EXPECT_EQ(pwalletRun->LoadWallet(fFirstRun), LOAD_OK);
        const Outcome after = fnOutcome(*pwalletRun, wtx);
        EXPECT_EQ(after.fHeld, before.fHeld);
        EXPECT_EQ(after.fInputsSpent, before.fInputsSpent);
        EXPECT_EQ(after.nBalance, before.nBalance);
        EXPECT_EQ(after.vchDefaultKey, before.vchDefaultKey);
        EXPECT_EQ(after.setKeyPool, before.setKeyPool);
        return fFailed;
    };

    int nFault = 0;
    while (fnRun("commit-" + std::to_string(nFault) + ".dat", nFault, false)) nFault++;
    // The keeps, the payment, the top-up's key and pool records, the default key and its label,
    // the spent flags: every one of them was the failing write once.
    EXPECT_GE(nFault, 8);
    EXPECT_TRUE(fnRun("commit-broken-pool.dat", -1, true));
}

}  // namespace
