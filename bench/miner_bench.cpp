// Block production. The miner's nonce loop (the node's hottest code) on one thread and on every
// core, beside the bare proof-of-work hash on one and on every core and OpenSSL's scrypt on one,
// in hashes per second. The loop must keep up with the bare hash (it hashes two nonces per call
// where the CPU allows), and its all-core rate must be close to the one-thread rate times the
// cores. Then block templates over memory pools of 0, 100 and 1,000 transactions, with the time
// cs_main is held.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "bench/benchtemplate.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/blocktemplate.h"
#include "chain/mempool.h"
#include "chain/miner.h"
#include "chain/params.h"
#include "chain/reservekey.h"
#include "chain/txdb.h"
#include "core/datadir.h"
#include "core/log.h"
#include "core/options.h"
#include "keys/key.h"
#include "keys/keystore.h"
#include "keys/scrypt.h"
#include "keys/sign.h"
#include "keys/standard.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testkeypool.h"

namespace {

const int nCores = std::max(1, static_cast<int>(boost::thread::hardware_concurrency()));

void SetHashRate(benchmark::State& state, double dHashes) {
    state.counters["hashes/s"] = benchmark::Counter(dHashes, benchmark::Counter::kIsRate);
}

CBlock MinerBlock(int nThread) {
    CBlock block;
    block.hashPrevBlock = uint256(0xb10c + static_cast<uint64_t>(nThread));
    block.hashMerkleRoot = uint256(0x3e7 * static_cast<uint64_t>(nThread + 1));
    block.nTime = 1400000000;
    block.nBits = 0x1c00ffff;
    return block;
}

// The miner's own rounds of 256 nonces with its meter, against a target nothing meets, so
// nothing is handed in. Each thread searches a header of its own.
void MinerNonceLoopBench(benchmark::State& state) {
    std::vector<unsigned char> vScratchpad(ScryptManyScratchpadSize());
    CBlock block = MinerBlock(state.thread_index());
    const uint256 hashTarget;
    int64_t nHashes = 0;
    for (auto _ : state) {
        int64_t nHashesDone = 0;
        if (ScanNonceRound(block, hashTarget, vScratchpad.data(), nHashesDone)) state.SkipWithError("found");
        UpdateHashMeter(nHashesDone);
        nHashes += nHashesDone;
        if (block.nNonce >= 0xFFFF0000) block.nNonce = 0;
    }
    SetHashRate(state, static_cast<double>(nHashes));
}
BENCHMARK(MinerNonceLoopBench)->Name("ScryptMinerLoop")->Threads(1)->UseRealTime();
BENCHMARK(MinerNonceLoopBench)->Name("ScryptMinerLoop")->Threads(nCores)->UseRealTime();

void ScryptHashScratchBench(benchmark::State& state) {
    std::vector<unsigned char> vScratchpad(SCRYPT_SCRATCHPAD_SIZE);
    auto header = MinerBlock(state.thread_index()).GetHeaderBytes();
    uint32_t nNonce = 0;
    for (auto _ : state) {
        header[76] = static_cast<unsigned char>(++nNonce);
        uint256 hash;
        ScryptHashScratch(header.data(), hash, vScratchpad.data());
        benchmark::DoNotOptimize(hash);
    }
    SetHashRate(state, static_cast<double>(state.iterations()));
}
BENCHMARK(ScryptHashScratchBench)->Name("Miner/ScryptHashScratch")->Threads(1)->UseRealTime();
BENCHMARK(ScryptHashScratchBench)->Name("Miner/ScryptHashScratch")->Threads(nCores)->UseRealTime();

void EvpPbeScryptBench(benchmark::State& state) {
    auto header = MinerBlock(0).GetHeaderBytes();
    uint32_t nNonce = 0;
    for (auto _ : state) {
        header[76] = static_cast<unsigned char>(++nNonce);
        unsigned char hash[32];
        if (EVP_PBE_scrypt(reinterpret_cast<const char*>(header.data()), header.size(), header.data(), header.size(),
                           1024, 1, 1, 0, hash, sizeof(hash)) != 1)
            state.SkipWithError("EVP_PBE_scrypt failed");
        benchmark::DoNotOptimize(hash);
    }
    SetHashRate(state, static_cast<double>(state.iterations()));
}
BENCHMARK(EvpPbeScryptBench)->Name("Miner/EvpPbeScrypt")->Threads(1)->UseRealTime();

void CreateNewBlockBench(benchmark::State& state) {
    const auto nPoolTx = static_cast<unsigned int>(state.range(0));
    benchutil::CTemplateBench bench(nPoolTx);
    if (bench.fFailed) state.SkipWithError("pool refused a payment");
    testkeypool::CTestKeyPoolWallet wallet(1);
    CReserveKey reservekey(&wallet);
    double dLockMicros = 0;
    for (auto _ : state) {
        std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey);
        if (pblock->vtx.size() != nPoolTx + 1) state.SkipWithError("a pool transaction was left out");
        dLockMicros += static_cast<double>(nTemplateLockMicros.load());
    }
    state.counters["cs_main_held_us"] = benchmark::Counter(dLockMicros, benchmark::Counter::kAvgIterations);
}
BENCHMARK(CreateNewBlockBench)->Name("Miner/CreateNewBlock")->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
