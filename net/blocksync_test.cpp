#include "net/blocksync.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/hex.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testcheckpoints.h"

namespace {

std::string HashBytesHex(const uint256& hash) { return HexEncode(std::span(hash.begin(), hash.size())); }

class BlockSyncTest : public testchain::CChainTest {
protected:
    testchain::CTestChain chain;
    std::vector<std::unique_ptr<CPeer>> vPeers;

    void SetUp() override {
        CChainTest::SetUp();
        chain.AddRoot(0, 1'350'000'000, nPowLimitCompact, testchain::SyntheticHash(1000));
        chain.Extend(29, 60, nPowLimitCompact);
        chain.InstallAsBestChain(chain.Last());
    }
    void TearDown() override {
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        CChainTest::TearDown();
    }

    // A listed peer that announced nStartingHeight.
    CPeer* AddPeer(int nStartingHeight) {
        struct in_addr addr;
        const unsigned char pch[4] = {203, 0, 113, static_cast<unsigned char>(vPeers.size() + 1)};
        std::memcpy(&addr, pch, 4);
        auto ppeer = std::make_unique<CPeer>(platform::INVALID_SOCKET,
                                             CPeerAddress(CService(addr, 33112), SERVICE_FULL_NODE), "", true);
        ppeer->nStartingHeight = nStartingHeight;
        LOCK(cs_vNodes);
        vNodes.push_back(ppeer.get());
        vPeers.push_back(std::move(ppeer));
        return vPeers.back().get();
    }

    // The whole "getblocks" message for a locator of the entries at these heights.
    std::string GetBlocksMessageHex(const std::vector<int>& vHeights, const uint256& hashStop, int nVersion) {
        CDataStream payload(SERIAL_NETWORK, nVersion);
        payload << int32_t(nVersion);
        WriteCompactSize(payload, vHeights.size());
        for (int nHeight : vHeights) payload << chain.At(nHeight)->GetBlockHash();
        payload << hashStop;
        const uint32_t nSize = static_cast<uint32_t>(payload.size());
        const uint256 hash = Hash256(payload);
        return HexEncode(std::span(pchMessageStart, 4)) + HexEncode(std::string("getblocks\0\0\0", 12)) +
               HexEncode(std::span(reinterpret_cast<const unsigned char*>(&nSize), 4)) +
               HexEncode(std::span(hash.begin(), 4)) + HexEncode(payload);
    }
};

TEST_F(BlockSyncTest, GetBlocksCarriesLocatorAndStop) {
    CPeer* ppeer = AddPeer(100);
    const uint256 hashStop = testchain::SyntheticHash(77);
    LOCK(cs_main);
    SendGetBlocks(ppeer, chain.At(29), hashStop);
    // Twelve consecutive hashes from the start, then gaps of 2, 4, 8, and the genesis hash.
    const std::vector<int> vHeights = {29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 16, 12, 4, 0};
    const std::string strExpected = GetBlocksMessageHex(vHeights, hashStop, PEER_VERSION_MIN);
    EXPECT_EQ(HexEncode(ppeer->vSend), strExpected);
    EXPECT_EQ(strExpected.substr(32, 8), "25020000");  // 4 + 1 + 16 * 32 + 32 bytes
    EXPECT_EQ(ppeer->pindexLastGetBlocksFrom, chain.At(29));
    EXPECT_EQ(ppeer->hashLastGetBlocksTo, hashStop);
    EXPECT_EQ(HashBytesHex(chain.At(0)->GetBlockHash()), HashBytesHex(hashGenesisBlock));

    // The same start and stop again: nothing.
    SendGetBlocks(ppeer, chain.At(29), hashStop);
    EXPECT_EQ(HexEncode(ppeer->vSend), strExpected);

    // Another stop, or another start, asks again.
    ppeer->vSend.clear();
    SendGetBlocks(ppeer, chain.At(29), uint256());
    EXPECT_EQ(HexEncode(ppeer->vSend), GetBlocksMessageHex(vHeights, uint256(), PEER_VERSION_MIN));
    ppeer->vSend.clear();
    SendGetBlocks(ppeer, chain.At(3), uint256());
    EXPECT_EQ(HexEncode(ppeer->vSend), GetBlocksMessageHex({3, 2, 1, 0, 0}, uint256(), PEER_VERSION_MIN));
}

TEST_F(BlockSyncTest, GetBlocksEdges) {
    CPeer* ppeer = AddPeer(100);
    LOCK(cs_main);
    // From the genesis entry the walk ends on it, so it is listed twice.
    SendGetBlocks(ppeer, chain.At(0), uint256(5));
    EXPECT_EQ(HexEncode(ppeer->vSend), GetBlocksMessageHex({0, 0}, uint256(5), PEER_VERSION_MIN));

    // Without a start only the genesis hash; the locator's version is that of the send stream.
    ppeer->vSend.clear();
    ppeer->vSend.SetSerialVersion(NETWORK_PROTOCOL_VERSION);
    SendGetBlocks(ppeer, nullptr, uint256(5));
    EXPECT_EQ(HexEncode(ppeer->vSend), GetBlocksMessageHex({0}, uint256(5), NETWORK_PROTOCOL_VERSION));
    EXPECT_EQ(ppeer->pindexLastGetBlocksFrom, nullptr);

    // A fresh peer remembers a null start and a zero stop, so exactly that first request is
    // taken for a repeat.
    CPeer* ppeerNew = AddPeer(100);
    SendGetBlocks(ppeerNew, nullptr, uint256());
    EXPECT_TRUE(ppeerNew->vSend.empty());

    // On the test network the start bytes follow.
    UseTestNet(true);
    ppeer->vSend.clear();
    ppeer->vSend.SetSerialVersion(PEER_VERSION_MIN);
    SendGetBlocks(ppeer, chain.At(0), uint256());
    EXPECT_EQ(HexEncode(ppeer->vSend).substr(0, 8), "fcc1b7dc");
}

TEST_F(BlockSyncTest, NewTipGoesToPeersThatAreNotAhead) {
    // Checkpoints up to 156,059, as the main network will have them.
    testcheckpoints::CScopedCheckpoints checkpoints;
    const uint256 hashTip = testchain::SyntheticHash(4242);
    const CInv inv(INV_BLOCK, hashTip);
    const struct {
        bool fTestNet;
        int nStartingHeight;
        int nNewHeight;
        bool fQueued;
    } cases[] = {
        {false, 5000, 3000, false},  // the peer is 2,000 or more ahead
        {false, 5000, 3001, true},
        {false, 0, 0, true},
        {false, -1, 156059, false},  // no height: the last checkpoint's takes its place
        {false, -1, 156060, true},
        {true, -1, 0, false},  // no checkpoints on the test network
        {true, -1, 1, true},
        {true, 5000, 3000, false},
        {true, 5000, 3001, true},
        {false, -2, 0, true},             // only -1 means "none"
        {false, INT_MIN, 0, true},        // hostile heights don't wrap
        {false, INT_MAX, 3000, false},
    };
    for (const auto& c : cases) {
        UseTestNet(c.fTestNet);
        CPeer* ppeer = AddPeer(c.nStartingHeight);
        {
            LOCK(cs_main);
            AnnounceNewTip(hashTip, c.nNewHeight);
        }
        EXPECT_EQ(ppeer->vInvToSend, c.fQueued ? std::vector<CInv>{inv} : std::vector<CInv>{})
            << c.fTestNet << " " << c.nStartingHeight << " " << c.nNewHeight;
        LOCK(cs_vNodes);
        vNodes.clear();
    }
}

TEST_F(BlockSyncTest, NewTipSkipsPeersThatHaveIt) {
    const CInv inv(INV_BLOCK, chain.Last()->GetBlockHash());
    CPeer* ppeerNew = AddPeer(10);
    CPeer* ppeerKnows = AddPeer(10);
    CPeer* ppeerAhead = AddPeer(5000);
    CPeer* ppeerUnlisted = vPeers.emplace_back(std::make_unique<CPeer>(platform::INVALID_SOCKET, CPeerAddress(), "", true)).get();
    ppeerKnows->MarkInventoryKnown(inv);
    {
        LOCK(cs_main);
        AnnounceNewTip(inv.hash, 29);
    }
    EXPECT_EQ(ppeerNew->vInvToSend, std::vector<CInv>{inv});
    EXPECT_TRUE(ppeerKnows->vInvToSend.empty());
    EXPECT_TRUE(ppeerAhead->vInvToSend.empty());
    EXPECT_TRUE(ppeerUnlisted->vInvToSend.empty());
}

}  // namespace
