#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/script.h"
#include "keys/sighash.h"
#include "rpc/jsontext.h"
#include "rpc/rpctxjson.h"
#include "tests/support/rpc/testrawtx.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorOf;
using testhandlers::MemberNames;

// The chain to height 37: the fan-out's outputs (0 to k3's key hash, 2 to the bare 2-of-2 of k3
// and k4) are unspent; block 38 spends them.
class SignRawTxTest : public testrawtx::CRawTxTest {
protected:
    CTransaction txUnsigned;  // the fixture's spend of the 2-of-2, without its input script
    CScript scriptMultisig;

    void SetUp() override {
        CRawTxTest::SetUp();
        ProcessMain(1, 37);
        txUnsigned = FixtureTx("spend-multisig");
        txUnsigned.vin[0].scriptSig.clear();
        scriptMultisig = FixtureTx("fanout").vout[2].scriptPubKey;
        ASSERT_EQ(txUnsigned.vin[0].prevout, COutPoint(fixtures.mapTx.at("fanout"), 2));
    }

    // An encrypted wallet without keys, locked.
    void UseLockedWallet() {
        pwallet = std::make_unique<CWallet>("wallet.dat");
        pwallet->fHasFile = false;
        ASSERT_TRUE(pwallet->SwitchToCrypted());
        SetRPCWallet(pwallet.get());
    }

    static CJsonObject Sign(const CJsonArray& params) { return Call("signrawtransaction", params).GetObj(); }
    static CScript ScriptSigOf(const CJsonObject& result, size_t nIn = 0) {
        return FromHex(result["hex"].GetStr()).vin.at(nIn).scriptSig;
    }
    // The items an input script pushes.
    static std::vector<std::vector<unsigned char>> Pushes(const CScript& script) {
        std::vector<std::vector<unsigned char>> vItems;
        CScript::const_iterator pc = script.begin();
        ScriptOpcode opcode;
        std::vector<unsigned char> vch;
        while (script.ReadOpcode(pc, opcode, vch)) vItems.push_back(vch);
        return vItems;
    }
};

TEST_F(SignRawTxTest, TwoCopiesEachSignedWithOneKeyMergeIntoACompleteSpend) {
    const CJsonObject resultA = Sign({Hex(txUnsigned), CJsonArray(), CJsonArray{mapSecret.at("k3")}});
    const CJsonObject resultB = Sign({Hex(txUnsigned), CJsonArray(), CJsonArray{mapSecret.at("k4")}});
    EXPECT_EQ(MemberNames(resultA), (std::vector<std::string>{"hex", "complete"}));
    EXPECT_EQ(resultA["complete"], CJsonValue(false));
    EXPECT_EQ(resultB["complete"], CJsonValue(false));
    // Each half: OP_0, its signature, a placeholder for the other.
    const auto vItemsA = Pushes(ScriptSigOf(resultA));
    const auto vItemsB = Pushes(ScriptSigOf(resultB));
    ASSERT_EQ(vItemsA.size(), 3u);
    ASSERT_EQ(vItemsB.size(), 3u);
    EXPECT_TRUE(vItemsA[2].empty());
    EXPECT_TRUE(vItemsB[2].empty());
    const CScript scriptBoth = CScript() << OP_0 << vItemsA[1] << vItemsB[1];

    // No keys at all: only the copies' signatures, in key order whichever copy comes first.
    for (const std::string& strVariants : {resultA["hex"].GetStr() + resultB["hex"].GetStr(),
                                           resultB["hex"].GetStr() + resultA["hex"].GetStr()}) {
        const CJsonObject merged = Sign({strVariants, CJsonArray(), CJsonArray()});
        EXPECT_EQ(WriteJson(merged["complete"]), "true");
        EXPECT_EQ(ScriptSigOf(merged), scriptBoth);
    }
    // The previous output given with the script the node knows changes nothing.
    const CJsonArray prevouts{CJsonObject{{"txid", fixtures.mapTx.at("fanout").ToHex()},
                                          {"vout", 2},
                                          {"scriptPubKey", HexEncode(scriptMultisig)},
                                          {"amount", "ignored"}}};
    const CJsonObject merged =
        Sign({resultA["hex"].GetStr() + resultB["hex"].GetStr(), prevouts, CJsonArray{mapSecret.at("k0")}});
    EXPECT_EQ(merged["complete"], CJsonValue(true));
    EXPECT_EQ(ScriptSigOf(merged), scriptBoth);

    const CTransaction txSigned = FromHex(merged["hex"].GetStr());
    EXPECT_EQ(Call("sendrawtransaction", {merged["hex"]}), CJsonValue(txSigned.GetId().ToHex()));
    EXPECT_TRUE(InPool(txSigned.GetId()));
}

TEST_F(SignRawTxTest, WalletKeysWithoutAKeyList) {
    UseWallet({"k3", "k4"});
    const CJsonObject result = Sign({Hex(txUnsigned)});
    EXPECT_EQ(result["complete"], CJsonValue(true));
    EXPECT_EQ(Pushes(ScriptSigOf(result)).size(), 3u);
    // A wallet with one of the keys signs its half.
    UseWallet({"k4"});
    const CJsonObject half = Sign({Hex(txUnsigned), CJsonArray()});
    EXPECT_EQ(half["complete"], CJsonValue(false));
    const auto vItems = Pushes(ScriptSigOf(half));
    ASSERT_EQ(vItems.size(), 3u);
    EXPECT_FALSE(vItems[1].empty());
    EXPECT_TRUE(vItems[2].empty());
}

// The lock is tested before anything else when the wallet would sign; a key list signs alone.
TEST_F(SignRawTxTest, LockedWallet) {
    UseLockedWallet();
    const CJsonValue errorLocked =
        Error(RPCERR_UNLOCK_NEEDED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    for (const CJsonArray& params : std::vector<CJsonArray>{{"zz"}, {5}, {"", nullptr}, {Hex(txUnsigned), CJsonArray()}})
        EXPECT_EQ(ErrorOf("signrawtransaction", params), errorLocked) << WriteJson(CJsonValue(params));

    const CJsonObject result = Sign({Hex(txUnsigned), CJsonArray(), CJsonArray{mapSecret.at("k3"), mapSecret.at("k4")}});
    EXPECT_EQ(result["complete"], CJsonValue(true));
    EXPECT_EQ(ErrorOf("signrawtransaction", {"zz", CJsonArray(), CJsonArray()}), Error(RPCERR_DECODE, "Missing transaction"));

    // The help text of an encrypted wallet ends in the passphrase note.
    const std::string strHelp = rpcTable.Help("signrawtransaction");
    EXPECT_EQ(ErrorOf("signrawtransaction", {}), Error(RPCERR_MISC, strHelp));
    EXPECT_TRUE(strHelp.ends_with("(0 if not)\nrequires wallet passphrase to be set with walletpassphrase first")) << strHelp;
}

TEST_F(SignRawTxTest, Refusals) {
    UseWallet({"k3"});
    const std::string strHex = Hex(txUnsigned);
    const std::string strTxid = fixtures.mapTx.at("fanout").ToHex();
    auto Prevout = [&](const std::string& strId, CJsonValue vout, CJsonValue script) {
        return CJsonArray{CJsonObject{{"txid", strId}, {"vout", std::move(vout)}, {"scriptPubKey", std::move(script)}}};
    };
    // k3's secret as the main network writes it.
    fTestNet = false;
    bool fCompressed = false;
    const CKey key3 = Key("k3");
    const std::string strMainSecret = CExportedSecret(key3.GetSecret(fCompressed), fCompressed).ToString();
    fTestNet = true;

    struct {
        CJsonArray params;
        CJsonValue error;
    } const vCases[] = {
        {{5}, Error(RPCERR_TYPE, "Expected type str, got int")},
        {{strHex, CJsonObject()}, Error(RPCERR_TYPE, "Expected type array, got obj")},
        {{strHex, nullptr}, Error(RPCERR_TYPE, "Expected type array, got null")},
        {{strHex, CJsonArray(), "k"}, Error(RPCERR_TYPE, "Expected type array, got str")},
        {{""}, Error(RPCERR_DECODE, "Missing transaction")},
        {{"zz" + strHex}, Error(RPCERR_DECODE, "Missing transaction")},
        {{strHex + strHex.substr(0, 20)}, Error(RPCERR_MISC, "CDataStream::read() : end of data")},
        {{strHex, CJsonArray{5}}, Error(RPCERR_DECODE, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}")},
        {{strHex, CJsonArray{CJsonObject{{"vout", 0}, {"scriptPubKey", "51"}}}}, Error(RPCERR_TYPE, "Missing txid")},
        {{strHex, Prevout(strTxid, "0", "51")}, Error(RPCERR_TYPE, "Expected type int for vout, got str")},
        {{strHex, Prevout("f", 0, "51")}, Error(RPCERR_DECODE, "txid must be hexadecimal")},
        {{strHex, Prevout(strTxid, -1, "51")}, Error(RPCERR_DECODE, "vout must be positive")},
        {{strHex, Prevout(strTxid, 9, "5")}, Error(RPCERR_DECODE, "scriptPubKey must be hexadecimal")},
        {{strHex, Prevout(strTxid, 9, "")}, Error(RPCERR_DECODE, "scriptPubKey must be hexadecimal")},
        {{strHex, CJsonArray(), CJsonArray{"notakey"}}, Error(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        {{strHex, CJsonArray(), CJsonArray{strMainSecret}}, Error(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        {{strHex, CJsonArray(), CJsonArray{Address("k3")}}, Error(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        {{strHex, CJsonArray(), CJsonArray{5}}, Error(RPCERR_MISC, "value is type int, expected str")},
        // Well formed, but no key: the key's own error.
        {{strHex, CJsonArray(), CJsonArray{CExportedSecret(CKeySecret(32, 0), true).ToString()}},
         Error(RPCERR_MISC, "CKey::SetSecret() : EC_KEY_regenerate_key failed")},
        // A bad previous output is found before a bad key, a bad key before a bad hash type.
        {{strHex, CJsonArray{5}, CJsonArray{"notakey"}, "all"},
         Error(RPCERR_DECODE, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}")},
        {{strHex, CJsonArray(), CJsonArray{"notakey"}, "all"}, Error(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        {{strHex, CJsonArray(), CJsonArray(), "all"}, Error(RPCERR_PARAMETER, "Invalid sighash param")},
        {{strHex, CJsonArray(), CJsonArray(), "ALL|anyonecanpay"}, Error(RPCERR_PARAMETER, "Invalid sighash param")},
        {{strHex, CJsonArray(), CJsonArray(), 1}, Error(RPCERR_MISC, "value is type int, expected str")},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(ErrorOf("signrawtransaction", c.params), c.error) << WriteJson(CJsonValue(c.params));
}

// A given script that contradicts the known one, or an earlier given one, is refused with both texts.
TEST_F(SignRawTxTest, PreviousOutputScriptMismatch) {
    const std::string strTxid = fixtures.mapTx.at("fanout").ToHex();
    const CScript scriptOther = PayTo("k3");
    const CJsonValue errorKnown =
        Error(RPCERR_DECODE, "Previous output scriptPubKey mismatch:\n" + scriptMultisig.ToString() + "\nvs:\n" +
                                 scriptOther.ToString());
    EXPECT_EQ(ErrorOf("signrawtransaction", {Hex(txUnsigned),
                                             CJsonArray{CJsonObject{{"txid", strTxid}, {"vout", 2},
                                                                    {"scriptPubKey", HexEncode(scriptOther)}}},
                                             CJsonArray()}),
              errorKnown);

    // An outpoint the node doesn't know: the second element contradicts the first, even by a
    // byte appended.
    CScript scriptLonger = scriptOther;
    scriptLonger << OP_NOP;
    const CJsonObject first{{"txid", "beef"}, {"vout", 0}, {"scriptPubKey", HexEncode(scriptOther)}};
    const CJsonObject second{{"txid", "00beef"}, {"vout", 0}, {"scriptPubKey", HexEncode(scriptLonger)}};
    EXPECT_EQ(ErrorOf("signrawtransaction", {Hex(txUnsigned), CJsonArray{first, second}, CJsonArray()}),
              Error(RPCERR_DECODE, "Previous output scriptPubKey mismatch:\n" + scriptOther.ToString() + "\nvs:\n" +
                                       scriptLonger.ToString()));
    EXPECT_EQ(ErrorOf("signrawtransaction", {Hex(txUnsigned), CJsonArray{first, first}, CJsonArray()}), CJsonValue());
}

// The node's outputs are fetched input by input until one is found nowhere; what it can't see
// comes from the caller's list, and an input without a previous output keeps its script.
TEST_F(SignRawTxTest, PreviousOutputsTheNodeLacks) {
    CTransaction tx = txUnsigned;
    const CScript scriptKept = CScript() << OP_1;
    tx.vin.insert(tx.vin.begin(), CTxIn(COutPoint(uint256(0xbad), 0), scriptKept));
    tx.vin.emplace_back(COutPoint(fixtures.mapTx.at("fanout"), 0));
    const CJsonArray keys{mapSecret.at("k1"), mapSecret.at("k3"), mapSecret.at("k4")};
    const CJsonObject prevUnknown{{"txid", uint256(0xbad).ToHex()}, {"vout", 0}, {"scriptPubKey", HexEncode(PayTo("k1"))}};
    const CJsonObject prevMultisig{{"txid", fixtures.mapTx.at("fanout").ToHex()},
                                   {"vout", 2},
                                   {"scriptPubKey", HexEncode(scriptMultisig)}};

    // The fetch stops at the first input: nothing is signed.
    CJsonObject result = Sign({Hex(tx), CJsonArray(), keys});
    EXPECT_EQ(result["complete"], CJsonValue(false));
    EXPECT_EQ(ScriptSigOf(result, 0), scriptKept);
    EXPECT_EQ(ScriptSigOf(result, 1), CScript());
    EXPECT_EQ(ScriptSigOf(result, 2), CScript());

    // The multisig given: signed, the others still not.
    result = Sign({Hex(tx), CJsonArray{prevMultisig}, keys});
    EXPECT_EQ(result["complete"], CJsonValue(false));
    EXPECT_EQ(ScriptSigOf(result, 0), scriptKept);
    EXPECT_EQ(Pushes(ScriptSigOf(result, 1)).size(), 3u);
    EXPECT_EQ(ScriptSigOf(result, 2), CScript());

    // The unknown output given: that input is signed, but the node's fetch still stopped there.
    result = Sign({Hex(tx), CJsonArray{prevUnknown}, keys});
    EXPECT_EQ(result["complete"], CJsonValue(false));
    EXPECT_EQ(Pushes(ScriptSigOf(result, 0)).size(), 2u);
    EXPECT_EQ(ScriptSigOf(result, 1), CScript());
    EXPECT_EQ(ScriptSigOf(result, 2), CScript());

    // Every output given: complete.
    result = Sign({Hex(tx),
                   CJsonArray{prevUnknown, prevMultisig,
                              CJsonObject{{"txid", fixtures.mapTx.at("fanout").ToHex()},
                                          {"vout", 0},
                                          {"scriptPubKey", HexEncode(PayTo("k3"))}}},
                   keys});
    EXPECT_EQ(result["complete"], CJsonValue(true));
    for (size_t i = 0; i < 3; i++) EXPECT_NE(ScriptSigOf(result, i), tx.vin[i].scriptSig) << i;

    // An index beyond the outputs of a known transaction gets no previous output.
    CTransaction txBeyond = txUnsigned;
    txBeyond.vin[0].prevout.n = 7;
    result = Sign({Hex(txBeyond), CJsonArray(), keys});
    EXPECT_EQ(result["complete"], CJsonValue(false));
    EXPECT_EQ(ScriptSigOf(result), CScript());
}

TEST_F(SignRawTxTest, HashTypesByName) {
    struct {
        const char* pszName;
        int nHashType;
    } const vCases[] = {
        {"ALL", SIGHASH_ALL},
        {"ALL|ANYONECANPAY", SIGHASH_ALL | SIGHASH_ANYONECANPAY},
        {"NONE", SIGHASH_NONE},
        {"NONE|ANYONECANPAY", SIGHASH_NONE | SIGHASH_ANYONECANPAY},
        {"SINGLE", SIGHASH_SINGLE},
        {"SINGLE|ANYONECANPAY", SIGHASH_SINGLE | SIGHASH_ANYONECANPAY},
    };
    const CJsonArray keys{mapSecret.at("k3"), mapSecret.at("k4")};
    for (const auto& c : vCases) {
        const CJsonObject result = Sign({Hex(txUnsigned), CJsonArray(), keys, c.pszName});
        EXPECT_EQ(result["complete"], CJsonValue(true)) << c.pszName;
        const auto vItems = Pushes(ScriptSigOf(result));
        ASSERT_EQ(vItems.size(), 3u) << c.pszName;
        for (size_t i = 1; i < 3; i++) EXPECT_EQ(vItems[i].back(), c.nHashType) << c.pszName;
    }
    // Without a name, ALL.
    EXPECT_EQ(Pushes(ScriptSigOf(Sign({Hex(txUnsigned), CJsonArray(), keys})))[1].back(), SIGHASH_ALL);
}

// Keys handed in, good or bad, leave no trace in the log.
TEST_F(SignRawTxTest, GivenSecretsAreNeverLogged) {
    std::string strBad = mapSecret.at("k4");
    strBad.back() = strBad.back() == 'x' ? 'y' : 'x';
    ClearLog();
    Sign({Hex(txUnsigned), CJsonArray(), CJsonArray{mapSecret.at("k3")}});
    EXPECT_EQ(ErrorOf("signrawtransaction", {Hex(txUnsigned), CJsonArray(), CJsonArray{mapSecret.at("k3"), strBad}}),
              Error(RPCERR_ADDRESS_OR_KEY, "Invalid private key"));
    const std::string strLog = Log();
    EXPECT_EQ(strLog.find(mapSecret.at("k3")), std::string::npos);
    EXPECT_EQ(strLog.find(strBad), std::string::npos);
}

}  // namespace
