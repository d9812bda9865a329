#pragma once
// Used by the rpc tests: calling handlers through the command table as the server does, and a
// fabricated-chain wallet registered as the handlers' main wallet.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/process.h"
#include "rpc/json.h"
#include "rpc/rpctable.h"
#include "tests/support/wallet/testwallet.h"
#include "wallet/wallet.h"

namespace testhandlers {

inline CJsonValue Call(const std::string& strMethod, const CJsonArray& params = {}) {
    return rpcTable.Execute(strMethod, params);
}
// The error object the call throws; null when it succeeds.
inline CJsonValue ErrorOf(const std::string& strMethod, const CJsonArray& params) {
    try {
        Call(strMethod, params);
    } catch (const CJsonObject& error) {
        return error;
    }
    return CJsonValue();
}
// The code of that error object; 0 when the call succeeds.
inline int ErrorCodeOf(const std::string& strMethod, const CJsonArray& params) {
    const CJsonValue error = ErrorOf(strMethod, params);
    return error.IsNull() ? 0 : error.GetObj()["code"].GetInt();
}
// The member names of an object in their order.
inline std::vector<std::string> MemberNames(const CJsonObject& obj) {
    std::vector<std::string> vNames;
    for (const auto& [strName, value] : obj) vNames.push_back(strName);
    return vNames;
}

// CWalletTest's wallet as the main wallet for the length of the test.
class CMainWalletTest : public testwallet::CWalletTest {
protected:
    void SetUp() override {
        CWalletTest::SetUp();
        SetRPCWallet(pwallet.get());
    }
    void TearDown() override {
        SetRPCWallet(nullptr);
        CWalletTest::TearDown();
    }
};

// CMainWalletTest whose wallet a test may encrypt, which leaves it locked.
class CEncryptableWalletTest : public CMainWalletTest {
protected:
    void TearDown() override {
        pfnWalletMillis = GetUnixTimeMillis;
        pfnWalletExitProcess = platform::ExitProcessNow;
        CMainWalletTest::TearDown();
    }

    // The derivation is timed with a clock that stands still, so it takes the minimum count and
    // stays quick.
    void Encrypt(const char* pszPassphrase) {
        pfnWalletMillis = [] { return int64_t{1300000000000}; };
        pfnWalletExitProcess = [](int) {};
        ASSERT_TRUE(pwallet->EncryptWallet(pszPassphrase));
        ASSERT_TRUE(pwallet->IsLocked());
    }
};

}  // namespace testhandlers
