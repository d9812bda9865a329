/*
 * Rounds a byte range out to whole pages and passes that span to one system call, mlock, munlock
 * or madvise, reporting only whether the system accepted it.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {
namespace {

// The page-aligned start and length covering [p, p + n).
void PageSpan(const void* p, std::size_t n, void*& pStart, std::size_t& nLength) {
    const std::uintptr_t nPage = PageSize();
    // Rounding with a mask needs a page size that is a power of two. With 4096-byte pages, 10
    // bytes at address 4091 run from 0 to 8192, two pages.
    const std::uintptr_t nBegin = reinterpret_cast<std::uintptr_t>(p) & ~(nPage - 1);
    const std::uintptr_t nEnd = (reinterpret_cast<std::uintptr_t>(p) + n + nPage - 1) & ~(nPage - 1);
    pStart = reinterpret_cast<void*>(nBegin);
    nLength = nEnd - nBegin;
}

}  // namespace

std::size_t PageSize() {
    static const std::size_t nPageSize = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
    }();
    return nPageSize;
}

bool LockMemory(const void* p, std::size_t n) {
    // Without this exit an empty range at an unaligned address would still cover a page: address 5
    // gives 0 to 4096.
    if (n == 0) return true;
    void* pStart;
    std::size_t nLength;
    PageSpan(p, n, pStart, nLength);
    return mlock(pStart, nLength) == 0;
}

bool UnlockMemory(const void* p, std::size_t n) {
    if (n == 0) return true;
    void* pStart;
    std::size_t nLength;
    PageSpan(p, n, pStart, nLength);
    return munlock(pStart, nLength) == 0;
}

bool ExcludeFromCoreDump(const void* p, std::size_t n) {
    if (n == 0) return true;
    void* pStart;
    std::size_t nLength;
    PageSpan(p, n, pStart, nLength);
    return madvise(pStart, nLength, MADV_DONTDUMP) == 0;
}

bool IncludeInCoreDump(const void* p, std::size_t n) {
    if (n == 0) return true;
    void* pStart;
    std::size_t nLength;
    PageSpan(p, n, pStart, nLength);
    return madvise(pStart, nLength, MADV_DODUMP) == 0;
}

}  // namespace platform
