#pragma once
// Accounts and their receiving addresses: the commands getnewaddress, getaccountaddress,
// setaccount, getaccount and getaddressesbyaccount (declared in rpc/rpchandlers.h), and the two
// routines the balance and sending commands share.
//
// An account is the label the main wallet's address book gives a destination; the empty name is
// the default account. Each account may have a current receiving key in its "acc" record.
// Callers hold cs_main and the main wallet's cs_wallet, as the dispatcher does for a handler.

#include <set>
#include <string>

#include "keys/base58.h"
#include "keys/destination.h"

// The account's current receiving address. A new key is taken from the key pool for good (the
// default key not allowed), labelled with the account and stored in the "acc" record when the
// account has no usable key yet, when fForceNew, or when some output of any wallet transaction
// pays the current key's pay-to-key-hash script. Throws MakeRPCError(RPCERR_KEYPOOL_EMPTY,
// "Error: Keypool ran out, please call keypoolrefill first") when no key can be taken, and
// "Wallet is not loaded" without a main wallet. Holds a wallet-file handle for its whole run.
CPaymentAddress GetAccountAddress(const std::string& strAccount, bool fForceNew = false);

// Adds to setAddress every address-book destination whose label is exactly strAccount.
void GetAccountAddresses(const std::string& strAccount, std::set<CDestination>& setAddress);
