// The wallet listings through the command table, over a wallet on a fabricated chain: entry
// categories and their order, the time order and window of listtransactions, the account
// filters, listsinceblock's block and target, gettransaction's amounts.

#include "rpc/rpclistings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/clock.h"
#include "keys/base58.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "tests/support/rpc/testhandlers.h"
#include "tests/support/wallet/testwallet.h"
#include "wallet/walletdb.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorCodeOf;
using testhandlers::ErrorOf;
using Keys = std::vector<std::string>;
using testhandlers::MemberNames;

std::string Address(const CScript& script) {
    CDestination dest;
    EXPECT_TRUE(DestinationFromScript(script, dest));
    return CPaymentAddress(dest).ToString();
}

// The wallet's own key (unlabelled: the default account, and change when a payment of the
// wallet's pays it) and a second key labelled "alice".
class WalletListings : public testhandlers::CMainWalletTest {
protected:
    static constexpr int64_t nNow = 1400000000;
    CKey keyAlice;
    CScript scriptAlice;

    void SetUp() override {
        CMainWalletTest::SetUp();
        SetOverrideTime(nNow);
        // The file is new; entry numbers from 1 keep the file's order of accounting entries the
        // order they were written in (it sorts by the little-endian bytes of the number).
        nAccountEntryNumber = 0;
        keyAlice.MakeNewKey(true);
        ASSERT_TRUE(pwallet->AddKey(keyAlice));
        AssignDestination(scriptAlice, keyAlice.GetPubKey().ComputeKeyID());
        {
            LOCK(pwallet->cs_wallet);
            ASSERT_TRUE(pwallet->SetAddressBookLabel(keyAlice.GetPubKey().ComputeKeyID(), "alice"));
        }
    }

    // A payment from outside to script, unique by nSalt.
    static CTransaction PaymentTo(const CScript& script, int64_t nValue, uint32_t nSalt) {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(0xabc00000u + nSalt), 0), CScript() << OP_1);
        tx.vout.emplace_back(nValue, script);
        return tx;
    }
    // The listing of (category, amount in coins, account) per entry, for comparing orders.
    struct CEntry {
        std::string strCategory;
        double dAmount;
        std::string strAccount;
        bool operator==(const CEntry&) const = default;
    };
    static std::vector<CEntry> Summary(const CJsonValue& list) {
        std::vector<CEntry> v;
        for (const CJsonValue& entry : list.GetArray())
            v.push_back({entry.GetObj()["category"].GetStr(), entry.GetObj()["amount"].GetReal(),
                         entry.GetObj()["account"].GetStr()});
        return v;
    }
    static CJsonValue List(const CJsonArray& params) { return Call("listtransactions", params); }
};

// Coinbase entries by depth: 0 confirmations is an orphan, then immature up to 49, generated from
// 50; the amount is the credit either way, and the account is the default one.
TEST_F(WalletListings, CoinbaseCategoryFollowsItsDepth) {
    const CTransaction txCoinbase = Coinbase(50 * COIN, 1);
    Mine({txCoinbase});
    struct {
        int nTipHeight;
        const char* pszCategory;
        int nConfirmations;
    } const vCases[] = {
        {1, "immature", 1}, {49, "immature", 49}, {50, "generate", 50}, {0, "orphan", 0}, {51, "generate", 51},
    };
    for (const auto& c : vCases) {
        {
            LOCK(cs_main);
            while (pchain->chain.Last()->nChainHeight < c.nTipHeight) pchain->Extend(1);
            pchain->RewindTo(c.nTipHeight);
        }
        const CJsonArray list = List({}).GetArray();
        ASSERT_EQ(list.size(), 1u) << c.nTipHeight;
        const CJsonObject& entry = list[0].GetObj();
        EXPECT_EQ(entry["account"], CJsonValue("")) << c.nTipHeight;
        EXPECT_EQ(entry["category"], CJsonValue(c.pszCategory)) << c.nTipHeight;
        EXPECT_EQ(entry["amount"], CJsonValue(50.0)) << c.nTipHeight;
        EXPECT_EQ(entry["confirmations"], CJsonValue(c.nConfirmations)) << c.nTipHeight;
    }
}

// One payment of the wallet's with change, a payment to its own labelled key and an output
// without a destination: the change is in no list, the labelled output is both sent and
// received, every send carries the whole fee. Listed newest first and then reversed, so the
// entries of the transaction come out backwards in listtransactions, forwards in gettransaction.
TEST_F(WalletListings, EntriesOfOnePaymentForwardInDetailsBackwardInTheListing) {
    const CTransaction txFunding = Payment({10 * COIN}, 1);
    Mine({txFunding});
    const CScript scriptForeign1 = ForeignScript(), scriptForeign2 = ForeignScript();
    const CScript scriptNowhere = CScript() << OP_RETURN;
    const CTransaction txPay = Spend(txFunding, {0},
                                     {CTxOut(1 * COIN, scriptForeign1), CTxOut(2 * COIN, scriptForeign2),
                                      CTxOut(3 * COIN, scriptPayToKey), CTxOut(COIN / 2, scriptAlice),
                                      CTxOut(COIN / 4, scriptNowhere)});
    SetOverrideTime(nNow + 10);
    Add(txPay);  // fee 10 - 6.75 = 3.25

    const std::string strTxid = txPay.GetId().ToHex();
    const CJsonObject tx = Call("gettransaction", {strTxid}).GetObj();
    const CJsonArray& details = tx["details"].GetArray();
    const std::vector<std::string> vAddresses = {Address(scriptForeign1), Address(scriptForeign2), Address(scriptAlice),
                                                 "1Wh4bh"};  // version 0 and no payload
    const double vSent[] = {-1.0, -2.0, -0.5, -0.25};
    ASSERT_EQ(details.size(), 5u);
    for (size_t n = 0; n < 4; n++) {
        EXPECT_EQ(details[n], CJsonValue(CJsonObject{{"account", ""},
                                                     {"address", vAddresses[n]},
                                                     {"category", "send"},
                                                     {"amount", vSent[n]},
                                                     {"fee", -3.25}}))
            << n;
    }
    EXPECT_EQ(details[4], CJsonValue(CJsonObject{
                              {"account", "alice"}, {"address", Address(scriptAlice)}, {"category", "receive"}, {"amount", 0.5}}));

    const CJsonArray list = List({}).GetArray();
    const std::vector<CEntry> vExpected = {
        {"receive", 10.0, ""},  // the funding, older
        {"receive", 0.5, "alice"}, {"send", -0.25, ""}, {"send", -0.5, ""}, {"send", -2.0, ""}, {"send", -1.0, ""},
    };
    EXPECT_EQ(Summary(list), vExpected);
    // The long form: the transaction's fields after each entry's own.
    EXPECT_EQ(MemberNames(list[2].GetObj()),
              (Keys{"account", "address", "category", "amount", "fee", "confirmations", "txid", "time"}));
    EXPECT_EQ(list[2].GetObj()["txid"], CJsonValue(strTxid));
    EXPECT_EQ(list[2].GetObj()["time"], CJsonValue(nNow + 10));
    EXPECT_EQ(MemberNames(list[0].GetObj()), (Keys{"account", "address", "category", "amount",
                                                                 "confirmations", "blockhash", "blockindex", "txid", "time"}));
}

// Many items at one time: transactions in id order, then the accounting entries in the order the
// file lists them; an older and a newer item frame them. The window counts entries from the
// newest end.
TEST_F(WalletListings, TimeOrderKeepsInsertionOrderAmongEqualTimesAndTheWindowCountsFromTheNewest) {
    SetOverrideTime(nNow - 100);
    Add(Payment({COIN}, 100));
    SetOverrideTime(nNow);
    std::vector<std::pair<uint256, int64_t>> vSameTime;
    for (uint32_t n = 1; n <= 24; n++) {
        const int64_t nValue = n * COIN;
        vSameTime.emplace_back(Add(Payment({nValue}, n)).GetId(), nValue);
    }
    ASSERT_TRUE(Call("move", {"a", "b", 0.5}).GetBool());
    ASSERT_TRUE(Call("move", {"a", "b", 0.25}).GetBool());
    SetOverrideTime(nNow + 100);
    Add(Payment({COIN / 10}, 200));

    std::sort(vSameTime.begin(), vSameTime.end());
    std::vector<CEntry> vExpected = {{"receive", 1.0, ""}};
    for (const auto& [hash, nValue] : vSameTime) vExpected.push_back({"receive", static_cast<double>(nValue / COIN), ""});
    // By account, then by entry number.
    vExpected.push_back({"move", -0.5, "a"});
    vExpected.push_back({"move", -0.25, "a"});
    vExpected.push_back({"move", 0.5, "b"});
    vExpected.push_back({"move", 0.25, "b"});
    vExpected.push_back({"receive", 0.1, ""});
    const int nAll = static_cast<int>(vExpected.size());

    const CJsonValue all = List({"*", 1000});
    ASSERT_EQ(Summary(all), vExpected);
    EXPECT_EQ(MemberNames(all.GetArray()[nAll - 2].GetObj()),
              (Keys{"account", "category", "time", "amount", "otheraccount", "comment"}));
    EXPECT_EQ(all.GetArray()[nAll - 2].GetObj()["otheraccount"], CJsonValue("a"));

    // Default: the 10 newest.
    EXPECT_EQ(Summary(List({})), std::vector<CEntry>(vExpected.end() - 10, vExpected.end()));
    struct {
        int nCount;
        int nFrom;
        int nFirst;  // the window is vExpected[nFirst, nLast)
        int nLast;
    } const vCases[] = {
        {3, 2, nAll - 5, nAll - 2},
        {0, 0, 0, 0},
        {5, nAll, 0, 0},
        {5, nAll + 7, 0, 0},
        {5, nAll - 2, 0, 2},  // runs past the oldest: cut
        {INT_MAX, 0, 0, nAll},
        {INT_MAX, INT_MAX, 0, 0},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(Summary(List({"*", c.nCount, c.nFrom})),
                  std::vector<CEntry>(vExpected.begin() + c.nFirst, vExpected.begin() + c.nLast))
            << c.nCount << " " << c.nFrom;
    }

    EXPECT_EQ(ErrorOf("listtransactions", {"*", -1, -1}), MakeRPCError(RPCERR_PARAMETER, "Negative count"));
    EXPECT_EQ(ErrorOf("listtransactions", {"*", 1, -1}), MakeRPCError(RPCERR_PARAMETER, "Negative from"));
    EXPECT_EQ(ErrorCodeOf("listtransactions", {"*", "1"}), RPCERR_MISC);
    EXPECT_EQ(ErrorCodeOf("listtransactions", {0}), RPCERR_MISC);
}

// "*" lists every account and every accounting entry; "" the default account with every
// generated coin; a name its own receipts, payments and moves.
TEST_F(WalletListings, AccountFilters) {
    const CTransaction txCoinbase = Coinbase(50 * COIN, 1);
    const CTransaction txToAlice = PaymentTo(scriptAlice, 7 * COIN, 1);
    Mine({txCoinbase, txToAlice, Payment({2 * COIN}, 2)});
    Extend(50);
    SetOverrideTime(nNow + 1);
    CWalletTx& wtxFromAlice = Add(Spend(txToAlice, {0}, {CTxOut(6 * COIN, ForeignScript())}));
    wtxFromAlice.strFromAccount = "alice";
    SetOverrideTime(nNow + 2);
    ASSERT_TRUE(Call("move", {"alice", "", 1}).GetBool());

    struct {
        const char* pszAccount;
        std::vector<CEntry> vExpected;
    } const vCases[] = {
        {"*",
         {{"generate", 50.0, ""}, {"receive", 7.0, "alice"}, {"receive", 2.0, ""}, {"send", -6.0, "alice"},
          {"move", 1.0, ""}, {"move", -1.0, "alice"}}},
        {"", {{"generate", 50.0, ""}, {"receive", 2.0, ""}, {"move", 1.0, ""}}},
        {"alice", {{"receive", 7.0, "alice"}, {"send", -6.0, "alice"}, {"move", -1.0, "alice"}}},
        {"bob", {}},
    };
    for (const auto& c : vCases) {
        std::vector<CEntry> vListed = Summary(List({c.pszAccount, 100}));
        // The three transactions of the block share one time: only their own order is fixed.
        std::vector<CEntry> vExpected = c.vExpected;
        const auto nSameTime = std::count_if(vExpected.begin(), vExpected.end(), [](const CEntry& e) {
            return e.strCategory == "generate" || e.strCategory == "receive";
        });
        ASSERT_EQ(vListed.size(), vExpected.size()) << c.pszAccount;
        auto ByCategory = [](const CEntry& a, const CEntry& b) { return a.dAmount < b.dAmount; };
        std::sort(vListed.begin(), vListed.begin() + nSameTime, ByCategory);
        std::sort(vExpected.begin(), vExpected.begin() + nSameTime, ByCategory);
        EXPECT_EQ(vListed, vExpected) << c.pszAccount;
    }
}

TEST_F(WalletListings, SinceBlockByBlockAndTarget) {
    const CTransaction txAt1 = Payment({1 * COIN}, 1), txAt3 = Payment({3 * COIN}, 3);
    const CBlock block1 = Mine({txAt1});
    Extend(1);
    const CBlock block3 = Mine({txAt3});
    Extend(2);  // tip at 5
    const CTransaction txUnconfirmed = Payment({9 * COIN}, 9);
    Add(txUnconfirmed);
    auto Listed = [](const CJsonValue& result) {
        std::vector<double> v;
        for (const CJsonValue& entry : result.GetObj()["transactions"].GetArray())
            v.push_back(entry.GetObj()["amount"].GetReal());
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::string strTip = hashBestChain.ToHex();

    const CJsonValue all = Call("listsinceblock");
    EXPECT_EQ(Listed(all), (std::vector<double>{1, 3, 9}));
    EXPECT_EQ(all.GetObj()["lastblock"], CJsonValue(strTip));
    EXPECT_EQ(MemberNames(all.GetObj()), (Keys{"transactions", "lastblock"}));
    // Long form entries.
    EXPECT_EQ(all.GetObj()["transactions"].GetArray()[0].GetObj()["time"], CJsonValue(nNow));

    // The block itself and everything before it are left out; unconfirmed ones never are.
    EXPECT_EQ(Listed(Call("listsinceblock", {block1.GetHash().ToHex()})), (std::vector<double>{3, 9}));
    EXPECT_EQ(Listed(Call("listsinceblock", {"0x" + block3.GetHash().ToHex()})), (std::vector<double>{9}));
    // Unknown: the genesis block, so everything in a block above it.
    EXPECT_EQ(Listed(Call("listsinceblock", {std::string(64, 'e')})), (std::vector<double>{1, 3, 9}));
    EXPECT_EQ(Listed(Call("listsinceblock", {"not hex"})), (std::vector<double>{1, 3, 9}));

    struct {
        int nTarget;
        std::string strLast;
    } const vTargets[] = {
        {1, strTip},
        {2, pindexTip->pprev->GetBlockHash().ToHex()},
        {6, pindexGenesis->GetBlockHash().ToHex()},
        {7, std::string(64, '0')},
        {INT_MAX, std::string(64, '0')},
    };
    for (const auto& c : vTargets)
        EXPECT_EQ(Call("listsinceblock", {block1.GetHash().ToHex(), c.nTarget}).GetObj()["lastblock"], CJsonValue(c.strLast))
            << c.nTarget;
    for (int nTarget : {0, -1})
        EXPECT_EQ(ErrorOf("listsinceblock", {strTip, nTarget}), MakeRPCError(RPCERR_PARAMETER, "Invalid parameter"));
    // Further parameters are not looked at.
    EXPECT_EQ(Listed(Call("listsinceblock", {block3.GetHash().ToHex(), 1, "x", 4})), (std::vector<double>{9}));

    // A block that left the best chain stands for its ancestor on it: the new tip at 3.
    const std::string strBlock5 = strTip;
    {
        LOCK(cs_main);
        pchain->RewindTo(3);
    }
    EXPECT_EQ(Listed(Call("listsinceblock", {strBlock5})), (std::vector<double>{9}));
    EXPECT_EQ(Listed(Call("listsinceblock", {block1.GetHash().ToHex()})), (std::vector<double>{3, 9}));
}

TEST_F(WalletListings, TransactionAmountFeeFieldsAndDetails) {
    const CTransaction txReceived = PaymentTo(scriptAlice, 10 * COIN, 1);
    const CBlock block = Mine({Payment({COIN}, 2), txReceived});
    Extend(2);

    const CJsonObject received = Call("gettransaction", {txReceived.GetId().ToHex()}).GetObj();
    EXPECT_EQ(MemberNames(received), (Keys{"amount", "confirmations", "blockhash", "blockindex", "txid",
                                                         "time", "details"}));
    EXPECT_EQ(received["amount"], CJsonValue(10.0));
    EXPECT_EQ(received["confirmations"], CJsonValue(3));
    EXPECT_EQ(received["blockhash"], CJsonValue(block.GetHash().ToHex()));
    EXPECT_EQ(received["blockindex"], CJsonValue(1));
    EXPECT_EQ(received["details"], CJsonValue(CJsonArray{CJsonObject{
                                       {"account", "alice"}, {"address", Address(scriptAlice)}, {"category", "receive"}, {"amount", 10.0}}}));

    // 10 in: 4 to others, 5.5 change; the fee is 0.5.
    const CScript scriptForeign = ForeignScript();
    SetOverrideTime(nNow + 5);
    CWalletTx& wtxPaid = Add(Spend(txReceived, {0}, {CTxOut(4 * COIN, scriptForeign), CTxOut(55 * COIN / 10, scriptPayToKey)}));
    {
        LOCK(pwallet->cs_wallet);
        wtxPaid.mapFields["to"] = "the landlord";
        wtxPaid.mapFields["comment"] = "rent";
    }
    const CJsonObject paid = Call("gettransaction", {"  0x" + wtxPaid.GetId().ToHex() + " trailing"}).GetObj();
    EXPECT_EQ(MemberNames(paid), (Keys{"amount", "fee", "confirmations", "txid", "time", "comment", "to",
                                                     "details"}));
    EXPECT_EQ(paid["amount"], CJsonValue(-4.0));
    EXPECT_EQ(paid["fee"], CJsonValue(-0.5));
    EXPECT_EQ(paid["confirmations"], CJsonValue(0));
    EXPECT_EQ(paid["comment"], CJsonValue("rent"));
    EXPECT_EQ(paid["to"], CJsonValue("the landlord"));
    EXPECT_EQ(paid["details"], CJsonValue(CJsonArray{CJsonObject{{"account", ""},
                                                                 {"address", Address(scriptForeign)},
                                                                 {"category", "send"},
                                                                 {"amount", -4.0},
                                                                 {"fee", -0.5}}}));
    // The stored pairs also follow every listed entry.
    const CJsonArray list = List({}).GetArray();
    EXPECT_EQ(list.back().GetObj()["comment"], CJsonValue("rent"));

    EXPECT_EQ(ErrorOf("gettransaction", {std::string(64, '1')}),
              MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id"));
    EXPECT_EQ(ErrorCodeOf("gettransaction", {1}), RPCERR_MISC);
}

}  // namespace
