#pragma once
// Choosing which of the wallet's unspent outputs pay for a new transaction: an exact coin, the
// small coins when they add up exactly, else the best of a randomised subset search and the
// smallest coin that covers target + CENT.

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

class CWalletTx;

// One spendable output: the wallet transaction holding it (not owned; valid while cs_wallet is
// held and mapWallet unchanged), the output's index and the transaction's depth when gathered.
struct CAvailableCoin {
    const CWalletTx* pWalletTx;
    int32_t nOutIndex;
    int32_t nDepth;
};

// A chosen coin; selections are ordered by the transaction object's address, then the index.
using CCoinRef = std::pair<const CWalletTx*, uint32_t>;
using CCoinSet = std::set<CCoinRef>;
// A candidate of the subset search: the output's value and the coin.
using CCoinCandidate = std::pair<int64_t, CCoinRef>;

// The change threshold of selection: the bound between candidates and larger coins and the
// second target of the subset search.
inline constexpr int64_t SELECTION_CHANGE_THRESHOLD = 1000000;

// Randomised search (the C library's rand(), never seeded here) for the subset of vCandidates
// whose total reaches nTargetValue with the least excess; vfBest flags it, nBest is its total.
// Starts from all candidates (total nTotalLower) and stops early at an exact total.
void FindBestSubset(const std::vector<CCoinCandidate>& vCandidates, int64_t nTotalLower, int64_t nTargetValue,
                    std::vector<char>& vfBest, int64_t& nBest, int nIterations = 1000);
