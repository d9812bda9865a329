// Signature checks run for every input of every transaction and block; signing and public-key
// recovery are measured beside them for comparison.

#include "core/hash.h"
#include "keys/key.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

CKey MakeKey(bool fCompressed) {
    CKey key;
    key.MakeNewKey(fCompressed);
    return key;
}

void BM_KeyVerify(benchmark::State& state) {
    const CKey key = MakeKey(true);
    CKey verifier;
    verifier.SetPubKey(key.GetPubKey());
    const uint256 hash = Hash256(std::string("benchmark"));
    std::vector<unsigned char> vchSig;
    key.Sign(hash, vchSig);
    for (auto _ : state) benchmark::DoNotOptimize(verifier.Verify(hash, vchSig));
}
BENCHMARK(BM_KeyVerify);

void BM_KeySign(benchmark::State& state) {
    const CKey key = MakeKey(true);
    const uint256 hash = Hash256(std::string("benchmark"));
    std::vector<unsigned char> vchSig;
    for (auto _ : state) benchmark::DoNotOptimize(key.Sign(hash, vchSig));
}
BENCHMARK(BM_KeySign);

void BM_KeyRecoverCompact(benchmark::State& state) {
    const CKey key = MakeKey(true);
    const uint256 hash = Hash256(std::string("benchmark"));
    std::vector<unsigned char> vchSig;
    key.SignCompact(hash, vchSig);
    for (auto _ : state) {
        CKey recovered;
        benchmark::DoNotOptimize(recovered.SetFromCompactSignature(hash, vchSig));
    }
}
BENCHMARK(BM_KeyRecoverCompact);

}  // namespace
