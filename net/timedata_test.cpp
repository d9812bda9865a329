#include "net/timedata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/ui_signals.h"

namespace {

constexpr int64_t T0 = 1700000000;
const char* const pszClockWarning =
    "Warning: Please check that your computer's date and time are correct.  If your clock is "
    "wrong Tarmelon will not work properly.";

// A distinct IPv4 address per index: 10.x.y.z.
CNetAddr AddrOf(int n) {
    const unsigned char pch[4] = {10, static_cast<unsigned char>(n >> 16),
                                  static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    struct in_addr addr;
    std::memcpy(&addr, pch, 4);
    return CNetAddr(addr);
}

std::vector<std::tuple<std::string, std::string, int>> vMessages;

void RecordMessage(const std::string& strMessage, const std::string& strCaption, int nStyle) {
    vMessages.emplace_back(strMessage, strCaption, nStyle);
}

std::string Bracketed(const char* psz) { return std::string("[") + psz + "]"; }

// Local clock fixed at T0, the offset and the status warning cleared, message boxes recorded and
// the log on standard output, captured.
class TimeDataTest : public testing::Test {
protected:
    void SetUp() override {
        SetOverrideTime(T0);
        fPrintToConsole = true;
        connection = uiSignals.ShowMessage.connect(&RecordMessage);
        Reset();
        testing::internal::CaptureStdout();
    }

    void TearDown() override {
        TakeLog();
        connection.disconnect();
        SetOverrideTime(0);
        fDebug = false;
    }

    void Reset() {
        nTimeOffset.store(0);
        SetStatusWarning("");
        vMessages.clear();
        pSamples = std::make_unique<CTimeOffsetSamples>();
    }

    // The log written since the last call.
    std::string TakeLog() {
        std::fflush(stdout);
        std::string str = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return str;
    }

    // Peers 1, 2, ... report the local time plus each offset in turn.
    void AddOffsets(const std::vector<int64_t>& vOffsets, int nFirstPeer = 1) {
        for (size_t i = 0; i < vOffsets.size(); i++)
            pSamples->Add(AddrOf(nFirstPeer + static_cast<int>(i)), T0 + vOffsets[i]);
    }

    std::unique_ptr<CTimeOffsetSamples> pSamples;
    boost::signals2::connection connection;
};

TEST_F(TimeDataTest, AdoptionLimitsAndWarning) {
    const struct {
        std::vector<int64_t> vOffsets;  // one per distinct peer, after the initial 0
        int64_t nTimeOffset;
        size_t nWarnings;
    } cases[] = {
        {{10, 20, 3000, 3001}, 20, 0},
        {{1000, 1000, 1000}, 0, 0},                    // counts 2 to 4 never set the offset
        {{1000, 1000, 1000, 1000}, 1000, 0},           // the fourth peer makes the first median
        {{1000, 1000, 1000, 1000, -5}, 1000, 0},       // an even count changes nothing
        {{2099, 2099, 2099, 2099}, 2099, 0},
        {{-2099, -2099, -2099, -2099}, -2099, 0},
        {{2100, 2100, 2100, 2100}, 0, 1},
        {{-2100, -2100, -2100, -2100}, 0, 1},
        {{3000, 3100, 3200, 3300}, 0, 1},              // median 3100: warned
        {{3000, 3100, 3200, 3300, 3400, 3500}, 0, 1},  // ... only once
        {{100, 3000, 3100, 3200}, 0, 0},               // +100 agrees with the local clock
        {{299, 3000, 3000, 3000}, 0, 0},
        {{-299, 3000, 3000, 3000}, 0, 0},
        {{300, 3000, 3000, 3000}, 0, 1},
        {{0, 3000, 3000, 3000}, 0, 1},                 // a 0 sample shows no agreement
        {{3000, 3000, 3000, 3000, 10, 20}, 0, 1},      // agreement after the warning can't undo it
        {{10, 10, 10, 10, 3000, 3000, 3000, 3000}, 10, 0},
    };
    for (const auto& c : cases) {
        Reset();
        AddOffsets(c.vOffsets);
        SCOPED_TRACE(testing::PrintToString(c.vOffsets));
        EXPECT_EQ(nTimeOffset.load(), c.nTimeOffset);
        EXPECT_EQ(GetNetworkTime(), T0 + c.nTimeOffset);
        ASSERT_EQ(vMessages.size(), c.nWarnings);
        if (c.nWarnings) {
            EXPECT_EQ(vMessages[0], std::make_tuple(std::string(pszClockWarning) + " ", std::string("Tarmelon"), 260));
            EXPECT_EQ(GetStatusWarning(), pszClockWarning);
        } else {
            EXPECT_EQ(GetStatusWarning(), "");
        }
    }
}

TEST_F(TimeDataTest, OffsetFreezesOnceTheWindowIsFull) {
    // Peer k reports +k, so after peer k the window holds 0..k and an odd count's median is k / 2.
    for (int k = 1; k <= 450; k++) {
        pSamples->Add(AddrOf(k), T0 + k);
        // Updates come at odd counts from 5 to 199: after the even peers 4 to 198.
        const int nLastUpdate = std::min(k - k % 2, 198);
        ASSERT_EQ(nTimeOffset.load(), k < 4 ? 0 : nLastUpdate / 2) << k;
        EXPECT_EQ(pSamples->CountSamples(), std::min<size_t>(k + 1, 200));
    }
    // Samples still slide through the full window and are logged.
    const std::string strLog = TakeLog();
    EXPECT_NE(strLog.find("Added time data, samples 200, offset +450 (+7 minutes)\n"), std::string::npos);
}

TEST_F(TimeDataTest, OneSamplePerAddress) {
    AddOffsets({100, 100, 100, 100});
    EXPECT_EQ(nTimeOffset.load(), 100);
    TakeLog();
    pSamples->Add(AddrOf(1), T0 + 2000);  // the same address again
    pSamples->Add(AddrOf(4), T0 - 2000);
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(pSamples->CountSamples(), 5u);
    AddOffsets({2000, 2000}, 5);  // new addresses still count: window 0, 100 x4, 2000 x2
    EXPECT_EQ(nTimeOffset.load(), 100);
    EXPECT_EQ(pSamples->CountSamples(), 7u);
}

TEST_F(TimeDataTest, LogLines) {
    AddOffsets({10, -130, 3000});
    EXPECT_EQ(TakeLog(),
              "Added time data, samples 2, offset +10 (+0 minutes)\n"
              "Added time data, samples 3, offset -130 (-2 minutes)\n"
              "Added time data, samples 4, offset +3000 (+50 minutes)\n");
    pSamples->Add(AddrOf(4), T0 + 3001);
    EXPECT_EQ(TakeLog(),
              "Added time data, samples 5, offset +3001 (+50 minutes)\n"
              "nTimeOffset = +10  (+0 minutes)\n");
    fDebug = true;
    AddOffsets({-200, -200}, 5);
    EXPECT_EQ(TakeLog(),
              "Added time data, samples 6, offset -200 (-3 minutes)\n"
              "Added time data, samples 7, offset -200 (-3 minutes)\n"
              "-200  -200  -130  +0  +10  +3000  +3001  |  nTimeOffset = +0  (+0 minutes)\n");

    Reset();
    AddOffsets({-3000, -3000, -3000});
    TakeLog();
    AddOffsets({-3000}, 4);
    EXPECT_EQ(TakeLog(), std::string("Added time data, samples 5, offset -3000 (-50 minutes)\n*** ") +
                             pszClockWarning +
                             "\n-3000  -3000  -3000  -3000  +0  |  nTimeOffset = +0  (+0 minutes)\n");
}

TEST_F(TimeDataTest, WarningGoesThroughTheTranslationHook) {
    boost::signals2::scoped_connection translator = uiSignals.TranslateText.connect(&Bracketed);
    AddOffsets({5000, 5000, 5000, 5000});
    const std::string strTranslated = std::string("[") + pszClockWarning + "]";
    EXPECT_EQ(GetStatusWarning(), strTranslated);
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(std::get<0>(vMessages[0]), strTranslated + " ");
}

TEST_F(TimeDataTest, AddressSetIsBounded) {
    for (int n = 1; n <= static_cast<int>(MAX_TIME_SAMPLE_ADDRESSES); n++) pSamples->Add(AddrOf(n), T0);
    EXPECT_EQ(pSamples->CountAddresses(), MAX_TIME_SAMPLE_ADDRESSES);
    TakeLog();
    pSamples->Add(AddrOf(100000), T0 + 10);  // a new address once the set is full: ignored
    pSamples->Add(AddrOf(1), T0 + 10);       // a known one: ignored as always
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(pSamples->CountAddresses(), MAX_TIME_SAMPLE_ADDRESSES);
    EXPECT_EQ(pSamples->CountSamples(), TIME_SAMPLE_WINDOW);
}

TEST_F(TimeDataTest, PeerTimesAtTheLimitsOfTheRange) {
    const int64_t nMax = std::numeric_limits<int64_t>::max(), nMin = std::numeric_limits<int64_t>::min();
    pSamples->Add(AddrOf(1), nMax);
    pSamples->Add(AddrOf(2), nMin);
    pSamples->Add(AddrOf(3), nMin);
    pSamples->Add(AddrOf(4), nMin);  // median of 0, +max, -max x3: -max, far off
    EXPECT_EQ(nTimeOffset.load(), 0);
    EXPECT_EQ(vMessages.size(), 1u);
    EXPECT_NE(TakeLog().find("offset -9223372036854775807 (-153722867280912930 minutes)"), std::string::npos);
}

TEST_F(TimeDataTest, NodeSamplesMoveTheNetworkTime) {
    for (int n = 1; n <= 4; n++) AddTimeSample(AddrOf(n), T0 + 42);
    AddTimeSample(AddrOf(1), T0 + 999);
    EXPECT_EQ(GetNetworkTime(), T0 + 42);
    SetOverrideTime(T0 + 100);  // the offset rides on the local clock
    EXPECT_EQ(GetNetworkTime(), T0 + 142);
    EXPECT_EQ(GetUnixTime(), T0 + 100);
}

}  // namespace
