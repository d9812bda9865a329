#include "rpc/rpchelpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "chain/blockindex.h"
#include "keys/allocators.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "rpc/rpctable.h"
#include "tests/support/chain/testchain.h"
#include "wallet/wallet.h"

namespace {

// The outcome of f as text: its value, "error <code> <message>" for an error object, "throws
// <text>" for a standard exception.
template <typename F>
std::string Outcome(F f) {
    try {
        return std::to_string(f());
    } catch (const CJsonObject& error) {
        return "error " + std::to_string(error["code"].GetInt()) + " " + error["message"].GetStr();
    } catch (const std::exception& e) {
        return std::string("throws ") + e.what();
    }
}

class RPCHelpersTest : public testchain::CChainTest {};

TEST_F(RPCHelpersTest, DifficultyOfBitsAndOfTheTip) {
    EXPECT_EQ(GetDifficulty(), 1.0);  // no chain at all

    struct {
        uint32_t nBits;
        double dDifficulty;
    } const vCases[] = {
        {0x1d00ffff, 1.0},
        {0x1c00ffff, 256.0},
        {0x1b00ffff, 65536.0},
        {0x1e00ffff, 1.0 / 256.0},
        {0x1d007fff, 65535.0 / 32767.0},
        {0x1e0fffff, 65535.0 / 0x0fffff / 256.0},
    };
    testchain::CTestChain chain;
    chain.AddRoot(0, 1300000000, 0x1d00ffff, testchain::SyntheticHash(0));
    for (const auto& c : vCases) {
        CBlockIndexEntry* pindex = chain.Add(1300000060, c.nBits);
        EXPECT_DOUBLE_EQ(GetDifficulty(pindex), c.dDifficulty) << std::hex << c.nBits;
    }

    // Without an entry the tip's bits count, not the genesis block's.
    chain.InstallAsBestChain(chain.At(2));
    EXPECT_EQ(GetDifficulty(), 256.0);
}

TEST_F(RPCHelpersTest, BitsAsEightHexDigits) {
    EXPECT_EQ(BitsToHex(1), "00000001");
    EXPECT_EQ(BitsToHex(0), "00000000");
    EXPECT_EQ(BitsToHex(0x1d00ffff), "1d00ffff");
    EXPECT_EQ(BitsToHex(0xABCDEF12), "abcdef12");
}

TEST_F(RPCHelpersTest, AmountsInBaseUnits) {
    struct {
        CJsonValue value;
        std::string strOutcome;
    } const vCases[] = {
        {5.0, "500000000"},
        {CJsonValue(2), "200000000"},  // a JSON integer counts as a real
        {0.5, "50000000"},
        {0.29, "29000000"},  // no exact binary form, rounded to the unit
        {0.00000001, "1"},
        {0.000000005, "1"},  // half a unit rounds away from zero
        {0.000000001, "0"},  // above zero, yet below half a unit
        {20999999.99999999, "2099999999999999"},
        {500000000.0, "50000000000000000"},
        {0.0, "error -3 Invalid amount"},
        {-1.0, "error -3 Invalid amount"},
        {CJsonValue(-1), "error -3 Invalid amount"},
        {500000000.5, "error -3 Invalid amount"},
        {std::numeric_limits<double>::quiet_NaN(), "error -3 Invalid amount"},
        {std::numeric_limits<double>::infinity(), "error -3 Invalid amount"},
        {"2", "throws value is type str, expected real"},
        {CJsonValue(), "throws value is type null, expected real"},
        {true, "throws value is type bool, expected real"},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(Outcome([&] { return ValueToAmount(c.value); }), c.strOutcome) << WriteJson(c.value);
}

TEST_F(RPCHelpersTest, AccountNames) {
    EXPECT_EQ(AccountNameFromValue(""), "");
    EXPECT_EQ(AccountNameFromValue("savings"), "savings");
    EXPECT_EQ(AccountNameFromValue("**"), "**");
    try {
        AccountNameFromValue("*");
        ADD_FAILURE() << "\"*\" taken as an account name";
    } catch (const CJsonObject& error) {
        EXPECT_EQ(error, MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name"));
    }
    EXPECT_THROW(AccountNameFromValue(CJsonValue(7)), std::runtime_error);
}

// The passphrase note and the unlock check follow the registered wallet's state as it changes.
TEST_F(RPCHelpersTest, WalletLockState) {
    EXPECT_THROW(GetMainWallet(), std::runtime_error);
    EXPECT_EQ(PassphraseHelpNote(), "");

    auto pwallet = std::make_unique<CWallet>("wallet.dat");
    pwallet->fHasFile = false;
    SetRPCWallet(pwallet.get());
    EXPECT_EQ(&GetMainWallet(), pwallet.get());
    EXPECT_EQ(PassphraseHelpNote(), "");
    EXPECT_NO_THROW(RequireUnlockedWallet());

    ASSERT_TRUE(pwallet->SwitchToCrypted());  // encrypted, no master key held: locked
    EXPECT_EQ(PassphraseHelpNote(), "\nrequires wallet passphrase to be set with walletpassphrase first");
    try {
        RequireUnlockedWallet();
        ADD_FAILURE() << "a locked wallet passed";
    } catch (const CJsonObject& error) {
        EXPECT_EQ(error, MakeRPCError(RPCERR_UNLOCK_NEEDED,
                                      "Error: Please enter the wallet passphrase with walletpassphrase first."));
    }

    ASSERT_TRUE(pwallet->Unlock(CLockedBytes(32, 0x5a)));
    EXPECT_NO_THROW(RequireUnlockedWallet());
    EXPECT_NE(PassphraseHelpNote(), "");  // unlocked is still encrypted

    SetRPCWallet(nullptr);
}

}  // namespace
