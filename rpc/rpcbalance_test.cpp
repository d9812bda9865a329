#include "rpc/rpcbalance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "core/hex.h"
#include "keys/base58.h"
#include "keys/standard.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "tests/support/rpc/testhandlers.h"
#include "tests/support/wallet/testwallet.h"
#include "wallet/walletdb.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorOf;

// One wallet with every kind of entry the balance rules tell apart, on a fabricated chain of
// height 55 (coinbases mature at 50 confirmations):
//   CB1  coinbase 50 to K0 (unlabelled), height 1: mature
//   T1   10 to A1 ("a"), height 2, 54 deep; its output is spent by S
//   T2   3 to B1 ("b") and 1.5 to E1 (labelled ""), height 53, 3 deep
//   CB2  coinbase 50 to K0, height 54: immature
//   T3   unconfirmed: 2 to K0, 0.25 to B1, 0.005 to K0 (below the minimum input)
//   S    unconfirmed send from "a": T1's 10 pays 4 to F (foreign, labelled "f") and 5.9 change
//        to Kc (the wallet's, unlabelled), fee 0.1; its parent travels along, as the wallet's
//        own payments carry it
//   NF   unconfirmed, not final: 7 to A1, lock time at height 1000000, sequence 0
//   move of 4 from "b" to "c" (two accounting entries)
// C1 ("c") is the wallet's and never paid.
class BalanceTableTest : public testhandlers::CMainWalletTest {
protected:
    std::map<std::string, std::string> mapNames;  // address, txid or script hex -> fixture name
    std::map<std::string, CPaymentAddress> mapAddr;
    std::map<std::string, CTransaction> mapTx;

    void SetUp() override {
        CMainWalletTest::SetUp();

        for (const auto& [strName, strAccount] :
             std::vector<std::pair<std::string, std::string>>{{"A1", "a"}, {"B1", "b"}, {"C1", "c"}, {"E1", ""}})
            Name(strName, CPaymentAddress(Call("getnewaddress", {strAccount}).GetStr()));
        Name("K0", CPaymentAddress(key.GetPubKey().ComputeKeyID()));
        {
            LOCK(pwallet->cs_wallet);
            Name("Kc", CPaymentAddress(pwallet->GenerateNewKey().ComputeKeyID()));
        }
        CKey keyForeign;
        keyForeign.MakeNewKey(true);
        Name("F", CPaymentAddress(keyForeign.GetPubKey().ComputeKeyID()));
        Call("setaccount", {mapAddr["F"].ToString(), "f"});

        MineNamed("CB1", Coinbase(50 * COIN, 1));
        MineNamed("T1", PaymentTo({{"A1", 10 * COIN}}, 1));
        Extend(50);
        MineNamed("T2", PaymentTo({{"B1", 3 * COIN}, {"E1", 3 * COIN / 2}}, 2));
        MineNamed("CB2", Coinbase(50 * COIN, 2));
        Extend(1);

        AddNamed("T3", PaymentTo({{"K0", 2 * COIN}, {"B1", COIN / 4}, {"K0", COIN / 200}}, 3));
        {
            LOCK2(cs_main, pwallet->cs_wallet);
            const CTransaction txSend = Spend(mapTx["T1"], {0}, {CTxOut(4 * COIN, ScriptOf("F")),
                                                                 CTxOut(59 * COIN / 10, ScriptOf("Kc"))});
            CWalletTx wtx(pwallet.get(), txSend);
            wtx.strFromAccount = "a";
            wtx.fCreatedByWallet = true;
            wtx.vSupportingTxs.push_back(pwallet->mapWallet.at(mapTx["T1"].GetId()));
            ASSERT_TRUE(pwallet->AddToWallet(wtx));
            NameTx("S", txSend);
        }
        CTransaction txNotFinal = PaymentTo({{"A1", 7 * COIN}}, 4);
        txNotFinal.nLockTime = 1000000;
        txNotFinal.vin[0].nSequence = 0;
        AddNamed("NF", txNotFinal);

        CWalletDB walletdb(pwallet->strFileName);
        for (const auto& [strAccount, strOther, nAmount] :
             std::vector<std::tuple<std::string, std::string, int64_t>>{{"b", "c", -4 * COIN}, {"c", "b", 4 * COIN}}) {
            CAccountEntry entry;
            entry.strAccount = strAccount;
            entry.strOtherAccount = strOther;
            entry.nCreditDebit = nAmount;
            ASSERT_TRUE(walletdb.WriteAccountEntry(entry));
        }
    }
    void Name(const std::string& strName, const CPaymentAddress& addr) {
        mapAddr[strName] = addr;
        mapNames[addr.ToString()] = strName;
        mapNames[HexEncode(ScriptOf(strName))] = strName;
    }
    void NameTx(const std::string& strName, const CTransaction& tx) {
        mapTx[strName] = tx;
        mapNames[tx.GetId().ToHex()] = strName;
    }
    void MineNamed(const std::string& strName, const CTransaction& tx) {
        NameTx(strName, tx);
        Mine({tx});
    }
    void AddNamed(const std::string& strName, const CTransaction& tx) {
        NameTx(strName, tx);
        Add(tx);
    }
    CScript ScriptOf(const std::string& strName) {
        CScript script;
        AssignDestination(script, mapAddr.at(strName).GetDestination());
        return script;
    }
    CTransaction PaymentTo(const std::vector<std::pair<std::string, int64_t>>& vPays, uint32_t nSalt) {
        std::vector<int64_t> vValues;
        for (const auto& [strName, nValue] : vPays) vValues.push_back(nValue);
        CTransaction tx = Payment(vValues, nSalt);
        for (size_t i = 0; i < vPays.size(); i++) tx.vout[i].scriptPubKey = ScriptOf(vPays[i].first);
        return tx;
    }
    CJsonValue Addr(const std::string& strName) const { return mapAddr.at(strName).ToString(); }

    // A reply as fixture names: a number as its text; an object as "name=value" in reply order;
    // an array's elements (objects: their values joined by blanks) sorted, so the table need not
    // know key-id or hash order (EntriesInBookAndHashOrder checks that).
    std::string Text(const CJsonValue& value) const {
        if (value.Type() == JSON_STR) {
            const auto it = mapNames.find(value.GetStr());
            return it == mapNames.end() ? "'" + value.GetStr() + "'" : it->second;
        }
        return WriteJson(value);
    }
    std::vector<std::string> Summary(const CJsonValue& value) const {
        std::vector<std::string> vOut;
        if (value.Type() == JSON_OBJ) {
            for (const auto& [strName, member] : value.GetObj()) vOut.push_back("'" + strName + "'=" + Text(member));
        } else if (value.Type() == JSON_ARRAY) {
            for (const CJsonValue& element : value.GetArray()) {
                std::string str;
                for (const auto& [strName, member] : element.GetObj()) str += (str.empty() ? "" : " ") + Text(member);
                vOut.push_back(str);
            }
            std::sort(vOut.begin(), vOut.end());
        } else {
            vOut.push_back(Text(value));
        }
        return vOut;
    }
};

// Every command over the one wallet, each figure worked out by hand from the fixture's comment.
TEST_F(BalanceTableTest, AmountsOfEveryCommand) {
    using V = std::vector<std::string>;
    const CJsonValue A1 = Addr("A1"), B1 = Addr("B1"), C1 = Addr("C1"), E1 = Addr("E1"), F = Addr("F"),
                     K0 = Addr("K0"), Kc = Addr("Kc");
    const struct {
        std::string strMethod;
        CJsonArray params;
        V vExpected;
    } vCases[] = {
        // Unspent, confirmed coins: CB1, T2 and S's change (confirmed through its parent).
        {"getbalance", {}, {"60.40000000"}},
        // Ledgers: received at depth, generated once mature, sent and fees at any depth.
        {"getbalance", {"*"}, {"60.40000000"}},
        {"getbalance", {"*", 0}, {"62.65500000"}},
        {"getbalance", {""}, {"51.50000000"}},  // CB1 and E1; not the unlabelled T3 yet
        {"getbalance", {"", 0}, {"53.50500000"}},
        {"getbalance", {"a"}, {"5.90000000"}},
        {"getbalance", {"a", 0}, {"5.90000000"}},   // NF is not final
        {"getbalance", {"a", 55}, {"-4.10000000"}},  // T1 is 54 deep; the send counts anyway
        {"getbalance", {"b"}, {"-1.00000000"}},
        {"getbalance", {"b", 0}, {"-0.75000000"}},
        {"getbalance", {"c"}, {"4.00000000"}},
        {"getbalance", {"f"}, {"0.00000000"}},
        {"getbalance", {"nobody"}, {"0.00000000"}},

        {"getreceivedbyaddress", {A1}, {"10.00000000"}},  // spent or not
        {"getreceivedbyaddress", {A1, 0}, {"10.00000000"}},
        {"getreceivedbyaddress", {A1, 55}, {"0.00000000"}},
        {"getreceivedbyaddress", {B1}, {"3.00000000"}},
        {"getreceivedbyaddress", {B1, 0}, {"3.25000000"}},
        {"getreceivedbyaddress", {E1}, {"1.50000000"}},
        {"getreceivedbyaddress", {C1}, {"0.00000000"}},
        {"getreceivedbyaddress", {K0}, {"0.00000000"}},  // mined coins are not received
        {"getreceivedbyaddress", {K0, 0}, {"2.00500000"}},
        {"getreceivedbyaddress", {Kc, 0}, {"5.90000000"}},
        {"getreceivedbyaddress", {F, 0}, {"0.00000000"}},    // S pays it, but it is not the wallet's
        {"getreceivedbyaddress", {F, "x"}, {"0.00000000"}},  // minconf not read then

        {"getreceivedbyaccount", {"a"}, {"10.00000000"}},
        {"getreceivedbyaccount", {"a", 0}, {"10.00000000"}},
        {"getreceivedbyaccount", {"b", 0}, {"3.25000000"}},
        {"getreceivedbyaccount", {""}, {"1.50000000"}},  // only what is labelled ""
        {"getreceivedbyaccount", {"", 0}, {"1.50000000"}},
        {"getreceivedbyaccount", {"c"}, {"0.00000000"}},
        {"getreceivedbyaccount", {"f", 0}, {"0.00000000"}},

        {"listreceivedbyaddress", {}, {"A1 'a' 10.00000000 54", "B1 'b' 3.00000000 3", "E1 '' 1.50000000 3"}},
        {"listreceivedbyaddress", {0}, {"A1 'a' 10.00000000 54", "B1 'b' 3.25000000 0", "E1 '' 1.50000000 3"}},
        {"listreceivedbyaddress",
         {1, true},
         {"A1 'a' 10.00000000 54", "B1 'b' 3.00000000 3", "C1 'c' 0.00000000 0", "E1 '' 1.50000000 3",
          "F 'f' 0.00000000 0"}},
        {"listreceivedbyaddress",
         {0, true},
         {"A1 'a' 10.00000000 54", "B1 'b' 3.25000000 0", "C1 'c' 0.00000000 0", "E1 '' 1.50000000 3",
          "F 'f' 0.00000000 0"}},
        {"listreceivedbyaccount", {}, {"'' 1.50000000 3", "'a' 10.00000000 54", "'b' 3.00000000 3"}},
        {"listreceivedbyaccount", {0}, {"'' 1.50000000 3", "'a' 10.00000000 54", "'b' 3.25000000 0"}},
        {"listreceivedbyaccount",
         {1, true},
         {"'' 1.50000000 3", "'a' 10.00000000 54", "'b' 3.00000000 3", "'c' 0.00000000 0", "'f' 0.00000000 0"}},

        // No final test, and the move's entries; "f" is not the wallet's.
        {"listaccounts", {}, {"''=51.50000000", "'a'=5.90000000", "'b'=-1.00000000", "'c'=4.00000000"}},
        {"listaccounts", {0}, {"''=53.50500000", "'a'=12.90000000", "'b'=-0.75000000", "'c'=4.00000000"}},

        // Spendable outputs: not T1's (spent), CB2's (immature), NF's or T3's smallest.
        {"listunspent", {}, {"CB1 0 K0 50.00000000 55", "T2 0 B1 3.00000000 3", "T2 1 E1 1.50000000 3"}},
        {"listunspent",
         {0},
         {"CB1 0 K0 50.00000000 55", "S 1 Kc 5.90000000 0", "T2 0 B1 3.00000000 3", "T2 1 E1 1.50000000 3",
          "T3 0 K0 2.00000000 0", "T3 1 B1 0.25000000 0"}},
        {"listunspent", {3, 3}, {"T2 0 B1 3.00000000 3", "T2 1 E1 1.50000000 3"}},
        {"listunspent", {55, 55}, {"CB1 0 K0 50.00000000 55"}},
        {"listunspent", {56}, {}},
        {"listunspent", {5, 2}, {}},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(Summary(Call(c.strMethod, c.params)), c.vExpected) << c.strMethod << " " << WriteJson(c.params);

    // A higher minimum input hides the smaller coins (2 is not below it).
    nMinInput = 2 * COIN;
    EXPECT_EQ(Summary(Call("listunspent", {0})),
              (V{"CB1 0 K0 50.00000000 55", "S 1 Kc 5.90000000 0", "T2 0 B1 3.00000000 3", "T3 0 K0 2.00000000 0"}));
}

// Reply keys in their order; lists in address-book order (by account names for accounts), unspent
// outputs by transaction hash and output index.
TEST_F(BalanceTableTest, EntriesInBookAndHashOrder) {
    auto Keys = [](const CJsonValue& entry) { return testhandlers::MemberNames(entry.GetObj()); };
    const CJsonArray vByAddress = Call("listreceivedbyaddress", {0, true}).GetArray();
    ASSERT_EQ(vByAddress.size(), 5u);
    EXPECT_EQ(Keys(vByAddress[0]), (std::vector<std::string>{"address", "account", "amount", "confirmations"}));
    std::vector<std::string> vBookOrder;
    for (const auto& [dest, strLabel] : pwallet->mapAddressBook) vBookOrder.push_back(CPaymentAddress(dest).ToString());
    std::vector<std::string> vListed;
    for (const CJsonValue& entry : vByAddress) vListed.push_back(entry.GetObj()["address"].GetStr());
    EXPECT_EQ(vListed, vBookOrder);

    const CJsonArray vByAccount = Call("listreceivedbyaccount", {0, true}).GetArray();
    EXPECT_EQ(Keys(vByAccount[0]), (std::vector<std::string>{"account", "amount", "confirmations"}));
    std::vector<std::string> vAccounts;
    for (const CJsonValue& entry : vByAccount) vAccounts.push_back(entry.GetObj()["account"].GetStr());
    EXPECT_EQ(vAccounts, (std::vector<std::string>{"", "a", "b", "c", "f"}));

    const CJsonArray vUnspent = Call("listunspent", {0}).GetArray();
    ASSERT_EQ(vUnspent.size(), 6u);
    EXPECT_EQ(Keys(vUnspent[0]), (std::vector<std::string>{"txid", "vout", "scriptPubKey", "amount", "confirmations"}));
    for (size_t i = 1; i < vUnspent.size(); i++) {
        const uint256 hashPrev = uint256::FromHex(vUnspent[i - 1].GetObj()["txid"].GetStr());
        const uint256 hash = uint256::FromHex(vUnspent[i].GetObj()["txid"].GetStr());
        EXPECT_TRUE(hashPrev < hash || (hashPrev == hash && vUnspent[i - 1].GetObj()["vout"].GetInt() < vUnspent[i].GetObj()["vout"].GetInt()))
            << i;
    }
}

// The shared routine is the same ledger through either handle, and reads the entries through the
// handle it is given.
TEST_F(BalanceTableTest, AccountBalanceThroughEitherHandle) {
    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_EQ(GetAccountBalance("b", 1), -1 * COIN);
    EXPECT_EQ(GetAccountBalance("a", 0), 59 * COIN / 10);
    CWalletDB walletdb(pwallet->strFileName);
    EXPECT_EQ(GetAccountBalance(walletdb, "b", 0), -3 * COIN / 4);
    EXPECT_EQ(GetAccountBalance(walletdb, "", 1), 515 * COIN / 10);
}

// With every input's sequence final, the same lock time no longer hides a transaction.
TEST_F(BalanceTableTest, FinalSequenceOverridesTheLockTime) {
    CTransaction tx = PaymentTo({{"A1", 7 * COIN}}, 5);
    tx.nLockTime = 1000000;
    AddNamed("NF2", tx);
    EXPECT_EQ(Call("getbalance", {"a", 0}), CJsonValue(12.9));
    EXPECT_EQ(Call("getreceivedbyaddress", {Addr("A1"), 0}), CJsonValue(17.0));
}

TEST_F(BalanceTableTest, ParameterErrors) {
    const CJsonValue errorAccount(MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name"));
    const CJsonValue errorAddress(MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address"));
    const struct {
        std::string strMethod;
        CJsonArray params;
        CJsonValue error;
    } vCases[] = {
        {"getreceivedbyaccount", {"*"}, errorAccount},
        {"getreceivedbyaddress", {"1111"}, errorAddress},
        {"getbalance", {"a", "1"}, MakeRPCError(RPCERR_MISC, "value is type str, expected int")},
        {"getbalance", {1}, MakeRPCError(RPCERR_MISC, "value is type int, expected str")},
        {"getreceivedbyaccount", {"*", "1"}, MakeRPCError(RPCERR_MISC, "value is type str, expected int")},
        {"listreceivedbyaddress", {1, 1}, MakeRPCError(RPCERR_MISC, "value is type int, expected bool")},
        {"listaccounts", {true}, MakeRPCError(RPCERR_MISC, "value is type bool, expected int")},
        {"listunspent", {"1"}, MakeRPCError(RPCERR_TYPE, "Expected type int, got str")},
        {"listunspent", {1, 2.5}, MakeRPCError(RPCERR_TYPE, "Expected type int, got real")},
    };
    for (const auto& c : vCases) EXPECT_EQ(ErrorOf(c.strMethod, c.params), c.error) << c.strMethod << " " << WriteJson(c.params);
}

class EmptyWalletBalanceTest : public testhandlers::CMainWalletTest {};

TEST_F(EmptyWalletBalanceTest, NothingButOwnLabels) {
    EXPECT_EQ(Call("listaccounts"), CJsonValue(CJsonObject{}));
    EXPECT_EQ(Call("listunspent"), CJsonValue(CJsonArray{}));
    EXPECT_EQ(Call("getbalance"), CJsonValue(0.0));
    Call("getnewaddress", {"x"});
    Call("getnewaddress", {""});
    EXPECT_EQ(Call("listaccounts"), CJsonValue(CJsonObject{{"", 0.0}, {"x", 0.0}}));
    EXPECT_EQ(Call("listreceivedbyaccount"), CJsonValue(CJsonArray{}));
}

}  // namespace
