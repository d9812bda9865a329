/*
 * Builds, decodes, edits and describes scripts held as raw bytes. The operator<< forms append
 * operations; ReadOpcodeImpl is the one decoder, and the functions that walk a script reach it
 * through ReadOpcode, moving an iterator from one operation boundary to the next. Each walker
 * decides for itself what a failed decode means: HasOnlyPushes answers false, the plain signature
 * count keeps its total, ToString writes a marker. Nothing here executes a script.
 */
#include "keys/script.h"

#include "core/bignum.h"
#include "core/hex.h"
#include "core/log.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

// Returns string literals, so the caller frees nothing. ToString comes here only for opcodes above
// OP_PUSHDATA4; it prints lower ones as their data.
const char* GetOpcodeName(unsigned int nOpcode) {
    switch (nOpcode) {
    case OP_0: return "0";
    case OP_PUSHDATA1: return "OP_PUSHDATA1";
    case OP_PUSHDATA2: return "OP_PUSHDATA2";
    case OP_PUSHDATA4: return "OP_PUSHDATA4";
    case OP_NEG1: return "-1";
    case OP_RESERVED: return "OP_RESERVED";
    case OP_1: return "1";
    case OP_2: return "2";
    case OP_3: return "3";
    case OP_4: return "4";
    case OP_5: return "5";
    case OP_6: return "6";
    case OP_7: return "7";
    case OP_8: return "8";
    case OP_9: return "9";
    case OP_10: return "10";
    case OP_11: return "11";
    case OP_12: return "12";
    case OP_13: return "13";
    case OP_14: return "14";
    case OP_15: return "15";
    case OP_16: return "16";
    case OP_NOP: return "OP_NOP";
    case OP_VER: return "OP_VER";
    case OP_IF: return "OP_IF";
    case OP_NOTIF: return "OP_NOTIF";
    case OP_VERIF: return "OP_VERIF";
    case OP_VERNOTIF: return "OP_VERNOTIF";
    case OP_ELSE: return "OP_ELSE";
    case OP_ENDIF: return "OP_ENDIF";
    case OP_VERIFY: return "OP_VERIFY";
    case OP_RETURN: return "OP_RETURN";
    case OP_TOALTSTACK: return "OP_TOALTSTACK";
    case OP_FROMALTSTACK: return "OP_FROMALTSTACK";
    case OP_2DROP: return "OP_2DROP";
    case OP_2DUP: return "OP_2DUP";
    case OP_3DUP: return "OP_3DUP";
    case OP_2OVER: return "OP_2OVER";
    case OP_2ROT: return "OP_2ROT";
    case OP_2SWAP: return "OP_2SWAP";
    case OP_IFDUP: return "OP_IFDUP";
    case OP_DEPTH: return "OP_DEPTH";
    case OP_DROP: return "OP_DROP";
    case OP_DUP: return "OP_DUP";
    case OP_NIP: return "OP_NIP";
    case OP_OVER: return "OP_OVER";
    case OP_PICK: return "OP_PICK";
    case OP_ROLL: return "OP_ROLL";
    case OP_ROT: return "OP_ROT";
    case OP_SWAP: return "OP_SWAP";
    case OP_TUCK: return "OP_TUCK";
    case OP_CAT: return "OP_CAT";
    case OP_SUBSTR: return "OP_SUBSTR";
    case OP_LEFT: return "OP_LEFT";
    case OP_RIGHT: return "OP_RIGHT";
    case OP_SIZE: return "OP_SIZE";
    case OP_INVERT: return "OP_INVERT";
    case OP_AND: return "OP_AND";
    case OP_OR: return "OP_OR";
    case OP_XOR: return "OP_XOR";
    case OP_EQUAL: return "OP_EQUAL";
    case OP_EQUALVERIFY: return "OP_EQUALVERIFY";
    case OP_RESERVED1: return "OP_RESERVED1";
    case OP_RESERVED2: return "OP_RESERVED2";
    case OP_1ADD: return "OP_1ADD";
    case OP_1SUB: return "OP_1SUB";
    case OP_2MUL: return "OP_2MUL";
    case OP_2DIV: return "OP_2DIV";
    case OP_NEGATE: return "OP_NEGATE";
    case OP_ABS: return "OP_ABS";
    case OP_NOT: return "OP_NOT";
    case OP_0NOTEQUAL: return "OP_0NOTEQUAL";
    case OP_ADD: return "OP_ADD";
    case OP_SUB: return "OP_SUB";
    case OP_MUL: return "OP_MUL";
    case OP_DIV: return "OP_DIV";
    case OP_MOD: return "OP_MOD";
    case OP_LSHIFT: return "OP_LSHIFT";
    case OP_RSHIFT: return "OP_RSHIFT";
    case OP_BOOLAND: return "OP_BOOLAND";
    case OP_BOOLOR: return "OP_BOOLOR";
    case OP_NUMEQUAL: return "OP_NUMEQUAL";
    case OP_NUMEQUALVERIFY: return "OP_NUMEQUALVERIFY";
    case OP_NUMNOTEQUAL: return "OP_NUMNOTEQUAL";
    case OP_LESSTHAN: return "OP_LESSTHAN";
    case OP_GREATERTHAN: return "OP_GREATERTHAN";
    case OP_LESSTHANOREQUAL: return "OP_LESSTHANOREQUAL";
    case OP_GREATERTHANOREQUAL: return "OP_GREATERTHANOREQUAL";
    case OP_MIN: return "OP_MIN";
    case OP_MAX: return "OP_MAX";
    case OP_WITHIN: return "OP_WITHIN";
    case OP_RIPEMD160: return "OP_RIPEMD160";
    case OP_SHA1: return "OP_SHA1";
    case OP_SHA256: return "OP_SHA256";
    case OP_HASH160: return "OP_HASH160";
    case OP_HASH256: return "OP_HASH256";
    case OP_CODESEPARATOR: return "OP_CODESEPARATOR";
    case OP_CHECKSIG: return "OP_CHECKSIG";
    case OP_CHECKSIGVERIFY: return "OP_CHECKSIGVERIFY";
    case OP_CHECKMULTISIG: return "OP_CHECKMULTISIG";
    case OP_CHECKMULTISIGVERIFY: return "OP_CHECKMULTISIGVERIFY";
    case OP_NOP1: return "OP_NOP1";
    case OP_NOP2: return "OP_NOP2";
    case OP_NOP3: return "OP_NOP3";
    case OP_NOP4: return "OP_NOP4";
    case OP_NOP5: return "OP_NOP5";
    case OP_NOP6: return "OP_NOP6";
    case OP_NOP7: return "OP_NOP7";
    case OP_NOP8: return "OP_NOP8";
    case OP_NOP9: return "OP_NOP9";
    case OP_NOP10: return "OP_NOP10";
    case OP_PUBKEYHASH: return "OP_PUBKEYHASH";
    case OP_PUBKEY: return "OP_PUBKEY";
    case OP_INVALIDOPCODE: return "OP_INVALIDOPCODE";
    default: return "OP_UNKNOWN";
    }
}

// Position decides what 0x80 means: {0x00, 0x80} is negative zero and false, while {0x80, 0x00} is
// 128 and true, because its 0x80 is not in the last byte.
bool CastToBool(const std::vector<unsigned char>& vch) {
    for (size_t i = 0; i < vch.size(); i++) {
        if (vch[i] != 0) {
            // Negative zero: the sign bit alone in the last byte.
            if (i == vch.size() - 1 && vch[i] == 0x80) return false;
            return true;
        }
    }
    return false;
}

std::string StackValueToString(const std::vector<unsigned char>& vch) {
    if (vch.size() > 4) return HexEncode(vch);
    // At most 4 bytes: a magnitude of at most 31 bits, so the value fits an int.
    return FormatString("%d", CBigNum::FromByteVector(vch).ToClampedInt());
}

CScript& CScript::operator<<(unsigned int nOpcode) {
    if (nOpcode > 0xff) throw std::runtime_error("CScript::operator<<() : invalid opcode");
    push_back(static_cast<unsigned char>(nOpcode));
    return *this;
}

// A number given here is an opcode, not a value to push: script << 5 appends the byte 0x05, which
// the decoder reads as a push of the next five bytes.
CScript& CScript::operator<<(int nOpcode) {
    if (nOpcode < 0 || nOpcode > 0xff) throw std::runtime_error("CScript::operator<<() : invalid opcode");
    push_back(static_cast<unsigned char>(nOpcode));
    return *this;
}

CScript& CScript::operator<<(const std::vector<unsigned char>& vch) {
    const size_t n = vch.size();
    // Below 76 the length byte doubles as the opcode: 75 bytes get the prefix 4b, 76 bytes get 4c
    // 4c, 255 get 4c ff, and 256 move on to OP_PUSHDATA2. Small values are not folded into number
    // opcodes, so the vector {5} becomes 01 05, not OP_5.
    if (n < OP_PUSHDATA1) {
        push_back(static_cast<unsigned char>(n));
    } else if (n <= 0xff) {
        push_back(OP_PUSHDATA1);
        push_back(static_cast<unsigned char>(n));
    } else if (n <= 0xffff) {
        push_back(OP_PUSHDATA2);
        const uint16_t nSize = static_cast<uint16_t>(n);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&nSize);
        insert(end(), p, p + sizeof(nSize));
    } else {
        push_back(OP_PUSHDATA4);
        const uint32_t nSize = static_cast<uint32_t>(n);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&nSize);
        insert(end(), p, p + sizeof(nSize));
    }
    insert(end(), vch.begin(), vch.end());
    return *this;
}

namespace {

// The decoder behind both forms of ReadOpcode; copies the data only when pvchRet is given.
bool ReadOpcodeImpl(const CScript& script, CScript::const_iterator& pc, ScriptOpcode& opcodeRet,
                    std::vector<unsigned char>* pvchRet) {
    // The failure values go in first, so each early return leaves them in place; the real opcode
    // is stored only at the end. A byte 0xff in the script decodes to the same OP_INVALIDOPCODE
    // but returns true, so callers must test the result and not the opcode.
    opcodeRet = OP_INVALIDOPCODE;
    if (pvchRet) pvchRet->clear();
    const CScript::const_iterator pend = script.end();
    if (pc >= pend) return false;

    const unsigned int nOpcode = *pc++;
    if (nOpcode <= OP_PUSHDATA4) {
        uint64_t nSize = 0;
        size_t nFieldSize = 0;
        if (nOpcode < OP_PUSHDATA1) {
            nSize = nOpcode;
        } else {
            nFieldSize = nOpcode == OP_PUSHDATA1 ? 1 : nOpcode == OP_PUSHDATA2 ? 2 : 4;
            if (static_cast<size_t>(pend - pc) < nFieldSize) return false;
            // Little-endian: for 4d 2c 01 the loop combines 0x2c with 0x01 shifted left by 8,
            // which gives 300.
            for (size_t i = 0; i < nFieldSize; i++) nSize |= static_cast<uint64_t>(pc[static_cast<std::ptrdiff_t>(i)]) << (8 * i);
            pc += static_cast<std::ptrdiff_t>(nFieldSize);
        }
        // Compares with the bytes left before moving pc: a four-byte field can claim up to
        // 4294967295 bytes, and forming an iterator beyond the end is undefined.
        if (static_cast<uint64_t>(pend - pc) < nSize) return false;
        const CScript::const_iterator pdata = pc;
        pc += static_cast<std::ptrdiff_t>(nSize);
        if (pvchRet) pvchRet->assign(pdata, pc);
    }
    opcodeRet = static_cast<ScriptOpcode>(nOpcode);
    return true;
}

}  // namespace

bool CScript::ReadOpcode(const_iterator& pc, ScriptOpcode& opcodeRet, std::vector<unsigned char>& vchRet) const {
    return ReadOpcodeImpl(*this, pc, opcodeRet, &vchRet);
}

bool CScript::ReadOpcode(const_iterator& pc, ScriptOpcode& opcodeRet) const {
    return ReadOpcodeImpl(*this, pc, opcodeRet, nullptr);
}

// Tests the raw bytes at each boundary, then lets ReadOpcode step over one operation. Removing 51
// from 51 51 02 51 52 52 erases the first two bytes at offset 0, steps over the push 02 51 52 with
// its inner 51 untouched, finds no match at the last 52 and returns 2.
int CScript::RemoveOccurrences(const CScript& pattern) {
    if (pattern.empty()) return 0;
    int nFound = 0;
    // Positions as offsets: erasing invalidates iterators.
    size_t nPos = 0;
    while (true) {
        // An erase takes only bytes from nPos on, so nPos never passes size() and the subtraction
        // cannot wrap.
        while (size() - nPos >= pattern.size() &&
               std::memcmp(data() + nPos, pattern.data(), pattern.size()) == 0) {
            erase(begin() + static_cast<std::ptrdiff_t>(nPos),
                  begin() + static_cast<std::ptrdiff_t>(nPos + pattern.size()));
            nFound++;
        }
        const_iterator pc = begin() + static_cast<std::ptrdiff_t>(nPos);
        ScriptOpcode opcode;
        // Ends the walk at the end of the script and at a truncated operation alike. The pattern
        // was already tested at this position, so a match there is removed even when the operation
        // does not decode.
        if (!ReadOpcode(pc, opcode)) break;
        nPos = static_cast<size_t>(pc - begin());
    }
    return nFound;
}

bool CScript::HasOnlyPushes() const {
    const_iterator pc = begin();
    while (pc < end()) {
        ScriptOpcode opcode;
        if (!ReadOpcode(pc, opcode)) return false;
        if (opcode > OP_16) return false;
    }
    return true;
}

bool CScript::IsP2SH() const {
    // The size test comes first and makes the fixed indexes valid. A hash pushed through
    // OP_PUSHDATA1 makes the script 24 bytes long, so it does not match although it decodes to the
    // same data.
    return size() == 23 && (*this)[0] == OP_HASH160 && (*this)[1] == 0x14 && (*this)[22] == OP_EQUAL;
}

unsigned int CScript::GetSigOpCount(bool fAccurate) const {
    unsigned int n = 0;
    const_iterator pc = begin();
    ScriptOpcode lastOpcode = OP_INVALIDOPCODE;
    while (pc < end()) {
        ScriptOpcode opcode;
        if (!ReadOpcode(pc, opcode)) break;
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            n++;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // Only the opcode directly before matters: OP_3 is 0x53, and 0x53 - 0x50 adds 3. A
            // count pushed as data, such as 01 03, is not recognised and adds 20.
            if (fAccurate && lastOpcode >= OP_1 && lastOpcode <= OP_16)
                n += lastOpcode - (OP_1 - 1);
            else
                n += 20;
        }
        lastOpcode = opcode;
    }
    return n;
}

unsigned int CScript::GetSigOpCount(const CScript& scriptSig) const {
    if (!IsP2SH()) return GetSigOpCount(true);

    // The redeem script is the last thing scriptSig pushes.
    const_iterator pc = scriptSig.begin();
    // ReadOpcode replaces vchData at each step, so after the loop it holds the last push. It is
    // empty when scriptSig is empty or ends in a number opcode such as OP_1, and the count is then
    // 0.
    std::vector<unsigned char> vchData;
    while (pc < scriptSig.end()) {
        ScriptOpcode opcode;
        if (!scriptSig.ReadOpcode(pc, opcode, vchData)) return 0;
        if (opcode > OP_16) return 0;
    }
    // Calls the bool form, so a redeem script that itself has the pay-to-script-hash shape is
    // counted as it stands and not followed further.
    return CScript(vchData).GetSigOpCount(true);
}

std::string CScript::ToString() const {
    std::string str;
    const_iterator pc = begin();
    std::vector<unsigned char> vchData;
    while (pc < end()) {
        if (!str.empty()) str += ' ';
        ScriptOpcode opcode;
        if (!ReadOpcode(pc, opcode, vchData)) {
            str += "[error]";
            return str;
        }
        // The bytes 51 02 e8 03 93 print as 1 1000 OP_ADD. OP_1 and the push 01 01 both print as
        // 1, so the text cannot always be turned back into the same bytes.
        if (opcode <= OP_PUSHDATA4)
            str += StackValueToString(vchData);
        else
            str += GetOpcodeName(opcode);
    }
    return str;
}

CScript PushStackItems(const std::vector<std::vector<unsigned char>>& vItems) {
    CScript script;
    // Picks the vector form of operator<<, so an empty item still gets its own operation, OP_0; an
    // empty list gives an empty script.
    for (const std::vector<unsigned char>& vch : vItems) script << vch;
    return script;
}
