#pragma once
// How the chain reaches the peer-to-peer network, which sits above it: through one registered
// CChainNetwork. The network installs its implementation at start-up (RegisterChainNetwork);
// until then, and whenever none is registered, a built-in one answers as a node without peers
// would: nothing is announced, asked or punished, and there are no peers. So the chain works,
// and is tested, without a network.
//
// Peers cross this interface only as opaque CPeer pointers: the chain keeps the one it was given
// (the sender of a block, or null for blocks from the miner, RPC or a file) and hands it back.
//
//     // AcceptBlock, after the block became the tip:
//     GetChainNetwork().AnnounceNewTip(hash, nBestHeight);
//     // ProcessBlock, for an orphan from a peer:
//     if (pfrom) GetChainNetwork().AskForBlocks(pfrom, pindexTip, FindOrphanRoot(pblockOrphan));
//     // ProcessBlock, for a side-chain block stamped before the last checkpoint:
//     if (pfrom) GetChainNetwork().Misbehaving(pfrom, 100);

#include <atomic>

class CBlockIndexEntry;
class CPeer;
class uint256;

class CChainNetwork {
public:
    CChainNetwork() = default;
    virtual ~CChainNetwork() = default;
    CChainNetwork(const CChainNetwork&) = delete;
    CChainNetwork& operator=(const CChainNetwork&) = delete;

    // A block became the new best block at nNewHeight (nBestHeight after the switch). Queues the
    // block's inventory item for every peer that should hear of it: one that announced a starting
    // height h when h - 2,000 < nNewHeight; one that announced none when the last checkpoint's
    // height (0 on the test network) < nNewHeight. Peers known to have the block are skipped;
    // the items are sent later by the network's own thread. Requires cs_main; takes cs_vNodes
    // and the peers' inventory locks inside it. Default: nothing.
    virtual void AnnounceNewTip(const uint256& hashBlock, int nNewHeight);

    // Asks pfrom (not null) for the blocks after pindexBegin (null: from the genesis block) up
    // to hashStop with a "getblocks" message, unless the same pair was the last one asked of that
    // peer. Used for the missing ancestors of an orphan block: pindexBegin the tip, hashStop the
    // orphan chain's root. Requires cs_main. Default: nothing.
    virtual void AskForBlocks(CPeer* pfrom, const CBlockIndexEntry* pindexBegin, const uint256& hashStop);

    // Adds nPoints to pfrom's (not null) misbehaviour score; at the ban threshold the peer's
    // address is banned and the peer disconnected. Requires cs_main. Default: nothing.
    virtual void Misbehaving(CPeer* pfrom, int nPoints);

    // Whether any peer is connected; the miner builds no block without one. Any thread, no lock
    // needed. Default: false.
    virtual bool HasPeers();

    // The running-miner count, raised by each miner thread when it starts and lowered when it
    // ends; the network's shutdown waits for it to reach 0. Any thread. Default: a counter of
    // this object's own. Register the network before the first miner starts, so that the count
    // never moves between counters.
    virtual std::atomic<int>& MinerThreadCount();

private:
    std::atomic<int> nMinerThreads{0};
};

// Installs pnetwork (owned by the caller and kept alive until it is unregistered) as the chain's
// network; null restores the built-in one. Call at start-up before the chain is used from more
// than one thread, and at the end of tests.
void RegisterChainNetwork(CChainNetwork* pnetwork);

// The registered network, or the built-in one. Any thread.
CChainNetwork& GetChainNetwork();
