// Wallet commands over a wallet of 10,000 transactions: calls per second through the dispatcher,
// and how long each call holds cs_main (the handler's run inside the dispatcher's locks, timed
// alone), since every peer message and every other RPC call waits for that lock meanwhile.
//
// The wallet: 10 keys labelled "acct0" to "acct9"; 9,000 payments of two outputs confirmed, 1,000
// to a block, and 1,000 unconfirmed; every transaction pays one of the keys in turn, each received
// at a time of its own. One untimed call first fills the amount caches, as a running node has them.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/benchdatadir.h"
#include "bench/benchwallet.h"
#include "chain/block.h"
#include "core/sync.h"
#include "keys/key.h"
#include "keys/standard.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpctable.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/wallet/testwallet.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

constexpr int nWalletTx = 10000;
constexpr int nUnconfirmedTx = 1000;
constexpr int nAccounts = 10;

class CBenchAccountsWallet {
public:
    benchutil::CBenchDataDir dir;
    std::unique_ptr<testwallet::CFabricatedChain> pchain;
    std::unique_ptr<CWallet> pwallet;

    CBenchAccountsWallet() {
        { CWalletDB walletdb("wallet.dat", "cr+"); }
        pwallet = std::make_unique<CWallet>("wallet.dat");
        LOCK2(cs_main, pwallet->cs_wallet);
        std::vector<CScript> vScripts;
        for (int i = 0; i < nAccounts; i++) {
            CKey key;
            key.MakeNewKey(true);
            pwallet->AddKey(key);
            const CKeyID keyID = key.GetPubKey().ComputeKeyID();
            pwallet->SetAddressBookLabel(keyID, "acct" + std::to_string(i));
            vScripts.emplace_back();
            AssignDestination(vScripts.back(), keyID);
        }
        pchain = std::make_unique<testwallet::CFabricatedChain>();
        for (int nFirst = 0; nFirst < nWalletTx; nFirst += 1000) {
            std::vector<CTransaction> vtx;
            for (int i = nFirst; i < nFirst + 1000; i++) {
                CTransaction tx;
                tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(i) + 1), 0), CScript() << OP_1);
                tx.vout.emplace_back(COIN, vScripts[i % nAccounts]);
                tx.vout.emplace_back(2 * COIN, vScripts[(i + 1) % nAccounts]);
                vtx.push_back(tx);
            }
            const bool fConfirmed = nFirst < nWalletTx - nUnconfirmedTx;
            CBlock block;
            if (fConfirmed) block = pchain->AddBlock(vtx);
            for (size_t n = 0; n < vtx.size(); n++) {
                const CTransaction& tx = vtx[n];
                CWalletTx wtx(pwallet.get(), tx);
                if (fConfirmed) wtx.SetMerkleBranch(&block);
                // Received times in no particular order, so listtransactions has a real sort to do.
                wtx.nReceivedTime = 1300000000u + static_cast<uint32_t>((nFirst + n) * 7919 % nWalletTx);
                pwallet->mapWallet.emplace(tx.GetId(), wtx);
            }
        }
        pchain->Extend(10);
        SetRPCWallet(pwallet.get());
    }
    ~CBenchAccountsWallet() {
        SetRPCWallet(nullptr);
        pwallet.reset();
        dbEnvironment.Close();
        LOCK(cs_main);
        pchain.reset();
        testchain::CTestChain::ResetGlobalChainState();
    }
};

void RunDispatched(benchmark::State& state, const std::string& strMethod, const CJsonArray& params) {
    CBenchAccountsWallet bench;
    rpcTable.Execute(strMethod, params);
    for (auto _ : state) benchmark::DoNotOptimize(rpcTable.Execute(strMethod, params));
    state.SetItemsProcessed(state.iterations());
}

void RunHoldingMain(benchmark::State& state, RPCHandler pfnHandler, const CJsonArray& params) {
    CBenchAccountsWallet bench;
    pfnHandler(params, false);
    benchutil::TimeHoldingMain(state, *bench.pwallet, pfnHandler, params);
}

// getbalance: the unspent confirmed coins, the ledger of every account, one account's ledger
// (which also reads its accounting entries from the file).
void BM_RpcGetbalanceDispatch(benchmark::State& state) { RunDispatched(state, "getbalance", {}); }
BENCHMARK(BM_RpcGetbalanceDispatch)->Unit(benchmark::kMillisecond);
void BM_RpcGetbalanceHoldsMain(benchmark::State& state) { RunHoldingMain(state, &getbalance, {}); }
BENCHMARK(BM_RpcGetbalanceHoldsMain)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RpcGetbalanceAllDispatch(benchmark::State& state) { RunDispatched(state, "getbalance", {"*", 0}); }
BENCHMARK(BM_RpcGetbalanceAllDispatch)->Unit(benchmark::kMillisecond);
void BM_RpcGetbalanceAllHoldsMain(benchmark::State& state) { RunHoldingMain(state, &getbalance, {"*", 0}); }
BENCHMARK(BM_RpcGetbalanceAllHoldsMain)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RpcGetbalanceAccountDispatch(benchmark::State& state) { RunDispatched(state, "getbalance", {"acct3"}); }
BENCHMARK(BM_RpcGetbalanceAccountDispatch)->Unit(benchmark::kMillisecond);
void BM_RpcGetbalanceAccountHoldsMain(benchmark::State& state) { RunHoldingMain(state, &getbalance, {"acct3"}); }
BENCHMARK(BM_RpcGetbalanceAccountHoldsMain)->UseManualTime()->Unit(benchmark::kMillisecond);

// listunspent over unconfirmed coins too: 20,000 entries built.
void BM_RpcListunspentDispatch(benchmark::State& state) { RunDispatched(state, "listunspent", {0}); }
BENCHMARK(BM_RpcListunspentDispatch)->Unit(benchmark::kMillisecond);
void BM_RpcListunspentHoldsMain(benchmark::State& state) { RunHoldingMain(state, &listunspent, {0}); }
BENCHMARK(BM_RpcListunspentHoldsMain)->UseManualTime()->Unit(benchmark::kMillisecond);

// listtransactions: every transaction and accounting entry ordered by time on each call, but only
// the newest entries (10 by default, or 1,000) are built.
void BM_RpcListtransactionsDispatch(benchmark::State& state) { RunDispatched(state, "listtransactions", {}); }
BENCHMARK(BM_RpcListtransactionsDispatch)->Unit(benchmark::kMillisecond);
void BM_RpcListtransactionsHoldsMain(benchmark::State& state) { RunHoldingMain(state, &listtransactions, {}); }
BENCHMARK(BM_RpcListtransactionsHoldsMain)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RpcListtransactions1000Dispatch(benchmark::State& state) {
    RunDispatched(state, "listtransactions", {"*", 1000});
}
BENCHMARK(BM_RpcListtransactions1000Dispatch)->Unit(benchmark::kMillisecond);
void BM_RpcListtransactions1000HoldsMain(benchmark::State& state) {
    RunHoldingMain(state, &listtransactions, {"*", 1000});
}
BENCHMARK(BM_RpcListtransactions1000HoldsMain)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
