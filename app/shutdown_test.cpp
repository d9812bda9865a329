#include "app/shutdown.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include <functional>
#include <string>
#include <thread>

#include "app/console.h"
#include "chain/txinputs.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "core/threads.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "rpc/server.h"
#include "storage/dbenv.h"
#include "tests/support/datadir.h"
#include "tests/support/rpc/testclient.h"
#include "tests/support/testchild.h"
#include "tests/support/testutil.h"

namespace {

constexpr int64_t CHILD_WAIT_MILLIS = 30000;

// Runs fnChild in a forked child, which must end the process itself (a return ends it with 99).
// fnChild gets the write end of a pipe on which it reports readiness (SignalReady); fnParent runs
// once that has arrived and gets the child's pid and the port it reported. Returns the child's
// wait status, or -1 when it did not end within CHILD_WAIT_MILLIS (it is then killed).
int RunChild(const std::function<void(int)>& fnChild, const std::function<void(pid_t, uint16_t)>& fnParent) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = testchild::ForkChild([&] {
        close(fds[0]);
        fnChild(fds[1]);
    });
    if (pid < 0) return -1;
    close(fds[1]);
    uint16_t nPort = 0;
    if (read(fds[0], &nPort, sizeof(nPort)) == sizeof(nPort)) fnParent(pid, nPort);
    close(fds[0]);
    return testchild::WaitForChild(pid, CHILD_WAIT_MILLIS);
}

// Sends nSignal, and again every second while pid runs. ThreadSanitizer can drop a signal that
// reaches a forked child at a bad moment; the handlers take a repeat as the same request.
void SignalUntilEnded(pid_t pid, int nSignal) {
    for (int64_t nWaited = 0; nWaited < CHILD_WAIT_MILLIS; nWaited += 1000) {
        kill(pid, nSignal);
        platform::SleepMillis(1000);
        siginfo_t info{};
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) return;
    }
}

void SignalReady(int fd, uint16_t nPort = 0) {
    if (write(fd, &nPort, sizeof(nPort)) != sizeof(nPort)) _exit(98);
}

// The child's life as a node: the shutdown hooks, an RPC server on a free port (reported as
// ready), then the main thread's idle loop.
[[noreturn]] void ServeInChild(int fdReady) {
    InstallShutdownHooks();
    SetOption("-rpcuser", "u");
    SetOption("-rpcpassword", "p");
    SetOption("-rpcport", "0");
    if (!CreateDetachedThread(ThreadRPCServer, nullptr)) _exit(97);
    for (int n = 0; n < 2000 && GetRPCListenPort() == 0; n++) platform::SleepMillis(5);
    DebugPrintf("child serving\n");
    SignalReady(fdReady, GetRPCListenPort());
    WaitForShutdown();
}

constexpr const char* HELP_REQUEST = R"({"method":"help","params":["stop"],"id":1})";

using testchild::ExitedWithZero;

size_t CountOf(const std::string& strText, const std::string& strPart) {
    size_t nCount = 0;
    for (size_t n = strText.find(strPart); n != std::string::npos; n = strText.find(strPart, n + 1)) nCount++;
    return nCount;
}

}  // namespace

class ShutdownTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
};

TEST_F(ShutdownTest, ConcurrentCallersShutDownOnceInOrderWithExitCodeZero) {
    const int nStatus = RunChild(
        [](int fdReady) {
            SetStopNodeHook([] { DebugPrintf("hook: stop node\n"); });
            // A failing step is reported and the routine goes on.
            SetReleaseWalletHook([] {
                DebugPrintf("hook: release wallet\n");
                throw std::runtime_error("wallet would not close");
            });
            SignalReady(fdReady);
            std::thread([] { RunShutdown(); }).detach();
            if (!BeginShutdown()) _exit(97);
            RunShutdown();
        },
        [](pid_t, uint16_t) {});
    EXPECT_TRUE(ExitedWithZero(nStatus)) << "wait status " << nStatus << ", log:\n" << dir.Log();

    const std::string strLog = dir.Log();
    EXPECT_EQ(CountOf(strLog, "Tarmelon exited\n\n"), 1u) << strLog;
    EXPECT_EQ(CountOf(strLog, "hook: stop node"), 1u);
    EXPECT_NE(strLog.find("wallet would not close"), std::string::npos);
    const std::vector<std::string> vOrder = {"Flush(false)", "hook: stop node", "Flush(true)", "hook: release wallet",
                                             "Tarmelon exited"};
    size_t nLast = 0;
    for (const std::string& strStep : vOrder) {
        const size_t n = strLog.find(strStep);
        ASSERT_NE(n, std::string::npos) << strStep << " missing in\n" << strLog;
        EXPECT_GE(n, nLast) << strStep << " out of order in\n" << strLog;
        nLast = n;
    }
}

// An orderly stop ends with 0; a fault, or database logs left holding the wallet's keys, with 1,
// and for the logs with the message that says so.
TEST_F(ShutdownTest, FaultsAndLogsLeftInTheClearEndWithExitCodeOne) {
    struct CCase {
        const char* pszName;
        ShutdownCause cause;
        bool fLogsLeft;
        int nExitCode;
    };
    const std::string strLogsLeft = "Tarmelon: Error: the database logs could not be removed and still hold the "
                                    "wallet's keys in the clear; they are removed at the next start with enough free "
                                    "disk space\n";
    size_t nMessagesBefore = 0;
    for (const CCase& c : {CCase{"orderly", ShutdownCause::Requested, false, 0},
                           CCase{"fault", ShutdownCause::Fault, false, 1},
                           CCase{"logs left", ShutdownCause::Requested, true, 1}}) {
        SCOPED_TRACE(c.pszName);
        const int nStatus = RunChild(
            [&](int fdReady) {
                ConnectConsoleUi();
                InstallShutdownHooks();
                // The environment never opened, so the closing flush removes nothing.
                dbEnvironment.fRemoveLogsAtShutdown = c.fLogsLeft;
                SignalReady(fdReady);
                RequestShutdown(c.cause);
                for (;;) platform::SleepMillis(1000);
            },
            [](pid_t, uint16_t) {});
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == c.nExitCode)
            << "wait status " << nStatus << ", log:\n" << dir.Log();
        const size_t nMessages = CountOf(dir.Log(), strLogsLeft);
        EXPECT_EQ(nMessages - nMessagesBefore, c.fLogsLeft ? 1u : 0u) << dir.Log();
        nMessagesBefore = nMessages;
    }
}

namespace {

// The script-check pool's threads, by the name each gives itself.
int CountCheckThreads() {
    int nCount = 0;
    for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/task"))
        nCount += testutil::ReadFile(entry.path() / "comm") == "tarmelon-check\n";
    return nCount;
}

}  // namespace

TEST_F(ShutdownTest, ScriptCheckThreadsEndAfterTheNetworkAndBeforeTheWalletIsReleased) {
    const int nStatus = RunChild(
        [](int fdReady) {
            StartScriptCheckThreads(4);
            // Each thread names itself once it runs.
            for (int n = 0; n < 2000 && CountCheckThreads() < 3; n++) platform::SleepMillis(5);
            SetStopNodeHook([] { DebugPrintf("stop node with %d check threads\n", CountCheckThreads()); });
            SetReleaseWalletHook([] { DebugPrintf("release wallet with %d check threads\n", CountCheckThreads()); });
            SignalReady(fdReady);
            RunShutdown();
        },
        [](pid_t, uint16_t) {});
    EXPECT_TRUE(ExitedWithZero(nStatus)) << "wait status " << nStatus << ", log:\n" << dir.Log();
    const std::string strLog = dir.Log();
    EXPECT_NE(strLog.find("stop node with 3 check threads\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("release wallet with 0 check threads\n"), std::string::npos) << strLog;
}

TEST_F(ShutdownTest, HangupReopensTheLogAndTerminationEndsAServerWithAnIdleClient) {
    const boost::filesystem::path pathLog = dir.Path() / "debug.log";
    const boost::filesystem::path pathRotated = dir.Path() / "debug.log.1";
    bool fClientLetGo = false;
    const int nStatus = RunChild(ServeInChild, [&](pid_t pid, uint16_t nPort) {
        // A keep-alive client that stays quiet after its first request must not hold the exit up.
        testclient::CTestClient client(false);
        ASSERT_TRUE(client.Connect(nPort));
        client.Post(HELP_REQUEST, "u:p");
        ASSERT_EQ(client.Read().nStatus, 200);

        boost::filesystem::rename(pathLog, pathRotated);
        // A hang-up is delivered before a termination sent after it.
        kill(pid, SIGHUP);
        SignalUntilEnded(pid, SIGTERM);
        fClientLetGo = client.AtEnd();
    });
    EXPECT_TRUE(ExitedWithZero(nStatus)) << "wait status " << nStatus << ", log:\n" << dir.Log();
    EXPECT_TRUE(fClientLetGo);
    const std::string strRotated = testutil::ReadFile(pathRotated);
    const std::string strLog = testutil::ReadFile(pathLog);
    EXPECT_NE(strRotated.find("child serving\n"), std::string::npos);
    EXPECT_EQ(strRotated.find("Tarmelon exited"), std::string::npos);
    EXPECT_EQ(CountOf(strLog, "Tarmelon exited\n\n"), 1u) << strLog;
    EXPECT_EQ(strLog.find("still running"), std::string::npos) << strLog;
}

TEST_F(ShutdownTest, InterruptAlsoRequestsTheStop) {
    const int nStatus = RunChild(
        [](int fdReady) {
            InstallShutdownHooks();
            SignalReady(fdReady);
            WaitForShutdown();
        },
        [](pid_t pid, uint16_t) { SignalUntilEnded(pid, SIGINT); });
    EXPECT_TRUE(ExitedWithZero(nStatus)) << "wait status " << nStatus << ", log:\n" << dir.Log();
    EXPECT_EQ(CountOf(dir.Log(), "Tarmelon exited"), 1u);
}

// A parent that ignores the stop signals doesn't make the node ignore them; a process that turns
// out to be no node gets their default actions back, and a stop that came meanwhile ends it.
TEST_F(ShutdownTest, StopSignalsAreCaughtWhateverTheParentLeftThemAt) {
    for (const int nSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(nSignal);
        const int nCaught = testchild::WaitForChild(testchild::ForkChild([nSignal] {
                                                        signal(nSignal, SIG_IGN);
                                                        if (!CatchStopSignals()) _exit(2);
                                                        raise(nSignal);
                                                        _exit(fStopRequested ? 0 : 3);
                                                    }),
                                                    10000);
        EXPECT_TRUE(ExitedWithZero(nCaught)) << "wait status " << nCaught;
        const int nRestored = testchild::WaitForChild(testchild::ForkChild([nSignal] {
                                                          CatchStopSignals();
                                                          raise(nSignal);
                                                          platform::RestoreDefaultStopSignals(fStopRequested);
                                                          _exit(4);
                                                      }),
                                                      10000);
        EXPECT_TRUE(WIFSIGNALED(nRestored) && WTERMSIG(nRestored) == SIGTERM) << "wait status " << nRestored;
    }
}

TEST_F(ShutdownTest, StopCommandAnswersAndEndsTheServingProcessWithExitCodeZero) {
    std::string strReply;
    const int nStatus = RunChild(ServeInChild, [&](pid_t, uint16_t nPort) {
        testclient::CTestClient client(false);
        ASSERT_TRUE(client.Connect(nPort));
        client.Post(R"({"method":"stop","params":[],"id":1})", "u:p");
        strReply = client.Read().strBody;
    });
    EXPECT_EQ(strReply, "{\"result\":\"Tarmelon server has now stopped running!\",\"error\":null,\"id\":1}\n");
    EXPECT_TRUE(ExitedWithZero(nStatus)) << "wait status " << nStatus << ", log:\n" << dir.Log();
    EXPECT_EQ(CountOf(dir.Log(), "Tarmelon exited\n\n"), 1u);
}
