#include "rpc/rpcwork.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chain/blockindex.h"
#include "chain/download.h"
#include "core/bignum.h"
#include "core/encoding.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/streams.h"
#include "rpc/jsontext.h"
#include "tests/support/rpc/testwork.h"

namespace {

using testwork::CWorkTest;

// The header bytes that "data" carries, in serialized order.
std::vector<unsigned char> HeaderOf(const std::string& strData) {
    std::vector<unsigned char> vch = HexDecode(strData);
    EXPECT_EQ(vch.size(), 128u);
    ReverseWordBytes(vch);
    vch.resize(80);
    return vch;
}
uint256 RootOf(const std::vector<unsigned char>& vchHeader) {
    uint256 hash;
    std::memcpy(hash.begin(), vchHeader.data() + 36, 32);
    return hash;
}
uint32_t WordAt(const std::vector<unsigned char>& vchHeader, size_t nPos) {
    return vchHeader[nPos] | vchHeader[nPos + 1] << 8 | vchHeader[nPos + 2] << 16 |
           static_cast<uint32_t>(vchHeader[nPos + 3]) << 24;
}
std::span<const unsigned char, 80> Span(const std::vector<unsigned char>& vchHeader) {
    return std::span<const unsigned char, 80>(vchHeader.data(), 80);
}
std::string TargetHexOf(uint32_t nBits) { return CBigNum().SetCompactBits(nBits).ToUint256().ToHex(); }

class WorkCommands : public CWorkTest {};

TEST_F(WorkCommands, WorkObjectLayout) {
    ChainTo(45);
    const CJsonValue result = Call("getwork");
    const CJsonObject& work = result.GetObj();
    std::vector<std::string> vNames;
    for (const auto& [strName, value] : work) vNames.push_back(strName);
    EXPECT_EQ(vNames, (std::vector<std::string>{"midstate", "data", "hash1", "target", "algorithm"}));

    EXPECT_EQ(work["hash1"].GetStr(), std::string(64, '0') + "00000080" + std::string(48, '0') + "00010000");
    const std::string& strData = work["data"].GetStr();
    ASSERT_EQ(strData.size(), 256u);
    EXPECT_EQ(strData.substr(160), "00000080" + std::string(80, '0') + "80020000");
    EXPECT_EQ(work["algorithm"].GetStr(), "scrypt:1024,1,1");

    const std::vector<unsigned char> vchHeader = HeaderOf(strData);
    EXPECT_EQ(WordAt(vchHeader, 0), 1u);
    EXPECT_EQ(std::vector<unsigned char>(vchHeader.begin() + 4, vchHeader.begin() + 36),
              std::vector<unsigned char>(hashBestChain.begin(), hashBestChain.end()));
    EXPECT_EQ(WordAt(vchHeader, 76), 0u);  // the nonce

    // One compression of the first 64 header bytes from the initial state, words little-endian;
    // the library's state interface is the one that shows the words.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, vchHeader.data(), 64);
#pragma GCC diagnostic pop
    std::vector<unsigned char> vchMidstate;
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++) vchMidstate.push_back(static_cast<unsigned char>(ctx.h[i] >> (8 * k)));
    EXPECT_EQ(work["midstate"].GetStr(), HexEncode(vchMidstate));

    // Little-endian: the reverse of the number's text.
    std::vector<unsigned char> vchTarget = HexDecode(work["target"].GetStr());
    std::reverse(vchTarget.begin(), vchTarget.end());
    EXPECT_EQ(HexEncode(vchTarget), TargetHexOf(WordAt(vchHeader, 72)));
}

TEST_F(WorkCommands, EveryRequestHasItsOwnRootAndAllStaySubmittable) {
    ChainTo(44);
    CWorkSource source(pwallet.get());
    std::vector<std::vector<unsigned char>> vHeaders;
    for (int i = 0; i < 3; i++) {
        if (i == 2) SetOverrideTime(GetUnixTime() + 1);
        vHeaders.push_back(HeaderOf(MakeWorkBuffers(source.NextWork(true)).strData));
    }
    EXPECT_NE(RootOf(vHeaders[0]), RootOf(vHeaders[1]));
    EXPECT_NE(RootOf(vHeaders[1]), RootOf(vHeaders[2]));
    EXPECT_EQ(WordAt(vHeaders[2], 68), WordAt(vHeaders[0], 68) + 1);  // the time moves on
    EXPECT_EQ(source.BlockCount(), 1u);

    // Each unit finds its block again with the script that gave its root; only the time and
    // the nonce come from the submission.
    for (std::vector<unsigned char> vchHeader : vHeaders) {
        vchHeader[76] = 0x5a;
        vchHeader[68] ^= 1;
        vchHeader[0] = 7;  // the version is the block's own
        const CWorkSource::CHandedOut* pwork = source.FindHandedOut(Span(vchHeader));
        ASSERT_NE(pwork, nullptr);
        CBlock& block = *pwork->pblock;
        TakeTimeAndNonce(block, Span(vchHeader));
        block.vtx[0].vin[0].scriptSig = pwork->scriptSig;
        EXPECT_EQ(block.ComputeMerkleTree(), RootOf(vchHeader));
        EXPECT_EQ(block.nNonce, 0x5au);
        EXPECT_EQ(block.nTime, WordAt(vchHeader, 68));
        EXPECT_EQ(block.nVersion, 1);
    }

    // The tip moves: every earlier unit is gone with the next request.
    ProcessMain(45, 45);
    std::vector<unsigned char> vchOld = vHeaders[0];
    EXPECT_NE(source.FindHandedOut(Span(vchOld)), nullptr);  // until then
    source.NextWork(true);
    EXPECT_EQ(source.FindHandedOut(Span(vchOld)), nullptr);
    EXPECT_EQ(source.WorkCount(), 1u);
    EXPECT_EQ(source.BlockCount(), 1u);
}

TEST_F(WorkCommands, APoolChangeMakesANewBlockOnlyAfterAMinute) {
    ChainTo(45);
    CWorkSource source(pwallet.get());
    const std::vector<unsigned char> vchFirst = HeaderOf(MakeWorkBuffers(source.NextWork(true)).strData);
    const CTransaction tx = SpendCoinbase(3, COIN);
    Pool(tx);
    SetOverrideTime(GetUnixTime() + 60);
    EXPECT_EQ(source.NextWork(true).vtx.size(), 1u);
    EXPECT_EQ(source.BlockCount(), 1u);

    SetOverrideTime(GetUnixTime() + 1);
    const CBlock& block = source.NextWork(true);
    ASSERT_EQ(block.vtx.size(), 2u);
    EXPECT_EQ(block.vtx[1].GetId(), tx.GetId());
    EXPECT_EQ(source.BlockCount(), 2u);
    // Work on the older block is still taken back.
    const CWorkSource::CHandedOut* pwork = source.FindHandedOut(Span(vchFirst));
    ASSERT_NE(pwork, nullptr);
    EXPECT_EQ(pwork->pblock->vtx.size(), 1u);
}

TEST_F(WorkCommands, SubmissionsThatAreNoSolution) {
    ChainTo(45);
    const std::string strData = Call("getwork").GetObj()["data"].GetStr();
    struct {
        CJsonValue data;
        CJsonValue expected;  // a result, or the error object
    } const vCases[] = {
        {strData.substr(0, 254), MakeRPCError(RPCERR_PARAMETER, "Invalid parameter")},
        {strData + "00", MakeRPCError(RPCERR_PARAMETER, "Invalid parameter")},
        {strData.substr(0, 200) + "zz" + strData.substr(202), MakeRPCError(RPCERR_PARAMETER, "Invalid parameter")},
        {1, MakeRPCError(RPCERR_MISC, "value is type int, expected str")},
        {std::string(256, '0'), false},  // a root never handed out
        {strData, false},                // the nonce 0 of the unit as handed out: above the target
    };
    for (const auto& c : vCases) {
        ClearLog();
        try {
            EXPECT_EQ(Call("getwork", {c.data}), c.expected) << WriteJson(c.data);
        } catch (const CJsonObject& error) {
            EXPECT_EQ(CJsonValue(error), c.expected) << WriteJson(c.data);
        }
        EXPECT_EQ(Log(), "") << WriteJson(c.data);
    }
}

// Through both commands: no peer, then the download state, which ends once the tip is 10
// seconds old.
TEST_F(WorkCommands, NoWorkWithoutPeersOrDuringTheDownload) {
    SetOverrideTime(fixtures.Main(45).nTime + 2 * 24 * 3600);
    // The download state remembers its last tip by entry: one of this test's first.
    ProcessMain(1, 44);
    IsDownloadingBlocks();
    ProcessMain(45, 45);
    const CJsonArray gbt{CJsonObject()};
    UnlistPeer();
    EXPECT_EQ(ErrorOf("getwork"), CJsonValue(MakeRPCError(RPCERR_NOT_CONNECTED, "Tarmelon is not connected!")));
    EXPECT_EQ(ErrorOf("getwork", {std::string(256, '0')}),
              CJsonValue(MakeRPCError(RPCERR_NOT_CONNECTED, "Tarmelon is not connected!")));
    EXPECT_EQ(ErrorOf("getworkex"), CJsonValue(MakeRPCError(RPCERR_NOT_CONNECTED, "Tarmelon is not connected!!!")));
    EXPECT_EQ(ErrorOf("getblocktemplate", gbt),
              CJsonValue(MakeRPCError(RPCERR_NOT_CONNECTED, "Tarmelon is not connected!")));
    ListPeer();
    const CJsonValue downloading = MakeRPCError(RPCERR_DOWNLOADING, "Tarmelon is downloading blocks...");
    for (const char* pszMethod : {"getwork", "getworkex"}) EXPECT_EQ(ErrorOf(pszMethod), downloading) << pszMethod;
    EXPECT_EQ(ErrorOf("getblocktemplate", gbt), downloading);

    SetOverrideTime(GetUnixTime() + 9);
    EXPECT_EQ(ErrorOf("getwork"), downloading);
    SetOverrideTime(GetUnixTime() + 1);
    EXPECT_EQ(Call("getwork").GetObj().size(), 5u);
    EXPECT_EQ(Call("getworkex").GetObj().size(), 4u);
    EXPECT_EQ(Call("getblocktemplate", gbt).GetObj().size(), 14u);
}

//
// getworkex
//

class ExtendedWork : public CWorkTest {
protected:
    // A truncated coinbase is decoded only for a unit the command knows: the stream error tells
    // a known root from an unknown one, whose answer is false.
    static bool Known(const std::string& strData) {
        try {
            EXPECT_EQ(Call("getworkex", {strData, "0100"}), CJsonValue(false));
            return false;
        } catch (const CJsonObject& error) {
            EXPECT_EQ(error, MakeRPCError(RPCERR_MISC, "CDataStream::read() : end of data"));
            return true;
        }
    }
};

TEST_F(ExtendedWork, MerkleBranchForOneTwoAndThreeTransactions) {
    ChainTo(45);
    const CTransaction tx1 = SpendCoinbase(3, COIN);
    const CTransaction tx2 = SpendCoinbase(4, COIN);
    for (size_t nPooled = 0; nPooled <= 2; nPooled++) {
        SCOPED_TRACE(nPooled);
        if (nPooled == 1) Pool(tx1);
        if (nPooled == 2) Pool(tx2);
        // A new block for every case: the pool changed and a minute passed.
        SetOverrideTime(GetUnixTime() + 61);
        ClearLog();
        const CJsonValue result = Call("getworkex");
        const CJsonObject& work = result.GetObj();
        std::vector<std::string> vNames;
        for (const auto& [strName, value] : work) vNames.push_back(strName);
        EXPECT_EQ(vNames, (std::vector<std::string>{"data", "target", "coinbase", "merkle"}));

        const std::vector<unsigned char> vchHeader = HeaderOf(work["data"].GetStr());
        std::vector<unsigned char> vchTarget = HexDecode(work["target"].GetStr());
        std::reverse(vchTarget.begin(), vchTarget.end());
        EXPECT_EQ(HexEncode(vchTarget), TargetHexOf(WordAt(vchHeader, 72)));

        // The coinbase as handed out, with this request's input script.
        const std::vector<unsigned char> vchCoinbase = HexDecode(work["coinbase"].GetStr());
        CDataStream ss(vchCoinbase, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        CTransaction txCoinbase;
        ss >> txCoinbase;
        EXPECT_TRUE(ss.empty());
        EXPECT_TRUE(txCoinbase.IsCoinbase());
        EXPECT_EQ(HexEncode(txCoinbase.vin[0].scriptSig).substr(txCoinbase.vin[0].scriptSig.size() * 2 - 14),
                  "062f503253482f");

        std::vector<uint256> vBranch;
        std::string strLogged = FormatString("DEBUG: merkle size %d\n", static_cast<int>(nPooled));
        for (const CJsonValue& hash : work["merkle"].GetArray()) {
            const std::vector<unsigned char> vch = HexDecode(hash.GetStr());
            ASSERT_EQ(vch.size(), 32u);
            uint256 h;
            std::memcpy(h.begin(), vch.data(), 32);
            vBranch.push_back(h);
            strLogged += h.ToHex() + "\n";
        }
        ASSERT_EQ(vBranch.size(), nPooled);
        EXPECT_EQ(CBlock::RootFromBranch(txCoinbase.GetId(), vBranch, 0), RootOf(vchHeader));
        if (nPooled == 1) {
            EXPECT_EQ(vBranch[0], tx1.GetId());
        }
        if (nPooled == 2) {
            // The second transaction, then the third paired with itself.
            const uint256 hashSecond = vBranch[0];
            ASSERT_TRUE(hashSecond == tx1.GetId() || hashSecond == tx2.GetId());
            const uint256 hashThird = hashSecond == tx1.GetId() ? tx2.GetId() : tx1.GetId();
            EXPECT_EQ(vBranch[1], CBlock().ComputeMerkleTreeFromIds({hashThird, hashThird}));
        }
        EXPECT_EQ(Log().rfind(">>> In getworkex ....\n", 0), 0u) << Log();
        EXPECT_NE(Log().find(strLogged), std::string::npos) << Log();
    }
}

TEST_F(ExtendedWork, ACallersCoinbaseWithoutInputOrCutShortLeavesTheBlockUsable) {
    ChainTo(45);
    const std::string strData = Call("getworkex").GetObj()["data"].GetStr();
    ASSERT_TRUE(Known(strData));

    CTransaction txNoInput;
    txNoInput.vout.emplace_back(COIN, CScript() << OP_1);
    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ss << txNoInput;
    EXPECT_EQ(Call("getworkex", {strData, HexEncode(ss)}), CJsonValue(false));

    // Still whole: the unit is known, and the next request writes the coinbase script again.
    EXPECT_TRUE(Known(strData));
    const CJsonValue next = Call("getworkex");
    std::vector<unsigned char> vchCoinbase = HexDecode(next.GetObj()["coinbase"].GetStr());
    CDataStream ssNext(vchCoinbase, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CTransaction txCoinbase;
    ssNext >> txCoinbase;
    EXPECT_TRUE(txCoinbase.IsCoinbase());

    // An empty coinbase text is no coinbase; a second parameter that is no string is refused even
    // with bad data.
    EXPECT_EQ(Call("getworkex", {strData, ""}), CJsonValue(false));
    EXPECT_EQ(ErrorOf("getworkex", {"00", 5}), CJsonValue(MakeRPCError(RPCERR_MISC, "value is type int, expected str")));
    EXPECT_EQ(ErrorOf("getworkex", {"00", "00"}), CJsonValue(MakeRPCError(RPCERR_PARAMETER, "Invalid parameter")));
}

TEST_F(ExtendedWork, TheTwoCommandsKeepTheirWorkApart) {
    ChainTo(44);
    const std::string strWork = Call("getwork").GetObj()["data"].GetStr();
    const std::string strEx = Call("getworkex").GetObj()["data"].GetStr();
    EXPECT_FALSE(Known(strWork));
    EXPECT_TRUE(Known(strEx));
    // getworkex keeps the test network's bits as they were made; the layout is getwork's.
    EXPECT_EQ(strEx.substr(160), strWork.substr(160));

    // A second request on an unchanged tip: a new root, and the first still known.
    const std::string strEx2 = Call("getworkex").GetObj()["data"].GetStr();
    EXPECT_NE(RootOf(HeaderOf(strEx)), RootOf(HeaderOf(strEx2)));
    EXPECT_TRUE(Known(strEx));
    EXPECT_TRUE(Known(strEx2));

    // After a tip change and the next request, neither.
    ProcessMain(45, 45);
    Call("getworkex");
    EXPECT_FALSE(Known(strEx));
    EXPECT_FALSE(Known(strEx2));
}

}  // namespace
