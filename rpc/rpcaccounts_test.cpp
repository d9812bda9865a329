#include "rpc/rpcaccounts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "keys/base58.h"
#include "keys/standard.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "tests/support/rpc/testhandlers.h"
#include "tests/support/wallet/testwallet.h"
#include "wallet/walletdb.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorOf;

class AccountsTest : public testhandlers::CMainWalletTest {
protected:
    // The account's current address through the shared routine, as the handlers run it.
    CPaymentAddress AccountAddress(const std::string& strAccount, bool fForceNew = false) {
        LOCK2(cs_main, pwallet->cs_wallet);
        return GetAccountAddress(strAccount, fForceNew);
    }
    static CPublicKey RecordKey(const std::string& strAccount) {
        return testwallet::CFileRecords().All<std::string, CAccountRecord>("acc")[strAccount].vchPubKey;
    }
    // An unconfirmed payment of one coin to the script.
    void Pay(const CScript& script, uint32_t nSalt) {
        CTransaction tx = Payment({COIN}, nSalt);
        tx.vout[0].scriptPubKey = script;
        Add(tx);
    }
    static CScript ScriptOf(const CDestination& dest) {
        CScript script;
        AssignDestination(script, dest);
        return script;
    }
};

// One address per account until it is paid: repeated calls change nothing, a payment (even
// unconfirmed) or the force flag moves the account on, and each new key is labelled.
TEST_F(AccountsTest, CurrentAddressStaysUntilPaid) {
    const CPaymentAddress addr1 = AccountAddress("a");
    ASSERT_TRUE(addr1.IsValid());
    EXPECT_EQ(AccountAddress("a"), addr1);
    EXPECT_EQ(Call("getaccountaddress", {"a"}), CJsonValue(addr1.ToString()));
    EXPECT_EQ(testwallet::CFileRecords().Count("acc"), 1u);
    EXPECT_EQ(CPaymentAddress(RecordKey("a").ComputeKeyID()), addr1);
    EXPECT_EQ(pwallet->mapAddressBook.at(addr1.GetDestination()), "a");

    // A bare-key output is no payment to the address.
    Pay(CScript() << RecordKey("a").Raw() << OP_CHECKSIG, 1);
    EXPECT_EQ(AccountAddress("a"), addr1);

    Pay(ScriptOf(addr1.GetDestination()), 2);
    const CPaymentAddress addr2 = AccountAddress("a");
    EXPECT_NE(addr2, addr1);
    EXPECT_EQ(AccountAddress("a"), addr2);
    EXPECT_EQ(pwallet->mapAddressBook.at(addr2.GetDestination()), "a");
    EXPECT_EQ(pwallet->mapAddressBook.at(addr1.GetDestination()), "a");  // the old label stays

    const CPaymentAddress addr3 = AccountAddress("a", true);
    EXPECT_NE(addr3, addr2);
    EXPECT_EQ(CPaymentAddress(RecordKey("a").ComputeKeyID()), addr3);

    // The default account is an account like any other.
    const CPaymentAddress addrDefault = AccountAddress("");
    EXPECT_EQ(pwallet->mapAddressBook.at(addrDefault.GetDestination()), "");
    EXPECT_EQ(testwallet::CFileRecords().Count("acc"), 2u);
}

TEST_F(AccountsTest, NewAddressesAreLabelledAndLeaveTheCurrentOne) {
    const CPaymentAddress addrCurrent = AccountAddress("a");
    const std::string str1 = Call("getnewaddress", {"a"}).GetStr();
    const std::string str2 = Call("getnewaddress", {"a"}).GetStr();
    const std::string strDefault = Call("getnewaddress").GetStr();
    EXPECT_NE(str1, str2);
    EXPECT_EQ(AccountAddress("a"), addrCurrent);
    EXPECT_EQ(Call("getaccount", {str1}), CJsonValue("a"));
    EXPECT_EQ(pwallet->mapAddressBook.count(CPaymentAddress(strDefault).GetDestination()), 1u);
    EXPECT_EQ(Call("getaccount", {strDefault}), CJsonValue(""));
    EXPECT_EQ(testwallet::CFileRecords().Count("acc"), 1u);
}

// Moving an account's current address away gives that account a new one; moving any other
// address, or labelling a new one, touches no "acc" record.
TEST_F(AccountsTest, SetAccountMovesLabelsAndRenewsTheOldCurrentAddress) {
    const CPaymentAddress addrA = AccountAddress("a");
    const std::string strOther = Call("getnewaddress", {"a"}).GetStr();

    EXPECT_EQ(Call("setaccount", {strOther, "c"}), CJsonValue());
    EXPECT_EQ(AccountAddress("a"), addrA);

    EXPECT_EQ(Call("setaccount", {addrA.ToString(), "b"}), CJsonValue());
    EXPECT_EQ(Call("getaccount", {addrA.ToString()}), CJsonValue("b"));
    const CPaymentAddress addrA2(RecordKey("a").ComputeKeyID());
    EXPECT_NE(addrA2, addrA);
    EXPECT_EQ(Call("getaccountaddress", {"a"}), CJsonValue(addrA2.ToString()));

    // An address alone goes to the default account; a foreign one can be labelled too.
    EXPECT_EQ(Call("setaccount", {strOther}), CJsonValue());
    EXPECT_EQ(Call("getaccount", {strOther}), CJsonValue(""));
    const CPaymentAddress addrForeign(CKeyID(uint160(0x5eedu)));
    const size_t nRecords = testwallet::CFileRecords().Count("acc");
    EXPECT_EQ(Call("setaccount", {addrForeign.ToString(), "f"}), CJsonValue());
    EXPECT_EQ(Call("getaccount", {addrForeign.ToString()}), CJsonValue("f"));
    EXPECT_EQ(testwallet::CFileRecords().Count("acc"), nRecords);
    EXPECT_EQ(Call("getaccount", {CPaymentAddress(CKeyID(uint160(0x5eef))).ToString()}), CJsonValue(""));
}

TEST_F(AccountsTest, AddressesOfAnAccountInAddressBookOrder) {
    const std::vector<CDestination> vDests{CScriptID(uint160(1)), CKeyID(uint160(7)), CScriptID(uint160(0)),
                                           CKeyID(uint160(0x100)), CKeyID(uint160(2))};
    {
        LOCK(pwallet->cs_wallet);
        for (const CDestination& dest : vDests) pwallet->SetAddressBookLabel(dest, "x");
        pwallet->SetAddressBookLabel(CKeyID(uint160(3)), "xy");
        pwallet->SetAddressBookLabel(CKeyID(uint160(4)), "");
    }
    auto Text = [](const CDestination& dest) { return CJsonValue(CPaymentAddress(dest).ToString()); };
    EXPECT_EQ(Call("getaddressesbyaccount", {"x"}),
              CJsonValue(CJsonArray{Text(vDests[4]), Text(vDests[1]), Text(vDests[3]), Text(vDests[2]),
                                    Text(vDests[0])}));
    EXPECT_EQ(Call("getaddressesbyaccount", {"nobody"}), CJsonValue(CJsonArray{}));

    std::set<CDestination> setAddress{CKeyID(uint160(9))};
    GetAccountAddresses("x", setAddress);
    EXPECT_EQ(setAddress.size(), 6u);  // added to what was there
    std::set<CDestination> setDefault;
    GetAccountAddresses("", setDefault);
    EXPECT_EQ(setDefault, (std::set<CDestination>{CKeyID(uint160(4))}));
}

TEST_F(AccountsTest, ParameterErrors) {
    CJsonArray vTestNetAddress;
    {
        std::vector<unsigned char> vch(21, 0x11);
        vch[0] = CPaymentAddress::PUBKEY_ADDRESS_TEST;
        vTestNetAddress.push_back(EncodeBase58WithCheck(vch));
    }
    const struct {
        std::string strMethod;
        CJsonArray params;
        CJsonObject error;
    } vCases[] = {
        {"getnewaddress", {"*"}, MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name")},
        {"getaccountaddress", {"*"}, MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name")},
        {"getaddressesbyaccount", {"*"}, MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name")},
        {"setaccount", {"notanaddress", "a"}, MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address")},
        {"getaccount", vTestNetAddress, MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address")},
        {"getaccountaddress", {1}, MakeRPCError(RPCERR_MISC, "value is type int, expected str")},
    };
    for (const auto& c : vCases) EXPECT_EQ(ErrorOf(c.strMethod, c.params), CJsonValue(c.error)) << c.strMethod;

    // A refused account name changes no label.
    const std::string strAddress = Call("getnewaddress", {"a"}).GetStr();
    EXPECT_EQ(ErrorOf("setaccount", {strAddress, "*"}), CJsonValue(MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name")));
    EXPECT_EQ(Call("getaccount", {strAddress}), CJsonValue("a"));
}

// A locked wallet with an empty pool can hand out only keys it already gave an account.
TEST_F(AccountsTest, LockedWalletWithoutPoolKeys) {
    const CPaymentAddress addrKept = AccountAddress("kept");
    CWallet walletLocked("wallet.dat");
    walletLocked.fHasFile = false;
    ASSERT_TRUE(walletLocked.SwitchToCrypted());
    ASSERT_TRUE(walletLocked.IsLocked());
    SetRPCWallet(&walletLocked);

    const CJsonValue errorPool(MakeRPCError(RPCERR_KEYPOOL_EMPTY, "Error: Keypool ran out, please call keypoolrefill first"));
    EXPECT_EQ(ErrorOf("getnewaddress", {}), errorPool);
    EXPECT_EQ(ErrorOf("getaccountaddress", {"fresh"}), errorPool);
    EXPECT_EQ(Call("getaccountaddress", {"kept"}), CJsonValue(addrKept.ToString()));

    // The old account needs a new key before the address can move: the label stays.
    {
        LOCK(walletLocked.cs_wallet);
        walletLocked.SetAddressBookLabel(addrKept.GetDestination(), "kept");
    }
    EXPECT_EQ(ErrorOf("setaccount", {addrKept.ToString(), "other"}), errorPool);
    EXPECT_EQ(Call("getaccount", {addrKept.ToString()}), CJsonValue("kept"));
    SetRPCWallet(pwallet.get());
}

}  // namespace
