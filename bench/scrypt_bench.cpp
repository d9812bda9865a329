// Proof-of-work hash speed, in hashes per second, next to two independent scrypt implementations
// over the same headers, so the ratios show in one run.

#include "core/uint256.h"
#include "keys/scrypt.h"
#include "keys/scrypt_romix.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#ifdef HAVE_SCRYPT_KDF
extern "C" {
#include <scrypt-kdf.h>
}
#endif

namespace {

// Times scrypt over 80-byte headers through the node's own functions, OpenSSL and, when built with
// it, libscrypt-kdf, then times the mixing cores alone. Headers() makes one fixed set of inputs,
// which Header() hands out in rotation to the whole-hash benchmarks; the ROMix ones use small
// blocks of their own. The whole-hash benchmarks are registered by macro, the cores by
// nRegistered's initializer, one for each listed implementation. All report hashes/s, scaled by
// the hashes done per call, so their rates compare directly.
constexpr size_t nHeaders = 64;

// Filled once, on the first call. The fixed seed gives the same bytes in every run, so the
// implementations hash equal input and runs can be compared.
const std::vector<unsigned char>& Headers()
{
    static const std::vector<unsigned char> vch = [] {
        std::mt19937 rng(42);
        std::vector<unsigned char> v(nHeaders * 80);
        for (auto& ch : v)
            ch = (unsigned char)rng();
        return v;
    }();
    return vch;
}

// Wraps after 64 headers: i = 65 gives header 1, at byte offset 80. The pointer stays valid
// because the vector is static and never changes.
const unsigned char* Header(size_t i) { return Headers().data() + 80 * (i % nHeaders); }

// Only for benchmarks doing one hash per iteration; the multi-lane ones set the counter themselves
// with a multiplier.
void SetRate(benchmark::State& state)
{
    state.counters["hashes/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void ScryptHashBench(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        uint256 hash;
        ScryptHash(Header(i++), hash);
        benchmark::DoNotOptimize(hash);
    }
    SetRate(state);
}
BENCHMARK(ScryptHashBench)->Name("ScryptHash");

void ScryptHashScratchBench(benchmark::State& state)
{
    // Allocated once outside the loop, so the timing leaves out the buffer's allocation. The
    // function gets only a pointer, so the size must be right here.
    std::vector<unsigned char> scratchpad(SCRYPT_SCRATCHPAD_SIZE);
    size_t i = 0;
    for (auto _ : state) {
        uint256 hash;
        ScryptHashScratch(Header(i++), hash, scratchpad.data());
        benchmark::DoNotOptimize(hash);
    }
    SetRate(state);
}
BENCHMARK(ScryptHashScratchBench)->Name("ScryptHashScratch");

// Two nonces per call, as a miner would use it; the rate counts hashes, not calls.
void ScryptHashScratch2WayBench(benchmark::State& state)
{
    std::vector<unsigned char> scratchpad(SCRYPT_SCRATCHPAD_2WAY_SIZE);
    size_t i = 0;
    for (auto _ : state) {
        uint256 hash0, hash1;
        // The header count is even, so a pair never straddles the wrap: after 62 and 63 come 64
        // and 65, which are headers 0 and 1.
        ScryptHashScratch2Way(Header(i), Header(i + 1), hash0, hash1, scratchpad.data());
        i += 2;
        benchmark::DoNotOptimize(hash0);
        benchmark::DoNotOptimize(hash1);
    }
    state.counters["hashes/s"] = benchmark::Counter(2.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(ScryptHashScratch2WayBench)->Name("ScryptHashScratch2Way");

void ScryptOpenSslBench(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        const unsigned char* pHeader = Header(i++);
        unsigned char hash[32];
        // The header is both password and salt, with N = 1024, r = 1, p = 1 and 32 bytes out. A
        // memory limit of 0 selects OpenSSL's default, well above the 128 KiB these parameters
        // need. Success is 1.
        if (EVP_PBE_scrypt(reinterpret_cast<const char*>(pHeader), 80, pHeader, 80, 1024, 1, 1, 0, hash, 32) != 1)
            state.SkipWithError("EVP_PBE_scrypt failed");
        benchmark::DoNotOptimize(hash);
    }
    SetRate(state);
}
BENCHMARK(ScryptOpenSslBench)->Name("ScryptOpenSslEvpPbeScrypt");

#ifdef HAVE_SCRYPT_KDF
void ScryptKdfBench(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        const unsigned char* pHeader = Header(i++);
        unsigned char hash[32];
        // Same parameters as the OpenSSL call, but here success is 0.
        if (scrypt_kdf(pHeader, 80, pHeader, 80, 1024, 1, 1, hash, 32) != 0)
            state.SkipWithError("scrypt_kdf failed");
        benchmark::DoNotOptimize(hash);
    }
    SetRate(state);
}
BENCHMARK(ScryptKdfBench)->Name("ScryptLibScryptKdf");
#endif

// Each mixing core alone, for the one this CPU runs and the ones it falls back to.
void ScryptROMixBench(benchmark::State& state, ScryptROMixFn pfnROMix)
{
    std::vector<unsigned char> scratchpad(SCRYPT_SCRATCHPAD_SIZE);
    // Rounds the address up to a multiple of 64: 0x1005 + 63 = 0x1044, which masks to 0x1040.
    void* pV = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratchpad.data()) + 63) & ~uintptr_t{63});
    unsigned char block[128] = {};
    for (auto _ : state) {
        pfnROMix(block, pV);
        benchmark::DoNotOptimize(block);
    }
    SetRate(state);
}

void ScryptROMix2Bench(benchmark::State& state, ScryptROMix2Fn pfnROMix2)
{
    // Room for two tables, plus the 63 bytes that rounding up may skip.
    std::vector<unsigned char> scratchpad(2 * SCRYPT_ROMIX_V_SIZE + 63);
    void* pV = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratchpad.data()) + 63) & ~uintptr_t{63});
    // Only the first byte of block1 is 1, the rest are 0, so the two lanes start from different
    // data.
    unsigned char block0[128] = {}, block1[128] = {1};
    for (auto _ : state) {
        pfnROMix2(block0, block1, pV);
        benchmark::DoNotOptimize(block0);
        benchmark::DoNotOptimize(block1);
    }
    state.counters["hashes/s"] = benchmark::Counter(2.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// The buffers scale with the lane count: 4 lanes would take four tables and 4 * 128 = 512 block
// bytes, and count 4 hashes per iteration.
void ScryptROMixManyBench(benchmark::State& state, const CScryptROMixManyImpl* pImpl)
{
    std::vector<unsigned char> scratchpad(pImpl->nLanes * SCRYPT_ROMIX_V_SIZE + 63);
    void* pV = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratchpad.data()) + 63) & ~uintptr_t{63});
    std::vector<unsigned char> blocks(128 * pImpl->nLanes, 1);
    for (auto _ : state) {
        pImpl->pfnROMixMany(blocks.data(), pV);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.counters["hashes/s"] =
        benchmark::Counter((double)pImpl->nLanes * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// Runs during static initialization, so the cores are registered before main starts the
// benchmarks. The many-lane entries are passed by address, so their array must outlive the run.
const int nRegistered = [] {
    size_t nImpls = 0;
    const CScryptROMixImpl* pImpls = ScryptROMixImpls(nImpls);
    for (size_t k = 0; k < nImpls; k++)
        benchmark::RegisterBenchmark((std::string("ScryptROMix/") + pImpls[k].pszName).c_str(), ScryptROMixBench,
                                     pImpls[k].pfnROMix);
    size_t nImpls2 = 0;
    const CScryptROMix2Impl* pImpls2 = ScryptROMix2Impls(nImpls2);
    for (size_t k = 0; k < nImpls2; k++)
        benchmark::RegisterBenchmark((std::string("ScryptROMix2Way/") + pImpls2[k].pszName).c_str(),
                                     ScryptROMix2Bench, pImpls2[k].pfnROMix2);
    size_t nImplsMany = 0;
    const CScryptROMixManyImpl* pImplsMany = ScryptROMixManyImpls(nImplsMany);
    for (size_t k = 0; k < nImplsMany; k++)
        benchmark::RegisterBenchmark((std::string("ScryptROMixMany/") + pImplsMany[k].pszName + "x" +
                                      std::to_string(pImplsMany[k].nLanes)).c_str(),
                                     ScryptROMixManyBench, &pImplsMany[k]);
    return (int)(nImpls + nImpls2 + nImplsMany);
}();

}  // namespace
