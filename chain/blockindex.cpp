/*
 * Holds the shared chain state and the walks over it. The median time and the locator are gathered
 * backwards through pprev, while FindEntry looks hashes up in the map. Its answer depends on
 * pnextMain and pindexTip describing the same chain.
 */
#include "chain/blockindex.h"

#include <algorithm>

#include "chain/params.h"

CRecursiveMutex cs_main;

BlockIndexMap mapBlockIndex;
CBlockIndexEntry* pindexGenesis = nullptr;
CSharedPointer<CBlockIndexEntry> pindexTip;
uint256 hashBestChain;
int nBestHeight = -1;
CBigNum bnBestValidWork;
int64_t nBestReceivedTime = 0;
CBigNum bnBestInvalidWork;
std::atomic<unsigned int> nUpdateCounter{0};
CRunningMedian filterPeerHeights(5, 0);

namespace {
constexpr int nMedianTimeSpan = 11;
}

bool CBlockIndexEntry::IsOnBestChain() const { return pnextMain != nullptr || this == pindexTip.get(); }

int64_t CBlockIndexEntry::GetMedianTimePast() const {
    int64_t vTimes[nMedianTimeSpan];
    int nCount = 0;
    for (const CBlockIndexEntry* pindex = this; pindex && nCount < nMedianTimeSpan; pindex = pindex->pprev)
        vTimes[nCount++] = pindex->nTime;
    // The entry itself is counted, so nCount is at least 1 and the index below is in range.
    std::sort(vTimes, vTimes + nCount);
    return vTimes[nCount / 2];
}

void CChainLocator::SetFromEntry(const CBlockIndexEntry* pindex) {
    vBlockHashes.clear();
    int nStep = 1;
    while (pindex) {
        vBlockHashes.push_back(pindex->GetBlockHash());
        for (int i = 0; pindex && i < nStep; i++) pindex = pindex->pprev;
        // Doubling comes after the move, so the 11th hash still steps by 1: from height 29 the
        // list runs down to 18, then 16, 12, 4.
        if (vBlockHashes.size() > 10) nStep *= 2;
    }
    vBlockHashes.push_back(hashGenesisBlock);
}

CBlockIndexEntry* CChainLocator::FindEntry() const {
    for (const uint256& hash : vBlockHashes) {
        const auto it = mapBlockIndex.find(hash);
        if (it != mapBlockIndex.end() && it->second->IsOnBestChain()) return it->second;
    }
    return pindexGenesis;
}
