/*
 * Runs ExecuteScript on scripts written in hex and compares the result and, after a successful
 * run, the exact stack left behind. FixedCases holds the scripts that need no real signature; the
 * others are built at run time, because the fixture makes new keys for each test and signs with
 * them through SigPush or Signed. Both kinds go through RunCases, which starts each script on an
 * empty stack. The signed text must be exactly the code the interpreter will hash, so a script and
 * what its signatures cover have to change together.
 */
#include "keys/interpreter.h"

#include "core/encoding.h"
#include "core/hex.h"
#include "keys/key.h"
#include "keys/sighash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Works on hex text, so strHex should hold whole bytes. A count of 0 gives an empty string, which
// the case with m above k uses.
std::string Repeat(const std::string& strHex, size_t n) {
    std::string str;
    str.reserve(strHex.size() * n);
    for (size_t i = 0; i < n; i++) str += strHex;
    return str;
}

// The hex of a push of n bytes of 0x42, in the shortest form.
std::string PushOf(size_t n) {
    CScript script;
    // The push form follows from the length: 42 bytes need one length byte, 520 need an opcode and
    // two length bytes. With OP_DROP the latter comes to 524 bytes, and 19 of these make the 9,956
    // that the script length cases build on.
    script << Bytes(n, 0x42);
    return HexEncode(script);
}

std::string PushHex(const Bytes& vch) {
    CScript script;
    script << vch;
    return HexEncode(script);
}

// 0x61 is OP_NOP, which lies above OP_16 (0x60) and so counts; 201 of them use up the whole
// allowance without touching the stack.
const std::string strNops201 = Repeat("61", 201);
const std::string strKey33 = "21" + Repeat("02", 33);  // never checked: no signature to match

struct ScriptCase {
    std::string strName;
    std::string strScript;  // hex
    // False means that the run itself fails. A signature check that merely finds no match still
    // has true here, with an empty item on the stack.
    bool fResult;
    std::vector<std::string> vStack;  // hex, bottom first; checked only for a true result
};

// The script fixed cases: limits, failure rules and opcode effects.
std::vector<ScriptCase> FixedCases() {
    // 19 times a 520-byte push and OP_DROP is 9,956 bytes; OP_1 and a 42-byte push make 10,000.
    const std::string strBody = Repeat(PushOf(520) + "75", 19) + "51";
    // Several limits come as a pair, one case at the limit and one just past it. In a dead branch
    // OP_IF, 199 no-ops and OP_ENDIF count 201, while OP_0 and OP_1 are free. Numbers are stored
    // low byte first: 04ffffff7f pushes 2147483647, and adding 1 gives 0000008000, whose fifth
    // byte keeps the sign bit clear. That result may stay on the stack, but a second OP_1ADD fails
    // on its length.
    std::vector<ScriptCase> v = {
        {"empty script", "", true, {}},
        {"10,000 bytes", strBody + PushOf(42), true, {"01", HexEncode(Bytes(42, 0x42))}},
        {"10,001 bytes", strBody + PushOf(43), false, {}},

        {"push of 520", PushOf(520), true, {HexEncode(Bytes(520, 0x42))}},
        {"push of 521", PushOf(521), false, {}},
        {"push of 520 in a dead branch", "0063" + PushOf(520) + "6851", true, {"01"}},
        {"push of 521 in a dead branch", "0063" + PushOf(521) + "6851", false, {}},
        {"longer push form", "4c0203ff4d0100aa", true, {"03ff", "aa"}},

        {"201 counted opcodes", strNops201 + "51", true, {"01"}},
        {"202 counted opcodes", strNops201 + "6151", false, {}},
        {"small numbers are not counted", strNops201 + Repeat("4f", 3) + "00", true, {"81", "81", "81", ""}},
        {"counted in a dead branch, 201", "0063" + Repeat("61", 199) + "6851", true, {"01"}},
        {"counted in a dead branch, 202", "0063" + Repeat("61", 200) + "6851", false, {}},
        {"multisig keys counted: 180 + 1 + 20", Repeat("61", 180) + "0000" + Repeat(strKey33, 20) + "0114ae", true,
         {"01"}},
        {"multisig keys counted: 181 + 1 + 20", Repeat("61", 181) + "0000" + Repeat(strKey33, 20) + "0114ae", false,
         {}},
        {"multisig of 21 keys", "0000" + Repeat(strKey33, 21) + "0115ae", false, {}},

        {"1,000 items", Repeat("00", 1000), true, std::vector<std::string>(1000, "")},
        {"1,001 items", Repeat("00", 1001), false, {}},
        {"1,001 items dropped later", Repeat("00", 1001) + Repeat("6d", 500) + "75", false, {}},
        {"alternate stack counts", Repeat("00", 1000) + "6b00", false, {}},
        {"1,000 with the alternate stack", Repeat("00", 999) + "6b00", true, std::vector<std::string>(999, "")},

        {"OP_RETURN in a dead branch", "00636a6851", true, {"01"}},
        {"OP_RESERVED, OP_VER, 0xba, 0xff in a dead branch", "006350628aba89ff6851", true, {"01"}},
        {"OP_VERIF in a dead branch", "0063656851", false, {}},
        {"OP_VERNOTIF in a dead branch", "0063666851", false, {}},
        {"OP_RETURN", "516a", false, {}},
        {"OP_RESERVED", "50", false, {}},
        {"OP_VER", "62", false, {}},
        {"OP_RESERVED1", "89", false, {}},
        {"opcode 0xba", "ba", false, {}},
        {"template token OP_PUBKEY", "fe", false, {}},
        {"OP_INVALIDOPCODE", "ff", false, {}},
        {"no-ops", "61b0b1b2b3b4b5b6b7b8b951", true, {"01"}},
        {"OP_SIZE is enabled", "010282", true, {"02", "01"}},

        {"OP_IF without OP_ENDIF", "516351", false, {}},
        {"OP_ENDIF alone", "68", false, {}},
        {"OP_ELSE alone", "67", false, {}},
        {"OP_IF on an empty stack", "6368", false, {}},
        {"the branch after OP_ELSE runs", "51006300675168", true, {"01", "01"}},
        {"OP_NOTIF of true", "516452675368", true, {"03"}},
        {"nested dead branch", "006351635268675368", true, {"03"}},
        {"one OP_ENDIF too many", "5100636368685168", false, {}},
        {"dead OP_IF leaves the stack, balanced", "510063636868", true, {"01"}},
        {"second OP_ELSE flips again", "516300675167526853", true, {"", "02", "03"}},
        {"negative zero is false", "01806351675268", true, {"02"}},

        {"OP_PICK 2", "51525352 79", true, {"01", "02", "03", "01"}},
        {"OP_PICK 0 duplicates", "515200 79", true, {"01", "02", "02"}},
        {"OP_PICK at the stack size", "51525353 79", false, {}},
        {"OP_PICK negative", "514f 79", false, {}},
        {"OP_PICK on one item", "00 79", false, {}},
        {"OP_ROLL 2", "51525352 7a", true, {"02", "03", "01"}},
        {"OP_ROLL 1", "515251 7a", true, {"02", "01"}},
        {"OP_ROLL at the stack size", "515252 7a", false, {}},

        {"4-byte operand", "04ffffff7f 8b", true, {"0000008000"}},
        {"5-byte result is no operand", "04ffffff7f 8b 8b", false, {}},
        {"5-byte operand", "050000000000 8b", false, {}},
        {"4-byte zeros", "0400000000 8b", true, {"01"}},
        {"sum of two 4-byte numbers", "04ffffff7f04ffffff7f 93", true, {"feffffff00"}},
        {"negative zero as an operand", "0180 91", true, {"01"}},
        {"padded operand", "03010000 8c", true, {""}},
        {"5-byte item compared as bytes", "050000000000 050000000000 87", true, {"01"}},
        {"5-byte item compared as numbers", "050000000000 050000000000 9c", false, {}},

        {"OP_DEPTH of an empty stack", "74", true, {""}},
        {"OP_DEPTH", "515174", true, {"01", "01", "02"}},
        {"OP_SIZE of an empty item", "0082", true, {"", ""}},
        {"OP_2ROT", "515253545556 71", true, {"03", "04", "05", "06", "01", "02"}},
        {"OP_2ROT on five", "5152535455 71", false, {}},
        {"OP_2SWAP", "51525354 72", true, {"03", "04", "01", "02"}},
        {"OP_2OVER", "51525354 70", true, {"01", "02", "03", "04", "01", "02"}},
        {"OP_3DUP", "515253 6f", true, {"01", "02", "03", "01", "02", "03"}},
        {"OP_2DUP", "5152 6e", true, {"01", "02", "01", "02"}},
        {"OP_2DROP", "515253 6d", true, {"01"}},
        {"OP_ROT", "515253 7b", true, {"02", "03", "01"}},
        {"OP_SWAP", "5152 7c", true, {"02", "01"}},
        {"OP_TUCK", "5152 7d", true, {"02", "01", "02"}},
        {"OP_NIP", "5152 77", true, {"02"}},
        {"OP_OVER", "5152 78", true, {"01", "02", "01"}},
        {"OP_IFDUP of false", "00 73", true, {""}},
        {"OP_IFDUP of true", "51 73", true, {"01", "01"}},
        {"alternate stack round trip", "5152 6b 53 6c", true, {"01", "03", "02"}},
        {"OP_FROMALTSTACK empty", "6c", false, {}},
        {"OP_DROP empty", "75", false, {}},
        {"OP_DUP empty", "76", false, {}},
        {"OP_ADD on one item", "51 93", false, {}},

        {"OP_EQUAL", "5151 87", true, {"01"}},
        {"OP_EQUAL differing lengths", "00 0100 87", true, {""}},
        {"OP_EQUALVERIFY", "5151 88", true, {}},
        {"OP_EQUALVERIFY unequal", "5152 88", false, {}},
        {"OP_VERIFY", "5151 69", true, {"01"}},
        {"OP_VERIFY of false", "00 69", false, {}},
        {"OP_1ADD, OP_1SUB", "52 8b 8b 8c", true, {"03"}},
        {"OP_NEGATE", "52 8f", true, {"82"}},
        {"OP_ABS", "4f 90", true, {"01"}},
        {"OP_NOT", "00 91 52 91", true, {"01", ""}},
        {"OP_0NOTEQUAL", "00 92 52 92", true, {"", "01"}},
        {"OP_SUB", "5253 94", true, {"81"}},
        {"OP_BOOLAND", "5100 9a 5152 9a", true, {"", "01"}},
        {"OP_BOOLOR", "0000 9b 5100 9b", true, {"", "01"}},
        {"OP_NUMEQUAL of padded forms", "51 020100 9c", true, {"01"}},
        {"OP_NUMEQUALVERIFY", "5252 9d", true, {}},
        {"OP_NUMEQUALVERIFY unequal", "5253 9d", false, {}},
        {"OP_NUMNOTEQUAL", "5253 9e", true, {"01"}},
        {"comparisons", "5253 9f 5253 a0 5252 a1 5253 a2", true, {"01", "", "01", ""}},
        {"OP_MIN, OP_MAX", "5352 a3 5352 a4", true, {"02", "03"}},
        {"OP_WITHIN inside", "535254 a5", true, {"01"}},
        {"OP_WITHIN at the top", "545254 a5", true, {""}},
        {"OP_WITHIN at the bottom", "525254 a5", true, {"01"}},
        {"OP_RIPEMD160", "00 a6", true, {"9c1185a5c5e9fc54612808977ee8f548b2258d31"}},
        {"OP_SHA1", "00 a7", true, {"da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
        {"OP_SHA256", "00 a8", true, {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
        {"OP_HASH160", "00 a9", true, {"b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"}},
        {"OP_HASH256", "00 aa", true, {"5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"}},
        {"OP_HASH160 empty stack", "a9", false, {}},

        {"multisig 0 of 0 with its extra item", "000000 ae", true, {"01"}},
        {"multisig 0 of 0 without the extra item", "0000 ae", false, {}},
        {"multisig 0 of 0 on an empty stack", "ae", false, {}},
        {"multisig 0 of 1, unverified key", "0000" + strKey33 + "51ae", true, {"01"}},
        {"multisig m above k", "00" + Repeat("00", 0) + "52" + strKey33 + "51ae", false, {}},
        {"multisig negative key count", "00004f ae", false, {}},
        {"multisig verify 0 of 0", "000000 af", true, {}},
        {"OP_CHECKSIG on one item", "51 ac", false, {}},
        {"OP_CHECKSIG of junk", "5151 ac", true, {""}},
        {"OP_CHECKSIGVERIFY of junk", "5151 ad", false, {}},
    };
    // 82 is absent from the sequence because it is OP_SIZE, which the table above expects to
    // succeed.
    const std::string strDisabled[] = {"7e", "7f", "80", "81", "83", "84", "85", "86",
                                       "8d", "8e", "95", "96", "97", "98", "99"};
    for (const std::string& strOp : strDisabled) {
        // An opcode that was simply skipped would let this script succeed with 01 on the stack, as
        // OP_RETURN does above. False therefore shows that its mere presence ends the run.
        v.push_back({"disabled " + strOp + " in a dead branch", "0063" + strOp + "6851", false, {}});
        // Two items are ready, so an opcode that takes one or two operands cannot fail just for
        // want of them.
        v.push_back({"disabled " + strOp, "5151" + strOp, false, {}});
    }
    return v;
}

std::string NoBlanks(const std::string& str) {
    std::string r;
    for (char c : str)
        if (c != ' ') r += c;
    return r;
}

// Three keys, a one-input transaction, and signatures made over the code the interpreter will
// check against: the script from the last OP_CODESEPARATOR with the signatures' pushes removed.
class InterpreterTest : public ::testing::Test {
protected:
    CKey keyA, keyB, keyC;
    std::string strA, strB, strC;  // key pushes
    CTransaction tx;

    // GoogleTest calls this before each test on a new fixture object. The transaction must be
    // complete before the first SigPush: a SIGHASH_ALL signature commits to the inputs and
    // outputs, so a later change would stop it from matching.
    void SetUp() override {
        keyA.MakeNewKey(true);
        keyB.MakeNewKey(false);
        keyC.MakeNewKey(true);
        strA = PushHex(keyA.GetPubKey().Raw());
        strB = PushHex(keyB.GetPubKey().Raw());
        strC = PushHex(keyC.GetPubKey().Raw());
        tx.vin.emplace_back(COutPoint(uint256(7), 0));
        tx.vout.emplace_back(5000, CScript(HexDecode("51")));
    }

    // A push of key's signature (with hash type 01) over the code given in hex.
    std::string SigPush(const CKey& key, const std::string& strCode) const {
        Bytes vchSig;
        // The input number must be the one RunCases passes to ExecuteScript, and the hash type
        // must equal the byte appended below. A difference in either gives another hash, and the
        // check would find no match.
        EXPECT_TRUE(key.Sign(SignatureHash(CScript(HexDecode(strCode)), tx, 0, SIGHASH_ALL), vchSig));
        // The type byte follows the signature and is not part of it. RunCases passes hash type 0,
        // so the interpreter takes the type from this byte.
        vchSig.push_back(SIGHASH_ALL);
        return PushHex(vchSig);
    }

    // strBefore, the keys' signature pushes, strAfter; signed over strBefore + strAfter, which
    // is what remains of the script once the signature pushes are taken out.
    std::string Signed(const std::string& strBefore, std::vector<const CKey*> vKeys, const std::string& strAfter) const {
        // For a 2 of 3 check strBefore is 00, the extra item, and strAfter is 52, the three keys,
        // 53 and ae. The signatures land between them, just above the extra item.
        std::string str = strBefore;
        for (const CKey* pkey : vKeys) str += SigPush(*pkey, strBefore + strAfter);
        return str + strAfter;
    }

    void RunCases(const std::vector<ScriptCase>& vCases) const {
        for (const ScriptCase& c : vCases) {
            const CScript script(HexDecode(NoBlanks(c.strScript)));
            // Encoding the script again exposes hex that did not decode as written. Without this,
            // a case that expects false could pass only because its script was garbled. A mismatch
            // ends the whole call, while the EXPECT checks below go on to the next case.
            ASSERT_EQ(HexEncode(script), NoBlanks(c.strScript)) << c.strName << ": bad hex";
            ScriptStack stack;
            EXPECT_EQ(ExecuteScript(stack, script, tx, 0, 0), c.fResult) << c.strName;
            // A failed run stops partway, so the table gives no stack for it.
            if (!c.fResult) continue;
            std::vector<std::string> vStack;
            for (const Bytes& vch : stack) vStack.push_back(HexEncode(vch));
            EXPECT_EQ(vStack, c.vStack) << c.strName;
        }
    }
};

TEST_F(InterpreterTest, ScriptTable) { RunCases(FixedCases()); }

TEST_F(InterpreterTest, SignatureChecksInTheTable) {
    const std::string strKeys = "52" + strA + strB + strC + "53";
    // After OP_CODESEPARATOR the code is what follows it.
    const std::string sigAfterSep = SigPush(keyA, strA + "ac");
    // Covers the bytes before the separator too. The run does execute OP_CODESEPARATOR, so the
    // code it checks is only the key push and OP_CHECKSIG; the hashes differ, and the outcome is
    // an empty item, not a failed run.
    const std::string sigWholeScript = SigPush(keyA, "5175ab" + strA + "ac");

    // Signatures must come in the order of their keys: with C before A, C takes the last key and
    // none is left for A. One key cannot serve two signatures either. The plain form then leaves
    // an empty item and the run succeeds; the verify form fails the run. The OP_1 after a verify
    // opcode is signed as well, since the code reaches to the end of the script.
    RunCases({
        {"2 of 3, keys A and C in key order", Signed("00", {&keyA, &keyC}, strKeys + "ae"), true, {"01"}},
        {"2 of 3, keys A and C out of order", Signed("00", {&keyC, &keyA}, strKeys + "ae"), true, {""}},
        {"2 of 3, A and B", Signed("00", {&keyA, &keyB}, strKeys + "ae"), true, {"01"}},
        {"2 of 3, B and C", Signed("00", {&keyB, &keyC}, strKeys + "ae"), true, {"01"}},
        {"2 of 3, one key twice", Signed("00", {&keyA, &keyA}, strKeys + "ae"), true, {""}},
        {"2 of 3 without the extra item", Signed("", {&keyA, &keyC}, strKeys + "ae"), false, {}},
        {"the extra item is removed unread", Signed("0401020304", {&keyA, &keyC}, strKeys + "ae"), true, {"01"}},
        {"1 of 3 matches the last key", Signed("00", {&keyC}, "51" + strA + strB + strC + "53ae"), true, {"01"}},
        {"3 of 3", Signed("00", {&keyA, &keyB, &keyC}, "53" + strA + strB + strC + "53ae"), true, {"01"}},
        {"2 of 3, verify form", Signed("00", {&keyA, &keyC}, strKeys + "af51"), true, {"01"}},
        {"2 of 3, verify form out of order", Signed("00", {&keyC, &keyA}, strKeys + "af51"), false, {}},
        {"checksig", Signed("", {&keyA}, strA + "ac"), true, {"01"}},
        {"checksig with another key", Signed("", {&keyA}, strB + "ac"), true, {""}},
        {"checksigverify", Signed("", {&keyA}, strA + "ad51"), true, {"01"}},
        {"code from after OP_CODESEPARATOR", sigAfterSep + "5175ab" + strA + "ac", true, {"01"}},
        {"code before OP_CODESEPARATOR is not signed", sigWholeScript + "5175ab" + strA + "ac", true, {""}},
    });
}

TEST_F(InterpreterTest, CodeSeparatorInADeadBranch) {
    // The code is the whole script (sig push removed) when OP_CODESEPARATOR does not run.
    const std::string strCode = "0063ab68" + strA + "ac";
    // If the skipped separator moved the start of the code, the check would hash only 68, the key
    // push and ac, and leave an empty item. The expected 01 shows that it has no effect.
    const std::string sig = SigPush(keyA, strCode);
    RunCases({{"dead OP_CODESEPARATOR", sig + strCode, true, {"01"}}});
}

TEST_F(InterpreterTest, RunsOnTheCallersStack) {
    ScriptStack stack = {Bytes{0x02}};
    // OP_EQUAL needs two operands and the script pushes just one, so success means that the other
    // came from the caller: 02 equals 02, and both give way to 01.
    EXPECT_TRUE(ExecuteScript(stack, CScript(HexDecode("5287")), tx, 0, 0));
    EXPECT_EQ(stack, (ScriptStack{Bytes{0x01}}));

    // A failed run leaves the stack as the failing operation reached it.
    stack = {Bytes{0x05}};
    // Two OP_DUP turn one item into three, then OP_RETURN (6a) fails. A fourth item would mean
    // that the last OP_DUP ran after the failure.
    EXPECT_FALSE(ExecuteScript(stack, CScript(HexDecode("7676 6a 76")), tx, 0, 0));
    EXPECT_EQ(stack.size(), 3u);

    // A full caller stack counts against the 1,000 items.
    stack.assign(1000, Bytes{});
    // The no-op passes at exactly 1,000 items and leaves the stack full for the next run, where
    // OP_0 makes item 1,001.
    EXPECT_TRUE(ExecuteScript(stack, CScript(HexDecode("61")), tx, 0, 0));
    EXPECT_FALSE(ExecuteScript(stack, CScript(HexDecode("00")), tx, 0, 0));
}

TEST(ScriptNumbers, CastToBigNumAndPopstack) {
    EXPECT_EQ(CastToBigNum(Bytes{}), CBigNum(0));
    // The top bit of the last byte is the sign and the other 31 bits are the magnitude, so
    // ffffffff is minus 0x7fffffff.
    EXPECT_EQ(CastToBigNum(HexDecode("ffffffff")), CBigNum(-2147483647));
    // Only the sign bit is set, over a magnitude of zero: negative zero must equal 0.
    EXPECT_EQ(CastToBigNum(HexDecode("00000080")), CBigNum(0));
    try {
        // Five zero bytes would also mean zero, so only the length can cause this exception.
        CastToBigNum(HexDecode("0000000000"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CastToBigNum() : overflow");
    }
    // Holds one empty item. The first pop removes it; the second must throw, because pop_back on
    // an empty vector is undefined behaviour.
    ScriptStack stack(1);
    popstack(stack);
    try {
        popstack(stack);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "popstack() : stack empty");
    }
}

}  // namespace
