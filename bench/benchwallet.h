#pragma once
// For the benchmarks only: the wallet the RPC commands reach.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "chain/blockindex.h"
#include "core/sync.h"
#include "keys/key.h"
#include "rpc/rpctable.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace benchutil {

// A wallet on a fresh "wallet.dat" in the data directory with one new compressed key,
// registered for the dispatcher. The caller unregisters it (SetRPCWallet(nullptr)) before
// freeing it.
inline std::unique_ptr<CWallet> MakeRegisteredWallet() {
    { CWalletDB walletdb("wallet.dat", "cr+"); }
    auto pwallet = std::make_unique<CWallet>("wallet.dat");
    CKey key;
    key.MakeNewKey(true);
    pwallet->AddKey(key);
    SetRPCWallet(pwallet.get());
    return pwallet;
}

// Runs pfnHandler once per iteration inside the dispatcher's two locks (cs_main, then the
// wallet's); each iteration's time is the span from taking them to giving them back, so the
// benchmark must use manual time.
inline void TimeHoldingMain(benchmark::State& state, CWallet& wallet, RPCHandler pfnHandler, const CJsonArray& params) {
    for (auto _ : state) {
        std::chrono::steady_clock::time_point start;
        {
            LOCK(cs_main);
            LOCK(wallet.cs_wallet);
            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(pfnHandler(params, false));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace benchutil
