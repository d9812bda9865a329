#pragma once
// Creation of the node's long-running threads, and the frame every one of their entries runs in.

#include <atomic>
#include <functional>

// Starts pfnEntry(pArg) on a new detached thread that is never joined. On failure logs
// "Error: CreateThread() returned %d\n" with the system error code and returns false (nothing
// was started, pArg still belongs to the caller).
bool CreateDetachedThread(void (*pfnEntry)(void*), void* pArg);

// The random-depth prologue of the long-running thread entries: the entry calls itself again
// until its counter, drawn as 1..20 whenever it has run out, is used up, so that its body runs at
// a stack depth that differs from run to run. One counter per entry and thread. True while the
// entry should call itself once more. RunThreadEntry runs it for every entry.
bool ReenterForRandomDepth(int& nCounter);

// What becomes of an exception that escapes a thread's body.
enum class ThreadFailure {
    Rethrow,  // reported, then passed on: it ends the process
    Report,   // reported, and the entry returns
};

// The frame of every long-running network and RPC thread entry, on the thread itself: the
// random-depth prologue, the thread's name (SetThreadName), *pnRunning (when given) counted up
// for as long as fnBody runs and counted down again before an escaping exception is reported,
// and that exception reported for pszRoutine ("ThreadFoo()", through ReportException) and then
// handled as eFailure says. A body that counts itself in another way passes nullptr.
void RunThreadEntry(const char* pszThreadName, std::atomic<int>* pnRunning, const char* pszRoutine,
                    const std::function<void()>& fnBody, ThreadFailure eFailure = ThreadFailure::Rethrow);
