/*
 * Checks the real query, then the override, which outlives a test unless it is cleared.
 */
#include "platform/diskspace.h"

#include <gtest/gtest.h>

#include "tests/support/testutil.h"

namespace {

TEST(PlatformDiskSpace, RealFigureForExistingFolderNoneForMissingPath) {
    testutil::CTempDir dir;
    const std::optional<uint64_t> nFree = platform::GetFreeDiskSpace(dir.Str());
    ASSERT_TRUE(nFree.has_value());
    EXPECT_GT(*nFree, 0u);
    // Two levels are missing, so the parent folder doesn't exist either.
    EXPECT_FALSE(platform::GetFreeDiskSpace((dir.Path() / "missing" / "deeper").string()).has_value());
}

TEST(PlatformDiskSpace, OverrideReplacesTheFigureUntilCleared) {
    testutil::CTempDir dir;
    platform::SetFreeDiskSpaceOverride(12345);
    EXPECT_EQ(platform::GetFreeDiskSpace(dir.Str()), std::optional<uint64_t>(12345));
    EXPECT_EQ(platform::GetFreeDiskSpace("/no/such/path"), std::optional<uint64_t>(12345));
    // 0 is a figure like any other and doesn't clear the override.
    platform::SetFreeDiskSpaceOverride(0);
    EXPECT_EQ(platform::GetFreeDiskSpace(dir.Str()), std::optional<uint64_t>(0));
    platform::SetFreeDiskSpaceOverride(std::nullopt);
    // nullopt for a missing path shows that the real query is back.
    EXPECT_FALSE(platform::GetFreeDiskSpace("/no/such/path").has_value());
}

}  // namespace
