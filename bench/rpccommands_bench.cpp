// Status and chain commands through the dispatcher: calls per second of getblock (a block of the
// test chain with two transactions, read from its block file) and getinfo, and how long each
// holds cs_main, the lock every peer message and every other RPC call waits for. The held time
// is the handler's run inside the dispatcher's locks, timed alone. Both measure the steady state:
// one untimed call first, since the first getinfo on a new wallet fills its key pool.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bench/benchdatadir.h"
#include "bench/benchwallet.h"
#include "chain/blockindex.h"
#include "chain/import.h"
#include "chain/params.h"
#include "chain/startup.h"
#include "core/globals.h"
#include "core/sync.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpctable.h"
#include "storage/dbenv.h"
#include "tests/support/chain/teststate.h"
#include "wallet/wallet.h"

namespace {

const boost::filesystem::path pathChains =
    boost::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" / "chains";

// A test-network node holding the 45 blocks of the test chain, with a wallet of one key
// registered for the dispatcher.
class CBenchNode {
public:
    benchutil::CBenchDataDir dir;
    std::unique_ptr<CWallet> pwallet;
    bool fReady = false;

    CBenchNode() {
        fTestNet = true;
        SelectNetworkParams(true);
        if (!LoadBlockIndex(true)) return;
        std::FILE* file = std::fopen((pathChains / "testnet.dat").string().c_str(), "rb");
        if (!file) return;
        LoadExternalBlockFile(file);
        pwallet = benchutil::MakeRegisteredWallet();
        fReady = nBestHeight == 45;
    }
    ~CBenchNode() {
        SetRPCWallet(nullptr);
        pwallet.reset();
        teststate::ForgetChainState();
        dbEnvironment.Close();
        fTestNet = false;
        SelectNetworkParams(false);
    }

    // The hash text of the best-chain block at nHeight.
    static std::string HashAt(int nHeight) {
        LOCK(cs_main);
        const CBlockIndexEntry* pindex = pindexTip;
        while (pindex->nChainHeight > nHeight) pindex = pindex->pprev;
        return pindex->GetBlockHash().ToHex();
    }
};

// fnParams runs once the node stands.
using ParamsMaker = std::function<CJsonArray()>;

void RunDispatched(benchmark::State& state, const std::string& strMethod, const ParamsMaker& fnParams) {
    CBenchNode node;
    if (!node.fReady) {
        state.SkipWithError("test chain or wallet not set up");
        return;
    }
    const CJsonArray params = fnParams();
    rpcTable.Execute(strMethod, params);  // untimed: the first getinfo fills the new wallet's key pool
    for (auto _ : state) benchmark::DoNotOptimize(rpcTable.Execute(strMethod, params));
    state.SetItemsProcessed(state.iterations());
}

// Each iteration's time is the span between taking the dispatcher's two locks and giving them
// back, around one handler call.
void RunHoldingMain(benchmark::State& state, const std::string& strMethod, RPCHandler pfnHandler,
                    const ParamsMaker& fnParams) {
    CBenchNode node;
    if (!node.fReady) {
        state.SkipWithError("test chain or wallet not set up");
        return;
    }
    const CJsonArray params = fnParams();
    rpcTable.Execute(strMethod, params);  // untimed, as above
    benchutil::TimeHoldingMain(state, *node.pwallet, pfnHandler, params);
}

void BM_RpcGetblockDispatch(benchmark::State& state) {
    RunDispatched(state, "getblock", [] { return CJsonArray{CBenchNode::HashAt(44)}; });
}
BENCHMARK(BM_RpcGetblockDispatch)->Unit(benchmark::kMicrosecond);

void BM_RpcGetblockHoldsMain(benchmark::State& state) {
    RunHoldingMain(state, "getblock", &getblock, [] { return CJsonArray{CBenchNode::HashAt(44)}; });
}
BENCHMARK(BM_RpcGetblockHoldsMain)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RpcGetinfoDispatch(benchmark::State& state) {
    RunDispatched(state, "getinfo", [] { return CJsonArray(); });
}
BENCHMARK(BM_RpcGetinfoDispatch)->Unit(benchmark::kMicrosecond);

void BM_RpcGetinfoHoldsMain(benchmark::State& state) {
    RunHoldingMain(state, "getinfo", &getinfo, [] { return CJsonArray(); });
}
BENCHMARK(BM_RpcGetinfoHoldsMain)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
