/*
 * Exercises detached thread creation, the random-depth prologue and the frame around a thread's
 * body. Results come back in ways that fit the thread: a promise from a detached one, captured
 * variables from a joined one, plain variables where the code runs on the test's own thread. The
 * depth tests repeat a run 200 times and count distinct outcomes, since a single depth is random.
 * The reporting test also reads the debug log from a temporary data directory.
 */
#include "core/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/datadir.h"
#include "tests/support/datadir.h"
#include "tests/support/testutil.h"

namespace {

// Lives on the test's stack while the detached thread writes to it. Such a thread can't be joined,
// so waiting on the future is how the test learns that it ran.
struct CThreadReport {
    std::promise<std::string> promiseName;
};

void NamedThread(void* pArg) {
    auto* pReport = static_cast<CThreadReport*>(pArg);
    SetThreadName("halvane-msghand-and-more");
    // thread-self names the calling thread, so the file has to be read here and not in the test.
    pReport->promiseName.set_value(testutil::ReadFile("/proc/thread-self/comm"));
}

}  // namespace

TEST(Threads, DetachedThreadRunsAndNamesItself) {
    CThreadReport report;
    std::future<std::string> futureName = report.promiseName.get_future();
    // Stops the test on failure, because get() below would wait forever for a promise that nobody
    // fulfils.
    ASSERT_TRUE(CreateDetachedThread(NamedThread, &report));
    // The system keeps the first 15 characters of a thread's name.
    EXPECT_EQ(futureName.get(), "halvane-msghand\n");
}

namespace {

int nEntries = 0;

void DeepEntry() {
    // Has to outlive the single call: a plain local would start at 0 in each nested call and draw
    // a new depth there. With a draw of 3 the counter goes 2, 1, 0, and the third entry is the
    // last. It ends at 0, so the next run draws again.
    static thread_local int nDepth = 0;
    nEntries++;
    if (ReenterForRandomDepth(nDepth)) return DeepEntry();
}

}  // namespace

// Each run of an entry goes 1 to 20 levels deep before its body, and the depth varies.
TEST(Threads, RandomDepthPrologue) {
    std::set<int> setDepths;
    for (int i = 0; i < 200; i++) {
        nEntries = 0;
        DeepEntry();
        EXPECT_GE(nEntries, 1);
        EXPECT_LE(nEntries, 20);
        setDepths.insert(nEntries);
    }
    // One fixed depth would leave a single element; 200 draws from 20 possible depths are
    // practically certain to give more than 10.
    EXPECT_GT(setDepths.size(), 10u);
}

namespace {

// What one run of a body through RunThreadEntry saw, and what came out of it.
struct CEntryRun {
    std::string strName;
    int nCountedInside = 0;
    bool fPassedOn = false;
};

// Runs the entry on a fresh thread, so the test's thread keeps its own name. The join comes before
// run is read, so its fields need no lock.
CEntryRun RunEntryOnThread(std::atomic<int>* pnRunning, ThreadFailure eFailure, bool fThrow) {
    CEntryRun run;
    std::thread([&] {
        try {
            RunThreadEntry(
                "halvane-test", pnRunning, "ThreadTest()",
                [&] {
                    run.strName = testutil::ReadFile("/proc/thread-self/comm");
                    run.nCountedInside = pnRunning ? pnRunning->load() : 0;
                    if (fThrow) throw std::runtime_error("body failed");
                },
                eFailure);
        } catch (const std::runtime_error&) {
            // The exception has to be caught inside the thread function; one leaving it would call
            // std::terminate and end the test program.
            run.fPassedOn = true;
        }
    }).join();
    return run;
}

}  // namespace

TEST(Threads, EntryNamesCountsAndReportsAsTold) {
    testutil::CTestDataDir dir;
    struct Case {
        bool fCounted;
        ThreadFailure eFailure;
        bool fThrow;
        bool fPassedOn;
    };
    const Case vCases[] = {
        {true, ThreadFailure::Rethrow, false, false},
        {true, ThreadFailure::Rethrow, true, true},
        {false, ThreadFailure::Report, true, false},
        {true, ThreadFailure::Report, true, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(testing::Message() << c.fCounted << static_cast<int>(c.eFailure) << c.fThrow);
        // The log is emptied per case so that text from an earlier throwing case can't satisfy or
        // spoil the searches below.
        dir.ClearLog();
        std::atomic<int> nRunning{0};
        const CEntryRun run = RunEntryOnThread(c.fCounted ? &nRunning : nullptr, c.eFailure, c.fThrow);
        EXPECT_EQ(run.strName, "halvane-test\n");
        EXPECT_EQ(run.nCountedInside, c.fCounted ? 1 : 0);
        // For a throwing body this shows that unwinding took the count back. In the uncounted case
        // the counter was never handed over and simply stays 0.
        EXPECT_EQ(nRunning, 0);
        EXPECT_EQ(run.fPassedOn, c.fPassedOn);
        const std::string strLog = dir.Log();
        EXPECT_EQ(strLog.find("body failed") != std::string::npos, c.fThrow) << strLog;
        EXPECT_EQ(strLog.find("ThreadTest()") != std::string::npos, c.fThrow) << strLog;
    }
}

// The body runs at a stack depth that differs from run to run.
TEST(Threads, EntryBodyDepthVaries) {
    std::set<uintptr_t> setAddresses;
    for (int i = 0; i < 200; i++) {
        RunThreadEntry("halvane-test", nullptr, "ThreadTest()", [&] {
            // Volatile and with its address taken, so it occupies a real stack slot; that address
            // stands for the depth. All runs start from the same frame, so differences come from
            // the recursion.
            volatile char c = 0;
            setAddresses.insert(reinterpret_cast<uintptr_t>(&c));
        });
    }
    EXPECT_GT(setAddresses.size(), 10u);
}
