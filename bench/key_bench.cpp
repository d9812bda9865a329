// Signature checks run for every input of every transaction and block; signing and public-key
// recovery are measured beside them. Each CKey row has an OpenSSL row beside it: the code the
// keys ran on before libsecp256k1, so that one run shows both.

#include "core/hash.h"
#include "keys/key.h"
#include "tests/support/opensslkey.h"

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

void BM_KeyVerifyOpenSSL(benchmark::State& state) {
    const CKey key = MakeKey(true);
    COpenSSLKey verifier;
    verifier.SetPubKey(key.GetPubKey().Raw());
    const uint256 hash = Hash256(std::string("benchmark"));
    std::vector<unsigned char> vchSig;
    key.Sign(hash, vchSig);
    for (auto _ : state) benchmark::DoNotOptimize(verifier.Verify(hash, vchSig));
}
BENCHMARK(BM_KeyVerifyOpenSSL);

// What a script's signature check does: a fresh key loaded from the script's bytes, then one
// verification.
void BM_KeyParseAndVerify(benchmark::State& state) {
    const CKey key = MakeKey(true);
    const CPublicKey pubKey = key.GetPubKey();
    const uint256 hash = Hash256(std::string("benchmark"));
    std::vector<unsigned char> vchSig;
    key.Sign(hash, vchSig);
    for (auto _ : state) {
        CKey verifier;
        benchmark::DoNotOptimize(verifier.SetPubKey(pubKey) && verifier.Verify(hash, vchSig));
    }
}
BENCHMARK(BM_KeyParseAndVerify);

void BM_KeyParseAndVerifyOpenSSL(benchmark::State& state) {
    const CKey key = MakeKey(true);
    const std::vector<unsigned char> vchPubKey = key.GetPubKey().Raw();
    const uint256 hash = Hash256(std::string("benchmark"));
    std::vector<unsigned char> vchSig;
    key.Sign(hash, vchSig);
    for (auto _ : state) {
        COpenSSLKey verifier;  // a new handle per check, as the node's keys had
        benchmark::DoNotOptimize(verifier.SetPubKey(vchPubKey) && verifier.Verify(hash, vchSig));
    }
}
BENCHMARK(BM_KeyParseAndVerifyOpenSSL);

void BM_KeySign(benchmark::State& state) {
    const CKey key = MakeKey(true);
    const uint256 hash = Hash256(std::string("benchmark"));
    std::vector<unsigned char> vchSig;
    for (auto _ : state) benchmark::DoNotOptimize(key.Sign(hash, vchSig));
}
BENCHMARK(BM_KeySign);

void BM_KeySignOpenSSL(benchmark::State& state) {
    const CKey key = MakeKey(true);
    bool fCompressed = false;
    COpenSSLKey signer;
    signer.SetSecret(key.GetSecret(fCompressed), fCompressed);
    const uint256 hash = Hash256(std::string("benchmark"));
    std::vector<unsigned char> vchSig;
    for (auto _ : state) benchmark::DoNotOptimize(signer.Sign(hash, vchSig));
}
BENCHMARK(BM_KeySignOpenSSL);

// The public key recovered from a compact signature into a fresh Key each time; the two rows
// differ only in the key type.
template <class Key>
void BM_KeyRecoverCompactInto(benchmark::State& state) {
    const CKey key = MakeKey(true);
    const uint256 hash = Hash256(std::string("benchmark"));
    std::vector<unsigned char> vchSig;
    key.SignCompact(hash, vchSig);
    for (auto _ : state) {
        Key recovered;
        benchmark::DoNotOptimize(recovered.SetFromCompactSignature(hash, vchSig));
    }
}
BENCHMARK_TEMPLATE(BM_KeyRecoverCompactInto, CKey)->Name("BM_KeyRecoverCompact");
BENCHMARK_TEMPLATE(BM_KeyRecoverCompactInto, COpenSSLKey)->Name("BM_KeyRecoverCompactOpenSSL");

// What loading a "key" record costs the key: the DER private key read, the public key compared
// and the pair checked.
void BM_KeyLoadFromDer(benchmark::State& state) {
    const CKey key = MakeKey(true);
    const CPrivKey der = key.GetPrivKey();
    const CPublicKey pubKey = key.GetPubKey();
    for (auto _ : state) {
        CKey loaded;
        loaded.SetPubKey(pubKey);
        loaded.SetPrivKey(der);
        benchmark::DoNotOptimize(loaded.GetPubKey() == pubKey && loaded.IsValid());
    }
}
BENCHMARK(BM_KeyLoadFromDer);

}  // namespace
