#pragma once
// Creation of the node's long-running threads.

// Starts pfnEntry(pArg) on a new detached thread that is never joined. On failure logs
// "Error: CreateThread() returned %d\n" with the system error code and returns false (nothing
// was started, pArg still belongs to the caller).
bool CreateDetachedThread(void (*pfnEntry)(void*), void* pArg);
