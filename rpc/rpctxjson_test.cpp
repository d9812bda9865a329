/*
 * Pins down the JSON shape of transactions and output scripts: which members appear, in what order
 * and with what values. The fixture feeds a main chain and one side block to the node, so a
 * rendered transaction can be placed on the best chain, off it, or in no known block. Render and
 * RenderScript give each case a fresh object, and the cases compare either the member names or the
 * exact written text.
 */
#include "rpc/rpctxjson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/genesis.h"
#include "keys/script.h"
#include "rpc/jsontext.h"
#include "tests/support/rpc/testrawtx.h"

namespace {

using testhandlers::MemberNames;

// The fixture chain to height 45, with the first branch block (43) aside.
class TxToJSONTest : public testrawtx::CRawTxTest {
protected:
    // The main chain goes in first, up to height 45, so the branch block at 43 arrives when a
    // longer chain is already active and stays off the best chain. The confirmation counts
    // expected below rest on this order and on the tip being at 45.
    void SetUp() override {
        CRawTxTest::SetUp();
        ProcessMain(1, 45);
        ASSERT_TRUE(Process(fixtures.Branch(43)));
    }
    // Takes cs_main because TransactionToJSON reads the block index and the best height. The
    // default hash is zero, which leaves out every member about the block.
    static CJsonObject Render(const CTransaction& tx, const uint256& hashBlock = uint256()) {
        CJsonObject obj;
        LOCK(cs_main);
        TransactionToJSON(tx, hashBlock, obj);
        return obj;
    }
    static CJsonObject RenderScript(const CScript& script) {
        CJsonObject obj;
        OutputScriptToJSON(script, obj);
        return obj;
    }
};

// A first transaction of a mined block shows its input as "coinbase" and "sequence" alone, with no
// outpoint or scriptSig. Rendering without a hash also proves that the top-level list ends at
// "vout".
TEST_F(TxToJSONTest, CoinbaseInputHasItsTwoMembers) {
    const CTransaction& tx = fixtures.Main(5).vtx[0];
    const CJsonObject obj = Render(tx);
    EXPECT_EQ(MemberNames(obj), (std::vector<std::string>{"txid", "version", "locktime", "vin", "vout"}));
    EXPECT_EQ(obj["txid"], CJsonValue(tx.GetId().ToHex()));
    ASSERT_EQ(obj["vin"].GetArray().size(), 1u);
    EXPECT_EQ(obj["vin"].GetArray()[0],
              CJsonValue(CJsonObject{{"coinbase", HexEncode(tx.vin[0].scriptSig)}, {"sequence", 4294967295u}}));
}

// A normal input, with unsigned fields at their top values and outputs counted from 0.
TEST_F(TxToJSONTest, NormalInputsAndOutputsInOrder) {
    CTransaction tx;
    // The version is signed and must come out as -2, while the lock time below is unsigned and
    // must come out as 4294967295, not -1.
    tx.nVersion = -2;
    tx.nLockTime = 0xFFFFFFFF;
    // Each half of a null outpoint alone is not one: both inputs take the normal form.
    tx.vin.emplace_back(COutPoint(uint256(), 7), CScript() << OP_1 << std::vector<unsigned char>{0xab, 0xcd, 0xef, 0x01, 0x23});
    // The sequence is one below the top value, so the expected 4294967294 shows that the field is
    // really read from the input rather than filled with a constant.
    tx.vin.emplace_back(COutPoint(uint256(0x55), 0xFFFFFFFF), CScript(), 0xFFFFFFFE);
    tx.vout.emplace_back(150000000, PayTo("k1"));
    tx.vout.emplace_back(1, CScript());

    // Compared partly as written text, because the digits of large unsigned numbers are what a
    // client sees.
    const CJsonObject obj = Render(tx);
    EXPECT_EQ(obj["version"], CJsonValue(-2));
    EXPECT_EQ(WriteJson(obj["locktime"]), "4294967295");
    const CJsonArray& vin = obj["vin"].GetArray();
    ASSERT_EQ(vin.size(), 2u);
    // The hex reads as 51 for OP_1, 05 for a push of five bytes, then the five bytes themselves.
    EXPECT_EQ(vin[0], CJsonValue(CJsonObject{{"txid", uint256().ToHex()},
                                             {"vout", 7},
                                             {"scriptSig", CJsonObject{{"asm", "1 abcdef0123"}, {"hex", "5105abcdef0123"}}},
                                             {"sequence", 4294967295u}}));
    EXPECT_EQ(WriteJson(vin[1]), "{\"txid\":\"" + uint256(0x55).ToHex() +
                                     "\",\"vout\":4294967295,\"scriptSig\":{\"asm\":\"\",\"hex\":\"\"},"
                                     "\"sequence\":4294967294}");
    const CJsonArray& vout = obj["vout"].GetArray();
    ASSERT_EQ(vout.size(), 2u);
    EXPECT_EQ(MemberNames(vout[0].GetObj()), (std::vector<std::string>{"value", "n", "scriptPubKey"}));
    // Amounts are written in whole coins of 100000000 units: 150000000 gives 1.5, and the single
    // unit of the second output gives 0.00000001.
    EXPECT_EQ(vout[0].GetObj()["value"], CJsonValue(1.5));
    EXPECT_EQ(vout[1].GetObj()["value"], CJsonValue(0.00000001));
    EXPECT_EQ(vout[0].GetObj()["n"], CJsonValue(0));
    EXPECT_EQ(vout[1].GetObj()["n"], CJsonValue(1));
    EXPECT_EQ(vout[0].GetObj()["scriptPubKey"], CJsonValue(RenderScript(PayTo("k1"))));

    // A transaction with no inputs or outputs still carries both arrays, empty, so a reader need
    // not test for them.
    const CJsonObject empty = Render(CTransaction());
    EXPECT_EQ(WriteJson(empty), "{\"txid\":\"" + CTransaction().GetId().ToHex() +
                                    "\",\"version\":1,\"locktime\":0,\"vin\":[],\"vout\":[]}");
}

// Where the named block stands: the tip, below it, aside, and not indexed at all.
TEST_F(TxToJSONTest, BlockPlaceMembers) {
    // The same transaction is rendered against every hash. TransactionToJSON takes the block from
    // its argument and does not look for the transaction inside it, so only the tail of the object
    // changes.
    const CTransaction& tx = fixtures.Main(44).vtx[0];
    // Each row gives the members expected after "vout" and their values; a default CJsonValue
    // stands for a member that is absent. With the tip at 45, genesis at height 0 has 1 + 45 - 0 =
    // 46 confirmations.
    struct {
        uint256 hash;
        std::vector<std::string> vTail;
        CJsonValue confirmations;
        CJsonValue time;
    } const vCases[] = {
        {fixtures.Main(45).GetHash(), {"blockhash", "confirmations", "time"}, 1, fixtures.Main(45).nTime},
        {fixtures.Main(44).GetHash(), {"blockhash", "confirmations", "time"}, 2, fixtures.Main(44).nTime},
        {CreateGenesisBlock(true).GetHash(), {"blockhash", "confirmations", "time"}, 46, CreateGenesisBlock(true).nTime},
        {fixtures.Branch(43).GetHash(), {"blockhash", "confirmations"}, 0, CJsonValue()},
        {uint256(0xdead), {"blockhash"}, CJsonValue(), CJsonValue()},
    };
    for (const auto& c : vCases) {
        const CJsonObject obj = Render(tx, c.hash);
        std::vector<std::string> vExpected{"txid", "version", "locktime", "vin", "vout"};
        vExpected.insert(vExpected.end(), c.vTail.begin(), c.vTail.end());
        EXPECT_EQ(MemberNames(obj), vExpected) << c.hash.ToHex();
        EXPECT_EQ(obj["blockhash"], CJsonValue(c.hash.ToHex()));
        EXPECT_EQ(obj["confirmations"], c.confirmations) << c.hash.ToHex();
        EXPECT_EQ(obj["time"], c.time) << c.hash.ToHex();
    }
}

TEST_F(TxToJSONTest, OutputScriptsByTemplate) {
    const CKey key1 = Key("k1"), key2 = Key("k2");
    CScript scriptMultisig;
    // The keys are listed k2 before k1 on purpose, so addresses that came back sorted or in
    // creation order would fail the multisig row.
    AssignMultisig(scriptMultisig, 1, {key2, key1});
    CScript scriptHash;
    AssignDestination(scriptHash, CScriptID(scriptMultisig));
    const CScript scriptPubKey = CScript() << key1.GetPubKey().Raw() << OP_CHECKSIG;
    const CScript scriptOpaque = CScript() << OP_RETURN << std::vector<unsigned char>{1, 2, 3};

    // One row per template, then two scripts that match none. The rows without a match expect no
    // "reqSigs" or "addresses" at all, not a zero or an empty array. The scripthash row names the
    // hash's own address, not those of the keys inside the multisig script.
    struct {
        const char* pszLabel;
        CScript script;
        std::vector<std::string> vKeys;
        CJsonValue reqSigs;
        std::string strType;
        CJsonValue addresses;
    } const vCases[] = {
        {"keyhash", PayTo("k1"), {"asm", "hex", "reqSigs", "type", "addresses"}, 1, "pubkeyhash",
         CJsonArray{Address("k1")}},
        {"key", scriptPubKey, {"asm", "hex", "reqSigs", "type", "addresses"}, 1, "pubkey", CJsonArray{Address("k1")}},
        {"scripthash", scriptHash, {"asm", "hex", "reqSigs", "type", "addresses"}, 1, "scripthash",
         CJsonArray{CPaymentAddress(CScriptID(scriptMultisig)).ToString()}},
        // One address per listed key, in script order (k2 first here).
        {"1-of-2", scriptMultisig, {"asm", "hex", "reqSigs", "type", "addresses"}, 1, "multisig",
         CJsonArray{Address("k2"), Address("k1")}},
        {"opaque", scriptOpaque, {"asm", "hex", "type"}, CJsonValue(), "nonstandard", CJsonValue()},
        {"empty", CScript(), {"asm", "hex", "type"}, CJsonValue(), "nonstandard", CJsonValue()},
    };
    for (const auto& c : vCases) {
        const CJsonObject obj = RenderScript(c.script);
        // The name list is checked as well as the values, because a lookup alone would not notice
        // an extra member or a changed order.
        EXPECT_EQ(MemberNames(obj), c.vKeys) << c.pszLabel;
        EXPECT_EQ(obj["asm"], CJsonValue(c.script.ToString())) << c.pszLabel;
        EXPECT_EQ(obj["hex"], CJsonValue(HexEncode(c.script))) << c.pszLabel;
        EXPECT_EQ(obj["reqSigs"], c.reqSigs) << c.pszLabel;
        EXPECT_EQ(obj["type"], CJsonValue(c.strType)) << c.pszLabel;
        EXPECT_EQ(obj["addresses"], c.addresses) << c.pszLabel;
    }
    EXPECT_EQ(RenderScript(CScript()), CJsonValue(CJsonObject{{"asm", ""}, {"hex", ""}, {"type", "nonstandard"}}));
    // Test-network addresses: version 113 for key ids.
    EXPECT_EQ(CPaymentAddress(Address("k1")).GetVersionByte(), CPaymentAddress::PUBKEY_ADDRESS_TEST);
}

}  // namespace
