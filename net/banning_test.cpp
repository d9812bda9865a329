/*
 * Exercises the path from points through score and threshold to the ban map and the disconnection,
 * under a clock that the tests set themselves. Each test drives CPeer::AddMisbehavior and then
 * looks at the result from several sides: the return value, the peer's fields, IsBanned, the
 * stored end time or the log. The ban map is global, so the fixture empties it before and after
 * each test.
 */
#include "net/banning.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/options.h"
#include "net/peer.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace {

using testaddr::IPv4;
using testaddr::PeerAddress;

constexpr int64_t nNow = 1'600'000'000;

class BanTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    const CNetAddr addrBad = IPv4(203, 0, 113, 5);

    void SetUp() override {
        SetOverrideTime(nNow);
        ClearBanned();
    }
    void TearDown() override {
        SetOverrideTime(0);
        ClearBanned();
    }
    // Reads the stored end directly, with 0 for no entry. Unlike IsBanned it still sees an expired
    // ban, so a test can tell an expired entry from an absent one.
    int64_t BanEnd(const CNetAddr& addr) {
        LOCK(cs_setBanned);
        const auto it = setBanned.find(addr);
        return it == setBanned.end() ? 0 : it->second;
    }
};

TEST_F(BanTest, ScoreAccumulatesToTheBan) {
    // A real socket, so that the disconnection shows.
    const platform::SOCKET hSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(hSocket, platform::INVALID_SOCKET);
    CPeer peer(hSocket, PeerAddress(addrBad, 33112), "", true);
    // Nine calls of 10 points give 90, still below the default threshold of 100; the tenth call
    // reaches it exactly, and equality is enough for a ban.
    for (int i = 0; i < 9; i++) EXPECT_FALSE(peer.AddMisbehavior(10));
    EXPECT_EQ(peer.nBanScore, 90);
    EXPECT_FALSE(peer.fDisconnect);
    EXPECT_FALSE(IsBanned(addrBad));
    EXPECT_EQ(dir.Log(), "");

    EXPECT_TRUE(peer.AddMisbehavior(10));
    EXPECT_EQ(peer.nBanScore, 100);
    EXPECT_TRUE(peer.fDisconnect);
    EXPECT_EQ(peer.hSocket, platform::INVALID_SOCKET);
    // fcntl fails on a closed descriptor, which shows that the socket itself was closed and not
    // merely forgotten by the peer.
    EXPECT_EQ(::fcntl(hSocket, F_GETFD), -1);
    EXPECT_EQ(dir.Log(),
              "disconnecting node 203.0.113.5:33112\n"
              "Disconnected 203.0.113.5:33112 for misbehavior (score=100)\n");

    // Banned until exactly a day later, on every port of the address and on no other address.
    EXPECT_EQ(BanEnd(addrBad), nNow + 86400);
    EXPECT_TRUE(IsBanned(addrBad));
    EXPECT_TRUE(IsBanned(CService(addrBad, 1)));
    EXPECT_FALSE(IsBanned(IPv4(203, 0, 113, 6)));
    // The end is exclusive: at 86399 seconds the ban still holds, at 86400 it no longer does.
    SetOverrideTime(nNow + 86399);
    EXPECT_TRUE(IsBanned(addrBad));
    SetOverrideTime(nNow + 86400);
    EXPECT_FALSE(IsBanned(addrBad));
    EXPECT_EQ(BanEnd(addrBad), nNow + 86400);  // the entry stays

    // Over the threshold every further call bans again from now.
    SetOverrideTime(nNow + 100000);
    // The expired entry is still in the map, so this call takes the overwrite branch: nNow +
    // 186400 is later than the stored nNow + 86400 and replaces it.
    EXPECT_TRUE(peer.AddMisbehavior(1));
    EXPECT_EQ(peer.nBanScore, 101);
    EXPECT_EQ(BanEnd(addrBad), nNow + 100000 + 86400);
    EXPECT_TRUE(IsBanned(addrBad));
}

TEST_F(BanTest, ThresholdAndLengthFromOptions) {
    const struct {
        const char* pszBanScore;
        const char* pszBanTime;
        int nPoints;
        bool fBanned;
        int64_t nBanEnd;
    } cases[] = {
        {nullptr, nullptr, 100, true, nNow + 86400},  // one call at the default threshold
        {nullptr, nullptr, 99, false, 0},
        {"3", "60", 2, false, 0},
        {"3", "60", 3, true, nNow + 60},
        {"3", "60", 4, true, nNow + 60},
        {"0", "1", 0, true, nNow + 1},                 // the score reaches a threshold of 0 at once
        {"5000000000", nullptr, INT_MAX, false, 0},    // compared in 64 bits
    };
    int nPort = 1;
    for (const auto& c : cases) {
        // The cases share one address. Without this, the day-long ban from the first case would
        // still stand when the second expects no entry.
        ClearBanned();
        // The cases without options come first, while the options are still absent.
        if (c.pszBanScore) SetOption("-banscore", c.pszBanScore);
        // A null leaves the option as the previous case set it. The last case therefore runs with
        // a ban time of 1, which has no effect because INT_MAX, 2147483647, stays below its
        // threshold.
        if (c.pszBanTime) SetOption("-bantime", c.pszBanTime);
        CPeer peer(platform::INVALID_SOCKET, PeerAddress(addrBad, static_cast<unsigned short>(nPort++)), "", true);
        EXPECT_EQ(peer.AddMisbehavior(c.nPoints), c.fBanned) << c.nPoints;
        EXPECT_EQ(peer.fDisconnect, c.fBanned);
        EXPECT_EQ(IsBanned(addrBad), c.fBanned);
        EXPECT_EQ(BanEnd(addrBad), c.nBanEnd);
    }
}

// Three peers on different ports of one address share a single map entry, so each ban meets the
// end left by the one before.
TEST_F(BanTest, BansAreExtendedNeverShortened) {
    CPeer peerA(platform::INVALID_SOCKET, PeerAddress(addrBad, 1), "", true);
    CPeer peerB(platform::INVALID_SOCKET, PeerAddress(addrBad, 2), "", true);
    CPeer peerC(platform::INVALID_SOCKET, PeerAddress(addrBad, 3), "", true);
    EXPECT_TRUE(peerA.AddMisbehavior(100));
    SetOverrideTime(nNow + 10);
    // The second ban would end at nNow + 15, before the stored nNow + 86400, so the entry keeps
    // its value.
    SetOption("-bantime", "5");
    EXPECT_TRUE(peerB.AddMisbehavior(100));
    EXPECT_EQ(BanEnd(addrBad), nNow + 86400);
    SetOption("-bantime", "100000");
    EXPECT_TRUE(peerC.AddMisbehavior(100));
    EXPECT_EQ(BanEnd(addrBad), nNow + 10 + 100000);

    // A ban length that would run past the end of time ends there.
    SetOption("-bantime", "9223372036854775807");
    // This peer already stands at 100, so a single point is enough to ban again.
    EXPECT_TRUE(peerC.AddMisbehavior(1));
    EXPECT_EQ(BanEnd(addrBad), INT64_MAX);
    // The last second at which a ban ending at INT64_MAX can hold, since the comparison is strict.
    SetOverrideTime(INT64_MAX - 1);
    EXPECT_TRUE(IsBanned(addrBad));
}

TEST_F(BanTest, LocalHostOnlyWarns) {
    struct in6_addr addrLoopback6 = {};
    // The IPv6 loopback address is fifteen zero bytes followed by a 1.
    reinterpret_cast<unsigned char*>(&addrLoopback6)[15] = 1;
    const struct {
        CNetAddr addr;
        const char* pszLog;
    } cases[] = {
        {IPv4(127, 0, 0, 1), "Warning: local node 127.0.0.1:33112 misbehaving\n"},
        {IPv4(127, 9, 9, 9), "Warning: local node 127.9.9.9:33112 misbehaving\n"},
        {IPv4(0, 1, 2, 3), "Warning: local node 0.1.2.3:33112 misbehaving\n"},
        {CNetAddr(addrLoopback6), "Warning: local node [::1]:33112 misbehaving\n"},
    };
    for (const auto& c : cases) {
        dir.ClearLog();
        CPeer peer(platform::INVALID_SOCKET, PeerAddress(c.addr, 33112), "", true);
        // Each call carries ten times the default threshold, yet the score stays 0 because local
        // addresses return before any points are added. The warning is logged once per call.
        for (int i = 0; i < 3; i++) EXPECT_FALSE(peer.AddMisbehavior(1000));
        EXPECT_EQ(peer.nBanScore, 0);
        EXPECT_FALSE(peer.fDisconnect);
        EXPECT_FALSE(IsBanned(c.addr));
        EXPECT_EQ(dir.Log(), std::string(c.pszLog) + c.pszLog + c.pszLog);
    }
    // A private address is no local host.
    CPeer peerLan(platform::INVALID_SOCKET, PeerAddress(IPv4(10, 0, 0, 1), 1), "", true);
    EXPECT_TRUE(peerLan.AddMisbehavior(100));
}

// The second call sums to 4294967294 in 64 bits and is clamped to 2147483647. Wrapped to 32 bits
// it would be -2, below the threshold, and the call would return false.
TEST_F(BanTest, ScoreSaturates) {
    CPeer peer(platform::INVALID_SOCKET, PeerAddress(addrBad, 1), "", true);
    EXPECT_TRUE(peer.AddMisbehavior(INT_MAX));
    EXPECT_TRUE(peer.AddMisbehavior(INT_MAX));
    EXPECT_EQ(peer.nBanScore, INT_MAX);
    EXPECT_TRUE(peer.AddMisbehavior(1));
    EXPECT_EQ(peer.nBanScore, INT_MAX);
}

}  // namespace
