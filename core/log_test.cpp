/*
 * Drives the debug log through its public functions and compares the resulting file, captured
 * output or returned text with exact expectations. The fixture gives each case a data directory
 * and resets the global switches; a case then sets the switches it needs, logs, and reads the
 * whole file back. The log keeps its file open between calls, so a case that removes the file and
 * wants a fresh one also calls CloseDebugLog before the next write. Cases that expect time stamps
 * fix the clock first.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cwchar>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/clock.h"
#include "core/datadir.h"
#include "core/options.h"
#include "platform/files.h"
#include "tests/support/datadir.h"
#include "tests/support/testutil.h"

namespace fs = boost::filesystem;

namespace {

// 1700000000 is Tuesday, 14 November 2023, 22:13:20 UTC.
constexpr int64_t TEST_TIME = 1700000000;
// In the C locale %x is month/day/two-digit year. The final blank is the one the log puts between
// stamp and text.
const std::string STAMP = "11/14/23 22:13:20 ";

// Gives repeatable lower-case text without newlines. The i / 251 term shifts the 26-letter cycle
// by one every 251 characters (index 251 gives 'q', not 'p'), so text cut a few bytes off no
// longer matches.
std::string Pattern(size_t nSize) {
    std::string str(nSize, '\0');
    for (size_t i = 0; i < nSize; i++) str[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return str;
}

}  // namespace

// A data directory of its own, a closed log and all log switches off.
class LogTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;

    // The switches and the status warning are process globals, so values left by an earlier test
    // would otherwise show up here.
    void SetUp() override {
        fPrintToConsole = fPrintToDebugger = fLogTimestamps = false;
        SetStatusWarning("");
    }

    // Runs after a failed assertion too, so a case that stops half-way doesn't leave its switches
    // on for later tests.
    void TearDown() override {
        fPrintToConsole = fPrintToDebugger = fLogTimestamps = false;
        SetOverrideTime(0);
    }

    fs::path LogPath() const { return dir.Path() / "debug.log"; }
    std::string Log() const { return dir.Log(); }
};

TEST_F(LogTest, TimeStampsOnlyAtLineStartsByTheFormatString) {
    fLogTimestamps = true;
    SetOverrideTime(TEST_TIME);
    const char* pszEmpty = "";

    DebugPrintf("a\n");           // the run's first write is stamped
    DebugPrintf("%s", "b\n");     // stamped; its format ends in 's', so no line end
    DebugPrintf("c");             // not stamped
    DebugPrintf(pszEmpty);        // an empty format changes nothing
    DebugPrintf("d%d\n", 1);      // not stamped, ends the line
    DebugPrintf(pszEmpty);
    DebugPrintf("x\ny\n");        // stamped once, not at the inner newline
    fLogTimestamps = false;
    DebugPrintf("plain\n");
    EXPECT_EQ(Log(), STAMP + "a\n" + STAMP + "b\ncd1\n" + STAMP + "x\ny\nplain\n");
}

TEST_F(LogTest, FileIsCreatedOwnerOnlyAndAppended) {
    testutil::WriteFile(LogPath(), "old\n");
    fs::permissions(LogPath(), fs::owner_read | fs::owner_write);
    EXPECT_EQ(DebugPrintf("new %d\n", 7), 6);
    EXPECT_EQ(Log(), "old\nnew 7\n");

    fs::remove(LogPath());
    // Removing the name leaves the open handle on the old file; without this close the next line
    // would go there and no new file would appear.
    CloseDebugLog();
    DebugPrintf("fresh\n");
    EXPECT_EQ(fs::status(LogPath()).permissions() & fs::perms_mask, fs::owner_read | fs::owner_write);
}

TEST_F(LogTest, ReopenRequestFollowsARotatedLog) {
    DebugPrintf("before\n");
    fs::rename(LogPath(), dir.Path() / "debug.log.1");
    DebugPrintf("still the old file\n");  // without a request the open file is kept
    // The flag alone does nothing. The next write to the file takes it with exchange(false),
    // closes the handle and opens "debug.log" by name, so "again" finds it cleared and stays in
    // the new file.
    fReopenLogFile = true;
    DebugPrintf("after\n");
    EXPECT_FALSE(fReopenLogFile);
    DebugPrintf("again\n");
    EXPECT_EQ(testutil::ReadFile(dir.Path() / "debug.log.1"), "before\nstill the old file\n");
    EXPECT_EQ(Log(), "after\nagain\n");
}

TEST_F(LogTest, HeldLinesStayOutOfTheFolderUpToTheirBound) {
    CloseDebugLog();
    HoldDebugLogFile();
    DebugPrintf("first\n");
    // 65,536 bytes are kept: the line that would pass the bound is dropped, a shorter later one
    // that still fits is kept.
    const std::string strFill = Pattern(65536 - 6 - 10);
    DebugPrintf("%s", strFill.c_str());
    // 6 + 65,520 bytes are held by now. These 11 would make 65,537 and are dropped; the next 10
    // make exactly 65,536 and are kept, since only a sum above the bound is refused.
    DebugPrintf("%s", Pattern(11).c_str());
    DebugPrintf("0123456789");
    DebugPrintf("dropped\n");
    EXPECT_FALSE(fs::exists(LogPath()));

    ReleaseDebugLogFile();
    // The last kept piece ended no line, so the leading newline here finishes it.
    DebugPrintf("\nafter\n");
    EXPECT_EQ(Log(), "first\n" + strFill + "0123456789\nafter\n");

    // A process that never may write leaves no file behind.
    CloseDebugLog();
    fs::remove(LogPath());
    HoldDebugLogFile();
    DebugPrintf("never written\n");
    EXPECT_FALSE(fs::exists(LogPath()));
    // The hold is process-wide and has to end before the next case. Releasing does write the kept
    // line, which is why the check comes before it and the file is removed after it.
    ReleaseDebugLogFile();
    fs::remove(LogPath());
}

TEST_F(LogTest, ConsoleModeWritesStandardOutputOnlyWithoutStamps) {
    // DebugPrintf picks the console before it gets to WriteToFile, where both the stamping and the
    // opening of the file happen, so fLogTimestamps has no effect here.
    fPrintToConsole = true;
    fPrintToDebugger = true;
    fLogTimestamps = true;
    SetOverrideTime(TEST_TIME);
    testing::internal::CaptureStdout();
    const int n = DebugPrintf("hello %s\n", "console");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello console\n");
    EXPECT_EQ(n, 14);
    EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(LogTest, DebuggerLinesAreCutAtNewlines) {
    struct Case {
        std::vector<std::string> vPieces;
        std::vector<std::string> vLines;
        std::string strPending;
    };
    // In the last case "1\n2" yields "1" and leaves "2" pending; "3\n4\n" then completes "23" and
    // "4", and "5" stays pending.
    const Case cases[] = {
        {{"a", "b\nc"}, {"ab"}, "c"},
        {{"x\n\ny\n"}, {"x", "", "y"}, ""},
        {{"no newline"}, {}, "no newline"},
        {{"1\n2", "3\n4\n", "5"}, {"1", "23", "4"}, "5"},
    };
    for (const Case& c : cases) {
        std::string strPending;
        std::vector<std::string> vLines;
        for (const std::string& strPiece : c.vPieces) {
            for (std::string& strLine : TakeCompleteLines(strPending, strPiece)) vLines.push_back(strLine);
        }
        EXPECT_EQ(vLines, c.vLines);
        EXPECT_EQ(strPending, c.strPending);
    }

    // The debugger channel runs beside the file and does not disturb it.
    fPrintToDebugger = true;
    DebugPrintf("a");
    DebugPrintf("b\nc");
    EXPECT_EQ(Log(), "ab\nc");
}

TEST_F(LogTest, FormattingHasNoLengthLimit) {
    // The stack buffer has 50,000 bytes including the terminator, so 49,999 characters are the
    // most it takes and 50,000 the first to need the heap. The second format adds 4 characters,
    // which moves 49,999 over that edge as well.
    for (size_t nLength : {0u, 1u, 49999u, 50000u, 50001u, 60000u, 250000u}) {
        SCOPED_TRACE(nLength);
        const std::string str = Pattern(nLength);
        EXPECT_EQ(FormatString("%s", str.c_str()), str);
        EXPECT_EQ(FormatString("<%s>%d", str.c_str(), 42), "<" + str + ">42");
    }

    const std::string str60k = Pattern(60000);
    EXPECT_EQ(DebugPrintf("%s\n", str60k.c_str()), 60001);
    EXPECT_EQ(Log(), str60k + "\n");
}

TEST_F(LogTest, UnformattableTextGivesEmptyText) {
    // A wide character the C locale can't convert makes the library report an error; retrying
    // with larger buffers would never end.
    const wchar_t wsz[] = {static_cast<wchar_t>(0x10000), 0};
    // FormatStringV has to test for a negative count before its cast: -1 as size_t would look like
    // a text too long for the stack buffer.
    EXPECT_EQ(FormatString("%ls", wsz), "");
}

TEST_F(LogTest, LogErrorWritesTheErrorLineAndReturnsFalse) {
    // Callers give no newline; LogError adds it along with the prefix.
    EXPECT_FALSE(LogError("AcceptBlock() : prev block not found"));
    EXPECT_FALSE(LogError("%s() : %d", "CheckBlock", 5));
    EXPECT_EQ(Log(), "ERROR: AcceptBlock() : prev block not found\nERROR: CheckBlock() : 5\n");
}

TEST_F(LogTest, ExceptionReports) {
    const std::string strModule = platform::GetExecutablePath();
    ASSERT_FALSE(strModule.empty());
    const std::runtime_error ex("broken pipe");
    struct Case {
        const std::exception* pex;
        std::string strReport;
    };
    const Case cases[] = {
        {&ex, std::string("EXCEPTION: ") + typeid(std::runtime_error).name() + "       \nbroken pipe       \n" +
                  strModule + " in ThreadSocketHandler()       \n"},
        {nullptr, "UNKNOWN EXCEPTION       \n" + strModule + " in ThreadSocketHandler()       \n"},
    };
    for (const Case& c : cases) {
        // Each round starts a new file, so Log() holds that round's report alone.
        CloseDebugLog();
        fs::remove(LogPath());
        EXPECT_EQ(DescribeException(c.pex, "ThreadSocketHandler()"), c.strReport);

        testing::internal::CaptureStderr();
        ReportException(c.pex, "ThreadSocketHandler()");
        const std::string strBlock = "\n\n************************\n" + c.strReport + "\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), strBlock);
        EXPECT_EQ(Log(), strBlock);
        // The warning keeps the bare report, without the row of stars and the extra newlines
        // around it.
        EXPECT_EQ(GetStatusWarning(), c.strReport);
    }
}

TEST_F(LogTest, ReportAndRethrowPassesTheSameExceptionOn) {
    testing::internal::CaptureStderr();
    const std::logic_error exOriginal("bad state");
    try {
        try {
            throw exOriginal;
        } catch (const std::exception& e) {
            // Although caught as std::exception, it reaches the outer handler as std::logic_error:
            // a bare throw passes on the exception object itself, where throwing *pex would slice
            // it.
            ReportExceptionAndRethrow(&e, "ThreadMessageHandler()");
        }
        FAIL() << "not rethrown";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "bad state");
    }

    try {
        try {
            throw 42;
        } catch (...) {
            ReportExceptionAndRethrow(nullptr, "ThreadRPCServer()");
        }
        FAIL() << "not rethrown";
    } catch (int n) {
        EXPECT_EQ(n, 42);
    }
    const std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(strErr.find("bad state"), std::string::npos);
    EXPECT_NE(strErr.find("UNKNOWN EXCEPTION"), std::string::npos);
    // rfind from position 0 is a prefix test; the second report has replaced the first.
    EXPECT_EQ(GetStatusWarning().rfind("UNKNOWN EXCEPTION", 0), 0u);
}

TEST_F(LogTest, TrimKeepsTheLastPartOfAnOversizedLog) {
    struct Case {
        size_t nSize;
        size_t nKept;  // the last nKept bytes remain
    };
    const Case cases[] = {
        {1000, 1000},
        {10000000, 10000000},  // exactly at the limit: left alone
        {10000001, 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSize);
        const std::string str = Pattern(c.nSize);
        testutil::WriteFile(LogPath(), str);
        TrimDebugLog();
        // Compared as a truth value so that a mismatch prints the size instead of texts of up to
        // ten million characters.
        EXPECT_TRUE(Log() == str.substr(c.nSize - c.nKept)) << "size after trim " << Log().size();
    }

    // Without a log there is nothing to trim, and nothing is created.
    fs::remove(LogPath());
    TrimDebugLog();
    EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(LogTest, TrimmingUnderAnOpenLogKeepsLaterLines) {
    DebugPrintf("first\n");
    testutil::WriteFile(LogPath(), Pattern(10000001));  // same file, still open for appending
    TrimDebugLog();
    // A handle opened for appending writes at the file's current end, so this line lands right
    // behind the 200,000 kept bytes and not at the old offset.
    DebugPrintf("after trim\n");
    EXPECT_EQ(Log(), Pattern(10000001).substr(10000001 - 200000) + "after trim\n");
}

TEST_F(LogTest, UtcTimeFormatting) {
    struct Case {
        const char* pszFormat;
        int64_t nTime;
        const char* pszExpected;
    };
    const Case cases[] = {
        {"%Y-%m-%d %H:%M:%S", 0, "1970-01-01 00:00:00"},
        {"%x %H:%M:%S", TEST_TIME, "11/14/23 22:13:20"},
        {"%Y-%m-%dT%H:%M:%S", 4102444800LL, "2100-01-01T00:00:00"},  // past 32-bit time
    };
    // 4102444800 is above 2,147,483,647; cut to a signed 32-bit value it would turn negative and
    // give a date before 1970.
    for (const Case& c : cases) EXPECT_EQ(FormatUtcTime(c.pszFormat, c.nTime), c.pszExpected);
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    fLogTimestamps = true;
    SetOverrideTime(TEST_TIME);
    constexpr int THREADS = 4, LINES = 500;
    std::vector<std::thread> vThreads;
    for (int t = 0; t < THREADS; t++) {
        vThreads.emplace_back([t] {
            // Stamp and text are written under one hold of the log's mutex, and the format ends in
            // a newline, so every line begins with a stamp whichever thread wrote the one before.
            for (int i = 0; i < LINES; i++) DebugPrintf("thread %d line %d\n", t, i);
        });
    }
    for (std::thread& thread : vThreads) thread.join();

    std::istringstream stream(Log());
    std::set<std::string> setLines;
    for (std::string strLine; std::getline(stream, strLine);) {
        ASSERT_EQ(strLine.rfind(STAMP + "thread ", 0), 0u) << strLine;
        setLines.insert(strLine);
    }
    // Each pair of t and i makes a different text, so a lost line leaves fewer than 4 * 500 =
    // 2,000 entries. The order between threads is not checked.
    EXPECT_EQ(setLines.size(), static_cast<size_t>(THREADS * LINES));
}
