#include "chain/pow.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "chain/params.h"
#include "core/bignum.h"
#include "core/globals.h"
#include "core/log.h"

namespace {

// Stays on in release builds: a retarget over a broken index must not go on with a null entry.
[[noreturn]] void FailMissingAncestor() {
    DebugPrintf("GetNextWorkRequiredV1() : assertion \"pindexFirst\" failed\n");
    std::fprintf(stderr, "Assertion failed: pindexFirst\n");
    std::abort();
}

// The interval rule of GetNextWorkRequiredV1; its retarget lines only with fLog.
uint32_t ComputeNextWorkV1(const CBlockIndexEntry* pindexLast, uint32_t nCandidateTime, bool fLog);

// What the last logged call computed from: a block producer asks again for the same tip every
// few hundred nonces, and only a new tip or a new answer is worth a line.
struct CRetargetLogKey {
    uint256 hashLast;
    int nLastHeight = 0;
    uint32_t nLastTime = 0;
    uint32_t nLastBits = 0;
    uint32_t nResult = 0;
    bool operator==(const CRetargetLogKey&) const = default;
};

// True when this answer differs from the last one logged.
bool IsNewRetargetAnswer(const CBlockIndexEntry* pindexLast, uint32_t nResult) {
    static std::mutex* pmutex = new std::mutex;  // never destroyed: miners may call at exit
    static CRetargetLogKey* plast = new CRetargetLogKey;
    const CRetargetLogKey key{pindexLast->GetBlockHash(), pindexLast->nChainHeight, pindexLast->nTime,
                              pindexLast->nBits, nResult};
    std::lock_guard<std::mutex> lock(*pmutex);
    if (*plast == key) return false;
    *plast = key;
    return true;
}

int64_t MinimumTimespan(int nLastHeight) {
    if (nLastHeight >= nMinTimespanQuarterHeight) return nMinTimespanQuarter;
    if (nLastHeight >= nMinTimespanEighthHeight) return nMinTimespanEighth;
    return nMinTimespanSixteenth;
}

}  // namespace

uint32_t GetNextWorkRequired(const CBlockIndexEntry* pindexLast, uint32_t nCandidateTime) {
    const int nNewHeight = pindexLast->nChainHeight + 1;
    if (nNewHeight < nPowSwitchHeight) {
        const uint32_t nResult = ComputeNextWorkV1(pindexLast, nCandidateTime, false);
        if (IsNewRetargetAnswer(pindexLast, nResult)) {
            DebugPrintf("height %d, retarget V1\n", nNewHeight);
            // Once more with its own lines, which only an interval retarget writes.
            if (nNewHeight % nRetargetInterval == 0) ComputeNextWorkV1(pindexLast, nCandidateTime, true);
        }
        return nResult;
    }
    if (nNewHeight == nPowSwitchHeight) return bnPowLimit.GetCompactBits();
    const uint32_t nResult = GetNextWorkRequiredV2(pindexLast);
    if (IsNewRetargetAnswer(pindexLast, nResult)) DebugPrintf("height %d, retarget V2\n", nNewHeight);
    return nResult;
}

uint32_t GetNextWorkRequiredV1(const CBlockIndexEntry* pindexLast, uint32_t nCandidateTime) {
    return ComputeNextWorkV1(pindexLast, nCandidateTime, true);
}

namespace {

uint32_t ComputeNextWorkV1(const CBlockIndexEntry* pindexLast, uint32_t nCandidateTime, bool fLog) {
    const uint32_t nLimit = bnPowLimit.GetCompactBits();
    if (pindexLast == nullptr) return nLimit;

    const int nNewHeight = pindexLast->nChainHeight + 1;
    if (nNewHeight % nRetargetInterval != 0) {
        if (!fTestNet) return pindexLast->nBits;
        // A test-network block long after its parent may use the limit; otherwise it keeps the
        // work of the last block that was not such a limit block.
        if (static_cast<int64_t>(nCandidateTime) >
            static_cast<int64_t>(pindexLast->nTime) + nTestNetGraceSeconds)
            return nLimit;
        const CBlockIndexEntry* pindex = pindexLast;
        while (pindex->pprev && pindex->nChainHeight % nRetargetInterval != 0 && pindex->nBits == nLimit)
            pindex = pindex->pprev;
        return pindex->nBits;
    }

    // The first interval starts at the genesis block, so it has one span less.
    const int nSpans = pindexLast->nChainHeight == nRetargetInterval - 1 ? nRetargetInterval - 1
                                                                          : nRetargetInterval;
    const CBlockIndexEntry* pindexFirst = pindexLast;
    for (int i = 0; pindexFirst && i < nSpans; i++) pindexFirst = pindexFirst->pprev;
    if (pindexFirst == nullptr) FailMissingAncestor();

    int64_t nActualTimespan = static_cast<int64_t>(pindexLast->nTime) - static_cast<int64_t>(pindexFirst->nTime);
    if (fLog) DebugPrintf("  nActualTimespan = %" PRId64 "  before bounds\n", nActualTimespan);
    const int64_t nMinTimespan = MinimumTimespan(pindexLast->nChainHeight);
    if (nActualTimespan < nMinTimespan) nActualTimespan = nMinTimespan;
    if (nActualTimespan > nMaxActualTimespan) nActualTimespan = nMaxActualTimespan;

    CBigNum bnOld;
    bnOld.SetCompactBits(pindexLast->nBits);
    CBigNum bnNew = bnOld * CBigNum(nActualTimespan) / CBigNum(nTargetTimespan);
    if (bnNew > bnPowLimit) bnNew = bnPowLimit;
    const uint32_t nNewBits = bnNew.GetCompactBits();

    if (fLog) {
        DebugPrintf("GetNextWorkRequired RETARGET\n");
        DebugPrintf("nTargetTimespan = %" PRId64 "    nActualTimespan = %" PRId64 "\n", nTargetTimespan,
                    nActualTimespan);
        DebugPrintf("Before: %08x  %s\n", pindexLast->nBits, bnOld.ToUint256().ToHex().c_str());
        DebugPrintf("After:  %08x  %s\n", nNewBits, bnNew.ToUint256().ToHex().c_str());
    }
    return nNewBits;
}

}  // namespace

uint32_t GetNextWorkRequiredV2(const CBlockIndexEntry* pindexLast) {
    if (pindexLast == nullptr || pindexLast->pprev == nullptr || pindexLast->pprev->pprev == nullptr)
        return bnPowLimit.GetCompactBits();

    int64_t nSpacing = static_cast<int64_t>(pindexLast->nTime) - static_cast<int64_t>(pindexLast->pprev->nTime);
    if (nSpacing < 0) nSpacing = 0;

    CBigNum bnNew;
    bnNew.SetCompactBits(pindexLast->nBits);
    bnNew = bnNew * CBigNum(nPerBlockBase + 2 * nSpacing) / CBigNum(nPerBlockDivisor);
    if (bnNew > bnPowLimit) bnNew = bnPowLimit;
    return bnNew.GetCompactBits();
}

bool CheckProofOfWork(const uint256& hash, uint32_t nBits) {
    CBigNum bnTarget;
    bnTarget.SetCompactBits(nBits);
    if (bnTarget <= CBigNum(0) || bnTarget > bnPowLimit)
        return LogError("CheckProofOfWork() : nBits below minimum work");
    if (hash > bnTarget.ToUint256()) return LogError("CheckProofOfWork() : hash doesn't match nBits");
    return true;
}

uint32_t GetMinimumWorkAfter(uint32_t nBase, int64_t nElapsed) {
    if (fTestNet && nElapsed > nTestNetGraceSeconds) return bnPowLimit.GetCompactBits();

    CBigNum bnResult;
    bnResult.SetCompactBits(nBase);
    const CBigNum bnFactor(nMinimumWorkFactor);
    // A target of zero or below never grows toward the limit; multiplying it would only make
    // the loop run (and a negative number grow) for as long as the elapsed time lasts.
    const CBigNum bnZero(0);
    while (nElapsed > 0 && bnResult < bnPowLimit && bnResult > bnZero) {
        bnResult *= bnFactor;
        nElapsed -= nMinimumWorkStep;
    }
    if (bnResult > bnPowLimit) bnResult = bnPowLimit;
    return bnResult.GetCompactBits();
}

CBigNum CBlockIndexEntry::GetWork() const {
    CBigNum bnTarget;
    bnTarget.SetCompactBits(nBits);
    if (bnTarget <= CBigNum(0)) return CBigNum(0);
    return (CBigNum(1) << 256) / (bnTarget + CBigNum(1));
}
