#pragma once
// Recursive locks for the node's shared state and the counting semaphore that limits outbound
// connections.
//
// Every named lock of the node (cs_main, cs_vNodes, cs_wallet, ...) is a CRecursiveMutex taken for
// the length of a scope through CScopedLock, usually written with the macros at the bottom:
//
//     LOCK(cs_main);                    // waits
//     TRY_LOCK(pnode->cs_vSend, lockSend);  // tries once
//     if (lockSend) { ... }
//
// Lock order is the callers' discipline; nothing here detects a wrong order.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A mutex that the thread holding it may take again; it is free once released as often as
// taken. Waiting has no time limit. Meets the Lockable requirements, so std::unique_lock and
// std::condition_variable_any work with it.
class CRecursiveMutex {
public:
    CRecursiveMutex() = default;
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    void lock() {
        mutex.lock();
        NoteTaken();
    }
    // Takes the mutex only if that is possible at once; the holding thread always can.
    bool try_lock() {
        if (!mutex.try_lock()) return false;
        NoteTaken();
        return true;
    }
    void unlock() {
        if (--nDepth == 0) idOwner.store(std::thread::id(), std::memory_order_relaxed);
        mutex.unlock();
    }
    // For assertions: the calling thread holds the mutex.
    bool IsHeldByCurrentThread() const { return idOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    void NoteTaken() {
        if (nDepth++ == 0) idOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    std::recursive_mutex mutex;
    // Changed only by the holder; other threads read idOwner to see it is not theirs.
    std::atomic<std::thread::id> idOwner{};
    int nDepth = 0;
};

// Holds one CRecursiveMutex for the length of a scope. With fTry it takes the mutex only if that
// is possible at once; Owns() tells whether it got it, and callers of the try form skip their
// work when it did not. The destructor releases the mutex once if it holds it, also while an
// exception passes. The name, file and line describe the acquisition site; they are accepted for
// every lock and have no effect.
class CScopedLock {
public:
    CScopedLock(CRecursiveMutex& mutexIn, const char* pszName, const char* pszFile, int nLine,
                bool fTry = false);
    ~CScopedLock();
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

    bool Owns() const { return fOwns; }
    explicit operator bool() const { return fOwns; }

private:
    CRecursiveMutex& mutex;
    bool fOwns;
};

// A count of free units (never below 0). Wait blocks while no unit is free; Post returns one unit
// and wakes one waiter. The count is guarded by a plain mutex of its own.
class CCountingSemaphore {
public:
    explicit CCountingSemaphore(int nInitialCount);
    CCountingSemaphore(const CCountingSemaphore&) = delete;
    CCountingSemaphore& operator=(const CCountingSemaphore&) = delete;

    // Blocks while the count is below 1, then takes one unit.
    void Wait();
    // Takes one unit and returns true when one is free; otherwise returns false at once.
    bool TryWait();
    // Returns one unit and wakes one waiter (after the mutex is released).
    void Post();

private:
    std::mutex mutex;
    std::condition_variable condition;
    int nCount;
};

// Scoped hold of at most one unit of a CCountingSemaphore. Not copyable: a unit moves between
// tokens only through MoveTo, so it is given back exactly once.
class CSemaphoreToken {
public:
    // A token bound to no semaphore; it holds nothing and its release does nothing.
    CSemaphoreToken() = default;
    // Without fTry waits until a unit is free and takes it; with fTry takes one only if one is free
    // at once. Holds() tells which.
    explicit CSemaphoreToken(CCountingSemaphore& semaphore, bool fTry = false);
    ~CSemaphoreToken() { Release(); }
    CSemaphoreToken(const CSemaphoreToken&) = delete;
    CSemaphoreToken& operator=(const CSemaphoreToken&) = delete;

    bool Holds() const { return fHaveGrant; }
    explicit operator bool() const { return fHaveGrant; }

    // Gives a held unit back to the semaphore; nothing when none is held. Safe to call again.
    void Release();

    // Hands this token's unit (and semaphore) to target: target first releases what it holds,
    // then takes over; this token is left holding nothing. Used to pass an outbound-connection
    // unit from the connecting thread to the new peer, so it comes back when the peer goes away.
    void MoveTo(CSemaphoreToken& target);

private:
    CCountingSemaphore* pSemaphore = nullptr;
    bool fHaveGrant = false;
};

#define TARMELON_CONCAT_INNER(a, b) a##b
#define TARMELON_CONCAT(a, b) TARMELON_CONCAT_INNER(a, b)

// Holds cs until the end of the enclosing scope.
#define LOCK(cs) CScopedLock TARMELON_CONCAT(lockScoped_, __COUNTER__)(cs, #cs, __FILE__, __LINE__)
// Holds cs1, then cs2, until the end of the enclosing scope.
#define LOCK2(cs1, cs2) \
    LOCK(cs1);          \
    LOCK(cs2)
// Declares a CScopedLock called name that tries cs once; test `name` before doing the work.
#define TRY_LOCK(cs, name) CScopedLock name(cs, #cs, __FILE__, __LINE__, true)
