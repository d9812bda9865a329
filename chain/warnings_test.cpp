/*
 * Tests the choice of warning text with a table of competing sources, and the disk-space guard
 * with sizes on both sides of its limit. The state involved is global, so Reset clears it around
 * each test and before each table row. The clock is fixed, which lets a test decide whether an
 * alert has expired, and free space is overridden except in the last test, which asks the real
 * volume.
 */
#include "chain/warnings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "chain/alert.h"
#include "core/clock.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "core/ui_signals.h"
#include "platform/diskspace.h"
#include "tests/support/chain/testchain.h"

using testchain::CTestChain;

namespace {

// The fixed present. An alert expiring at nNow counts as expired, while one expiring at nNow + 1
// still applies.
constexpr int64_t nNow = 1700000000;
constexpr uint32_t nBitsOne = 0x1d00ffff;
const char* const pszClockWarning =
    "Warning: Please check that your computer's date and time are correct.  If your clock is wrong "
    "Tarmelon will not work properly.";
const char* const pszDiskWarning = "Warning: Disk space is low";

class WarningsTest : public testchain::CChainTest {
protected:
    void SetUp() override {
        CChainTest::SetUp();
        SetOverrideTime(nNow);
        Reset();
    }
    // Undoes what Reset doesn't cover. The handler matters most: one test installs a lambda that
    // refers to its own local counter, which is gone once the test body returns.
    void TearDown() override {
        Reset();
        platform::SetFreeDiskSpaceOverride(std::nullopt);
        SetShutdownRequestHandler(nullptr);
        ClearShutdownFaultForTest();
        CChainTest::TearDown();
    }
    // Leaves the options, the best chain and the shutdown fault alone, so tests that change those
    // between rows must set them back themselves.
    void Reset() {
        mapAlerts.clear();
        SetStatusWarning("");
        bnBestInvalidWork = CBigNum(0);
        fShuttingDown = false;
    }

    // A stored alert under a chosen id, applying to this node unless made otherwise.
    static void StoreAlert(uint64_t nHash, int nUrgency, const std::string& strText, int64_t nExpiry = nNow + 1,
                           int nMaxProtocol = 999999) {
        CAlert alert;
        alert.nExpiry = nExpiry;
        alert.nMaxProtocol = nMaxProtocol;
        alert.nUrgency = nUrgency;
        alert.strStatusText = strText;
        LOCK(cs_mapAlerts);
        // The id fixes the alert's place in the map, and with it which of two equally urgent
        // alerts GetWarnings meets first. Storing under the same id replaces the alert.
        mapAlerts[uint256(nHash)] = alert;
    }
};

TEST_F(WarningsTest, PriorityTable) {
    // A best chain of 10 blocks; the invalid-chain margin is 6 tip blocks of work beyond it.
    CTestChain chain;
    chain.AddRoot(0, nNow - 1000, nBitsOne, testchain::SyntheticHash(0));
    // The root plus 9 more blocks make the chain of 10.
    chain.InstallAsBestChain(chain.Extend(9, 60, nBitsOne));
    // Computed once, since Reset doesn't touch the best chain or its valid work.
    const CBigNum bnThreshold = bnBestValidWork + chain.Last()->GetWork() * CBigNum(6);

    // AtThreshold and AboveThreshold are one unit of work apart, to pin down the strict comparison
    // in GetWarnings.
    enum class Invalid { None, AtThreshold, AboveThreshold };
    enum class Serious { None, Clock, Disk, Exception };
    // Alerts take ids 1, 2 and so on in the order a row lists them.
    struct Alert {
        int nUrgency;
        std::string strText;
        bool fApplies = true;
    };
    struct Case {
        const char* pszName;
        bool fTestSafeMode;
        Serious serious;
        Invalid invalid;
        std::vector<Alert> vAlerts;
        std::string strStatusBar;
        std::string strRpc;
    };
    // The loop reports the exception with the same two arguments, so the status warning must equal
    // this text.
    const std::string strException = DescribeException(nullptr, "ThreadMessageHandler()");
    const Case vCases[] = {
        {"nothing", false, Serious::None, Invalid::None, {}, "", ""},
        {"safe-mode test alone", true, Serious::None, Invalid::None, {}, "", "test"},
        {"safe-mode test and clock warning", true, Serious::Clock, Invalid::None, {}, pszClockWarning, "test"},
        {"invalid chain replaces both", true, Serious::Clock, Invalid::AboveThreshold, {},
         pszInvalidChainWarning, pszInvalidChainWarning},
        {"invalid chain at the threshold is no warning", false, Serious::None, Invalid::AtThreshold, {}, "", ""},
        {"invalid chain one unit above", false, Serious::None, Invalid::AboveThreshold, {},
         pszInvalidChainWarning, pszInvalidChainWarning},
        {"disk warning", false, Serious::Disk, Invalid::None, {}, pszDiskWarning, ""},
        {"exception report", false, Serious::Exception, Invalid::None, {}, strException, ""},
        {"higher alert beats the serious warning", false, Serious::Clock, Invalid::None,
         {{1000, "alert 1000"}, {3000, "alert 3000"}}, "alert 3000", ""},
        {"equal priority keeps the serious warning", false, Serious::Clock, Invalid::None,
         {{1000, "alert 1000"}}, pszClockWarning, ""},
        {"alert alone", false, Serious::None, Invalid::None, {{1, "alert 1"}}, "alert 1", ""},
        {"alert of priority 0 is not shown", false, Serious::None, Invalid::None, {{0, "alert 0"}}, "", ""},
        {"alerts that don't apply are ignored", false, Serious::None, Invalid::None,
         {{5000, "expired", false}, {50, "applies"}}, "applies", ""},
        {"2000 does not outrank the invalid chain", false, Serious::None, Invalid::AboveThreshold,
         {{2000, "alert 2000"}}, pszInvalidChainWarning, pszInvalidChainWarning},
        {"2001 does, but not the safe-mode reason", true, Serious::None, Invalid::AboveThreshold,
         {{2001, "alert 2001"}}, "alert 2001", pszInvalidChainWarning},
        {"the first of equals in id order wins", false, Serious::None, Invalid::None,
         {{700, "first"}, {700, "second"}}, "first", ""},
    };

    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        Reset();
        // Written in every row, also as "0", because Reset keeps options and a "1" would carry
        // over to the next row.
        SetOption("-testsafemode", c.fTestSafeMode ? "1" : "0");
        switch (c.serious) {
            case Serious::None: break;
            case Serious::Clock: SetStatusWarning(pszClockWarning); break;
            case Serious::Disk: SetStatusWarning(pszDiskWarning); break;
            case Serious::Exception: ReportException(nullptr, "ThreadMessageHandler()"); break;
        }
        if (c.invalid == Invalid::AtThreshold) bnBestInvalidWork = bnThreshold;
        // One unit more is the least work that can trigger the warning.
        if (c.invalid == Invalid::AboveThreshold) bnBestInvalidWork = bnThreshold + CBigNum(1);
        uint64_t nHash = 1;
        for (const Alert& alert : c.vAlerts) {
            // An alert that shouldn't apply expires exactly at nNow, so these rows also test the
            // edge of the expiry check.
            StoreAlert(nHash++, alert.nUrgency, alert.strText, alert.fApplies ? nNow + 1 : nNow);
        }
        // Both purposes are read from the same state, which shows that a source changing one text
        // leaves the other as expected.
        EXPECT_EQ(GetWarnings("statusbar"), c.strStatusBar);
        EXPECT_EQ(GetWarnings("rpc"), c.strRpc);
    }
}

// Neither way of not applying counts, whatever the priority.
TEST_F(WarningsTest, NotApplyingAlertsAndNoTipGiveNothing) {
    StoreAlert(1, 5000, "expired", nNow);
    // Not expired, so only the protocol limit can rule this one out; the alert above fails on
    // expiry alone. Urgency 5000 would beat every other source if either slipped through.
    StoreAlert(2, 5000, "old protocols only", nNow + 1, 60002);
    bnBestInvalidWork = CBigNum(1) << 200;  // without a tip there is no invalid-chain warning
    EXPECT_EQ(GetWarnings("statusbar"), "");
    EXPECT_EQ(GetWarnings("rpc"), "");
}

TEST_F(WarningsTest, OtherPurposeEndsTheProgram) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which is more reliable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's stderr, which is why FailInvalidPurpose writes
    // there as well as to the log. The parentheses are escaped because it is a regular expression.
    EXPECT_DEATH(GetWarnings("status"), "GetWarnings\\(\\) : invalid parameter");
}

// Exactly 50 MiB beyond the bytes to write passes; one byte less stops the node.
TEST_F(WarningsTest, EnsureDiskSpaceBoundary) {
    int nShutdownRequests = 0;
    SetShutdownRequestHandler([&] { nShutdownRequests++; });
    std::vector<std::tuple<std::string, std::string, int>> vShown;
    // The scoped connection ends with the test, so the slot can't be called once vShown is gone.
    boost::signals2::scoped_connection connection = uiSignals.ShowMessage.connect(
        [&](const std::string& strMessage, const std::string& strCaption, int nStyle) {
            vShown.emplace_back(strMessage, strCaption, nStyle);
        });

    const uint64_t nMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t nFree;
        uint64_t nBytes;
        bool fRoom;
    };
    // In the fourth row 999,999 bytes remain after the reserve, one short of the 1,000,000 asked
    // for. In the row marked as wrapping, free space less the reserve is nMax - 52428800, again
    // one short, while adding request and reserve would give 0 and pass. The last row has to fail,
    // because the check after the loop reads the warning it leaves behind.
    const Case vCases[] = {
        {52428800, 0, true},
        {52428799, 0, false},
        {52428800 + 1000000, 1000000, true},
        {52428800 + 999999, 1000000, false},
        {0, 0, false},
        {nMax, nMax - 52428800, true},
        {nMax, nMax - 52428799, false},  // the sum would wrap around to a small number
        {nMax, nMax, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(testing::Message() << "free " << c.nFree << " bytes " << c.nBytes);
        // A failing row leaves the shutdown flag and the warning set, which would spoil the checks
        // of a passing row after it.
        Reset();
        ClearLog();
        nShutdownRequests = 0;
        vShown.clear();
        // Cleared separately because Reset doesn't do it, and the fault is compared in passing
        // rows too.
        ClearShutdownFaultForTest();
        platform::SetFreeDiskSpaceOverride(c.nFree);

        EXPECT_EQ(EnsureDiskSpace(c.nBytes), c.fRoom);
        // A disk too full to run on ends the node as a fault (exit code 1), not as an orderly stop.
        EXPECT_EQ(IsShutdownForFault(), !c.fRoom);
        if (c.fRoom) {
            // With enough room the call must leave no trace: no flag, warning, request, message or
            // log line.
            EXPECT_FALSE(fShuttingDown);
            EXPECT_EQ(GetStatusWarning(), "");
            EXPECT_EQ(nShutdownRequests, 0);
            EXPECT_TRUE(vShown.empty());
            EXPECT_EQ(Log(), "");
        } else {
            EXPECT_TRUE(fShuttingDown);
            EXPECT_EQ(GetStatusWarning(), pszDiskWarning);
            // The counter restarts in each row, so this proves one request per failed check, even
            // though earlier rows also failed.
            EXPECT_EQ(nShutdownRequests, 1);
            EXPECT_EQ(vShown, (std::vector<std::tuple<std::string, std::string, int>>{
                                  {pszDiskWarning, "Tarmelon", 0x40104}}));
            // Compares the whole log, so an additional line would fail as well.
            EXPECT_EQ(Log(), "*** Warning: Disk space is low\n");
        }
    }
    // The low-disk text then heads the status bar.
    EXPECT_EQ(GetWarnings("statusbar"), pszDiskWarning);
}

TEST_F(WarningsTest, EnsureDiskSpaceWithoutHandlerOnlySetsTheFlag) {
    // No handler is installed in this test, so the shutdown request has nobody to call. The flag
    // and the warning must be set all the same.
    platform::SetFreeDiskSpaceOverride(0);
    EXPECT_FALSE(EnsureDiskSpace());
    EXPECT_TRUE(fShuttingDown);
    EXPECT_EQ(GetStatusWarning(), pszDiskWarning);
}

TEST_F(WarningsTest, EnsureDiskSpaceReadsTheRealVolume) {
    // The test machine's own disk: the answer must agree with what the file system reports.
    const std::optional<uint64_t> nFree = platform::GetFreeDiskSpace(GetDataFolder(true).string());
    // Stops the test here if the space can't be read, since the next line dereferences the
    // optional.
    ASSERT_TRUE(nFree.has_value());
    // With 0 bytes to write, the guard's condition comes down to this one comparison.
    const bool fExpected = *nFree >= nMinDiskSpace;
    EXPECT_EQ(EnsureDiskSpace(0), fExpected);
    // On a machine that is short of space the guard really fires, so the flag must follow the
    // answer; TearDown then clears it.
    EXPECT_EQ(static_cast<bool>(fShuttingDown), !fExpected);
}

}  // namespace
