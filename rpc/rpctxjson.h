#pragma once
// Transactions in the two forms the raw-transaction commands speak: the raw text (the lower-case
// hex of the network serialization, protocol version 60003) and the JSON object that describes
// a transaction and each of its output scripts. Both renderings only append to an object the
// caller owns and change nothing in the node.

#include <string>

#include "core/uint256.h"
#include "rpc/json.h"

class CScript;
class CTransaction;

// Appends "asm" and "hex" of the script, then for a standard template "reqSigs", "type" and
// "addresses" (one address per destination, in script order), else "type" "nonstandard" alone.
void OutputScriptToJSON(const CScript& script, CJsonObject& out);

// Appends "txid", "version", "locktime", "vin" (a coinbase's one input as "coinbase" and
// "sequence"; every other input as "txid", "vout", "scriptSig" {"asm", "hex"}, "sequence") and
// "vout" ("value", "n", "scriptPubKey"). A non-zero hashBlock adds "blockhash"; when that block
// is indexed, "confirmations" (its depth, 0 off the best chain), and on the best chain "time".
// Requires cs_main when hashBlock is not zero.
void TransactionToJSON(const CTransaction& tx, uint256 hashBlock, CJsonObject& out);

// The raw text of tx.
std::string EncodeRawTransaction(const CTransaction& tx);

// The first transaction of the hex text (decoded leniently: up to the first pair that is not
// hex); bytes after it are ignored. Throws MakeRPCError(RPCERR_DECODE, "TX decode failed") when
// the bytes hold no whole transaction.
CTransaction DecodeRawTransaction(const std::string& strHex);
