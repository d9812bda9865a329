/*
 * Checks the usage text from three sides: byte for byte against a golden file, by the column at
 * which descriptions start, and with a stub translator that shows which parts pass through
 * Translate.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "core/ui_signals.h"
#include "tests/support/testutil.h"

namespace {

std::string GoldenUsage() {
    // TARMELON_SOURCE_DIR has to be set, as its value goes straight into the path.
    return testutil::ReadFile(boost::filesystem::path(std::getenv("TARMELON_SOURCE_DIR")) / "tests/data/usage.txt");
}

TEST(UsageTest, TextIsTheGoldenFile) {
    const std::string strGolden = GoldenUsage();
    // Stops here on an empty file, since find would then return npos and substr would throw.
    ASSERT_FALSE(strGolden.empty());
    EXPECT_EQ(BuildUsageText(), strGolden);
    EXPECT_EQ(strGolden.substr(strGolden.find("Options:\n")), BuildHelpText());
}

TEST(UsageTest, DescriptionsStartAtTheirColumns) {
    std::istringstream stream(BuildHelpText());
    std::string strLine;
    bool fTls = false;
    int nRows = 0;
    while (std::getline(stream, strLine)) {
        if (strLine.rfind("SSL options:", 0) == 0) fTls = true;
        if (strLine.rfind("  -", 0) != 0) continue;
        // Zero-based, so 25 is the 26th character of the line.
        const size_t nColumn = fTls ? 43 : 25;
        EXPECT_EQ(strLine[nColumn - 1], ' ') << strLine;
        EXPECT_NE(strLine[nColumn], ' ') << strLine;
        nRows++;
    }
    // 51 general rows plus 4 TLS rows.
    EXPECT_EQ(nRows, 55);
}

std::string TranslateToT(const char*) { return "T"; }

TEST(UsageTest, OnlyDescriptionsAreTranslated) {
    std::string strUsage;
    {
        // The scoped connection ends with this block, so later tests see the untranslated text
        // again.
        boost::signals2::scoped_connection translator = uiSignals.TranslateText.connect(&TranslateToT);
        strUsage = BuildUsageText();
    }
    EXPECT_EQ(strUsage.rfind("T v0.7.0.0-unk-beta\n\nT\n  tarmelond [options]                     \n"
                             "  tarmelond [options] <command> [params]  T\n",
                             0),
              0u);
    EXPECT_NE(strUsage.find("\n  -conf=<file>           T\n"), std::string::npos);
    EXPECT_NE(strUsage.find("\n  -rpcssl                                  T\n"), std::string::npos);
    // The TLS heading's own leading line break is part of what is translated.
    EXPECT_NE(strUsage.find("\n  -?                     T\nT\n  -rpcssl "), std::string::npos);
}

}  // namespace
