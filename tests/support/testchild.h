#pragma once
// Used by the app tests: code run in a forked child of the test process, waited for with a
// deadline so that a child that hangs fails the test instead of hanging it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "platform/thread.h"

namespace testchild {

// Forks a child that runs fnChild, which must end the process itself (a return ends it with 99).
// Returns the child's pid, or -1 when the fork failed.
inline pid_t ForkChild(const std::function<void()>& fnChild) {
    const pid_t pid = fork();
    if (pid == 0) {
        fnChild();
        _exit(99);
    }
    return pid;
}

// The wait status of the child pid, or -1 when it did not end within nWaitMillis (it is then
// killed) or pid is -1.
inline int WaitForChild(pid_t pid, int64_t nWaitMillis) {
    if (pid < 0) return -1;
    int nStatus = 0;
    for (int64_t nWaited = 0; nWaited < nWaitMillis; nWaited += 10) {
        if (waitpid(pid, &nStatus, WNOHANG) == pid) return nStatus;
        platform::SleepMillis(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &nStatus, 0);
    return -1;
}

// ForkChild, then WaitForChild.
inline int RunChild(const std::function<void()>& fnChild, int64_t nWaitMillis) {
    return WaitForChild(ForkChild(fnChild), nWaitMillis);
}

inline bool ExitedWithZero(int nStatus) {
    return nStatus != -1 && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

}  // namespace testchild
