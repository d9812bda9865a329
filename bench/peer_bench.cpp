// Building peer messages in place in the send buffer: a full "inv" batch of 1,000 items and a
// bare "ping", each framed with its size and checksum; and the framing of a 1 MB payload beside a
// bare double SHA-256 of the same bytes, which shows what the framing adds to the checksum.

#include "net/peer.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "core/hash.h"

namespace {

constexpr size_t nLargePayload = 1'000'000;

std::vector<unsigned char> LargePayload() {
    std::vector<unsigned char> vch(nLargePayload);
    for (size_t i = 0; i < vch.size(); i++) vch[i] = static_cast<unsigned char>(i * 31 + 7);
    return vch;
}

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

// Header, the payload's copy into the send buffer, size and checksum patched in.
void BenchFrameLargePayload(benchmark::State& state) {
    CPeer peer(platform::INVALID_SOCKET, CPeerAddress(), "bench", true);
    const std::vector<unsigned char> vch = LargePayload();
    peer.vSend.reserve(nLargePayload + CMessageHeader::HEADER_SIZE);
    for (auto _ : state) {
        peer.StartMessage("block");
        peer.vSend.write(reinterpret_cast<const char*>(vch.data()), vch.size());
        peer.FinishMessage();
        benchmark::DoNotOptimize(peer.vSend.data());
        peer.vSend.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nLargePayload));
}
BENCHMARK(BenchFrameLargePayload)->Name("FrameMessage/1MB");

void BenchBareHashLargePayload(benchmark::State& state) {
    const std::vector<unsigned char> vch = LargePayload();
    for (auto _ : state) {
        uint256 hash = Hash256(vch);
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nLargePayload));
}
BENCHMARK(BenchBareHashLargePayload)->Name("FrameMessage/bare_Hash256_1MB");

}  // namespace
