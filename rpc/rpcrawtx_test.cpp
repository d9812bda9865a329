/*
 * Runs the four raw-transaction commands through Call and ErrorOf, comparing whole JSON results or
 * whole error objects. Creating and decoding use the plain fixture, while the other two commands
 * need a chain of a chosen height. GetRawTxTest goes past block 38 so that its transactions can be
 * found there; SendRawTxTest stops just before it so that the same transactions can still enter
 * the pool. Refusals are mostly tables of parameters and expected errors. The sending tests read
 * shared state, namely the log, the pool and the relay map, and clear the log and the map between
 * calls to see what a single call did.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/mempool.h"
#include "chain/walletiface.h"
#include "rpc/jsontext.h"
#include "rpc/rpctxjson.h"
#include "tests/support/rpc/testrawtx.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorOf;
using testhandlers::MemberNames;

using RawTxTest = testrawtx::CRawTxTest;

TEST_F(RawTxTest, CreateEmptyTransaction) {
    const CJsonValue hex = Call("createrawtransaction", {CJsonArray(), CJsonObject()});
    // Ten bytes: a four-byte little-endian version of 1, a zero input count, a zero output count
    // and a four-byte lock time of 0.
    EXPECT_EQ(hex, CJsonValue("01000000000000000000"));

    const CJsonObject obj = Call("decoderawtransaction", {hex}).GetObj();
    EXPECT_EQ(MemberNames(obj), (std::vector<std::string>{"txid", "version", "locktime", "vin", "vout"}));
    // A default-constructed CTransaction must serialize to the same bytes, or the ids would
    // differ.
    EXPECT_EQ(obj["txid"], CJsonValue(CTransaction().GetId().ToHex()));
    EXPECT_EQ(obj["version"], CJsonValue(1));
    EXPECT_EQ(obj["locktime"], CJsonValue(0));
    EXPECT_EQ(obj["vin"], CJsonValue(CJsonArray()));
    EXPECT_EQ(obj["vout"], CJsonValue(CJsonArray()));
}

// Inputs in array order, outputs in member order, every input unsigned and final; a short txid
// names the hash with leading zero bytes, other members of an input are ignored.
TEST_F(RawTxTest, CreateKeepsOrderAndReadsShortTxids) {
    const uint256 hashA = fixtures.mapTx.at("fanout");
    // The second input swaps its two members and carries a scriptPubKey that isn't hex; the call
    // succeeds because members are looked up by name and that one is never read.
    const CJsonArray inputs{CJsonObject{{"txid", hashA.ToHex()}, {"vout", 2}},
                            CJsonObject{{"vout", 0}, {"txid", "ff"}, {"scriptPubKey", "zz"}}};
    // The expected script is built apart from the address text, so the comparison covers the whole
    // way from text to script.
    const CScript scriptHash = [] {
        CScript script;
        AssignDestination(script, CScriptID(CScript() << OP_1));
        return script;
    }();
    // 0.29 has no exact binary form, and multiplied by 100000000 it lands just below 29000000;
    // cutting off the fraction would give 28999999, so the expected 29000000 depends on rounding.
    // 500000000 is still accepted as an amount, while CreateRefusals shows 500000000.5 refused.
    const CJsonObject outputs{{Address("k3"), 0.29}, {CPaymentAddress(CScriptID(CScript() << OP_1)).ToString(), 2},
                              {Address("k1"), 500000000.0}};

    const CTransaction tx = FromHex(Call("createrawtransaction", {inputs, outputs}).GetStr());
    // ASSERT rather than EXPECT, because the lines after it index into the vector.
    ASSERT_EQ(tx.vin.size(), 2u);
    EXPECT_EQ(tx.vin[0], CTxIn(COutPoint(hashA, 2), CScript(), 0xFFFFFFFF));
    EXPECT_EQ(tx.vin[1], CTxIn(COutPoint(uint256(0xff), 0), CScript(), 0xFFFFFFFF));
    ASSERT_EQ(tx.vout.size(), 3u);
    EXPECT_EQ(tx.vout[0], CTxOut(29000000, PayTo("k3")));
    EXPECT_EQ(tx.vout[1], CTxOut(2 * COIN, scriptHash));
    EXPECT_EQ(tx.vout[2], CTxOut(500000000 * COIN, PayTo("k1")));
    EXPECT_EQ(tx.nVersion, 1);
    EXPECT_EQ(tx.nLockTime, 0u);
}

// Every refusal, in the order the checks run: the inputs before the outputs, and within an
// output the address before the duplicate test and the amount.
TEST_F(RawTxTest, CreateRefusals) {
    // A valid input that gets a case through the input loop, so that the outputs decide the error.
    const CJsonObject good{{"txid", "ab"}, {"vout", 0}};
    // The same key's address on the main network is no address here.
    fTestNet = false;
    // The address text depends on fTestNet at the moment it is made, so the flag is switched only
    // around this call.
    const std::string strMainAddress = Address("k1");
    // Must be back before the table is built, since its other addresses are made there and the
    // command has to accept them.
    fTestNet = true;
    // Several rows fix an order or a boundary. 1 << 31 is 2147483648, one past the largest int: it
    // passes the JSON_INT test and fails in GetInt. With k1:1, k2:0, k1:2 the second pair's zero
    // amount is met before the third pair's repeated address, so the amount is reported. With
    // k1:1, k1:0 both faults sit in the same pair, and the duplicate is reported first.
    struct {
        CJsonArray params;
        CJsonValue error;
    } const vCases[] = {
        {{CJsonObject(), CJsonObject()}, Error(RPCERR_TYPE, "Expected type array, got obj")},
        {{CJsonArray(), CJsonArray()}, Error(RPCERR_TYPE, "Expected type obj, got array")},
        {{CJsonArray{"ab"}, CJsonObject()}, Error(RPCERR_MISC, "value is type str, expected obj")},
        {{CJsonArray{CJsonObject{{"vout", 0}}}, CJsonObject()}, Error(RPCERR_PARAMETER, "Invalid parameter, missing txid key")},
        {{CJsonArray{CJsonObject{{"txid", 5}, {"vout", 0}}}, CJsonObject()},
         Error(RPCERR_PARAMETER, "Invalid parameter, missing txid key")},
        {{CJsonArray{CJsonObject{{"txid", "f"}, {"vout", 0}}}, CJsonObject()},
         Error(RPCERR_PARAMETER, "Invalid parameter, expected hex txid")},
        {{CJsonArray{CJsonObject{{"txid", ""}, {"vout", 0}}}, CJsonObject()},
         Error(RPCERR_PARAMETER, "Invalid parameter, expected hex txid")},
        {{CJsonArray{CJsonObject{{"txid", "0xab"}, {"vout", 0}}}, CJsonObject()},
         Error(RPCERR_PARAMETER, "Invalid parameter, expected hex txid")},
        {{CJsonArray{CJsonObject{{"txid", "ab"}}}, CJsonObject()}, Error(RPCERR_PARAMETER, "Invalid parameter, missing vout key")},
        {{CJsonArray{CJsonObject{{"txid", "ab"}, {"vout", 2.0}}}, CJsonObject()},
         Error(RPCERR_PARAMETER, "Invalid parameter, missing vout key")},
        {{CJsonArray{CJsonObject{{"txid", "ab"}, {"vout", -1}}}, CJsonObject()},
         Error(RPCERR_PARAMETER, "Invalid parameter, vout must be positive")},
        {{CJsonArray{CJsonObject{{"txid", "ab"}, {"vout", int64_t{1} << 31}}}, CJsonObject()},
         Error(RPCERR_MISC, "value is out of range for int")},
        // A bad input is found before a bad output.
        {{CJsonArray{good, CJsonObject{{"txid", "ab"}}}, CJsonObject{{"nonsense", 1}}},
         Error(RPCERR_PARAMETER, "Invalid parameter, missing vout key")},
        {{CJsonArray{good}, CJsonObject{{"nonsense", 1}}}, Error(RPCERR_ADDRESS_OR_KEY, "Invalid Halvane address:nonsense")},
        {{CJsonArray{good}, CJsonObject{{strMainAddress, 1}}},
         Error(RPCERR_ADDRESS_OR_KEY, "Invalid Halvane address:" + strMainAddress)},
        {{CJsonArray{good}, CJsonObject{{Address("k1"), 1}, {Address("k2"), 0}, {Address("k1"), 2}}},
         Error(RPCERR_TYPE, "Invalid amount")},
        {{CJsonArray{good}, CJsonObject{{Address("k1"), 1}, {Address("k1"), 0}}},
         Error(RPCERR_PARAMETER, "Invalid parameter, duplicated address: " + Address("k1"))},
        {{CJsonArray{good}, CJsonObject{{Address("k1"), 500000000.5}}}, Error(RPCERR_TYPE, "Invalid amount")},
        {{CJsonArray{good}, CJsonObject{{Address("k1"), "1"}}}, Error(RPCERR_MISC, "value is type str, expected real")},
    };
    // The parameters are printed on a mismatch, as the rows have no names.
    for (const auto& c : vCases)
        EXPECT_EQ(ErrorOf("createrawtransaction", c.params), c.error) << WriteJson(CJsonValue(c.params));
}

// The chain to height 45; the transactions of block 38 are 8 deep.
class GetRawTxTest : public RawTxTest {
protected:
    // The base fixture must be ready before blocks are processed on top of it.
    void SetUp() override {
        RawTxTest::SetUp();
        ProcessMain(1, 45);
    }
};

TEST_F(GetRawTxTest, FromTheChainPlainAndVerbose) {
    const CTransaction& tx = FixtureTx("spend-keyhash");
    const CBlock& block = fixtures.Main(38);
    // Leaving verbose out and passing 0 give the same bare string, not an object.
    EXPECT_EQ(Call("getrawtransaction", {tx.GetId().ToHex()}), CJsonValue(Hex(tx)));
    EXPECT_EQ(Call("getrawtransaction", {tx.GetId().ToHex(), 0}), CJsonValue(Hex(tx)));

    const CJsonObject obj = Call("getrawtransaction", {tx.GetId().ToHex(), 1}).GetObj();
    EXPECT_EQ(MemberNames(obj), (std::vector<std::string>{"hex", "txid", "version", "locktime", "vin", "vout", "blockhash",
                                                    "confirmations", "time"}));
    EXPECT_EQ(obj["hex"], CJsonValue(Hex(tx)));
    // Seeded with "hex" the way the command does it, so that TransactionToJSON adds the rest in
    // the same order.
    CJsonObject expected{{"hex", Hex(tx)}};
    {
        // With a real block hash the result depends on the chain, so this direct call is made
        // under cs_main; the lock is released before the next command runs.
        LOCK(cs_main);
        TransactionToJSON(tx, block.GetHash(), expected);
    }
    EXPECT_EQ(obj, expected);
    EXPECT_EQ(obj["blockhash"], CJsonValue(block.GetHash().ToHex()));
    // Both ends count: 45 - 38 + 1 = 8.
    EXPECT_EQ(obj["confirmations"], CJsonValue(8));
    EXPECT_EQ(obj["time"], CJsonValue(block.nTime));
    // Any non-zero verbose counts; the hash is read leniently.
    EXPECT_EQ(Call("getrawtransaction", {"0x" + tx.GetId().ToHex(), -3}), CJsonValue(obj));
}

TEST_F(GetRawTxTest, FromThePoolWithoutBlockMembers) {
    const CTransaction& tx = FixtureTx("spend-keyhash");
    // The copy spends an output the chain has already spent, so it is put into the pool by
    // InsertUnchecked below instead of going through acceptance.
    CTransaction txPool = tx;
    txPool.nLockTime = 1;  // another id, not in the chain
    {
        // cs_main is taken before mempool.cs, and the scope drops both before the command is
        // called.
        LOCK2(cs_main, mempool.cs);
        mempool.InsertUnchecked(txPool.GetId(), txPool);
    }
    const CJsonObject obj = Call("getrawtransaction", {txPool.GetId().ToHex(), 1}).GetObj();
    // The pool gives a zero block hash, so the three block members are absent altogether rather
    // than null or zero.
    EXPECT_EQ(MemberNames(obj), (std::vector<std::string>{"hex", "txid", "version", "locktime", "vin", "vout"}));
    EXPECT_EQ(obj["hex"], CJsonValue(Hex(txPool)));
    EXPECT_EQ(obj["locktime"], CJsonValue(1));
}

TEST_F(GetRawTxTest, Refusals) {
    const std::string strId = FixtureTx("spend-keyhash").GetId().ToHex();
    // This command has no CheckParamTypes call, so a wrong type is refused by GetStr or GetInt
    // with RPCERR_MISC. Both parameters are read before the lookup, which is why a known id with a
    // bad verbose still fails.
    struct {
        CJsonArray params;
        CJsonValue error;
    } const vCases[] = {
        {{uint256(0xbad).ToHex()}, Error(RPCERR_ADDRESS_OR_KEY, "No information available about transaction")},
        {{"not hex"}, Error(RPCERR_ADDRESS_OR_KEY, "No information available about transaction")},
        {{strId, "1"}, Error(RPCERR_MISC, "value is type str, expected int")},
        {{strId, true}, Error(RPCERR_MISC, "value is type bool, expected int")},
        {{5}, Error(RPCERR_MISC, "value is type int, expected str")},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(ErrorOf("getrawtransaction", c.params), c.error) << WriteJson(CJsonValue(c.params));
}

TEST_F(RawTxTest, DecodeIgnoresTrailingBytesAndRefusesTruncated) {
    const CTransaction& tx = FixtureTx("spend-multisig");
    const std::string strHex = Hex(tx);
    CJsonObject expected;
    // The zero hash is what the command itself passes; no block is consulted, and the call is made
    // without cs_main.
    TransactionToJSON(tx, uint256(), expected);
    EXPECT_EQ(Call("decoderawtransaction", {strHex}), CJsonValue(expected));
    // After the transaction: more bytes, or a text that stops being hex.
    EXPECT_EQ(Call("decoderawtransaction", {strHex + "00ff"}), CJsonValue(expected));
    EXPECT_EQ(Call("decoderawtransaction", {strHex + "zz"}), CJsonValue(expected));

    // Cutting two digits removes the last byte of the lock time, and a leading "zz" stops the hex
    // reading before the first byte. In the oversized case fe announces a four-byte little-endian
    // count, here 0x10000000 or 268435456 inputs.
    struct {
        CJsonValue param;
        CJsonValue error;
    } const vCases[] = {
        {strHex.substr(0, strHex.size() - 2), Error(RPCERR_DECODE, "TX decode failed")},
        {"", Error(RPCERR_DECODE, "TX decode failed")},
        {"zz" + strHex, Error(RPCERR_DECODE, "TX decode failed")},
        // An input count far beyond the stream's limit.
        {"01000000fe00000010", Error(RPCERR_DECODE, "TX decode failed")},
        {7, Error(RPCERR_TYPE, "Expected type str, got int")},
    };
    // Both commands check the type and decode in the same way before doing anything else, so one
    // table serves both and sendrawtransaction fails before it looks at chain or pool.
    for (const auto& c : vCases) {
        EXPECT_EQ(ErrorOf("decoderawtransaction", {c.param}), c.error) << WriteJson(c.param);
        EXPECT_EQ(ErrorOf("sendrawtransaction", {c.param}), c.error) << WriteJson(c.param);
    }
}

// The chain to height 37: the three outputs of the fan-out are still unspent, and block 38
// spends them.
class SendRawTxTest : public RawTxTest {
protected:
    // Going on to block 38 would make every submission of its transactions fail as already in a
    // block.
    void SetUp() override {
        RawTxTest::SetUp();
        ProcessMain(1, 37);
    }
    // Looks for the inventory key RelayTx is called with; the lock is held for the whole lookup.
    static bool Relayed(const uint256& hashTx) {
        LOCK(cs_mapRelay);
        return mapRelay.count(CInv(INV_TX, hashTx)) != 0;
    }
};

TEST_F(SendRawTxTest, AcceptedRelayedAndOfferedToWallets) {
    CWallet& wallet = UseWallet({"k0"});
    // Attaching makes the wallet one of those OfferTxToWallets reaches; the mapWallet check below
    // depends on it.
    AttachWallet(&wallet);
    const CTransaction& tx = FixtureTx("spend-keyhash");
    const uint256 hashTx = tx.GetId();

    // Drops what building the chain logged, so the text found below comes from this call.
    ClearLog();
    EXPECT_EQ(Call("sendrawtransaction", {Hex(tx)}), CJsonValue(hashTx.ToHex()));
    EXPECT_NE(Log().find("CTxMemPool::accept() : accepted"), std::string::npos) << Log();
    EXPECT_TRUE(InPool(hashTx));
    EXPECT_TRUE(Relayed(hashTx));
    {
        LOCK(wallet.cs_wallet);
        EXPECT_EQ(wallet.mapWallet.count(hashTx), 1u);  // it pays k0
    }

    // Already pooled: relayed again, not offered to the pool a second time.
    {
        // Without this the entry left by the first call would satisfy the second Relayed check.
        LOCK(cs_mapRelay);
        mapRelay.clear();
    }
    ClearLog();
    EXPECT_EQ(Call("sendrawtransaction", {Hex(tx)}), CJsonValue(hashTx.ToHex()));
    EXPECT_TRUE(Relayed(hashTx));
    // The lookup finds the pooled transaction with a zero block hash, so AcceptToPool is skipped
    // and its log line must be missing.
    EXPECT_EQ(Log().find("CTxMemPool::accept()"), std::string::npos) << Log();
}

TEST_F(SendRawTxTest, InABlockOrRefusedByThePool) {
    const CTransaction& tx = FixtureTx("spend-multisig");
    // Without its signatures the pool refuses it, and nothing is relayed.
    CTransaction txUnsigned = tx;
    // The decoder has no objection to an empty scriptSig, so the refusal comes from the pool and
    // reads "TX rejected", not "TX decode failed".
    txUnsigned.vin[0].scriptSig.clear();
    EXPECT_EQ(ErrorOf("sendrawtransaction", {Hex(txUnsigned)}), Error(RPCERR_DECODE, "TX rejected"));
    EXPECT_FALSE(InPool(txUnsigned.GetId()));
    EXPECT_FALSE(Relayed(txUnsigned.GetId()));

    // Connects the block holding the signed transaction; the lookup now returns a block hash, and
    // the command throws instead of trying the pool.
    ProcessMain(38, 38);
    EXPECT_EQ(ErrorOf("sendrawtransaction", {Hex(tx)}),
              Error(RPCERR_ADDRESS_OR_KEY, "transaction already in block " + fixtures.Main(38).GetHash().ToHex()));
    // The error is thrown before RelayTx is reached.
    EXPECT_FALSE(Relayed(tx.GetId()));
}

}  // namespace
