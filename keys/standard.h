#pragma once
// The standard shapes of an output script and the destinations they pay to. An output script
// is matched against a fixed list of templates; a match yields its kind and the data it
// carries (vSolutions):
//
//     kind          script                                          vSolutions
//     pubkey        <pubkey> OP_CHECKSIG                            pubkey
//     pubkeyhash    OP_DUP OP_HASH160 <20 bytes> OP_EQUALVERIFY     the 20 bytes
//                   OP_CHECKSIG
//     scripthash    OP_HASH160 <20 bytes> OP_EQUAL (exact 23-byte   the 20 bytes
//                   form, recognised before the templates)
//     multisig      OP_m <pubkey>... OP_n OP_CHECKMULTISIG          {m}, pubkey 1..n, {n}
//
// A public key is judged by its length alone (33 to 120 bytes), never as a curve point. A push
// counts only by its data, so any of the four push forms will do. A malformed script (a
// truncated push, an unknown opcode) simply matches nothing; nothing here throws for script
// contents.
//
// All functions are pure; the template table is built once on first use (thread-safe) and only
// read afterwards, so any thread may match scripts without a lock.

#include "keys/destination.h"
#include "keys/key.h"
#include "keys/script.h"

#include <vector>

enum OutputScriptType : int {
    OUTPUT_NONSTANDARD = 0,
    OUTPUT_PUBKEY = 1,
    OUTPUT_PUBKEYHASH = 2,
    OUTPUT_SCRIPTHASH = 3,
    OUTPUT_MULTISIG = 4,
};

using ScriptSolutions = std::vector<std::vector<unsigned char>>;

// "nonstandard", "pubkey", "pubkeyhash", "scripthash" or "multisig"; nullptr for any other
// value.
const char* GetOutputTypeName(OutputScriptType type);

// True with the kind and its data when the script has a standard shape. On false the kind and
// vSolutions are of no use: a multisig that matches the template but whose counts do not hold
// (m or n of 0, m above n, n not the number of keys) returns false with the kind already set.
bool MatchScriptTemplate(const CScript& scriptPubKey, OutputScriptType& typeRet, ScriptSolutions& vSolutionsRet);

// The number of pushes a spending input script must hold: pubkey 1, pubkeyhash 2, scripthash 1
// (the redeem script; its own arguments are not counted), multisig m + 1 (m signatures and the
// extra item OP_CHECKMULTISIG consumes); -1 for anything else, including a multisig whose
// vSolutions is empty or starts with an empty element.
int ExpectedScriptSigArgs(OutputScriptType type, const ScriptSolutions& vSolutions);

// The one destination of a pubkey (the key id of the pushed key as pushed), pubkeyhash or
// scripthash output. False for multisig and nonstandard scripts, leaving destRet as it was.
bool DestinationFromScript(const CScript& scriptPubKey, CDestination& destRet);

// Empties vDestRet, sets typeRet to OUTPUT_NONSTANDARD and nRequiredRet to 0, then matches.
// A multisig gives m and the key id of every listed key in script order (duplicates kept); any
// other standard kind gives 1 and its one destination. False when no template matches (typeRet
// then follows MatchScriptTemplate).
bool DestinationsFromScript(const CScript& scriptPubKey, OutputScriptType& typeRet,
                            std::vector<CDestination>& vDestRet, int& nRequiredRet);

// The output script has a standard shape, and a multisig has 1 to 3 keys and 1 <= m <= n.
// Only the output script is judged; the transaction-wide rules belong to the chain.
bool IsStandard(const CScript& scriptPubKey);

// Writes the standard output script of a destination into a script, replacing its contents:
// nothing for CNoDestination; OP_DUP OP_HASH160 <id> OP_EQUALVERIFY OP_CHECKSIG (25 bytes) for
// a key id; OP_HASH160 <id> OP_EQUAL (23 bytes) for a script id.
class CDestinationScriptVisitor {
public:
    explicit CDestinationScriptVisitor(CScript* pScriptIn) : pScript(pScriptIn) {}
    void operator()(const CNoDestination&) const;
    void operator()(const CKeyID& keyID) const;
    void operator()(const CScriptID& scriptID) const;

private:
    CScript* pScript;
};

// The member operations CScript::AssignDestination and CScript::AssignMultisig of the script
// type, written as free functions over the script because the script type itself knows no
// destinations or keys.

// Replaces the script by the standard output script of the destination (see the visitor).
void AssignDestination(CScript& script, const CDestination& dest);

// Replaces the script by OP_m, a push of each key's encoded public key in list order, OP_n
// (n = the number of keys), OP_CHECKMULTISIG; 0 is written OP_0, 1 to 16 as OP_1 to OP_16.
// The small-number opcodes end at 16: a required count outside 0 to 16 or more than 16 keys
// throws std::runtime_error "AssignMultisig() : ..." and leaves the script unchanged.
void AssignMultisig(CScript& script, int nRequired, const std::vector<CKey>& vKeys);
