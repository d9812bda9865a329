// The commands outside miners poll, through the dispatcher on a test-network tip: getwork
// requests per second over memory pools of 1, 100 and 2,000 transactions (a request on a made
// block costs an extra-nonce step, a merkle root and one SHA-256 compression, whatever the pool);
// getblocktemplate latency with 500 and 2,000 transactions (each request reads the inputs of every
// transaction again); and the resident memory after 10,000 getwork requests on one tip, whose
// handed-out units are all kept until the tip moves.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/benchtemplate.h"
#include "bench/benchwallet.h"
#include "chain/params.h"
#include "core/clock.h"
#include "core/globals.h"
#include "core/sync.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "rpc/rpctemplate.h"
#include "rpc/rpcwork.h"
#include "wallet/wallet.h"

namespace {

// The resident set of this process in kB (VmRSS); 0 when it can't be read.
double ResidentKilobytes() {
    std::ifstream in("/proc/self/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(strLine.substr(6));
        double dKilobytes = 0;
        fields >> dKilobytes;
        return dKilobytes;
    }
    return 0;
}

// The template chain on the test network, a minute after its tip (so no download state), with a
// registered wallet and one listed peer.
class CWorkBench {
public:
    explicit CWorkBench(unsigned int nPoolTx) {
        fTestNet = true;
        SelectNetworkParams(true);
        SetOverrideTime(1400000000 + 60);
        pchain = std::make_unique<benchutil::CTemplateBench>(nPoolTx);
        SetOption("-keypool", "2");
        pwallet = benchutil::MakeRegisteredWallet();
        ppeer = std::make_unique<CPeer>(platform::INVALID_SOCKET,
                                        CPeerAddress(CService(CNetAddr("127.0.0.1"), 32112), SERVICE_FULL_NODE), "", false);
        LOCK(cs_vNodes);
        vNodes.push_back(ppeer.get());
    }
    ~CWorkBench() {
        {
            LOCK2(cs_main, pwallet->cs_wallet);
            ResetWorkSources();
            ResetTemplateSource();
        }
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        SetRPCWallet(nullptr);
        pwallet.reset();
        pchain.reset();
        SetOverrideTime(0);
        fTestNet = false;
        SelectNetworkParams(false);
    }
    bool Failed() const { return pchain->fFailed; }

private:
    std::unique_ptr<benchutil::CTemplateBench> pchain;
    std::unique_ptr<CWallet> pwallet;
    std::unique_ptr<CPeer> ppeer;
};

void GetWorkBench(benchmark::State& state) {
    CWorkBench bench(static_cast<unsigned int>(state.range(0)));
    if (bench.Failed()) state.SkipWithError("pool refused a payment");
    // The first request makes the block; the benchmark measures the requests on it.
    rpcTable.Execute("getwork", CJsonArray());
    for (auto _ : state) benchmark::DoNotOptimize(rpcTable.Execute("getwork", CJsonArray()));
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(GetWorkBench)->Name("RPC/getwork")->Arg(1)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

void GetBlockTemplateBench(benchmark::State& state) {
    CWorkBench bench(static_cast<unsigned int>(state.range(0)));
    if (bench.Failed()) state.SkipWithError("pool refused a payment");
    const CJsonArray params{CJsonObject()};
    // A pool of 2,000 fills the block's size limit before its end: the template holds what fits.
    const size_t nPlaced = rpcTable.Execute("getblocktemplate", params).GetObj()["transactions"].GetArray().size();
    for (auto _ : state) benchmark::DoNotOptimize(rpcTable.Execute("getblocktemplate", params));
    state.counters["template_tx"] = static_cast<double>(nPlaced);
}
BENCHMARK(GetBlockTemplateBench)->Name("RPC/getblocktemplate")->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void GetWorkMemoryBench(benchmark::State& state) {
    CWorkBench bench(1);
    if (bench.Failed()) state.SkipWithError("pool refused a payment");
    rpcTable.Execute("getwork", CJsonArray());
    const double dBefore = ResidentKilobytes();
    for (auto _ : state)
        for (int i = 0; i < 10000; i++) benchmark::DoNotOptimize(rpcTable.Execute("getwork", CJsonArray()));
    const double dAfter = ResidentKilobytes();
    state.counters["rss_kB"] = dAfter;
    state.counters["rss_growth_kB"] = dAfter - dBefore;
}
BENCHMARK(GetWorkMemoryBench)->Name("RPC/getwork10000Memory")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
