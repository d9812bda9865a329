/*
 * Builds the script that spends an output, and combines two partly signed ones. Signing computes
 * the digest, lets SolveForSigning write into the input's scriptSig according to the output's
 * template, repeats this once for a redeem script, and finally runs the result through the script
 * verifier. Merging executes both input scripts to obtain their pushed items, then picks one side
 * or, for multisig, reassigns the signatures to keys by verifying them. The scriptSig serves as
 * the working buffer, so a failed attempt leaves its partial result there for a later merge.
 */
#include "keys/sign.h"

#include "core/hash.h"
#include "keys/verify.h"

#include <cassert>
#include <map>
#include <set>

bool SignWithKey(const CKeyID& keyID, const CKeyStore& keystore, const uint256& hash, int nHashType,
                 CScript& scriptSigRet) {
    CKey key;
    if (!keystore.GetKey(keyID, key)) return false;

    std::vector<unsigned char> vchSig;
    if (!key.Sign(hash, vchSig)) return false;
    vchSig.push_back(static_cast<unsigned char>(nHashType));
    scriptSigRet << vchSig;
    return true;
}

bool SignMultisig(const ScriptSolutions& vSolutions, const CKeyStore& keystore, const uint256& hash, int nHashType,
                  CScript& scriptSigRet) {
    // The first solution holds m in its first byte, the public keys follow, and the last element
    // is not a key. A 2-of-3 script gives five elements with the keys at 1 to 3.
    const unsigned int nRequired = vSolutions.front()[0];
    unsigned int nSigned = 0;
    // Stops at m because OP_CHECKMULTISIG takes exactly that many signatures, and keeps script
    // order because it matches signatures and keys in a single pass.
    for (size_t i = 1; i + 1 < vSolutions.size() && nSigned < nRequired; i++) {
        if (SignWithKey(CKeyID(Hash160(vSolutions[i])), keystore, hash, nHashType, scriptSigRet)) nSigned++;
    }
    return nSigned == nRequired;
}

bool SolveForSigning(const CKeyStore& keystore, const CScript& scriptPubKey, const uint256& hash, int nHashType,
                     CScript& scriptSigRet, OutputScriptType& typeRet) {
    // Any earlier scriptSig is dropped even when nothing can be signed afterwards.
    scriptSigRet.clear();

    ScriptSolutions vSolutions;
    if (!MatchScriptTemplate(scriptPubKey, typeRet, vSolutions)) return false;

    switch (typeRet) {
        case OUTPUT_PUBKEY:
            // This template yields the key itself, which must be hashed to get its ID; the
            // pubkeyhash template below yields the hash directly.
            return SignWithKey(CKeyID(Hash160(vSolutions[0])), keystore, hash, nHashType, scriptSigRet);
        case OUTPUT_PUBKEYHASH: {
            const CKeyID keyID{uint160(vSolutions[0])};
            if (!SignWithKey(keyID, keystore, hash, nHashType, scriptSigRet)) return false;
            CPublicKey vchPubKey;
            keystore.GetPubKey(keyID, vchPubKey);
            scriptSigRet << vchPubKey.Raw();
            return true;
        }
        case OUTPUT_SCRIPTHASH:
            // The redeem script becomes the contents of the result, not a push, and no signature
            // is made yet. SignInput recognises this by the type and does the second round.
            return keystore.GetCScript(CScriptID(uint160(vSolutions[0])), scriptSigRet);
        case OUTPUT_MULTISIG:
            // OP_CHECKMULTISIG pops one item more than it uses; this one fills that place.
            scriptSigRet << OP_0;
            return SignMultisig(vSolutions, keystore, hash, nHashType, scriptSigRet);
        case OUTPUT_NONSTANDARD: break;
    }
    return false;
}

bool SignInput(const CKeyStore& keystore, const CScript& fromPubKey, CTransaction& txTo, unsigned int nIn,
               int nHashType) {
    assert(nIn < txTo.vin.size());
    if (nIn >= txTo.vin.size()) return false;
    CTxIn& txin = txTo.vin[nIn];

    // The digest does not depend on the scriptSigs currently in txTo, so inputs can be signed in
    // any order and signed again.
    const uint256 hash = SignatureHash(fromPubKey, txTo, nIn, nHashType);
    OutputScriptType type;
    if (!SolveForSigning(keystore, fromPubKey, hash, nHashType, txin.scriptSig, type)) return false;

    if (type == OUTPUT_SCRIPTHASH) {
        // The scriptSig holds the redeem script now: sign for it, then push it after.
        const CScript subscript = txin.scriptSig;
        // Signatures inside a scripthash spend are checked while the redeem script runs, so they
        // commit to that script and not to fromPubKey.
        const uint256 hash2 = SignatureHash(subscript, txTo, nIn, nHashType);
        OutputScriptType subtype;
        // This call clears txin.scriptSig, so it works from the copy in subscript. A redeem script
        // that is itself scripthash is turned down: solving it would only have produced another
        // script, not signatures.
        const bool fSolved = SolveForSigning(keystore, subscript, hash2, nHashType, txin.scriptSig, subtype) &&
                             subtype != OUTPUT_SCRIPTHASH;
        // The cast pushes the script's bytes as one data item. It is done before the failure check
        // so that a partial result also ends with its redeem script, where CombineItems looks for
        // it.
        txin.scriptSig << static_cast<const std::vector<unsigned char>&>(subscript);
        if (!fSolved) return false;
    }

    return VerifyScriptPair(txin.scriptSig, fromPubKey, txTo, nIn, true, 0);
}

bool SignInput(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn,
               int nHashType) {
    assert(nIn < txTo.vin.size());
    if (nIn >= txTo.vin.size()) return false;
    const uint32_t nOut = txTo.vin[nIn].prevout.n;
    assert(nOut < txFrom.vout.size());
    if (nOut >= txFrom.vout.size()) return false;
    // A copy: txFrom may be txTo itself.
    const CScript fromPubKey = txFrom.vout[nOut].scriptPubKey;
    return SignInput(keystore, fromPubKey, txTo, nIn, nHashType);
}

CScript MergeMultisigSigs(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                          const ScriptSolutions& vSolutions, const ScriptStack& vItems1, const ScriptStack& vItems2) {
    // A set removes signatures present in both scripts and makes the outcome independent of which
    // script came first. Empty items, such as the leading OP_0 and the placeholders of an earlier
    // merge, are left out.
    std::set<std::vector<unsigned char>> setSigs;
    for (const auto& vch : vItems1)
        if (!vch.empty()) setSigs.insert(vch);
    for (const auto& vch : vItems2)
        if (!vch.empty()) setSigs.insert(vch);

    // Guards the subtraction of 2 below, which would wrap around for a single element.
    assert(vSolutions.size() > 1);
    const unsigned int nRequired = vSolutions.front()[0];
    const size_t nPubKeys = vSolutions.size() - 2;

    // Public key bytes -> the signature it took. Keyed by the key itself: a key listed twice
    // holds one signature, shown at each of its places.
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> mapSigOfKey;
    for (const std::vector<unsigned char>& vchSig : setSigs) {
        for (size_t i = 0; i < nPubKeys; i++) {
            const std::vector<unsigned char>& vchPubKey = vSolutions[i + 1];
            // A second valid signature by the same key, for instance with another hash type, finds
            // the key taken and does not replace the first.
            if (mapSigOfKey.count(vchPubKey)) continue;
            // Type 0 lets each signature state its own hash type, so the signers need not have
            // used the same one.
            if (CheckSig(vchSig, vchPubKey, scriptPubKey, txTo, nIn, 0)) {
                mapSigOfKey[vchPubKey] = vchSig;
                break;
            }
        }
    }

    CScript result;
    result << OP_0;
    unsigned int nHave = 0;
    // For 2-of-3 with keys A, B, C, signatures by C and A come out as OP_0 sigA sigC. With only
    // C's, the result is OP_0 sigC OP_0.
    for (size_t i = 0; i < nPubKeys && nHave < nRequired; i++) {
        const auto it = mapSigOfKey.find(vSolutions[i + 1]);
        if (it == mapSigOfKey.end()) continue;
        result << it->second;
        nHave++;
    }
    for (; nHave < nRequired; nHave++) result << OP_0;
    return result;
}

namespace {

// The item lists are taken by reference and may be shortened, so callers must not need them
// afterwards.
CScript CombineItems(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn, OutputScriptType type,
                     const ScriptSolutions& vSolutions, ScriptStack& vItems1, ScriptStack& vItems2) {
    switch (type) {
        case OUTPUT_NONSTANDARD:
            return PushStackItems(vItems1.size() >= vItems2.size() ? vItems1 : vItems2);
        case OUTPUT_PUBKEY:
        case OUTPUT_PUBKEYHASH:
            // An empty first item stands for a missing signature, so the other script is
            // preferred.
            if (vItems1.empty() || vItems1.front().empty()) return PushStackItems(vItems2);
            return PushStackItems(vItems1);
        case OUTPUT_SCRIPTHASH: {
            if (vItems1.empty() || vItems1.back().empty()) return PushStackItems(vItems2);
            if (vItems2.empty() || vItems2.back().empty()) return PushStackItems(vItems1);
            // Both carry a redeem script: merge what was pushed below it, as for that script.
            const std::vector<unsigned char> vchRedeem = vItems1.back();
            const CScript redeemScript(vchRedeem);
            OutputScriptType subtype;
            ScriptSolutions vSubSolutions;
            MatchScriptTemplate(redeemScript, subtype, vSubSolutions);
            // Both redeem scripts come off so that the lists hold only what the inner script
            // consumes; vchRedeem is a copy and outlives the pop.
            vItems1.pop_back();
            vItems2.pop_back();
            // The redeem script takes the place of scriptPubKey, so multisig signatures are
            // checked against the digest they were made for. Each level removes an item from both
            // lists, which bounds the recursion.
            CScript result = CombineItems(redeemScript, txTo, nIn, subtype, vSubSolutions, vItems1, vItems2);
            result << vchRedeem;
            return result;
        }
        case OUTPUT_MULTISIG:
            return MergeMultisigSigs(scriptPubKey, txTo, nIn, vSolutions, vItems1, vItems2);
    }
    return CScript();
}

}  // namespace

CScript MergeSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                        const CScript& scriptSig1, const CScript& scriptSig2) {
    OutputScriptType type = OUTPUT_NONSTANDARD;
    ScriptSolutions vSolutions;
    MatchScriptTemplate(scriptPubKey, type, vSolutions);

    // The input scripts run alone, against no transaction: only their pushes matter here.
    const CTransaction txEmpty;
    ScriptStack vItems1;
    ScriptStack vItems2;
    ExecuteScript(vItems1, scriptSig1, txEmpty, 0, 0);
    ExecuteScript(vItems2, scriptSig2, txEmpty, 0, 0);

    return CombineItems(scriptPubKey, txTo, nIn, type, vSolutions, vItems1, vItems2);
}
