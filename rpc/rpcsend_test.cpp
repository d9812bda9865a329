// The sending and fee commands through the command table: the order of their checks over a
// wallet on a fabricated chain, move's two entries in one database transaction, and real payments
// from a wallet holding a fixture key on the committed test chain.

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chain/mempool.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "keys/base58.h"
#include "net/relay.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "tests/support/rpc/testhandlers.h"
#include "tests/support/wallet/testwallet.h"
#include "wallet/walletdb.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorCodeOf;
using testhandlers::ErrorOf;

std::string AddressOf(const CDestination& dest) { return CPaymentAddress(dest).ToString(); }
std::string Foreign(uint64_t n) { return AddressOf(CKeyID(uint160(n))); }

const CJsonValue errorLocked =
    MakeRPCError(RPCERR_UNLOCK_NEEDED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
const CJsonValue errorAddress = MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address");
const CJsonValue errorAmount = MakeRPCError(RPCERR_TYPE, "Invalid amount");
const CJsonValue errorAccountName = MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name");
const CJsonValue errorAccountFunds = MakeRPCError(RPCERR_INSUFFICIENT_FUNDS, "Account has insufficient funds");

class SendCommands : public testhandlers::CEncryptableWalletTest {
protected:
    void SetUp() override {
        CEncryptableWalletTest::SetUp();
        nAccountEntryNumber = 0;
        // Building a payment reads the block index, as in a node.
        { CTxDB txdb("cr+"); }
    }
    void TearDown() override {
        setWalletFaultsForTest.clear();
        nPayTxFee = 0;
        CEncryptableWalletTest::TearDown();
    }
    static std::list<CAccountEntry> Entries(const std::string& strAccount = "*") {
        std::list<CAccountEntry> entries;
        CWalletDB("wallet.dat").ListAccountCreditDebit(strAccount, entries);
        return entries;
    }
};

// 0 stands for itself; every other value must be an amount, or nothing changes.
TEST_F(SendCommands, FeeAndMinimumInputSettings) {
    struct {
        const char* pszCommand;
        int64_t* pnSetting;
    } const vSettings[] = {{"settxfee", &nPayTxFee}, {"setmininput", &nMinInput}};
    struct {
        CJsonValue value;
        int64_t nExpected;  // -1: refused with -3, the setting unchanged
    } const vCases[] = {
        {0.5, 50000000}, {0, 0}, {0.0, 0}, {0.01, 1000000}, {2, 200000000},
        {-1, -1}, {-0.0000001, -1}, {500000000.5, -1}, {0.000000001, 0},  // rounds to no units
    };
    for (const auto& setting : vSettings) {
        for (const auto& c : vCases) {
            *setting.pnSetting = 777;
            if (c.nExpected < 0) {
                EXPECT_EQ(ErrorOf(setting.pszCommand, {c.value}), errorAmount) << setting.pszCommand;
                EXPECT_EQ(*setting.pnSetting, 777);
            } else {
                EXPECT_EQ(Call(setting.pszCommand, {c.value}), CJsonValue(true)) << setting.pszCommand;
                EXPECT_EQ(*setting.pnSetting, c.nExpected) << setting.pszCommand;
            }
        }
        *setting.pnSetting = 777;
        EXPECT_EQ(ErrorCodeOf(setting.pszCommand, {"1"}), RPCERR_MISC);
        EXPECT_EQ(*setting.pnSetting, 777);
    }
}

TEST_F(SendCommands, MoveWritesBothEntriesOrNone) {
    SetOverrideTime(1400000000);
    EXPECT_EQ(Call("move", {"a", "b", 10, 99, "lunch"}), CJsonValue(true));
    EXPECT_EQ(Call("move", {"", "a", 0.5}), CJsonValue(true));
    // To itself: two entries that cancel out.
    EXPECT_EQ(Call("move", {"b", "b", 3}), CJsonValue(true));

    struct CRow {
        std::string strAccount;
        int64_t nCreditDebit;
        std::string strOther;
        std::string strComment;
        bool operator==(const CRow&) const = default;
    };
    std::vector<CRow> vRows;
    for (const CAccountEntry& entry : Entries()) {
        EXPECT_EQ(entry.nTime, 1400000000);
        vRows.push_back({entry.strAccount, entry.nCreditDebit, entry.strOtherAccount, entry.strComment});
    }
    EXPECT_EQ(vRows, (std::vector<CRow>{{"", -COIN / 2, "a", ""},
                                        {"a", -10 * COIN, "b", "lunch"},
                                        {"a", COIN / 2, "", ""},
                                        {"b", 10 * COIN, "a", "lunch"},
                                        {"b", -3 * COIN, "b", ""},
                                        {"b", 3 * COIN, "b", ""}}));
    // No balance is checked: "a" is below zero now.
    EXPECT_EQ(CWalletDB("wallet.dat").GetAccountCreditDebit("a"), -95 * COIN / 10);

    // Refused parameters write nothing.
    const std::vector<std::pair<CJsonArray, CJsonValue>> vRefused = {
        {{"*", "b", 1}, errorAccountName},
        {{"a", "*", 1}, errorAccountName},
        {{"a", "b", 0}, errorAmount},
        {{"a", "b", -1}, errorAmount},
    };
    for (const auto& [params, error] : vRefused) EXPECT_EQ(ErrorOf("move", params), error);
    for (const CJsonArray& params : {CJsonArray{"a", "b", 1, "1"}, CJsonArray{"a", "b", 1, 1, CJsonValue()},
                                     CJsonArray{1, "b", 1}, CJsonArray{"a", "b", "1"}})
        EXPECT_EQ(ErrorCodeOf("move", params), RPCERR_MISC);

    // The database refuses the transaction or its commit: neither entry is stored.
    for (const char* pszFault : {"txnbegin", "txncommit"}) {
        setWalletFaultsForTest = {pszFault};
        EXPECT_EQ(ErrorOf("move", {"c", "d", 1}), MakeRPCError(RPCERR_DATABASE, "database error")) << pszFault;
        setWalletFaultsForTest.clear();
    }
    EXPECT_EQ(Entries().size(), 6u);
    EXPECT_TRUE(Entries("c").empty());
    EXPECT_TRUE(Entries("d").empty());
}

// Parameters first, in their order, then the lock state, then the balances; a wallet without
// coins answers each check that passes with the next refusal.
TEST_F(SendCommands, SendingCommandsCheckInOrder) {
    const std::string strTo = Foreign(0x1234);
    UseTestNet(true);
    const std::string strTestNet = Foreign(0x1234);
    UseTestNet(false);
    EXPECT_EQ(ErrorOf("sendtoaddress", {strTo, 1}), MakeRPCError(RPCERR_WALLET, "Insufficient funds"));
    EXPECT_EQ(ErrorOf("sendfrom", {"", strTo, 1}), errorAccountFunds);
    EXPECT_EQ(ErrorOf("sendmany", {"", CJsonObject{{strTo, 1}}}), errorAccountFunds);
    // An empty payment list is refused by the wallet, unless the account is below zero already.
    EXPECT_EQ(ErrorOf("sendmany", {"", CJsonObject()}), MakeRPCError(RPCERR_WALLET, "Transaction creation failed"));
    ASSERT_EQ(Call("move", {"", "elsewhere", 1}), CJsonValue(true));
    EXPECT_EQ(ErrorOf("sendmany", {"", CJsonObject()}), errorAccountFunds);
    // The account holds enough, the wallet doesn't.
    ASSERT_EQ(Call("move", {"", "rich", 1000}), CJsonValue(true));
    EXPECT_EQ(ErrorOf("sendfrom", {"rich", strTo, 1}), MakeRPCError(RPCERR_WALLET, "Insufficient funds"));
    EXPECT_EQ(ErrorOf("sendmany", {"rich", CJsonObject{{strTo, 1}}}),
              MakeRPCError(RPCERR_INSUFFICIENT_FUNDS, "Insufficient funds"));
    // A total beyond the 64-bit range is no small amount.
    CJsonObject payments;
    for (uint64_t n = 1; n <= 200; n++) payments.push_back(Foreign(n), 500000000);
    EXPECT_EQ(ErrorOf("sendmany", {"rich", payments}), errorAccountFunds);

    Encrypt("passphrase");
    struct {
        const char* pszCommand;
        CJsonArray params;
        CJsonValue error;
    } const vCases[] = {
        {"sendtoaddress", {"not an address", 1}, errorAddress},
        {"sendtoaddress", {strTestNet, 1}, errorAddress},
        {"sendtoaddress", {strTo, -2}, errorAmount},
        {"sendtoaddress", {strTo, 1}, errorLocked},
        {"sendfrom", {"*", "not an address", 1}, errorAccountName},
        {"sendfrom", {"", "not an address", 1}, errorAddress},
        {"sendfrom", {"", strTo, 0}, errorAmount},
        {"sendfrom", {"", strTo, 1}, errorLocked},
        {"sendmany", {"*", CJsonObject{{"x", 1}}}, errorAccountName},
        {"sendmany", {"", CJsonObject{{strTo, 1}, {"x", 1}}},
         MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address:x")},
        {"sendmany", {"", CJsonObject{{strTo, 1}, {strTo, 1}}},
         MakeRPCError(RPCERR_PARAMETER, "Invalid parameter, duplicated address: " + strTo)},
        {"sendmany", {"", CJsonObject{{strTo, 1}, {Foreign(1), 0}}}, errorAmount},
        {"sendmany", {"", CJsonObject{{strTo, 1}}}, errorLocked},
    };
    for (const auto& c : vCases) EXPECT_EQ(ErrorOf(c.pszCommand, c.params), c.error) << c.pszCommand;
    struct {
        const char* pszCommand;
        CJsonArray params;
    } const vWrongTypes[] = {
        {"sendtoaddress", {strTo, "1"}},         {"sendtoaddress", {strTo, 1, 5}},  // a comment must be text
        {"sendfrom", {"", strTo, 1, "1"}},       {"sendfrom", {"", strTo, 1, 1, 2}},
        {"sendmany", {"", CJsonArray{strTo}}},   {"sendmany", {"", CJsonObject{{strTo, 1}}, "1"}},
        {"sendmany", {"", CJsonObject{{strTo, "1"}}}},
    };
    for (const auto& c : vWrongTypes) EXPECT_EQ(ErrorCodeOf(c.pszCommand, c.params), RPCERR_MISC) << c.pszCommand;

    // The help texts say so while the wallet is encrypted.
    for (const char* pszCommand : {"sendtoaddress", "sendfrom", "sendmany"}) {
        const std::string strHelp = rpcTable.Help(pszCommand);
        EXPECT_EQ(strHelp.substr(strHelp.find('\n', strHelp.find('\n') + 1)),
                  "\nrequires wallet passphrase to be set with walletpassphrase first")
            << pszCommand;
    }
}

// The wallet's own refusals reach the caller word for word, trailing blanks included.
TEST_F(SendCommands, WalletRefusalTextsPassUnchanged) {
    std::vector<CTransaction> vtx;
    for (uint32_t n = 1; n <= 10; n++) vtx.push_back(Payment({10 * COIN}, n));
    Mine(vtx);
    // All ten coins pay 100, and a payment of ten inputs needs a fee of two coins.
    const CJsonValue error = MakeRPCError(
        RPCERR_WALLET, "Error: This transaction requires a transaction fee of at least " + FormatAmount(2 * COIN) +
                           " because of its amount, complexity, or use of recently received funds  ");
    EXPECT_EQ(ErrorOf("sendtoaddress", {Foreign(9), 100}), error);
    EXPECT_EQ(ErrorOf("sendfrom", {"", Foreign(9), 100}), error);
    EXPECT_EQ(ErrorOf("sendmany", {"", CJsonObject{{Foreign(9), 100}}}),
              MakeRPCError(RPCERR_INSUFFICIENT_FUNDS, "Insufficient funds"));
    LOCK(pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapWallet.size(), 10u);
}

// A wallet holding k0 on the committed test chain extended to maturity, registered with the chain
// and with the dispatcher; its change goes to k0 itself.
class PayingCommands : public testwallet::CFixtureWalletTest {
protected:
    std::unique_ptr<CWallet> pwallet;

    void SetUp() override {
        CFixtureWalletTest::SetUp();
        SetOption("-flushwallet", "0");
        nAccountEntryNumber = 0;
        StartNode();
        pwallet = MakeWallet({"k0"});
        AttachWallet(pwallet.get());
        ProcessExtendedChain();
        std::set<CKeyID> setKeys;
        pwallet->GetKeys(setKeys);
        pwallet->GetPubKey(*setKeys.begin(), pwallet->vchDefaultKey);
        SetRPCWallet(pwallet.get());
    }
    void TearDown() override {
        SetRPCWallet(nullptr);
        DetachWallet(pwallet.get());
        pwallet.reset();
        {
            LOCK(cs_mapRelay);
            mapRelay.clear();
            vRelayExpiry.clear();
        }
        nPayTxFee = 0;
        CFixtureWalletTest::TearDown();
    }
    // The wallet's copy of the transaction named by the txid text.
    CWalletTx WalletTx(const CJsonValue& txid) {
        LOCK(pwallet->cs_wallet);
        return pwallet->mapWallet.at(uint256::FromHex(txid.GetStr()));
    }
    size_t WalletSize() {
        LOCK(pwallet->cs_wallet);
        return pwallet->mapWallet.size();
    }
    // The value the transaction pays to the address text.
    static int64_t PaidTo(const CWalletTx& wtx, const std::string& strAddress) {
        int64_t nPaid = 0;
        for (const CTxOut& txout : wtx.vout) {
            CDestination dest;
            if (DestinationFromScript(txout.scriptPubKey, dest) && AddressOf(dest) == strAddress) nPaid += txout.nValue;
        }
        return nPaid;
    }
};

TEST_F(PayingCommands, SendToAddressPaysAndStoresItsComments) {
    const int64_t nBalance = pwallet->GetBalance();
    ASSERT_GT(nBalance, 30 * COIN);

    const CJsonValue txid = Call("sendtoaddress", {Foreign(1), 10, "for the bike", "Bob"});
    ASSERT_EQ(txid.GetStr().size(), 64u);
    EXPECT_TRUE(mempool.HasTx(uint256::FromHex(txid.GetStr())));
    const CWalletTx wtx = WalletTx(txid);
    EXPECT_EQ(wtx.mapFields, (std::map<std::string, std::string>{{"comment", "for the bike"}, {"to", "Bob"}}));
    EXPECT_TRUE(wtx.strFromAccount.empty());
    EXPECT_EQ(PaidTo(wtx, Foreign(1)), 10 * COIN);
    const CJsonObject tx = Call("gettransaction", {txid}).GetObj();
    EXPECT_EQ(tx["amount"], CJsonValue(-10.0));
    EXPECT_EQ(tx["comment"], CJsonValue("for the bike"));
    EXPECT_EQ(tx["to"], CJsonValue("Bob"));

    // Empty and null comments are not stored.
    EXPECT_TRUE(WalletTx(Call("sendtoaddress", {Foreign(2), 1, ""})).mapFields.empty());
    EXPECT_EQ(WalletTx(Call("sendtoaddress", {Foreign(3), 1, CJsonValue(), "Carol"})).mapFields,
              (std::map<std::string, std::string>{{"to", "Carol"}}));
    EXPECT_TRUE(WalletTx(Call("sendtoaddress", {Foreign(4), 1, "", ""})).mapFields.empty());

    // More than the wallet holds, also once the fee is counted.
    const int64_t nLeft = pwallet->GetBalance();
    EXPECT_EQ(ErrorOf("sendtoaddress", {Foreign(5), static_cast<double>(nLeft + 1) / COIN}),
              MakeRPCError(RPCERR_WALLET, "Insufficient funds"));
    ASSERT_EQ(Call("settxfee", {0.001}), CJsonValue(true));
    EXPECT_EQ(ErrorOf("sendtoaddress", {Foreign(5), static_cast<double>(nLeft) / COIN}),
              MakeRPCError(RPCERR_WALLET, "Insufficient funds"));
}

TEST_F(PayingCommands, SendFromPaysOnBehalfOfAnAccountWithinItsBalance) {
    const CJsonValue txid = Call("sendfrom", {"", Foreign(1), 10, 1, "groceries", "the shop"});
    CWalletTx wtx = WalletTx(txid);
    EXPECT_EQ(wtx.mapFields, (std::map<std::string, std::string>{{"comment", "groceries"}, {"to", "the shop"}}));
    EXPECT_EQ(PaidTo(wtx, Foreign(1)), 10 * COIN);
    EXPECT_TRUE(mempool.HasTx(wtx.GetId()));

    // An account holding nothing, then something moved into it.
    EXPECT_EQ(ErrorOf("sendfrom", {"savings", Foreign(2), 3}), errorAccountFunds);
    ASSERT_EQ(Call("move", {"", "savings", 5}), CJsonValue(true));
    wtx = WalletTx(Call("sendfrom", {"savings", Foreign(2), 3}));
    EXPECT_EQ(wtx.strFromAccount, "savings");
    EXPECT_EQ(Call("getbalance", {"savings"}), CJsonValue(2.0));
    EXPECT_EQ(ErrorOf("sendfrom", {"savings", Foreign(2), 2.5}), errorAccountFunds);

    // A receipt that is not yet in a block counts from minconf 0 on.
    CKey keyMine;
    keyMine.MakeNewKey(true);
    {
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->AddKey(keyMine));
        ASSERT_TRUE(pwallet->SetAddressBookLabel(keyMine.GetPubKey().ComputeKeyID(), "mine"));
    }
    Call("sendtoaddress", {AddressOf(keyMine.GetPubKey().ComputeKeyID()), 5});
    EXPECT_EQ(ErrorOf("sendfrom", {"mine", Foreign(3), 2}), errorAccountFunds);
    EXPECT_EQ(ErrorOf("sendfrom", {"mine", Foreign(3), 2, 1}), errorAccountFunds);
    EXPECT_EQ(WalletTx(Call("sendfrom", {"mine", Foreign(3), 2, 0})).strFromAccount, "mine");
}

TEST_F(PayingCommands, SendManyPaysEveryAddressInOneTransactionOrNothing) {
    const CJsonValue txid =
        Call("sendmany", {"", CJsonObject{{Foreign(1), 1}, {Foreign(2), 2.5}, {Foreign(3), 3}}, 1, "split"});
    const CWalletTx wtx = WalletTx(txid);
    EXPECT_TRUE(mempool.HasTx(wtx.GetId()));
    EXPECT_EQ(PaidTo(wtx, Foreign(1)), 1 * COIN);
    EXPECT_EQ(PaidTo(wtx, Foreign(2)), 25 * COIN / 10);
    EXPECT_EQ(PaidTo(wtx, Foreign(3)), 3 * COIN);
    EXPECT_EQ(wtx.mapFields, (std::map<std::string, std::string>{{"comment", "split"}}));
    EXPECT_EQ(Call("gettransaction", {txid}).GetObj()["details"].GetArray().size(), 3u);

    // Refused after the first pair was checked: nothing is paid.
    const size_t nWallet = WalletSize(), nPool = mempool.size();
    const int64_t nBalance = pwallet->GetBalance();
    EXPECT_EQ(ErrorOf("sendmany", {"", CJsonObject{{Foreign(4), 1}, {Foreign(4), 2}}}),
              MakeRPCError(RPCERR_PARAMETER, "Invalid parameter, duplicated address: " + Foreign(4)));
    EXPECT_EQ(ErrorOf("sendmany", {"", CJsonObject{{Foreign(4), 1}, {Foreign(5), -2}}}), errorAmount);
    ASSERT_EQ(Call("move", {"", "rich", static_cast<double>(nBalance) / COIN + 10}), CJsonValue(true));
    EXPECT_EQ(ErrorOf("sendmany", {"rich", CJsonObject{{Foreign(4), static_cast<double>(nBalance) / COIN + 1}}}),
              MakeRPCError(RPCERR_INSUFFICIENT_FUNDS, "Insufficient funds"));
    EXPECT_EQ(WalletSize(), nWallet);
    EXPECT_EQ(mempool.size(), nPool);
    EXPECT_EQ(pwallet->GetBalance(), nBalance);
}

}  // namespace
