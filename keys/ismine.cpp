/*
 * Decides ownership by matching an output script to a template and looking up the key or script
 * ids it yields in the store. A script hash leads on to the stored redeem script, which is judged
 * the same way, while destinations are dispatched by type through CIsMineVisitor.
 */
#include "keys/ismine.h"

#include "core/hash.h"
#include "keys/standard.h"

unsigned int CountHeldKeys(const std::vector<std::vector<unsigned char>>& vPubKeys, const CKeyStore& keystore) {
    unsigned int nHeld = 0;
    for (const std::vector<unsigned char>& vchPubKey : vPubKeys)
        if (keystore.HaveKey(CKeyID(Hash160(vchPubKey)))) nHeld++;
    return nHeld;
}

bool IsMine(const CKeyStore& keystore, const CScript& scriptPubKey) {
    OutputScriptType type;
    ScriptSolutions vSolutions;
    if (!MatchScriptTemplate(scriptPubKey, type, vSolutions)) return false;

    switch (type) {
        // The solution here is the whole public key, so it is hashed to get the id; for
        // OUTPUT_PUBKEYHASH it already is the id.
        case OUTPUT_PUBKEY: return keystore.HaveKey(CKeyID(Hash160(vSolutions[0])));
        case OUTPUT_PUBKEYHASH: return keystore.HaveKey(CKeyID(uint160(vSolutions[0])));
        case OUTPUT_SCRIPTHASH: {
            // Ends because every level needs a stored script whose hash is the level above.
            CScript redeemScript;
            if (!keystore.GetCScript(CScriptID(uint160(vSolutions[0])), redeemScript)) return false;
            return IsMine(keystore, redeemScript);
        }
        case OUTPUT_MULTISIG: {
            // Drops the first and last solutions, which are not keys: five entries leave three
            // keys. The range needs at least two entries.
            const std::vector<std::vector<unsigned char>> vPubKeys(vSolutions.begin() + 1, vSolutions.end() - 1);
            return CountHeldKeys(vPubKeys, keystore) == vPubKeys.size();
        }
        case OUTPUT_NONSTANDARD: break;
    }
    return false;
}

bool IsMine(const CKeyStore& keystore, const CDestination& dest) {
    return std::visit(CIsMineVisitor(&keystore), dest);
}
