/*
 * Judges sync state from the current tip and the heights peers announced. Nothing here is told
 * when the tip changes: the first IsDownloadingBlocks call to meet a new tip starts its settling
 * time, and later calls from any thread measure from that shared moment.
 */
#include "chain/download.h"

#include <algorithm>
#include <mutex>

#include "chain/blockindex.h"
#include "chain/checkpoints.h"
#include "chain/params.h"
#include "core/clock.h"

namespace {

// The tip the download state last saw and when it first saw it.
std::mutex mutexLastTip;
const CBlockIndexEntry* pindexLastTip = nullptr;
int64_t nLastTipSeenTime = 0;

}  // namespace

bool IsDownloadingBlocks() {
    // One read of the tip; its height and time never change afterwards.
    const CBlockIndexEntry* pindex = pindexTip.get();
    if (pindex == nullptr) return true;
    if (pindex->nChainHeight < GetCheckpointHeightEstimate()) return true;

    const int64_t nNow = GetUnixTime();
    int64_t nSeen;
    {
        std::lock_guard<std::mutex> lock(mutexLastTip);
        // Just the last tip is remembered, so going back to an earlier one restarts the window.
        if (pindex != pindexLastTip) {
            pindexLastTip = pindex;
            nLastTipSeenTime = nNow;
        }
        nSeen = nLastTipSeenTime;
    }
    return nNow - nSeen < nDownloadTipSettleSeconds &&
           static_cast<int64_t>(pindex->nTime) < nNow - nDownloadTipAge;
}

int GetPeerHeightMedian() {
    int64_t nMedian;
    {
        LOCK(cs_main);
        // This is a reference into the filter, so cs_main stays held until the median is computed.
        const std::vector<int64_t>& vSorted = filterPeerHeights.sorted();
        const size_t nCount = vSorted.size();
        if (nCount == 0)
            nMedian = 0;
        else if (nCount % 2 == 1)
            nMedian = vSorted[nCount / 2];
        else
            nMedian = (vSorted[nCount / 2 - 1] + vSorted[nCount / 2]) / 2;
    }
    return std::max(static_cast<int>(nMedian), GetCheckpointHeightEstimate());
}
