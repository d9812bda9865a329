/*
 * Recognises the standard shapes of an output script and, in the other direction, writes them.
 * MatchScriptTemplate is the centre: it tests the pay-to-script-hash byte form, then runs MatchOne
 * over the table, and the functions for destinations and standardness work from the kind and data
 * it returns. They index that data by position, so a change to what MatchOne collects, or in what
 * order, reaches them all. For a multisig the first and last elements are one-byte counts with the
 * keys between them. The Assign functions replace a whole script and do not consult the table.
 */
#include "keys/standard.h"

#include "core/hash.h"

#include <stdexcept>
#include <utility>

namespace {

// Tried in ascending order of kind. Pay-to-script-hash is not here: it is recognised by its
// exact byte form before the templates.
const std::vector<std::pair<OutputScriptType, CScript>>& TemplateTable() {
    // OP_PUBKEY, OP_PUBKEYHASH, OP_PUBKEYLIST and OP_SMALLNUM are placeholders that MatchOne
    // interprets; the other opcodes must appear in the script as they stand.
    static const std::vector<std::pair<OutputScriptType, CScript>> vTemplates = [] {
        std::vector<std::pair<OutputScriptType, CScript>> v;
        v.emplace_back(OUTPUT_PUBKEY, CScript() << OP_PUBKEY << OP_CHECKSIG);
        v.emplace_back(OUTPUT_PUBKEYHASH,
                       CScript() << OP_DUP << OP_HASH160 << OP_PUBKEYHASH << OP_EQUALVERIFY << OP_CHECKSIG);
        v.emplace_back(OUTPUT_MULTISIG, CScript() << OP_SMALLNUM << OP_PUBKEYLIST << OP_SMALLNUM << OP_CHECKMULTISIG);
        return v;
    }();
    return vTemplates;
}

bool IsPubKeySize(size_t n) { return n >= 33 && n <= 120; }

enum class TemplateResult { Match, NoMatch, Refused };

// Walks the script and the template together, one operation each. Refused is a multisig whose
// counts do not hold: no further template is tried then.
TemplateResult MatchOne(const CScript& script, const CScript& templ, ScriptSolutions& vSolutions) {
    // A failed earlier template may have left data behind: a key followed by OP_CHECKSIGVERIFY is
    // collected by the pubkey template before the mismatch shows.
    vSolutions.clear();
    CScript::const_iterator pc1 = script.begin();
    CScript::const_iterator pc2 = templ.begin();
    ScriptOpcode opcode1;
    ScriptOpcode opcode2;
    std::vector<unsigned char> vch1;
    std::vector<unsigned char> vch2;
    while (true) {
        // Both must end together. If one ends first, reading its next operation fails below, which
        // is how a trailing byte or a missing opcode is turned down.
        if (pc1 == script.end() && pc2 == templ.end()) return TemplateResult::Match;
        if (!script.ReadOpcode(pc1, opcode1, vch1)) return TemplateResult::NoMatch;
        if (!templ.ReadOpcode(pc2, opcode2, vch2)) return TemplateResult::NoMatch;

        if (opcode2 == OP_PUBKEYLIST) {
            // Takes zero or more keys and stops at the first operation that is not one. For OP_1
            // K1 K2 OP_2 OP_CHECKMULTISIG it collects K1 and K2 and leaves OP_2 in opcode1.
            while (opcode1 <= OP_PUSHDATA4 && IsPubKeySize(vch1.size())) {
                vSolutions.push_back(vch1);
                // Running out inside the key list leaves nothing to match the rest against.
                if (pc1 == script.end()) return TemplateResult::NoMatch;
                if (!script.ReadOpcode(pc1, opcode1, vch1)) return TemplateResult::NoMatch;
            }
            // Only the template moves on here. The script operation that ended the key list is
            // still waiting in opcode1 and is matched against the second OP_SMALLNUM below.
            if (!templ.ReadOpcode(pc2, opcode2, vch2)) return TemplateResult::NoMatch;
        }

        if (opcode2 == OP_PUBKEY) {
            // Plain opcodes carry no data, so their size of 0 fails this test as well.
            if (!IsPubKeySize(vch1.size())) return TemplateResult::NoMatch;
            vSolutions.push_back(vch1);
        } else if (opcode2 == OP_PUBKEYHASH) {
            if (vch1.size() != 20) return TemplateResult::NoMatch;
            vSolutions.push_back(vch1);
        } else if (opcode2 == OP_SMALLNUM) {
            if (opcode1 == OP_0) {
                vSolutions.push_back({0});
            } else if (opcode1 >= OP_1 && opcode1 <= OP_16) {
                // OP_0 is not next to OP_1 in value, hence its own branch above; from OP_1 on the
                // numbers run without a gap, so OP_3 gives 3. A count written as pushed data is
                // not accepted.
                vSolutions.push_back({static_cast<unsigned char>(opcode1 - (OP_1 - 1))});
            } else {
                return TemplateResult::NoMatch;
            }
        } else if (opcode1 != opcode2 || vch1 != vch2) {
            return TemplateResult::NoMatch;
        }
    }
}

}  // namespace

const char* GetOutputTypeName(OutputScriptType type) {
    switch (type) {
        case OUTPUT_NONSTANDARD: return "nonstandard";
        case OUTPUT_PUBKEY: return "pubkey";
        case OUTPUT_PUBKEYHASH: return "pubkeyhash";
        case OUTPUT_SCRIPTHASH: return "scripthash";
        case OUTPUT_MULTISIG: return "multisig";
    }
    return nullptr;
}

bool MatchScriptTemplate(const CScript& scriptPubKey, OutputScriptType& typeRet, ScriptSolutions& vSolutionsRet) {
    const auto& vTemplates = TemplateTable();

    if (scriptPubKey.IsP2SH()) {
        typeRet = OUTPUT_SCRIPTHASH;
        // Skips OP_HASH160 and the length byte and takes the 20 bytes at positions 2 to 21; the
        // last byte is OP_EQUAL.
        vSolutionsRet.assign(1, std::vector<unsigned char>(scriptPubKey.begin() + 2, scriptPubKey.begin() + 22));
        return true;
    }

    for (const auto& [type, templ] : vTemplates) {
        const TemplateResult result = MatchOne(scriptPubKey, templ, vSolutionsRet);
        if (result == TemplateResult::NoMatch) continue;
        typeRet = type;
        if (type == OUTPUT_MULTISIG) {
            // The template guarantees at least {m} and {n}; the key list may be empty.
            const unsigned int m = vSolutionsRet.front()[0];
            const unsigned int n = vSolutionsRet.back()[0];
            // The two count elements explain the + 2: a 2-of-3 gives {2}, three keys and {3}, so 5
            // == 3 + 2. Two keys under OP_3 give 4 and are refused.
            if (m < 1 || n < 1 || m > n || vSolutionsRet.size() != n + 2) return false;
        }
        return true;
    }

    // The last template tried may have stored some data before it failed.
    vSolutionsRet.clear();
    typeRet = OUTPUT_NONSTANDARD;
    return false;
}

int ExpectedScriptSigArgs(OutputScriptType type, const ScriptSolutions& vSolutions) {
    switch (type) {
        case OUTPUT_PUBKEY: return 1;
        case OUTPUT_PUBKEYHASH: return 2;
        case OUTPUT_SCRIPTHASH: return 1;
        case OUTPUT_MULTISIG:
            if (vSolutions.empty() || vSolutions.front().empty()) return -1;
            return vSolutions.front()[0] + 1;
        case OUTPUT_NONSTANDARD: break;
    }
    return -1;
}

bool DestinationFromScript(const CScript& scriptPubKey, CDestination& destRet) {
    OutputScriptType type;
    ScriptSolutions vSolutions;
    if (!MatchScriptTemplate(scriptPubKey, type, vSolutions)) return false;

    switch (type) {
        // The key is hashed exactly as pushed, so the compressed and uncompressed forms of one key
        // give different ids. A pubkeyhash below already holds the hash and is not hashed again.
        case OUTPUT_PUBKEY: destRet = CKeyID(Hash160(vSolutions[0])); return true;
        case OUTPUT_PUBKEYHASH: destRet = CKeyID(uint160(vSolutions[0])); return true;
        case OUTPUT_SCRIPTHASH: destRet = CScriptID(uint160(vSolutions[0])); return true;
        case OUTPUT_MULTISIG:
        case OUTPUT_NONSTANDARD: break;
    }
    return false;
}

bool DestinationsFromScript(const CScript& scriptPubKey, OutputScriptType& typeRet,
                            std::vector<CDestination>& vDestRet, int& nRequiredRet) {
    vDestRet.clear();
    typeRet = OUTPUT_NONSTANDARD;
    nRequiredRet = 0;

    ScriptSolutions vSolutions;
    // From here typeRet is whatever the match sets, even on failure; the list and the count keep
    // their reset values.
    if (!MatchScriptTemplate(scriptPubKey, typeRet, vSolutions)) return false;

    if (typeRet == OUTPUT_MULTISIG) {
        nRequiredRet = vSolutions.front()[0];
        // Skips the counts at both ends. For {2}, K1, K2, K3, {3} the index runs from 1 to 3.
        for (size_t i = 1; i + 1 < vSolutions.size(); i++) vDestRet.emplace_back(CKeyID(Hash160(vSolutions[i])));
        return true;
    }

    nRequiredRet = 1;
    CDestination dest;
    // Matches the script a second time, which succeeds for the three kinds that can get here.
    if (!DestinationFromScript(scriptPubKey, dest)) return false;
    vDestRet.push_back(dest);
    return true;
}

bool IsStandard(const CScript& scriptPubKey) {
    OutputScriptType type;
    ScriptSolutions vSolutions;
    if (!MatchScriptTemplate(scriptPubKey, type, vSolutions)) return false;

    if (type == OUTPUT_MULTISIG) {
        const unsigned int m = vSolutions.front()[0];
        const unsigned int n = vSolutions.back()[0];
        // Matching already ensures 1 <= m <= n, so what this adds is the upper limit: a 1-of-4
        // matches the template but is not standard.
        if (n < 1 || n > 3) return false;
        if (m < 1 || m > n) return false;
    }
    return true;
}

void CDestinationScriptVisitor::operator()(const CNoDestination&) const { pScript->clear(); }

void CDestinationScriptVisitor::operator()(const CKeyID& keyID) const {
    pScript->clear();
    *pScript << OP_DUP << OP_HASH160 << std::vector<unsigned char>(keyID.begin(), keyID.end()) << OP_EQUALVERIFY
             << OP_CHECKSIG;
}

void CDestinationScriptVisitor::operator()(const CScriptID& scriptID) const {
    pScript->clear();
    *pScript << OP_HASH160 << std::vector<unsigned char>(scriptID.begin(), scriptID.end()) << OP_EQUAL;
}

void AssignDestination(CScript& script, const CDestination& dest) {
    // The visitor needs an overload for every alternative of CDestination, or this does not
    // compile. It writes through the pointer, so the script must outlive the call.
    std::visit(CDestinationScriptVisitor(&script), dest);
}

void AssignMultisig(CScript& script, int nRequired, const std::vector<CKey>& vKeys) {
    if (nRequired < 0 || nRequired > 16) throw std::runtime_error("AssignMultisig() : required count out of range");
    if (vKeys.size() > 16) throw std::runtime_error("AssignMultisig() : more than 16 keys");

    // Built aside so that a key_error from an encoding leaves the script as it was.
    CScript result;
    // An unsigned value is appended as the opcode itself, not as a pushed number. For n = 3 this
    // gives OP_1 + 2, which is OP_3; 0 needs its own case because OP_0 lies apart from the others.
    auto SmallNum = [](int n) { return n == 0 ? static_cast<unsigned int>(OP_0) : static_cast<unsigned int>(OP_1) + n - 1; };
    result << SmallNum(nRequired);
    for (const CKey& key : vKeys) result << key.GetPubKey().Raw();
    result << SmallNum(static_cast<int>(vKeys.size())) << OP_CHECKMULTISIG;
    script = std::move(result);
}
