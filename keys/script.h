#pragma once
// A script: the small program that locks a transaction output or unlocks it. A script is a
// byte string and nothing more: contiguous bytes, copyable, compared byte by byte, serialized
// like every byte vector (CompactSize length, then the bytes). Its contents need not be well
// formed: every operation below says what it does with a truncated push or an unknown opcode.
//
// A script is a sequence of operations: one opcode byte, followed, for a push (0x00 to 0x4e),
// by a length field and the data. The position where an operation starts is an operation
// boundary; the start of the script is one.
//
//     opcode          length field                  data
//     0x00 OP_0       none                          empty
//     0x01..0x4b      none (the opcode is it)       1 to 75 bytes
//     0x4c PUSHDATA1  1 byte                        that many bytes
//     0x4d PUSHDATA2  2 bytes, little-endian        that many bytes
//     0x4e PUSHDATA4  4 bytes, little-endian        that many bytes
//
// A longer form than needed is valid and decodes to the same data. Script numbers (stack items
// read as numbers) are little-endian with the sign in the top bit of the last byte: the forms
// of CBigNum::FromByteVector and CBigNum::ToByteVector.
//
// All functions here are pure; any thread may use them on scripts it does not share.

#include "core/serialize.h"

#include <string>
#include <vector>

// Opcode values. Values not named here (0x01 to 0x4b as opcodes, 0xba to 0xf9, 0xfc) have the
// text "OP_UNKNOWN". OP_SMALLNUM, OP_PUBKEYLIST, OP_PUBKEYHASH and OP_PUBKEY are wildcard tokens
// of the output-script templates and never match in a real script; OP_INVALIDOPCODE is what
// ReadOpcode reports when it cannot read an operation.
enum ScriptOpcode : unsigned int {
    // pushes
    OP_0 = 0x00,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_NEG1 = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_4 = 0x54,
    OP_5 = 0x55,
    OP_6 = 0x56,
    OP_7 = 0x57,
    OP_8 = 0x58,
    OP_9 = 0x59,
    OP_10 = 0x5a,
    OP_11 = 0x5b,
    OP_12 = 0x5c,
    OP_13 = 0x5d,
    OP_14 = 0x5e,
    OP_15 = 0x5f,
    OP_16 = 0x60,

    // control
    OP_NOP = 0x61,
    OP_VER = 0x62,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_VERIF = 0x65,
    OP_VERNOTIF = 0x66,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,

    // stack
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_2OVER = 0x70,
    OP_2ROT = 0x71,
    OP_2SWAP = 0x72,
    OP_IFDUP = 0x73,
    OP_DEPTH = 0x74,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_PICK = 0x79,
    OP_ROLL = 0x7a,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_TUCK = 0x7d,

    // splice
    OP_CAT = 0x7e,
    OP_SUBSTR = 0x7f,
    OP_LEFT = 0x80,
    OP_RIGHT = 0x81,
    OP_SIZE = 0x82,

    // bit logic
    OP_INVERT = 0x83,
    OP_AND = 0x84,
    OP_OR = 0x85,
    OP_XOR = 0x86,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89,
    OP_RESERVED2 = 0x8a,

    // numbers
    OP_1ADD = 0x8b,
    OP_1SUB = 0x8c,
    OP_2MUL = 0x8d,
    OP_2DIV = 0x8e,
    OP_NEGATE = 0x8f,
    OP_ABS = 0x90,
    OP_NOT = 0x91,
    OP_0NOTEQUAL = 0x92,
    OP_ADD = 0x93,
    OP_SUB = 0x94,
    OP_MUL = 0x95,
    OP_DIV = 0x96,
    OP_MOD = 0x97,
    OP_LSHIFT = 0x98,
    OP_RSHIFT = 0x99,
    OP_BOOLAND = 0x9a,
    OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c,
    OP_NUMEQUALVERIFY = 0x9d,
    OP_NUMNOTEQUAL = 0x9e,
    OP_LESSTHAN = 0x9f,
    OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1,
    OP_GREATERTHANOREQUAL = 0xa2,
    OP_MIN = 0xa3,
    OP_MAX = 0xa4,
    OP_WITHIN = 0xa5,

    // crypto
    OP_RIPEMD160 = 0xa6,
    OP_SHA1 = 0xa7,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // no-ops
    OP_NOP1 = 0xb0,
    OP_NOP2 = 0xb1,
    OP_NOP3 = 0xb2,
    OP_NOP4 = 0xb3,
    OP_NOP5 = 0xb4,
    OP_NOP6 = 0xb5,
    OP_NOP7 = 0xb6,
    OP_NOP8 = 0xb7,
    OP_NOP9 = 0xb8,
    OP_NOP10 = 0xb9,

    // template tokens
    OP_SMALLNUM = 0xfa,
    OP_PUBKEYLIST = 0xfb,
    OP_PUBKEYHASH = 0xfd,
    OP_PUBKEY = 0xfe,

    OP_INVALIDOPCODE = 0xff,
};

// The text of an opcode: "0" for OP_0, "-1" for OP_NEG1, "1" to "16" for OP_1 to OP_16, the
// enumerator's name for the other named values except OP_SMALLNUM and OP_PUBKEYLIST, and
// "OP_UNKNOWN" for those two, every unnamed value and every value above 255.
const char* GetOpcodeName(unsigned int nOpcode);

// The truth value of a stack item: false when all bytes are zero (the empty item included) or
// when the only non-zero byte is the last and it is 0x80 (negative zero); true otherwise.
bool CastToBool(const std::vector<unsigned char>& vch);

// The text of one pushed value: lower-case hex for more than 4 bytes, otherwise the script
// number in decimal (the empty value is "0", 81 is "-1").
std::string StackValueToString(const std::vector<unsigned char>& vch);

class CScript : public std::vector<unsigned char> {
public:
    CScript() = default;
    CScript(const_iterator pbegin, const_iterator pend) : std::vector<unsigned char>(pbegin, pend) {}
    CScript(const unsigned char* pbegin, const unsigned char* pend) : std::vector<unsigned char>(pbegin, pend) {}
    // A script of exactly these bytes (a redeem script taken from a stack item).
    explicit CScript(const std::vector<unsigned char>& vch) : std::vector<unsigned char>(vch) {}

    // Appends the opcode as one byte. A value outside 0 to 255 throws std::runtime_error
    // "CScript::operator<<() : invalid opcode" and leaves the script unchanged.
    CScript& operator<<(unsigned int nOpcode);
    CScript& operator<<(int nOpcode);
    CScript& operator<<(ScriptOpcode opcode) { return *this << static_cast<unsigned int>(opcode); }
    // Appends a push of the bytes in the shortest form: the length byte up to 75, then
    // OP_PUSHDATA1, 2 or 4 with a little-endian length. The empty vector becomes OP_0.
    CScript& operator<<(const std::vector<unsigned char>& vch);

    // Decodes the operation at pc. True with the opcode, its data (for a push; empty for any
    // other opcode) and pc past the operation; false at the end of the script or on a truncated
    // operation, with opcodeRet OP_INVALIDOPCODE. After false pc is of no use. The form without
    // data copies nothing.
    bool ReadOpcode(const_iterator& pc, ScriptOpcode& opcodeRet, std::vector<unsigned char>& vchRet) const;
    bool ReadOpcode(const_iterator& pc, ScriptOpcode& opcodeRet) const;

    // Removes every occurrence of the pattern's bytes that starts at an operation boundary (so
    // never one inside the data of a push); the bytes after a removal are tested again at the
    // same position. Stops at an operation that does not decode. An empty pattern removes
    // nothing. Returns the number of occurrences removed.
    int RemoveOccurrences(const CScript& pattern);

    // Every operation decodes and no opcode is above OP_16 (0x50 counts as a push here).
    bool HasOnlyPushes() const;

    // Exactly the 23 bytes OP_HASH160, 0x14, 20 bytes (the redeem script's CScriptID), OP_EQUAL.
    bool IsP2SH() const;

    // Signature operations: OP_CHECKSIG and OP_CHECKSIGVERIFY count 1; OP_CHECKMULTISIG and
    // OP_CHECKMULTISIGVERIFY count k when fAccurate is set and the previous opcode is OP_k
    // (OP_1 to OP_16), 20 otherwise. Counting stops at the first operation that does not decode
    // and keeps what it has.
    unsigned int GetSigOpCount(bool fAccurate) const;
    // Called on an output script: the signature operations that spending it with scriptSig runs.
    // Not pay-to-script-hash: this script's accurate count. Pay-to-script-hash: the accurate count
    // of the last item scriptSig pushes (the redeem script); 0 when scriptSig does not decode or
    // holds an opcode above OP_16.
    unsigned int GetSigOpCount(const CScript& scriptSig) const;

    // The text form for logs and RPC: pushes by StackValueToString, other opcodes by
    // GetOpcodeName, one blank between operations, "[error]" where decoding fails.
    std::string ToString() const;

    SERIALIZE_METHODS(CScript, obj, ser) { ser(AsBase<std::vector<unsigned char>>(obj)); }
};

// A script pushing every item in order, each in the shortest push form.
CScript PushStackItems(const std::vector<std::vector<unsigned char>>& vItems);
