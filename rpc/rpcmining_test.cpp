#include "rpc/rpcmining.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/blocktemplate.h"
#include "chain/miner.h"
#include "chain/netiface.h"
#include "core/clock.h"
#include "core/options.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/rpc/testhandlers.h"
#include "tests/support/wallet/testwallet.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorOf;

// Block h of a chain of 5001 (difficulty 1) comes h * (h + 1) / 2 seconds after the genesis
// block, so block h is h seconds after block h - 1 and every window has a rate of its own.
class NetworkHashRateTest : public testchain::CChainTest {
protected:
    static constexpr uint32_t nStart = 1300000000;
    testchain::CTestChain chain;

    static uint32_t TimeAt(int nHeight) { return nStart + static_cast<uint32_t>(nHeight * (nHeight + 1) / 2); }

    void SetUp() override {
        CChainTest::SetUp();
        chain.AddRoot(0, nStart, 0x1d00ffff, testchain::SyntheticHash(0));
        for (int nHeight = 1; nHeight <= 5000; nHeight++) chain.Add(TimeAt(nHeight), 0x1d00ffff);
    }
    // The rate of a window of nBlocks blocks below the tip at nTip.
    static int64_t RateOf(int nTip, int nBlocks) {
        const double dTimePerBlock = static_cast<double>(TimeAt(nTip) - TimeAt(nTip - nBlocks)) / nBlocks;
        return static_cast<int64_t>(4294967296.0 / dTimePerBlock);
    }
};

TEST_F(NetworkHashRateTest, WindowByLookupAndHeight) {
    struct {
        int nTip;
        int nLookup;
        int nWindow;  // the blocks the estimate must span
    } const vCases[] = {
        {5000, 120, 120},
        {5000, 1, 1},
        {5000, 0, 969},  // since the last multiple of 2016: 5000 % 2016 + 1
        {5000, -1, 969},
        {5000, -2147483647 - 1, 969},
        {4032, 0, 1},
        {4031, -1, 2016},
        {2016, 0, 1},
        {300, 1000000, 300},  // cut to the chain
        {300, 0, 300},
        {1, 120, 1},
    };
    for (const auto& c : vCases) {
        LOCK(cs_main);
        chain.InstallAsBestChain(chain.At(c.nTip));
        EXPECT_EQ(GetNetworkHashPS(c.nLookup), RateOf(c.nTip, c.nWindow)) << c.nTip << " " << c.nLookup;
    }
    // Windows of different lengths really differ, so the table tells them apart.
    EXPECT_NE(RateOf(5000, 969), RateOf(5000, 120));
}

TEST_F(NetworkHashRateTest, NoRateWithoutChainOrTime) {
    LOCK(cs_main);
    EXPECT_EQ(GetNetworkHashPS(120), 0);  // no tip

    chain.InstallAsBestChain(chain.At(0));
    EXPECT_EQ(GetNetworkHashPS(120), 0);  // the genesis block alone: a window of no blocks
    EXPECT_EQ(GetNetworkHashPS(-1), 0);

    testchain::CTestChain chainFlat;
    chainFlat.AddRoot(0, nStart, 0x1d00ffff, testchain::SyntheticHash(0, 1));
    chainFlat.Extend(10, 0, 0x1d00ffff);  // every block at the same second
    chainFlat.InstallAsBestChain(chainFlat.Last());
    EXPECT_EQ(GetNetworkHashPS(120), 0);

    // A mantissa of 0 makes the difficulty infinite: no estimate rather than an undefined
    // conversion.
    chainFlat.Add(nStart + 100, 0x1d000000);
    chainFlat.InstallAsBestChain(chainFlat.Last());
    EXPECT_EQ(GetNetworkHashPS(120), 0);
    // So large that it leaves the 64-bit range.
    chainFlat.Add(nStart + 101, 0x03000001);
    chainFlat.InstallAsBestChain(chainFlat.Last());
    EXPECT_EQ(GetNetworkHashPS(1), 0);
}

TEST_F(NetworkHashRateTest, TipBeforeItsWindowGivesNegativeRate) {
    LOCK(cs_main);
    chain.Add(TimeAt(5000) - 10000, 0x1d00ffff);  // block 5001 dated well before block 5000
    chain.InstallAsBestChain(chain.Last());
    const int64_t nRate = GetNetworkHashPS(1);
    EXPECT_EQ(nRate, static_cast<int64_t>(4294967296.0 / -10000.0));
    EXPECT_LT(nRate, 0);
}

TEST_F(NetworkHashRateTest, CommandReadsItsOptionalInteger) {
    {
        LOCK(cs_main);
        chain.InstallAsBestChain(chain.At(5000));
    }
    EXPECT_EQ(Call("getnetworkhashps"), CJsonValue(RateOf(5000, 120)));
    EXPECT_EQ(Call("getnetworkhashps", {-1}), CJsonValue(RateOf(5000, 969)));
    EXPECT_EQ(ErrorOf("getnetworkhashps", {"120"}), CJsonValue(MakeRPCError(RPCERR_MISC, "value is type str, expected int")));
    EXPECT_EQ(ErrorOf("getnetworkhashps", {int64_t{1} << 31}),
              CJsonValue(MakeRPCError(RPCERR_MISC, "value is out of range for int")));
    EXPECT_EQ(Call("getdifficulty"), CJsonValue(1.0));
}

// The wallet registered for the dispatcher, over a fabricated chain; the options and the miner
// state that the commands change are put back after each test.
class MiningCommandsTest : public testhandlers::CMainWalletTest {
protected:
    void TearDown() override {
        fGenerate = false;
        dHashesPerSec = 0;
        nHashMeterStart = 0;
        nCurrentBlockSize = 0;
        nCurrentBlockTx = 0;
        {
            // Released before the wallet's tear-down takes the database lock, which is taken
            // before the options' lock everywhere else.
            LOCK(cs_mapOptions);
            mapOptions.erase("-gen");
            mapOptions.erase("-genproclimit");
        }
        CMainWalletTest::TearDown();
    }
    static std::string OptionOrAbsent(const std::string& strName) { return GetOption(strName, "absent"); }
    static int MinersRunning() { return GetChainNetwork().MinerThreadCount(); }
};

TEST_F(MiningCommandsTest, SetGenerateRewritesOptionsAndSwitch) {
    EXPECT_EQ(Call("getgenerate"), CJsonValue(false));

    // A limit of 0 switches generation off, whatever the first parameter says.
    EXPECT_EQ(Call("setgenerate", {true, 0}), CJsonValue());
    EXPECT_EQ(OptionOrAbsent("-gen"), "0");
    EXPECT_EQ(OptionOrAbsent("-genproclimit"), "0");
    EXPECT_EQ(Call("getgenerate"), CJsonValue(false));
    EXPECT_FALSE(fGenerate);

    // Off with a limit keeps the limit.
    Call("setgenerate", {false, 4});
    EXPECT_EQ(OptionOrAbsent("-genproclimit"), "4");
    EXPECT_EQ(Call("getmininginfo").GetObj()["genproclimit"], CJsonValue(4));
    EXPECT_EQ(Call("getmininginfo").GetObj()["generate"], CJsonValue(false));

    // A limit below -1 leaves generation on without a single miner; a call without a limit keeps it.
    Call("setgenerate", {true, -2});
    EXPECT_EQ(OptionOrAbsent("-gen"), "1");
    EXPECT_EQ(Call("getgenerate"), CJsonValue(true));
    EXPECT_TRUE(fGenerate);
    Call("setgenerate", {true});
    EXPECT_EQ(OptionOrAbsent("-genproclimit"), "-2");
    EXPECT_EQ(MinersRunning(), 0);

    Call("setgenerate", {false});
    EXPECT_EQ(Call("getgenerate"), CJsonValue(false));
    EXPECT_FALSE(fGenerate);
}

// Every refusal comes before anything is written.
TEST_F(MiningCommandsTest, RefusedSetGenerateChangesNothing) {
    struct {
        CJsonArray params;
        std::string strMessage;
    } const vCases[] = {
        {{"true"}, "value is type str, expected bool"},
        {{1}, "value is type int, expected bool"},
        {{true, "2"}, "value is type str, expected int"},
        {{true, int64_t{1} << 31}, "value is out of range for int"},
        {{true, 1.0}, "value is type real, expected int"},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(ErrorOf("setgenerate", c.params), CJsonValue(MakeRPCError(RPCERR_MISC, c.strMessage)))
            << WriteJson(c.params);
        EXPECT_EQ(OptionOrAbsent("-gen"), "absent");
        EXPECT_EQ(OptionOrAbsent("-genproclimit"), "absent");
    }

    SetRPCWallet(nullptr);
    EXPECT_EQ(ErrorOf("setgenerate", {true, 1}), CJsonValue(MakeRPCError(RPCERR_MISC, "Wallet is not loaded")));
    EXPECT_EQ(OptionOrAbsent("-gen"), "absent");
    EXPECT_EQ(OptionOrAbsent("-genproclimit"), "absent");
    EXPECT_FALSE(fGenerate);
}

TEST_F(MiningCommandsTest, HashRateOnlyFromAFreshWindow) {
    EXPECT_EQ(Call("gethashespersec"), CJsonValue(0));  // never measured

    dHashesPerSec = 1234.9;
    nHashMeterStart = GetUnixTimeMillis() + 60000;  // a window that can't grow stale during the test
    EXPECT_EQ(Call("gethashespersec"), CJsonValue(1234));

    nHashMeterStart = GetUnixTimeMillis() - 8001;
    EXPECT_EQ(Call("gethashespersec"), CJsonValue(0));
    nHashMeterStart = 0;  // closed
    EXPECT_EQ(Call("gethashespersec"), CJsonValue(0));
}

TEST_F(MiningCommandsTest, MiningInfoMembersInOrder) {
    nCurrentBlockSize = 1234;
    nCurrentBlockTx = 3;
    dHashesPerSec = 99.5;
    nHashMeterStart = GetUnixTimeMillis() + 60000;
    {
        LOCK(cs_main);
        pchain->Extend(4);
    }

    const CJsonValue result = Call("getmininginfo");
    const CJsonObject expected{
        {"blocks", 4},
        {"currentblocksize", 1234},
        {"currentblocktx", 3},
        {"difficulty", GetDifficulty()},
        {"errors", ""},
        {"generate", false},
        {"genproclimit", -1},
        {"hashespersec", 99},
        {"networkhashps", GetNetworkHashPS(120)},
        {"pooledtx", 0},
        {"testnet", false},
    };
    EXPECT_EQ(WriteJson(result), WriteJson(expected));
    EXPECT_NE(GetNetworkHashPS(120), 0);
}

}  // namespace
