#include "core/threads.h"

#include "core/log.h"
#include "platform/thread.h"

bool CreateDetachedThread(void (*pfnEntry)(void*), void* pArg) {
    const int nError = platform::StartDetachedThread(pfnEntry, pArg);
    if (nError != 0) {
        DebugPrintf("Error: CreateThread() returned %d\n", nError);
        return false;
    }
    return true;
}
