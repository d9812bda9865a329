#pragma once
// The script interpreter: the stack machine under every spending check. It runs one script on a
// stack of byte strings that belongs to the caller; verification runs the unlocking script, the
// locking script and a redeem script one after another on the stack each run leaves.
//
// Limits of one run (consensus rules: a node that applies other numbers forks off the network):
//
//     script length                       at most 10,000 bytes, tested before the first operation
//     data of one push                    at most 520 bytes, executed or not
//     opcodes above OP_16 + multisig keys at most 201, counted in branches not taken too
//     stack plus alternate-stack items    at most 1,000, after every operation, executed or not
//     operand read as a number            at most 4 bytes
//     keys of one multi-signature check   0 to 20
//
// The disabled opcodes (OP_CAT, OP_SUBSTR, OP_LEFT, OP_RIGHT, OP_INVERT, OP_AND, OP_OR, OP_XOR,
// OP_2MUL, OP_2DIV, OP_MUL, OP_DIV, OP_MOD, OP_LSHIFT, OP_RSHIFT) and OP_VERIF and OP_VERNOTIF
// fail even in a branch that is not taken. OP_CHECKMULTISIG consumes one more item below its
// signatures than it reads.
//
// The interpreter never logs, never says why a script failed and never throws to its caller.
// It holds no lock and keeps no state between runs; runs on different stacks may go on in
// parallel (signature checks share only the signature cache, which has its own lock).

#include "core/bignum.h"
#include "keys/script.h"
#include "keys/transaction.h"

#include <vector>

// The stack of a run: the last element is the top.
using ScriptStack = std::vector<std::vector<unsigned char>>;

// Runs script on stack (which may hold items from an earlier run). The signature operations
// check signatures of input nIn of txTo; nHashType is handed to every CheckSig unchanged (0: each
// signature's last byte gives its type). True when every operation succeeded and every OP_IF and
// OP_NOTIF was closed; on false the stack is left as the failing operation reached it. Every
// exception inside the run (an empty stack, an overlong number, a big-number failure, an
// exhausted allocation) ends it with false.
bool ExecuteScript(ScriptStack& stack, const CScript& script, const CTransaction& txTo, unsigned int nIn,
                   int nHashType);

// The item as a script number. Throws std::runtime_error "CastToBigNum() : overflow" for an item
// longer than 4 bytes.
CBigNum CastToBigNum(const std::vector<unsigned char>& vch);

// Removes the top item. Throws std::runtime_error "popstack() : stack empty" on an empty stack.
void popstack(ScriptStack& stack);
