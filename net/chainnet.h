#pragma once
// The network's implementation of the chain's network interface (chain/netiface.h): new tips
// are queued for the peers, requests for missing blocks become "getblocks" messages, and
// punishments go to the peers' misbehaviour scores.

#include "chain/netiface.h"

class CNetworkForChain : public CChainNetwork {
public:
    void AnnounceNewTip(const uint256& hashBlock, int nNewHeight) override;
    void AskForBlocks(CPeer* pfrom, const CBlockIndexEntry* pindexBegin, const uint256& hashStop) override;
    void Misbehaving(CPeer* pfrom, int nPoints) override;
    // Takes cs_vNodes for the moment of the test.
    bool HasPeers() override;
    // The THREAD_MINER slot of vnThreadsRunning.
    std::atomic<int>& MinerThreadCount() override;
};

// Registers the network's one CNetworkForChain with the chain. The network start calls it before
// any peer or miner thread exists; calling it again changes nothing.
void RegisterNetworkWithChain();
