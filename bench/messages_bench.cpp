// ProcessMessages cutting messages out of a receive buffer: messages per second for payloads of
// 0 bytes to 1 MB (start-byte search, header, checksum, the payload's copy and the handling of an
// ignored command under cs_main), the buffer refilled with a batch of about 1 MB each round.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/benchdatadir.h"
#include "core/log.h"
#include "net/messages.h"
#include "net/peer.h"
#include "tests/support/net/testmessage.h"

namespace {

void BenchProcessMessages(benchmark::State& state) {
    benchutil::CBenchDataDir dir;
    fDebug = false;
    const size_t nPayload = static_cast<size_t>(state.range(0));
    CPeer peer(platform::INVALID_SOCKET, CPeerAddress(), "bench", true);
    peer.nVersion = 60001;
    const std::string strMessage = testmessage::Frame("xyzzy", std::string(nPayload, 'm'));
    const size_t nBatch = std::max<size_t>(1, 1'000'000 / strMessage.size());
    std::string strBatch;
    for (size_t i = 0; i < nBatch; i++) strBatch += strMessage;

    LOCK(peer.cs_vRecv);
    for (auto _ : state) {
        peer.vRecv.write(strBatch.data(), strBatch.size());
        ProcessMessages(&peer);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nBatch));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strBatch.size()));
}
BENCHMARK(BenchProcessMessages)
    ->Name("ProcessMessages")
    ->ArgName("payload")
    ->Arg(0)
    ->Arg(100)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000);

}  // namespace
