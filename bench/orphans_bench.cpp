// The orphan-transaction store filled to its bounds, as a flood of orphans from a peer leaves it:
// what one stored orphan costs in heap bytes, by malloc's own count of bytes in use and by the
// store's count, for orphans of one input and of 120 inputs each spending a distinct unknown
// transaction, the second the shape whose index costs most per byte sent; and how many orphans
// the bounds keep of each.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>

#include "bench/benchdatadir.h"
#include "chain/orphans.h"
#include "core/encoding.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "keys/transaction.h"
#include "net/invmessages.h"

namespace {

// Orphan nSalt of nInputs inputs, each spending a transaction nobody has, padded by one output
// script to nBytes serialized (when that is more than it takes bare).
CDataStream MakeOrphanMessage(unsigned int nInputs, size_t nBytes, uint32_t nSalt) {
    CTransaction tx;
    for (uint32_t i = 0; i < nInputs; i++) {
        uint256 hashPrev;
        const uint64_t nParent = (static_cast<uint64_t>(nSalt) << 8) | i;
        std::memcpy(hashPrev.begin(), &nParent, sizeof(nParent));
        hashPrev.begin()[31] = 0xa5;
        tx.vin.emplace_back(COutPoint(hashPrev, 0));
    }
    tx.vout.emplace_back(COIN, CScript() << OP_1);
    tx.vout.emplace_back(COIN, CScript());
    tx.nLockTime = nSalt;
    for (int i = 0; i < 3; i++) {
        const size_t nSize = GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        CScript& script = tx.vout.back().scriptPubKey;
        if (nSize == nBytes || nBytes + script.size() < nSize) break;
        script = CScript(std::vector<unsigned char>(nBytes + script.size() - nSize, OP_1));
    }
    CDataStream vMsg(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    vMsg << tx;
    return vMsg;
}

// Feeds nOrphans orphans through the store as the "tx" handler does (store, then trim), from an
// empty store; reports the heap bytes per orphan kept, by malloc and by the store's own count.
void BM_OrphanStoreFilledToItsBounds(benchmark::State& state) {
    const benchutil::CBenchDataDir datadir;
    const unsigned int nInputs = static_cast<unsigned int>(state.range(0));
    const size_t nBytes = static_cast<size_t>(state.range(1));
    const unsigned int nOrphans = 12000;
    double nHeapPerOrphan = 0;
    double nCountedPerOrphan = 0;
    size_t nKept = 0;
    size_t nWire = 0;
    for (auto _ : state) {
        const size_t nHeapBefore = mallinfo2().uordblks;
        for (uint32_t i = 0; i < nOrphans; i++) {
            const CDataStream vMsg = MakeOrphanMessage(nInputs, nBytes, i);
            nWire = vMsg.size();
            StoreOrphanTx(vMsg);
            TrimOrphanTxs(MAX_ORPHAN_TRANSACTIONS, nOrphanTxMemoryLimit);
        }
        nKept = mapOrphanTxByHash.size();
        nHeapPerOrphan = static_cast<double>(mallinfo2().uordblks - nHeapBefore) / static_cast<double>(nKept);
        nCountedPerOrphan = static_cast<double>(OrphanTxMemoryUsage()) / static_cast<double>(nKept);
        state.PauseTiming();
        TrimOrphanTxs(0, 0);
        state.ResumeTiming();
    }
    state.counters["wire_bytes"] = static_cast<double>(nWire);
    state.counters["orphans_kept"] = static_cast<double>(nKept);
    state.counters["heap_bytes_per_orphan"] = nHeapPerOrphan;
    state.counters["counted_bytes_per_orphan"] = nCountedPerOrphan;
    state.counters["heap_MB"] = nHeapPerOrphan * static_cast<double>(nKept) / 1e6;
}
BENCHMARK(BM_OrphanStoreFilledToItsBounds)
    ->ArgNames({"inputs", "bytes"})
    ->Args({1, 200})
    ->Args({1, 4964})
    ->Args({120, 4964})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
