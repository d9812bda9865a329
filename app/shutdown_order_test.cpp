// The shutdown releases the wallet only after the RPC connection threads have ended, waiting for
// them at most 20 seconds of the node's clock. Each case runs the shutdown in a forked child,
// which the shutdown ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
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

// How often thread tid of this process has blocked, as the kernel counts it; -1 when unknown.
int64_t CountBlocks(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string strKey = "voluntary_ctxt_switches:";
    for (std::string strLine; std::getline(status, strLine);)
        if (strLine.compare(0, strKey.size(), strKey) == 0) return std::stoll(strLine.substr(strKey.size()));
    return -1;
}

// The shutdown thread as the handler sees it. The wait for the connection threads blocks once
// per pass, in its sleep after it has read the clock, and nothing blocks between the stop-node
// hook and the wait's first look at the clock: so once the hook has run, a block counted after
// a given moment means the wait has read its deadline, and two mean it has also read the clock
// once after that moment.
class CShutdownThread {
public:
    explicit CShutdownThread(pid_t tidIn) : tid(tidIn) {}

    // Waits, at most 30 seconds, until the thread has blocked nBlocks times after this call.
    bool WaitForBlocks(int64_t nBlocks) const {
        const int64_t nTarget = CountBlocks(tid) + nBlocks;
        for (int64_t nWaited = 0; nWaited < 30000; nWaited++) {
            const int64_t nCount = CountBlocks(tid);
            if (nCount < 0) return false;
            if (nCount >= nTarget) return true;
            platform::SleepMillis(1);
        }
        return false;
    }
    // The wait has read its deadline.
    bool WaitUntilWaiting() const { return WaitForBlocks(1); }
    // The wait has read the clock after this call.
    bool WaitForAPass() const { return WaitForBlocks(2); }

private:
    pid_t tid;
};

// A connection thread, counted as running, while the shutdown begins; fnHeld runs once the
// network has stopped, in a thread of its own, and is given the thread that runs the shutdown.
[[noreturn]] void ShutDownHoldingAHandler(const std::function<void(const CShutdownThread&)>& fnHeld) {
    SetStopNodeHook([] { fNodeStopped = true; });
    SetReleaseWalletHook([] { DebugPrintf("hook: release wallet\n"); });
    vnThreadsRunning[THREAD_RPCHANDLER]++;
    const CShutdownThread shutdownThread(gettid());
    std::thread([fnHeld, shutdownThread] {
        while (!fNodeStopped) platform::SleepMillis(5);
        fnHeld(shutdownThread);
    }).detach();
    RunShutdown();
}

class ShutdownOrderTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
};

TEST_F(ShutdownOrderTest, WalletIsReleasedAfterTheLastConnectionThreadEnds) {
    const int nStatus = RunChild([] {
        ShutDownHoldingAHandler([](const CShutdownThread& shutdownThread) {
            if (!shutdownThread.WaitUntilWaiting()) DebugPrintf("the shutdown never waited\n");
            DebugPrintf("handler ended\n");
            vnThreadsRunning[THREAD_RPCHANDLER]--;
        });
    });
    EXPECT_TRUE(ExitedWithZero(nStatus)) << "wait status " << nStatus << ", log:\n" << dir.Log();
    const std::string strLog = dir.Log();
    ExpectInOrder(strLog, {"handler ended", "hook: release wallet", "Tarmelon exited"});
    EXPECT_EQ(strLog.find("still running"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("the shutdown never waited"), std::string::npos) << strLog;
}

TEST_F(ShutdownOrderTest, WaitForConnectionThreadsEndsAfterTwentySeconds) {
    const int nStatus = RunChild([] {
        SetOverrideTime(nStart);
        ShutDownHoldingAHandler([](const CShutdownThread& shutdownThread) {
            // Once the wait has read its start time, the clock steps to just before the bound,
            // and after the wait has looked at it, to the bound; the handler never ends.
            if (!shutdownThread.WaitUntilWaiting()) DebugPrintf("the shutdown never waited\n");
            SetOverrideTime(nStart + 19);
            if (!shutdownThread.WaitForAPass()) DebugPrintf("the wait never looked at the clock\n");
            DebugPrintf("clock at 19 s\n");
            SetOverrideTime(nStart + 20);
        });
    });
    EXPECT_TRUE(ExitedWithZero(nStatus)) << "wait status " << nStatus << ", log:\n" << dir.Log();
    const std::string strLog = dir.Log();
    ExpectInOrder(strLog, {"clock at 19 s", "RunShutdown() : 1 RPC connection threads still running\n",
                           "hook: release wallet", "Tarmelon exited"});
    EXPECT_EQ(strLog.find("never"), std::string::npos) << strLog;
}

}  // namespace
