/*
 * Runs the seed thread's body directly, without a thread, in its three situations: test network,
 * host-name proxy and plain lookup. The clock is fixed so that address ages can be checked against
 * exact bounds. The body works on process-wide globals, so the fixture resets addrman and the
 * one-shot queue on both sides of a test, and the network flag, proxy and clock afterwards.
 */
#include "net/dnsseed.h"

#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "core/globals.h"
#include "net/addrman.h"
#include "net/netbase.h"
#include "net/outbound.h"
#include "net/seeds.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace {

constexpr int64_t nNow = 1'650'000'000;

class DNSSeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetOverrideTime(nNow);
        addrman = CAddrman();
        LOCK(cs_vOneShots);
        vOneShots.clear();
    }
    void TearDown() override {
        fTestNet = false;
        proxyHostName = ProxySetting();
        SetOverrideTime(0);
        addrman = CAddrman();
        LOCK(cs_vOneShots);
        vOneShots.clear();
    }
    testutil::CTestDataDir dir;
};

TEST_F(DNSSeedTest, TestNetworkFindsNothing) {
    fTestNet = true;
    EXPECT_EQ(ThreadDNSAddressSeedBody(), 0);
    EXPECT_EQ(addrman.size(), 0);
    const std::string strLog = dir.Log();
    EXPECT_NE(strLog.find("ThreadDNSAddressSeed started\n"), std::string::npos);
    EXPECT_NE(strLog.find("0 addresses found from DNS seeds\n"), std::string::npos);
    // The "Loading" line is written only inside the main-network branch, so its absence shows that
    // no seed was tried.
    EXPECT_EQ(strLog.find("Loading addresses"), std::string::npos);
}

TEST_F(DNSSeedTest, BehindAHostNameProxyTheSeedsBecomeOneShots) {
    ASSERT_TRUE(SetHostNameProxy(CService(testaddr::IPv4(127, 0, 0, 1), 9050)));
    // Two seeds are handled, yet the count is 0: only resolved addresses are counted.
    EXPECT_EQ(ThreadDNSAddressSeedBody(), 0);
    EXPECT_EQ(addrman.size(), 0);
    LOCK(cs_vOneShots);
    EXPECT_EQ(vOneShots, (std::deque<std::string>{vDNSSeeds[0].pszHost, vDNSSeeds[1].pszHost}));
}

TEST_F(DNSSeedTest, SeedAddressesAreThreeToSevenDaysOld) {
    EXPECT_EQ(ThreadDNSAddressSeedBody(), 2);
    ASSERT_EQ(addrman.size(), 2);
    for (const CDNSSeed& seed : vDNSSeeds) {
        CAddrmanEntry entry;
        ASSERT_TRUE(addrman.GetEntry(CNetAddr(seed.pszHost), entry)) << seed.pszHost;
        EXPECT_EQ(entry.GetPort(), 33112);
        // 259,200 seconds are three days and 604,800 seven. A random part of 0 gives exactly three
        // days, hence LE; the part stays below four days, hence the strict GT.
        EXPECT_LE(entry.nTime, nNow - 259200);
        EXPECT_GT(entry.nTime, nNow - 604800);
        // The source is the seed's name, not the host that was looked up.
        EXPECT_EQ(entry.addrSource, CNetAddr(seed.pszName));
    }
    EXPECT_NE(dir.Log().find("2 addresses found from DNS seeds\n"), std::string::npos);
}

}  // namespace
