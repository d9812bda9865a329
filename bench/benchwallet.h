#pragma once
// For the benchmarks only: the wallet the RPC commands reach.

#include <memory>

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

}  // namespace benchutil
