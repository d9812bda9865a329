#pragma once
// The wallet's transactions and accounting entries as the JSON list entries of listtransactions,
// listsinceblock and gettransaction.
//
// An entry is {"account", ["address",] "category", "amount", ...} with the category one of
// "generate", "immature", "orphan" (coinbases, always under the empty account), "send",
// "receive" and "move" (accounting entries). Callers hold cs_main and the owning wallet's
// cs_wallet (the dispatcher takes both for every handler): depth and maturity read the chain, the
// account names come from the address book.

#include <cstdint>
#include <string>

#include "rpc/json.h"

class CAccountEntry;
class CWalletTx;

// Appends the entries of wtx that strAccount selects ("*": every account; any other text,
// the empty one included, exactly that account): the generated entry, then one "send" entry per
// sent output (each with the whole fee, negated), then, when wtx is at least nMinDepth deep, one
// "receive" entry per received output labelled with the account. With fLong every entry gets the
// fields of WalletTxFieldsToJSON after its own. Requires an owner wallet (wtx.pwallet). Throws
// the range errors of the wallet's amounts.
void TransactionEntriesToJSON(const CWalletTx& wtx, const std::string& strAccount, int nMinDepth, bool fLong,
                              CJsonArray& entries);

// Appends "confirmations", then "blockhash" and "blockindex" while it is in the best chain, then
// "txid", "time" (the received time) and every stored field of wtx in key order.
void WalletTxFieldsToJSON(const CWalletTx& wtx, CJsonObject& entry);

// Appends acentry as a "move" entry when strAccount is "*" or names its account.
void AccountEntryToJSON(const CAccountEntry& acentry, const std::string& strAccount, CJsonArray& entries);
