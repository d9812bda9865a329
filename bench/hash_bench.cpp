// Double SHA-256 rates: our Hash256 beside direct calls of the library on the same bytes, so the
// ratio shows in one run.

#include "core/hash.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

namespace {

// Fills the input with a fixed pattern, so every row of a given size hashes the same bytes. Values
// wrap at 256: index 8 gives 255 and index 9 gives 286 - 256 = 30.
std::vector<unsigned char> Data(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i * 31 + 7);
    return v;
}

// Call after the timing loop, when the iteration count is final. nBytes is the input of one
// iteration; the 32 bytes fed to a second hash are not counted, so 1,000 iterations over 80 bytes
// report 80,000 bytes. kIsRate makes the library divide the count by the measured time.
void SetRates(benchmark::State& state, size_t nBytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nBytes));
    state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Hash256Bench(benchmark::State& state) {
    const std::vector<unsigned char> vch = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        uint256 hash = Hash256(vch);
        benchmark::DoNotOptimize(hash);
    }
    SetRates(state, vch.size());
}
// The two sizes separate fixed cost from bulk speed: with SHA-256 padding, 80 bytes take two
// 64-byte blocks plus one for the second hash, while 1,000,000 bytes take 15,626 plus one. The
// OpenSSL rows use the same sizes so that they compare directly.
BENCHMARK(Hash256Bench)->Name("Hash256/ours")->Arg(80)->Arg(1000000);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The library's one-call form, twice.
void OpenSslOneShotBench(benchmark::State& state) {
    const std::vector<unsigned char> vch = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        unsigned char hash1[32], hash2[32];
        SHA256(vch.data(), vch.size(), hash1);
        // The second pass hashes the 32 raw bytes of the first digest, not a hex form.
        SHA256(hash1, sizeof(hash1), hash2);
        benchmark::DoNotOptimize(hash2);
    }
    SetRates(state, vch.size());
}
BENCHMARK(OpenSslOneShotBench)->Name("Hash256/openssl_SHA256_twice")->Arg(80)->Arg(1000000);

// The library's context calls, twice.
void OpenSslContextBench(benchmark::State& state) {
    const std::vector<unsigned char> vch = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        unsigned char hash1[32], hash2[32];
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, vch.data(), vch.size());
        SHA256_Final(hash1, &ctx);
        // A finalized context cannot take more data, so it is initialized again before the second
        // pass.
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, hash1, sizeof(hash1));
        SHA256_Final(hash2, &ctx);
        benchmark::DoNotOptimize(hash2);
    }
    SetRates(state, vch.size());
}
BENCHMARK(OpenSslContextBench)->Name("Hash256/openssl_SHA256_Init_twice")->Arg(80)->Arg(1000000);

#pragma GCC diagnostic pop

// The library's EVP interface, twice (digest fetched once, as a careful caller would).
void OpenSslEvpBench(benchmark::State& state) {
    const std::vector<unsigned char> vch = Data(static_cast<size_t>(state.range(0)));
    // The fetch and the context allocation stay outside the loop, so only the digest calls are
    // timed. Both objects are owned here and freed after the loop.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned char hash1[32], hash2[32];
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, vch.data(), vch.size());
        EVP_DigestFinal_ex(ctx, hash1, nullptr);
        // Initializing again reuses the same context for the second pass without a new allocation.
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, hash1, sizeof(hash1));
        EVP_DigestFinal_ex(ctx, hash2, nullptr);
        benchmark::DoNotOptimize(hash2);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    SetRates(state, vch.size());
}
BENCHMARK(OpenSslEvpBench)->Name("Hash256/openssl_EVP_twice")->Arg(80)->Arg(1000000);

void Hash160Bench(benchmark::State& state) {
    // Only the length matches a key; the bytes are the usual pattern, which hashing does not mind.
    const std::vector<unsigned char> vch = Data(33);  // a compressed public key
    for (auto _ : state) {
        uint160 hash = Hash160(vch);
        benchmark::DoNotOptimize(hash);
    }
    SetRates(state, vch.size());
}
BENCHMARK(Hash160Bench)->Name("Hash160/33");

void HashSerializedBench(benchmark::State& state) {
    // About the shape of a one-input, two-output transaction.
    const auto obj = std::make_pair(std::make_pair(int32_t{1}, std::vector<unsigned char>(148)),
                                    std::make_pair(std::vector<uint64_t>(8), uint32_t{0}));
    for (auto _ : state) {
        uint256 hash = HashSerialized(obj);
        benchmark::DoNotOptimize(hash);
    }
    // The object has no flat buffer to measure, so its serialized size stands for the bytes per
    // iteration. It is computed after the loop and costs no measured time.
    SetRates(state, GetSerializedSize(obj, SERIAL_HASH, NETWORK_PROTOCOL_VERSION));
}
BENCHMARK(HashSerializedBench)->Name("HashSerialized/tx_shaped");

}  // namespace
