#pragma once
// CRunningMedian: the median of the most recent values of a stream. Holds at most nCapacity
// values in arrival order; a new value pushes out the oldest once the window is full. A plain
// value without a lock: its owner serialises access.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class CRunningMedian {
public:
    // A window of nCapacity (at least 1) values that starts with the single value nInitial.
    CRunningMedian(size_t nCapacity, int64_t nInitial);

    // Appends n, dropping the oldest value first when the window is full.
    void input(int64_t n);
    // The number of values held.
    size_t size() const { return vSorted.size(); }
    // The element at index size() / 2 of the sorted values: the middle one for an odd count, the
    // upper of the two middle ones for an even count; 0 for an empty window.
    int64_t median() const;
    // The values held, ascending.
    const std::vector<int64_t>& sorted() const { return vSorted; }

private:
    size_t nCapacity;
    std::deque<int64_t> vValues;  // arrival order
    std::vector<int64_t> vSorted;
};
