#include "core/checkqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/testchild.h"

namespace {

// What a throwing check throws: its number.
class CCheckError : public std::runtime_error {
public:
    explicit CCheckError(size_t nIndexIn)
        : std::runtime_error("check " + std::to_string(nIndexIn)), nIndex(nIndexIn) {}
    size_t nIndex;
};

// Checks that fail, or throw, at the given numbers and count how often each one ran.
class CCountingJob : public CCheckJob {
public:
    CCountingJob(size_t nChecks, std::set<size_t> setFailingIn, std::set<size_t> setThrowingIn = {})
        : vnRuns(nChecks), setFailing(std::move(setFailingIn)), setThrowing(std::move(setThrowingIn)) {}

    bool RunCheck(size_t nIndex) override {
        vnRuns[nIndex]++;
        // A little work, so that several threads are inside at once.
        volatile unsigned int nSpin = 0;
        for (int i = 0; i < 2000; i++) nSpin = nSpin + i;
        if (setThrowing.count(nIndex)) throw CCheckError(nIndex);
        return setFailing.count(nIndex) == 0;
    }

    std::vector<std::atomic<int>> vnRuns;
    const std::set<size_t> setFailing;
    const std::set<size_t> setThrowing;
};

// Runs fn in a forked child with a deadline, so that a pool left waiting for ever fails the test
// instead of hanging it, and one that ends the process fails it too. The child's failed
// expectations print as usual and make its exit status non-zero.
void ExpectInChild(const std::function<void()>& fn) {
    const int nStatus = testchild::RunChild(
        [&fn] {
            fn();
            std::fflush(stdout);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        60000);
    EXPECT_TRUE(testchild::ExitedWithZero(nStatus)) << "wait status " << nStatus;
}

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

// Sizes as Start is given them, the default size among them: a processor count below 1 would
// make a pool of another size than asked for.
TEST(CheckQueue, LowestFailureIsReportedWhateverThePoolSize) {
    constexpr size_t nChecks = 500;
    const struct {
        int nStart;
        int nWorkers;
    } vSizes[] = {
        {0, 1}, {1, 1}, {2, 2}, {8, 8}, {CCheckQueue::GetProcessorCount(), CCheckQueue::GetProcessorCount()}};
    for (const auto& size : vSizes) {
        const int nWorkers = size.nWorkers;
        CCheckQueue queue;
        queue.Start(size.nStart);
        EXPECT_EQ(queue.GetWorkerCount(), nWorkers) << "started with " << size.nStart;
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

struct CThrowCase {
    const char* pszName;
    std::set<size_t> setFailing;
    std::set<size_t> setThrowing;
    size_t nFirst;  // the lowest failing or throwing number
    bool fThrows;   // whether that check throws
};

const CThrowCase vThrowCases[] = {
    {"throws first", {}, {0}, 0, true},
    {"throws in the middle", {}, {250}, 250, true},
    {"throws last", {}, {499}, 499, true},
    {"two throwing", {}, {123, 124}, 123, true},
    {"fails below a throw", {100}, {200}, 100, false},
    {"throws below a failure", {300}, {200}, 200, true},
};

// The outcome of one Wait: the number it returned or the number of the check it rethrew.
std::pair<size_t, bool> WaitOutcome(CCheckQueueControl& control) {
    try {
        return {control.Wait(), false};
    } catch (const CCheckError& e) {
        return {e.nIndex, true};
    }
}

// A check that throws is failed at its number, and the caller gets its exception, as if it had
// run the checks in order itself. With a pool of 1 every check runs on the caller: the exception
// starts inside its Wait. Each Wait after the first rethrows it again; the control ends, and the
// pool serves the next job.
TEST(CheckQueue, ThrowingCheckIsTheFailureAtItsNumberAndItsExceptionReachesTheCaller) {
    ExpectInChild([] {
        constexpr size_t nChecks = 500;
        for (int nWorkers : {1, 2, 8}) {
            CCheckQueue queue;
            queue.Start(nWorkers);
            for (const CThrowCase& c : vThrowCases) {
                SCOPED_TRACE(std::string(c.pszName) + " with " + std::to_string(nWorkers) + " workers");
                CCountingJob job(nChecks, c.setFailing, c.setThrowing);
                {
                    CCheckQueueControl control(queue, job);
                    for (size_t i = 1; i <= nChecks; i++) control.Add(i);
                    EXPECT_EQ(WaitOutcome(control), std::make_pair(c.nFirst, c.fThrows));
                    EXPECT_EQ(WaitOutcome(control), std::make_pair(c.nFirst, c.fThrows));
                }
                for (size_t i = 0; i < nChecks; i++) {
                    if (i <= c.nFirst) {
                        EXPECT_EQ(job.vnRuns[i].load(), 1) << i;
                    } else {
                        EXPECT_LE(job.vnRuns[i].load(), nWorkers == 1 ? 0 : 1) << i;
                    }
                }
            }
            CCountingJob jobNext(nChecks, {77});
            EXPECT_EQ(RunIncrementally(queue, jobNext), 77u);
        }
    });
}

// Check 0 throws on one of the pool's threads while check 8 runs in another batch; the caller
// calls Wait only after the throw, and gets the exception once check 8 has returned too.
TEST(CheckQueue, ThrowingCheckOnAThreadReachesTheCallerOnceEveryBatchHasEnded) {
    class CThrowOnThreadJob : public CCheckJob {
    public:
        bool RunCheck(size_t nIndex) override {
            nInside++;
            std::unique_lock lock(mutex);
            if (nIndex == 0) {
                idThrower = std::this_thread::get_id();
                cv.wait_for(lock, std::chrono::seconds(30), [this] { return fSecondInside; });
                fThrown = true;
                cv.notify_all();
                nInside--;
                throw CCheckError(0);
            }
            if (nIndex == 8) {
                fSecondInside = true;
                cv.notify_all();
                cv.wait_for(lock, std::chrono::seconds(30), [this] { return fThrown; });
            }
            nInside--;
            return true;
        }
        std::mutex mutex;
        std::condition_variable cv;
        std::thread::id idThrower;
        bool fSecondInside = false;
        bool fThrown = false;
        std::atomic<int> nInside{0};
    };
    ExpectInChild([] {
        CCheckQueue queue;
        queue.Start(4);
        CThrowOnThreadJob job;
        {
            CCheckQueueControl control(queue, job);
            control.Add(64);
            {
                std::unique_lock lock(job.mutex);
                ASSERT_TRUE(job.cv.wait_for(lock, std::chrono::seconds(60), [&job] { return job.fThrown; }));
                EXPECT_TRUE(job.fSecondInside);
                EXPECT_NE(job.idThrower, std::this_thread::get_id());
            }
            EXPECT_EQ(WaitOutcome(control), std::make_pair(size_t{0}, true));
            EXPECT_EQ(job.nInside.load(), 0);
        }
        CCountingJob jobNext(300, {});
        EXPECT_EQ(RunIncrementally(queue, jobNext), CCheckQueue::NONE);
    });
}
