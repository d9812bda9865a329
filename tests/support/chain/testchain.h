#pragma once
// Used by the chain, net, rpc and wallet tests, the benchmarks and the fuzz targets: block index
// entries built in memory, without blocks or mining.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

#include "chain/blockindex.h"
#include "chain/params.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "tests/support/datadir.h"

namespace testchain {

// A synthetic hash that no real block has: nSalt in the top word, n in the low words.
inline uint256 SyntheticHash(uint64_t n, uint32_t nSalt = 0x7e57c4a1) {
    return uint256(n) | (uint256(nSalt) << 224);
}

// Entries that live as long as the object, each keyed by its hash in a map of its own (so that
// pBlockHash points at a map key, as in mapBlockIndex). Entries are appended on top of the last
// one, or on top of any earlier entry to make a fork.
class CTestChain {
public:
    BlockIndexMap mapIndex;

    // The first entry: height nHeight (0 for a genesis block), no parent.
    CBlockIndexEntry* AddRoot(int nHeight, uint32_t nTime, uint32_t nBits, const uint256& hash) {
        return Link(nullptr, nHeight, nTime, nBits, hash);
    }
    // An entry on top of pprev (the last entry when null). The hash defaults to a synthetic one.
    CBlockIndexEntry* Add(uint32_t nTime, uint32_t nBits, CBlockIndexEntry* pprev = nullptr,
                          const uint256* phash = nullptr) {
        if (pprev == nullptr) pprev = pindexLast;
        const uint256 hash = phash ? *phash : SyntheticHash(++nHashCounter);
        return Link(pprev, pprev->nChainHeight + 1, nTime, nBits, hash);
    }
    // nCount entries on top of the last one, nSpacing seconds apart, all with nBits.
    CBlockIndexEntry* Extend(int nCount, int64_t nSpacing, uint32_t nBits) {
        for (int i = 0; i < nCount; i++) Add(static_cast<uint32_t>(pindexLast->nTime + nSpacing), nBits);
        return pindexLast;
    }

    CBlockIndexEntry* Last() const { return pindexLast; }
    // The entry at nHeight below (or at) pindexFrom, walking parents; the last entry by default.
    CBlockIndexEntry* At(int nHeight, CBlockIndexEntry* pindexFrom = nullptr) const {
        CBlockIndexEntry* pindex = pindexFrom ? pindexFrom : pindexLast;
        while (pindex && pindex->nChainHeight > nHeight) pindex = pindex->pprev;
        return pindex && pindex->nChainHeight == nHeight ? pindex : nullptr;
    }

    // Makes the path from the root to pindexNewTip the best chain in the global chain state:
    // mapBlockIndex holds this chain's entries, pnextMain links the path, and the genesis and
    // tip globals name its ends. Requires a root at height 0.
    void InstallAsBestChain(CBlockIndexEntry* pindexNewTip) {
        for (auto& [hash, pindex] : mapIndex) pindex->pnextMain = nullptr;
        CBlockIndexEntry* pindex = pindexNewTip;
        while (pindex->pprev) {
            pindex->pprev->pnextMain = pindex;
            pindex = pindex->pprev;
        }
        mapBlockIndex = mapIndex;
        pindexGenesis = pindex;
        hashGenesisBlock = pindex->GetBlockHash();
        pindexTip = pindexNewTip;
        hashBestChain = pindexNewTip->GetBlockHash();
        nBestHeight = pindexNewTip->nChainHeight;
        bnBestValidWork = pindexNewTip->bnTotalWork;
    }

    // Empties the global chain state again.
    static void ResetGlobalChainState() {
        mapBlockIndex.clear();
        pindexGenesis = nullptr;
        pindexTip = nullptr;
        hashBestChain = uint256();
        nBestHeight = -1;
        bnBestValidWork = CBigNum(0);
        SelectNetworkParams(false);
    }

private:
    CBlockIndexEntry* Link(CBlockIndexEntry* pprev, int nHeight, uint32_t nTime, uint32_t nBits,
                           const uint256& hash) {
        CBlockIndexEntry& entry = vEntries.emplace_back();
        entry.pprev = pprev;
        entry.nChainHeight = nHeight;
        entry.nTime = nTime;
        entry.nBits = nBits;
        entry.pBlockHash = &mapIndex.emplace(hash, &entry).first->first;
        entry.bnTotalWork = (pprev ? pprev->bnTotalWork : CBigNum(0)) + entry.GetWork();
        pindexLast = &entry;
        return &entry;
    }

    std::deque<CBlockIndexEntry> vEntries;  // stable addresses
    CBlockIndexEntry* pindexLast = nullptr;
    uint64_t nHashCounter = 0;
};

// A data directory of its own (so the rules' log lines can be read back), the main network and
// an empty chain state; the clock override, the network and the chain state are reset after.
class CChainTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;

    void SetUp() override {
        UseTestNet(false);
        CTestChain::ResetGlobalChainState();
    }
    void TearDown() override {
        SetOverrideTime(0);
        fTestNet = false;
        CTestChain::ResetGlobalChainState();
    }

    // The log stays in the same directory: it follows "-testnet", which is not set.
    void UseTestNet(bool fTest) {
        fTestNet = fTest;
        SelectNetworkParams(fTest);
    }
    // What was logged so far.
    std::string Log() const { return dir.Log(); }
    // Forgets what was logged so far.
    void ClearLog() const { dir.ClearLog(); }
};

}  // namespace testchain
