/*
 * Runs a script on the caller's stack for one transaction input and tells whether it ran to its
 * end. ExecuteScript checks the script's size and hands it to Execute, which reads one opcode at a
 * time and tracks nested conditionals; the signature opcodes pass the code since the last
 * separator to CheckSig. Failure inside Execute is either a false return or an exception from a
 * helper, which ExecuteScript also turns into false. A true result says nothing about the value on
 * top of the stack, and after a failure the stack keeps whatever the script had done to it.
 */
#include "keys/interpreter.h"

#include "core/hash.h"
#include "keys/sighash.h"

#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

// The low-level digest calls are deprecated in OpenSSL 3, but EVP costs a fetch and an
// allocation per digest.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Each of these limits is tested with >, so the limit itself is still allowed: a push of 520 bytes
// passes, one of 521 fails the script.
constexpr size_t MAX_SCRIPT_SIZE = 10000;
constexpr size_t MAX_PUSH_SIZE = 520;
constexpr int MAX_OP_COUNT = 201;
constexpr size_t MAX_STACK_ITEMS = 1000;
constexpr int MAX_MULTISIG_KEYS = 20;

// False is the empty item, not a zero byte, and true is the single byte 1, so OP_SIZE after a
// comparison such as OP_EQUAL finds 0 or 1.
const std::vector<unsigned char> vchFalse;
const std::vector<unsigned char> vchTrue(1, 1);

// Execute asks this before it looks at the branch state, so one of these opcodes fails the script
// even in a branch that is not taken.
bool IsDisabledOpcode(ScriptOpcode opcode) {
    return (opcode >= OP_CAT && opcode <= OP_RIGHT) || (opcode >= OP_INVERT && opcode <= OP_XOR) ||
           opcode == OP_2MUL || opcode == OP_2DIV || (opcode >= OP_MUL && opcode <= OP_RSHIFT);
}

// Item -i (i >= 1) from the top; the caller has tested the size.
std::vector<unsigned char>& StackTop(ScriptStack& stack, size_t i) { return stack[stack.size() - i]; }

// A count or index operand as a 32-bit signed integer.
int CastToInt(const std::vector<unsigned char>& vch) { return CastToBigNum(vch).ToClampedInt(); }

// The length of a result is not limited here, while CastToBigNum refuses operands over 4 bytes.
// The sum of two large 4-byte numbers can therefore be pushed, compared with OP_EQUAL or hashed,
// but not used in arithmetic again.
void PushNumber(ScriptStack& stack, const CBigNum& bn) { stack.push_back(bn.ToByteVector()); }

void PushBool(ScriptStack& stack, bool f) { stack.push_back(f ? vchTrue : vchFalse); }

// The buffer has 32 bytes only for the two opcodes named here, and the last branch, meant for
// OP_HASH256, copies 32. A new digest opcode therefore needs both its own size and its own branch.
std::vector<unsigned char> Digest(ScriptOpcode opcode, const std::vector<unsigned char>& vch) {
    std::vector<unsigned char> vchHash(opcode == OP_SHA256 || opcode == OP_HASH256 ? 32 : 20);
    if (opcode == OP_RIPEMD160) {
        RIPEMD160(vch.data(), vch.size(), vchHash.data());
    } else if (opcode == OP_SHA1) {
        SHA_CTX ctx;
        SHA1_Init(&ctx);
        SHA1_Update(&ctx, vch.data(), vch.size());
        SHA1_Final(vchHash.data(), &ctx);
    } else if (opcode == OP_SHA256) {
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, vch.data(), vch.size());
        SHA256_Final(vchHash.data(), &ctx);
    } else if (opcode == OP_HASH160) {
        const uint160 hash = Hash160(vch);
        std::copy(hash.begin(), hash.end(), vchHash.begin());
    } else {
        const uint256 hash = Hash256(vch);
        std::copy(hash.begin(), hash.end(), vchHash.begin());
    }
    return vchHash;
}

// The body of ExecuteScript; may throw, the caller turns that into false.
bool Execute(ScriptStack& stack, const CScript& script, const CTransaction& txTo, unsigned int nIn,
             int nHashType) {
    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator pend = script.end();
    CScript::const_iterator pbegincodehash = script.begin();
    // One flag for each open OP_IF or OP_NOTIF, the innermost last. nFalseFlags must change along
    // with it at each push, flip and pop; it spares a scan of all flags for each opcode.
    std::vector<bool> vfExec;
    size_t nFalseFlags = 0;  // flags of vfExec that are false
    ScriptStack altstack;
    int nOpCount = 0;
    ScriptOpcode opcode;
    std::vector<unsigned char> vchPushValue;

    while (pc < pend) {
        const bool fExec = nFalseFlags == 0;

        // These four tests apply in dead branches too: an oversized push or the 202nd counted
        // opcode fails the script though it would not have run. Opcodes up to OP_16, which include
        // the pushes, are not counted.
        if (!script.ReadOpcode(pc, opcode, vchPushValue)) return false;
        if (vchPushValue.size() > MAX_PUSH_SIZE) return false;
        if (opcode > OP_16 && ++nOpCount > MAX_OP_COUNT) return false;
        if (IsDisabledOpcode(opcode)) return false;

        if (fExec && opcode <= OP_PUSHDATA4) {
            stack.push_back(vchPushValue);
        } else if (fExec || (opcode >= OP_IF && opcode <= OP_ENDIF)) {
            switch (opcode) {
            case OP_NEG1:
            case OP_1: case OP_2: case OP_3: case OP_4: case OP_5: case OP_6: case OP_7: case OP_8:
            case OP_9: case OP_10: case OP_11: case OP_12: case OP_13: case OP_14: case OP_15: case OP_16:
                // The subtracted value is the point where the number is 0: OP_NEG1, one below it,
                // gives -1, OP_1 gives 1 and OP_16 gives 16.
                PushNumber(stack, CBigNum(static_cast<int>(opcode) - static_cast<int>(OP_1 - 1)));
                break;

            case OP_NOP:
            case OP_NOP1: case OP_NOP2: case OP_NOP3: case OP_NOP4: case OP_NOP5:
            case OP_NOP6: case OP_NOP7: case OP_NOP8: case OP_NOP9: case OP_NOP10:
                break;

            case OP_IF:
            case OP_NOTIF: {
                // In a dead branch the condition is not evaluated and nothing is popped, but a
                // false flag is still pushed, so that the nested OP_ENDIF closes its own
                // conditional and not the outer one.
                bool fValue = false;
                if (fExec) {
                    if (stack.empty()) return false;
                    fValue = CastToBool(StackTop(stack, 1));
                    if (opcode == OP_NOTIF) fValue = !fValue;
                    popstack(stack);
                }
                vfExec.push_back(fValue);
                if (!fValue) nFalseFlags++;
                break;
            }
            case OP_ELSE:
                if (vfExec.empty()) return false;
                // Take a conditional nested in a dead branch: both flags are false and the count
                // is 2. Its OP_ELSE makes the inner flag true and the count 1, so the code stays
                // dead because of the outer flag. A repeated OP_ELSE is accepted and flips the
                // flag again.
                if (vfExec.back())
                    nFalseFlags++;
                else
                    nFalseFlags--;
                vfExec.back() = !vfExec.back();
                break;
            case OP_ENDIF:
                if (vfExec.empty()) return false;
                if (!vfExec.back()) nFalseFlags--;
                vfExec.pop_back();
                break;
            case OP_VERIFY:
                if (stack.empty()) return false;
                if (!CastToBool(StackTop(stack, 1))) return false;
                popstack(stack);
                break;

            // OP_VERIF and OP_VERNOTIF land here in dead branches too; OP_RESERVED, OP_VER,
            // OP_RETURN, OP_RESERVED1, OP_RESERVED2 and everything from 0xba up only when run.
            case OP_VERIF:
            case OP_VERNOTIF:
            case OP_RETURN:
                return false;

            // The alternate stack belongs to this one run: what a script leaves there is gone at
            // its end, unlike the items on the main stack.
            case OP_TOALTSTACK:
                if (stack.empty()) return false;
                altstack.push_back(StackTop(stack, 1));
                popstack(stack);
                break;
            case OP_FROMALTSTACK:
                if (altstack.empty()) return false;
                stack.push_back(altstack.back());
                altstack.pop_back();
                break;
            case OP_2DROP:
                if (stack.size() < 2) return false;
                popstack(stack);
                popstack(stack);
                break;
            case OP_2DUP: {
                if (stack.size() < 2) return false;
                // Both items are copied before the first push, because a push shifts the positions
                // counted from the top and may reallocate the vector under the references StackTop
                // returns.
                std::vector<unsigned char> vch1 = StackTop(stack, 2), vch2 = StackTop(stack, 1);
                stack.push_back(std::move(vch1));
                stack.push_back(std::move(vch2));
                break;
            }
            case OP_3DUP: {
                if (stack.size() < 3) return false;
                std::vector<unsigned char> vch1 = StackTop(stack, 3), vch2 = StackTop(stack, 2),
                                           vch3 = StackTop(stack, 1);
                stack.push_back(std::move(vch1));
                stack.push_back(std::move(vch2));
                stack.push_back(std::move(vch3));
                break;
            }
            case OP_2OVER: {
                if (stack.size() < 4) return false;
                std::vector<unsigned char> vch1 = StackTop(stack, 4), vch2 = StackTop(stack, 3);
                stack.push_back(std::move(vch1));
                stack.push_back(std::move(vch2));
                break;
            }
            case OP_2ROT: {
                if (stack.size() < 6) return false;
                std::vector<unsigned char> vch1 = StackTop(stack, 6), vch2 = StackTop(stack, 5);
                // Written from the bottom up, a b c d e f becomes c d e f a b.
                stack.erase(stack.end() - 6, stack.end() - 4);
                stack.push_back(std::move(vch1));
                stack.push_back(std::move(vch2));
                break;
            }
            case OP_2SWAP:
                if (stack.size() < 4) return false;
                std::swap(StackTop(stack, 4), StackTop(stack, 2));
                std::swap(StackTop(stack, 3), StackTop(stack, 1));
                break;
            case OP_IFDUP:
                if (stack.empty()) return false;
                if (CastToBool(StackTop(stack, 1))) {
                    std::vector<unsigned char> vch = StackTop(stack, 1);
                    stack.push_back(std::move(vch));
                }
                break;
            case OP_DEPTH:
                PushNumber(stack, CBigNum(stack.size()));
                break;
            case OP_DROP:
                if (stack.empty()) return false;
                popstack(stack);
                break;
            case OP_DUP: {
                if (stack.empty()) return false;
                std::vector<unsigned char> vch = StackTop(stack, 1);
                stack.push_back(std::move(vch));
                break;
            }
            case OP_NIP:
                if (stack.size() < 2) return false;
                stack.erase(stack.end() - 2);
                break;
            case OP_OVER: {
                if (stack.size() < 2) return false;
                std::vector<unsigned char> vch = StackTop(stack, 2);
                stack.push_back(std::move(vch));
                break;
            }
            case OP_PICK:
            case OP_ROLL: {
                if (stack.size() < 2) return false;
                // The index counts down from the top, 0 being the top item once the index itself
                // is popped. With a b c below it and an index of 2, OP_PICK leaves a b c a and
                // OP_ROLL leaves b c a.
                const int n = CastToInt(StackTop(stack, 1));
                popstack(stack);
                if (n < 0 || static_cast<size_t>(n) >= stack.size()) return false;
                std::vector<unsigned char> vch = StackTop(stack, static_cast<size_t>(n) + 1);
                if (opcode == OP_ROLL) stack.erase(stack.end() - n - 1);
                stack.push_back(std::move(vch));
                break;
            }
            case OP_ROT:
                if (stack.size() < 3) return false;
                // The two swaps turn a b c into b a c and then b c a.
                std::swap(StackTop(stack, 3), StackTop(stack, 2));
                std::swap(StackTop(stack, 2), StackTop(stack, 1));
                break;
            case OP_SWAP:
                if (stack.size() < 2) return false;
                std::swap(StackTop(stack, 2), StackTop(stack, 1));
                break;
            case OP_TUCK: {
                if (stack.size() < 2) return false;
                std::vector<unsigned char> vch = StackTop(stack, 1);
                stack.insert(stack.end() - 2, std::move(vch));
                break;
            }
            case OP_SIZE:
                if (stack.empty()) return false;
                PushNumber(stack, CBigNum(StackTop(stack, 1).size()));
                break;

            case OP_EQUAL:
            case OP_EQUALVERIFY: {
                if (stack.size() < 2) return false;
                // Compares bytes, not numbers: an empty item and a single zero byte differ here,
                // while OP_NUMEQUAL takes both as 0.
                const bool fEqual = StackTop(stack, 2) == StackTop(stack, 1);
                popstack(stack);
                popstack(stack);
                PushBool(stack, fEqual);
                if (opcode == OP_EQUALVERIFY) {
                    if (!fEqual) return false;
                    popstack(stack);
                }
                break;
            }

            case OP_1ADD:
            case OP_1SUB:
            case OP_NEGATE:
            case OP_ABS:
            case OP_NOT:
            case OP_0NOTEQUAL: {
                if (stack.empty()) return false;
                CBigNum bn = CastToBigNum(StackTop(stack, 1));
                switch (opcode) {
                case OP_1ADD: bn += CBigNum(1); break;
                case OP_1SUB: bn -= CBigNum(1); break;
                case OP_NEGATE: bn = -bn; break;
                case OP_ABS: if (bn.IsNegative()) bn = -bn; break;
                case OP_NOT: bn = CBigNum(bn.IsZero() ? 1 : 0); break;
                default: bn = CBigNum(bn.IsZero() ? 0 : 1); break;
                }
                popstack(stack);
                PushNumber(stack, bn);
                break;
            }

            case OP_ADD:
            case OP_SUB:
            case OP_BOOLAND:
            case OP_BOOLOR:
            case OP_NUMEQUAL:
            case OP_NUMEQUALVERIFY:
            case OP_NUMNOTEQUAL:
            case OP_LESSTHAN:
            case OP_GREATERTHAN:
            case OP_LESSTHANOREQUAL:
            case OP_GREATERTHANOREQUAL:
            case OP_MIN:
            case OP_MAX: {
                if (stack.size() < 2) return false;
                // bn1 is the deeper operand, so 5 3 OP_SUB gives 2 and 5 3 OP_LESSTHAN gives 0.
                const CBigNum bn1 = CastToBigNum(StackTop(stack, 2));
                const CBigNum bn2 = CastToBigNum(StackTop(stack, 1));
                CBigNum bn;
                switch (opcode) {
                case OP_ADD: bn = bn1 + bn2; break;
                case OP_SUB: bn = bn1 - bn2; break;
                case OP_BOOLAND: bn = CBigNum(!bn1.IsZero() && !bn2.IsZero() ? 1 : 0); break;
                case OP_BOOLOR: bn = CBigNum(!bn1.IsZero() || !bn2.IsZero() ? 1 : 0); break;
                case OP_NUMEQUAL:
                case OP_NUMEQUALVERIFY: bn = CBigNum(bn1 == bn2 ? 1 : 0); break;
                case OP_NUMNOTEQUAL: bn = CBigNum(bn1 != bn2 ? 1 : 0); break;
                case OP_LESSTHAN: bn = CBigNum(bn1 < bn2 ? 1 : 0); break;
                case OP_GREATERTHAN: bn = CBigNum(bn1 > bn2 ? 1 : 0); break;
                case OP_LESSTHANOREQUAL: bn = CBigNum(bn1 <= bn2 ? 1 : 0); break;
                case OP_GREATERTHANOREQUAL: bn = CBigNum(bn1 >= bn2 ? 1 : 0); break;
                case OP_MIN: bn = bn1 < bn2 ? bn1 : bn2; break;
                default: bn = bn1 > bn2 ? bn1 : bn2; break;
                }
                popstack(stack);
                popstack(stack);
                PushNumber(stack, bn);
                if (opcode == OP_NUMEQUALVERIFY) {
                    if (!CastToBool(StackTop(stack, 1))) return false;
                    popstack(stack);
                }
                break;
            }
            case OP_WITHIN: {
                if (stack.size() < 3) return false;
                const CBigNum bnValue = CastToBigNum(StackTop(stack, 3));
                const CBigNum bnLow = CastToBigNum(StackTop(stack, 2));
                const CBigNum bnHigh = CastToBigNum(StackTop(stack, 1));
                // The lower bound is included and the upper is not: with bounds 1 and 5, the
                // values 1 and 4 are within and 5 is not.
                const bool fWithin = bnLow <= bnValue && bnValue < bnHigh;
                popstack(stack);
                popstack(stack);
                popstack(stack);
                PushBool(stack, fWithin);
                break;
            }

            case OP_RIPEMD160:
            case OP_SHA1:
            case OP_SHA256:
            case OP_HASH160:
            case OP_HASH256:
                if (stack.empty()) return false;
                StackTop(stack, 1) = Digest(opcode, StackTop(stack, 1));
                break;

            case OP_CODESEPARATOR:
                // pc is already past the separator, so the code to be signed starts at the opcode
                // after it. A separator in a dead branch moves nothing.
                pbegincodehash = pc;
                break;

            case OP_CHECKSIG:
            case OP_CHECKSIGVERIFY: {
                if (stack.size() < 2) return false;
                // Both names refer to items still on the stack, so the two pops must wait until
                // CheckSig is done with them.
                const std::vector<unsigned char>& vchSig = StackTop(stack, 2);
                const std::vector<unsigned char>& vchPubKey = StackTop(stack, 1);
                // A signature cannot sign itself: its own push is taken out of the code.
                CScript scriptCode(pbegincodehash, pend);
                scriptCode.RemoveOccurrences(CScript() << vchSig);
                const bool fSuccess = CheckSig(vchSig, vchPubKey, scriptCode, txTo, nIn, nHashType);
                popstack(stack);
                popstack(stack);
                PushBool(stack, fSuccess);
                if (opcode == OP_CHECKSIGVERIFY) {
                    if (!fSuccess) return false;
                    popstack(stack);
                }
                break;
            }

            case OP_CHECKMULTISIG:
            case OP_CHECKMULTISIGVERIFY: {
                // Positions from the top: the key count at 1, keys from 2, the signature count
                // below them, the signatures below that, and one more item below the signatures.
                size_t i = 1;
                if (stack.size() < i) return false;
                int nKeysCount = CastToInt(StackTop(stack, i));
                if (nKeysCount < 0 || nKeysCount > MAX_MULTISIG_KEYS) return false;
                // Each key weighs as much as an opcode, whether or not it gets checked. An
                // OP_CHECKMULTISIG with 20 keys costs 21 with its own opcode, so nine of them come
                // to 189 and a tenth fails the script.
                nOpCount += nKeysCount;
                if (nOpCount > MAX_OP_COUNT) return false;
                // For 2 signatures and 3 keys, the key count is at 1 and the keys at 2 to 4, so
                // ikey is 2 and i moves on to 5, the signature count. The signatures are at 6 and
                // 7, so isig is 6 and i ends at 8, the extra item. The size test then demands 8
                // items, and the same i is the number popped at the end.
                size_t ikey = ++i;
                i += static_cast<size_t>(nKeysCount);
                if (stack.size() < i) return false;

                int nSigsCount = CastToInt(StackTop(stack, i));
                if (nSigsCount < 0 || nSigsCount > nKeysCount) return false;
                size_t isig = ++i;
                i += static_cast<size_t>(nSigsCount);
                if (stack.size() < i) return false;

                CScript scriptCode(pbegincodehash, pend);
                for (int k = 0; k < nSigsCount; k++)
                    scriptCode.RemoveOccurrences(CScript() << StackTop(stack, isig + static_cast<size_t>(k)));

                // With a signature count of 0 the loop does not run and the result is true.
                bool fSuccess = true;
                // Signatures and keys are both walked from the top down, and each key is tried
                // once, so signatures must stand in the same order as their keys. With keys A B C,
                // signatures by A and C pass: C matches C, A fails on B and then matches A. In the
                // order C A, the signature by A fails on C and on B; two signatures are then left
                // for one key, and the loop gives up.
                while (fSuccess && nSigsCount > 0) {
                    if (CheckSig(StackTop(stack, isig), StackTop(stack, ikey), scriptCode, txTo, nIn, nHashType)) {
                        isig++;
                        nSigsCount--;
                    }
                    ikey++;
                    nKeysCount--;
                    // More signatures left than keys to match them.
                    if (nSigsCount > nKeysCount) fSuccess = false;
                }

                // Both counts, the keys, the signatures and the extra item.
                for (size_t n = 0; n < i; n++) popstack(stack);
                PushBool(stack, fSuccess);
                if (opcode == OP_CHECKMULTISIGVERIFY) {
                    if (!fSuccess) return false;
                    popstack(stack);
                }
                break;
            }

            default:
                return false;
            }
        }

        // Tested after the opcode has done its work, so an opcode can pass the limit before it is
        // caught: OP_3DUP at 998 items leaves 1001 and fails the script.
        if (stack.size() + altstack.size() > MAX_STACK_ITEMS) return false;
    }

    // An OP_IF or OP_NOTIF without its OP_ENDIF.
    return vfExec.empty();
}

}  // namespace

// The limit is on the encoded length, so a 5-byte item is refused even if the number it encodes is
// small.
CBigNum CastToBigNum(const std::vector<unsigned char>& vch) {
    if (vch.size() > 4) throw std::runtime_error("CastToBigNum() : overflow");
    return CBigNum::FromByteVector(vch);
}

// Execute makes sure an item is there before each pop. The throw keeps pop_back from running on an
// empty vector, which would be undefined behaviour.
void popstack(ScriptStack& stack) {
    if (stack.empty()) throw std::runtime_error("popstack() : stack empty");
    stack.pop_back();
}

bool ExecuteScript(ScriptStack& stack, const CScript& script, const CTransaction& txTo, unsigned int nIn,
                   int nHashType) {
    if (script.size() > MAX_SCRIPT_SIZE) return false;
    try {
        return Execute(stack, script, txTo, nIn, nHashType);
    } catch (...) {
        return false;
    }
}

#pragma GCC diagnostic pop
