/*
 * Chooses which of the wallet's unspent outputs fund a payment. The spendable outputs are gathered
 * once, then selection runs over them with depth requirements that loosen after each failure.
 * Selection takes an exact match first; otherwise it weighs a random search over the smaller coins
 * against the single smallest larger coin, trying to avoid leaving change below
 * SELECTION_CHANGE_THRESHOLD.
 */
#include "wallet/coinselect.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/encoding.h"
#include "core/log.h"
#include "chain/txcheck.h"
#include "core/random.h"
#include "wallet/wallet.h"

// Expects nTotalLower to be the sum of vCandidates and at least nTargetValue: the starting answer
// is every coin, and it stands if no round finds a smaller sum.
void FindBestSubset(const std::vector<CCoinCandidate>& vCandidates, int64_t nTotalLower, int64_t nTargetValue,
                    std::vector<char>& vfBest, int64_t& nBest, int nIterations) {
    vfBest.assign(vCandidates.size(), true);
    nBest = nTotalLower;
    std::vector<char> vfIncluded;
    for (int nRep = 0; nRep < nIterations && nBest != nTargetValue; nRep++) {
        vfIncluded.assign(vCandidates.size(), false);
        int64_t nTotal = 0;
        bool fReachedTarget = false;
        // The first pass takes coins by coin flip; the second adds the skipped ones, and runs only
        // if the first fell short.
        for (int nPass = 0; nPass < 2 && !fReachedTarget; nPass++) {
            for (size_t i = 0; i < vCandidates.size(); i++) {
                if (nPass == 0 ? (std::rand() & 1) == 0 : vfIncluded[i]) continue;
                nTotal += vCandidates[i].first;
                vfIncluded[i] = true;
                if (nTotal >= nTargetValue) {
                    fReachedTarget = true;
                    if (nTotal < nBest) {
                        nBest = nTotal;
                        vfBest = vfIncluded;
                    }
                    // Dropping the coin that reached the target lets later, smaller ones try its
                    // place. With 7, 5, 3 and target 8, taking 7 and 5 records 12; without the 5,
                    // adding 3 records 10. A round that skips 7 finds 8 exactly and ends the
                    // search.
                    nTotal -= vCandidates[i].first;
                    vfIncluded[i] = false;
                }
            }
        }
    }
}

// The results point into mapWallet, so they are usable only while those entries exist.
void CWallet::GetAvailableCoins(std::vector<CAvailableCoin>& vCoinsOut, bool fOnlyConfirmed) const {
    vCoinsOut.clear();
    LOCK(cs_wallet);
    for (const auto& [hash, wtx] : mapWallet) {
        if (!IsFinalNow(wtx)) continue;
        if (fOnlyConfirmed && !wtx.IsConfirmed()) continue;
        if (wtx.IsCoinbase() && wtx.GetBlocksUntilMature() > 0) continue;
        for (uint32_t i = 0; i < wtx.vout.size(); i++) {
            // An index beyond the end of vfSpent counts as unspent.
            if (i < wtx.vfSpent.size() && wtx.vfSpent[i]) continue;
            if (!IsMine(wtx.vout[i]) || wtx.vout[i].nValue < nMinInput) continue;
            vCoinsOut.push_back({&wtx, static_cast<int32_t>(i), wtx.GetConfirmations()});
        }
    }
}

bool CWallet::SelectCoins(int64_t nTargetValue, int nMinDepthFromMe, int nMinDepthOthers,
                          std::vector<CAvailableCoin> vCoins, CCoinSet& setCoinsOut, int64_t& nValueOut) const {
    setCoinsOut.clear();
    nValueOut = 0;
    CCoinCandidate coinLowestLarger{std::numeric_limits<int64_t>::max(), {nullptr, 0}};
    std::vector<CCoinCandidate> vCandidates;
    int64_t nTotalLower = 0;

    // Shuffles the by-value copy, so chance decides which of several equal coins is met first.
    for (size_t i = 1; i < vCoins.size(); i++)
        std::swap(vCoins[i], vCoins[GetRandomIntBelow(static_cast<int>(i) + 1)]);

    for (const CAvailableCoin& coin : vCoins) {
        const CWalletTx& wtx = *coin.pWalletTx;
        // A positive debit means the transaction spent the wallet's own coins, so the depth for
        // own transactions applies.
        const int nMinDepth = !wtx.vin.empty() && wtx.GetCachedDebit() > 0 ? nMinDepthFromMe : nMinDepthOthers;
        if (coin.nDepth < nMinDepth) continue;
        const int64_t nValue = wtx.vout[coin.nOutIndex].nValue;
        const CCoinCandidate candidate{nValue, {&wtx, static_cast<uint32_t>(coin.nOutIndex)}};
        if (nValue == nTargetValue) {
            setCoinsOut.insert(candidate.second);
            nValueOut = nValue;
            return true;
        }
        // Larger coins compete for one slot, whose null pointer means that none was found.
        if (nValue < nTargetValue + SELECTION_CHANGE_THRESHOLD) {
            vCandidates.push_back(candidate);
            nTotalLower += nValue;
        } else if (nValue < coinLowestLarger.first) {
            coinLowestLarger = candidate;
        }
    }

    const auto TakeAll = [&](const std::vector<CCoinCandidate>& vTaken) {
        for (const CCoinCandidate& candidate : vTaken) {
            setCoinsOut.insert(candidate.second);
            nValueOut += candidate.first;
        }
        return true;
    };
    if (nTotalLower == nTargetValue) return TakeAll(vCandidates);
    if (nTotalLower < nTargetValue) {
        if (!coinLowestLarger.second.first) return false;
        return TakeAll({coinLowestLarger});
    }

    std::sort(vCandidates.begin(), vCandidates.end(),
              [](const CCoinCandidate& a, const CCoinCandidate& b) { return a.first > b.first; });
    std::vector<char> vfBest;
    int64_t nBest = 0;
    FindBestSubset(vCandidates, nTotalLower, nTargetValue, vfBest, nBest, 1000);
    // Without an exact match, searches again for a sum that leaves at least the threshold as
    // change; this overwrites the first result.
    if (nBest != nTargetValue && nTotalLower >= nTargetValue + SELECTION_CHANGE_THRESHOLD)
        FindBestSubset(vCandidates, nTotalLower, nTargetValue + SELECTION_CHANGE_THRESHOLD, vfBest, nBest, 1000);

    // With target 100 and threshold 10, a best subset of 105 would leave change of 5, so a larger
    // coin of 130 wins. Against a subset of 120, a larger coin of 115 wins for being no bigger,
    // while 130 loses.
    if (coinLowestLarger.second.first &&
        ((nBest != nTargetValue && nBest < nTargetValue + SELECTION_CHANGE_THRESHOLD) ||
         coinLowestLarger.first <= nBest))
        return TakeAll({coinLowestLarger});

    std::string strLine = "SelectCoins() best subset: ";
    for (size_t i = 0; i < vCandidates.size(); i++) {
        if (!vfBest[i]) continue;
        setCoinsOut.insert(vCandidates[i].second);
        nValueOut += vCandidates[i].first;
        strLine += FormatAmount(vCandidates[i].first) + " ";
    }
    DebugPrintf("%stotal %s\n", strLine.c_str(), FormatAmount(nBest).c_str());
    return true;
}

// Each attempt clears the outputs first, so a failed one leaves nothing behind. The last accepts
// own coins at depth 0, but only those IsConfirmed let through.
bool CWallet::SelectCoinsWithFallback(int64_t nTargetValue, CCoinSet& setCoinsOut, int64_t& nValueOut) const {
    std::vector<CAvailableCoin> vCoins;
    GetAvailableCoins(vCoins, true);
    return SelectCoins(nTargetValue, 1, 6, vCoins, setCoinsOut, nValueOut) ||
           SelectCoins(nTargetValue, 1, 1, vCoins, setCoinsOut, nValueOut) ||
           SelectCoins(nTargetValue, 0, 1, vCoins, setCoinsOut, nValueOut);
}
