#pragma once
// The rules that judge a transaction without running its signatures against the chain: the
// context-free check every transaction of a block or the memory pool must pass, the standardness
// rules under which the node relays and mines it, the two signature-operation counts that limit
// blocks, and lock-time finality. The transaction record lives below the chain (keys/), so these
// are free functions over it; their log texts keep the record's name.

#include <map>
#include <utility>

#include "chain/txdb.h"
#include "keys/transaction.h"

// The previous transactions of a transaction's inputs, by id, each with its index record.
using FetchedInputs = std::map<uint256, std::pair<CTxIndexEntry, CTransaction>>;

// The output that input spends. Throws std::runtime_error
// "CTransaction::GetOutputFor() : prevout.hash not found" when its transaction is not in inputs
// and "CTransaction::GetOutputFor() : prevout.n out of range" when it has no such output.
const CTxOut& GetOutputFor(const CTxIn& input, const FetchedInputs& inputs);

// The context-free check: inputs and outputs present, size, output values and their sum in the
// money range, no outpoint spent twice, a coinbase script of 2 to 100 bytes, no null prevout
// outside a coinbase. At the first broken rule: LogError, the rule's penalty added to
// tx.nPenalty, false (a repeated outpoint alone is refused silently and without penalty).
bool CheckTransaction(CTransaction& tx);

// Relay rules that need no previous outputs: version at most 1, every input script push-only and
// at most 500 bytes, every output script standard.
bool IsStandardType(const CTransaction& tx);

// Relay rules on the scripts being spent: each spent output has a standard template, and each
// input script leaves exactly the items that template (and, for pay-to-script-hash, its redeem
// script, which may not itself be pay-to-script-hash) expects. True for a coinbase. Lets
// GetOutputFor's exception pass.
bool HasStandardInputs(const CTransaction& tx, const FetchedInputs& inputs);

// Signature operations of every input script and then every output script, counted without
// context (each multisig as 20).
unsigned int CountSigOps(const CTransaction& tx);

// Signature operations of the redeem scripts of the inputs that spend pay-to-script-hash
// outputs; 0 for a coinbase. Lets GetOutputFor's exception pass.
unsigned int CountP2SHSigOps(const CTransaction& tx, const FetchedInputs& inputs);

// Final at nBlockHeight and nBlockTime: no lock time, a lock time below the height (lock times
// under LOCKTIME_HEIGHT_LIMIT) or the time (the others), or every input final. A height of 0
// means nBestHeight and a time of 0 the network-adjusted time; with those defaults callers hold
// cs_main.
bool IsFinalAt(const CTransaction& tx, int nBlockHeight = 0, int64_t nBlockTime = 0);

// Final now: at the best height and the network-adjusted time. Requires cs_main.
inline bool IsFinalNow(const CTransaction& tx) { return IsFinalAt(tx); }
