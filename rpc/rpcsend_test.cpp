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
#include "chain/walletiface.h"
#include "core/clock.h"
#include "keys/base58.h"
#include "net/relay.h"
#include "rpc/protocol.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "wallet/testwallet.h"
#include "wallet/walletdb.h"

namespace {

CJsonValue Call(const std::string& strMethod, const CJsonArray& params = {}) {
    return rpcTable.Execute(strMethod, params);
}
CJsonValue ErrorOf(const std::string& strMethod, const CJsonArray& params) {
    try {
        Call(strMethod, params);
    } catch (const CJsonObject& error) {
        return error;
    }
    return CJsonValue();
}
CJsonValue CodeOf(const std::string& strMethod, const CJsonArray& params) {
    const CJsonValue error = ErrorOf(strMethod, params);
    return error.IsNull() ? error : error.GetObj()["code"];
}
std::string AddressOf(const CDestination& dest) { return CPaymentAddress(dest).ToString(); }

class SendCommands : public testwallet::CWalletTest {
protected:
    void SetUp() override {
        CWalletTest::SetUp();
        nAccountEntryNumber = 0;
        SetRPCWallet(pwallet.get());
    }
    void TearDown() override {
        SetRPCWallet(nullptr);
        setWalletFaultsForTest.clear();
        nPayTxFee = 0;
        CWalletTest::TearDown();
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
                EXPECT_EQ(ErrorOf(setting.pszCommand, {c.value}), MakeRPCError(RPCERR_TYPE, "Invalid amount"))
                    << setting.pszCommand;
                EXPECT_EQ(*setting.pnSetting, 777);
            } else {
                EXPECT_EQ(Call(setting.pszCommand, {c.value}), CJsonValue(true)) << setting.pszCommand;
                EXPECT_EQ(*setting.pnSetting, c.nExpected) << setting.pszCommand;
            }
        }
        *setting.pnSetting = 777;
        EXPECT_EQ(CodeOf(setting.pszCommand, {"1"}), CJsonValue(static_cast<int>(RPCERR_MISC)));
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
        {{"*", "b", 1}, MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name")},
        {{"a", "*", 1}, MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name")},
        {{"a", "b", 0}, MakeRPCError(RPCERR_TYPE, "Invalid amount")},
        {{"a", "b", -1}, MakeRPCError(RPCERR_TYPE, "Invalid amount")},
    };
    for (const auto& [params, error] : vRefused) EXPECT_EQ(ErrorOf("move", params), error);
    for (const CJsonArray& params : {CJsonArray{"a", "b", 1, "1"}, CJsonArray{"a", "b", 1, 1, CJsonValue()},
                                     CJsonArray{1, "b", 1}, CJsonArray{"a", "b", "1"}})
        EXPECT_EQ(CodeOf("move", params), CJsonValue(static_cast<int>(RPCERR_MISC)));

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

// Address and amount come before the lock state, the lock state before the balance.
TEST_F(SendCommands, SendToAddressChecksInOrder) {
    const std::string strForeign = AddressOf(CKeyID(uint160(0x1234)));
    EXPECT_EQ(ErrorOf("sendtoaddress", {strForeign, 1}), MakeRPCError(RPCERR_WALLET, "Insufficient funds"));
    EXPECT_EQ(ErrorOf("sendtoaddress", {strForeign, 0}), MakeRPCError(RPCERR_TYPE, "Invalid amount"));
    EXPECT_EQ(CodeOf("sendtoaddress", {strForeign, "1"}), CJsonValue(static_cast<int>(RPCERR_MISC)));
    EXPECT_EQ(CodeOf("sendtoaddress", {strForeign, 1, 5}), CJsonValue(static_cast<int>(RPCERR_MISC)));  // a comment must be text

    CWallet walletLocked("wallet.dat");
    walletLocked.fHasFile = false;
    ASSERT_TRUE(walletLocked.SwitchToCrypted());
    SetRPCWallet(&walletLocked);
    const CJsonValue errorAddress = MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address");
    EXPECT_EQ(ErrorOf("sendtoaddress", {"not an address", 1}), errorAddress);
    // A test-network address on the main network.
    UseTestNet(true);
    const std::string strTestNet = AddressOf(CKeyID(uint160(0x1234)));
    UseTestNet(false);
    EXPECT_EQ(ErrorOf("sendtoaddress", {strTestNet, 1}), errorAddress);
    EXPECT_EQ(ErrorOf("sendtoaddress", {strForeign, -2}), MakeRPCError(RPCERR_TYPE, "Invalid amount"));
    EXPECT_EQ(ErrorOf("sendtoaddress", {strForeign, 1}),
              MakeRPCError(RPCERR_UNLOCK_NEEDED, "Error: Please enter the wallet passphrase with walletpassphrase first."));
    // The help text says so while the wallet is encrypted.
    EXPECT_EQ(rpcTable.Help("sendtoaddress"),
              "sendtoaddress <tarmelonaddress> <amount> [comment] [comment-to]\n<amount> is a real and is rounded to "
              "the nearest 0.00000001\nrequires wallet passphrase to be set with walletpassphrase first");
    SetRPCWallet(pwallet.get());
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
    static std::string Foreign(uint64_t n) { return AddressOf(CKeyID(uint160(n))); }
    // The stored pairs of the wallet's copy of the transaction named by the txid text.
    std::map<std::string, std::string> FieldsOf(const CJsonValue& txid) {
        LOCK(pwallet->cs_wallet);
        return pwallet->mapWallet.at(uint256::FromHex(txid.GetStr())).mapFields;
    }
};

TEST_F(PayingCommands, SendToAddressPaysAndStoresItsComments) {
    const int64_t nBalance = pwallet->GetBalance();
    ASSERT_GT(nBalance, 30 * COIN);

    const CJsonValue txid = Call("sendtoaddress", {Foreign(1), 10, "for the bike", "Bob"});
    ASSERT_EQ(txid.GetStr().size(), 64u);
    const uint256 hash = uint256::FromHex(txid.GetStr());
    EXPECT_TRUE(mempool.HasTx(hash));
    EXPECT_EQ(FieldsOf(txid), (std::map<std::string, std::string>{{"comment", "for the bike"}, {"to", "Bob"}}));
    const CJsonObject tx = Call("gettransaction", {txid}).GetObj();
    EXPECT_EQ(tx["amount"], CJsonValue(-10.0));
    EXPECT_EQ(tx["comment"], CJsonValue("for the bike"));
    EXPECT_EQ(tx["to"], CJsonValue("Bob"));
    {
        LOCK(pwallet->cs_wallet);
        EXPECT_TRUE(pwallet->mapWallet.at(hash).strFromAccount.empty());
    }

    // Empty and null comments are not stored.
    EXPECT_TRUE(FieldsOf(Call("sendtoaddress", {Foreign(2), 1, ""})).empty());
    EXPECT_EQ(FieldsOf(Call("sendtoaddress", {Foreign(3), 1, CJsonValue(), "Carol"})),
              (std::map<std::string, std::string>{{"to", "Carol"}}));
    EXPECT_EQ(FieldsOf(Call("sendtoaddress", {Foreign(4), 1, "", ""})), (std::map<std::string, std::string>{}));

    // More than the wallet holds, also once the fee is counted.
    const int64_t nLeft = pwallet->GetBalance();
    EXPECT_EQ(ErrorOf("sendtoaddress", {Foreign(5), static_cast<double>(nLeft + 1) / COIN}),
              MakeRPCError(RPCERR_WALLET, "Insufficient funds"));
    ASSERT_EQ(Call("settxfee", {0.001}), CJsonValue(true));
    EXPECT_EQ(ErrorOf("sendtoaddress", {Foreign(5), static_cast<double>(nLeft) / COIN}),
              MakeRPCError(RPCERR_WALLET, "Insufficient funds"));
}

}  // namespace
