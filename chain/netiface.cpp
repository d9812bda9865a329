/*
 * Keeps the registered network in one atomic pointer; while that is null, GetChainNetwork falls
 * back to a default object built on first use, whose answers are the base class methods below.
 */
#include "chain/netiface.h"

namespace {

CChainNetwork& GetBuiltInNetwork() {
    // Never destroyed: detached miner threads may still count themselves while the process ends.
    static CChainNetwork* pnetwork = new CChainNetwork();
    return *pnetwork;
}

std::atomic<CChainNetwork*> pRegisteredNetwork{nullptr};

}  // namespace

void CChainNetwork::AnnounceNewTip(const uint256&, int) {}

void CChainNetwork::AskForBlocks(CPeer*, const CBlockIndexEntry*, const uint256&) {}

void CChainNetwork::Misbehaving(CPeer*, int) {}

bool CChainNetwork::HasPeers() { return false; }

std::atomic<int>& CChainNetwork::MinerThreadCount() { return nMinerThreads; }

void RegisterChainNetwork(CChainNetwork* pnetwork) { pRegisteredNetwork = pnetwork; }

CChainNetwork& GetChainNetwork() {
    // Read once into a local: with a second read after the null test, a concurrent
    // RegisterChainNetwork(nullptr) could leave a null to dereference.
    CChainNetwork* pnetwork = pRegisteredNetwork.load();
    return pnetwork ? *pnetwork : GetBuiltInNetwork();
}
