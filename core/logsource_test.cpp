#include "core/logsource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "tests/support/datadir.h"
#include "tests/support/testutil.h"

namespace {

constexpr int64_t nStart = 1'700'000'000;

size_t CountOf(const std::string& strText, const std::string& strPart) {
    size_t nCount = 0;
    for (size_t n = strText.find(strPart); n != std::string::npos; n = strText.find(strPart, n + 1)) nCount++;
    return nCount;
}

class LogSourceTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;

    void SetUp() override {
        fPrintToConsole = fLogTimestamps = false;
        SetOverrideTime(nStart);
    }
    void TearDown() override { SetOverrideTime(0); }
};

// A flood of lines from one source: the first LOG_SOURCE_MAX_LINES word for word, the rest
// counted and summed up once the window has ended; the next window writes again.
TEST_F(LogSourceTest, FloodIsCutAtTheLineBoundAndSummedUpWhenTheWindowEnds) {
    CLogSource source("peer 203.0.113.1:33112");
    {
        CLogSourceScope scope(&source);
        for (unsigned n = 0; n < LOG_SOURCE_MAX_LINES + 500; n++) DebugPrintf("flood line %u\n", n);
        // The node's own lines are never charged, also between a source's lines.
        {
            CLogSourceScope none(nullptr);
            DebugPrintf("own line\n");
        }
        SetOverrideTime(nStart + LOG_SOURCE_WINDOW_SECONDS - 1);
        DebugPrintf("late line\n");
    }
    std::string strLog = dir.Log();
    EXPECT_EQ(CountOf(strLog, "flood line "), LOG_SOURCE_MAX_LINES);
    EXPECT_NE(strLog.find("flood line 0\n"), std::string::npos);
    EXPECT_NE(strLog.find("flood line 999\n"), std::string::npos);
    EXPECT_EQ(strLog.find("flood line 1000\n"), std::string::npos);
    EXPECT_EQ(strLog.find("late line"), std::string::npos);
    EXPECT_NE(strLog.find("own line\n"), std::string::npos);
    EXPECT_EQ(source.LeftOut(), 501u);

    // Flush before the window's end writes nothing; at its end the summary.
    source.Flush();
    EXPECT_EQ(dir.Log().find("left out"), std::string::npos);
    SetOverrideTime(nStart + LOG_SOURCE_WINDOW_SECONDS);
    source.Flush();
    strLog = dir.Log();
    EXPECT_TRUE(strLog.ends_with("\n501 log lines caused by peer 203.0.113.1:33112 left out in 60 seconds\n"))
        << strLog.substr(strLog.size() - 200);
    EXPECT_EQ(source.LeftOut(), 0u);

    {
        CLogSourceScope scope(&source);
        DebugPrintf("next window\n");
    }
    EXPECT_NE(dir.Log().find("next window\n"), std::string::npos);
    EXPECT_EQ(CountOf(dir.Log(), "left out"), 1u);
}

// The byte bound holds for long lines; a line written in pieces is written or left out whole;
// the summary also comes before the source's first line of the next window, and when it goes.
TEST_F(LogSourceTest, ByteBoundAndLinesInPieces) {
    const std::string strLong(1000, 'x');
    auto psource = std::make_unique<CLogSource>("RPC client 127.0.0.2");
    {
        CLogSourceScope scope(psource.get());
        for (int n = 0; n < 400; n++) {
            DebugPrintf("piece %d ", n);
            DebugPrintf("%s", strLong.c_str());
            DebugPrintf(" end\n");
        }
    }
    std::string strLog = dir.Log();
    // Whole lines only, each piece charged: the bound is passed by at most the rest of the
    // last line let in.
    EXPECT_EQ(CountOf(strLog, "piece "), CountOf(strLog, " end\n"));
    EXPECT_EQ(CountOf(strLog, strLong), CountOf(strLog, " end\n"));
    EXPECT_LE(strLog.size(), LOG_SOURCE_MAX_BYTES + strLong.size() + 4);
    EXPECT_GE(strLog.size(), LOG_SOURCE_MAX_BYTES - strLong.size() - 20);
    EXPECT_EQ(psource->LeftOut(), 400u - CountOf(strLog, " end\n"));

    // Short bursts under the bound lose nothing.
    CLogSource quiet("peer 203.0.113.2:1");
    {
        CLogSourceScope scope(&quiet);
        for (int n = 0; n < 10; n++) DebugPrintf("quiet %d\n", n);
    }
    EXPECT_EQ(CountOf(dir.Log(), "quiet "), 10u);
    EXPECT_EQ(quiet.LeftOut(), 0u);

    const std::string strSummary = "caused by RPC client 127.0.0.2 left out in 0 seconds\n";
    psource.reset();
    strLog = dir.Log();
    EXPECT_NE(strLog.find(strSummary), std::string::npos);
}

// Bytes rather than lines: 512-byte lines, 512 of them fill the byte bound.
TEST_F(LogSourceTest, ByteBoundCountsWholeLines) {
    const std::string strLine(511, 'y');
    CLogSource source("peer 203.0.113.3:1");
    {
        CLogSourceScope scope(&source);
        for (unsigned n = 0; n < LOG_SOURCE_MAX_LINES; n++) DebugPrintf("%s\n", strLine.c_str());
        SetOverrideTime(nStart + LOG_SOURCE_WINDOW_SECONDS);
        DebugPrintf("after the window\n");
    }
    const std::string strLog = dir.Log();
    EXPECT_EQ(CountOf(strLog, strLine + "\n"), LOG_SOURCE_MAX_BYTES / 512);
    // The summary first, then the line of the new window.
    EXPECT_NE(strLog.find(FormatString("%u log lines caused by peer 203.0.113.3:1 left out in 60 seconds\n"
                                       "after the window\n",
                                       LOG_SOURCE_MAX_LINES - static_cast<unsigned>(LOG_SOURCE_MAX_BYTES / 512))),
              std::string::npos);
}

// The map of addresses stops at LOG_SOURCES_MAX: further addresses share one source, until idle
// sources can be dropped.
TEST_F(LogSourceTest, SourcesByAddressAreCapped) {
    CLogSources sources("RPC client");
    std::vector<std::shared_ptr<CLogSource>> vHeld;
    for (size_t n = 0; n < LOG_SOURCES_MAX; n++) {
        vHeld.push_back(sources.Get("127.0.1." + std::to_string(n)));
        CLogSourceScope scope(vHeld.back().get());
        DebugPrintf("client %zu\n", n);
    }
    EXPECT_EQ(sources.Size(), LOG_SOURCES_MAX);
    EXPECT_EQ(sources.Get("127.0.1.0"), vHeld[0]);
    const std::shared_ptr<CLogSource> pshared = sources.Get("127.0.2.1");
    EXPECT_EQ(sources.Get("127.0.2.2"), pshared);
    EXPECT_EQ(sources.Size(), LOG_SOURCES_MAX);
    {
        // The shared source has one budget for all of them.
        CLogSourceScope scope(pshared.get());
        for (unsigned n = 0; n < LOG_SOURCE_MAX_LINES + 1; n++) DebugPrintf("shared %u\n", n);
    }
    EXPECT_EQ(pshared->LeftOut(), 1u);

    // Idle (window over, nothing left out) and not in use: dropped to make room.
    SetOverrideTime(nStart + LOG_SOURCE_WINDOW_SECONDS);
    vHeld.clear();
    const std::shared_ptr<CLogSource> pnew = sources.Get("127.0.2.3");
    EXPECT_NE(pnew, pshared);
    EXPECT_EQ(sources.Size(), 1u);
    sources.Flush();
    EXPECT_NE(dir.Log().find("1 log lines caused by RPC clients beyond the first 256 left out in 60 seconds\n"),
              std::string::npos);
}

}  // namespace
