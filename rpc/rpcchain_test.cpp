/*
 * Checks the chain queries through the RPC dispatcher, comparing JSON answers and error objects
 * with values taken from the fixture blocks. The tests share one setup: the main chain stands at
 * height 45 and a competing block at 43 lies aside, so expected depths and links follow from those
 * numbers. Two tests also change the node's shared state by hand, with a made-up index entry and
 * with pool transactions, and release their locks before calling.
 */
#include "rpc/rpcchain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "chain/genesis.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/rpc/testhandlers.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorOf;
using testhandlers::MemberNames;

// The fixture chain to height 45 with the first branch block (43) aside, over the dispatcher.
class RPCChainTest : public testnode::CNodeTest {
protected:
    // The branch block goes in last: the main chain is already longer by then, so it is stored
    // without moving the tip.
    void SetUp() override {
        CNodeTest::SetUp();
        StartNode();
        ProcessMain(1, 45);
        ASSERT_TRUE(Process(fixtures.Branch(43)));
    }

};

TEST_F(RPCChainTest, CountAndHashesByHeight) {
    EXPECT_EQ(Call("getblockcount"), CJsonValue(45));
    EXPECT_EQ(Call("getblockhash", {0}), CJsonValue(CreateGenesisBlock(true).GetHash().ToHex()));
    // Heights 42 and 43 lie on either side of the fork, so a lookup that strayed onto the branch
    // would show at 43; 45 is the tip itself.
    for (int nHeight : {1, 42, 43, 45})
        EXPECT_EQ(Call("getblockhash", {nHeight}), CJsonValue(fixtures.Main(nHeight).GetHash().ToHex())) << nHeight;

    // The first two are one step outside the valid range 0 to 45; the next two are refused for
    // their type, even 1.0 with its whole value.
    struct {
        CJsonValue param;
        CJsonValue error;
    } const vRefused[] = {
        {-1, MakeRPCError(RPCERR_MISC, "Block number out of range.")},
        {46, MakeRPCError(RPCERR_MISC, "Block number out of range.")},
        {"1", MakeRPCError(RPCERR_MISC, "value is type str, expected int")},
        {1.0, MakeRPCError(RPCERR_MISC, "value is type real, expected int")},
        // Beyond 32 bits: refused as out of range, never wrapped onto a height that exists.
        {int64_t{1} << 32, MakeRPCError(RPCERR_MISC, "value is out of range for int")},
        {-(int64_t{1} << 32) + 1, MakeRPCError(RPCERR_MISC, "value is out of range for int")},
    };
    for (const auto& c : vRefused) EXPECT_EQ(ErrorOf("getblockhash", {c.param}), c.error) << WriteJson(c.param);
}

TEST_F(RPCChainTest, BlockAsObject) {
    const CBlock& block44 = fixtures.Main(44);
    const CJsonValue result = Call("getblock", {block44.GetHash().ToHex()});
    const CJsonObject& obj = result.GetObj();
    EXPECT_EQ(MemberNames(obj), (std::vector<std::string>{"hash", "confirmations", "size", "height", "version", "merkleroot",
                                                    "tx", "time", "nonce", "bits", "difficulty",
                                                    "previousblockhash", "nextblockhash"}));
    EXPECT_EQ(obj["hash"], CJsonValue(block44.GetHash().ToHex()));
    // The tip counts as depth 1, so 45 - 44 + 1 = 2.
    EXPECT_EQ(obj["confirmations"], CJsonValue(2));
    // The handler adds header and transactions separately; the sum must equal the whole block
    // serialized in one go.
    EXPECT_EQ(obj["size"], CJsonValue(GetSerializedSize(block44, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION)));
    EXPECT_EQ(obj["height"], CJsonValue(44));
    EXPECT_EQ(obj["version"], CJsonValue(block44.nVersion));
    EXPECT_EQ(obj["merkleroot"], CJsonValue(block44.hashMerkleRoot.ToHex()));
    ASSERT_EQ(block44.vtx.size(), 2u);
    EXPECT_EQ(obj["tx"], CJsonValue(CJsonArray{block44.vtx[0].GetId().ToHex(), block44.vtx[1].GetId().ToHex()}));
    EXPECT_EQ(obj["time"], CJsonValue(block44.nTime));
    EXPECT_EQ(obj["nonce"], CJsonValue(block44.nNonce));
    EXPECT_EQ(obj["bits"], CJsonValue(FormatString("%08x", block44.nBits)));
    EXPECT_EQ(obj["difficulty"], CJsonValue(GetDifficulty(Entry(block44.GetHash()))));
    EXPECT_EQ(obj["previousblockhash"], CJsonValue(fixtures.Main(43).GetHash().ToHex()));
    EXPECT_EQ(obj["nextblockhash"], CJsonValue(fixtures.Main(45).GetHash().ToHex()));
}

// The ends of the chain and a block aside lack the links they don't have; depth counts from the tip.
TEST_F(RPCChainTest, LinksAndDepthAtTheEndsAndAside) {
    // Depth is 45 - height + 1 on the main chain, so 46 for genesis and 1 for the tip. Branch
    // block 43 has a parent but depth 0 and no next link, although main blocks stand above its
    // height.
    struct {
        uint256 hash;
        int nConfirmations;
        bool fPrevious;
        bool fNext;
        size_t nTx;
    } const vCases[] = {
        {CreateGenesisBlock(true).GetHash(), 46, false, true, 1},
        {fixtures.Main(45).GetHash(), 1, true, false, fixtures.Main(45).vtx.size()},
        {fixtures.Branch(43).GetHash(), 0, true, false, 1},
    };
    for (const auto& c : vCases) {
        const CJsonValue result = Call("getblock", {c.hash.ToHex()});
        const CJsonObject& obj = result.GetObj();
        EXPECT_EQ(obj["confirmations"], CJsonValue(c.nConfirmations)) << c.hash.ToHex();
        EXPECT_EQ(obj.Find("previousblockhash") != nullptr, c.fPrevious) << c.hash.ToHex();
        EXPECT_EQ(obj.Find("nextblockhash") != nullptr, c.fNext) << c.hash.ToHex();
        EXPECT_EQ(obj["tx"].GetArray().size(), c.nTx) << c.hash.ToHex();
    }
    EXPECT_EQ(Call("getblock", {fixtures.Branch(43).GetHash().ToHex()}).GetObj()["previousblockhash"],
              CJsonValue(fixtures.Main(42).GetHash().ToHex()));
}

TEST_F(RPCChainTest, HashTextsReadLeniently) {
    const std::string strHash = fixtures.Main(7).GetHash().ToHex();
    // Blanks and a 0x of either case in front, text after the digits, and surplus leading zeros
    // all still give block 7.
    for (const std::string& strText : {strHash, "0x" + strHash, "  0X" + strHash, strHash + " tail", "00" + strHash})
        EXPECT_EQ(Call("getblock", {strText}).GetObj()["height"], CJsonValue(7)) << strText;

    // Text that is no full hash isn't refused as malformed: it fails the lookup like an unknown
    // hash. A parameter that is no string is a type error instead.
    for (const std::string& strText : std::vector<std::string>{"", "not hex", strHash.substr(0, 63), "0x"})
        EXPECT_EQ(ErrorOf("getblock", {strText}), CJsonValue(MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Block not found")))
            << strText;
    EXPECT_EQ(ErrorOf("getblock", {7}), CJsonValue(MakeRPCError(RPCERR_MISC, "value is type int, expected str")));
}

// An indexed block whose stored bytes are not that block answers an error, not an empty block.
TEST_F(RPCChainTest, UnreadableBlockIsAnError) {
    const uint256 hashFake = testchain::SyntheticHash(99);
    {
        LOCK(cs_main);
        const CBlockIndexEntry* pindexReal = mapBlockIndex.at(fixtures.Main(3).GetHash());
        // The copy keeps block 3's place on disk, so the read meets a real block, but one whose
        // hash isn't the fake one.
        auto* pindex = new CBlockIndexEntry(*pindexReal);  // freed with the index after the test
        pindex->pnextMain = nullptr;
        // The entry must point at the key inside the map: the local hash dies with the test, while
        // the entry lives on until the index is freed.
        pindex->pBlockHash = &mapBlockIndex.emplace(hashFake, pindex).first->first;
    }
    EXPECT_EQ(ErrorOf("getblock", {hashFake.ToHex()}), CJsonValue(MakeRPCError(RPCERR_MISC, "Can't read block from disk")));
}

TEST_F(RPCChainTest, PoolIdsInAscendingOrder) {
    EXPECT_EQ(Call("getrawmempool"), CJsonValue(CJsonArray()));

    std::vector<uint256> vIds;
    {
        LOCK2(cs_main, mempool.cs);
        for (int nHeight : {44, 30, 20, 10}) {
            const CTransaction& tx = fixtures.Main(nHeight).vtx.back();
            mempool.InsertUnchecked(tx.GetId(), tx);
            vIds.push_back(tx.GetId());
        }
    }
    std::sort(vIds.begin(), vIds.end());
    vIds.erase(std::unique(vIds.begin(), vIds.end()), vIds.end());
    CJsonArray expected;
    for (const uint256& hash : vIds) expected.push_back(hash.ToHex());
    EXPECT_EQ(Call("getrawmempool"), CJsonValue(expected));
    // Fewer than two ids would make the order check empty.
    EXPECT_GE(expected.size(), 2u);
}

}  // namespace
