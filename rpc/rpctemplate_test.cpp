/*
 * Checks the template's contents, the choice of mode and the submission of blocks by calling
 * getblocktemplate on a short test chain. Templates are compared as JSON text or by member names,
 * so the order of members counts as well as their values. The submission cases build on one
 * another: each block accepted changes the chain that the next case meets.
 */
#include "rpc/rpctemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/blockindex.h"
#include "chain/reward.h"
#include "chain/txcheck.h"
#include "core/bignum.h"
#include "core/hex.h"
#include "core/streams.h"
#include "rpc/jsontext.h"
#include "tests/support/rpc/testwork.h"

namespace {

class BlockTemplateCommand : public testwork::CWorkTest {
protected:
    // The default empty object carries neither mode nor data, which selects a template.
    static CJsonObject Template(CJsonObject request = CJsonObject()) {
        return Call("getblocktemplate", {std::move(request)}).GetObj();
    }
    // The network form as hex.
    template <typename T>
    static std::string Hex(const T& obj) {
        // The same stream type and version as the command uses, so the hex strings can be compared
        // digit by digit.
        CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        ss << obj;
        return HexEncode(ss);
    }
    static std::vector<std::string> Names(const CJsonObject& obj) {
        std::vector<std::string> v;
        for (const auto& [strName, value] : obj) v.push_back(strName);
        return v;
    }
};

TEST_F(BlockTemplateCommand, MembersInOrderForACoinbaseAlone) {
    ChainTo(45);
    const CJsonObject result = Template();
    EXPECT_EQ(Names(result), (std::vector<std::string>{"version", "previousblockhash", "transactions", "coinbaseaux",
                                                       "coinbasevalue", "target", "mintime", "mutable", "noncerange",
                                                       "sigoplimit", "sizelimit", "curtime", "bits", "height"}));
    // Taken from the reply to work out the expected target, which ties "target" to "bits"; "bits"
    // itself is compared with a fixed value below.
    const uint32_t nBits = static_cast<uint32_t>(std::stoul(result["bits"].GetStr(), nullptr, 16));
    // The chain stands at 45, so the template is for height 46, and with an empty pool its reward
    // includes no fees. "curtime" is compared with a second clock reading, so the clock must not
    // advance between the two.
    const CJsonObject expected{
        {"version", 1},
        {"previousblockhash", hashBestChain.ToHex()},
        {"transactions", CJsonArray()},
        {"coinbaseaux", CJsonObject{{"flags", "062f503253482f"}}},
        {"coinbasevalue", ComputeBlockReward(46, 0, hashBestChain)},
        {"target", CBigNum().SetCompactBits(nBits).ToUint256().ToHex()},
        {"mintime", pindexTip->GetMedianTimePast() + 1},
        {"mutable", CJsonArray{"time", "transactions", "prevblock"}},
        {"noncerange", "00000000ffffffff"},
        {"sigoplimit", 20000},
        {"sizelimit", 1000000},
        {"curtime", GetUnixTime()},
        {"bits", BitsToHex(nPowLimitCompact)},  // an hour past the tip on the test network
        {"height", 46},
    };
    EXPECT_EQ(WriteJson(result), WriteJson(expected));
    // The target reads most significant byte first.
    EXPECT_EQ(result["target"].GetStr().substr(0, 8), "00000fff");
}

TEST_F(BlockTemplateCommand, FeesDependenciesAndSignatureOperations) {
    ChainTo(45);
    const CTransaction tx1 = SpendCoinbase(3, COIN);
    const CTransaction tx2 = Spend(tx1, 0, 2 * COIN);
    // The child enters the pool before its parent, yet the block must list tx1 first, since a
    // transaction can only spend outputs that come before it.
    Pool(tx2);
    Pool(tx1);
    CJsonObject result = Template();
    const CJsonArray& vEntries = result["transactions"].GetArray();
    ASSERT_EQ(vEntries.size(), 2u) << WriteJson(result);
    const CJsonObject expected1{{"data", Hex(tx1)},
                                {"hash", tx1.GetId().ToHex()},
                                {"fee", COIN},
                                {"depends", CJsonArray()},
                                {"sigops", static_cast<int64_t>(CountSigOps(tx1))}};
    // "depends" is empty because the coinbase that tx1 spends is already in the chain and has no
    // position in this block.
    EXPECT_EQ(WriteJson(vEntries[0]), WriteJson(expected1));
    const CJsonObject& entry2 = vEntries[1].GetObj();
    EXPECT_EQ(Names(entry2), (std::vector<std::string>{"data", "hash", "fee", "depends", "sigops"}));
    EXPECT_EQ(entry2["hash"], CJsonValue(tx2.GetId().ToHex()));
    EXPECT_EQ(entry2["fee"], CJsonValue(2 * COIN));
    // Position 1 is tx1, as the coinbase holds position 0.
    EXPECT_EQ(entry2["depends"], CJsonValue(CJsonArray{1}));
    EXPECT_EQ(entry2["sigops"], CJsonValue(1));  // the pay-to-key-hash output
    // The fees of 1 and 2 coins add up to the 3 passed to the reward.
    EXPECT_EQ(result["coinbasevalue"], CJsonValue(ComputeBlockReward(46, 3 * COIN, hashBestChain)));

    // Within 5 seconds the template keeps its block: with tx1 gone from the pool, tx2's inputs
    // can't be found, and tx2 keeps only its text and id.
    ClearPool();
    result = Template();
    const CJsonArray& vAgain = result["transactions"].GetArray();
    ASSERT_EQ(vAgain.size(), 2u);
    // tx1 keeps its five members because its input comes from the chain, which clearing the pool
    // does not touch.
    EXPECT_EQ(Names(vAgain[0].GetObj()).size(), 5u);
    EXPECT_EQ(Names(vAgain[1].GetObj()), (std::vector<std::string>{"data", "hash"}));

    // Past them the block is made again from the pool.
    SetOverrideTime(GetUnixTime() + 6);
    result = Template();
    EXPECT_EQ(result["transactions"], CJsonValue(CJsonArray()));
    EXPECT_EQ(result["curtime"], CJsonValue(GetUnixTime()));
}

TEST_F(BlockTemplateCommand, ModesByTheRequestObject) {
    ChainTo(44);
    // The block that follows the tip at 44, so its first complete submission is accepted.
    const std::string strBlock = Hex(fixtures.Main(45));
    // The cases run in order on one chain. The case with mode 7 and the whole block adds it, which
    // is why submitting it again is rejected. The block cut to 170 hex digits is 85 bytes long:
    // the 80-byte header is complete, but the data ends within the transactions.
    struct {
        CJsonValue request;
        std::string strOutcome;  // "template", a result's JSON text, or an error's
    } const vCases[] = {
        {CJsonObject(), "template"},
        {CJsonObject{{"mode", "template"}}, "template"},
        {CJsonObject{{"mode", 7}}, "template"},
        {CJsonObject{{"mode", 7}, {"data", CJsonValue()}}, "template"},
        {CJsonObject{{"mode", "Template"}}, R"({"code":-8,"message":"Invalid mode"})"},
        {CJsonObject{{"mode", "submit"}}, R"({"code":-1,"message":"value is type null, expected str"})"},
        {CJsonObject{{"mode", "submit"}, {"data", 5}}, R"({"code":-1,"message":"value is type int, expected str"})"},
        {CJsonObject{{"data", "zz"}}, R"({"code":-1,"message":"CDataStream::read() : end of data"})"},
        {CJsonObject{{"data", strBlock.substr(0, 170)}}, R"({"code":-1,"message":"CDataStream::read() : end of data"})"},
        {CJsonObject{{"mode", 7}, {"data", strBlock}}, "null"},
        {CJsonObject{{"mode", "submit"}, {"data", strBlock}}, R"("rejected")"},
        {CJsonArray(), R"({"code":-1,"message":"value is type array, expected obj"})"},
        {"{}", R"({"code":-1,"message":"value is type str, expected obj"})"},
    };
    for (const auto& c : vCases) {
        std::string strOutcome;
        try {
            const CJsonValue result = Call("getblocktemplate", {c.request});
            // Having a "height" member is enough to recognise a template here, because its
            // contents are tested above.
            strOutcome = result.Type() == JSON_OBJ && result.GetObj().Find("height") ? "template" : WriteJson(result);
        } catch (const CJsonObject& error) {
            strOutcome = WriteJson(error);
        }
        EXPECT_EQ(strOutcome, c.strOutcome) << WriteJson(c.request);
    }
    // The one complete block moved the tip, and none of the requests that failed did.
    EXPECT_EQ(hashBestChain, fixtures.Main(45).GetHash());
}

TEST_F(BlockTemplateCommand, SubmittedBlocksGoToTheChain) {
    ChainTo(44);
    // The order matters: 47 is sent before its parent 46, so the height stays at 45 and then rises
    // by two when 46 arrives. The null result for 47 shows that null does not promise a longer
    // chain.
    struct {
        const CBlock* pblock;
        CJsonValue expected;
        int nHeight;  // afterwards
    } const vCases[] = {
        {&fixtures.Main(45), CJsonValue(), 45},
        {&fixtures.Main(45), "rejected", 45},
        {&fixtures.Mature(47), CJsonValue(), 45},  // its parent is missing: kept as an orphan
        {&fixtures.Mature(46), CJsonValue(), 47},  // which then follows it
    };
    for (const auto& c : vCases) {
        // The two extra bytes after each block show that trailing data does not spoil a
        // submission.
        EXPECT_EQ(Call("getblocktemplate", {CJsonObject{{"data", Hex(*c.pblock) + "ffff"}}}), c.expected);
        EXPECT_EQ(nBestHeight, c.nHeight);
    }
    // Submitting needs neither peers nor a finished download.
    UnlistPeer();
    // "rejected" is the chain's answer to a block it already has, so the request got that far and
    // was not stopped by a check for peers.
    EXPECT_EQ(Call("getblocktemplate", {CJsonObject{{"data", Hex(fixtures.Main(45))}}}), CJsonValue("rejected"));
}

}  // namespace
