#pragma once
// CRecentSet: a set that remembers at most a fixed number of items and forgets the oldest
// inserted first, so per-peer memory of what a peer knows stays bounded. No lock of its own:
// the owner guards it.

#include <cstddef>
#include <deque>
#include <set>

template <typename T>
class CRecentSet {
public:
    // nMaxSize 0 means no bound.
    explicit CRecentSet(size_t nMaxSizeIn = 0) : nMaxSize(nMaxSizeIn) {}

    size_t size() const { return setItems.size(); }
    bool empty() const { return setItems.empty(); }
    bool contains(const T& item) const { return setItems.count(item) != 0; }
    size_t count(const T& item) const { return setItems.count(item); }

    // Adds item unless present; when the bound is reached the oldest inserted item goes first.
    // True when item was added.
    bool insert(const T& item) {
        if (setItems.count(item)) return false;
        if (nMaxSize != 0 && setItems.size() >= nMaxSize) EraseOldest();
        setItems.insert(item);
        queueItems.push_back(item);
        return true;
    }

    size_t max_size() const { return nMaxSize; }
    // Forgets the oldest items until at most nMaxSizeIn remain (0: no bound from now on).
    void max_size(size_t nMaxSizeIn) {
        nMaxSize = nMaxSizeIn;
        if (nMaxSize != 0)
            while (setItems.size() > nMaxSize) EraseOldest();
    }

    void clear() {
        setItems.clear();
        queueItems.clear();
    }

private:
    void EraseOldest() {
        setItems.erase(queueItems.front());
        queueItems.pop_front();
    }

    std::set<T> setItems;
    std::deque<T> queueItems;  // insertion order
    size_t nMaxSize;
};
