#pragma once
// Page locking for secret material. The system does not count page locks (one unlock releases
// a page however many secrets share it), so every lock goes through the one counting manager
// here: a page stays locked and out of core dumps while at least one live secret touches it.

#include "core/cleanse.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

// Counts, per page, the live locked ranges that touch it. The first range on a page locks it
// in physical memory and excludes it from core dumps; the last one to go releases both.
// A lock the system refuses (small RLIMIT_MEMLOCK) is counted all the same and not reported:
// the secret is still usable, merely swappable. Thread-safe; guarded by its own mutex.
class CLockedPageManager {
public:
    explicit CLockedPageManager(std::size_t nPageSizeIn);
    CLockedPageManager(const CLockedPageManager&) = delete;
    CLockedPageManager& operator=(const CLockedPageManager&) = delete;

    // The process-wide manager that locked_allocator and CSecretCipher use. Never destroyed,
    // so secrets held by static objects may still be released during process exit.
    static CLockedPageManager& Instance();

    // Adds one range [p, p + n) to the count of every page it touches; n == 0 does nothing.
    void LockRange(const void* p, std::size_t n);
    // Removes a range added by LockRange; the pages whose count drops to zero are released.
    void UnlockRange(const void* p, std::size_t n);

    // The number of live ranges touching the page that holds p (0: not locked by us).
    int GetPageLockCount(const void* p) const;
    // The number of pages currently held locked.
    std::size_t GetLockedPageCount() const;

private:
    const std::uintptr_t nPageSize;
    mutable std::mutex mutex;
    std::map<std::uintptr_t, int> mapPageCounts;  // page start -> live ranges; guarded by mutex
};
