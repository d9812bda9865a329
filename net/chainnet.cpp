/*
 * Connects the chain to the peer code: each call goes on to a free function, a peer or a peer
 * global, and the object keeps no state.
 */
#include "net/chainnet.h"

#include "net/blocksync.h"
#include "net/peer.h"
#include "net/peerlist.h"

// Without the leading :: the name would find this method itself and recurse.
void CNetworkForChain::AnnounceNewTip(const uint256& hashBlock, int nNewHeight) {
    ::AnnounceNewTip(hashBlock, nNewHeight);
}

void CNetworkForChain::AskForBlocks(CPeer* pfrom, const CBlockIndexEntry* pindexBegin, const uint256& hashStop) {
    if (pfrom) SendGetBlocks(pfrom, pindexBegin, hashStop);
}

void CNetworkForChain::Misbehaving(CPeer* pfrom, int nPoints) {
    if (pfrom) pfrom->AddMisbehavior(nPoints);
}

bool CNetworkForChain::HasPeers() {
    LOCK(cs_vNodes);
    return !vNodes.empty();
}

// Hands out the counter itself, so callers change the shared slot directly.
std::atomic<int>& CNetworkForChain::MinerThreadCount() { return vnThreadsRunning[THREAD_MINER]; }

void RegisterNetworkWithChain() {
    // Never destroyed: the chain may call it from detached threads until the process ends.
    static CNetworkForChain* pnetwork = new CNetworkForChain();
    RegisterChainNetwork(pnetwork);
}
