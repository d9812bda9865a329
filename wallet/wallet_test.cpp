// The wallet object: what is its own, credit and debit with their range checks, change, the
// three balances over a fabricated chain, adding and merging, and the small accessors.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "keys/base58.h"
#include "net/messages.h"
#include "net/peer.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/testutil.h"
#include "tests/support/wallet/testwallet.h"

namespace {

using testutil::ThrownText;

// Each test builds transactions with the fixture's helpers, offers them to one wallet either
// directly or by mining a block, and compares balances, spent flags, file records, log text and
// signals with exact values. The write counter, the log and the list of write faults are shared
// beyond the wallet object, so a test takes a baseline of the counter, clears the log before it
// compares a whole text and empties the fault list after use. Where both locks are taken together,
// cs_main comes before cs_wallet. This struct bundles the three balances so that one comparison
// covers them all.
struct CBalances {
    int64_t nBalance, nUnconfirmed, nImmature;
    friend bool operator==(const CBalances&, const CBalances&) = default;
    // GoogleTest finds this by argument-dependent lookup, so a failed comparison prints the three
    // amounts rather than raw bytes.
    friend void PrintTo(const CBalances& b, std::ostream* os) {
        *os << "{" << b.nBalance << ", " << b.nUnconfirmed << ", " << b.nImmature << "}";
    }
};

class Wallet : public testwallet::CWalletTest {
protected:
    // Both locks are held across the three calls, so the figures describe one state of chain and
    // wallet.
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
    // The rows sit on both sides of each limit: depth 1 counts nowhere, 2 to 49 is immature, and
    // from 50 on the coin is confirmed.
    const std::vector<CCase> vCases = {
        {1, {0, 0, 0}}, {2, {0, 0, 50 * COIN}}, {49, {0, 0, 50 * COIN}}, {50, {50 * COIN, 0, 0}}, {60, {50 * COIN, 0, 0}}};
    // Mining put the coinbase in the tip block, which is depth 1, so the first row extends the
    // chain by nothing.
    int nDepth = 1;
    for (const CCase& c : vCases) {
        // Rows give absolute depths while Extend takes a number of blocks: going from 2 to 49 adds
        // 47, from 49 to 50 adds one. The rows must therefore stay in ascending order.
        Extend(c.nDepth - nDepth);
        nDepth = c.nDepth;
        EXPECT_EQ(Balances(), c.balances) << "depth " << c.nDepth;
    }
}

TEST_F(Wallet, PaymentsCountAsUnconfirmedUntilInABlockAndSpentOutputsLeaveTheBalance) {
    const CTransaction txPayment = Payment({3 * COIN, 2 * COIN});
    Add(txPayment);
    EXPECT_EQ(Balances(), (CBalances{0, 5 * COIN, 0}));
    // The same transaction now arrives in a block, so its 5 coins move from unconfirmed to
    // confirmed instead of being counted twice.
    CBlock block = Mine({txPayment});
    EXPECT_EQ(Balances(), (CBalances{5 * COIN, 0, 0}));

    // A spend to a foreign key marks the spent output.
    CKey keyChange;
    // The change key is a new one added to the wallet first; without it the second output of the
    // spend would be as foreign as the first.
    keyChange.MakeNewKey(true);
    ASSERT_TRUE(pwallet->AddKey(keyChange));
    CScript scriptChange;
    AssignDestination(scriptChange, keyChange.GetPubKey().ComputeKeyID());
    // Output 0 of 3 coins pays 1 to the foreign script and 1 back as change; the remaining coin is
    // the fee.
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
    // With its confirmed parent stored alongside, the wallet's own unconfirmed spend counts as
    // confirmed: the untouched 2 coins plus 1 of change make 3, and nothing is left unconfirmed.
    pwallet->mapWallet.at(txSpend.GetId()).vSupportingTxs = {pwallet->mapWallet.at(txPayment.GetId())};
    EXPECT_EQ(pwallet->GetBalance(), 3 * COIN);
    EXPECT_EQ(pwallet->GetUnconfirmedBalance(), 0);
}

TEST_F(Wallet, SmallIncomingOutputsAreNotTheWalletsOwnButCountOnceHeld) {
    LOCK(cs_main);
    // One unit below nMinInput is refused and exactly nMinInput is accepted further down, so the
    // floor is inclusive.
    const CTransaction txSmall = Payment({nMinInput - 1}, 1);
    EXPECT_FALSE(pwallet->IsMine(txSmall));
    EXPECT_FALSE(pwallet->AddToWalletIfMine(txSmall, nullptr, true));
    EXPECT_EQ(pwallet->mapWallet.count(txSmall.GetId()), 0u);
    const CTransaction txEnough = Payment({nMinInput}, 2);
    EXPECT_TRUE(pwallet->AddToWalletIfMine(txEnough, nullptr, true));

    // Spending wallet coins brings a small output in, and it counts.
    const CTransaction txSpend = Spend(txEnough, {0}, {CTxOut(999999, scriptPayToKey)});
    // IsMine on a transaction looks at its outputs with the floor applied, so it says no here.
    // AddToWalletIfMine still takes the transaction because its input spends a coin the wallet
    // holds.
    EXPECT_FALSE(pwallet->IsMine(txSpend));
    EXPECT_TRUE(pwallet->AddToWalletIfMine(txSpend, nullptr, true));
    LOCK(pwallet->cs_wallet);
    // Credit has no such floor: the full 999999 counts.
    EXPECT_EQ(pwallet->GetCredit(txSpend), 999999);
    // The spend used up the output of txEnough, so the small output is all that remains in the
    // total.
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
    // The payment has outputs 0 and 1. Index 1 is owned, index 2 is one past the end, and the last
    // row names a transaction the wallet does not hold; both misses give false and a debit of zero
    // rather than an exception.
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
    // The two outputs add up to 1.2e18, which still fits in a signed 64-bit integer, so the
    // exceptions below come from the range check and not from a wrapped sum.
    const CTransaction txBig = Payment({600000000000000000LL, 600000000000000000LL});
    CWalletTx& wtxBig = Add(txBig);
    const CTransaction txSpendBig = Spend(txBig, {0, 1}, {});
    struct CCase {
        std::function<void()> f;
        std::string strError;
    };
    // The second row pays a foreign script and still throws, so GetCredit checks the range before
    // it asks whose output it is. Each message names the routine that found the bad amount, which
    // tells the credit, debit and available-credit paths apart.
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
    // The upper bound is inclusive: MONEY_LIMIT passes where one more threw.
    EXPECT_EQ(pwallet->GetCredit(CTxOut(MONEY_LIMIT, scriptPayToKey)), MONEY_LIMIT);
    // A failed sum is not cached.
    EXPECT_FALSE(wtxBig.fAvailableCreditCached);
}

TEST_F(Wallet, ChangeIsAWalletDestinationWithoutAnAddressBookEntry) {
    CDestination dest;
    ASSERT_TRUE(DestinationFromScript(scriptPayToKey, dest));
    // Three outputs are tried while the address book has no entry for the wallet's key: only the
    // one paying that key is change, not the foreign one and not a bare OP_1 script.
    EXPECT_TRUE(pwallet->IsChangeOutput(CTxOut(COIN, scriptPayToKey)));
    EXPECT_FALSE(pwallet->IsChangeOutput(CTxOut(COIN, ForeignScript())));
    EXPECT_FALSE(pwallet->IsChangeOutput(CTxOut(COIN, CScript() << OP_1)));
    // Having an entry is what matters: the same output stops being change as soon as its
    // destination is in the book.
    pwallet->mapAddressBook[dest] = "";
    EXPECT_FALSE(pwallet->IsChangeOutput(CTxOut(COIN, scriptPayToKey)));
}

TEST_F(Wallet, OfferedAgainAKnownTransactionMergesItsBlockAndSignalsEachTime) {
    std::vector<std::pair<uint256, ChangeType>> vSignals;
    pwallet->TransactionChangedSignal.connect(
        [&](CWallet*, const uint256& hash, ChangeType change) { vSignals.emplace_back(hash, change); });
    const CTransaction tx = Payment({COIN});
    const uint256 hash = tx.GetId();
    // The counter runs on across wallet writes, so only the difference from this point means
    // anything.
    const uint32_t nWritesBefore = nWalletUpdateCount;
    {
        LOCK(cs_main);
        EXPECT_TRUE(pwallet->AddToWalletIfMine(tx, nullptr, true));
        // The last argument decides what happens to a transaction already held: false turns the
        // offer down without a signal, true merges it.
        EXPECT_FALSE(pwallet->AddToWalletIfMine(tx, nullptr, false));
        EXPECT_TRUE(pwallet->AddToWalletIfMine(tx, nullptr, true));
    }
    EXPECT_EQ(nWalletUpdateCount - nWritesBefore, 1u);  // only the insertion wrote
    CBlock block = Mine({tx});
    // The block gave the held entry a hash and position it lacked, and that change is worth a
    // second write.
    EXPECT_EQ(nWalletUpdateCount - nWritesBefore, 2u);
    // Three signals for four offers: the insertion, the repeat that wrote nothing, and the mined
    // block. The offer that was turned down gives none.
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
    // Three signals so far plus one for the held hash; the unknown hash 99 adds nothing.
    EXPECT_EQ(vSignals.size(), 4u);
    CWalletTx wtxUntouched;
    // A marker value, to show that a failed lookup leaves the caller's object as it was.
    wtxUntouched.nReceivedTime = 7;
    EXPECT_FALSE(pwallet->GetWalletTx(uint256(99), wtxUntouched));
    EXPECT_EQ(wtxUntouched.nReceivedTime, 7u);

    // An input naming a missing output of a held transaction is an error.
    LOCK(cs_main);
    // The transaction has a single output, so index 5 is out of range. Marking an output spent
    // throws here, while IsMine and GetDebit on an input just answer no.
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { pwallet->WalletUpdateSpent(Spend(tx, {5}, {})); }),
              "CWalletTx::IsSpent() : nOut out of range");
}

TEST_F(Wallet, BlockLineShowsTheHeldCoinbase) {
    CBlock blockMine = Mine({Coinbase(50 * COIN, 1)});
    CBlock blockOther;
    {
        LOCK(cs_main);
        // Adding straight to the chain does not offer the block to the wallet, so its payment is
        // not held even though it pays the wallet's key.
        blockOther = pchain->AddBlock({Payment({COIN}, 9)});
    }
    Extend(1);
    ClearLog();
    LOCK(cs_main);
    pwallet->PrintForBlock(blockMine);
    pwallet->PrintForBlock(blockOther);
    // The coinbase block has two blocks on top of it, hence depth 3, and 47 more are needed to
    // reach the 50 at which a coinbase becomes confirmed. The other block adds no entry of its
    // own.
    EXPECT_EQ(Log(), "    mine:  3  47  0\n\n");
}

TEST_F(Wallet, FileVersionAndName) {
    // 10499 is just under the lowest accepted version, 10500, and a refusal leaves the limit
    // unchanged.
    EXPECT_FALSE(pwallet->SetMaxFileVersion(10499));
    EXPECT_EQ(pwallet->nMaxFormatVersion, WALLET_FORMAT_BASE);
    EXPECT_TRUE(pwallet->SetMaxFileVersion(10500));
    EXPECT_TRUE(pwallet->SetMaxFileVersion(WALLET_FORMAT_COMPRESSED_KEYS));
    EXPECT_EQ(pwallet->nMaxFormatVersion, WALLET_FORMAT_COMPRESSED_KEYS);
    std::string strName;
    EXPECT_TRUE(pwallet->GetWalletFileName(strName));
    EXPECT_EQ(strName, "wallet.dat");
    // Without a file the call returns false and must not touch the caller's string.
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
        // A pool key lives in three places: the key in the wallet, the entry in the file and the
        // index in setKeyPool. Reserving picks an index from the set and needs the matching
        // record, so the three are filled together.
        for (int64_t i = 1; i <= 2; i++) {
            CKey keyPool;
            keyPool.MakeNewKey(true);
            ASSERT_TRUE(pwallet->AddKey(keyPool));
            vKeys.push_back(keyPool.GetPubKey());
            ASSERT_TRUE(walletdb.WritePool(i, CKeyPoolEntry(keyPool.GetPubKey())));
            pwallet->setKeyPool.insert(i);
        }
        // The default key is the fallback when the pool is empty; setting it lets the last check
        // tell a real pool key from that fallback.
        pwallet->vchDefaultKey = key.GetPubKey();
    }
    {
        // Leaving the scope without KeepKey gives the key back, which is why the next reservation
        // gets index 1 again.
        CReserveKey reservekey(pwallet.get());
        EXPECT_EQ(reservekey.GetReservedKey(), vKeys[0]);
        EXPECT_EQ(reservekey.GetPoolIndex(), 1);
    }  // returned
    {
        CReserveKey reservekey(pwallet.get());
        EXPECT_EQ(reservekey.GetReservedKey(), vKeys[0]);
        // Keeping the key removes its record from the file for good, as the failed read below
        // shows.
        reservekey.KeepKey();
    }
    CKeyPoolEntry entry;
    EXPECT_FALSE(CWalletDB("wallet.dat", "r").ReadPool(1, entry));
    // This reservation stays open to the end of the test, so index 2 is still taken when the third
    // one asks and gets 3.
    CReserveKey reservekey2(pwallet.get());
    EXPECT_EQ(reservekey2.GetReservedKey(), vKeys[1]);
    // Reserving topped the pool up behind the two written entries, so it never ran empty.
    CReserveKey reservekey3(pwallet.get());
    EXPECT_NE(reservekey3.GetReservedKey(), key.GetPubKey());
    EXPECT_EQ(reservekey3.GetPoolIndex(), 3);
}

}  // namespace

namespace {

using testwallet::CFileRecords;

TEST_F(Wallet, EachOfferIsLoggedAndOnlyChangesAreStored) {
    const CTransaction tx = Payment({COIN}, 3);
    const std::string strShort = tx.GetId().ToHex().substr(0, 10);
    std::vector<ChangeType> vChanges;
    pwallet->TransactionChangedSignal.connect([&](CWallet*, const uint256&, ChangeType change) { vChanges.push_back(change); });
    LOCK(cs_main);
    ClearLog();
    ASSERT_TRUE(pwallet->AddToWalletIfMine(tx, nullptr, true));
    const uint32_t nWritesAfterFirst = nWalletUpdateCount;
    ASSERT_TRUE(pwallet->AddToWalletIfMine(tx, nullptr, true));
    EXPECT_EQ(nWalletUpdateCount, nWritesAfterFirst);
    // The block goes onto the chain without reaching the wallet and is then offered by hand, so
    // the log holds exactly three offers.
    CBlock block = pchain->AddBlock({tx});
    ASSERT_TRUE(pwallet->AddToWalletIfMine(tx, &block, true));
    // The ending tells the outcome: new for an insertion, nothing for a repeat without changes,
    // update for a merge that changed something. The signal is coarser and reports the second
    // offer as an update too.
    EXPECT_EQ(Log(), "AddToWallet " + strShort + "  new\nAddToWallet " + strShort + "  \nAddToWallet " + strShort + "  update\n");
    EXPECT_EQ(vChanges, (std::vector<ChangeType>{CHANGE_NEW, CHANGE_UPDATED, CHANGE_UPDATED}));
    // Reading the file itself shows that the merged block hash was stored and not only kept in
    // memory.
    const auto mapStored = CFileRecords().All<uint256, CWalletTx>("tx");
    EXPECT_EQ(mapStored.at(tx.GetId()).hashContainingBlock, block.GetHash());

    // A copy without a position but with a block hash brings only the hash.
    CWalletTx wtxHashOnly(pwallet.get(), tx);
    wtxHashOnly.hashContainingBlock = uint256(77);
    ASSERT_TRUE(pwallet->AddToWallet(wtxHashOnly));
    const CWalletTx& wtxHeld = pwallet->mapWallet.at(tx.GetId());
    EXPECT_EQ(wtxHeld.hashContainingBlock, uint256(77));
    EXPECT_EQ(wtxHeld.nPosInBlock, 0);

    // A failed write keeps the merged entry in memory and ends before the signal.
    setWalletFaultsForTest = {"tx"};
    CWalletTx wtxCreated(pwallet.get(), tx);
    wtxCreated.fCreatedByWallet = true;
    EXPECT_FALSE(pwallet->AddToWallet(wtxCreated));
    setWalletFaultsForTest.clear();
    EXPECT_TRUE(pwallet->mapWallet.at(tx.GetId()).fCreatedByWallet);
    // Three offers and the hash-only copy make four; the failed write adds no fifth.
    EXPECT_EQ(vChanges.size(), 4u);
}

TEST_F(Wallet, SpentFlagsOnlyEverMergeIn) {
    struct CCase {
        std::vector<int64_t> vValues;
        std::vector<char> vfStored, vfCopy, vfAfter;
        bool fUpdated;
    };
    // Flags are joined position by position: 0,1 with 1,0 gives 1,1. In the last row the copy's 0
    // does not clear a stored 1, so nothing changes and no update is reported.
    const std::vector<CCase> vCases = {
        {{COIN, COIN}, {0, 1}, {1, 0}, {1, 1}, true},
        {{COIN}, {0}, {1, 1, 1}, {1}, true},  // the stored length stays
        {{COIN, COIN}, {1, 1}, {0, 1}, {1, 1}, false},
    };
    // Two rows have the same amounts, so the salt is what gives each row a transaction of its own.
    uint32_t nSalt = 10;
    for (const CCase& c : vCases) {
        const CTransaction tx = Payment(c.vValues, nSalt++);
        CWalletTx& wtx = Add(tx);
        wtx.vfSpent = c.vfStored;
        CWalletTx wtxCopy(pwallet.get(), tx);
        wtxCopy.vfSpent = c.vfCopy;
        ClearLog();
        LOCK(cs_main);
        ASSERT_TRUE(pwallet->AddToWallet(wtxCopy));
        EXPECT_EQ(pwallet->mapWallet.at(tx.GetId()).vfSpent, c.vfAfter);
        EXPECT_EQ(Log().find("update") != std::string::npos, c.fUpdated) << Log();
    }

    // A spend of an output marked spent already changes nothing and says nothing.
    const CTransaction txPaid = Payment({COIN, COIN}, 20);
    Add(txPaid).vfSpent = {1, 0};
    ClearLog();
    LOCK(cs_main);
    pwallet->WalletUpdateSpent(Spend(txPaid, {0}, {}));
    EXPECT_EQ(Log(), "");
    pwallet->WalletUpdateSpent(Spend(txPaid, {1}, {}));
    // The amount is the total of the transaction, 1 + 1 = 2.00, although only the second output of
    // 1 is being marked.
    EXPECT_EQ(Log(), "WalletUpdateSpent found spent coin 2.00hv " + txPaid.GetId().ToHex() + "\n");
    EXPECT_EQ(pwallet->mapWallet.at(txPaid.GetId()).vfSpent, (std::vector<char>{1, 1}));
}

TEST_F(Wallet, EveryPaymentToTheDefaultKeyReplacesItFromThePool) {
    std::vector<std::pair<CDestination, ChangeType>> vBookChanges;
    pwallet->AddressBookChangedSignal.connect(
        [&](CWallet*, const CDestination& dest, const std::string& strLabel, bool fMine, ChangeType change) {
            EXPECT_EQ(strLabel, "");
            EXPECT_TRUE(fMine);
            vBookChanges.emplace_back(dest, change);
        });
    LOCK2(cs_main, pwallet->cs_wallet);
    ASSERT_TRUE(pwallet->SetDefaultKey(key.GetPubKey()));
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    // Both entries are read before the payment arrives, because using a pool key takes it out of
    // the pool.
    const CKeyPoolEntry entry1 = CFileRecords().All<int64_t, CKeyPoolEntry>("pool").at(1);
    const CKeyPoolEntry entry2 = CFileRecords().All<int64_t, CKeyPoolEntry>("pool").at(2);

    // Both outputs pay the old default key: two keys leave the pool, the second stays default.
    Add(Payment({COIN, 2 * COIN}, 30));
    // Output 0 makes key 1 the default and output 1 then makes it key 2. The second still matches
    // because outputs are compared with the default key held when the payment came in, not with
    // the one just installed.
    EXPECT_EQ(pwallet->vchDefaultKey, entry2.vchPubKey);
    EXPECT_EQ(CFileRecords().Single<CPublicKey>("defaultkey"), entry2.vchPubKey);
    const CDestination dest1 = entry1.vchPubKey.ComputeKeyID(), dest2 = entry2.vchPubKey.ComputeKeyID();
    // Each new default key also gets an address book entry, one signal per key, with the same
    // entries in memory and in the file.
    EXPECT_EQ(vBookChanges, (std::vector<std::pair<CDestination, ChangeType>>{{dest1, CHANGE_NEW}, {dest2, CHANGE_NEW}}));
    EXPECT_EQ(pwallet->mapAddressBook.at(dest1), "");
    EXPECT_EQ((CFileRecords().All<std::string, std::string>("name")),
              (std::map<std::string, std::string>{{CPaymentAddress(dest1).ToString(), ""}, {CPaymentAddress(dest2).ToString(), ""}}));
    EXPECT_EQ(pwallet->setKeyPool.count(1) + pwallet->setKeyPool.count(2), 0u);

    // A payment to another key leaves the default key alone; a failed default-key write too.
    const CPublicKey vchDefault = pwallet->vchDefaultKey;
    // The fixture's key is no longer the default by now, so paying it is an ordinary receipt.
    Add(Payment({COIN}, 31));
    EXPECT_EQ(pwallet->vchDefaultKey, vchDefault);
    setWalletFaultsForTest = {"defaultkey"};
    // The default key in memory survives a failed write, unlike an address book label, which
    // changes in memory even when its write fails.
    EXPECT_FALSE(pwallet->SetDefaultKey(key.GetPubKey()));
    setWalletFaultsForTest.clear();
    EXPECT_EQ(pwallet->vchDefaultKey, vchDefault);
}

TEST_F(Wallet, AddressBookLabelsSignalTheirChangeAndKeepTheFileInStep) {
    std::vector<ChangeType> vChanges;
    pwallet->AddressBookChangedSignal.connect(
        [&](CWallet*, const CDestination&, const std::string&, bool, ChangeType change) { vChanges.push_back(change); });
    const CDestination dest = key.GetPubKey().ComputeKeyID();
    const std::string strAddress = CPaymentAddress(dest).ToString();
    LOCK(pwallet->cs_wallet);
    EXPECT_TRUE(pwallet->SetAddressBookLabel(dest, "savings"));
    // Setting the same label again still succeeds and signals an update, but the file keeps a
    // single record.
    EXPECT_TRUE(pwallet->SetAddressBookLabel(dest, "savings"));
    EXPECT_EQ((CFileRecords().All<std::string, std::string>("name")), (std::map<std::string, std::string>{{strAddress, "savings"}}));
    EXPECT_TRUE(pwallet->EraseAddressBookLabel(dest));
    EXPECT_TRUE(pwallet->EraseAddressBookLabel(dest));  // nothing to erase still succeeds and signals
    EXPECT_EQ(CFileRecords().Count("name"), 0u);
    EXPECT_EQ(vChanges, (std::vector<ChangeType>{CHANGE_NEW, CHANGE_UPDATED, CHANGE_DELETED, CHANGE_DELETED}));

    // Memory changes first, so a failed write still leaves the label in place.
    setWalletFaultsForTest = {"name"};
    EXPECT_FALSE(pwallet->SetAddressBookLabel(dest, "x"));
    setWalletFaultsForTest.clear();
    EXPECT_EQ(pwallet->mapAddressBook.at(dest), "x");
    pwallet->fHasFile = false;
    // A wallet without a file reports failure here too, yet the new label is already in memory, so
    // false does not mean that nothing changed.
    EXPECT_FALSE(pwallet->SetAddressBookLabel(dest, "y"));
    EXPECT_EQ(pwallet->mapAddressBook.at(dest), "y");
}

TEST_F(Wallet, ErasingATransactionRemovesItsRecordOnly) {
    const CTransaction tx = Payment({COIN}, 40);
    Add(tx);
    std::vector<ChangeType> vChanges;
    pwallet->TransactionChangedSignal.connect([&](CWallet*, const uint256&, ChangeType change) { vChanges.push_back(change); });
    const uint32_t nWritesBefore = nWalletUpdateCount;
    // Erasing an unknown hash counts as success but writes nothing and leaves the other record
    // alone.
    EXPECT_TRUE(pwallet->EraseWalletTransaction(uint256(12345)));
    EXPECT_EQ(nWalletUpdateCount, nWritesBefore);
    EXPECT_EQ(CFileRecords().Count("tx"), 1u);
    EXPECT_TRUE(pwallet->EraseWalletTransaction(tx.GetId()));
    EXPECT_EQ(pwallet->mapWallet.count(tx.GetId()), 0u);
    EXPECT_EQ(CFileRecords().Count("tx"), 0u);
    // Neither erase raises a signal, so listeners do not learn of a removal this way.
    EXPECT_TRUE(vChanges.empty());
    pwallet->fHasFile = false;
    EXPECT_FALSE(pwallet->EraseWalletTransaction(tx.GetId()));
}

TEST_F(Wallet, RescanningATransactionTheIndexLacksAddsNothing) {
    { CTxDB txdb("cr+"); }
    const CTransaction tx = Payment({COIN}, 50);
    Add(tx);
    LOCK(cs_main);
    // The second hash is held by the wallet but has no index entry. The rescan goes by the index,
    // so both come back false and the held entry stays as the only one.
    for (const uint256& hash : {uint256(5), tx.GetId()}) EXPECT_FALSE(pwallet->RescanTransaction(hash)) << hash.ToHex();
    EXPECT_EQ(pwallet->mapWallet.size(), 1u);
}

// The wallet tells the network which of its transactions it made itself: those wait for the
// trickle pass, while a received one whose salted hash lets it through goes out at once.
TEST_F(Wallet, OwnPaymentsWaitForTheTricklePassAndTheLockedStateIsTheWallets) {
    std::set<uint256> setOwn, setReceived;
    for (uint32_t n = 0; n < 128; n++) {
        // Add returns the held entry itself, so setting the flag here changes what the wallet
        // later reports. Even numbers become own payments and odd ones received, 64 of each.
        CWalletTx& wtx = Add(Payment({COIN}, n));
        wtx.fCreatedByWallet = n % 2 == 0;
        (wtx.fCreatedByWallet ? setOwn : setReceived).insert(wtx.GetId());
    }
    EXPECT_EQ(pwallet->IsTxCreatedHere(*setOwn.begin()), std::optional<bool>(true));
    EXPECT_EQ(pwallet->IsTxCreatedHere(*setReceived.begin()), std::optional<bool>(false));
    // An unknown transaction yields no answer at all, which is distinct from a known one that was
    // received.
    EXPECT_EQ(pwallet->IsTxCreatedHere(uint256(12345)), std::nullopt);

    // Registering the wallet lets the network code ask it about each transaction; the matching
    // DetachWallet follows once the passes are done.
    AttachWallet(pwallet.get());
    CPeer peer{platform::INVALID_SOCKET, testaddr::PeerAddress(testaddr::IPv4(1, 2, 3, 4), 33112), "", true};
    peer.nVersion = 60001;
    // Takes a copy of the hashes still queued for the peer, under its inventory lock. Whatever is
    // still there after a pass was held back.
    const auto fnQueued = [&] {
        LOCK(peer.cs_inventory);
        std::set<uint256> setQueued;
        for (const CInv& inv : peer.vInvToSend) setQueued.insert(inv.hash);
        return setQueued;
    };
    for (const std::set<uint256>* pset : {&setOwn, &setReceived})
        for (const uint256& hash : *pset) peer.QueueInventory(CInv(INV_TX, hash));
    // The first pass is not a trickle pass: every own payment must stay queued, while some
    // received ones leave.
    EXPECT_TRUE(SendMessages(&peer, false));
    const std::set<uint256> setHeld = fnQueued();
    for (const uint256& hash : setOwn) EXPECT_TRUE(setHeld.contains(hash)) << hash.ToHex();
    // About one received transaction in four passes the salted hash; 64 all failing is not luck.
    size_t nReceivedSent = 0;
    for (const uint256& hash : setReceived) nReceivedSent += !setHeld.contains(hash);
    // If three in four are held back, all 64 staying has a chance of about 0.75^64, or one in a
    // hundred million.
    EXPECT_GT(nReceivedSent, 0u);
    // The trickle pass sends everything that waited, own payments included, and leaves the queue
    // empty.
    EXPECT_TRUE(SendMessages(&peer, true));
    EXPECT_TRUE(fnQueued().empty());
    DetachWallet(pwallet.get());

    EXPECT_FALSE(pwallet->IsWalletLocked());
    CWallet walletLocked("wallet.dat");
    // Switching a second wallet to encrypted keys without supplying a master key leaves it locked
    // at once, whereas the fixture's unencrypted wallet is never locked here.
    ASSERT_TRUE(walletLocked.SwitchToCrypted());
    EXPECT_TRUE(walletLocked.IsWalletLocked());
}

}  // namespace
