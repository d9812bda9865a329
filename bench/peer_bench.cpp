// Building peer messages in place in the send buffer: a full "inv" batch of 1,000 items and a
// bare "ping", each framed with its size and checksum.

#include "net/peer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BenchQueueInvBatch(benchmark::State& state) {
    CPeer peer(platform::INVALID_SOCKET, CPeerAddress(), "bench", true);
    std::vector<CInv> vInv;
    for (uint64_t n = 0; n < 1000; n++) vInv.emplace_back(INV_TX, uint256(n * 0x9e3779b97f4a7c15ULL));
    for (auto _ : state) {
        peer.QueueMessage("inv", vInv);
        benchmark::DoNotOptimize(peer.vSend.data());
        peer.vSend.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (24 + 3 + 36 * 1000));
}
BENCHMARK(BenchQueueInvBatch);

void BenchQueuePing(benchmark::State& state) {
    CPeer peer(platform::INVALID_SOCKET, CPeerAddress(), "bench", true);
    for (auto _ : state) {
        peer.QueueMessage("ping");
        benchmark::DoNotOptimize(peer.vSend.data());
        peer.vSend.clear();
    }
}
BENCHMARK(BenchQueuePing);

}  // namespace
