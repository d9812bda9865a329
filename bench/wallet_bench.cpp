// The wallet's hot paths: balances over many transactions (with the amount caches filled, and
// right after they were cleared), the confirmation walk through stored unconfirmed ancestors,
// the hook the chain calls for every transaction of a connected block, loading a large wallet
// file, coin selection among many coins, building payments of many inputs, rescanning the
// fixture chain, filling the key pool, encrypting a wallet, and the passphrase derivation with
// its calibrated round count.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/benchdatadir.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/import.h"
#include "chain/params.h"
#include "chain/startup.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/clock.h"
#include "core/globals.h"
#include "core/options.h"
#include "core/sync.h"
#include "keys/base58.h"
#include "keys/cipher.h"
#include "keys/key.h"
#include "keys/standard.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testmanifest.h"
#include "tests/support/chain/teststate.h"
#include "tests/support/wallet/testwallet.h"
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

// Loading a file of 10,000 keys and 10,000 transactions into a fresh wallet object.
void BM_WalletLoad10000Keys10000Tx(benchmark::State& state) {
    CBenchWallet bench;
    SetOption("-flushwallet", "0");
    {
        CWalletDB walletdb("wallet.dat");
        for (int i = 0; i < 10000; i++) {
            CKey key;
            key.MakeNewKey(true);
            walletdb.WriteKey(key.GetPubKey(), key.GetPrivKey());
            CWalletTx wtx(bench.pwallet.get(), Payment(bench.scriptPayToKey, static_cast<uint32_t>(i)));
            walletdb.WriteTx(wtx.GetId(), wtx);
        }
    }
    size_t nLoaded = 0;
    for (auto _ : state) {
        CWallet wallet("wallet.dat");
        bool fFirstRun = false;
        if (wallet.LoadWallet(fFirstRun) != LOAD_OK) state.SkipWithError("load failed");
        nLoaded = wallet.mapWallet.size();
    }
    if (nLoaded != 10000) state.SkipWithError("transactions missing");
    state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_WalletLoad10000Keys10000Tx)->Unit(benchmark::kMillisecond);

// One selection attempt among 10,000 coins of different values, none equal to the target, so
// that the subset search runs.
void BM_WalletSelectCoins10000(benchmark::State& state) {
    CBenchWallet bench;
    LOCK2(cs_main, bench.pwallet->cs_wallet);
    std::vector<CAvailableCoin> vCoins;
    for (uint32_t i = 0; i < 10000; i++) {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(i + 1), 0), CScript() << OP_1);
        tx.vout.emplace_back(COIN / 100 + 7919 * static_cast<int64_t>(i), bench.scriptPayToKey);
        bench.Insert(tx, nullptr);
        vCoins.push_back({&bench.pwallet->mapWallet.at(tx.GetId()), 0, 10});
    }
    const int64_t nTarget = 2500 * COIN + 1;
    for (auto _ : state) {
        CCoinSet setCoins;
        int64_t nValue = 0;
        if (!bench.pwallet->SelectCoins(nTarget, 1, 6, vCoins, setCoins, nValue)) state.SkipWithError("no selection");
        benchmark::DoNotOptimize(nValue);
    }
}
BENCHMARK(BM_WalletSelectCoins10000)->Unit(benchmark::kMillisecond);

// Building and signing a payment that needs every one of N confirmed coins of 1,000 each.
void BM_WalletCreateTransaction(benchmark::State& state) {
    const int nInputs = static_cast<int>(state.range(0));
    CBenchWallet bench;
    { CTxDB txdb("cr+"); }
    LOCK2(cs_main, bench.pwallet->cs_wallet);
    std::vector<CTransaction> vtx;
    for (int i = 0; i < nInputs; i++) {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(i) + 1), 0), CScript() << OP_1);
        tx.vout.emplace_back(1000 * COIN, bench.scriptPayToKey);
        vtx.push_back(tx);
    }
    CBlock block = bench.pchain->AddBlock(vtx);
    for (const CTransaction& tx : vtx) bench.Insert(tx, &block);
    bench.pchain->Extend(10);
    std::set<CKeyID> setKeys;
    bench.pwallet->GetKeys(setKeys);
    bench.pwallet->GetPubKey(*setKeys.begin(), bench.pwallet->vchDefaultKey);
    CKey keyForeign;
    keyForeign.MakeNewKey(true);
    CScript scriptTo;
    AssignDestination(scriptTo, keyForeign.GetPubKey().ComputeKeyID());
    // More than N - 1 coins, so all N are needed, with room for the fee of up to 75 steps.
    const int64_t nPay = (nInputs - 1) * 1000 * COIN + 500 * COIN;
    size_t nUsed = 0;
    for (auto _ : state) {
        CWalletTx wtx;
        CReserveKey keyChange(bench.pwallet.get());
        int64_t nFee = 0;
        if (!bench.pwallet->CreateTransaction(scriptTo, nPay, wtx, keyChange, nFee)) state.SkipWithError("refused");
        nUsed = wtx.vin.size();
    }
    if (nUsed != static_cast<size_t>(nInputs)) state.SkipWithError("not every coin used");
}
BENCHMARK(BM_WalletCreateTransaction)->Arg(10)->Arg(100)->Arg(500)->ArgName("inputs")->Unit(benchmark::kMillisecond);

// Rescanning the 65 blocks of the main and mature fixture chains (read from the block file,
// every transaction offered) for a wallet holding every fixture key; items are blocks.
void BM_WalletRescanBlockChain(benchmark::State& state) {
    fTestNet = true;
    SelectNetworkParams(true);
    {
        benchutil::CBenchDataDir dir;
        SetOption("-flushwallet", "0");
        if (!LoadBlockIndex(true)) state.SkipWithError("start-up failed");
        for (const char* pszFile : {"testnet.dat", "testnet-mature.dat"}) {
            std::FILE* file = std::fopen((testmanifest::pathChains / pszFile).string().c_str(), "rb");
            if (!file) {
                state.SkipWithError(("fixture chain missing: " + (testmanifest::pathChains / pszFile).string()).c_str());
                break;
            }
            LoadExternalBlockFile(file);
        }
        testmanifest::CManifest manifest;
        if (nBestHeight != 65 || !manifest.Load("manifest.txt")) state.SkipWithError("fixture chain not connected");
        { CWalletDB walletdb("wallet.dat", "cr+"); }
        CWallet wallet("wallet.dat");
        for (const testmanifest::CKeyLine& line : manifest.vKeys) {
            CExportedSecret secret;
            secret.SetString(line.strSecret);
            bool fCompressed = false;
            const CKeySecret vchSecret = secret.GetSecret(fCompressed);
            CKey key;
            key.SetSecret(vchSecret, fCompressed);
            wallet.AddKey(key);
        }
        LOCK(cs_main);
        int nFound = 0;
        for (auto _ : state) {
            state.PauseTiming();
            wallet.mapWallet.clear();
            state.ResumeTiming();
            nFound = wallet.RescanBlockChain(pindexGenesis);
        }
        if (nFound == 0 && !state.error_occurred()) state.SkipWithError("nothing found");
        state.SetItemsProcessed(state.iterations() * (nBestHeight + 1));
        teststate::ForgetChainState();
        dbEnvironment.Close();
    }
    fTestNet = false;
    SelectNetworkParams(false);
}
BENCHMARK(BM_WalletRescanBlockChain)->Unit(benchmark::kMillisecond);

// TopUpKeyPool from an empty pool to the default 101 entries: 101 new keys with their "key" and
// "pool" records, one handle on the file.
void BM_WalletTopUpKeyPool(benchmark::State& state) {
    CBenchWallet bench;
    LOCK(bench.pwallet->cs_wallet);
    for (auto _ : state) {
        state.PauseTiming();
        bench.pwallet->setKeyPool.clear();  // the records are overwritten by the next top-up
        state.ResumeTiming();
        if (!bench.pwallet->TopUpKeyPool() || bench.pwallet->setKeyPool.size() != 101) state.SkipWithError("top-up failed");
    }
    state.SetItemsProcessed(state.iterations() * 101);
}
BENCHMARK(BM_WalletTopUpKeyPool)->Unit(benchmark::kMillisecond);

// EncryptWallet of a wallet file with 1,000 plain keys: the calibration (about 200 ms of
// derivations by design), the transaction that turns every key record into an encrypted one,
// the new pool of 100 keys and the rewrite of the file.
void BM_WalletEncrypt1000Keys(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto pbench = std::make_unique<CBenchWallet>(1000);
        LOCK(pbench->pwallet->cs_wallet);
        state.ResumeTiming();
        if (!pbench->pwallet->EncryptWallet("benchmark passphrase")) state.SkipWithError("encryption failed");
        state.PauseTiming();
        pbench.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WalletEncrypt1000Keys)->Iterations(3)->Unit(benchmark::kMillisecond);

// One passphrase derivation of the minimum 25,000 rounds; items per second are rounds per second.
void BM_WalletKeyDerivationRounds(benchmark::State& state) {
    const std::vector<unsigned char> vchSalt(WALLET_CRYPTO_SALT_SIZE, 0x42);
    for (auto _ : state) {
        CSecretCipher crypter;
        if (!crypter.DeriveKeyFromPassphrase("benchmark passphrase", vchSalt, MIN_DERIVE_ITERATIONS, 0))
            state.SkipWithError("derivation failed");
    }
    state.SetItemsProcessed(state.iterations() * MIN_DERIVE_ITERATIONS);
}
BENCHMARK(BM_WalletKeyDerivationRounds)->Unit(benchmark::kMillisecond);

// One derivation with the count the calibration picks on this machine (aimed at 100 ms), as every
// unlock pays it; the count is reported as "rounds".
void BM_WalletCalibratedDerivation(benchmark::State& state) {
    const std::vector<unsigned char> vchSalt(WALLET_CRYPTO_SALT_SIZE, 0x42);
    const unsigned int nRounds =
        CalibrateDeriveIterations("benchmark passphrase", vchSalt, 0, MIN_DERIVE_ITERATIONS, GetUnixTimeMillis);
    for (auto _ : state) {
        CSecretCipher crypter;
        if (!crypter.DeriveKeyFromPassphrase("benchmark passphrase", vchSalt, nRounds, 0))
            state.SkipWithError("derivation failed");
    }
    state.counters["rounds"] = nRounds;
}
BENCHMARK(BM_WalletCalibratedDerivation)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
