#pragma once
// Creation of the node's long-running threads.

// Starts pfnEntry(pArg) on a new detached thread that is never joined. On failure logs
// "Error: CreateThread() returned %d\n" with the system error code and returns false (nothing
// was started, pArg still belongs to the caller).
bool CreateDetachedThread(void (*pfnEntry)(void*), void* pArg);

// The random-depth prologue of the long-running network and RPC thread entries: the entry calls
// itself again until its counter, drawn as 1..20 whenever it has run out, is used up, so that its
// body runs at a stack depth that differs from run to run. One counter per entry and thread:
//     void ThreadFoo(void* pArg) {
//         static thread_local int nDepth = 0;
//         if (ReenterForRandomDepth(nDepth)) return ThreadFoo(pArg);
//         ...
// True while the entry should call itself once more.
bool ReenterForRandomDepth(int& nCounter);
