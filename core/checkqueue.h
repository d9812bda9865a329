#pragma once
// A pool of worker threads that runs numbered, independent checks for one caller at a time and
// tells the caller the lowest-numbered check that failed.
//
// The caller describes its checks with a CCheckJob, publishes them in number order as they
// become ready (CCheckQueueControl::Add) and waits for them (CCheckQueueControl::Wait), running
// checks itself while it waits. Checks are handed out in number order; once a check has failed,
// those numbered above it are skipped, while every one below it still runs. So the lowest
// failing number is the same whatever the pool's size and the threads' timing, and a pool of
// size 1 (no threads: the caller alone) runs exactly the checks up to the first failure.
//
// A check that throws counts as failed at its number, and once no batch runs the caller gets the
// exception instead of that number, so the outcome is the one running the checks in order on the
// caller would give, whatever thread the check ran on.
//
// The queue holds no storage per check: the job owns its checks, so the bound on pending checks
// is the job's own (a block's inputs, bounded by the block size limit).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

// The checks of one job. RunCheck may be called on any of the pool's threads or the caller's, at
// most once per number, with no lock of the queue held. It may throw (see above).
class CCheckJob {
public:
    virtual bool RunCheck(size_t nIndex) = 0;

protected:
    ~CCheckJob() = default;
};

// The pool. Its threads start with Start and end with Stop (or the destructor); without threads
// every job runs on its caller. Thread-safe; one job at a time is served, further callers wait
// for their turn.
class CCheckQueue {
public:
    static constexpr size_t NONE = std::numeric_limits<size_t>::max();

    CCheckQueue() = default;
    ~CCheckQueue() { Stop(); }
    CCheckQueue(const CCheckQueue&) = delete;
    CCheckQueue& operator=(const CCheckQueue&) = delete;

    // Makes the pool nWorkers strong, the caller of a job counted as one: starts nWorkers - 1
    // threads (none for nWorkers <= 1). Threads already running are stopped first.
    void Start(int nWorkers);
    // Stops the threads and waits for them. A job in progress stays valid: what its checks still
    // need is done by its caller. Nothing when no thread runs.
    void Stop();
    // Threads plus the caller.
    int GetWorkerCount() const;
    // Threads waiting for checks to be published.
    int GetIdleThreadCount() const;

    // The processor count as the system reports it, at least 1.
    static int GetProcessorCount();

private:
    friend class CCheckQueueControl;

    // Hands out the next few checks of the job under mutex; false when none is to be had now.
    bool TakeBatch(size_t& nBegin, size_t& nEnd);
    // Runs checks nBegin ... nEnd - 1 without the lock, skipping those above a known failure.
    // Never throws: a check's exception is kept as its failure.
    void RunBatch(size_t nBegin, size_t nEnd);
    // How many waiting threads to wake, counted as woken (requires mutex). A wake costs its
    // caller a system call, so the publisher wakes one only when no batch runs and none is on its
    // way; a thread taking a batch wakes one more while a batch's worth waits behind it; a caller
    // about to run checks itself wakes one for each check but the one it takes.
    enum class WakeFor { PUBLISHED, BACKLOG, LAST };
    size_t CountToWake(WakeFor wakeFor);
    void Wake(size_t nCount);
    void WorkerLoop();
    // Stops and joins every thread; requires mutexThreads.
    void JoinThreads();

    mutable std::mutex mutex;
    std::condition_variable cvWork;  // workers: a check was published, or stop
    std::condition_variable cvDone;  // the caller: a batch ended
    std::condition_variable cvFree;  // the next caller: the job ended
    // All guarded by mutex.
    CCheckJob* pjob = nullptr;
    size_t nReady = 0;         // checks below this number are published
    size_t nNext = 0;          // checks below this number are handed out
    // Written under mutex; read without it by running batches, to skip checks behind a failure.
    std::atomic<size_t> nFirstFailed{NONE};
    std::exception_ptr pexceptFirstFailed;  // when the check numbered nFirstFailed threw
    int nBatchesRunning = 0;
    size_t nIdle = 0;       // threads waiting on cvWork
    size_t nSignalled = 0;  // of those, woken but not yet running
    bool fStop = false;
    size_t nThreads = 0;

    std::mutex mutexThreads;  // serialises Start and Stop
    std::vector<std::thread> vThreads;
};

// One caller's job on the queue, for the length of a scope. The constructor waits until the
// queue is free; the destructor waits for every published check, so no thread touches the job
// after it, and throws nothing. The job must outlive the control.
class CCheckQueueControl {
public:
    CCheckQueueControl(CCheckQueue& queueIn, CCheckJob& job);
    ~CCheckQueueControl();
    CCheckQueueControl(const CCheckQueueControl&) = delete;
    CCheckQueueControl& operator=(const CCheckQueueControl&) = delete;

    // Publishes the checks below nCount (never fewer than before).
    void Add(size_t nCount);
    // Runs and waits until every published check has run or was skipped behind a failure; the
    // lowest failing number so far, or CCheckQueue::NONE. Every result the checks wrote is then
    // visible to the caller, and no thread is inside the job. When the check at the lowest failing
    // number threw, rethrows its exception instead (again at every later call).
    size_t Wait();

private:
    CCheckQueue& queue;
};
