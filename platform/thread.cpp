/*
 * Runs work on detached POSIX threads and adjusts the calling thread through Linux calls. A start
 * request travels as a heap-allocated pair of function and argument. The starter owns it until
 * creation succeeds; from then on the trampoline on the new thread owns it and frees it.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace platform {
namespace {

struct ThreadStart {
    void (*pfnEntry)(void*);
    void* pArg;
};

void* ThreadTrampoline(void* p) {
    // Takes ownership first, so the pair is freed on return from the entry function.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(p));
    start->pfnEntry(start->pArg);
    return nullptr;
}

}  // namespace

int StartDetachedThread(void (*pfnEntry)(void*), void* pArg) {
    pthread_attr_t attr;
    int nErr = pthread_attr_init(&attr);
    if (nErr != 0) return nErr;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    nErr = pthread_attr_setstacksize(&attr, THREAD_STACK_SIZE);
    if (nErr == 0) {
        auto start = std::make_unique<ThreadStart>(ThreadStart{pfnEntry, pArg});
        pthread_t thread;
        nErr = pthread_create(&thread, &attr, ThreadTrampoline, start.get());
        // After a failed creation there is no release, so the pair is freed here.
        if (nErr == 0) start.release();  // the new thread owns it now
    }
    pthread_attr_destroy(&attr);
    return nErr;
}

void SetCurrentThreadName(const char* pszName) {
    // Linux refuses names longer than 15 characters plus the terminator, so a longer one is cut.
    // strncpy leaves a cut name unterminated.
    char buf[16];
    std::strncpy(buf, pszName, sizeof(buf) - 1);
    buf[sizeof(buf) - 1] = '\0';
    pthread_setname_np(pthread_self(), buf);
}

void SleepMillis(int64_t nMillis) {
    if (nMillis <= 0) return;
    // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second
    // or more.
    timespec ts{static_cast<time_t>(nMillis / 1000), static_cast<long>((nMillis % 1000) * 1000000)};
    // An interrupted nanosleep writes the remaining time back into ts, so the loop sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
    // On Linux the nice value is per thread when addressed by thread id.
    const int nNice = priority == ThreadPriority::Lowest ? 19 : priority == ThreadPriority::BelowNormal ? 1 : 0;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, tid, nNice) == 0;
}

}  // namespace platform
