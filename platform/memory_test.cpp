#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The process's locked memory in kB, as the kernel reports it.
long LockedKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine)) {
        if (strLine.rfind("VmLck:", 0) == 0) return std::strtol(strLine.c_str() + 6, nullptr, 10);
    }
    return -1;
}

TEST(PlatformMemory, PageSizeIsAPowerOfTwo) {
    const std::size_t n = platform::PageSize();
    EXPECT_GE(n, 4096u);
    EXPECT_EQ(n & (n - 1), 0u);
}

TEST(PlatformMemory, LockCoversWholePagesAndUnlockReleasesThem) {
    const std::size_t nPage = platform::PageSize();
    void* p = std::aligned_alloc(nPage, 4 * nPage);
    ASSERT_NE(p, nullptr);
    unsigned char* pch = static_cast<unsigned char*>(p);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool fKernelSeesLocks = false;  // the sanitizers turn mlock into a no-op
#else
    const bool fKernelSeesLocks = true;
#endif
    const long nBefore = LockedKilobytes();
    // Ten bytes straddling the first page boundary touch two pages.
    ASSERT_TRUE(platform::LockMemory(pch + nPage - 5, 10));
    if (fKernelSeesLocks) {
        EXPECT_EQ(LockedKilobytes() - nBefore, static_cast<long>(2 * nPage / 1024));
    }
    EXPECT_TRUE(platform::ExcludeFromCoreDump(pch + nPage - 5, 10));
    EXPECT_TRUE(platform::IncludeInCoreDump(pch + nPage - 5, 10));
    EXPECT_TRUE(platform::UnlockMemory(pch + nPage - 5, 10));
    EXPECT_EQ(LockedKilobytes(), nBefore);
    // Empty ranges are accepted and do nothing.
    EXPECT_TRUE(platform::LockMemory(pch, 0));
    EXPECT_EQ(LockedKilobytes(), nBefore);
    std::free(p);
}

}  // namespace
