/*
 * Checks the start-up settings by parsing a made-up command line, running the real functions and
 * comparing the options, globals, messages and files they leave behind. The soft-setting table
 * needs only the option map; the other tests share a fixture with a temporary data directory,
 * which records the messages shown and puts the globals it touches back to known values. Options,
 * globals and the directory lock are process-wide, so the cases depend on what is reset between
 * them.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <string>
#include <vector>

#include "chain/blocktemplate.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/ui_signals.h"
#include "net/netbase.h"
#include "tests/support/datadir.h"
#include "wallet/wallet.h"

namespace {

// Puts a program name in front, since the parser expects argv[0] there. The tables call this once
// per row and rely on each parse dropping the options of the row before, soft settings included.
void SetCommandLine(std::vector<const char*> vArgs) {
    vArgs.insert(vArgs.begin(), "tarmelond");
    ParseCommandLine(static_cast<int>(vArgs.size()), vArgs.data());
}

TEST(SoftSettingsTest, Matrix) {
    // The values of -irc -listen -dnsseed -upnp -discover afterwards ("" for absent).
    const struct {
        // A row with -connect and -listen=1 shows the chain: -listen stays 1, so the rule for "not
        // listening" never fires and -upnp and -discover stay absent, while -dnsseed is still
        // turned off.
        std::vector<const char*> vArgs;
        std::vector<std::string> vExpected;
    } vCases[] = {
        {{}, {"1", "", "", "", ""}},
        {{"-irc=0"}, {"0", "", "", "", ""}},
        {{"-connect=127.0.0.1:1"}, {"1", "0", "0", "0", "0"}},
        {{"-connect=127.0.0.1:1", "-listen=1"}, {"1", "1", "0", "", ""}},
        {{"-proxy=127.0.0.1:9050"}, {"1", "0", "", "0", "0"}},
        {{"-bind=127.0.0.1"}, {"1", "1", "", "", ""}},
        {{"-bind=127.0.0.1", "-connect=127.0.0.1:1"}, {"1", "1", "0", "", ""}},
        {{"-nolisten"}, {"1", "0", "", "0", "0"}},
        {{"-listen=0", "-upnp=1"}, {"1", "0", "", "1", "0"}},
        {{"-externalip=1.2.3.4"}, {"1", "", "", "", "0"}},
        {{"-externalip=1.2.3.4", "-discover=1"}, {"1", "", "", "", "1"}},
    };
    // Same order as the columns of vExpected, which is indexed alongside.
    const char* vpszNames[] = {"-irc", "-listen", "-dnsseed", "-upnp", "-discover"};
    for (const auto& c : vCases) {
        SetCommandLine(c.vArgs);
        ApplySoftSettings();
        for (size_t i = 0; i < 5; i++) {
            EXPECT_EQ(HasOption(vpszNames[i]) ? GetOption(vpszNames[i], "") : "", c.vExpected[i])
                << vpszNames[i] << " after " << (c.vArgs.empty() ? "nothing" : c.vArgs[0]);
        }
    }
}

// Gives each test its own data directory and message list, with the numeric settings at their
// defaults and the coinbase flags empty.
class StartupSettingsTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dataDir;
    std::vector<std::string> vMessages;
    // Declared after vMessages, so it is destroyed first and the handler is disconnected before
    // the list it writes to goes away.
    boost::signals2::scoped_connection connection;

    void SetUp() override {
        connection = uiSignals.ShowMessage.connect([this](const std::string& strMessage, const std::string& strCaption,
                                                          int nStyle) {
            // Caption, text and style in one string, the style in decimal: an error's 0x40004
            // reads 262148, a warning's 0x40104 reads 262404.
            vMessages.push_back(strCaption + "|" + strMessage + "|" + std::to_string(nStyle));
        });
        // ApplyStartupSettings writes these only when their option is given, so a value from an
        // earlier test would otherwise show through.
        nConnectTimeout = 5000;
        nPayTxFee = 0;
        nMinInput = DEFAULT_MIN_INPUT;
        scriptCoinbaseFlags.clear();
    }
    void TearDown() override {
        nConnectTimeout = 5000;
        nPayTxFee = 0;
        nMinInput = DEFAULT_MIN_INPUT;
        scriptCoinbaseFlags.clear();
        fDebug = fDebugNet = fTestNet = false;
    }

    // Runs the settings step on vArgs with the temporary data directory in front. strDataDir is a
    // named local because vArgs keeps a bare pointer into it while the options are parsed.
    bool Apply(std::vector<const char*> vArgs) {
        const std::string strDataDir = "-datadir=" + dataDir.Str();
        vArgs.insert(vArgs.begin(), strDataDir.c_str());
        SetCommandLine(vArgs);
        return ApplyStartupSettings();
    }
};

// Both bounds are exclusive, 0 and 600000, and a value outside them is dropped without a message.
// 4294968296 is 2^32 + 1000; narrowing to 32 bits comes before the range check, so it is taken as
// 1000.
TEST_F(StartupSettingsTest, TimeoutTakenOnlyWithinItsBounds) {
    const struct {
        const char* pszArg;
        int nExpected;
    } vCases[] = {
        {"-timeout=0", 5000}, {"-timeout=1", 1}, {"-timeout=599999", 599999}, {"-timeout=600000", 5000},
        {"-timeout=-5", 5000}, {"-timeout=abc", 5000}, {"-timeout=4294968296", 1000}, {"-timeout=", 5000},
    };
    for (const auto& c : vCases) {
        // A dropped value leaves the old one standing: without this, the 600000 row would find the
        // 599999 of the row before.
        nConnectTimeout = 5000;
        ASSERT_TRUE(Apply({c.pszArg}));
        EXPECT_EQ(nConnectTimeout, c.nExpected) << c.pszArg;
    }
    EXPECT_TRUE(vMessages.empty());
}

TEST_F(StartupSettingsTest, FeeAndMinimumInput) {
    ASSERT_TRUE(Apply({"-paytxfee=25"}));
    EXPECT_EQ(nPayTxFee, 2500000000);
    EXPECT_TRUE(vMessages.empty());

    // One unit above the limit, 2500000001 against 2500000000: the warning is shown, yet the step
    // still succeeds and the fee is kept.
    ASSERT_TRUE(Apply({"-paytxfee=25.00000001"}));
    EXPECT_EQ(nPayTxFee, 2500000001);
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0],
              "Tarmelon|Warning: -paytxfee is set very high. This is the transaction fee you will pay if you send a "
              "transaction.|262404");

    vMessages.clear();
    EXPECT_FALSE(Apply({"-paytxfee=lots"}));
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0], "Tarmelon|Invalid amount for -paytxfee=<amount>: 'lots'|262148");

    vMessages.clear();
    // 0.0001 of 100000000 units is 10000. The single message counted below belongs to the refused
    // 1e3, so this call must have shown none.
    ASSERT_TRUE(Apply({"-mininput=0.0001"}));
    EXPECT_EQ(nMinInput, 10000);
    EXPECT_FALSE(Apply({"-mininput=1e3"}));
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0], "Tarmelon|Invalid amount for -mininput=<amount>: '1e3'|262148");
}

// The refused values fail at different checks: 70000 and 99999 pass the length limit but exceed
// 65535, 0065536 is too long, a sign or space isn't a digit, and an option given with no value
// counts as present and fails as empty.
TEST_F(StartupSettingsTest, PortOptionsMustBePorts) {
    const struct {
        const char* pszArg;
        const char* pszRefused;  // the value named in the message, nullptr when accepted
    } vCases[] = {
        {"-port=1", nullptr},         {"-port=65535", nullptr},     {"-rpcport=080", nullptr},
        {"-port=abc", "abc"},         {"-port=0", "0"},             {"-port=70000", "70000"},
        {"-rpcport=99999", "99999"},  {"-rpcport=-1", "-1"},        {"-rpcport=+80", "+80"},
        {"-rpcport= 80", " 80"},      {"-rpcport=", ""},            {"-port=0065536", "0065536"},
    };
    for (const auto& c : vCases) {
        vMessages.clear();
        EXPECT_EQ(Apply({c.pszArg}), c.pszRefused == nullptr) << c.pszArg;
        if (!c.pszRefused) {
            EXPECT_TRUE(vMessages.empty()) << c.pszArg;
            continue;
        }
        const std::string strArg = c.pszArg;
        // The message names the option with its dash but without the value, so the part before the
        // equals sign is cut out.
        const std::string strName = strArg.substr(0, strArg.find('='));
        ASSERT_EQ(vMessages.size(), 1u) << c.pszArg;
        EXPECT_EQ(vMessages[0], "Tarmelon|Invalid port for " + strName + "=<port>: '" + c.pszRefused +
                                    "' (a whole number from 1 to 65535)|262148");
    }
}

TEST_F(StartupSettingsTest, LogSwitchesAndCoinbaseFlag) {
    ASSERT_TRUE(Apply({"-debug", "-debugnet=0", "-testnet"}));
    EXPECT_TRUE(fDebug);
    EXPECT_TRUE(fDebugNet);
    EXPECT_TRUE(fTestNet);
    EXPECT_TRUE(fServer);
    // A script push of up to 75 bytes is its length and then the data: 6 for the six characters of
    // "/P2SH/".
    const std::vector<unsigned char> vchPush{6, '/', 'P', '2', 'S', 'H', '/'};
    EXPECT_EQ(std::vector<unsigned char>(scriptCoinbaseFlags.begin(), scriptCoinbaseFlags.end()), vchPush);

    // The next Apply appends its own push, so this keeps the script from holding two.
    scriptCoinbaseFlags.clear();
    ASSERT_TRUE(Apply({"-debugnet"}));
    EXPECT_FALSE(fDebug);
    EXPECT_TRUE(fDebugNet);
}

TEST_F(StartupSettingsTest, LockFileAndBannerInTheNetworkDirectory) {
    ASSERT_TRUE(Apply({"-testnet"}));
    // The lock object is a static built from the first call's path and held until the process
    // ends, so a later test with another directory would only try this same file again.
    ASSERT_TRUE(LockDataDirectory());
    EXPECT_TRUE(boost::filesystem::exists(dataDir.Path() / "testnet3" / ".lock"));
    EXPECT_EQ(boost::filesystem::file_size(dataDir.Path() / "testnet3" / ".lock"), 0u);
    WriteStartupBanner();
    const std::string strLog = testutil::ReadFile(dataDir.Path() / "testnet3" / "debug.log");
    // Searching backwards from position 0 can match only at the very start, so this also proves
    // that nothing was logged ahead of the twenty line feeds.
    EXPECT_EQ(strLog.rfind(std::string(20, '\n') + "Tarmelon version v0.7.0.0-unk-beta ()\nStartup time: ", 0), 0u);
    EXPECT_NE(strLog.find("\nUsed data directory " + (dataDir.Path() / "testnet3").string() + "\n"),
              std::string::npos);
    // The default directory must be logged as itself, not as the one chosen with -datadir.
    EXPECT_EQ(strLog.find("Default data directory " + (dataDir.Path() / "testnet3").string()), std::string::npos);
}

}  // namespace
