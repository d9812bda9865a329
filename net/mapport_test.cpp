/*
 * Runs the port-mapping thread against a fake gateway and drives its timing through the overridden
 * clock. Most tests start ThreadMapPortBody on a thread of the fixture, wait in bounded polls for
 * a recorded call or log line, stop the thread by clearing fUseUPnP, and then compare the records
 * and the log. The last test goes through StartMapPort and the real thread entry instead, with a
 * factory supplying the fake.
 */
#include "net/mapport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/globals.h"
#include "core/version.h"
#include "net/localaddr.h"
#include "net/peerlist.h"
#include "net/upnp.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace {

using testaddr::IPv4;

constexpr int64_t nNow = 1'650'000'000;

// A gateway that answers as told and records the calls, with the clock time of each mapping.
class CFakeGateway : public CUPnPClient {
public:
    // 1 is the one result ThreadMapPortBody accepts as a usable gateway; other values send it to
    // the idle loop.
    int nGateway = 1;
    int nExternalResult = 0;
    std::string strExternal = "198.51.100.50";
    int nMapResult = 0;

    int FindGateway(std::string& strLanAddr) override {
        strLanAddr = "192.168.1.5";
        return nGateway;
    }
    int GetExternalIPAddress(std::string& strAddr) override {
        nExternalCalls++;
        strAddr = strExternal;
        return nExternalResult;
    }
    int AddPortMapping(const std::string& strPort, const std::string& strLanAddr,
                       const std::string& strDescription) override {
        // The mapping thread appends while the test thread polls Mappings, so both sides take cs.
        std::lock_guard<std::mutex> lock(cs);
        vMappings.push_back({strPort, strLanAddr, strDescription, GetUnixTime()});
        return nMapResult;
    }
    int DeletePortMapping(const std::string& strPort) override {
        std::lock_guard<std::mutex> lock(cs);
        vDeleted.push_back(strPort);
        return 0;
    }
    std::string ErrorText(int nCode) override { return nCode == 718 ? "ConflictInMappingEntry" : "?"; }

    struct CMapping {
        std::string strPort, strLanAddr, strDescription;
        int64_t nTime;
    };
    size_t Mappings() {
        std::lock_guard<std::mutex> lock(cs);
        return vMappings.size();
    }
    std::mutex cs;
    std::vector<CMapping> vMappings;
    std::vector<std::string> vDeleted;
    // Atomic because it is counted outside cs.
    std::atomic<int> nExternalCalls{0};
};

class MapPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLocalAddresses();
        fDiscover = true;
        fUseUPnP = true;
        // The clock stands still from here, so the thread stays in its first wait until a test
        // moves the time or stops it.
        SetOverrideTime(nNow);
    }
    void TearDown() override {
        // Must come first: the thread uses gateway and the globals reset below, and destroying a
        // std::thread that is still joinable terminates the program.
        StopThread();
        ClearLocalAddresses();
        fUseUPnP = true;
        SetOverrideTime(0);
    }
    void StartThread() {
        thread = std::thread([this] { ThreadMapPortBody(gateway); });
    }
    void StopThread() {
        fUseUPnP = false;
        // The joinable check allows a second call, as when a test has stopped the thread itself
        // and TearDown does so again. fUseUPnP stays false, so a restart has to set it first.
        if (thread.joinable()) thread.join();
    }
    // Waits (bounded) until the gateway has seen n mappings.
    bool AwaitMappings(size_t n) {
        // At most 500 rounds of 10 ms, about 5 seconds, so a thread that never maps fails the test
        // instead of hanging it.
        for (int i = 0; i < 500 && gateway.Mappings() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return gateway.Mappings() >= n;
    }

    testutil::CTestDataDir dir;
    CFakeGateway gateway;
    std::thread thread;
};

TEST_F(MapPortTest, MapsRenewsEveryTwentyMinutesAndRemovesOnStop) {
    StartThread();
    ASSERT_TRUE(AwaitMappings(1));
    // Step 599 begins 1,196 seconds in; the renewal comes with step 600, after 599 sleeps.
    SetOverrideTime(nNow + 1197);
    // Real time, not the overridden clock: it gives the thread about two of its 50 ms polls in
    // which to map too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gateway.Mappings(), 1u);
    SetOverrideTime(nNow + 1198);
    ASSERT_TRUE(AwaitMappings(2));
    // Step 1200 follows 1,199 waits: 2 x 1,199 = 2,398.
    SetOverrideTime(nNow + 2398);
    ASSERT_TRUE(AwaitMappings(3));
    StopThread();

    // The thread has been joined, so vMappings can be read without the lock.
    ASSERT_EQ(gateway.vMappings.size(), 3u);
    const std::vector<int64_t> vTimes = {gateway.vMappings[0].nTime, gateway.vMappings[1].nTime,
                                         gateway.vMappings[2].nTime};
    EXPECT_EQ(vTimes, (std::vector<int64_t>{nNow, nNow + 1198, nNow + 2398}));
    for (const CFakeGateway::CMapping& mapping : gateway.vMappings) {
        EXPECT_EQ(mapping.strPort, "33112");
        EXPECT_EQ(mapping.strLanAddr, "192.168.1.5");
        EXPECT_EQ(mapping.strDescription, "Tarmelon " + GetBuildVersion());
    }
    EXPECT_EQ(gateway.vDeleted, std::vector<std::string>{"33112"});
    EXPECT_TRUE(IsOwnAddress(CService(IPv4(198, 51, 100, 50), 33112)));

    const std::string strLog = dir.Log();
    for (const char* psz : {"ThreadMapPort started\n", "UPnP: ExternalIPAddress = 198.51.100.50\n",
                            "UPnP Port Mapping successful.\n", "UPNP_DeletePortMapping() returned : 0\n"})
        EXPECT_NE(strLog.find(psz), std::string::npos) << psz;
}

TEST_F(MapPortTest, FailuresAreLoggedAndTolerated) {
    struct Case {
        int nExternalResult;
        const char* pszExternal;
        int nMapResult;
        const char* pszExternalLog;
        const char* pszMapLog;
    };
    // The first row fails both calls with error codes. In the second the address call succeeds but
    // yields an empty string, which has its own log line, and the mapping works.
    const Case vCases[] = {
        {501, "", 718, "UPnP: GetExternalIPAddress() returned 501\n",
         "AddPortMapping(33112, 33112, 192.168.1.5) failed with code 718 (ConflictInMappingEntry)\n"},
        {0, "", 0, "UPnP: GetExternalIPAddress failed.\n", "UPnP Port Mapping successful.\n"},
    };
    for (const Case& c : vCases) {
        dir.ClearLog();
        gateway.nExternalResult = c.nExternalResult;
        gateway.strExternal = c.pszExternal;
        gateway.nMapResult = c.nMapResult;
        // Cleared by StopThread at the end of the previous row; without this the new thread would
        // remove its mapping and leave right after making it.
        fUseUPnP = true;
        // Counted before the start: the thread may map before the count is read.
        const size_t nMappingsBefore = gateway.Mappings();
        StartThread();
        // The gateway keeps its records across rows, so the wait is for one more than before. The
        // join in StopThread then guarantees that the log lines are written before they are read.
        ASSERT_TRUE(AwaitMappings(nMappingsBefore + 1));
        StopThread();
        const std::string strLog = dir.Log();
        EXPECT_NE(strLog.find(c.pszExternalLog), std::string::npos) << c.pszExternalLog;
        EXPECT_NE(strLog.find(c.pszMapLog), std::string::npos) << c.pszMapLog;
        EXPECT_NE(strLog.find("UPNP_DeletePortMapping() returned : 0\n"), std::string::npos);
    }
}

TEST_F(MapPortTest, WithoutDiscoveryTheExternalAddressIsNotAsked) {
    fDiscover = false;
    StartThread();
    ASSERT_TRUE(AwaitMappings(1));
    StopThread();
    EXPECT_EQ(gateway.nExternalCalls, 0);
    // Skipping the address query does not skip the mapping, which is still removed at the end.
    EXPECT_EQ(gateway.vDeleted.size(), 1u);
}

TEST_F(MapPortTest, NoGatewayIdlesUntilStopped) {
    gateway.nGateway = 0;
    StartThread();
    for (int i = 0; i < 500 && dir.Log().find("No valid UPnP IGDs found\n") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An hour would cover three renewals (1,198, 2,398 and 3,598 seconds), so a thread that
    // wrongly mapped would show up in the count.
    SetOverrideTime(nNow + 3600);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StopThread();
    EXPECT_NE(dir.Log().find("No valid UPnP IGDs found\n"), std::string::npos);
    EXPECT_EQ(gateway.Mappings(), 0u);
    // The idle path returns before the mapping loop, so there is nothing to remove either.
    EXPECT_TRUE(gateway.vDeleted.empty());
}

TEST_F(MapPortTest, OneThreadAtATimeCountedWhileItRuns) {
    std::atomic<int> nMade{0};
    SetUPnPClientFactoryForTests([&]() -> std::unique_ptr<CUPnPClient> {
        // The factory captures nMade by reference, so it has to be replaced before this test
        // returns, as the last line does.
        nMade++;
        return std::make_unique<CFakeGateway>();
    });
    StartMapPort();
    // The slot is raised by the new thread, not by StartMapPort, so the second start has to wait
    // until it reads 1.
    for (int i = 0; i < 500 && vnThreadsRunning[THREAD_MAPPORT] == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(vnThreadsRunning[THREAD_MAPPORT], 1);
    StartMapPort();
    fUseUPnP = false;
    for (int i = 0; i < 500 && vnThreadsRunning[THREAD_MAPPORT] != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(vnThreadsRunning[THREAD_MAPPORT], 0);
    // The slot drops before the exit line is logged, so the line needs a wait of its own.
    for (int i = 0; i < 500 && dir.Log().find("ThreadMapPort exited\n") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(dir.Log().find("ThreadMapPort exited\n"), std::string::npos);
    EXPECT_EQ(nMade, 1) << "the second start found the thread running";
    // fUseUPnP is still false, so StartMapPort returns before creating a thread and the slot can
    // be checked straight away.
    StartMapPort();
    EXPECT_EQ(vnThreadsRunning[THREAD_MAPPORT], 0) << "not wanted: not started";
    SetUPnPClientFactoryForTests(nullptr);
}

}  // namespace
