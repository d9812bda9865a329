#include "keys/verify.h"

#include "keys/interpreter.h"

#include <cassert>

bool VerifyScriptPair(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo,
                      unsigned int nIn, bool fValidatePayToScriptHash, int nHashType) {
    try {
        ScriptStack stack;
        ScriptStack stackCopy;
        // Each script runs on its own and must balance its own conditionals.
        if (!ExecuteScript(stack, scriptSig, txTo, nIn, nHashType)) return false;
        if (fValidatePayToScriptHash) stackCopy = stack;
        if (!ExecuteScript(stack, scriptPubKey, txTo, nIn, nHashType)) return false;
        if (stack.empty() || !CastToBool(stack.back())) return false;

        if (fValidatePayToScriptHash && scriptPubKey.IsP2SH()) {
            if (!scriptSig.HasOnlyPushes()) return false;
            // Not empty: scriptPubKey hashed the item on top. Tested all the same.
            if (stackCopy.empty()) return false;
            const CScript scriptRedeem(stackCopy.back());
            stackCopy.pop_back();
            if (!ExecuteScript(stackCopy, scriptRedeem, txTo, nIn, nHashType)) return false;
            return !stackCopy.empty() && CastToBool(stackCopy.back());
        }
        return true;
    } catch (...) {
        // Only an exhausted allocation copying a stack can get here.
        return false;
    }
}

bool VerifySignature(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn,
                     bool fValidatePayToScriptHash, int nHashType) {
    assert(nIn < txTo.vin.size());
    if (nIn >= txTo.vin.size()) return false;
    const CTxIn& txin = txTo.vin[nIn];
    if (txin.prevout.n >= txFrom.vout.size()) return false;
    try {
        if (txin.prevout.hash != txFrom.GetId()) return false;
    } catch (...) {
        // An exception from hashing the transaction refuses the input, as one from the scripts does.
        return false;
    }
    const CTxOut& txout = txFrom.vout[txin.prevout.n];
    return VerifyScriptPair(txin.scriptSig, txout.scriptPubKey, txTo, nIn, fValidatePayToScriptHash, nHashType);
}
