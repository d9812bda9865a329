/*
 * Keeps the window twice, in arrival order to know which value leaves and sorted to answer
 * queries; input rebuilds the sorted copy in full.
 */
#include "core/median.h"

#include <algorithm>

CRunningMedian::CRunningMedian(size_t nCapacityIn, int64_t nInitial)
    : nCapacity(std::max<size_t>(nCapacityIn, 1)), vValues{nInitial}, vSorted{nInitial} {}

void CRunningMedian::input(int64_t n) {
    if (vValues.size() == nCapacity) vValues.pop_front();
    vValues.push_back(n);
    vSorted.assign(vValues.begin(), vValues.end());
    std::sort(vSorted.begin(), vSorted.end());
}

int64_t CRunningMedian::median() const { return vSorted.empty() ? 0 : vSorted[vSorted.size() / 2]; }
