/*
 * Runs getinfo through the command table and checks the reply: member names and their order,
 * amounts, the proxy text and the extra unlock time of an encrypted wallet. The fixture registers
 * its own wallet as the one the handler reports on, after fixing the clock. The handler also reads
 * process-wide settings, so a test changes them, calls Info() and relies on the teardown to put
 * them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/serialize.h"
#include "keys/allocators.h"
#include "net/netbase.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/wallet/testwallet.h"

namespace {

class GetInfoTest : public testwallet::CWalletTest {
protected:
    static constexpr int64_t nNow = 1400000000;

    // The clock stands still from before the wallet exists, so every key-pool entry (if any) and
    // an empty pool's answer carry the same time.
    void SetUp() override {
        SetOverrideTime(nNow);
        CWalletTest::SetUp();
        SetRPCWallet(pwallet.get());
    }
    // These globals outlive a test, so a value left here would show up in the next one. The wallet
    // is unregistered before the base class teardown, so the handlers no longer refer to it by
    // then.
    void TearDown() override {
        SetRPCWallet(nullptr);
        SetNetworkProxy(NET_IPV4, CService(), 0);
        nPayTxFee = 0;
        {
            LOCK(cs_UnlockedUntil);
            nUnlockedUntil = 0;
        }
        CWalletTest::TearDown();
    }
    static CJsonObject Info() { return rpcTable.Execute("getinfo", CJsonArray()).GetObj(); }
    // Iteration follows insertion order, so a comparison covers positions as well as presence.
    static std::vector<std::string> Keys(const CJsonObject& obj) {
        std::vector<std::string> vKeys;
        for (const auto& [strName, value] : obj) vKeys.push_back(strName);
        return vKeys;
    }
};

TEST_F(GetInfoTest, MembersInOrderForAPlainWallet) {
    Mine({Coinbase(50 * COIN, 1)});  // immature: no part of the balance
    // With the coinbase left out, 2 + 0.25 coins make the expected balance of 2.25.
    Mine({Payment({2 * COIN, COIN / 4})});
    // Two mined blocks and these two put the tip at height 4.
    Extend(2);
    nPayTxFee = 12345;

    const CJsonObject info = Info();
    EXPECT_EQ(Keys(info), (std::vector<std::string>{"version", "protocolversion", "walletversion", "balance", "blocks",
                                                     "connections", "proxy", "difficulty", "testnet", "keypoololdest",
                                                     "keypoolsize", "paytxfee", "mininput", "errors"}));
    EXPECT_EQ(info["version"], CJsonValue(70000));
    EXPECT_EQ(info["protocolversion"], CJsonValue(60003));
    EXPECT_EQ(info["walletversion"], CJsonValue(pwallet->nFormatVersion));
    EXPECT_EQ(info["balance"], CJsonValue(2.25));
    EXPECT_EQ(info["blocks"], CJsonValue(4));
    EXPECT_EQ(info["connections"], CJsonValue(0));
    EXPECT_EQ(info["proxy"], CJsonValue(""));  // no proxy: empty, not null
    EXPECT_EQ(info["difficulty"], CJsonValue(GetDifficulty()));
    EXPECT_EQ(info["testnet"], CJsonValue(false));
    EXPECT_EQ(info["keypoolsize"], CJsonValue(static_cast<int>(pwallet->setKeyPool.size())));
    EXPECT_EQ(info["keypoololdest"], CJsonValue(nNow));
    EXPECT_EQ(info["paytxfee"], CJsonValue(0.00012345));
    EXPECT_EQ(info["mininput"], AmountToValue(nMinInput));
    EXPECT_EQ(info["errors"], CJsonValue(""));
}

TEST_F(GetInfoTest, ProxyAsAddressAndPort) {
    ASSERT_TRUE(SetNetworkProxy(NET_IPV4, CService(testaddr::IPv4(127, 0, 0, 1), 9050), 5));
    EXPECT_EQ(Info()["proxy"], CJsonValue("127.0.0.1:9050"));
}

// An encrypted wallet adds the unlock time in seconds, 0 while no timed unlock is pending.
TEST_F(GetInfoTest, UnlockTimeOnlyForAnEncryptedWallet) {
    CWallet walletEmpty("wallet.dat");
    walletEmpty.fHasFile = false;
    ASSERT_TRUE(walletEmpty.SwitchToCrypted());  // before any call could fill its pool with plain keys
    SetRPCWallet(&walletEmpty);

    CJsonObject info = Info();
    // The 14 members of a plain wallet plus one; index 13 lies between mininput and errors.
    ASSERT_EQ(info.size(), 15u);
    EXPECT_EQ(Keys(info)[13], "unlocked_until");
    EXPECT_EQ(info["unlocked_until"], CJsonValue(0));

    {
        LOCK(cs_UnlockedUntil);
        nUnlockedUntil = 1300000123999;
    }
    // The 999 milliseconds are cut off, not rounded up.
    EXPECT_EQ(Info()["unlocked_until"], CJsonValue(int64_t{1300000123}));
    // walletEmpty is destroyed at the end of this body, before TearDown runs, so the registered
    // pointer has to leave it here.
    SetRPCWallet(pwallet.get());
}

}  // namespace
