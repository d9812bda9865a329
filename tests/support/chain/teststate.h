#pragma once
// Used by the chain, net, rpc and wallet tests, the benchmarks and the fuzz targets: what a process
// exit leaves behind is the files alone.

#include "chain/accept.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/mempool.h"
#include "core/bignum.h"
#include "core/sync.h"

namespace teststate {

// Frees the block index and the orphan blocks, empties the pool and the chain state; the block
// files and the databases stay.
inline void ForgetChainState() {
    LOCK2(cs_main, mempool.cs);
    for (auto& [hash, pindex] : mapBlockIndex) delete pindex;
    mapBlockIndex.clear();
    mapOrphanBlocksByHash.clear();
    mapOrphanBlocksByParent.clear();
    nOrphanBlockBytes = 0;
    mempool.mapPoolTx.clear();
    mempool.mapSpenders.clear();
    pindexGenesis = nullptr;
    pindexTip = nullptr;
    hashBestChain = uint256();
    nBestHeight = -1;
    bnBestValidWork = CBigNum(0);
    bnBestInvalidWork = CBigNum(0);
    nBlockFileNumber = 1;
}

}  // namespace teststate
