// The script interpreter and the script decoders on arbitrary scripts. Input: an unlocking and
// a locking script, each as serialized (compact-size length and bytes), then a flag byte: bit 0
// the pay-to-script-hash switch, the rest the hash type handed to the signature checks.

#include <vector>

#include "keys/interpreter.h"
#include "keys/script.h"
#include "keys/standard.h"
#include "keys/transaction.h"
#include "keys/verify.h"
#include "tests/fuzz/fuzz.h"

namespace {

// A transaction with one input and one output for the signature checks to hash.
CTransaction SpendingTx() {
    CTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout = COutPoint(uint256(1), 0);
    tx.vout.resize(1);
    tx.vout[0].nValue = 1;
    return tx;
}

// What the output-script decoders make of script; they must agree with each other.
void DecodeScript(const CScript& script) {
    script.ToString();
    script.GetSigOpCount(false);
    script.GetSigOpCount(true);
    script.HasOnlyPushes();
    OutputScriptType type;
    ScriptSolutions vSolutions;
    const bool fMatched = MatchScriptTemplate(script, type, vSolutions);
    if (fMatched) ExpectedScriptSigArgs(type, vSolutions);
    CDestination dest;
    DestinationFromScript(script, dest);
    std::vector<CDestination> vDest;
    int nRequired = 0;
    OutputScriptType typeAll;
    DestinationsFromScript(script, typeAll, vDest, nRequired);
    if (IsStandard(script)) FUZZ_CHECK(fMatched);
    CScript copy = script;
    copy.RemoveOccurrences(CScript() << OP_CODESEPARATOR);
    FUZZ_CHECK(copy.size() <= script.size());
}

}  // namespace

FUZZ_TARGET(script) {
    static const CTransaction txTo = SpendingTx();
    CDataStream ss(vData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CScript scriptSig, scriptPubKey;
    uint8_t nFlags = 0;
    try {
        ss >> scriptSig >> scriptPubKey >> nFlags;
    } catch (const stream_failure&) {
        return;
    }
    DecodeScript(scriptSig);
    DecodeScript(scriptPubKey);
    scriptPubKey.GetSigOpCount(scriptSig);

    const int nHashType = nFlags >> 1;
    ScriptStack stack;
    const bool fRun = ExecuteScript(stack, scriptSig, txTo, 0, nHashType);
    if (scriptSig.size() > 10'000) FUZZ_CHECK(!fRun);
    if (fRun) FUZZ_CHECK(stack.size() <= 1000);
    for (const auto& vch : stack) FUZZ_CHECK(vch.size() <= 520);
    if (fRun) {
        ExecuteScript(stack, scriptPubKey, txTo, 0, nHashType);
        for (const auto& vch : stack) FUZZ_CHECK(vch.size() <= 520);
    }

    const bool fValid = VerifyScriptPair(scriptSig, scriptPubKey, txTo, 0, (nFlags & 1) != 0, nHashType);
    // The switch only adds a rule: whatever passes with it passes without it.
    if (fValid && (nFlags & 1)) FUZZ_CHECK(VerifyScriptPair(scriptSig, scriptPubKey, txTo, 0, false, nHashType));
}
