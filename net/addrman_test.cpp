/*
 * Checks the address manager through its public operations and through the bytes of its file body.
 * One group of tests feeds a manager addresses, successes and attempts, then reads back entries,
 * bucket lists, counts and log lines. Another builds a body by hand in CBody, hands it to
 * Unserialize through Read, and looks at what was restored or refused. The fixture holds the clock
 * at nNow, so ages and gaps are exact to the second. The bucket key is random in a fresh manager,
 * so a test that needs a certain bucket computes it from GetKey or loads a body made with
 * ChosenKey.
 */
#include "net/addrman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/hash.h"
#include "core/hex.h"
#include "storage/peersfile.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/testutil.h"

namespace {

using testaddr::IPv4;

// Times in the tests are offsets from this instant. It has to fit the 32-bit nTime of a peer
// address, as does nNow plus the few thousand seconds some tests add.
constexpr int64_t nNow = 1'600'000'000;
constexpr int64_t nHour = 60 * 60;
constexpr int64_t nDay = 24 * nHour;
// The four bytes in front of the body in "peers.dat". The test that writes a file by hand and the
// CPeersFile that reads it must use the same ones, or the read would stop before it reaches the
// body.
const unsigned char pchMain[4] = {0xc0, 0xc0, 0xc0, 0xc0};

// The default time, an hour before nNow, makes the entry fresh enough not to be useless, so a full
// bucket does not evict it on account of its age.
CPeerAddress PeerAddr(const CNetAddr& addr, unsigned short port = 33112, int64_t nTime = nNow - nHour,
                      uint64_t nServices = SERVICE_FULL_NODE) {
    CPeerAddress peeraddr(CService(addr, port), nServices);
    peeraddr.nTime = static_cast<uint32_t>(nTime);
    return peeraddr;
}

// The n-th of a supply of distinct public IPv4 addresses: 20.0.0.0 upwards, 2^24 per first octet.
CNetAddr Routable(uint32_t n) {
    return IPv4(static_cast<unsigned char>(20 + (n >> 24) % 60), static_cast<unsigned char>(n >> 16),
                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n));
}

// An entry outside any manager: enough to ask for its buckets under a given key, or to serve as a
// record in a CBody.
CAddrmanEntry Entry(const CNetAddr& addr, const CNetAddr& source, unsigned short port = 33112) {
    return CAddrmanEntry(PeerAddr(addr, port), source);
}

// Comparing these bytes compares key, counts, records and new bucket lists at once. The last try
// is not part of a record, so a difference there does not show.
std::string Bytes(const CAddrman& addrmanIn) {
    CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    addrmanIn.Serialize(ss, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    return ss.str();
}

// Replaces the manager's state by the body. A refused body leaves as a std::ios_base::failure,
// which the tests of broken bodies expect.
void Read(CAddrman& addrmanIn, const std::string& strBody) {
    CDataStream ss(strBody, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    addrmanIn.Unserialize(ss, SERIAL_DISK, CLIENT_VERSION_NUMBER);
}

// Everything a reader can tell about a manager's entries: endpoint, times, source and bookkeeping,
// keyed by address.
std::string Describe(const CAddrman& addrmanIn) {
    std::string str = FormatString("new %d tried %d size %d\n", addrmanIn.GetNewCount(), addrmanIn.GetTriedCount(),
                                   addrmanIn.size());
    for (int b = 0; b < ADDRMAN_NEW_BUCKET_COUNT; b++)
        for (const CService& addr : addrmanIn.GetNewBucket(b)) str += FormatString("new %d %s\n", b, addr.ToString().c_str());
    // Tried lines are sorted through a set because the body stores tried records in id order and
    // not their positions inside a bucket, so the order within a tried bucket may change over a
    // round trip. New buckets are listed in id order, which the file keeps.
    std::set<std::string> setTried;
    for (int b = 0; b < ADDRMAN_TRIED_BUCKET_COUNT; b++)
        for (const CService& addr : addrmanIn.GetTriedBucket(b)) {
            CAddrmanEntry e;
            EXPECT_TRUE(addrmanIn.GetEntry(addr, e));
            setTried.insert(FormatString("tried %d %s t=%u s=%llu src=%s ok=%lld att=%d\n", b, addr.ToString().c_str(),
                                         e.nTime, static_cast<unsigned long long>(e.nServices),
                                         e.addrSource.ToString().c_str(), static_cast<long long>(e.nLastSuccess),
                                         e.nAttempts));
        }
    for (const std::string& strLine : setTried) str += strLine;
    return str;
}

// A body written field by field, so that a test can make it lie.
struct CBody {
    // Also the serialization version each record is written with in Bytes().
    unsigned char nFormat = 0;
    std::vector<unsigned char> vchKey;
    std::vector<CAddrmanEntry> vNew;
    std::vector<CAddrmanEntry> vTried;
    std::optional<int32_t> nNewCount;    // vNew.size() when not set
    std::optional<int32_t> nTriedCount;  // vTried.size() when not set
    int32_t nBuckets = ADDRMAN_NEW_BUCKET_COUNT;
    // File indexes, that is positions in vNew, one list per new bucket. Bytes() writes as many
    // lists as there are here, whatever nBuckets says, so a test that wants a well-formed body
    // with another bucket count must change both.
    std::vector<std::vector<int32_t>> vvBuckets = std::vector<std::vector<int32_t>>(ADDRMAN_NEW_BUCKET_COUNT);

    // Writes the fields in the order the body has them, without checking that they agree, and adds
    // neither the leading four bytes nor the hash of the file frame.
    std::string Bytes() const {
        CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ss << nFormat << vchKey;
        ss << nNewCount.value_or(static_cast<int32_t>(vNew.size()));
        ss << nTriedCount.value_or(static_cast<int32_t>(vTried.size()));
        ss << nBuckets;
        // A record begins with the version it is written with, so nFormat is passed here and not
        // the CLIENT_VERSION_NUMBER of the stream.
        for (const CAddrmanEntry& e : vNew) SerializeTo(ss, e, SERIAL_DISK, nFormat);
        for (const CAddrmanEntry& e : vTried) SerializeTo(ss, e, SERIAL_DISK, nFormat);
        for (const std::vector<int32_t>& v : vvBuckets) {
            ss << static_cast<int32_t>(v.size());
            for (const int32_t n : v) ss << n;
        }
        return ss.str();
    }
};

// The bytes 0, 1, 2 up to 31. Under a fixed key the bucket choices come out the same on each run,
// so tests built on it do not depend on chance.
std::vector<unsigned char> ChosenKey() {
    std::vector<unsigned char> vch(32);
    for (int i = 0; i < 32; i++) vch[i] = static_cast<unsigned char>(i);
    return vch;
}

class AddrmanTest : public ::testing::Test {
protected:
    // The manager's default times come from the adjusted time, so the clock is fixed and the
    // offset set to zero before a test begins.
    void SetUp() override {
        SetOverrideTime(nNow);
        nTimeOffset = 0;
    }
    void TearDown() override { SetOverrideTime(0); }

    void ExpectConsistent(const CAddrman& a) { EXPECT_EQ(a.CheckInvariants(), ""); }

    // Holds the log the tests compare and the "peers.dat" they write. ClearLog goes before a step
    // whose log lines are to be checked alone.
    testutil::CTestDataDir dir;
    const CNetAddr addrA = IPv4(203, 0, 113, 5);
    const CNetAddr addrSource = IPv4(198, 51, 100, 1);
};

TEST_F(AddrmanTest, AddFilesRoutableAddressesOnce) {
    CAddrman a;
    // A private and a loopback address are not routable: both are refused, and nothing is logged
    // for them.
    EXPECT_FALSE(a.Add(PeerAddr(IPv4(192, 168, 1, 5)), addrSource));
    EXPECT_FALSE(a.Add(PeerAddr(IPv4(127, 0, 0, 1)), addrSource));
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(dir.Log(), "");

    EXPECT_TRUE(a.Add(PeerAddr(addrA), addrSource));
    EXPECT_EQ(dir.Log(), "Added 203.0.113.5:33112 from 198.51.100.1: 0 tried, 1 new\n");
    dir.ClearLog();
    // Again, from another source of the same group and with another port: no second entry or bucket.
    EXPECT_FALSE(a.Add(PeerAddr(addrA, 4444, nNow - nHour, 4), IPv4(198, 51, 7, 7)));
    EXPECT_EQ(a.size(), 1);
    CAddrmanEntry e;
    ASSERT_TRUE(a.GetEntry(addrA, e));
    EXPECT_EQ(e.nRefCount, 1);
    EXPECT_EQ(e.GetPort(), 33112) << "the first port stays";
    EXPECT_EQ(e.addrSource, addrSource) << "the first source stays";
    // Services are merged and not replaced: the bit from the second announcement joins the one
    // from the first.
    EXPECT_EQ(e.nServices, SERVICE_FULL_NODE | 4);
    EXPECT_EQ(e.nTime, nNow - nHour);
    EXPECT_EQ(dir.Log(), "");
    ExpectConsistent(a);

    // A batch logs one line for what was new.
    std::vector<CPeerAddress> vAddr = {PeerAddr(addrA), PeerAddr(Routable(1)), PeerAddr(Routable(2)),
                                       PeerAddr(IPv4(10, 0, 0, 1))};
    EXPECT_TRUE(a.Add(vAddr, addrSource));
    EXPECT_EQ(dir.Log(), "Added 2 addresses from 198.51.100.1: 0 tried, 3 new\n");
    EXPECT_EQ(a.size(), 3);
    dir.ClearLog();
    EXPECT_FALSE(a.Add(vAddr, addrSource));
    EXPECT_EQ(dir.Log(), "");
    ExpectConsistent(a);
}

// A known entry takes a newer time only when the gap, less the penalty, exceeds an interval: an
// hour when the announced time is within a day of now, otherwise a day. Each row makes one
// announcement to create the entry and a second one to try the rule.
TEST_F(AddrmanTest, AddUpdatesTheTimeByItsInterval) {
    struct Case {
        const char* pszName;
        int64_t nFirst;
        int64_t nSecond;
        int64_t nPenalty;
        int64_t nExpected;
    };
    // T + 2 hours is one hour ago, so the hour applies. TOld + 2 hours is still more than nine
    // days ago, so the day applies. With a penalty of 1 hour on T + 4 hours, the remaining gap of
    // 3 hours passes and T + 3 hours is stored; with 2 hours on T + 2 hours nothing remains of the
    // gap.
    const int64_t T = nNow - 3 * nHour;
    const int64_t TOld = nNow - 10 * nDay;
    const Case vCases[] = {
        {"2 hours newer, within a day of now: more than the hour", T, T + 2 * nHour, 0, T + 2 * nHour},
        {"exactly an hour newer is not enough", T, T + nHour, 0, T},
        {"an hour and a second newer", T, T + nHour + 1, 0, T + nHour + 1},
        {"2 hours newer but days old: less than a day", TOld, TOld + 2 * nHour, 0, TOld},
        {"a day and a second newer, days old", TOld, TOld + nDay + 1, 0, TOld + nDay + 1},
        {"penalty counted against the gap", T, T + 2 * nHour, 2 * nHour, T},
        {"penalty taken off the new time", T, T + 4 * nHour, nHour, T + 3 * nHour},
        {"older time changes nothing", T, T - 5 * nHour, 0, T},
        {"time 0 changes nothing", T, 0, 0, T},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // A manager per row, so that the first Add creates the entry and no earlier row has moved
        // its time.
        CAddrman a;
        ASSERT_TRUE(a.Add(PeerAddr(addrA, 33112, c.nFirst), addrSource));
        a.Add(PeerAddr(addrA, 33112, c.nSecond), addrSource, c.nPenalty);
        CAddrmanEntry e;
        ASSERT_TRUE(a.GetEntry(addrA, e));
        EXPECT_EQ(e.nTime, c.nExpected);
    }

    // A new entry takes the penalty, never going below 0.
    struct PenaltyCase {
        int64_t nTime;
        int64_t nPenalty;
        int64_t nExpected;
    };
    // The middle row would give 5000 - 7200 = -2200, which an unsigned 32-bit time cannot hold;
    // the stored time stops at 0.
    for (const PenaltyCase& c : {PenaltyCase{T, 7200, T - 7200}, PenaltyCase{5000, 7200, 0}, PenaltyCase{T, 0, T}}) {
        CAddrman a;
        ASSERT_TRUE(a.Add(PeerAddr(addrA, 33112, c.nTime), addrSource, c.nPenalty));
        CAddrmanEntry e;
        ASSERT_TRUE(a.GetEntry(addrA, e));
        EXPECT_EQ(e.nTime, c.nExpected) << c.nTime << " - " << c.nPenalty;
    }
}

// Announced by ever more source groups, an address wins at most 4 new buckets.
TEST_F(AddrmanTest, AnAddressSitsInAtMostFourNewBuckets) {
    CAddrman a;
    ASSERT_TRUE(a.Add(PeerAddr(addrA, 33112, nNow - 20 * nDay), addrSource));
    int nMaxRefs = 1;
    for (int i = 1; i < 400; i++) {
        a.Add(PeerAddr(addrA, 33112, nNow - 20 * nDay + i), IPv4(static_cast<unsigned char>(20 + i / 200),
                                                                   static_cast<unsigned char>(i % 200), 1, 1));
        CAddrmanEntry e;
        ASSERT_TRUE(a.GetEntry(addrA, e));
        nMaxRefs = std::max(nMaxRefs, static_cast<int>(e.nRefCount));
        ASSERT_EQ(a.CheckInvariants(), "") << i;
    }
    // Asks for exactly 4, so the test fails both when a fifth bucket is won and when the limit is
    // not reached.
    EXPECT_EQ(nMaxRefs, 4) << "reached with near certainty after 400 sources";
    EXPECT_EQ(a.size(), 1);
    // An entry counts once in nNew however many buckets name it.
    EXPECT_EQ(a.GetNewCount(), 1);
}

// Addresses of one /16 announced by one source all land in one new bucket.
class FullNewBucketTest : public AddrmanTest {
protected:
    // Fills the bucket of 20.1.0.0/16 from addrSource with 64 entries; the i-th is seen at
    // vTimes[i] when given.
    void Fill(CAddrman& a, const std::vector<int64_t>& vTimes = {}) {
        // Each Add must create an entry. All 64 share the address group 20.1 and the source group
        // 198.51, the two things besides the key that choose a new bucket, so the bucket is
        // exactly full afterwards.
        for (int i = 0; i < ADDRMAN_NEW_BUCKET_SIZE; i++) {
            const int64_t nTime = i < static_cast<int>(vTimes.size()) ? vTimes[i] : nNow - nHour;
            ASSERT_TRUE(a.Add(PeerAddr(IPv4(20, 1, 0, static_cast<unsigned char>(i)), 33112, nTime), addrSource));
        }
        // Worked out after each fill, since each manager has its own random key. Any address of
        // the /16 gives the same answer.
        nBucket = Entry(IPv4(20, 1, 0, 0), addrSource).ChooseNewBucket(a.GetKey(), addrSource);
        ASSERT_EQ(a.GetNewBucket(nBucket).size(), 64u);
    }
    bool Has(const CAddrman& a, const CNetAddr& addr) {
        CAddrmanEntry e;
        return a.GetEntry(addr, e);
    }
    int nBucket = -1;
    // In the same /16 as the filled entries, so announcing it from addrSource aims at the full
    // bucket and forces an eviction.
    const CNetAddr addrNext = IPv4(20, 1, 1, 1);
};

TEST_F(FullNewBucketTest, FirstUselessEntryGoes) {
    // Entries 7 and 30 are over a month old; the first of them in the bucket's order goes.
    std::vector<int64_t> vTimes(64, nNow - nHour);
    // Both times are past the horizon of 30 days. Ids rise in the order of the Adds and a bucket
    // is walked in id order, so entry 7 is met before entry 30 although entry 30 is older.
    vTimes[7] = nNow - 31 * nDay;
    vTimes[30] = nNow - 40 * nDay;
    CAddrman a;
    Fill(a, vTimes);
    EXPECT_TRUE(a.Add(PeerAddr(addrNext), addrSource));
    EXPECT_FALSE(Has(a, IPv4(20, 1, 0, 7)));
    EXPECT_TRUE(Has(a, IPv4(20, 1, 0, 30)));
    EXPECT_TRUE(Has(a, addrNext));
    // One entry went and one came: 64 - 1 + 1.
    EXPECT_EQ(a.size(), 64);
    EXPECT_EQ(a.GetNewBucket(nBucket).size(), 64u);
    ExpectConsistent(a);
}

TEST_F(FullNewBucketTest, WithoutUselessEntryOneOfTheOldestPicksGoes) {
    // Entries seen from 64 hours ago (entry 0) to an hour ago (entry 63); four random picks, the
    // oldest of them goes. Over many fills the victims lean heavily to the old end.
    std::vector<int64_t> vTimes;
    // Entry i was seen 64 - i hours ago, at most 64 hours and so far below 30 days. None is
    // useless, which leaves the choice to the random sample.
    for (int i = 0; i < 64; i++) vTimes.push_back(nNow - (64 - i) * nHour);
    int nVictimSum = 0;
    constexpr int nRounds = 60;
    for (int r = 0; r < nRounds; r++) {
        CAddrman a;
        Fill(a, vTimes);
        EXPECT_TRUE(a.Add(PeerAddr(addrNext), addrSource));
        EXPECT_EQ(a.size(), 64);
        int nGone = -1;
        for (int i = 0; i < 64; i++)
            if (!Has(a, IPv4(20, 1, 0, static_cast<unsigned char>(i)))) {
                // nGone is still -1 when the first missing entry is found; a second missing one
                // would trip this check.
                EXPECT_EQ(nGone, -1) << "one entry goes";
                nGone = i;
            }
        ASSERT_GE(nGone, 0);
        nVictimSum += nGone;
        ExpectConsistent(a);
    }
    // The minimum of four uniform picks averages about 12 of 63; one pick would average 31.5.
    EXPECT_LT(nVictimSum / nRounds, 22);
}

// An entry in several new buckets loses one reference when evicted from one of them and stays.
TEST_F(FullNewBucketTest, EvictionDropsOneReferenceOfAMultiBucketEntry) {
    std::vector<int64_t> vTimes(64, nNow - nHour);
    vTimes[0] = nNow - 31 * nDay;  // useless, the first to go
    CAddrman a;
    Fill(a, vTimes);
    const CNetAddr addrShared = IPv4(20, 1, 0, 0);
    // A second bucket for it, from other sources (each further bucket is a draw).
    for (int i = 0; i < 200; i++) {
        CAddrmanEntry e;
        ASSERT_TRUE(a.GetEntry(addrShared, e));
        if (e.nRefCount > 1) break;
        // The announced time creeps up by a second a round but stays more than 30 days old for all
        // 200 rounds, so the entry remains useless and is still the one to be evicted. The sources
        // are in groups of their own, 60.0, 60.1 and so on, to reach other buckets.
        a.Add(PeerAddr(addrShared, 33112, nNow - 31 * nDay + i + 1), IPv4(60, static_cast<unsigned char>(i), 0, 1));
    }
    CAddrmanEntry e;
    ASSERT_TRUE(a.GetEntry(addrShared, e));
    // Without a second reference the eviction below would delete the entry and the test would show
    // nothing.
    ASSERT_GE(e.nRefCount, 2);
    const int nRefsBefore = e.nRefCount;
    // The full bucket drops entry 0, but another bucket still names it. So its id leaves this one
    // list, its count falls by one, and the entry is not deleted.
    EXPECT_TRUE(a.Add(PeerAddr(addrNext), addrSource));
    ASSERT_TRUE(a.GetEntry(addrShared, e)) << "still held by its other buckets";
    EXPECT_EQ(e.nRefCount, nRefsBefore - 1);
    const std::vector<CService> vBucket = a.GetNewBucket(nBucket);
    EXPECT_EQ(std::count(vBucket.begin(), vBucket.end(), CService(addrShared, 33112)), 0);
    ExpectConsistent(a);
}

TEST_F(AddrmanTest, MarkGoodMovesANewEntryToTried) {
    CAddrman a;
    ASSERT_TRUE(a.Add(PeerAddr(addrA, 33112, nNow - 20 * nDay), addrSource));
    // Announcements from 99 further source groups spread the entry over several new buckets, so
    // that the move to the tried table has more than one bucket to clear.
    for (int i = 1; i < 100; i++)
        a.Add(PeerAddr(addrA, 33112, nNow - 20 * nDay + i), IPv4(static_cast<unsigned char>(30 + i), 0, 0, 1));
    // Leaves one attempt on the entry. It shows below that the two calls which must do nothing
    // keep it, and that a real success sets it back to 0.
    a.Attempt(CService(addrA, 33112), nNow - 100);
    dir.ClearLog();

    // Unknown, or known with another port: nothing.
    a.MarkGood(CService(addrA, 33113), nNow);
    a.MarkGood(CService(Routable(5), 33112), nNow);
    CAddrmanEntry e;
    ASSERT_TRUE(a.GetEntry(addrA, e));
    EXPECT_FALSE(e.fInTried);
    EXPECT_EQ(e.nLastSuccess, 0);
    EXPECT_EQ(e.nAttempts, 1);
    EXPECT_EQ(dir.Log(), "");

    // The time passed in becomes last success, last try and seen time alike; the seen time thereby
    // jumps from 20 days ago to 50 seconds ago.
    a.MarkGood(CService(addrA, 33112), nNow - 50);
    EXPECT_EQ(dir.Log(), "Moving 203.0.113.5:33112 to tried\n");
    ASSERT_TRUE(a.GetEntry(addrA, e));
    EXPECT_TRUE(e.fInTried);
    EXPECT_EQ(e.nRefCount, 0) << "out of every new bucket";
    EXPECT_EQ(e.nLastSuccess, nNow - 50);
    EXPECT_EQ(e.nLastTry, nNow - 50);
    EXPECT_EQ(e.nTime, nNow - 50);
    EXPECT_EQ(e.nAttempts, 0);
    EXPECT_EQ(a.GetTriedCount(), 1);
    EXPECT_EQ(a.GetNewCount(), 0);
    EXPECT_EQ(a.GetTriedBucket(e.ChooseTriedBucket(a.GetKey())), std::vector<CService>{CService(addrA, 33112)});
    ExpectConsistent(a);

    // Tried already: only the times; a tried address announced again keeps its place.
    dir.ClearLog();
    a.Attempt(CService(addrA, 33112), nNow - 10);
    a.MarkGood(CService(addrA, 33112), nNow);
    EXPECT_FALSE(a.Add(PeerAddr(addrA, 33112, nNow + 5, 8), IPv4(99, 0, 0, 1)));
    ASSERT_TRUE(a.GetEntry(addrA, e));
    EXPECT_TRUE(e.fInTried);
    EXPECT_EQ(e.nLastSuccess, nNow);
    EXPECT_EQ(e.nAttempts, 0);
    // A tried entry still takes the announced services although it wins no new bucket.
    EXPECT_EQ(e.nServices, SERVICE_FULL_NODE | 8);
    EXPECT_EQ(dir.Log(), "");
    EXPECT_EQ(a.GetNewCount(), 0);
    ExpectConsistent(a);
}

// 65 addresses whose tried bucket is one: the 65th sends one of four sampled entries, the least
// recently successful, back to the new table.
TEST_F(AddrmanTest, FullTriedBucketSendsAVictimBackToNew) {
    CAddrman a;
    const std::vector<unsigned char> vchKey = a.GetKey();
    // Uses the manager's own key, so the addresses gathered below collide in this very manager.
    const int nTarget = Entry(IPv4(20, 1, 0, 0), addrSource).ChooseTriedBucket(vchKey);
    std::vector<CNetAddr> vAddr;
    for (uint32_t n = 0; vAddr.size() < 65; n++) {
        const CNetAddr addr = IPv4(20, 1, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n));
        if (Entry(addr, addrSource).ChooseTriedBucket(vchKey) == nTarget) vAddr.push_back(addr);
    }
    for (size_t i = 0; i < vAddr.size(); i++) {
        // Sources of many groups, so the new buckets never fill.
        ASSERT_TRUE(a.Add(PeerAddr(vAddr[i]), IPv4(static_cast<unsigned char>(20 + i), 9, 9, 9)));
        // Success times rise with i, so among the first 64 a lower index means a less recent
        // success. The 65th stays new until the bucket is full.
        if (i < 64) a.MarkGood(CService(vAddr[i], 33112), nNow - 10000 + static_cast<int64_t>(i));
    }
    EXPECT_EQ(a.GetTriedCount(), 64);
    EXPECT_EQ(a.GetNewCount(), 1);
    // The newcomer leaves the new table and the victim enters it, so both counts stay as they
    // were: 64 tried and 1 new.
    a.MarkGood(CService(vAddr[64], 33112), nNow);
    EXPECT_EQ(a.GetTriedCount(), 64);
    EXPECT_EQ(a.GetNewCount(), 1);
    EXPECT_EQ(a.GetTriedBucket(nTarget).size(), 64u);
    ExpectConsistent(a);

    CAddrmanEntry e;
    ASSERT_TRUE(a.GetEntry(vAddr[64], e));
    EXPECT_TRUE(e.fInTried);
    int nVictims = 0;
    for (int i = 0; i < 64; i++) {
        ASSERT_TRUE(a.GetEntry(vAddr[i], e));
        if (e.fInTried) continue;
        nVictims++;
        EXPECT_EQ(e.nRefCount, 1);
        // The victim has the lowest index of four different entries, so three higher ones must
        // exist. The highest possible victim is 60, from the sample 60, 61, 62, 63.
        EXPECT_LT(i, 61) << "at least three sampled entries succeeded later";
        // Back in the bucket of its own source, which has room.
        const std::vector<CService> vBucket = a.GetNewBucket(e.ChooseNewBucket(vchKey, e.addrSource));
        EXPECT_NE(std::find(vBucket.begin(), vBucket.end(), CService(vAddr[i], 33112)), vBucket.end());
    }
    EXPECT_EQ(nVictims, 1);
}

// The rows differ in the endpoint and time handed to both calls, while the entry looked at is the
// one of addrA. A wrong port or an unknown address must leave it untouched.
TEST_F(AddrmanTest, AttemptAndMarkConnectedNeedTheSamePort) {
    struct Case {
        const char* pszName;
        CService addr;
        int64_t nAt;
        int nAttempts;
        int64_t nLastTry;
        int64_t nTime;
    };
    const int64_t nSeen = nNow - nDay;
    const Case vCases[] = {
        {"same port", CService(addrA, 33112), nNow, 1, nNow, nNow},
        {"another port", CService(addrA, 1), nNow, 0, 0, nSeen},
        {"unknown address", CService(Routable(9), 33112), nNow, 0, 0, nSeen},
        {"connected just 20 minutes after last seen", CService(addrA, 33112), nSeen + 1200, 1, nSeen + 1200, nSeen},
        {"a second more", CService(addrA, 33112), nSeen + 1201, 1, nSeen + 1201, nSeen + 1201},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CAddrman a;
        ASSERT_TRUE(a.Add(PeerAddr(addrA, 33112, nSeen), addrSource));
        // Attempt accounts for nAttempts and nLastTry, MarkConnected for nTime. Only the latter
        // has a threshold: at 1200 seconds the seen time stays, at 1201 it moves, while the try is
        // recorded in both cases.
        a.Attempt(c.addr, c.nAt);
        a.MarkConnected(c.addr, c.nAt);
        CAddrmanEntry e;
        ASSERT_TRUE(a.GetEntry(addrA, e));
        EXPECT_EQ(e.nAttempts, c.nAttempts);
        EXPECT_EQ(e.nLastTry, c.nLastTry);
        EXPECT_EQ(e.nTime, c.nTime);
    }
}

// Both methods take the current time as an argument, so this test does without the fixture and its
// fixed clock.
TEST(AddrmanEntry, UselessAndWeight) {
    struct Case {
        const char* pszName;
        int64_t nTime;
        int64_t nLastTry;
        int64_t nLastSuccess;
        int nAttempts;
        bool fUseless;
        double dWeight;
    };
    // The age part of the weight is 600 / (600 + age): 600 seconds give 0.5, and a time in the
    // future counts as age 0 and gives 1.0. A try in the last 10 minutes multiplies by 0.01 and
    // each attempt divides by 1.5, so three attempts with a recent try give 0.01 / 3.375. Rows
    // come in pairs on either side of a limit, such as 600 and 601 seconds ahead or a last try 60
    // and 61 seconds ago.
    const Case vCases[] = {
        {"fresh", nNow, 0, 0, 0, false, 1.0},
        {"seen 600 s ago", nNow - 600, 0, 0, 0, false, 0.5},
        {"in the future within tolerance", nNow + 600, 0, 0, 0, false, 1.0},
        {"too far in the future", nNow + 601, 0, 0, 0, true, 1.0},
        {"time 0", 0, 0, 0, 0, true, 600.0 / (600.0 + nNow)},
        {"30 days old", nNow - 2592000, 0, 0, 0, false, 600.0 / (600.0 + 2592000)},
        {"older than 30 days", nNow - 2592001, 0, 0, 0, true, 600.0 / (600.0 + 2592001)},
        {"3 attempts, never a success", nNow, nNow - 61, 0, 3, true, 0.01 / 3.375},
        {"3 attempts, the last within a minute", nNow, nNow - 60, 0, 3, false, 0.01 / 3.375},
        {"2 attempts, never a success", nNow, nNow - 3600, 0, 2, false, 1.0 / 2.25},
        {"10 failures since a success 8 days ago", nNow, nNow - 3600, nNow - 8 * nDay, 10, true, 1.0 / std::pow(1.5, 10)},
        {"10 failures since a success 6 days ago", nNow, nNow - 3600, nNow - 6 * nDay, 10, false, 1.0 / std::pow(1.5, 10)},
        {"9 failures since a success 8 days ago", nNow, nNow - 3600, nNow - 8 * nDay, 9, false, 1.0 / std::pow(1.5, 9)},
        {"tried 599 s ago", nNow, nNow - 599, nNow - 599, 0, false, 0.01},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CAddrmanEntry e(PeerAddr(IPv4(203, 0, 113, 5), 33112, c.nTime), CNetAddr());
        e.nLastTry = c.nLastTry;
        e.nLastSuccess = c.nLastSuccess;
        e.nAttempts = c.nAttempts;
        EXPECT_EQ(e.IsUseless(nNow), c.fUseless);
        // Allows a few units in the last place, because the expected value may be rounded along
        // another path than the method's own.
        EXPECT_DOUBLE_EQ(e.GetSelectionWeight(nNow), c.dWeight);
    }
}

TEST_F(AddrmanTest, SelectAndItsTables) {
    CAddrman a;
    const CPeerAddress addrNone = a.Select(50);
    EXPECT_FALSE(addrNone.IsValid());
    EXPECT_EQ(addrNone.GetPort(), 0);

    // Only new entries: any bias returns one of them, a bias of 0 too.
    for (uint32_t n = 0; n < 10; n++) ASSERT_TRUE(a.Add(PeerAddr(Routable(n * 65536)), addrSource));
    // 150 and -5 are clamped to 100 and 0. A bias of 0 points at the tried table, which is empty
    // here, so the new table has to step in.
    for (const int nBias : {0, 10, 50, 90, 100, 150, -5}) EXPECT_TRUE(a.Select(nBias).IsRoutable()) << nBias;

    // Only tried entries: every draw below a bias of 100 is tried, and a bias of 100 still returns.
    CAddrman b;
    std::set<CService> setTried;
    for (uint32_t n = 0; n < 10; n++) {
        const CNetAddr addr = Routable(n * 65536);
        ASSERT_TRUE(b.Add(PeerAddr(addr), addrSource));
        b.MarkGood(CService(addr, 33112), nNow - 1000);
        setTried.insert(CService(addr, 33112));
    }
    ASSERT_EQ(b.GetNewCount(), 0);
    // 700 seconds lie beyond the 10 minutes in which a try costs a factor of 100. The single
    // attempt costs only a factor of 1.5, so 200 draws are nearly sure to meet this entry.
    b.Attempt(CService(Routable(0), 33112), nNow - 700);
    bool fSawLastTry = false;
    for (int i = 0; i < 200; i++) {
        // Alternates 100, which points at the empty new table and must fall back, with 90, which
        // can choose either.
        const CPeerAddress addr = b.Select(i % 2 ? 90 : 100);
        EXPECT_EQ(setTried.count(addr), 1u);
        if (addr == CService(Routable(0), 33112)) fSawLastTry |= addr.nLastTry == nNow - 700;
    }
    EXPECT_TRUE(fSawLastTry) << "the entry comes with its last try";

    // Both tables: a bias of 0 draws tried only.
    ASSERT_TRUE(b.Add(PeerAddr(Routable(99 * 65536)), addrSource));
    // The new table's share is sqrt(1) x 0 = 0 against sqrt(10) x 100 for the tried table, so the
    // one new entry cannot come up.
    for (int i = 0; i < 100; i++) EXPECT_EQ(setTried.count(b.Select(0)), 1u);
}

TEST_F(AddrmanTest, SampleAddressesTakesTwentyThreePercent) {
    CAddrman a;
    EXPECT_TRUE(a.SampleAddresses().empty());
    for (uint32_t n = 0; n < 4; n++) ASSERT_TRUE(a.Add(PeerAddr(Routable(n * 65536)), addrSource));
    EXPECT_TRUE(a.SampleAddresses().empty()) << "4 x 23 / 100 is 0";
    for (uint32_t n = 4; n < 9; n++) ASSERT_TRUE(a.Add(PeerAddr(Routable(n * 65536)), addrSource));

    std::set<CService> setSeen;
    for (int i = 0; i < 100; i++) {
        const std::vector<CPeerAddress> vSample = a.SampleAddresses();
        // 9 x 23 / 100 is 2.07, cut to 2.
        ASSERT_EQ(vSample.size(), 2u);
        EXPECT_NE(vSample[0], vSample[1]);
        setSeen.insert(vSample.begin(), vSample.end());
        ASSERT_EQ(a.CheckInvariants(), "");
    }
    // One sample misses a given entry with chance 7/9, so a hundred samples miss it with a chance
    // of about 1e-11.
    EXPECT_EQ(setSeen.size(), 9u) << "every entry is drawn sooner or later";
}

// A body with n new entries spread evenly over the new buckets.
CBody EvenBody(int nEntries) {
    // Entry n goes to bucket n % 256 and not to the one its hash would choose, which works because
    // stored lists are followed when the bucket count is 256. With 300 entries, buckets 0 to 43
    // hold two ids (n and n + 256) and the others one. More than 16384 entries would push a bucket
    // past 64.
    CBody body;
    body.vchKey = ChosenKey();
    for (int n = 0; n < nEntries; n++) {
        body.vNew.push_back(Entry(Routable(static_cast<uint32_t>(n)), IPv4(198, 51, 100, 1)));
        body.vvBuckets[n % ADDRMAN_NEW_BUCKET_COUNT].push_back(n);
    }
    return body;
}

// Thousands of failed attempts weigh nothing in double precision; Select must still return.
TEST_F(AddrmanTest, SelectReturnsWhenEveryWeightIsZero) {
    CBody body = EvenBody(256);
    for (CAddrmanEntry& e : body.vNew) e.nAttempts = 3000;
    // 1.5 to the power 3000 is about 10^528, beyond the range of a double, so the weight is
    // exactly 0. Raising 0 by 20 percent per refusal leaves it 0, so the rising chance alone would
    // not end the search.
    ASSERT_EQ(body.vNew[0].GetSelectionWeight(nNow), 0.0);
    CAddrman a;
    Read(a, body.Bytes());
    EXPECT_TRUE(a.Select(50).IsRoutable());
}

TEST_F(AddrmanTest, SampleOfLargeTablesIsCapped) {
    // 10869 x 23 / 100 is 2499 and 10870 x 23 / 100 is 2500, the last sizes before the cap takes
    // over. 16384 is a full new table, 256 x 64; its 23 percent would be 3768.
    for (const auto& [nEntries, nExpected] : {std::pair{10869, 2499}, std::pair{10870, 2500}, std::pair{16384, 2500}}) {
        CAddrman a;
        Read(a, EvenBody(nEntries).Bytes());
        ASSERT_EQ(a.size(), nEntries);
        const std::vector<CPeerAddress> vSample = a.SampleAddresses();
        EXPECT_EQ(vSample.size(), static_cast<size_t>(nExpected));
        EXPECT_EQ(std::set<CPeerAddress>(vSample.begin(), vSample.end()).size(), vSample.size()) << "distinct";
        ExpectConsistent(a);
    }
}

//
// The file body
//

// A manager with new entries in several buckets and tried entries, some of them evicted.
void Populate(CAddrman& a) {
    // The fixed seed keeps the generated operations the same from call to call. The manager's key
    // is still random, so the buckets they fill differ.
    std::mt19937 rng(7);
    for (uint32_t n = 0; n < 3000; n++) {
        // The range reaches over 77 groups, 20.0 to 20.76, so that the entries spread over many
        // tried buckets.
        const CNetAddr addr = Routable(rng() % 5000000);
        a.Add(PeerAddr(addr, static_cast<unsigned short>(1000 + n), nNow - rng() % (20 * nDay)),
              IPv4(static_cast<unsigned char>(20 + rng() % 50), static_cast<unsigned char>(rng()), 1, 1));
        // Endpoints carry the port 1000 + n, and MarkGood and Attempt ignore another port, so both
        // must repeat it exactly.
        if (n % 3 == 0) a.MarkGood(CService(addr, static_cast<unsigned short>(1000 + n)), nNow - rng() % nDay);
        if (n % 5 == 0) a.Attempt(CService(addr, static_cast<unsigned short>(1000 + n)), nNow - rng() % nDay);
    }
}

TEST_F(AddrmanTest, BodyRoundTripGivesTheSameBytes) {
    CAddrman a;
    Populate(a);
    ASSERT_GT(a.GetTriedCount(), 500);
    ASSERT_GT(a.GetNewCount(), 1000);
    const std::string strBody = Bytes(a);
    // Format byte, key with its length byte (1 + 32), three counts of 4 bytes, 62 bytes per entry,
    // 256 list lengths, and 4 bytes for each id in a list. An entry in several buckets is stored
    // once but named several times.
    EXPECT_EQ(strBody.size(),
              1 + 33 + 12 + 62u * a.size() + 4 * 256 + [&] {
                  size_t nIds = 0;
                  for (int b = 0; b < 256; b++) nIds += 4 * a.GetNewBucket(b).size();
                  return nIds;
              }());

    CAddrman b;
    Read(b, strBody);
    ExpectConsistent(b);
    EXPECT_EQ(b.GetKey(), a.GetKey());
    EXPECT_EQ(Describe(b), Describe(a));
    EXPECT_TRUE(Bytes(b) == strBody);
}

TEST_F(AddrmanTest, BodyLayoutOfOneEntry) {
    CAddrman a;
    // Values with unequal bytes make the byte order visible. The time is nNow + 564 seconds,
    // inside the tolerance of 600 for times ahead of the clock.
    ASSERT_TRUE(a.Add(PeerAddr(addrA, 0x1234, 0x5f5e1234, 0x0102030405060708ULL), addrSource));
    a.Attempt(CService(addrA, 0x1234), nNow);
    const std::string strBody = Bytes(a);
    const std::vector<unsigned char> vchKey = a.GetKey();
    const int nBucket = Entry(addrA, addrSource).ChooseNewBucket(vchKey, addrSource);

    std::string strExpected;
    strExpected += '\0';
    strExpected += '\x20';
    strExpected.append(vchKey.begin(), vchKey.end());
    // One new entry, no tried entry, 256 buckets. The length is given because the literal contains
    // zero bytes, at which a plain C string would end.
    strExpected += std::string("\x01\0\0\0" "\0\0\0\0" "\0\x01\0\0", 12);
    // The record, version 0 whatever the stream's.
    strExpected += std::string("\0\0\0\0" "\x34\x12\x5e\x5f" "\x08\x07\x06\x05\x04\x03\x02\x01", 16);
    strExpected += std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\xcb\x00\x71\x05" "\x12\x34", 18);
    strExpected += std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\xc6\x33\x64\x01", 16);
    // No success so far, and the one attempt made above.
    strExpected += std::string("\0\0\0\0\0\0\0\0" "\x01\0\0\0", 12);
    // The entry's bucket has length 1 and file index 0, eight bytes; the others have just a length
    // of 0, four bytes.
    for (int b = 0; b < 256; b++) strExpected += b == nBucket ? std::string("\x01\0\0\0\0\0\0\0", 8) : std::string(4, '\0');
    EXPECT_EQ(HexEncode(strBody), HexEncode(strExpected));
}

// Copies the first eight hash bytes in the host's byte order. U64 below turns a number back into
// bytes the same way, so the two steps of a bucket hash fit together.
uint64_t Low64(const std::string& strBytes) {
    const uint256 hash = Hash256(strBytes);
    uint64_t n;
    std::memcpy(&n, hash.begin(), 8);
    return n;
}

std::string U64(uint64_t n) { return std::string(reinterpret_cast<const char*>(&n), 8); }

// The bucket hashes over bytes written out by hand, and the buckets a body with that key fills.
TEST_F(AddrmanTest, BucketsFollowTheKeyedHashes) {
    const std::vector<unsigned char> vchKey = ChosenKey();
    // The key is hashed as a byte vector, so its length, 0x20 for 32, comes first. The groups and
    // the address with its port below carry their lengths likewise.
    const std::string strKey = std::string("\x20", 1) + std::string(vchKey.begin(), vchKey.end());
    const CNetAddr addrSrc = IPv4(198, 51, 100, 1);
    const std::string strGroup("\x03\x01\xcb\x00", 4);      // 203.0/16 as a byte vector
    const std::string strSrcGroup("\x03\x01\xc6\x33", 4);   // 198.51/16
    const std::string strKeyBytes = std::string("\x12", 1) +
                                    std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\xcb\x00\x71\x05" "\x80\xd8", 18);

    // Two steps: a hash of the address and port picks one of the group's 4 slots, then a hash of
    // the group and the slot number picks one of 64 buckets. This is what holds one group to 4
    // tried buckets.
    const uint64_t nTried1 = Low64(strKey + strKeyBytes);
    const int nTriedBucket = static_cast<int>(Low64(strKey + strGroup + U64(nTried1 % 4)) % 64);
    // Here the first hash picks one of 32 slots from both groups, and the second, over the source
    // group and the slot, one of 256 buckets. So a source group reaches at most 32 new buckets.
    const uint64_t nNew1 = Low64(strKey + strGroup + strSrcGroup);
    const int nNewBucket = static_cast<int>(Low64(strKey + strSrcGroup + U64(nNew1 % 32)) % 256);

    const CAddrmanEntry e = Entry(addrA, addrSrc, 0x80d8);
    EXPECT_EQ(e.ChooseTriedBucket(vchKey), nTriedBucket);
    EXPECT_EQ(e.ChooseNewBucket(vchKey, addrSrc), nNewBucket);

    // Restored with the stored key: the tried entry in its bucket, the new entry in the bucket of
    // its stored source when the body's bucket count is not 256.
    CBody body;
    body.vchKey = vchKey;
    body.vNew.push_back(Entry(addrA, addrSrc, 0x80d8));
    body.vTried.push_back(Entry(addrA, addrSrc, 0x80d8));
    // One address cannot be both; the tried one is another in 203.0/16 with the same bucket.
    for (uint32_t n = 0;; n++) {
        const CNetAddr addr = IPv4(203, 0, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n));
        if (addr != addrA && Entry(addr, addrSrc, 0x80d8).ChooseTriedBucket(vchKey) == nTriedBucket) {
            body.vTried[0] = Entry(addr, addrSrc, 0x80d8);
            break;
        }
    }
    // With a count other than 256 the stored lists are ignored and the entry is placed by its
    // hash. The lists here are all empty; under a count of 256 such a body would be refused for a
    // new entry in no bucket.
    body.nBuckets = 255;
    body.vvBuckets.resize(255);
    CAddrman a;
    Read(a, body.Bytes());
    ExpectConsistent(a);
    EXPECT_EQ(a.GetKey(), vchKey);
    EXPECT_EQ(a.GetNewBucket(nNewBucket), std::vector<CService>{CService(addrA, 0x80d8)});
    EXPECT_EQ(a.GetTriedBucket(nTriedBucket), std::vector<CService>{body.vTried[0]});
}

TEST_F(AddrmanTest, OtherBucketCountPlacesEveryNewEntryOnce) {
    CAddrman a;
    Populate(a);
    // Rewrite the body with 255 bucket lists (all ignored).
    std::string strBody = Bytes(a);
    // The bucket count follows the format byte, the 33 bytes of the key and the two entry counts,
    // at offset 42. 256 is stored as 00 01 00 00 and 255 as ff 00 00 00, so two bytes change.
    const size_t nCountAt = 1 + 33 + 8;
    strBody[nCountAt] = '\xff';
    strBody[nCountAt + 1] = '\0';
    // Cuts off the last list, its 4-byte length and 4 bytes per id, so that the body ends exactly
    // after 255 lists.
    strBody.resize(strBody.size() - 4 - 4 * a.GetNewBucket(255).size());

    CAddrman b;
    Read(b, strBody);
    ExpectConsistent(b);
    EXPECT_EQ(b.GetNewCount(), a.GetNewCount());
    EXPECT_EQ(b.GetTriedCount(), a.GetTriedCount());
    for (int n = 0; n < 256; n++)
        for (const CService& addr : b.GetNewBucket(n)) {
            CAddrmanEntry e;
            ASSERT_TRUE(b.GetEntry(addr, e));
            // Only the first source is stored, so an entry that sat in several buckets comes back
            // in the single one that source leads to.
            EXPECT_EQ(e.nRefCount, 1);
            EXPECT_EQ(e.ChooseNewBucket(b.GetKey(), e.addrSource), n);
        }
}

TEST_F(AddrmanTest, TriedRecordsBeyondAFullBucketAreDropped) {
    const std::vector<unsigned char> vchKey = ChosenKey();
    const CNetAddr addrSrc = IPv4(198, 51, 100, 1);
    CBody body;
    body.vchKey = vchKey;
    const int nTarget = Entry(IPv4(20, 1, 0, 0), addrSrc).ChooseTriedBucket(vchKey);
    for (uint32_t n = 0; body.vTried.size() < 66; n++) {
        const CAddrmanEntry e = Entry(IPv4(20, 1, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)), addrSrc);
        if (e.ChooseTriedBucket(vchKey) == nTarget) body.vTried.push_back(e);
    }
    // Comes after the two surplus records and has a bucket elsewhere, which shows that dropping a
    // record does not stop the reading.
    body.vTried.push_back(Entry(Routable(0x03000000), addrSrc));
    CAddrman a;
    Read(a, body.Bytes());
    ExpectConsistent(a);
    // 64 in the full bucket and the last record in its own; the 65th and 66th hits are gone from
    // the manager altogether, as the lookups below show.
    EXPECT_EQ(a.GetTriedCount(), 65);
    EXPECT_EQ(a.size(), 65);
    EXPECT_EQ(a.GetTriedBucket(nTarget).size(), 64u);
    CAddrmanEntry e;
    EXPECT_FALSE(a.GetEntry(body.vTried[64], e));
    EXPECT_FALSE(a.GetEntry(body.vTried[65], e));
    EXPECT_TRUE(a.GetEntry(body.vTried[66], e));
}

TEST_F(AddrmanTest, StoredBucketListsAreFollowed) {
    CBody body = EvenBody(3);
    // Entry 0 named by six buckets keeps four; entry 2 by one more.
    body.vvBuckets = std::vector<std::vector<int32_t>>(256);
    // The lists are read in bucket order, so buckets 10 to 13 use up the four places of entry 0,
    // and 14 and 15 pass it over without the body being refused.
    for (int b = 10; b < 16; b++) body.vvBuckets[b] = {0};
    body.vvBuckets[20] = {1, 2};
    body.vvBuckets[21] = {2};
    CAddrman a;
    Read(a, body.Bytes());
    ExpectConsistent(a);
    const int vnRefs[3] = {4, 1, 2};
    for (int n = 0; n < 3; n++) {
        CAddrmanEntry e;
        ASSERT_TRUE(a.GetEntry(body.vNew[n], e));
        EXPECT_EQ(e.nRefCount, vnRefs[n]) << n;
    }
    EXPECT_TRUE(a.GetNewBucket(14).empty());
    EXPECT_EQ(a.GetNewBucket(21), std::vector<CService>{body.vNew[2]});
}

// Every cut of a body and every lie in one fails as a stream failure and leaves the manager as it
// was; through the file frame the manager is empty afterwards.
TEST_F(AddrmanTest, TruncatedAndInconsistentBodiesAreRefused) {
    CAddrman a;
    Populate(a);
    const std::string strBefore = Bytes(a);

    const std::string strGood = EvenBody(300).Bytes();
    // Single steps cover the 46 bytes before the records and reach into the third one. Steps of 97
    // then hit changing offsets within the 62-byte records and the 4-byte list fields.
    for (size_t nCut = 0; nCut < strGood.size(); nCut += (nCut < 200 ? 1 : 97)) {
        EXPECT_THROW(Read(a, strGood.substr(0, nCut)), std::ios_base::failure) << nCut;
    }

    struct Case {
        const char* pszName;
        std::function<void(CBody&)> fnBreak;
    };
    // The counts are one past what the tables can hold: 256 x 64 + 1 = 16385 and 64 x 64 + 1 =
    // 4097. The body has 300 new entries, so 300 is the first index out of range. In the last two
    // rows a count exceeds the stored records, so that the reader takes bytes of the bucket lists
    // for a record.
    const Case vCases[] = {
        {"negative new count", [](CBody& b) { b.nNewCount = -2; }},
        {"new count above the table", [](CBody& b) { b.nNewCount = 16385; }},
        {"negative tried count", [](CBody& b) { b.nTriedCount = -5; }},
        {"tried count above the table", [](CBody& b) { b.nTriedCount = 4097; }},
        {"negative bucket count", [](CBody& b) { b.nBuckets = -1; }},
        {"bucket of 65 ids", [](CBody& b) { b.vvBuckets[3].assign(65, 3); }},
        {"negative index", [](CBody& b) { b.vvBuckets[3].push_back(-1); }},
        {"index past the new entries", [](CBody& b) { b.vvBuckets[3].push_back(300); }},
        {"index twice in a bucket", [](CBody& b) { b.vvBuckets[4].push_back(b.vvBuckets[4][0]); }},
        {"new entry in no bucket", [](CBody& b) { b.vvBuckets[5].erase(b.vvBuckets[5].begin()); }},
        {"address twice among new entries", [](CBody& b) { b.vNew[7] = b.vNew[8]; }},
        {"tried address also new", [](CBody& b) { b.vTried.push_back(b.vNew[9]); }},
        {"tried address twice",
         [](CBody& b) {
             b.vTried.push_back(Entry(Routable(0x01000000), CNetAddr()));
             b.vTried.push_back(Entry(Routable(0x01000000), CNetAddr(), 5));
         }},
        {"more new entries announced than stored", [](CBody& b) { b.nNewCount = 301; }},
        {"more tried entries announced than stored", [](CBody& b) { b.nTriedCount = 1; }},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CBody body = EvenBody(300);
        c.fnBreak(body);
        // The same manager takes all the broken bodies in turn, so a change left by one of them
        // would show in the comparison with strBefore.
        EXPECT_THROW(Read(a, body.Bytes()), std::ios_base::failure);
        EXPECT_TRUE(Bytes(a) == strBefore) << "unchanged";

        // Through "peers.dat": refused with its reason and the manager empty and sound.
        CPeersFile file(dir.Path() / "peers.dat", pchMain);
        testutil::WriteFile(file.GetPath(), "");
        CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ss.write(reinterpret_cast<const char*>(pchMain), 4);
        const std::string strBody = body.Bytes();
        ss.write(strBody.data(), strBody.size());
        // The hash covers the four leading bytes and the body, as the frame requires. With a
        // matching hash the refusal can come only from the body itself.
        ss << Hash256(ss);
        testutil::WriteFile(file.GetPath(), ss.str());
        CAddrman b;
        // Filled beforehand, so that being empty after the failed read is a result and not the
        // starting state.
        Populate(b);
        dir.ClearLog();
        EXPECT_FALSE(file.Read(b));
        EXPECT_EQ(dir.Log(), "ERROR: CAddrman::Read() : I/O error or stream data corrupted\n");
        EXPECT_EQ(b.size(), 0);
        EXPECT_EQ(b.CheckInvariants(), "");
    }
    EXPECT_TRUE(Bytes(a) == strBefore) << "unchanged";
    ExpectConsistent(a);
}

TEST_F(AddrmanTest, PeersFileCarriesTheManager) {
    CAddrman a;
    Populate(a);
    CPeersFile file(dir.Path() / "peers.dat", pchMain);
    ASSERT_TRUE(file.Write(a));
    CAddrman b;
    ASSERT_TRUE(file.Read(b));
    EXPECT_TRUE(Bytes(b) == Bytes(a));
    ExpectConsistent(b);
}

TEST_F(AddrmanTest, MoveAssignmentTakesTheWholeState) {
    CAddrman a;
    Populate(a);
    const std::string strA = Bytes(a);
    const std::vector<unsigned char> vchKeyA = a.GetKey();
    CAddrman b;
    ASSERT_TRUE(b.Add(PeerAddr(addrA), addrSource));
    // Using the source afterwards is allowed here: the move assignment promises to leave it as an
    // empty manager with its old key. The entry b held before is replaced with the rest of its
    // state.
    b = std::move(a);
    EXPECT_TRUE(Bytes(b) == strA);
    ExpectConsistent(b);
    EXPECT_EQ(a.size(), 0);
    ExpectConsistent(a);
    // Both go on working.
    EXPECT_TRUE(a.Add(PeerAddr(addrA), addrSource));
    b.MarkGood(CService(addrA, 33112), nNow);
    ExpectConsistent(a);
    ExpectConsistent(b);
}

// Random operations on fabricated routable addresses; every invariant after every step. Two
// address groups and twelve source groups keep the tables small enough to fill and evict in both.
TEST_F(AddrmanTest, RandomOperationsKeepEveryInvariant) {
    std::mt19937 rng(20261226);
    CAddrman a;
    // Addresses come from 20.0 and 21.0 alone. Each group reaches at most 4 tried buckets, so at
    // most 8 of them, 512 places, take the entries marked good.
    auto Fresh = [&]() {
        return IPv4(static_cast<unsigned char>(20 + rng() % 2), 0, static_cast<unsigned char>(rng()),
                    static_cast<unsigned char>(rng()));
    };
    // Twelve source groups and two address groups make 24 pairs, hence at most 24 new buckets with
    // 1536 places. The adds of 5000 steps bring several times as many addresses.
    auto Source = [&]() {
        return IPv4(static_cast<unsigned char>(30 + rng() % 3), static_cast<unsigned char>(rng() % 4), 1, 1);
    };
    std::vector<CService> vKnown;
    // Mostly one of the endpoints handed in lately, sometimes with another port.
    auto Known = [&]() {
        if (vKnown.empty()) return CService(Fresh(), 33112);
        // Picks among the latest 300 endpoints: with 1000 known the index runs from 700 to 999.
        // The minimum keeps it from going below 0 while there are fewer.
        CService addr = vKnown[vKnown.size() - 1 - rng() % std::min<size_t>(vKnown.size(), 300)];
        if (rng() % 10 == 0) addr.SetPort(1);
        return addr;
    };
    int nSelects = 0;
    for (int nStep = 0; nStep < 5000; nStep++) {
        const int64_t nAt = nNow + nStep;
        // The clock moves on a second per step, because Add and Select take the current time from
        // it and not as an argument.
        SetOverrideTime(nAt);
        switch (rng() % 10) {
        case 0:
        case 1: {
            // Times reach 40 days back, so about a quarter are past the horizon of 30 days and
            // bring useless entries into the buckets. PeerAddr takes the address alone, so a known
            // endpoint is announced with port 33112 even if Known() changed its port.
            const CPeerAddress addr = PeerAddr(rng() % 4 ? Fresh() : Known(), 33112, nAt - rng() % (40 * nDay));
            vKnown.push_back(addr);
            a.Add(addr, Source(), rng() % 3 ? 0 : 7200);
            break;
        }
        case 2: {
            std::vector<CPeerAddress> vAddr;
            for (int i = rng() % 30; i > 0; i--) {
                vAddr.push_back(PeerAddr(Fresh(), 33112, nAt - rng() % (10 * nDay)));
                vKnown.push_back(vAddr.back());
            }
            a.Add(vAddr, Source());
            break;
        }
        case 3:
        case 4:
            a.MarkGood(Known(), nAt - rng() % nDay);
            break;
        case 5:
            a.Attempt(Known(), nAt - rng() % 100);
            break;
        case 6:
            a.MarkConnected(Known(), nAt);
            break;
        case 7:
        case 8: {
            const CPeerAddress addrSel = a.Select(10 + rng() % 81);
            // Select must give a valid address exactly when there are entries.
            ASSERT_EQ(a.size() == 0, !addrSel.IsValid()) << nStep;
            CAddrmanEntry e;
            if (a.size() > 0) {
                ASSERT_TRUE(a.GetEntry(addrSel, e)) << nStep;
                // Compares address and port, since GetEntry finds an entry by address alone and
                // would accept a wrong port.
                ASSERT_EQ(static_cast<const CService&>(e), static_cast<const CService&>(addrSel)) << nStep;
                nSelects++;
            }
            break;
        }
        case 9: {
            const std::vector<CPeerAddress> vSample = a.SampleAddresses();
            ASSERT_EQ(static_cast<int>(vSample.size()), std::min(a.size() * 23 / 100, 2500)) << nStep;
            ASSERT_EQ(std::set<CPeerAddress>(vSample.begin(), vSample.end()).size(), vSample.size()) << nStep;
            for (const CPeerAddress& addr : vSample) {
                CAddrmanEntry e;
                ASSERT_TRUE(a.GetEntry(addr, e)) << nStep;
            }
            break;
        }
        }
        ASSERT_EQ(a.CheckInvariants(), "") << "step " << nStep;
        // After steps 999, 1999 and so on the state passes through the file form, so bodies from
        // tables with evictions are covered too.
        if (nStep % 1000 == 999) {
            CAddrman b;
            Read(b, Bytes(a));
            ASSERT_EQ(b.CheckInvariants(), "");
            ASSERT_TRUE(Bytes(b) == Bytes(a));
        }
    }
    // Buckets of both tables were filled, so evictions happened on both sides.
    size_t nFullestTried = 0, nFullestNew = 0;
    for (int b = 0; b < ADDRMAN_TRIED_BUCKET_COUNT; b++) nFullestTried = std::max(nFullestTried, a.GetTriedBucket(b).size());
    for (int b = 0; b < ADDRMAN_NEW_BUCKET_COUNT; b++) nFullestNew = std::max(nFullestNew, a.GetNewBucket(b).size());
    // 64 is the limit of a bucket, so equality shows that it was reached and not exceeded.
    EXPECT_EQ(nFullestTried, 64u);
    EXPECT_EQ(nFullestNew, 64u);
    // Two of the ten cases call Select, about 1000 steps in all, so 500 leaves a wide margin for
    // the draws and for steps on an empty manager.
    EXPECT_GT(nSelects, 500);
}

}  // namespace
