// The shutdown releases the wallet only after the RPC connection threads have ended, waiting for
// them at most 20 seconds of the node's clock. Each case runs the shutdown in a forked child,
// which the shutdown ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app/shutdown.h"
#include "core/clock.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/threads.h"
#include "net/peerlist.h"
#include "platform/thread.h"
#include "tests/support/datadir.h"
#include "tests/support/testchild.h"

namespace {

constexpr int64_t CHILD_WAIT_MILLIS = 60000;
constexpr int64_t nStart = 1'700'000'000;

// Runs fnChild in a forked child that must end the process itself (a return ends it with 99);
// the child's wait status, or -1 when it did not end in time (it is then killed).
int RunChild(const std::function<void()>& fnChild) {
    return testchild::RunChild(fnChild, CHILD_WAIT_MILLIS);
}

using testchild::ExitedWithZero;

// Set by the stop-node hook, which stands in for the network and does nothing else: from then on
// the shutdown waits for the connection threads.
std::atomic<bool> fNodeStopped{false};

// The log lines of vSteps appear in this order.
void ExpectInOrder(const std::string& strLog, const std::vector<std::string>& vSteps) {
    size_t nLast = 0;
    for (const std::string& strStep : vSteps) {
        const size_t n = strLog.find(strStep);
        ASSERT_NE(n, std::string::npos) << strStep << " missing in\n" << strLog;
        EXPECT_GE(n, nLast) << strStep << " out of order in\n" << strLog;
        nLast = n;
    }
}

// A connection thread, counted as running, while the shutdown begins; fnHeld runs once the
// shutdown waits for it, in a thread of its own.
[[noreturn]] void ShutDownHoldingAHandler(const std::function<void()>& fnHeld) {
    SetStopNodeHook([] { fNodeStopped = true; });
    SetReleaseWalletHook([] { DebugPrintf("hook: release wallet\n"); });
    vnThreadsRunning[THREAD_RPCHANDLER]++;
    std::thread([fnHeld] {
        while (!fNodeStopped) platform::SleepMillis(5);
        fnHeld();
    }).detach();
    RunShutdown();
}

class ShutdownOrderTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
};

TEST_F(ShutdownOrderTest, WalletIsReleasedAfterTheLastConnectionThreadEnds) {
    const int nStatus = RunChild([] {
        ShutDownHoldingAHandler([] {
            platform::SleepMillis(300);
            DebugPrintf("handler ended\n");
            vnThreadsRunning[THREAD_RPCHANDLER]--;
        });
    });
    EXPECT_TRUE(ExitedWithZero(nStatus)) << "wait status " << nStatus << ", log:\n" << dir.Log();
    const std::string strLog = dir.Log();
    ExpectInOrder(strLog, {"handler ended", "hook: release wallet", "Tarmelon exited"});
    EXPECT_EQ(strLog.find("still running"), std::string::npos) << strLog;
}

TEST_F(ShutdownOrderTest, WaitForConnectionThreadsEndsAfterTwentySeconds) {
    const int nStatus = RunChild([] {
        SetOverrideTime(nStart);
        ShutDownHoldingAHandler([] {
            // Let the wait read its start time, then step the clock to just before the bound and
            // to the bound; the handler never ends.
            platform::SleepMillis(300);
            SetOverrideTime(nStart + 19);
            platform::SleepMillis(500);
            DebugPrintf("clock at 19 s\n");
            SetOverrideTime(nStart + 20);
        });
    });
    EXPECT_TRUE(ExitedWithZero(nStatus)) << "wait status " << nStatus << ", log:\n" << dir.Log();
    ExpectInOrder(dir.Log(), {"clock at 19 s", "RunShutdown() : 1 RPC connection threads still running\n",
                              "hook: release wallet", "Tarmelon exited"});
}

}  // namespace
