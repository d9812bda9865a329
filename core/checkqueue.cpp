#include "core/checkqueue.h"

#include <algorithm>

#include "platform/thread.h"

namespace {

// Checks taken at once: enough to keep the lock rare when checks are cheap, few enough that a
// failure stops the others soon and the last batches spread over the threads.
constexpr size_t nMaxBatch = 8;

}  // namespace

void CCheckQueue::Start(int nWorkers) {
    std::lock_guard lockThreads(mutexThreads);
    JoinThreads();
    std::lock_guard lock(mutex);
    nThreads = nWorkers > 1 ? static_cast<size_t>(nWorkers - 1) : 0;
    vThreads.reserve(nThreads);
    for (size_t i = 0; i < nThreads; i++) vThreads.emplace_back([this] { WorkerLoop(); });
}

void CCheckQueue::Stop() {
    std::lock_guard lockThreads(mutexThreads);
    JoinThreads();
}

void CCheckQueue::JoinThreads() {
    {
        std::lock_guard lock(mutex);
        fStop = true;
    }
    cvWork.notify_all();
    for (std::thread& thread : vThreads) thread.join();
    vThreads.clear();
    std::lock_guard lock(mutex);
    nThreads = 0;
    nSignalled = 0;
    fStop = false;
}

size_t CCheckQueue::CountToWake(WakeFor wakeFor) {
    const size_t nWaiting = nIdle > nSignalled ? nIdle - nSignalled : 0;
    if (nWaiting == 0 || nNext >= nReady || nNext > nFirstFailed) return 0;
    const size_t nPending = nReady - nNext;
    size_t nWake = 0;
    switch (wakeFor) {
        case WakeFor::PUBLISHED:
            // Running threads wake the others as checks pile up: the publisher only starts the
            // first, so the wakes' system calls stay off its path.
            nWake = nBatchesRunning == 0 && nSignalled == 0 ? 1 : 0;
            break;
        case WakeFor::BACKLOG:
            nWake = nPending >= nMaxBatch ? 1 : 0;
            break;
        case WakeFor::LAST:
            nWake = std::min(nPending - 1, nWaiting);  // the caller runs one itself
            break;
    }
    nSignalled += nWake;
    return nWake;
}

void CCheckQueue::Wake(size_t nCount) {
    for (size_t i = 0; i < nCount; i++) cvWork.notify_one();
}

int CCheckQueue::GetWorkerCount() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(nThreads) + 1;
}

int CCheckQueue::GetIdleThreadCount() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(nIdle);
}

int CCheckQueue::GetProcessorCount() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

bool CCheckQueue::TakeBatch(size_t& nBegin, size_t& nEnd) {
    // Every check up to a known failure has been handed out: the rest are skipped.
    if (pjob == nullptr || nNext >= nReady || nNext > nFirstFailed) return false;
    const size_t nShare = (nReady - nNext) / (nThreads + 1);
    nBegin = nNext;
    nEnd = nNext + std::clamp<size_t>(nShare, 1, nMaxBatch);
    nNext = nEnd;
    nBatchesRunning++;
    return true;
}

void CCheckQueue::RunBatch(size_t nBegin, size_t nEnd) {
    for (size_t i = nBegin; i < nEnd && i <= nFirstFailed.load(std::memory_order_relaxed); i++) {
        // Escaping here, the exception would end the process on a thread, or leave the batch
        // counted as running on the caller, so that its control's destructor waited for ever.
        bool fPassed = false;
        std::exception_ptr pexcept;
        try {
            fPassed = pjob->RunCheck(i);
        } catch (...) {
            pexcept = std::current_exception();
        }
        if (!fPassed) {
            std::lock_guard lock(mutex);
            if (i < nFirstFailed.load(std::memory_order_relaxed)) {
                nFirstFailed.store(i, std::memory_order_relaxed);
                pexceptFirstFailed.swap(pexcept);  // one kept for a higher number is freed below
            }
            break;
        }
    }
}

void CCheckQueue::WorkerLoop() {
    platform::SetCurrentThreadName("tarmelon-check");
    std::unique_lock lock(mutex);
    while (!fStop) {
        size_t nBegin, nEnd;
        if (!TakeBatch(nBegin, nEnd)) {
            nIdle++;
            cvWork.wait(lock);
            nIdle--;
            if (nSignalled > 0) nSignalled--;  // spurious wakes make this an estimate
            continue;
        }
        const size_t nWake = CountToWake(WakeFor::BACKLOG);
        lock.unlock();
        Wake(nWake);
        RunBatch(nBegin, nEnd);
        lock.lock();
        if (--nBatchesRunning == 0) cvDone.notify_all();
    }
}

CCheckQueueControl::CCheckQueueControl(CCheckQueue& queueIn, CCheckJob& job) : queue(queueIn) {
    std::unique_lock lock(queue.mutex);
    queue.cvFree.wait(lock, [this] { return queue.pjob == nullptr; });
    queue.pjob = &job;
    queue.nReady = 0;
    queue.nNext = 0;
    queue.nFirstFailed = CCheckQueue::NONE;
    queue.pexceptFirstFailed = nullptr;
    queue.nBatchesRunning = 0;
}

CCheckQueueControl::~CCheckQueueControl() {
    try {
        Wait();
    } catch (...) {
        // A check's exception, rethrown once every batch had ended; the caller had it from its
        // own Wait, or is already leaving by another exception.
    }
    {
        std::lock_guard lock(queue.mutex);
        queue.pjob = nullptr;
        queue.pexceptFirstFailed = nullptr;
    }
    queue.cvFree.notify_one();
}

void CCheckQueueControl::Add(size_t nCount) {
    size_t nWake = 0;
    {
        std::lock_guard lock(queue.mutex);
        if (nCount <= queue.nReady) return;
        queue.nReady = nCount;
        nWake = queue.CountToWake(CCheckQueue::WakeFor::PUBLISHED);
    }
    // Outside the lock, so that a woken thread doesn't block on it at once.
    queue.Wake(nWake);
}

size_t CCheckQueueControl::Wait() {
    std::unique_lock lock(queue.mutex);
    const size_t nWake = queue.CountToWake(CCheckQueue::WakeFor::LAST);
    lock.unlock();
    queue.Wake(nWake);
    lock.lock();
    for (;;) {
        size_t nBegin, nEnd;
        if (queue.TakeBatch(nBegin, nEnd)) {
            lock.unlock();
            queue.RunBatch(nBegin, nEnd);
            lock.lock();
            queue.nBatchesRunning--;
            continue;
        }
        if (queue.nBatchesRunning == 0) {
            if (queue.pexceptFirstFailed) std::rethrow_exception(queue.pexceptFirstFailed);
            return queue.nFirstFailed;
        }
        queue.cvDone.wait(lock);
    }
}
