/*
 * Judges one transaction at a time by its own fields and, where a rule needs them, by the previous
 * transactions the caller has collected in a map. CheckTransaction may change the transaction,
 * adding to its penalty through Refuse; the other checks take it as const. HasStandardInputs and
 * CountP2SHSigOps find spent outputs through GetOutputFor, and return before any lookup for a
 * coinbase, which spends no earlier output. IsFinalAt falls back on the node's best height and
 * network time when it is given zeros.
 */
#include "chain/txcheck.h"

#include <set>
#include <stdexcept>

#include "chain/blockindex.h"
#include "chain/params.h"
#include "core/clock.h"
#include "core/log.h"
#include "keys/interpreter.h"
#include "keys/standard.h"

namespace {

// LogError with the rule's message, then the penalty (in that order, so the log line comes first).
bool Refuse(CTransaction& tx, int nPenalty, const char* pszMessage) {
    LogError("%s", pszMessage);
    tx.nPenalty += nPenalty;
    return false;
}

}  // namespace

// The reference points into inputs, so it is valid only while that map entry stays in place and
// unchanged.
const CTxOut& GetOutputFor(const CTxIn& input, const FetchedInputs& inputs) {
    const auto it = inputs.find(input.prevout.hash);
    if (it == inputs.end()) throw std::runtime_error("CTransaction::GetOutputFor() : prevout.hash not found");
    const CTransaction& txPrev = it->second.second;
    if (input.prevout.n >= txPrev.vout.size())
        throw std::runtime_error("CTransaction::GetOutputFor() : prevout.n out of range");
    return txPrev.vout[input.prevout.n];
}

bool CheckTransaction(CTransaction& tx) {
    if (tx.vin.empty()) return Refuse(tx, 10, "CTransaction::CheckTransaction() : vin empty");
    if (tx.vout.empty()) return Refuse(tx, 10, "CTransaction::CheckTransaction() : vout empty");
    // Measured before the loops below, so their work is bounded by the size limit. A transaction
    // of exactly nTxSizeLimit bytes passes.
    if (GetSerializedSize(tx, SERIAL_NETWORK, tx.nVersion) > nTxSizeLimit)
        return Refuse(tx, 100, "CTransaction::CheckTransaction() : size limits failed");

    int64_t nValueOut = 0;
    for (const CTxOut& txout : tx.vout) {
        if (txout.nValue < 0) return Refuse(tx, 100, "CTransaction::CheckTransaction() : txout.nValue negative");
        if (txout.nValue > MONEY_LIMIT) return Refuse(tx, 100, "CTransaction::CheckTransaction() : txout.nValue too high");
        // Both terms are at most MONEY_LIMIT here, so the sum cannot overflow.
        nValueOut += txout.nValue;
        // Tested after each addition, so the running total enters the next round within range.
        // Outputs of MONEY_LIMIT and 1 fail at the second one, and later outputs are not looked
        // at.
        if (!IsMoneyInRange(nValueOut))
            return Refuse(tx, 100, "CTransaction::CheckTransaction() : txout total out of range");
    }

    std::set<COutPoint> setOutPoints;
    for (const CTxIn& txin : tx.vin)
        if (!setOutPoints.insert(txin.prevout).second) return false;

    // vin was found non-empty above, so vin[0] exists. A null prevout beside another input does
    // not make a coinbase; it falls to the else branch and is refused there.
    if (tx.IsCoinbase()) {
        const size_t nSize = tx.vin[0].scriptSig.size();
        if (nSize < nCoinbaseScriptMinSize || nSize > nCoinbaseScriptMaxSize)
            return Refuse(tx, 100, "CTransaction::CheckTransaction() : coinbase script size");
    } else {
        for (const CTxIn& txin : tx.vin)
            if (txin.prevout.IsNull()) return Refuse(tx, 10, "CTransaction::CheckTransaction() : prevout is null");
    }
    return true;
}

bool IsStandardType(const CTransaction& tx) {
    if (tx.nVersion > nStandardTxVersionMax) return false;
    for (const CTxIn& txin : tx.vin) {
        if (txin.scriptSig.size() > nStandardScriptSigMaxSize) return false;
        if (!txin.scriptSig.HasOnlyPushes()) return false;
    }
    for (const CTxOut& txout : tx.vout)
        if (!IsStandard(txout.scriptPubKey)) return false;
    return true;
}

// Compares the number of items a scriptSig leaves on the stack with the number the spent script's
// template expects. The spent script itself is not run.
bool HasStandardInputs(const CTransaction& tx, const FetchedInputs& inputs) {
    if (tx.IsCoinbase()) return true;
    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        const CTxOut& prevout = GetOutputFor(tx.vin[i], inputs);

        OutputScriptType type;
        ScriptSolutions vSolutions;
        if (!MatchScriptTemplate(prevout.scriptPubKey, type, vSolutions)) return false;
        int nArgsExpected = ExpectedScriptSigArgs(type, vSolutions);
        // Negative counts are refused here and for the redeem script, so the sum is not negative
        // when it is cast to size_t for the comparison.
        if (nArgsExpected < 0) return false;

        ScriptStack stack;
        if (!ExecuteScript(stack, tx.vin[i].scriptSig, tx, i, 0)) return false;

        // The last item pushed is the serialized redeem script, and its own arguments come on top
        // of it. For a 1-of-2 multisig that is 1 + 2 = 3 items: OP_0, a signature and the script.
        if (type == OUTPUT_SCRIPTHASH) {
            // back() needs an item, and an empty scriptSig leaves none.
            if (stack.empty()) return false;
            const CScript scriptRedeem(stack.back());
            OutputScriptType typeRedeem;
            ScriptSolutions vSolutionsRedeem;
            if (!MatchScriptTemplate(scriptRedeem, typeRedeem, vSolutionsRedeem)) return false;
            if (typeRedeem == OUTPUT_SCRIPTHASH) return false;
            const int nRedeemArgs = ExpectedScriptSigArgs(typeRedeem, vSolutionsRedeem);
            if (nRedeemArgs < 0) return false;
            nArgsExpected += nRedeemArgs;
        }
        if (stack.size() != static_cast<size_t>(nArgsExpected)) return false;
    }
    return true;
}

unsigned int CountSigOps(const CTransaction& tx) {
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : tx.vin) nSigOps += txin.scriptSig.GetSigOpCount(false);
    for (const CTxOut& txout : tx.vout) nSigOps += txout.scriptPubKey.GetSigOpCount(false);
    return nSigOps;
}

unsigned int CountP2SHSigOps(const CTransaction& tx, const FetchedInputs& inputs) {
    if (tx.IsCoinbase()) return 0;
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : tx.vin) {
        const CTxOut& prevout = GetOutputFor(txin, inputs);
        // Given the scriptSig, the count covers the redeem script it carries: a 2-of-3 multisig
        // adds 3 here, not 20.
        if (prevout.scriptPubKey.IsP2SH()) nSigOps += prevout.scriptPubKey.GetSigOpCount(txin.scriptSig);
    }
    return nSigOps;
}

bool IsFinalAt(const CTransaction& tx, int nBlockHeight, int64_t nBlockTime) {
    if (tx.nLockTime == 0) return true;
    if (nBlockHeight == 0) nBlockHeight = nBestHeight;
    if (nBlockTime == 0) nBlockTime = GetNetworkTime();
    const int64_t nLockTime = tx.nLockTime;
    // The comparison is strict: a lock of 100 is not met at height 100 but is at 101. Widening to
    // 64 bits keeps large unsigned lock times positive beside the signed time.
    if (nLockTime < (tx.nLockTime < LOCKTIME_HEIGHT_LIMIT ? static_cast<int64_t>(nBlockHeight) : nBlockTime)) return true;
    // The lock is not met yet, so a single input that is not final is enough to hold the
    // transaction back.
    for (const CTxIn& txin : tx.vin)
        if (!txin.IsFinal()) return false;
    return true;
}
