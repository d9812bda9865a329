#include "core/threads.h"

#include <gtest/gtest.h>

#include <future>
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
