#include "core/threads.h"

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
