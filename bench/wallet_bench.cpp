// The wallet's hot paths: balances over many transactions (with the amount caches filled, and
// right after they were cleared), the confirmation walk through stored unconfirmed ancestors,
// and the hook the chain calls for every transaction of a connected block.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/benchdatadir.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/walletiface.h"
#include "core/sync.h"
#include "keys/key.h"
#include "keys/standard.h"
#include "storage/dbenv.h"
#include "wallet/testwallet.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

// A wallet on a fresh file in a data directory of its own, over a fabricated chain.
struct CBenchWallet {
    benchutil::CBenchDataDir dir;
    std::unique_ptr<testwallet::CFabricatedChain> pchain;
    std::unique_ptr<CWallet> pwallet;
    CScript scriptPayToKey;

    explicit CBenchWallet(int nKeys = 1) {
        { CWalletDB walletdb("wallet.dat", "cr+"); }
        pwallet = std::make_unique<CWallet>("wallet.dat");
        for (int i = 0; i < nKeys; i++) {
            CKey key;
            key.MakeNewKey(true);
            pwallet->AddKey(key);
            if (i == 0) AssignDestination(scriptPayToKey, key.GetPubKey().ComputeKeyID());
        }
        LOCK(cs_main);
        pchain = std::make_unique<testwallet::CFabricatedChain>();
    }
    ~CBenchWallet() {
        pwallet.reset();
        dbEnvironment.Close();
        LOCK(cs_main);
        pchain.reset();
        testchain::CTestChain::ResetGlobalChainState();
    }

    // Puts tx into mapWallet directly (no record written), with its branch in pblock if given.
    void Insert(const CTransaction& tx, CBlock* pblock) {
        CWalletTx wtx(pwallet.get(), tx);
        if (pblock) wtx.SetMerkleBranch(pblock);
        pwallet->mapWallet.emplace(tx.GetId(), wtx);
    }
};

// A payment of two outputs to script, distinct by n.
CTransaction Payment(const CScript& script, uint32_t n) {
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(n + 1), 0), CScript() << OP_1);
    tx.vout.emplace_back(COIN, script);
    tx.vout.emplace_back(2 * COIN, script);
    return tx;
}

// GetBalance over N confirmed payments, 1,000 to a block. Argument 1: the caches are cleared
// (untimed) before each call.
void BM_WalletGetBalance(benchmark::State& state) {
    const int nTx = static_cast<int>(state.range(0));
    const bool fCold = state.range(1) != 0;
    CBenchWallet bench;
    LOCK2(cs_main, bench.pwallet->cs_wallet);
    for (int nFirst = 0; nFirst < nTx; nFirst += 1000) {
        std::vector<CTransaction> vtx;
        for (int i = nFirst; i < nFirst + 1000 && i < nTx; i++) vtx.push_back(Payment(bench.scriptPayToKey, i));
        CBlock block = bench.pchain->AddBlock(vtx);
        for (const CTransaction& tx : vtx) bench.Insert(tx, &block);
    }
    bench.pchain->Extend(10);
    if (bench.pwallet->GetBalance() != 3 * COIN * nTx) state.SkipWithError("wrong balance");
    for (auto _ : state) {
        if (fCold) {
            state.PauseTiming();
            bench.pwallet->ClearCachedAmounts();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(bench.pwallet->GetBalance());
    }
    state.SetItemsProcessed(state.iterations() * nTx);
}
BENCHMARK(BM_WalletGetBalance)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->ArgNames({"tx", "cold"})
    ->Unit(benchmark::kMillisecond);

// IsConfirmed of an unconfirmed spend whose 20 unconfirmed ancestors are stored with it, each
// spending both outputs of its parent (so every ancestor is reachable through two paths), down
// to a confirmed payment.
void BM_WalletIsConfirmed20Ancestors(benchmark::State& state) {
    CBenchWallet bench;
    LOCK2(cs_main, bench.pwallet->cs_wallet);
    CTransaction txPrev = Payment(bench.scriptPayToKey, 0);
    CBlock block = bench.pchain->AddBlock({txPrev});
    bench.Insert(txPrev, &block);
    std::vector<CMerkleBranchTx> vSupporting{bench.pwallet->mapWallet.at(txPrev.GetId())};
    for (int nLevel = 0; nLevel <= 20; nLevel++) {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(txPrev.GetId(), 0), CScript() << OP_1);
        tx.vin.emplace_back(COutPoint(txPrev.GetId(), 1), CScript() << OP_1);
        tx.vout.emplace_back(COIN, bench.scriptPayToKey);
        tx.vout.emplace_back(COIN, bench.scriptPayToKey);
        bench.Insert(tx, nullptr);
        if (nLevel < 20) vSupporting.emplace_back(tx);
        txPrev = tx;
    }
    CWalletTx& wtx = bench.pwallet->mapWallet.at(txPrev.GetId());
    wtx.vSupportingTxs = vSupporting;
    if (!wtx.IsConfirmed()) state.SkipWithError("not confirmed");
    for (auto _ : state) benchmark::DoNotOptimize(wtx.IsConfirmed());
}
BENCHMARK(BM_WalletIsConfirmed20Ancestors)->Unit(benchmark::kMicrosecond);

// The chain's hook for one transaction of a connected block that does not concern the wallet:
// a payment of two outputs to a foreign key, offered to the one registered wallet holding 0
// (argument 0: a wallet without keys) or 10,000 keys.
void BM_WalletHookPerBlockTransaction(benchmark::State& state) {
    const int nKeys = static_cast<int>(state.range(0));
    CBenchWallet bench(nKeys);
    CKey keyForeign;
    keyForeign.MakeNewKey(true);
    CScript scriptForeign;
    AssignDestination(scriptForeign, keyForeign.GetPubKey().ComputeKeyID());
    std::vector<CTransaction> vtx;
    for (uint32_t i = 0; i < 1000; i++) vtx.push_back(Payment(scriptForeign, i));
    LOCK(cs_main);
    CBlock block = bench.pchain->AddBlock(vtx);
    AttachWallet(bench.pwallet.get());
    size_t i = 0;
    for (auto _ : state) {
        OfferTxToWallets(block.vtx[i], &block, true);
        i = (i + 1) % block.vtx.size();
    }
    DetachWallet(bench.pwallet.get());
    if (!bench.pwallet->mapWallet.empty()) state.SkipWithError("foreign payment added");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WalletHookPerBlockTransaction)->Arg(0)->Arg(10000)->ArgName("keys")->Unit(benchmark::kMicrosecond);

}  // namespace
