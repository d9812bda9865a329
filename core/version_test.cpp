/*
 * Compares version texts and user agents with literal strings, including the separators and the
 * optional parts.
 */
#include "core/version.h"

#include <gtest/gtest.h>

namespace {

TEST(Version, FormatVersionNumber) {
    // Covers numbers with and without a build part, zero, and 99999999, where all four parts reach
    // 99.
    const struct {
        int nVersion;
        const char* pszText;
    } cases[] = {
        {70000, "0.7.0"},
        {1020305, "1.2.3.5"},
        {60003, "0.6.0.3"},
        {0, "0.0.0"},
        {99999999, "99.99.99.99"},
        {12000000, "12.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatVersionNumber(c.nVersion), c.pszText) << c.nVersion;
}

TEST(Version, UserAgentAndBuildTexts) {
    EXPECT_EQ(FormatUserAgent(strClientName, 70000, {}), "/Vintaro:0.7.0/");
    EXPECT_EQ(FormatUserAgent(strClientName, 70000, {"first", "second"}),
              "/Vintaro:0.7.0(first; second)/");
    EXPECT_EQ(FormatUserAgent("Other", 60003, {"one"}), "/Other:0.6.0.3(one)/");
    // One empty comment differs from no comments: the parentheses stay.
    EXPECT_EQ(FormatUserAgent(strClientName, 70000, {""}), "/Vintaro:0.7.0()/");
    EXPECT_EQ(GetBuildVersion(), "v0.7.0.0-unk-beta");
    EXPECT_EQ(strClientDate, "");
}

}  // namespace
