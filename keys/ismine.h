#pragma once
// The ownership test: whether a key store can spend an output script, or holds a destination.
// It reads the store through its virtual operations only, so a plain store, an encrypted one
// (locked or not) and the wallet all answer alike: it needs to know which keys and scripts are
// held, never a secret. No lock of its own; each store operation takes cs_KeyStore briefly.

#include "keys/destination.h"
#include "keys/keystore.h"
#include "keys/script.h"

#include <variant>
#include <vector>

// The number of listed public keys (as bytes) whose key id the store holds; a key listed twice
// counts twice.
unsigned int CountHeldKeys(const std::vector<std::vector<unsigned char>>& vPubKeys, const CKeyStore& keystore);

// By the script's template: pubkey and pubkeyhash when the key is held; scripthash when the
// redeem script is held and is itself mine (recursively); multisig when every listed key is
// held (m of them is not enough); never for a nonstandard script.
bool IsMine(const CKeyStore& keystore, const CScript& scriptPubKey);

// A key id when the key is held; a script id as soon as its redeem script is held, whatever
// keys that script needs (the script form above is stricter); never for CNoDestination.
bool IsMine(const CKeyStore& keystore, const CDestination& dest);

class CIsMineVisitor {
public:
    explicit CIsMineVisitor(const CKeyStore* pKeystoreIn) : pKeystore(pKeystoreIn) {}
    bool operator()(const CNoDestination&) const { return false; }
    bool operator()(const CKeyID& keyID) const { return pKeystore->HaveKey(keyID); }
    bool operator()(const CScriptID& scriptID) const { return pKeystore->HaveCScript(scriptID); }

private:
    const CKeyStore* pKeystore;
};
