// Wallet transactions: the record's bytes and the rules of reading it back, spent flags, amounts,
// confirmation through stored ancestors, and peer request counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/hex.h"
#include "core/streams.h"
#include "tests/support/testutil.h"
#include "tests/support/wallet/testwallet.h"

namespace {

using testutil::ThrownText;

// Base fixture with byte helpers. They write through the same disk-type stream and version as each
// other, so a whole record and pieces of one can be compared or joined as plain strings.
class WalletTx : public testwallet::CWalletTest {
protected:
    static std::string Bytes(const CWalletTx& wtx) {
        CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ss << wtx;
        return ss.str();
    }
    // Serializes one value by itself, which lets a test build a record piece by piece, including
    // records that the wallet's own writer would not produce.
    template <typename T>
    static std::string BytesOf(const T& value) {
        CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ss << value;
        return ss.str();
    }
    // Parses a complete record and fails the test when bytes are left over, so a reader that stops
    // early is noticed even if the fields look right. Stream errors pass through to the caller,
    // which the short-record check depends on.
    static CWalletTx Read(const std::string& strBytes) {
        CDataStream ss(strBytes.data(), strBytes.data() + strBytes.size(), SERIAL_DISK, CLIENT_VERSION_NUMBER);
        CWalletTx wtx;
        ss >> wtx;
        EXPECT_TRUE(ss.empty());
        return wtx;
    }
};

TEST_F(WalletTx, WritesSpentFlagsAndAccountIntoTheFieldsAndLeavesTheObjectAlone) {
    CWalletTx wtx(pwallet.get(), Payment({COIN, 2 * COIN}));
    wtx.vfSpent = {0, 1};
    wtx.nReceivedTime = 0x01020304;

    // The cast picks the plain transaction's serialization, leaving out the merkle-branch part and
    // the wallet fields. Those are spelled out by hand below, so a change in their order or width
    // shows up here.
    const std::string strTxHex = HexEncode(BytesOf(static_cast<const CTransaction&>(wtx)));
    // Lengths and numbers are literal bytes: 0b is the 11 characters of "fromaccount", 3031 is the
    // text "01" for flags {0, 1}, and the time 0x01020304 appears low byte first as 04030201. The
    // map is sorted, so "fromaccount" comes before "spent".
    const std::string strExpectedHex = strTxHex + std::string(64, '0') + "00" + "ffffffff" + "00" +  // block, branch, index, ancestors
                                       "02" "0b" + HexEncode(std::string("fromaccount")) + "00" +    // the merged fields
                                       "05" + HexEncode(std::string("spent")) + "02" "3031" +
                                       "00" "00000000" "04030201" "00" "01";  // form, flags, time, created, any spent
    EXPECT_EQ(HexEncode(Bytes(wtx)), strExpectedHex);
    const std::vector<unsigned char> vchExpected = HexDecode(strExpectedHex);
    const std::string strExpected(vchExpected.begin(), vchExpected.end());
    // The two special keys went into a copy; finding them here would mean that writing had changed
    // the object.
    EXPECT_TRUE(wtx.mapFields.empty());

    // Read back: the same bytes again, the special keys out of the fields, no owner.
    const CWalletTx wtxRead = Read(strExpected);
    EXPECT_EQ(wtxRead.vfSpent, (std::vector<char>{0, 1}));
    EXPECT_TRUE(wtxRead.mapFields.empty());
    EXPECT_EQ(wtxRead.pwallet, nullptr);
    EXPECT_EQ(wtxRead.nReceivedTime, 0x01020304u);
    EXPECT_EQ(Bytes(wtxRead), strExpected);
}

TEST_F(WalletTx, ReadsSpentFlagsFromTheTextOrElseFromTheAnySpentByte) {
    struct CCase {
        std::map<std::string, std::string> mapFields;
        unsigned char nAnySpent;
        std::vector<char> vfExpected;
        std::string strAccount;
        std::map<std::string, std::string> mapLeft;
    };
    // The transaction has three outputs. Without a "spent" text the last byte decides for all of
    // them: 1 gives {1, 1, 1}, 0 gives {0, 0, 0}. With a text, that text wins and any character
    // but '0' counts as set, so "1x0" with byte 0 gives {1, 1, 0}. The text also sets the length:
    // "0101" yields four flags for three outputs.
    const std::vector<CCase> vCases = {
        {{}, 1, {1, 1, 1}, "", {}},
        {{}, 0, {0, 0, 0}, "", {}},
        {{{"spent", "1x0"}}, 0, {1, 1, 0}, "", {}},
        {{{"spent", ""}}, 1, {}, "", {}},
        {{{"spent", "0101"}}, 0, {0, 1, 0, 1}, "", {}},
        {{{"version", "7"}, {"fromaccount", "savings"}, {"comment", "hi"}}, 0, {0, 0, 0}, "savings", {{"comment", "hi"}}},
    };
    const CMerkleBranchTx txBase(Payment({COIN, COIN, COIN}));
    for (const CCase& c : vCases) {
        // The pieces must follow the exact order and widths of the wallet transaction's
        // serialization. Joining them by hand is needed because the normal writer adds "spent" and
        // "fromaccount" itself, so it could not leave them out.
        const std::string strRecord = BytesOf(txBase) + BytesOf(std::vector<CMerkleBranchTx>()) + BytesOf(c.mapFields) +
                                      BytesOf(std::vector<std::pair<std::string, std::string>>()) + BytesOf(uint32_t(0)) +
                                      BytesOf(uint32_t(0)) + BytesOf(false) + BytesOf(c.nAnySpent);
        // Starts with an owner and a different, one-output transaction, so the checks below prove
        // that reading replaces both.
        CWalletTx wtx(pwallet.get(), Payment({1}));
        CDataStream ss(strRecord.data(), strRecord.data() + strRecord.size(), SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ss >> wtx;
        SCOPED_TRACE(HexEncode(BytesOf(c.mapFields)));
        EXPECT_EQ(wtx.vfSpent, c.vfExpected);
        EXPECT_EQ(wtx.strFromAccount, c.strAccount);
        EXPECT_EQ(wtx.mapFields, c.mapLeft);
        EXPECT_EQ(wtx.pwallet, nullptr);
        EXPECT_EQ(wtx.GetId(), txBase.GetId());
        // "version" never goes back out.
        EXPECT_EQ(Bytes(wtx).find("version"), std::string::npos);
    }

    // A record cut short throws.
    const std::string strRecord = Bytes(CWalletTx(pwallet.get(), Payment({COIN})));
    // Dropping one byte removes just the final any-spent byte. Everything before it parses, so
    // this is the least damage a record can have, and it must still be refused.
    EXPECT_NE(ThrownText([&] { Read(strRecord.substr(0, strRecord.size() - 1)); }), "(nothing thrown)");
}

TEST_F(WalletTx, SpentFlagsCheckTheIndexAndOnlyEverGetSet) {
    CWalletTx wtx(pwallet.get(), Payment({COIN, COIN}));
    // With two outputs, index 2 is the first invalid one.
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { wtx.IsSpent(2); }), "CWalletTx::IsSpent() : nOut out of range");
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { wtx.MarkSpent(2); }), "CWalletTx::MarkSpent() : nOut out of range");
    // One flag for two outputs: output 0 reads its flag, output 1 has none and counts as unspent
    // instead of throwing.
    wtx.vfSpent = {1};
    EXPECT_TRUE(wtx.IsSpent(0));
    EXPECT_FALSE(wtx.IsSpent(1));

    // Marking sizes the flags to the outputs.
    wtx.vfSpent = {0, 0, 1, 1};
    // Four flags are cut to the two outputs before flag 0 is set, so the surplus ones at positions
    // 2 and 3 disappear and {1, 0} remains.
    wtx.MarkSpent(0);
    EXPECT_EQ(wtx.vfSpent, (std::vector<char>{1, 0}));

    // Merging sets flags over the shorter length; the stored length stays.
    wtx.vfSpent = {0, 1};
    // Flag 0 is taken from the new list, while the 0 at position 1 does not clear the stored 1.
    EXPECT_TRUE(wtx.MergeSpentFlags({1, 0}));
    EXPECT_EQ(wtx.vfSpent, (std::vector<char>{1, 1}));
    // Both overlapping flags are already set and the third lies past the stored length, so nothing
    // changes and the result is false.
    EXPECT_FALSE(wtx.MergeSpentFlags({1, 1, 1}));
    wtx.vfSpent = {0};
    EXPECT_TRUE(wtx.MergeSpentFlags({1, 1, 1}));
    EXPECT_EQ(wtx.vfSpent, (std::vector<char>{1}));
}

TEST_F(WalletTx, AvailableCreditSkipsSpentOutputsAndIsRecomputedWhenAFlagIsSet) {
    CWalletTx& wtx = Add(Payment({COIN, 2 * COIN}));
    LOCK2(cs_main, pwallet->cs_wallet);
    // This call fills the cache with 3 coins. Later calls use the cache by default, so they would
    // keep returning 3 if setting a flag did not invalidate it.
    EXPECT_EQ(wtx.GetAvailableCredit(), 3 * COIN);
    wtx.MarkSpent(1);
    EXPECT_EQ(wtx.GetAvailableCredit(), COIN);
    // Merging a flag invalidates too; the credit cache is left alone.
    EXPECT_TRUE(wtx.MergeSpentFlags({1, 1}));
    EXPECT_EQ(wtx.GetAvailableCredit(), 0);
    // Credit counts the wallet's outputs whether spent or not, so it stays at 3 coins while the
    // available credit has dropped to 0.
    EXPECT_EQ(wtx.GetCachedCredit(), 3 * COIN);
}

TEST_F(WalletTx, CoinbaseCreditWaitsForWalletMaturity) {
    CBlock block = Mine({Coinbase(50 * COIN, 1)});
    const uint256 hash = block.vtx[0].GetId();
    // The coinbase's own block counts as one confirmation, so nine more blocks make 10.
    Extend(9);
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        const CWalletTx& wtx = pwallet->mapWallet.at(hash);
        EXPECT_EQ(wtx.GetConfirmations(), 10);
        // Queried with the cache allowed while still immature; a zero remembered from here would
        // surface in the same query at 50 confirmations.
        EXPECT_EQ(wtx.GetAvailableCredit(true), 0);
        EXPECT_EQ(wtx.GetAvailableCredit(false), 0);
        EXPECT_EQ(wtx.GetCachedCredit(), 0);
    }
    Extend(40);
    LOCK2(cs_main, pwallet->cs_wallet);
    const CWalletTx& wtx = pwallet->mapWallet.at(hash);
    EXPECT_EQ(wtx.GetConfirmations(), 50);
    EXPECT_EQ(wtx.GetAvailableCredit(true), 50 * COIN);
    EXPECT_EQ(wtx.GetAvailableCredit(false), 50 * COIN);
}

// A payment of 6 coins of the wallet: 5 to a foreign key, 0.9 back to a wallet key, 0.1 fee.
class WalletPayment : public WalletTx {
protected:
    CKey keyChange;
    CScript scriptChange, scriptForeign;
    CTransaction txFunding, txPayment;

    // The base setup must run first because it provides the wallet. The change key is added
    // without an address book entry, which is what makes its output count as change. The funding
    // is mined, but the payment is only built, so each test decides when the wallet learns of it.
    void SetUp() override {
        WalletTx::SetUp();
        keyChange.MakeNewKey(true);
        ASSERT_TRUE(pwallet->AddKey(keyChange));
        AssignDestination(scriptChange, keyChange.GetPubKey().ComputeKeyID());
        scriptForeign = ForeignScript();
        txFunding = Payment({6 * COIN});
        Mine({txFunding});
        txPayment = Spend(txFunding, {0}, {CTxOut(5 * COIN, scriptForeign), CTxOut(9 * COIN / 10, scriptChange)});
    }
    // Fails the test when a script has no destination, so expected lists are not silently built
    // from an empty one.
    static CDestination Dest(const CScript& script) {
        CDestination dest;
        EXPECT_TRUE(DestinationFromScript(script, dest));
        return dest;
    }
};

TEST_F(WalletPayment, AmountsLeaveUnlabelledChangeOutAndCountLabelledOutputsBothWays) {
    CWalletTx& wtx = Add(txPayment);
    // Starting at -1, and the account at "x", shows that each result is really written, even when
    // it is zero or empty.
    int64_t nImmature = -1, nMature = -1, nFee = -1;
    CWalletTx::CAmountList listReceived, listSent;
    std::string strAccount = "x";
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        wtx.GetAmounts(nImmature, nMature, listReceived, listSent, nFee, strAccount);
    }
    // Debit minus total output: 6 - (5 + 0.9) = 0.1 coins. Change is left out of the sent list but
    // still lowers the fee.
    EXPECT_EQ(nFee, COIN / 10);
    EXPECT_EQ(nImmature, 0);
    EXPECT_EQ(nMature, 0);
    EXPECT_EQ(strAccount, "");
    EXPECT_EQ(listSent, (CWalletTx::CAmountList{{Dest(scriptForeign), 5 * COIN}}));
    EXPECT_TRUE(listReceived.empty());

    // An empty label makes the wallet's output a payment to itself: sent and received.
    {
        LOCK(pwallet->cs_wallet);
        pwallet->mapAddressBook[Dest(scriptChange)] = "";
    }
    EXPECT_FALSE(pwallet->IsChangeOutput(txPayment.vout[1]));
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        // The lists still hold the first call's entries. The foreign payment appears once below,
        // so the call empties them before filling.
        wtx.GetAmounts(nImmature, nMature, listReceived, listSent, nFee, strAccount);
    }
    EXPECT_EQ(listSent, (CWalletTx::CAmountList{{Dest(scriptForeign), 5 * COIN}, {Dest(scriptChange), 9 * COIN / 10}}));
    EXPECT_EQ(listReceived, (CWalletTx::CAmountList{{Dest(scriptChange), 9 * COIN / 10}}));

    // Per account: the label decides where the received output counts.
    wtx.strFromAccount = "savings";
    struct CCase {
        std::string strAccount;
        int64_t nReceived, nSent, nFee;
    };
    // The received 0.9 goes to the account labelling the destination, while the paying account
    // "savings" bears everything sent, 5 + 0.9 = 5.9, and the 0.1 fee. The other account is
    // charged nothing.
    for (const CCase& c : std::vector<CCase>{{"", 9 * COIN / 10, 0, 0}, {"savings", 0, 59 * COIN / 10, COIN / 10}}) {
        int64_t nGenerated = -1, nReceived = -1, nSent = -1, nAccountFee = -1;
        // Only cs_main is taken here, since the per-account query locks the wallet itself.
        LOCK(cs_main);
        wtx.GetAmountsForAccount(c.strAccount, nGenerated, nReceived, nSent, nAccountFee);
        EXPECT_EQ(nGenerated, 0) << c.strAccount;
        EXPECT_EQ(nReceived, c.nReceived) << c.strAccount;
        EXPECT_EQ(nSent, c.nSent) << c.strAccount;
        EXPECT_EQ(nAccountFee, c.nFee) << c.strAccount;
    }
}

TEST_F(WalletPayment, OutputWithoutADestinationIsSentToNoDestinationAndLogged) {
    // This script matches no destination form. It takes 4 of the 6 coins, leaving 2 as the fee.
    const CTransaction txOdd = Spend(txFunding, {0}, {CTxOut(4 * COIN, CScript() << OP_1 << OP_DROP)});
    CWalletTx& wtx = Add(txOdd);
    // Cleared after the transaction is added, because the whole log is compared below and must
    // hold just this one message.
    ClearLog();
    int64_t nImmature, nMature, nFee;
    CWalletTx::CAmountList listReceived, listSent;
    std::string strAccount;
    LOCK2(cs_main, pwallet->cs_wallet);
    wtx.GetAmounts(nImmature, nMature, listReceived, listSent, nFee, strAccount);
    EXPECT_EQ(listSent, (CWalletTx::CAmountList{{CNoDestination(), 4 * COIN}}));
    EXPECT_EQ(nFee, 2 * COIN);
    EXPECT_EQ(Log(), "CWalletTx::GetAmounts: Unknown transaction type found, txid " + txOdd.GetId().ToHex() + "\n");
}

TEST_F(WalletPayment, UnconfirmedSpendIsConfirmedOnlyThroughStoredAncestors) {
    // The payment stays unconfirmed; a child spends its change.
    CWalletTx& wtxParent = Add(txPayment);
    const CTransaction txChild = Spend(txPayment, {1}, {CTxOut(8 * COIN / 10, scriptForeign)});
    CWalletTx& wtxChild = Add(txChild);
    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_TRUE(pwallet->mapWallet.at(txFunding.GetId()).IsConfirmed());
    // The parent is in the wallet, yet that does not help: ancestors are looked up in
    // vSupportingTxs, which is still empty.
    EXPECT_FALSE(wtxChild.IsConfirmed());

    // The parent alone is not enough: its own input must be found among the ancestors too.
    wtxChild.vSupportingTxs = {CMerkleBranchTx(wtxParent)};
    EXPECT_FALSE(wtxChild.IsConfirmed());
    // Copied from the wallet's entry because that one carries the link to its block. The plain
    // txFunding has no block, so it would have no depth and the chain of ancestors would not end
    // in a confirmed one.
    CMerkleBranchTx txFundingInChain = pwallet->mapWallet.at(txFunding.GetId());
    wtxChild.vSupportingTxs.push_back(txFundingInChain);
    EXPECT_TRUE(wtxChild.IsConfirmed());
    // The parent has its own, empty list; ancestors stored with the child do not count for it.
    EXPECT_FALSE(wtxParent.IsConfirmed());

    // A lock time in the future makes any transaction unconfirmed.
    CTransaction txLocked = txChild;
    // Lock times from 500000000 up are read as seconds, not block heights, and the clock is set
    // one second short of this one. The input's sequence must also be lowered, since a transaction
    // whose inputs all have the maximum sequence ignores its lock time.
    txLocked.nLockTime = 500000000 + 1;
    txLocked.vin[0].nSequence = 0;
    CWalletTx wtxLocked(pwallet.get(), txLocked);
    wtxLocked.vSupportingTxs = wtxChild.vSupportingTxs;
    SetOverrideTime(500000000);
    EXPECT_FALSE(wtxLocked.IsConfirmed());
}

TEST_F(WalletTx, PeerRequestCountFollowsTheTransactionOrItsBlock) {
    CBlock block = Mine({Coinbase(50 * COIN, 1), Payment({COIN})});
    const uint256 hashBlock = block.GetHash();
    const uint256 hashCoinbase = block.vtx[0].GetId(), hashPayment = block.vtx[1].GetId();
    // Holds cs_wallet for the map lookup; the count takes the same lock again on this thread.
    auto Count = [&](const uint256& hash) {
        LOCK(pwallet->cs_wallet);
        return pwallet->mapWallet.at(hash).GetPeerRequestCount();
    };
    EXPECT_EQ(Count(hashCoinbase), -1);
    EXPECT_EQ(Count(hashPayment), -1);

    pwallet->StartTrackingPeerRequests(hashPayment);
    EXPECT_EQ(Count(hashPayment), 1);  // tracked, unasked, in an untracked block
    pwallet->StartTrackingPeerRequests(hashBlock);
    // With no requests of its own, the payment takes its block's count. The block is now tracked
    // at 0, which replaces the 1 reported while it was untracked.
    EXPECT_EQ(Count(hashPayment), 0);
    EXPECT_EQ(Count(hashCoinbase), 0);
    for (int i = 0; i < 3; i++) pwallet->CountPeerRequest(hashBlock);
    EXPECT_EQ(Count(hashPayment), 3);
    EXPECT_EQ(Count(hashCoinbase), 3);
    pwallet->CountPeerRequest(hashPayment);
    // A direct request takes precedence: the result is the payment's own 1, neither the block's 3
    // nor the sum of 4.
    EXPECT_EQ(Count(hashPayment), 1);

    // Requests for untracked hashes leave no entry.
    const size_t nTracked = pwallet->mapPeerRequests.size();
    pwallet->CountPeerRequest(uint256(12345));
    EXPECT_EQ(pwallet->mapPeerRequests.size(), nTracked);
}

TEST_F(WalletTx, WrittenRecordReadsBackFromTheFile) {
    CWalletTx& wtx = Add(Payment({COIN, COIN}));
    wtx.mapFields["comment"] = "rent";
    wtx.strFromAccount = "home";
    wtx.MarkSpent(0);
    ASSERT_TRUE(wtx.WriteToDisk());
    CWalletTx wtxRead;
    ASSERT_TRUE(CWalletDB("wallet.dat", "r").Read(std::make_pair(std::string("tx"), wtx.GetId()), wtxRead));
    // Comparing bytes covers every stored field at once; the owner and the caches are not part of
    // the record and may differ.
    EXPECT_EQ(Bytes(wtxRead), Bytes(wtx));
    EXPECT_EQ(wtxRead.strFromAccount, "home");
    EXPECT_EQ(wtxRead.vfSpent, (std::vector<char>{1, 0}));
}

}  // namespace
