#pragma once
// Memory services for secret material: keeping pages out of swap and out of core dumps.
// All functions work on the whole pages that touch [p, p + n); nothing here logs. Page locks
// are not counted by the system: the first unlock of a page releases it, whoever else still
// keeps a secret there. Callers that share pages count them (keys/lockedpages.h).

#include <cstddef>

namespace platform {

// The size of one memory page in bytes.
std::size_t PageSize();

// Locks the pages in physical memory. False when the system refused (for example a small
// RLIMIT_MEMLOCK); a refusal is not fatal, the memory stays usable.
bool LockMemory(const void* p, std::size_t n);

// Releases the page lock. False when the system refused.
bool UnlockMemory(const void* p, std::size_t n);

// Leaves the pages out of core dumps, or takes them into dumps again. False when refused.
bool ExcludeFromCoreDump(const void* p, std::size_t n);
bool IncludeInCoreDump(const void* p, std::size_t n);

}  // namespace platform
