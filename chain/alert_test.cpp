/*
 * Checks alerts from decoding through storing to notification, using signed fixture files and an
 * overridden clock. The AlertTest fixture empties the global map around each test and records what
 * NotifyAlertUpdated reports, while most of its tests push files through Accept and then compare
 * the map, the log or the recorded notifications. Because the fixtures' contents are fixed by
 * their signatures, the tests vary the clock and the order of offers rather than the alerts. Only
 * the refusal test alters loaded alerts, to break their signatures.
 */
#include "chain/alert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/hash.h"
#include "core/streams.h"
#include "core/ui_signals.h"
#include "keys/key.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/testutil.h"

// The fixtures in tests/data/alerts were signed once with the private half of the built-in key
// (see the README there). Unless noted they expire at 4,000,000,000 and apply to protocols
// 0 ... 999,999 and every user agent.
namespace {

constexpr int64_t nNow = 1700000000;          // the tests' clock
// Lies 100 seconds after nNow, so one test can accept the alert at nNow and then move the clock to
// the exact second at which it stops being current.
constexpr int64_t nExpiry12 = 1700000100;     // nExpiry of "expiring12"
const char* const pszOwnAgent = "/Vintaro:0.7.0/";

// Without the environment variable the path is relative to the working directory, so the tests
// must then run from the source root.
std::string FixturePath(const std::string& strName) {
    const char* pszSource = std::getenv("TARMELON_SOURCE_DIR");
    return std::string(pszSource ? pszSource : ".") + "/tests/data/alerts/" + strName + ".alert";
}

// Reads just the wire form: the two byte vectors are filled and the body fields keep their
// defaults. The check for an empty stream ensures that the file holds one alert and nothing behind
// it, so GetId hashes exactly the file's bytes.
CAlert LoadAlert(const std::string& strName) {
    const std::string strData = testutil::ReadFile(FixturePath(strName));
    EXPECT_FALSE(strData.empty()) << "missing fixture " << strName;
    CDataStream ss(strData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CAlert alert;
    ss >> alert;
    EXPECT_TRUE(ss.empty()) << strName;
    return alert;
}

// The ids of the stored alerts.
std::set<int> StoredIds() {
    // Equal ids collapse in the set, so it tells which ids are stored, not how many entries the
    // map has.
    LOCK(cs_mapAlerts);
    std::set<int> setIds;
    for (const auto& [hash, alert] : mapAlerts) setIds.insert(alert.nAlertId);
    return setIds;
}

// mapAlerts and the clock are process-wide, so a test that leaves alerts behind could have the
// next one's refused or cancelled. The map is therefore cleared on both sides of each test.
class AlertTest : public testchain::CChainTest {
protected:
    void SetUp() override {
        CChainTest::SetUp();
        SetOverrideTime(nNow);
        mapAlerts.clear();
        // The slot captures this fixture, so TearDown has to disconnect it before the object is
        // destroyed; a later signal would otherwise write to a dead vNotified.
        connection = uiSignals.NotifyAlertUpdated.connect(
            [this](const uint256& hash, ChangeType change) { vNotified.emplace_back(hash, change); });
    }
    void TearDown() override {
        connection.disconnect();
        mapAlerts.clear();
        CChainTest::TearDown();
    }

    // Loads the file anew on each call, so an alert offered twice starts undecoded both times, as
    // it would when received from two peers.
    bool Accept(const std::string& strName) {
        CAlert alert = LoadAlert(strName);
        return alert.Accept();
    }

    // Collects over the whole test in the order the signals were raised; nothing resets it between
    // two calls of Accept.
    std::vector<std::pair<uint256, ChangeType>> vNotified;
    boost::signals2::connection connection;
};

TEST_F(AlertTest, FixtureDecodesToItsFieldsAndKeepsItsWireForm) {
    const std::string strData = testutil::ReadFile(FixturePath("cancel_ids"));
    CAlert alert = LoadAlert("cancel_ids");
    EXPECT_EQ(alert.nAlertId, 0) << "fields stay empty until the signature is checked";
    ASSERT_TRUE(alert.CheckSignature());

    EXPECT_EQ(alert.nAlertFormat, 1);
    EXPECT_EQ(alert.nRelayDeadline, 4000000000);
    EXPECT_EQ(alert.nExpiry, 4000000000);
    EXPECT_EQ(alert.nAlertId, 9);
    EXPECT_EQ(alert.nCancelUpTo, 0);
    EXPECT_EQ(alert.setCancelIds, (std::set<int32_t>{3, 8}));
    EXPECT_EQ(alert.nMinProtocol, 0);
    EXPECT_EQ(alert.nMaxProtocol, 999999);
    EXPECT_TRUE(alert.setUserAgents.empty());
    EXPECT_EQ(alert.nUrgency, 100);
    EXPECT_EQ(alert.strStatusText, "cancels 3 and 8");

    // The id is the double SHA-256 of the wire form, which reads and writes back unchanged.
    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    // The wire form consists of vchBody and vchSignature, so the fields decoded by CheckSignature
    // must not influence it.
    ss << alert;
    EXPECT_EQ(ss.str(), strData);
    EXPECT_EQ(alert.GetId(), Hash256(strData));

    // The body as signed is the body fields' own serialization.
    CDataStream ssBody(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    // The cast picks the body's serialization; without it the stream would get the two vectors of
    // the wire form. Equality also shows that the signed body has no bytes after its last field.
    ssBody << static_cast<const CAlertBody&>(alert);
    EXPECT_EQ(ssBody.str(), std::string(alert.vchBody.begin(), alert.vchBody.end()));
}

// Needs the clock but neither the map nor the log, so it does without the fixture. An expiry of
// nNow + 1 is the smallest that still counts as current.
TEST(AlertBody, AppliesToVersionAndCancelsAlert) {
    SetOverrideTime(nNow);
    CAlertBody body;
    body.nExpiry = nNow + 1;
    body.nMinProtocol = 60003;
    body.nMaxProtocol = 60005;

    struct Case {
        int64_t nExpiry;
        int nVersion;
        std::set<std::string> setAgents;
        std::string strAgent;
        bool fApplies;
    };
    // The range is 60003 to 60005, so 60003 and 60005 test its inclusive ends and 60002 and 60006
    // their outer neighbours. Each refused case breaks one condition and meets the others, so a
    // failure points to the condition at fault.
    const Case vCases[] = {
        {nNow + 1, 60003, {}, pszOwnAgent, true},          // lowest version, every agent
        {nNow + 1, 60005, {}, "/Anything:1/", true},       // highest version
        {nNow + 1, 60002, {}, pszOwnAgent, false},         // below the range
        {nNow + 1, 60006, {}, pszOwnAgent, false},         // above the range
        {nNow, 60003, {}, pszOwnAgent, false},             // expires right now
        {nNow + 1, 60004, {pszOwnAgent}, pszOwnAgent, true},
        {nNow + 1, 60004, {"/Other:1.0/"}, pszOwnAgent, false},
        {nNow + 1, 60004, {"/Other:1.0/", pszOwnAgent}, pszOwnAgent, true},
        {nNow + 1, 60004, {pszOwnAgent}, "/Vintaro:0.7.0", false},  // exact match only
    };
    for (const Case& c : vCases) {
        body.nExpiry = c.nExpiry;
        body.setUserAgents = c.setAgents;
        EXPECT_EQ(body.AppliesToVersion(c.nVersion, c.strAgent), c.fApplies)
            << "version " << c.nVersion << " agent " << c.strAgent << " expiry " << c.nExpiry;
    }

    CAlertBody canceller;
    canceller.nExpiry = nNow + 1;
    canceller.nCancelUpTo = 5;
    canceller.setCancelIds = {9};
    CAlertBody other;
    // With nCancelUpTo 5 and the listed id 9, id 5 falls to the inclusive bound, 6 is just past
    // it, 9 is caught by the list alone, and 10 by neither.
    for (const auto& [nId, fCancelled] : {std::pair{1, true}, {5, true}, {6, false}, {9, true}, {10, false}}) {
        other.nAlertId = nId;
        EXPECT_EQ(canceller.CancelsAlert(other), fCancelled) << nId;
    }
    canceller.nExpiry = nNow;  // an alert that is no longer current cancels nothing
    other.nAlertId = 1;
    // Id 1 was cancelled in the loop above, so the changed expiry is the sole reason for the
    // different answer.
    EXPECT_FALSE(canceller.CancelsAlert(other));
}

// Sequences of alerts offered one after another: what each Accept returns, what is stored
// afterwards and what the log says.
TEST_F(AlertTest, AcceptCancelsExpiresAndRefuses) {
    // nTime is the clock at the moment of the offer, so a later step can find earlier alerts
    // expired.
    struct Step {
        const char* pszFixture;
        int64_t nTime;
        bool fAccepted;
    };
    // The strings are searched anywhere in the case's log, so their order isn't checked. Where two
    // lines must follow each other directly, as for the alert offered twice, they form one string.
    struct Case {
        const char* pszName;
        std::vector<Step> vSteps;
        std::set<int> setStored;
        std::vector<std::string> vLogged;
        std::vector<std::string> vNotLogged;
    };
    // Fixture names and ids differ for the cancelling alerts: cancel_upto5 has id 6 and cancel_ids
    // has id 9. In the first case 6 removes 1, 3 and 5 and joins 8, which leaves {6, 8}. In the
    // expired case alert 12 would cancel id 1 while current, but at 1700000100 the removal pass
    // erases it before it is asked, so id 1 gets in.
    const std::vector<Case> vCases = {
        {"cancel by range",
         {{"id01", nNow, true}, {"id03", nNow, true}, {"id05", nNow, true}, {"id08", nNow, true},
          {"cancel_upto5", nNow, true}},
         {6, 8},
         {"cancelling alert 1\n", "cancelling alert 3\n", "cancelling alert 5\n", "accepted alert 6, AppliesToMe()=1\n"},
         {"cancelling alert 8\n"}},
        {"cancel by listed ids",
         {{"id01", nNow, true}, {"id03", nNow, true}, {"id08", nNow, true}, {"cancel_ids", nNow, true}},
         {1, 9},
         {"cancelling alert 3\n", "cancelling alert 8\n"},
         {"cancelling alert 1\n"}},
        {"already cancelled by a stored alert",
         {{"guard11", nNow, true}, {"late07", nNow, false}},
         {11},
         {"alert already cancelled by 11\n"},
         {"accepted alert 7"}},
        {"a cancelled alert offered again",
         {{"id03", nNow, true}, {"cancel_upto5", nNow, true}, {"id03", nNow, false}},
         {6},
         {"cancelling alert 3\n", "alert already cancelled by 6\n"},
         {}},
        {"the same alert twice",
         {{"id01", nNow, true}, {"id01", nNow, true}},
         {1},
         {"accepted alert 1, AppliesToMe()=1\naccepted alert 1, AppliesToMe()=1\n"},
         {"cancelling"}},
        {"expiry at the adjusted time is refused silently",
         {{"expiring12", nExpiry12, false}},
         {},
         {},
         {"accepted alert 12", "ERROR"}},
        {"an expired stored alert cancels nothing and is expired",
         {{"expiring12", nNow, true}, {"id01", nExpiry12, true}},
         {1},
         {"expiring alert 12\n", "accepted alert 1, AppliesToMe()=1\n"},
         {"already cancelled"}},
        {"user agents and protocol ranges",
         {{"agent_own", nNow, true}, {"agent_other", nNow, true}, {"protocol_exact", nNow, true},
          {"protocol_old", nNow, true}},
         {20, 21, 22, 23},
         {"accepted alert 20, AppliesToMe()=1\n", "accepted alert 21, AppliesToMe()=0\n",
          "accepted alert 22, AppliesToMe()=1\n", "accepted alert 23, AppliesToMe()=0\n"},
         {}},
    };

    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // SetUp runs once for the whole table, so each case must clear the map itself, or alerts
        // of the previous case would turn up in its setStored.
        mapAlerts.clear();
        ClearLog();
        for (const Step& step : c.vSteps) {
            // Set for each step, which also brings the clock back to nNow after a case that ended
            // at nExpiry12.
            SetOverrideTime(step.nTime);
            EXPECT_EQ(Accept(step.pszFixture), step.fAccepted) << step.pszFixture;
        }
        EXPECT_EQ(StoredIds(), c.setStored);
        const std::string strLog = Log();
        for (const std::string& str : c.vLogged) EXPECT_NE(strLog.find(str), std::string::npos) << str << "in\n" << strLog;
        for (const std::string& str : c.vNotLogged) EXPECT_EQ(strLog.find(str), std::string::npos) << str << "in\n" << strLog;
    }
}

// Each accepted alert that applies here is announced, a repeat too; each one that goes, once.
TEST_F(AlertTest, NotificationsPerAcceptAndRemoval) {
    // The hashes can be taken from freshly loaded alerts because GetId needs no decoded fields.
    const uint256 hash1 = LoadAlert("id01").GetId();
    const uint256 hash3 = LoadAlert("id03").GetId();
    const uint256 hash6 = LoadAlert("cancel_upto5").GetId();
    const uint256 hash12 = LoadAlert("expiring12").GetId();

    ASSERT_TRUE(Accept("id01"));
    ASSERT_TRUE(Accept("id03"));
    ASSERT_TRUE(Accept("id01"));         // stored already: announced again
    ASSERT_TRUE(Accept("agent_other"));  // stored, but not for this node
    ASSERT_TRUE(Accept("expiring12"));   // cancels id 1 on arrival
    // From here alert 12 is expired, so the next Accept removes one alert by cancelling and
    // another by expiry.
    SetOverrideTime(nExpiry12);
    ASSERT_TRUE(Accept("cancel_upto5"));  // cancels id 3, expires id 12
    // Id 7 is above the range that cancel_upto5 cancels, and guard11, which refuses it in the
    // table above, isn't stored here.
    ASSERT_TRUE(Accept("late07"));
    const uint256 hash7 = LoadAlert("late07").GetId();

    using Change = std::pair<uint256, ChangeType>;
    // The first three offers give one notice each, agent_other none, expiring12 two, cancel_upto5
    // three and late07 one: 3 + 0 + 2 + 3 + 1 = 9. It is an ASSERT because the fixed positions
    // read below must exist.
    ASSERT_EQ(vNotified.size(), 9u);
    EXPECT_EQ(std::vector<Change>(vNotified.begin(), vNotified.begin() + 5),
              (std::vector<Change>{{hash1, CHANGE_NEW}, {hash3, CHANGE_NEW}, {hash1, CHANGE_NEW},
                                   {hash1, CHANGE_DELETED}, {hash12, CHANGE_NEW}}));
    // The removals of one Accept come in id-hash order.
    EXPECT_EQ(std::set<Change>(vNotified.begin() + 5, vNotified.begin() + 7),
              (std::set<Change>{{hash3, CHANGE_DELETED}, {hash12, CHANGE_DELETED}}));
    EXPECT_EQ(vNotified[7], Change(hash6, CHANGE_NEW));
    EXPECT_EQ(vNotified[8], Change(hash7, CHANGE_NEW));
}

TEST_F(AlertTest, ForeignOrTamperedSignaturesAreRefused) {
    // Gives the map an entry that the refused alerts must leave alone; its own notice is the
    // single one expected at the end.
    ASSERT_TRUE(Accept("id08"));
    const std::set<int> setBefore = StoredIds();
    const CAlert alertGood = LoadAlert("id01");

    CKey keyOther;
    keyOther.MakeNewKey(false);
    CKey keyOtherCompressed;
    keyOtherCompressed.MakeNewKey(true);

    std::vector<CAlert> vBad;
    for (const CKey* pkey : {&keyOther, &keyOtherCompressed}) {
        CAlert alert = alertGood;
        // Signs the correct digest, so the signature is well formed and the wrong key is all that
        // can get it refused. Both public key forms are tried.
        ASSERT_TRUE(pkey->Sign(Hash256(alert.vchBody), alert.vchSignature));
        vBad.push_back(alert);
    }
    {
        CAlert alert = alertGood;  // the body changed after signing
        // One flipped bit leaves the length as it was but changes the digest, so the genuine
        // signature no longer fits.
        alert.vchBody[alert.vchBody.size() - 2] ^= 1;
        vBad.push_back(alert);
    }
    {
        CAlert alert = alertGood;
        alert.vchSignature.clear();
        vBad.push_back(alert);
    }

    // By reference, so the alert can be inspected after Accept. The exact comparison of the log
    // shows that nothing beyond the signature error was written, and the id still at 0 that the
    // body was not decoded.
    for (CAlert& alert : vBad) {
        ClearLog();
        EXPECT_FALSE(alert.Accept());
        EXPECT_EQ(Log(), "ERROR: CAlert::CheckSignature() : verify signature failed\n");
        EXPECT_EQ(alert.nAlertId, 0) << "fields of a refused alert stay empty";
    }
    EXPECT_EQ(StoredIds(), setBefore);
    EXPECT_EQ(vNotified.size(), 1u);
}

TEST_F(AlertTest, BodyCutShortThrowsAndStoresNothing) {
    CAlert alert = LoadAlert("truncated_body");
    // An exception instead of false means that the signature passed and the decoding failed. It
    // leaves Accept before the lock is taken and the map touched.
    EXPECT_THROW(alert.Accept(), std::ios_base::failure);
    EXPECT_TRUE(StoredIds().empty());
    EXPECT_TRUE(vNotified.empty());
}

TEST_F(AlertTest, FindAlertCopiesTheStoredOneOrGivesAnEmptyAlert) {
    ASSERT_TRUE(Accept("urgent"));
    const CAlert alertFound = CAlert::FindAlert(LoadAlert("urgent").GetId());
    EXPECT_EQ(alertFound.nAlertId, 40);
    EXPECT_EQ(alertFound.nUrgency, 3000);
    EXPECT_EQ(alertFound.strStatusText, "URGENT: upgrade now");
    EXPECT_EQ(alertFound.strRemark, "not shown");

    // Id 1 was not stored in this test, so the lookup misses and returns a default alert. Its
    // format is 1 like that of a real alert, so a caller can't tell a miss by that field; the
    // empty vchBody does show it.
    const CAlert alertNone = CAlert::FindAlert(LoadAlert("id01").GetId());
    EXPECT_EQ(alertNone.nAlertFormat, 1);
    EXPECT_EQ(alertNone.nAlertId, 0);
    EXPECT_EQ(alertNone.nExpiry, 0);
    EXPECT_TRUE(alertNone.vchBody.empty());
    EXPECT_TRUE(alertNone.vchSignature.empty());
    EXPECT_TRUE(alertNone.strStatusText.empty());
}

}  // namespace
