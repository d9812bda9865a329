/*
 * Runs script pairs through VerifyScriptPair and VerifySignature and checks the verdicts with the
 * pay-to-script-hash switch on and off. The fixture links two small transactions, txTo spending
 * output 0 of txFrom, and the tests build their scripts around them from hex or opcodes. One test
 * is a table of pairs without signatures, one signs with fresh keys, and one varies the spent
 * outpoint. A transaction's id depends on its content, so prevout must be set again after a change
 * to txFrom.
 */
#include "keys/verify.h"

#include "core/encoding.h"
#include "core/hash.h"
#include "core/hex.h"
#include "keys/key.h"
#include "keys/sighash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The hex is the raw script, so a push carries its length byte: "0101" pushes the single byte 01,
// while "51" is the opcode OP_1.
CScript ScriptFromHex(const std::string& strHex) { return CScript(HexDecode(strHex)); }

// OP_HASH160 <Hash160 of the redeem script> OP_EQUAL.
CScript PayToScriptHash(const CScript& redeem) {
    const uint160 id = Hash160(redeem);
    CScript script;
    script << OP_HASH160 << Bytes(id.begin(), id.end()) << OP_EQUAL;
    return script;
}

// Pushes the whole serialized script as one item, the form in which an input hands over a redeem
// script. PayToScriptHash hashes the same bytes, so the two match.
CScript PushOf(const CScript& redeem) {
    CScript script;
    script << Bytes(redeem.begin(), redeem.end());
    return script;
}

// Joins the raw bytes without a push around b, so b's opcodes run after a's.
CScript Cat(CScript a, const CScript& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class VerifyTest : public ::testing::Test {
protected:
    CTransaction txFrom, txTo;

    void SetUp() override {
        // Any outpoint serves here, as the tests verify only txTo's input.
        txFrom.vin.emplace_back(COutPoint(uint256(3), 1));
        txFrom.vout.emplace_back(100, ScriptFromHex("51"));
        txTo.vin.emplace_back(COutPoint(txFrom.GetId(), 0));
        txTo.vout.emplace_back(90, ScriptFromHex("51"));
    }

    // Signs input 0 of txTo with the given script as the code and appends the hash type byte,
    // which the check expects at the end of a signature. The hash is taken from txTo as it stands
    // at the call.
    Bytes Sign(const CKey& key, const CScript& code) const {
        Bytes vchSig;
        EXPECT_TRUE(key.Sign(SignatureHash(code, txTo, 0, SIGHASH_ALL), vchSig));
        vchSig.push_back(SIGHASH_ALL);
        return vchSig;
    }
};

TEST_F(VerifyTest, ScriptPairsWithTheSwitchOnAndOff) {
    const CScript redeemTrue = ScriptFromHex("51");
    const CScript redeemVerify = ScriptFromHex("6951");  // OP_VERIFY OP_1: consumes the item below
    // OP_0: runs through, but leaves a false item on top.
    const CScript redeemFails = ScriptFromHex("00");
    // OP_1 OP_DROP: runs through, but leaves the stack empty.
    const CScript redeemEmpties = ScriptFromHex("5175");
    const CScript redeemReturn = ScriptFromHex("6a");

    // fOn and fOff are the verdicts expected with the switch on and off. Where they differ, the
    // hash comparison alone passes and the extra p2sh rules refuse. In "redeem script fails" the
    // input pushes the byte 00 and its hash matches, which is enough with the switch off; with it
    // on, that byte runs as OP_0 and leaves false.
    const struct {
        const char* pszName;
        CScript scriptSig;
        CScript scriptPubKey;
        bool fOn;
        bool fOff;
    } cases[] = {
        {"OP_1 output", CScript(), ScriptFromHex("51"), true, true},
        {"OP_0 output", CScript(), ScriptFromHex("00"), false, false},
        {"empty output", CScript(), CScript(), false, false},
        {"empty output, true input", ScriptFromHex("51"), CScript(), true, true},
        {"input leaves OP_IF open", ScriptFromHex("5163"), ScriptFromHex("6851"), false, false},
        {"output runs on the input's stack", ScriptFromHex("52"), ScriptFromHex("5287"), true, true},
        {"p2sh, redeem script OP_1", PushOf(redeemTrue), PayToScriptHash(redeemTrue), true, true},
        {"p2sh, input not push-only", Cat(ScriptFromHex("61"), PushOf(redeemTrue)), PayToScriptHash(redeemTrue), false, true},
        {"p2sh, redeem script fails", PushOf(redeemFails), PayToScriptHash(redeemFails), false, true},
        {"p2sh, redeem script OP_RETURN", PushOf(redeemReturn), PayToScriptHash(redeemReturn), false, true},
        {"p2sh, redeem script leaves nothing", PushOf(redeemEmpties), PayToScriptHash(redeemEmpties), false, true},
        {"p2sh, redeem script uses the items below", Cat(ScriptFromHex("0101"), PushOf(redeemVerify)),
         PayToScriptHash(redeemVerify), true, true},
        {"p2sh, redeem script without its item", PushOf(redeemVerify), PayToScriptHash(redeemVerify), false, true},
        {"p2sh, another script's hash", PushOf(redeemTrue), PayToScriptHash(redeemVerify), false, false},
        {"p2sh, hash matched by a computed item", ScriptFromHex("0151 76 75"), PayToScriptHash(redeemTrue), false,
         true},
        {"p2sh form with OP_PUSHDATA1 is no p2sh", PushOf(redeemFails),
         ScriptFromHex("a94c14" + HexEncode(Hash160(redeemFails)) + "87"), true, true},
    };
    // The last row pushes the 20-byte hash with OP_PUSHDATA1 (4c 14) instead of the direct push
    // (14). The extra byte breaks the exact p2sh form, so the failing redeem script isn't run with
    // either setting.
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyScriptPair(c.scriptSig, c.scriptPubKey, txTo, 0, true, 0), c.fOn) << c.pszName << " (on)";
        EXPECT_EQ(VerifyScriptPair(c.scriptSig, c.scriptPubKey, txTo, 0, false, 0), c.fOff) << c.pszName << " (off)";
    }
}

TEST_F(VerifyTest, PayToKeyHashAndPayToScriptHashMultisigWithRealSignatures) {
    CKey key1, key2;
    key1.MakeNewKey(true);
    key2.MakeNewKey(false);
    const Bytes vchPub1 = key1.GetPubKey().Raw(), vchPub2 = key2.GetPubKey().Raw();

    const uint160 id = Hash160(vchPub1);
    CScript p2pkh;
    p2pkh << OP_DUP << OP_HASH160 << Bytes(id.begin(), id.end()) << OP_EQUALVERIFY << OP_CHECKSIG;
    CScript scriptSig;
    // The key is pushed last, so that it lies on top for OP_DUP and OP_HASH160.
    scriptSig << Sign(key1, p2pkh) << vchPub1;
    EXPECT_TRUE(VerifyScriptPair(scriptSig, p2pkh, txTo, 0, true, 0));
    EXPECT_TRUE(VerifyScriptPair(scriptSig, p2pkh, txTo, 0, false, 0));
    CScript wrongKey;
    // The signature is good, but key2 hashes to another id, so OP_EQUALVERIFY ends the script.
    wrongKey << Sign(key1, p2pkh) << vchPub2;
    EXPECT_FALSE(VerifyScriptPair(wrongKey, p2pkh, txTo, 0, true, 0));
    // SIGHASH_ALL covers the outputs: 91 instead of 90 changes the signed hash, and the old
    // signature no longer fits.
    CTransaction txChanged = txTo;
    txChanged.vout[0].nValue = 91;
    EXPECT_FALSE(VerifyScriptPair(scriptSig, p2pkh, txChanged, 0, true, 0));

    // 2-of-2 behind a script hash: the signatures sign the redeem script as code.
    CScript redeem;
    redeem << OP_2 << vchPub1 << vchPub2 << OP_2 << OP_CHECKMULTISIG;
    const CScript p2sh = PayToScriptHash(redeem);
    CScript scriptSigP2SH;
    // OP_CHECKMULTISIG pops one item more than it uses, which the leading OP_0 supplies. The
    // signatures must stand in the order of their keys.
    scriptSigP2SH << OP_0 << Sign(key1, redeem) << Sign(key2, redeem) << Bytes(redeem.begin(), redeem.end());
    EXPECT_TRUE(VerifyScriptPair(scriptSigP2SH, p2sh, txTo, 0, true, 0));
    CScript oneSig;
    // An empty item stands in for the second signature. With the switch off only the redeem
    // script's hash counts, so the same input passes.
    oneSig << OP_0 << Sign(key1, redeem) << OP_0 << Bytes(redeem.begin(), redeem.end());
    EXPECT_FALSE(VerifyScriptPair(oneSig, p2sh, txTo, 0, true, 0));
    EXPECT_TRUE(VerifyScriptPair(oneSig, p2sh, txTo, 0, false, 0));
}

TEST_F(VerifyTest, VerifySignatureFindsTheSpentOutput) {
    // The output becomes OP_1 OP_EQUAL, which needs the OP_1 of this input on the stack to compare
    // with.
    txTo.vin[0].scriptSig = ScriptFromHex("51");
    txFrom.vout[0].scriptPubKey = ScriptFromHex("5187");
    txTo.vin[0].prevout = COutPoint(txFrom.GetId(), 0);
    EXPECT_TRUE(VerifySignature(txFrom, txTo, 0, true, 0));

    txFrom.vout.emplace_back(5, ScriptFromHex("00"));
    txTo.vin[0].prevout = COutPoint(txFrom.GetId(), 1);
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 0, true, 0));  // that output's script fails

    // An index equal to the number of outputs, or another transaction's id: false before any
    // script runs, so even an always-true pair does not pass.
    txFrom.vout[1].scriptPubKey = ScriptFromHex("51");
    // There are two outputs, so 2 is the first index out of range.
    txTo.vin[0].prevout = COutPoint(txFrom.GetId(), 2);
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 0, true, 0));
    txTo.vin[0].prevout = COutPoint(uint256(12345), 1);
    EXPECT_FALSE(VerifySignature(txFrom, txTo, 0, true, 0));
    // The same scripts pass with the right outpoint, which shows that the two refusals above came
    // from the outpoint alone.
    txTo.vin[0].prevout = COutPoint(txFrom.GetId(), 1);
    EXPECT_TRUE(VerifySignature(txFrom, txTo, 0, true, 0));
}

}  // namespace
