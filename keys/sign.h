#pragma once
// Signing: the input script (scriptSig) that spends a standard output, made from the keys and
// redeem scripts of a key store; and merging: two partly signed input scripts of one input
// combined into one.
//
//     output        scriptSig written
//     pubkey        <sig>
//     pubkeyhash    <sig> <pubkey>
//     multisig      OP_0 <sig>... (held keys in script order, at most m)
//     scripthash    the scriptSig of the redeem script, then a push of the redeem script
//
// Every signature is a DER ECDSA signature followed by one hash-type byte. Missing keys, a
// locked store and missing redeem scripts are ordinary outcomes: the functions return false and
// the input keeps the partial scriptSig built so far, which MergeSignatures can later combine
// with another partial script.
//
// No lock of its own: each key-store operation takes cs_KeyStore for its own duration. The
// transaction being signed belongs to the caller, who must not share it while inputs are
// rewritten.

#include "core/uint256.h"
#include "keys/interpreter.h"
#include "keys/keystore.h"
#include "keys/script.h"
#include "keys/sighash.h"
#include "keys/standard.h"
#include "keys/transaction.h"

// Signs hash with the store's key for keyID and appends a push of the signature and the low 8
// bits of nHashType. False when the store lacks the key, is locked, or signing fails; the
// script is then unchanged.
bool SignWithKey(const CKeyID& keyID, const CKeyStore& keystore, const uint256& hash, int nHashType,
                 CScript& scriptSigRet);

// For the vSolutions of a multisig template: appends signatures by the held keys in script
// order until m are made; keys that cannot sign are skipped without a placeholder. True exactly
// when m signatures were made.
bool SignMultisig(const ScriptSolutions& vSolutions, const CKeyStore& keystore, const uint256& hash, int nHashType,
                  CScript& scriptSigRet);

// Empties scriptSigRet, matches scriptPubKey and writes what the store can produce for it (see
// the table above; for scripthash the stored redeem script itself, as the script's contents).
// typeRet is the matched kind. False for a nonstandard script, a key that cannot sign, fewer
// than m multisig signatures or a redeem script the store lacks.
bool SolveForSigning(const CKeyStore& keystore, const CScript& scriptPubKey, const uint256& hash, int nHashType,
                     CScript& scriptSigRet, OutputScriptType& typeRet);

// Rewrites the scriptSig of input nIn of txTo, which spends an output with fromPubKey, and
// returns whether the finished input verifies (pay-to-script-hash validation on). Requires
// nIn < txTo.vin.size() (asserted; false where assertions are off).
bool SignInput(const CKeyStore& keystore, const CScript& fromPubKey, CTransaction& txTo, unsigned int nIn,
               int nHashType = SIGHASH_ALL);

// The same for the output of txFrom that input nIn names. Requires nIn < txTo.vin.size() and
// that index below txFrom's number of outputs (asserted; false where assertions are off).
bool SignInput(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn,
               int nHashType = SIGHASH_ALL);

// Combines two input scripts for input nIn of txTo spending scriptPubKey, by the output's
// template: multisig keeps every valid signature of either script in key order, with OP_0 for
// those still missing; scripthash merges recursively on the redeem script and pushes it last;
// pubkey and pubkeyhash take scriptSig1 when its first item is not empty, else scriptSig2; a
// nonstandard output takes the script with more items (scriptSig1 on a tie). Never fails.
CScript MergeSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                        const CScript& scriptSig1, const CScript& scriptSig2);

// The multisig branch of the merge, on the items the two input scripts pushed: OP_0, then for
// the keys in script order the signature that verifies with each key (each signature is tried
// in byte order against the keys without one yet), at most m of them, then OP_0 for each one
// still missing up to m. Items that verify against no key are dropped. Requires
// vSolutions.size() > 1.
CScript MergeMultisigSigs(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                          const ScriptSolutions& vSolutions, const ScriptStack& vItems1, const ScriptStack& vItems2);
