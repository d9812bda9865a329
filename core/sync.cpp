/*
 * Each holder keeps one flag saying whether it owes a release. A failed try leaves it false, so
 * the destructor gives nothing back. Tokens change the semaphore's count only through its own
 * calls.
 */
#include "core/sync.h"

CScopedLock::CScopedLock(CRecursiveMutex& mutexIn, const char*, const char*, int, bool fTry)
    : mutex(mutexIn) {
    if (fTry) {
        fOwns = mutex.try_lock();
    } else {
        mutex.lock();
        fOwns = true;
    }
}

CScopedLock::~CScopedLock() {
    if (fOwns) mutex.unlock();
}

// A start of -3 becomes 0, so one Post, not four, lets the first Wait through.
CCountingSemaphore::CCountingSemaphore(int nInitialCount) : nCount(nInitialCount < 0 ? 0 : nInitialCount) {}

void CCountingSemaphore::Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // Rechecked under the mutex after every wake: a TryWait may have taken the unit first.
    condition.wait(lock, [this] { return nCount >= 1; });
    --nCount;
}

bool CCountingSemaphore::TryWait() {
    std::lock_guard<std::mutex> lock(mutex);
    if (nCount < 1) return false;
    --nCount;
    return true;
}

void CCountingSemaphore::Post() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++nCount;
    }
    condition.notify_one();
}

CSemaphoreToken::CSemaphoreToken(CCountingSemaphore& semaphore, bool fTry) : pSemaphore(&semaphore) {
    if (fTry) {
        fHaveGrant = pSemaphore->TryWait();
    } else {
        pSemaphore->Wait();
        fHaveGrant = true;
    }
}

void CSemaphoreToken::Release() {
    if (!fHaveGrant) return;
    fHaveGrant = false;
    pSemaphore->Post();
}

void CSemaphoreToken::MoveTo(CSemaphoreToken& target) {
    // Otherwise Release would give back the very unit being kept.
    if (&target == this) return;
    target.Release();
    target.pSemaphore = pSemaphore;
    target.fHaveGrant = fHaveGrant;
    fHaveGrant = false;
}
