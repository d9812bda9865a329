#pragma once
// For the RPC unit tests and benchmarks only: calling handlers through the command table as the
// server does, and a fabricated-chain wallet registered as the handlers' main wallet.

#include <string>

#include "rpc/json.h"
#include "rpc/rpctable.h"
#include "wallet/testwallet.h"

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

}  // namespace testhandlers
