#pragma once
// For the command handlers' tests only: calls through the dispatcher, and a wallet fixture
// registered as the handlers' main wallet.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/process.h"
#include "rpc/json.h"
#include "rpc/rpctable.h"
#include "wallet/testwallet.h"
#include "wallet/wallet.h"

namespace testrpc {

inline CJsonValue Call(const std::string& strMethod, const CJsonArray& params = {}) {
    return rpcTable.Execute(strMethod, params);
}
// The error object a call throws (a standard exception as the dispatcher turns it into one);
// null when it succeeds.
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
inline std::vector<std::string> MemberNames(const CJsonObject& obj) {
    std::vector<std::string> vNames;
    for (const auto& [strName, value] : obj) vNames.push_back(strName);
    return vNames;
}

// The wallet of CWalletTest (one compressed key, main network) as the handlers' main wallet.
class CRPCWalletTest : public testwallet::CWalletTest {
protected:
    void SetUp() override {
        CWalletTest::SetUp();
        SetRPCWallet(pwallet.get());
    }
    void TearDown() override {
        SetRPCWallet(nullptr);
        pfnWalletMillis = GetUnixTimeMillis;
        pfnWalletExitProcess = platform::ExitProcessNow;
        CWalletTest::TearDown();
    }

    // Encrypts the wallet under strPassphrase, which leaves it locked. The derivation is timed
    // with a clock that stands still, so it takes the minimum count and stays quick.
    void Encrypt(const char* pszPassphrase) {
        pfnWalletMillis = [] { return int64_t{1300000000000}; };
        pfnWalletExitProcess = [](int) {};
        ASSERT_TRUE(pwallet->EncryptWallet(pszPassphrase));
        ASSERT_TRUE(pwallet->IsLocked());
    }
};

}  // namespace testrpc
