#include "core/checkqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks that fail at the given numbers and count how often each one ran.
class CCountingJob : public CCheckJob {
public:
    CCountingJob(size_t nChecks, std::set<size_t> setFailingIn)
        : vnRuns(nChecks), setFailing(std::move(setFailingIn)) {}

    bool RunCheck(size_t nIndex) override {
        vnRuns[nIndex]++;
        // A little work, so that several threads are inside at once.
        volatile unsigned int nSpin = 0;
        for (int i = 0; i < 2000; i++) nSpin = nSpin + i;
        return setFailing.count(nIndex) == 0;
    }

    std::vector<std::atomic<int>> vnRuns;
    const std::set<size_t> setFailing;
};

struct CFailureCase {
    const char* pszName;
    std::set<size_t> setFailing;
};

const CFailureCase vFailureCases[] = {
    {"none", {}},
    {"first", {0}},
    {"middle", {250}},
    {"last", {499}},
    {"two", {123, 124}},
    {"many", {40, 77, 300, 301, 498}},
};

// Published one by one, as a caller that prepares its checks in order does, with a wait at the
// end.
size_t RunIncrementally(CCheckQueue& queue, CCountingJob& job) {
    CCheckQueueControl control(queue, job);
    for (size_t i = 1; i <= job.vnRuns.size(); i++) control.Add(i);
    return control.Wait();
}

}  // namespace

TEST(CheckQueue, LowestFailureIsReportedWhateverThePoolSize) {
    constexpr size_t nChecks = 500;
    for (int nWorkers : {1, 2, 8}) {
        CCheckQueue queue;
        queue.Start(nWorkers);
        EXPECT_EQ(queue.GetWorkerCount(), nWorkers);
        for (const CFailureCase& c : vFailureCases) {
            SCOPED_TRACE(std::string(c.pszName) + " with " + std::to_string(nWorkers) + " workers");
            CCountingJob job(nChecks, c.setFailing);
            const size_t nFirst = c.setFailing.empty() ? CCheckQueue::NONE : *c.setFailing.begin();
            EXPECT_EQ(RunIncrementally(queue, job), nFirst);
            // Every check up to the first failure ran exactly once, none twice.
            for (size_t i = 0; i < nChecks; i++) {
                if (i <= nFirst) {
                    EXPECT_EQ(job.vnRuns[i].load(), 1) << i;
                } else {
                    EXPECT_LE(job.vnRuns[i].load(), 1) << i;
                }
            }
            // The caller alone stops right at the failure.
            if (nWorkers == 1) {
                for (size_t i = nFirst == CCheckQueue::NONE ? nChecks : nFirst + 1; i < nChecks; i++)
                    EXPECT_EQ(job.vnRuns[i].load(), 0) << i;
            }
        }
    }
}

TEST(CheckQueue, WaitCoversOnlyWhatWasPublishedAndCanBeRepeated) {
    CCheckQueue queue;
    queue.Start(4);
    CCountingJob job(100, {60});
    CCheckQueueControl control(queue, job);
    control.Add(50);
    EXPECT_EQ(control.Wait(), CCheckQueue::NONE);
    for (size_t i = 0; i < 50; i++) EXPECT_EQ(job.vnRuns[i].load(), 1) << i;
    for (size_t i = 50; i < 100; i++) EXPECT_EQ(job.vnRuns[i].load(), 0) << i;
    control.Add(40);  // fewer than before: nothing changes
    control.Add(100);
    EXPECT_EQ(control.Wait(), 60u);
    EXPECT_EQ(control.Wait(), 60u);
}

TEST(CheckQueue, StoppingThePoolMidJobLeavesTheRestToTheCaller) {
    CCheckQueue queue;
    queue.Start(8);
    CCountingJob job(2000, {1500});
    {
        CCheckQueueControl control(queue, job);
        control.Add(1000);
        queue.Stop();
        EXPECT_EQ(queue.GetWorkerCount(), 1);
        control.Add(2000);
        EXPECT_EQ(control.Wait(), 1500u);
    }
    for (size_t i = 0; i <= 1500; i++) ASSERT_EQ(job.vnRuns[i].load(), 1) << i;

    // Started again, it serves the next job; stopping twice is harmless.
    queue.Start(3);
    CCountingJob jobNext(300, {});
    EXPECT_EQ(RunIncrementally(queue, jobNext), CCheckQueue::NONE);
    queue.Stop();
    queue.Stop();
}

TEST(CheckQueue, CallersTakeTurns) {
    CCheckQueue queue;
    queue.Start(4);
    std::vector<std::unique_ptr<CCountingJob>> vJobs;
    for (size_t i = 0; i < 4; i++) vJobs.push_back(std::make_unique<CCountingJob>(200, std::set<size_t>{10 * i + 5}));
    std::vector<size_t> vResults(vJobs.size());
    std::vector<std::thread> vCallers;
    for (size_t i = 0; i < vJobs.size(); i++)
        vCallers.emplace_back([&, i] { vResults[i] = RunIncrementally(queue, *vJobs[i]); });
    for (std::thread& caller : vCallers) caller.join();
    for (size_t i = 0; i < vJobs.size(); i++) EXPECT_EQ(vResults[i], 10 * i + 5);
}

// Checks published before the caller waits already spread over the pool: the one thread the
// publisher wakes wakes the next. Each check holds until a second thread is inside too.
TEST(CheckQueue, PublishedChecksRunOnSeveralThreadsBeforeTheCallerWaits) {
    class CMeetingJob : public CCheckJob {
    public:
        bool RunCheck(size_t) override {
            std::unique_lock lock(mutex);
            setThreads.insert(std::this_thread::get_id());
            cv.notify_all();
            const bool fMet = cv.wait_for(lock, std::chrono::seconds(30), [this] { return setThreads.size() >= 2; });
            nRun++;
            cv.notify_all();
            return fMet;
        }
        std::mutex mutex;
        std::condition_variable cv;
        std::set<std::thread::id> setThreads;
        size_t nRun = 0;
    };
    constexpr size_t nChecks = 400;
    CCheckQueue queue;
    queue.Start(4);
    // Every thread asleep first, so that only wakes can bring them in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queue.GetIdleThreadCount() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(queue.GetIdleThreadCount(), 3);
    CMeetingJob job;
    CCheckQueueControl control(queue, job);
    control.Add(nChecks);
    {
        std::unique_lock lock(job.mutex);
        EXPECT_TRUE(job.cv.wait_for(lock, std::chrono::seconds(60), [&job] { return job.nRun == nChecks; }));
        EXPECT_EQ(job.setThreads.count(std::this_thread::get_id()), 0u);
    }
    EXPECT_EQ(control.Wait(), CCheckQueue::NONE);
}

TEST(CheckQueue, ProcessorCountIsPositive) { EXPECT_GE(CCheckQueue::GetProcessorCount(), 1); }
