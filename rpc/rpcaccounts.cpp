/*
 * Turns account names into addresses and back by way of the main wallet's address book. The book
 * is keyed by destination, so finding an account's addresses means scanning all of it, while
 * finding an address's account is a single lookup. GetAccountAddress alone reads and writes the
 * stored current key; getaccountaddress and setaccount go through it, whereas getnewaddress draws
 * on the key pool directly and leaves that record as it was. Both routes label the key they take,
 * which is what ties it to the account.
 */
#include "rpc/rpcaccounts.h"

#include <stdexcept>

#include "keys/standard.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

[[noreturn]] void ThrowKeypoolEmpty() {
    throw MakeRPCError(RPCERR_KEYPOOL_EMPTY, "Error: Keypool ran out, please call keypoolrefill first");
}

// Only the pay-to-key-hash form counts as a payment to the key: that is what the address text
// hands out, and a bare-key output was never asked for with it.
bool IsKeyPaid(const CWallet& wallet, const CPublicKey& vchPubKey) {
    // The script is built once and compared whole with every output in the wallet, confirmed or
    // not, so the cost grows with the wallet's history.
    CScript scriptPubKey;
    AssignDestination(scriptPubKey, vchPubKey.ComputeKeyID());
    for (const auto& [hash, wtx] : wallet.mapWallet)
        for (const CTxOut& txout : wtx.vout)
            if (txout.scriptPubKey == scriptPubKey) return true;
    return false;
}

// A value that is not a string already fails in GetStr, with a different error from the one for a
// malformed address.
CPaymentAddress AddressFromParam(const CJsonValue& value) {
    CPaymentAddress address(value.GetStr());
    if (!address.IsValid()) throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address");
    return address;
}

}  // namespace

CPaymentAddress GetAccountAddress(const std::string& strAccount, bool fForceNew) {
    CWallet& wallet = GetMainWallet();
    CWalletDB walletdb(wallet.strFileName);

    CAccountRecord account;
    walletdb.ReadAccountRecord(strAccount, account);  // a missing record leaves the key empty

    // The scan in IsKeyPaid comes last, so it runs only for a usable key that is not being
    // replaced anyway.
    if (!account.vchPubKey.IsValid() || fForceNew || IsKeyPaid(wallet, account.vchPubKey)) {
        // Throwing here, before the label and record are written, leaves the account's stored key
        // unchanged.
        if (!wallet.TakeKeyFromPool(account.vchPubKey, false)) ThrowKeypoolEmpty();
        // The replaced key keeps its label, so the account gathers addresses over time.
        wallet.SetAddressBookLabel(account.vchPubKey.ComputeKeyID(), strAccount);
        walletdb.WriteAccountRecord(strAccount, account);
    }
    return CPaymentAddress(account.vchPubKey.ComputeKeyID());
}

void GetAccountAddresses(const std::string& strAccount, std::set<CDestination>& setAddress) {
    for (const auto& [dest, strName] : GetMainWallet().mapAddressBook)
        if (strName == strAccount) setAddress.insert(dest);
}

CJsonValue getnewaddress(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getnewaddress [account]\nReturns a new Tarmelon address for receiving payments.  If [account] is "
            "specified (recommended), it is added to the address book so payments received with the address will be "
            "credited to [account].");
    CWallet& wallet = GetMainWallet();
    // A refused account name throws here, before a pool key is used up.
    const std::string strAccount = params.empty() ? std::string() : AccountNameFromValue(params[0]);

    // A locked wallet skips the refill and lives on the keys left in the pool.
    if (!wallet.IsLocked()) wallet.TopUpKeyPool();
    CPublicKey vchPubKey;
    if (!wallet.TakeKeyFromPool(vchPubKey, false)) ThrowKeypoolEmpty();
    const CKeyID keyID = vchPubKey.ComputeKeyID();
    wallet.SetAddressBookLabel(keyID, strAccount);
    return CPaymentAddress(keyID).ToString();
}

CJsonValue getaccountaddress(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getaccountaddress <account>\nReturns the current Tarmelon address for receiving payments to this account.");
    return GetAccountAddress(AccountNameFromValue(params[0])).ToString();
}

CJsonValue setaccount(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.empty() || params.size() > 2)
        throw std::runtime_error(
            "setaccount <tarmelonaddress> <account>\nSets the account associated with the given address.");
    CWallet& wallet = GetMainWallet();
    const CPaymentAddress address = AddressFromParam(params[0]);
    // Both parameters are parsed before anything changes, so a bad name cannot leave the old
    // account renewed but the label unmoved.
    const std::string strAccount = params.size() > 1 ? AccountNameFromValue(params[1]) : std::string();
    const CDestination dest = address.GetDestination();

    // The old account must not keep handing out an address that now belongs to another one.
    const auto it = wallet.mapAddressBook.find(dest);
    if (it != wallet.mapAddressBook.end()) {
        // Copied, because the calls below may write to the address book while the name is still
        // needed.
        const std::string strOldAccount = it->second;
        // If the address was already paid, the first call moves the account on by itself, the
        // comparison fails and no second key is taken. With an empty pool this throws, and the
        // label stays where it was.
        if (GetAccountAddress(strOldAccount) == address) GetAccountAddress(strOldAccount, true);
    }
    wallet.SetAddressBookLabel(dest, strAccount);
    return CJsonValue();
}

CJsonValue getaccount(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error("getaccount <tarmelonaddress>\nReturns the account associated with the given address.");
    const CWallet& wallet = GetMainWallet();
    const CPaymentAddress address = AddressFromParam(params[0]);
    const auto it = wallet.mapAddressBook.find(address.GetDestination());
    // An address missing from the book answers with the empty name, just like one labelled for the
    // default account.
    return it == wallet.mapAddressBook.end() ? std::string() : it->second;
}

CJsonValue getaddressesbyaccount(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getaddressesbyaccount <account>\nReturns the list of addresses for the given account.");
    const std::string strAccount = AccountNameFromValue(params[0]);
    CJsonArray result;
    for (const auto& [dest, strName] : GetMainWallet().mapAddressBook)
        if (strName == strAccount) result.push_back(CPaymentAddress(dest).ToString());
    return result;
}
