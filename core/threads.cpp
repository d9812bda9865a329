#include "core/threads.h"

#include "core/datadir.h"
#include "core/log.h"
#include "core/random.h"
#include "platform/thread.h"

bool CreateDetachedThread(void (*pfnEntry)(void*), void* pArg) {
    const int nError = platform::StartDetachedThread(pfnEntry, pArg);
    if (nError != 0) {
        DebugPrintf("Error: CreateThread() returned %d\n", nError);
        return false;
    }
    return true;
}

bool ReenterForRandomDepth(int& nCounter) {
    if (nCounter <= 0) nCounter = 1 + GetRandomIntBelow(20);
    return --nCounter > 0;
}

namespace {

// Counts a thread in its slot while it lives; the count drops during unwinding, so before the
// exception is reported.
class CRunningCount {
public:
    explicit CRunningCount(std::atomic<int>* pnRunningIn) : pnRunning(pnRunningIn) {
        if (pnRunning) ++*pnRunning;
    }
    ~CRunningCount() {
        if (pnRunning) --*pnRunning;
    }
    CRunningCount(const CRunningCount&) = delete;
    CRunningCount& operator=(const CRunningCount&) = delete;

private:
    std::atomic<int>* pnRunning;
};

void RunCountedBody(std::atomic<int>* pnRunning, const std::function<void()>& fnBody) {
    CRunningCount count(pnRunning);
    fnBody();
}

}  // namespace

void RunThreadEntry(const char* pszThreadName, std::atomic<int>* pnRunning, const char* pszRoutine,
                    const std::function<void()>& fnBody, ThreadFailure eFailure) {
    static thread_local int nDepth = 0;
    if (ReenterForRandomDepth(nDepth)) {
        RunThreadEntry(pszThreadName, pnRunning, pszRoutine, fnBody, eFailure);
        // Something after the call, so the compiler can't turn the call into a jump and the
        // depth is real.
        asm volatile("" ::: "memory");
        return;
    }
    SetThreadName(pszThreadName);
    try {
        RunCountedBody(pnRunning, fnBody);
    } catch (const std::exception& e) {
        if (eFailure == ThreadFailure::Rethrow) ReportExceptionAndRethrow(&e, pszRoutine);
        ReportException(&e, pszRoutine);
    } catch (...) {
        if (eFailure == ThreadFailure::Rethrow) ReportExceptionAndRethrow(nullptr, pszRoutine);
        ReportException(nullptr, pszRoutine);
    }
}
