// ProcessMessages cutting messages out of a receive buffer: messages per second for payloads of
// 0 bytes to 1 MB (start-byte search, header, checksum, the payload's copy and the handling of an
// ignored command under cs_main), the buffer refilled with a batch of about 1 MB each round and
// emptied in as many passes as the peer's share of a pass takes.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/benchdatadir.h"
#include "core/log.h"
#include "net/messages.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "tests/support/net/testmessage.h"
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
        // As the message thread does: a pass after the other while a share was left.
        do {
            ProcessMessages(&peer);
        } while (peer.fMoreWork);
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

// The hostile form: a buffer of bare headers, each claiming the rest of the buffer as its payload
// and carrying a wrong checksum. Every header that only skips itself costs a hash of the rest, so
// the time per buffer would grow with its square; skipping the claimed payload makes it one hash.
void BenchProcessMessagesBadChecksums(benchmark::State& state) {
    benchutil::CBenchDataDir dir;
    fDebug = false;
    const size_t nHeaders = static_cast<size_t>(state.range(0)) / CMessageHeader::HEADER_SIZE;
    CPeer peer(platform::INVALID_SOCKET, CPeerAddress(), "bench", true);
    peer.nVersion = 60001;
    std::string strBatch;
    for (size_t i = 0; i < nHeaders; i++) {
        CMessageHeader hdr("ping", static_cast<uint32_t>((nHeaders - 1 - i) * CMessageHeader::HEADER_SIZE));
        hdr.nChecksum = 0x5a5a5a5a;
        CDataStream ss(SERIAL_NETWORK, PEER_VERSION_MIN);
        ss << hdr;
        strBatch += ss.str();
    }

    LOCK(peer.cs_vRecv);
    for (auto _ : state) {
        peer.vRecv.write(strBatch.data(), strBatch.size());
        // As the message thread does: a pass after the other while a share was left.
        do {
            ProcessMessages(&peer);
        } while (peer.fMoreWork);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strBatch.size()));
}
BENCHMARK(BenchProcessMessagesBadChecksums)
    ->Name("ProcessMessagesBadChecksums")
    ->ArgName("bytes")
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(5'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
