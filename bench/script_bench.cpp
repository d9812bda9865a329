// Script verification cost. A pay-to-key-hash spend is one ECDSA verification plus the
// interpreter, the signature hash and the key parse around it: the bare OpenSSL verification
// of the same signature (with the key already loaded, and with the key parsed each time) runs
// beside it so the overhead shows. The signature hash is measured for 1, 100 and 1,000 inputs,
// since every input's hash covers every input.

#include "core/hash.h"
#include "core/options.h"
#include "keys/interpreter.h"
#include "keys/key.h"
#include "keys/sighash.h"
#include "keys/verify.h"

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Compares a full script check with the bare ECDSA work inside it. MakeSpend builds a transaction
// with filler input scripts, and P2PKHSpend turns a one-input one into a properly signed spend,
// which the two VerifyScriptPair and the two OpenSSL benchmarks share as their model.
// BM_SignatureHash works on MakeSpend's result directly, since hashing needs no valid signature.
// Each benchmark builds its data before the timed loop, and the VerifyScriptPair ones first set
// -maxsigcachesize themselves, so neither depends on the value the other left.
CTransaction MakeSpend(unsigned int nInputs) {
    CTransaction tx;
    for (unsigned int i = 0; i < nInputs; i++) {
        uint256 hashPrev(i + 1);
        CScript scriptSig;
        // Filler with the usual lengths of a DER signature plus hash type (72) and a compressed
        // public key (33), so the transaction has a realistic size. It can't verify.
        scriptSig << std::vector<unsigned char>(72, 0x30) << std::vector<unsigned char>(33, 0x02);
        tx.vin.emplace_back(COutPoint(hashPrev, i), scriptSig);
    }
    CScript scriptPubKey;
    scriptPubKey << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x11) << OP_EQUALVERIFY << OP_CHECKSIG;
    tx.vout.emplace_back(50 * 100000000LL, scriptPubKey);
    tx.vout.emplace_back(1 * 100000000LL, scriptPubKey);
    return tx;
}

// A signed pay-to-key-hash spend of input 0.
struct P2PKHSpend {
    CKey key;
    CScript scriptPubKey;
    CTransaction tx = MakeSpend(1);
    std::vector<unsigned char> vchSig;  // without the hash-type byte
    uint256 hash;

    P2PKHSpend() {
        key.MakeNewKey(true);
        const std::vector<unsigned char> vchPubKey = key.GetPubKey().Raw();
        const uint160 id = Hash160(vchPubKey);
        scriptPubKey << OP_DUP << OP_HASH160 << std::vector<unsigned char>(id.begin(), id.end()) << OP_EQUALVERIFY
                     << OP_CHECKSIG;
        // Hashed while the input still holds filler: the signature hash leaves input scripts out,
        // so replacing scriptSig below doesn't invalidate the signature.
        hash = SignatureHash(scriptPubKey, tx, 0, SIGHASH_ALL);
        key.Sign(hash, vchSig);
        // The script needs the hash type appended, while ECDSA_verify takes the bare DER bytes, so
        // vchSig itself stays unchanged.
        std::vector<unsigned char> vchSigWithType = vchSig;
        vchSigWithType.push_back(SIGHASH_ALL);
        // Pushing appends, so the filler must be cleared first.
        tx.vin[0].scriptSig = CScript();
        tx.vin[0].scriptSig << vchSigWithType << vchPubKey;
    }
};

void BM_VerifyScriptPairP2PKH(benchmark::State& state) {
    SetOption("-maxsigcachesize", "0");  // every check verifies
    const P2PKHSpend spend;
    for (auto _ : state) {
        const bool f = VerifyScriptPair(spend.tx.vin[0].scriptSig, spend.scriptPubKey, spend.tx, 0, true, 0);
        benchmark::DoNotOptimize(f);
        if (!f) state.SkipWithError("verification failed");
    }
}
BENCHMARK(BM_VerifyScriptPairP2PKH);

void BM_VerifyScriptPairP2PKHCached(benchmark::State& state) {
    SetOption("-maxsigcachesize", "50000");
    // The key is new, so the first check can't find its signature in the cache; later iterations
    // repeat the same one.
    const P2PKHSpend spend;
    for (auto _ : state) {
        const bool f = VerifyScriptPair(spend.tx.vin[0].scriptSig, spend.scriptPubKey, spend.tx, 0, true, 0);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_VerifyScriptPairP2PKHCached);

// The caller owns the result and releases it with EC_KEY_free. The curve is set first because
// o2i_ECPublicKey needs a key with a group to decode into; it also advances p, hence the separate
// pointer.
EC_KEY* LoadKey(const std::vector<unsigned char>& vchPubKey) {
    EC_KEY* pkey = EC_KEY_new_by_curve_name(NID_secp256k1);
    const unsigned char* p = vchPubKey.data();
    o2i_ECPublicKey(&pkey, &p, static_cast<long>(vchPubKey.size()));
    return pkey;
}

void BM_OpenSSLVerifyLoadedKey(benchmark::State& state) {
    const P2PKHSpend spend;
    EC_KEY* pkey = LoadKey(spend.key.GetPubKey().Raw());
    for (auto _ : state) {
        const int n = ECDSA_verify(0, spend.hash.begin(), 32, spend.vchSig.data(), static_cast<int>(spend.vchSig.size()),
                                   pkey);
        benchmark::DoNotOptimize(n);
    }
    EC_KEY_free(pkey);
}
BENCHMARK(BM_OpenSSLVerifyLoadedKey);

void BM_OpenSSLParseKeyAndVerify(benchmark::State& state) {
    const P2PKHSpend spend;
    const std::vector<unsigned char> vchPubKey = spend.key.GetPubKey().Raw();
    for (auto _ : state) {
        // Loading and freeing stay inside the loop, so the gap to BM_OpenSSLVerifyLoadedKey is the
        // cost of parsing.
        EC_KEY* pkey = LoadKey(vchPubKey);
        const int n = ECDSA_verify(0, spend.hash.begin(), 32, spend.vchSig.data(), static_cast<int>(spend.vchSig.size()),
                                   pkey);
        benchmark::DoNotOptimize(n);
        EC_KEY_free(pkey);
    }
}
BENCHMARK(BM_OpenSSLParseKeyAndVerify);

void BM_SignatureHash(benchmark::State& state) {
    const unsigned int nInputs = static_cast<unsigned int>(state.range(0));
    const CTransaction tx = MakeSpend(nInputs);
    const CScript scriptCode = tx.vout[0].scriptPubKey;
    unsigned int nIn = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SignatureHash(scriptCode, tx, nIn, SIGHASH_ALL));
        // Signs for each input in turn: with 100 inputs nIn runs 0 to 99, then returns to 0.
        if (++nIn == nInputs) nIn = 0;
    }
    state.counters["bytes"] = static_cast<double>(GetSerializedSize(tx, SERIAL_HASH, 0));
}
BENCHMARK(BM_SignatureHash)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

#pragma GCC diagnostic pop
