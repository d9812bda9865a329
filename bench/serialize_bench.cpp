// Serialization speed over a structure of about 1 MB shaped like a block's transactions.

#include "core/serialize.h"
#include "core/streams.h"
#include "core/uint256.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The fields are listed in the order they go to the stream. Writing, reading and size counting all
// follow the one list on the macro line, so they can't drift apart.
struct CBenchInput {
    uint256 hashPrev;
    uint32_t n = 0;
    std::vector<unsigned char> vchScript;
    uint32_t nSequence = 0xffffffff;
    SERIALIZE_METHODS(CBenchInput, obj, ser) { ser(obj.hashPrev, obj.n, obj.vchScript, obj.nSequence); }
};

struct CBenchOutput {
    int64_t nValue = 0;
    std::vector<unsigned char> vchScript;
    SERIALIZE_METHODS(CBenchOutput, obj, ser) { ser(obj.nValue, obj.vchScript); }
};

struct CBenchTx {
    int32_t nVersion = 1;
    std::vector<CBenchInput> vin;
    std::vector<CBenchOutput> vout;
    uint32_t nLockTime = 0;
    SERIALIZE_METHODS(CBenchTx, obj, ser) { ser(obj.nVersion, obj.vin, obj.vout, obj.nLockTime); }
};

const std::vector<CBenchTx>& Block() {
    // The lambda runs once, on the first call, and later calls get the same vector. Each benchmark
    // calls this before its timed loop, so building the data isn't measured.
    static const std::vector<CBenchTx> vtx = [] {
        std::vector<CBenchTx> v(4000);  // 4000 x 258 bytes: about 1 MB
        for (size_t i = 0; i < v.size(); i++) {
            CBenchTx& tx = v[i];
            tx.vin.resize(1);
            tx.vin[0].hashPrev = uint256(i) << 7;
            // The cast keeps the low 8 bits, so the filler byte repeats every 256 transactions: i
            // = 257 gives 1.
            tx.vin[0].vchScript.assign(107, static_cast<unsigned char>(i));
            tx.vout.resize(2);
            for (auto& out : tx.vout) {
                out.nValue = static_cast<int64_t>(i) * 1000;
                out.vchScript.assign(25, 0x76);
            }
        }
        return v;
    }();
    return vtx;
}

void SerializeBench(benchmark::State& state) {
    const auto& vtx = Block();
    const size_t nSize = GetSerializedSize(vtx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    for (auto _ : state) {
        CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        // The size is known up front, so the timed write shouldn't include regrowing the buffer.
        ss.reserve(nSize);
        ss << vtx;
        benchmark::DoNotOptimize(ss.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nSize));
}
BENCHMARK(SerializeBench)->Name("Serialize/1MB");

void DeserializeBench(benchmark::State& state) {
    CDataStream ssBlock(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ssBlock << Block();
    for (auto _ : state) {
        // Reading consumes the stream, so each round needs its own full copy. The time of that
        // copy is part of the result.
        CDataStream ss(ssBlock);
        std::vector<CBenchTx> vtx;
        ss >> vtx;
        benchmark::DoNotOptimize(vtx.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ssBlock.size()));
}
BENCHMARK(DeserializeBench)->Name("Deserialize/1MB");

void SerializedSizeBench(benchmark::State& state) {
    const auto& vtx = Block();
    // Declared outside the loop because the byte count after it uses the last result.
    size_t nSize = 0;
    for (auto _ : state) {
        nSize = GetSerializedSize(vtx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        benchmark::DoNotOptimize(nSize);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nSize));
}
BENCHMARK(SerializedSizeBench)->Name("GetSerializedSize/1MB");

}  // namespace
