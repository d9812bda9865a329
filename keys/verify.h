#pragma once
// Whether an input may spend an output: the input's unlocking script (scriptSig) and the
// output's locking script (scriptPubKey) run one after the other on one stack, and for a
// pay-to-script-hash output, with the switch on, the redeem script that the unlocking script
// pushed last runs on the items below it.
//
// With the switch off, a pay-to-script-hash output is satisfied by any scriptSig that leaves on
// top an item whose Hash160 is the output's 20 bytes: the redeem script is not run and the
// scriptSig need not be push-only. Callers choose the switch (block connection turns it on for
// blocks from 2012-10-01 00:00:00 UTC on; everything else passes it on).
//
// Neither function logs, throws or keeps state; both are safe on any thread.

#include "keys/script.h"
#include "keys/transaction.h"

// Runs scriptSig, then scriptPubKey on the stack it left; the result must be a non-empty stack
// with a true top item. With fValidatePayToScriptHash and a pay-to-script-hash scriptPubKey,
// scriptSig must also be push-only and its last item, run as a script on the items scriptSig
// pushed before it, must leave a true top item. txTo, nIn and nHashType go to every run (this
// system's callers pass hash type 0: each signature carries its own).
bool VerifyScriptPair(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo,
                      unsigned int nIn, bool fValidatePayToScriptHash, int nHashType);

// VerifyScriptPair for input nIn of txTo against the output of txFrom that it spends. False
// when the input's prevout does not name txFrom (by id) or an output index txFrom has, without
// running a script. Requires nIn < txTo.vin.size() (asserted; false where assertions are off).
bool VerifySignature(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn,
                     bool fValidatePayToScriptHash, int nHashType);
