#include "core/threads.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>

#include "core/datadir.h"
#include "tests/support/testutil.h"

namespace {

struct CThreadReport {
    std::promise<std::string> promiseName;
};

void NamedThread(void* pArg) {
    auto* pReport = static_cast<CThreadReport*>(pArg);
    SetThreadName("halvane-msghand-and-more");
    pReport->promiseName.set_value(testutil::ReadFile("/proc/thread-self/comm"));
}

}  // namespace

TEST(Threads, DetachedThreadRunsAndNamesItself) {
    CThreadReport report;
    std::future<std::string> futureName = report.promiseName.get_future();
    ASSERT_TRUE(CreateDetachedThread(NamedThread, &report));
    // The system keeps the first 15 characters of a thread's name.
    EXPECT_EQ(futureName.get(), "halvane-msghand\n");
}

namespace {

int nEntries = 0;

void DeepEntry() {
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
    EXPECT_GT(setDepths.size(), 10u);
}
