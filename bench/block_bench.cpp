// The context-free block check runs for every block that reaches the node, and the merkle tree
// is built for every block checked, mined or served with branches.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <vector>

#include "chain/block.h"
#include "core/streams.h"
#include "platform/files.h"

namespace {

// A block of 1,000 transactions with real proof of work, mined by tools/mkchain: the fixture's
// one block-file entry.
bool ReadBenchBlock(CBlock& block) {
    const boost::filesystem::path path =
        boost::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/chains/bench-1000tx.dat";
    CAutoFile file(platform::OpenFileOwnerOnly(path.string(), "rb"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
    if (file.IsNull()) return false;
    try {
        unsigned char vchPrefix[8];
        file >> vchPrefix >> block;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void BM_CheckBlock1000(benchmark::State& state) {
    CBlock block;
    if (!ReadBenchBlock(block) || block.vtx.size() != 1000) {
        state.SkipWithError("tests/data/chains/bench-1000tx.dat missing or damaged");
        return;
    }
    if (!block.CheckBlock()) {
        state.SkipWithError("the fixture block fails CheckBlock");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(block.CheckBlock());
}
BENCHMARK(BM_CheckBlock1000)->Unit(benchmark::kMicrosecond);

std::vector<uint256> MakeIds(size_t n) {
    std::vector<uint256> vIds(n);
    for (size_t i = 0; i < n; i++) vIds[i] = uint256(i * 0x9e3779b97f4a7c15ull + 1);
    return vIds;
}

void BM_MerkleRootFromIds(benchmark::State& state) {
    const std::vector<uint256> vIds = MakeIds(static_cast<size_t>(state.range(0)));
    CBlock block;
    for (auto _ : state) {
        std::vector<uint256> vCopy = vIds;
        benchmark::DoNotOptimize(block.ComputeMerkleTreeFromIds(std::move(vCopy)));
    }
}
BENCHMARK(BM_MerkleRootFromIds)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same with the ids computed from the transactions, as ComputeMerkleTree does.
void BM_ComputeMerkleTree(benchmark::State& state) {
    CBlock block;
    for (int64_t i = 0; i < state.range(0); i++) {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64_t>(i) + 1), 0));
        tx.vout.emplace_back(1, CScript() << OP_1);
        block.vtx.push_back(tx);
    }
    for (auto _ : state) benchmark::DoNotOptimize(block.ComputeMerkleTree());
}
BENCHMARK(BM_ComputeMerkleTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
