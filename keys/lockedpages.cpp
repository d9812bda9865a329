/*
 * Turns byte ranges into pages and keeps a count for each page in one map. LockRange and
 * UnlockRange derive the same pages from the same pointer and length, so a lock has to be undone
 * with the arguments it was made with. The mutex stays held during the platform calls, so a page's
 * count and its treatment by the system change together.
 */
#include "keys/lockedpages.h"

#include "platform/memory.h"

#include <cassert>

CLockedPageManager::CLockedPageManager(std::size_t nPageSizeIn) : nPageSize(nPageSizeIn) {
    // The masks below need a power of two: for 4096, ~(nPageSize - 1) clears the low 12 bits.
    assert(nPageSize > 0 && (nPageSize & (nPageSize - 1)) == 0);
}

CLockedPageManager& CLockedPageManager::Instance() {
    // Deliberately leaked: see the header.
    static CLockedPageManager* const pInstance = new CLockedPageManager(platform::PageSize());
    return *pInstance;
}

void CLockedPageManager::LockRange(const void* p, std::size_t n) {
    if (p == nullptr || n == 0) return;
    const std::uintptr_t nFirst = reinterpret_cast<std::uintptr_t>(p) & ~(nPageSize - 1);
    // Uses the last byte, not the end: with 4096-byte pages, 16 bytes at 0x1ff0 stay on page
    // 0x1000, while 32 bytes reach 0x2000.
    const std::uintptr_t nLast = (reinterpret_cast<std::uintptr_t>(p) + n - 1) & ~(nPageSize - 1);
    std::lock_guard<std::mutex> guard(mutex);
    for (std::uintptr_t nPage = nFirst;; nPage += nPageSize) {
        int& nCount = mapPageCounts[nPage];
        if (nCount++ == 0) {
            const void* pPage = reinterpret_cast<const void*>(nPage);
            platform::LockMemory(pPage, nPageSize);
            platform::ExcludeFromCoreDump(pPage, nPageSize);
        }
        // Tested by equality after the work, so a range on the topmost page ends before nPage
        // could wrap to zero.
        if (nPage == nLast) break;
    }
}

void CLockedPageManager::UnlockRange(const void* p, std::size_t n) {
    if (p == nullptr || n == 0) return;
    const std::uintptr_t nFirst = reinterpret_cast<std::uintptr_t>(p) & ~(nPageSize - 1);
    const std::uintptr_t nLast = (reinterpret_cast<std::uintptr_t>(p) + n - 1) & ~(nPageSize - 1);
    std::lock_guard<std::mutex> guard(mutex);
    for (std::uintptr_t nPage = nFirst;; nPage += nPageSize) {
        auto it = mapPageCounts.find(nPage);
        assert(it != mapPageCounts.end() && it->second > 0);
        if (it != mapPageCounts.end() && --it->second == 0) {
            // Undo both so the pages merge back into their neighbours' mappings; a long run
            // would otherwise split the heap into ever more mappings.
            const void* pPage = reinterpret_cast<const void*>(nPage);
            platform::UnlockMemory(pPage, nPageSize);
            platform::IncludeInCoreDump(pPage, nPageSize);
            // Erasing keeps the map's size usable as the number of held pages.
            mapPageCounts.erase(it);
        }
        if (nPage == nLast) break;
    }
}

int CLockedPageManager::GetPageLockCount(const void* p) const {
    const std::uintptr_t nPage = reinterpret_cast<std::uintptr_t>(p) & ~(nPageSize - 1);
    std::lock_guard<std::mutex> guard(mutex);
    auto it = mapPageCounts.find(nPage);
    return it == mapPageCounts.end() ? 0 : it->second;
}

std::size_t CLockedPageManager::GetLockedPageCount() const {
    std::lock_guard<std::mutex> guard(mutex);
    return mapPageCounts.size();
}
