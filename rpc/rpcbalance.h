#pragma once
// Balances and received amounts: the commands getbalance, getreceivedbyaddress,
// getreceivedbyaccount, listreceivedbyaddress, listreceivedbyaccount and listaccounts (declared in
// rpc/rpchandlers.h) and the routines they share with the sending commands. Nothing is stored:
// every figure is recomputed from the main wallet's transactions, the address book's labels and
// the accounting entries. Callers hold cs_main and the main wallet's cs_wallet.
//
// Which transactions count where: the final test (IsFinalNow) applies everywhere except
// listaccounts; coinbases count only through their mature generated amount, and never for the
// received commands; the depth test applies to received amounts (and, in listaccounts, to
// generated ones), while amounts sent and fees are subtracted at any depth.

#include <cstdint>
#include <string>

#include "rpc/json.h"

class CWalletDB;

// The ledger of one account: over every final wallet transaction, the amount received by the
// account's destinations when the transaction is at least nMinDepth deep, plus the mature
// generated amount (empty account only), less what the account sent and its fees; then the
// account's accounting entries read through walletdb. May be negative. Spent flags play no part.
// Throws the wallet's range errors and those of CWalletDB::GetAccountCreditDebit.
int64_t GetAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth);
// The same through a wallet-file handle opened "r+" for the call. Throws "Wallet is not loaded"
// without a main wallet.
int64_t GetAccountBalance(const std::string& strAccount, int nMinDepth);

// The body of listreceivedbyaddress (fByAccounts false) and listreceivedbyaccount (true):
// params are [minconf=1] [includeempty=false]; the JSON accessors' type errors pass.
CJsonValue ListReceived(const CJsonArray& params, bool fByAccounts);
