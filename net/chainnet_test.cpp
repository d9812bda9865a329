/*
 * Checks that calls made through the chain's registered network take effect on a real peer object.
 * The fixture builds a six-block chain and one peer without a socket, then registers the network.
 * The single test lists the peer itself, since HasPeers must first be seen to answer false, and
 * then reads the peer's queues and score after each call.
 */
#include "net/chainnet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "net/banning.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "tests/support/chain/testchain.h"

namespace {

class ChainNetTest : public testchain::CChainTest {
protected:
    testchain::CTestChain chain;
    std::unique_ptr<CPeer> ppeer;

    void SetUp() override {
        CChainTest::SetUp();
        chain.AddRoot(0, 1'350'000'000, nPowLimitCompact, testchain::SyntheticHash(1000));
        chain.Extend(5, 60, nPowLimitCompact);
        chain.InstallAsBestChain(chain.Last());
        struct in_addr addr;
        const unsigned char pch[4] = {203, 0, 113, 5};
        std::memcpy(&addr, pch, 4);
        ppeer = std::make_unique<CPeer>(platform::INVALID_SOCKET, CPeerAddress(CService(addr, 1), SERVICE_FULL_NODE),
                                        "", true);
        RegisterNetworkWithChain();
    }
    // vNodes holds a raw pointer while the fixture owns the peer, so the list is emptied here,
    // before ppeer is destroyed.
    void TearDown() override {
        RegisterChainNetwork(nullptr);
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        ClearBanned();
        CChainTest::TearDown();
    }
};

// What the chain calls reaches the peers.
TEST_F(ChainNetTest, ChainCallsReachThePeers) {
    CChainNetwork& network = GetChainNetwork();
    EXPECT_NE(dynamic_cast<CNetworkForChain*>(&network), nullptr);
    EXPECT_FALSE(network.HasPeers());
    {
        LOCK(cs_vNodes);
        vNodes.push_back(ppeer.get());
    }
    EXPECT_TRUE(network.HasPeers());

    // Held to the end of the test, because both the announcement and the block request require
    // cs_main.
    LOCK(cs_main);
    // 3 less 2,000 is below the new height 5, so the peer is told.
    ppeer->nStartingHeight = 3;
    network.AnnounceNewTip(chain.Last()->GetBlockHash(), 5);
    EXPECT_EQ(ppeer->vInvToSend, std::vector<CInv>{CInv(INV_BLOCK, chain.Last()->GetBlockHash())});

    network.AskForBlocks(ppeer.get(), chain.At(5), uint256(9));
    // 24 bytes of message header, 4 of version, 1 for the count, 7 hashes and the stop hash: 285.
    // The announcement adds nothing here, as it only fills vInvToSend.
    EXPECT_EQ(ppeer->vSend.size(), 24u + 4 + 1 + 7 * 32 + 32);  // locator 5..0 and the genesis hash again
    EXPECT_EQ(ppeer->pindexLastGetBlocksFrom, chain.At(5));
    network.AskForBlocks(nullptr, chain.At(5), uint256(9));

    network.Misbehaving(ppeer.get(), 60);
    EXPECT_EQ(ppeer->nBanScore, 60);
    EXPECT_FALSE(ppeer->fDisconnect);
    // The points add up: 60 leaves the peer connected, 60 + 40 = 100 disconnects and bans it.
    network.Misbehaving(ppeer.get(), 40);
    EXPECT_TRUE(ppeer->fDisconnect);
    EXPECT_TRUE(IsBanned(ppeer->addr));
    network.Misbehaving(nullptr, 100);

    // Miners count in the network's slot, which the shutdown watches.
    network.MinerThreadCount()++;
    EXPECT_EQ(vnThreadsRunning[THREAD_MINER], 1);
    network.MinerThreadCount()--;
    EXPECT_EQ(vnThreadsRunning[THREAD_MINER], 0);

    // Registering again keeps the same network.
    RegisterNetworkWithChain();
    // The static pointer is built on the first call only, so the address can't change.
    EXPECT_EQ(&GetChainNetwork(), &network);
}

}  // namespace
