/*
 * Checks both sides of GetChainNetwork: the built-in object's answers, then a recording subclass
 * that is registered, called through the base interface and unregistered again. The recorder
 * appends arguments to vectors, which the test compares with what it sent. Both tests use the same
 * process-wide registration and built-in counter, so each puts back what it changed.
 */
#include "chain/netiface.h"

#include <gtest/gtest.h>

#include <vector>

#include "chain/blockindex.h"
#include "core/uint256.h"

namespace {

// Records what the chain asked of it. Peers are opaque here, so the test uses addresses that
// only stand for peers.
class CRecordingNetwork : public CChainNetwork {
public:
    std::vector<int> vAnnouncedHeights;
    std::vector<uint256> vAnnouncedHashes;
    // These three vectors grow together: index i of each describes the same AskForBlocks call.
    std::vector<const CPeer*> vAsked;
    std::vector<const CBlockIndexEntry*> vAskedFrom;
    std::vector<uint256> vAskedStop;
    std::vector<std::pair<const CPeer*, int>> vPunished;
    // True, unlike the built-in's false, so the answer shows which object replied.
    bool fPeers = true;

    void AnnounceNewTip(const uint256& hashBlock, int nNewHeight) override {
        vAnnouncedHashes.push_back(hashBlock);
        vAnnouncedHeights.push_back(nNewHeight);
    }
    void AskForBlocks(CPeer* pfrom, const CBlockIndexEntry* pindexBegin, const uint256& hashStop) override {
        vAsked.push_back(pfrom);
        vAskedFrom.push_back(pindexBegin);
        vAskedStop.push_back(hashStop);
    }
    void Misbehaving(CPeer* pfrom, int nPoints) override { vPunished.emplace_back(pfrom, nPoints); }
    bool HasPeers() override { return fPeers; }
};

// Gives distinct non-null pointers for n from 1 up (1 is address 16, 2 is 32), fit only for
// comparing, never for dereferencing.
CPeer* StandInPeer(uintptr_t n) { return reinterpret_cast<CPeer*>(n * 16); }

TEST(ChainNetwork, BuiltInIsANodeWithoutPeers) {
    CChainNetwork& network = GetChainNetwork();
    EXPECT_EQ(&GetChainNetwork(), &network);
    // Nothing to do and nothing touched: the stand-in peer is never looked at.
    CBlockIndexEntry entry;
    network.AnnounceNewTip(uint256(1), 5);
    network.AskForBlocks(StandInPeer(1), &entry, uint256(2));
    network.Misbehaving(StandInPeer(1), 100);
    EXPECT_FALSE(network.HasPeers());

    std::atomic<int>& nMiners = network.MinerThreadCount();
    EXPECT_EQ(nMiners, 0);
    nMiners++;
    EXPECT_EQ(GetChainNetwork().MinerThreadCount(), 1);
    // Back to 0, since the built-in object outlives this test and the next one expects its counter
    // at 0.
    nMiners--;
}

TEST(ChainNetwork, RegisteredNetworkGetsTheCalls) {
    // Taken before registering; the reference stays good because the built-in object is never
    // destroyed.
    CChainNetwork& builtIn = GetChainNetwork();
    CRecordingNetwork recorder;
    RegisterChainNetwork(&recorder);
    EXPECT_EQ(&GetChainNetwork(), &recorder);

    CBlockIndexEntry entry;
    GetChainNetwork().AnnounceNewTip(uint256(7), 42);
    GetChainNetwork().AskForBlocks(StandInPeer(2), &entry, uint256(8));
    // A null pindexBegin is a valid argument and has to arrive as null.
    GetChainNetwork().AskForBlocks(StandInPeer(3), nullptr, uint256());
    GetChainNetwork().Misbehaving(StandInPeer(2), 100);
    GetChainNetwork().Misbehaving(StandInPeer(3), 10);
    EXPECT_TRUE(GetChainNetwork().HasPeers());

    EXPECT_EQ(recorder.vAnnouncedHashes, std::vector<uint256>{uint256(7)});
    EXPECT_EQ(recorder.vAnnouncedHeights, std::vector<int>{42});
    EXPECT_EQ(recorder.vAsked, (std::vector<const CPeer*>{StandInPeer(2), StandInPeer(3)}));
    EXPECT_EQ(recorder.vAskedFrom, (std::vector<const CBlockIndexEntry*>{&entry, nullptr}));
    EXPECT_EQ(recorder.vAskedStop, (std::vector<uint256>{uint256(8), uint256()}));
    EXPECT_EQ(recorder.vPunished,
              (std::vector<std::pair<const CPeer*, int>>{{StandInPeer(2), 100}, {StandInPeer(3), 10}}));

    // A network that does not count miners itself keeps a counter of its own.
    recorder.MinerThreadCount()++;
    // Raising the recorder's inherited counter, a member of each object, must leave the built-in's
    // alone.
    EXPECT_EQ(builtIn.MinerThreadCount(), 0);

    // The recorder lives on this stack frame, so it must be unregistered before the test returns,
    // or the global pointer would dangle.
    RegisterChainNetwork(nullptr);
    EXPECT_EQ(&GetChainNetwork(), &builtIn);
    EXPECT_FALSE(GetChainNetwork().HasPeers());
}

}  // namespace
