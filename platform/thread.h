#pragma once
// Threads on the host operating system: creation of detached threads, naming, sleeping and
// scheduling priority. Nothing here logs; callers report failures in their own words.

#include <cstdint>

namespace platform {

// Every thread gets at least this much stack: a proof-of-work check keeps its 128 KiB scrypt
// scratchpad on the stack of whichever thread runs it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t THREAD_STACK_SIZE = 16u << 20;  // sanitizer frames are larger
#else
inline constexpr std::size_t THREAD_STACK_SIZE = 2u << 20;
#endif

// Starts pfnEntry(pArg) on a new detached thread that is never joined.
// Returns 0 on success, otherwise the system error code (nothing was started).
int StartDetachedThread(void (*pfnEntry)(void*), void* pArg);

// Names the calling thread as the system shows it; Linux keeps the first 15 characters.
void SetCurrentThreadName(const char* pszName);

// Blocks the calling thread for at least nMillis milliseconds (nothing for nMillis <= 0).
void SleepMillis(int64_t nMillis);

// Lowest: nice 19; BelowNormal: one step below normal, nice 1; Normal: nice 0.
enum class ThreadPriority { Lowest, BelowNormal, Normal };

// Sets the scheduling priority of the calling thread. Returns false when the system refused;
// a refusal is harmless (the thread keeps its priority).
bool SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace platform
