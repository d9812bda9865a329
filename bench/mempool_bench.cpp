// Input connection and memory-pool acceptance. Both are dominated by ECDSA verification, so each
// runs beside the bare VerifySignature calls of the same inputs: the difference is what fetching,
// the relay rules, the fee rule, the index reads and the bookkeeping cost on top. The signature
// cache is off, so every iteration verifies again.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/mempool.h"
#include "chain/params.h"
#include "chain/txdb.h"
#include "chain/txinputs.h"
#include "core/datadir.h"
#include "core/encoding.h"
#include "core/log.h"
#include "core/options.h"
#include "keys/key.h"
#include "keys/keystore.h"
#include "keys/sign.h"
#include "keys/standard.h"
#include "keys/verify.h"
#include "storage/dbenv.h"

namespace {

// One key, and the pay-to-key-hash script of it.
struct CPayee {
    CBasicKeyStore keystore;
    CScript scriptPubKey;

    CPayee() {
        CKey key;
        key.MakeNewKey(true);
        keystore.AddKey(key);
        AssignDestination(scriptPubKey, key.GetPubKey().ComputeKeyID());
    }
};

// A previous transaction of nOutputs outputs of nValue each; salted so each one is distinct.
CTransaction MakeFunding(const CPayee& payee, unsigned int nOutputs, int64_t nValue, uint32_t nSalt) {
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(nSalt + 1), 0), CScript() << OP_1);
    for (unsigned int i = 0; i < nOutputs; i++) tx.vout.emplace_back(nValue, payee.scriptPubKey);
    return tx;
}

// A transaction spending all 100 outputs of txPrev to the payee, every input signed.
CTransaction SpendAll100(const CPayee& payee, const CTransaction& txPrev) {
    CTransaction tx;
    for (uint32_t i = 0; i < 100; i++) tx.vin.emplace_back(COutPoint(txPrev.GetId(), i));
    tx.vout.emplace_back(100 * COIN, payee.scriptPubKey);
    for (unsigned int i = 0; i < 100; i++) SignInput(payee.keystore, txPrev, tx, i);
    return tx;
}

// ConnectInputs of one transaction spending 100 pay-to-key-hash outputs, from inputs already
// fetched (in memory), as the memory pool calls it.
void BM_ConnectInputs100P2PKH(benchmark::State& state) {
    SetOption("-maxsigcachesize", "0");
    const CPayee payee;
    const CTransaction txPrev = MakeFunding(payee, 100, COIN, 0);
    CTransaction tx = SpendAll100(payee, txPrev);

    FetchedInputs inputs;
    inputs[txPrev.GetId()] = {CTxIndexEntry(CDiskTxPos(1, 0, 0), 100), txPrev};
    TxTestPool mapTestPool;
    for (auto _ : state) {
        const bool f = ConnectInputs(tx, inputs, mapTestPool, posMemPoolTx, nullptr, false, false, true);
        if (!f) state.SkipWithError("ConnectInputs failed");
    }
    state.counters["per_input"] = benchmark::Counter(static_cast<double>(state.iterations()) * 100,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConnectInputs100P2PKH)->Unit(benchmark::kMicrosecond);

// The 100 verifications alone.
void BM_VerifySignature100P2PKH(benchmark::State& state) {
    SetOption("-maxsigcachesize", "0");
    const CPayee payee;
    const CTransaction txPrev = MakeFunding(payee, 100, COIN, 0);
    CTransaction tx = SpendAll100(payee, txPrev);
    for (auto _ : state) {
        for (unsigned int i = 0; i < 100; i++)
            if (!VerifySignature(txPrev, tx, i, true, 0)) state.SkipWithError("verification failed");
    }
    state.counters["per_input"] = benchmark::Counter(static_cast<double>(state.iterations()) * 100,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VerifySignature100P2PKH)->Unit(benchmark::kMicrosecond);

// A data directory of its own holding one block of 1,000 previous transactions, indexed in
// "blkindex.dat", and 1,000 independent signed payments from them that each pay one coin of fee
// (so the free-relay limiter stays out of the measurement). Removed again when done.
class CPoolBench {
public:
    static constexpr unsigned int nTx = 1000;
    std::vector<CTransaction> vtxPrev;
    std::vector<CTransaction> vtxSpend;

    CPoolBench() {
        pathDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tarmelon-bench-%%%%%%%%");
        boost::filesystem::create_directories(pathDir);
        SetOption("-datadir", pathDir.string());
        ClearDataFolderCache();
        CloseDebugLog();
        SetOption("-maxsigcachesize", "0");

        const CPayee payee;
        CBlock block;
        for (uint32_t i = 0; i < nTx; i++) block.vtx.push_back(MakeFunding(payee, 2, 2 * COIN, i));
        block.nBits = nPowLimitCompact;
        block.hashMerkleRoot = block.ComputeMerkleTree();
        vtxPrev = block.vtx;

        LOCK(cs_main);
        uint32_t nFile = 0, nBlockPos = 0;
        block.WriteToDisk(nFile, nBlockPos);
        CTxDB txdb("cr+");
        uint32_t nTxPos = nBlockPos + static_cast<uint32_t>(CBlock::HEADER_SIZE + GetSizeOfCompactSize(nTx));
        for (const CTransaction& tx : block.vtx) {
            txdb.InsertTxIndex(tx, CDiskTxPos(nFile, nBlockPos, nTxPos));
            nTxPos += static_cast<uint32_t>(GetSerializedSize(tx, SERIAL_DISK, CLIENT_VERSION_NUMBER));
        }
        for (const CTransaction& txPrev : vtxPrev) {
            CTransaction tx;
            tx.vin.emplace_back(COutPoint(txPrev.GetId(), 1));
            tx.vout.emplace_back(COIN, payee.scriptPubKey);
            SignInput(payee.keystore, txPrev, tx, 0);
            vtxSpend.push_back(tx);
        }
    }
    ~CPoolBench() {
        ClearPool();
        dbEnvironment.Close();
        CloseDebugLog();
        ClearDataFolderCache();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathDir, ec);
    }

    static void ClearPool() {
        LOCK2(cs_main, mempool.cs);
        mempool.mapPoolTx.clear();
        mempool.mapSpenders.clear();
    }

private:
    boost::filesystem::path pathDir;
};

void BM_Accept1000Independent(benchmark::State& state) {
    CPoolBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        CPoolBench::ClearPool();
        std::vector<CTransaction> vtx = bench.vtxSpend;
        state.ResumeTiming();

        LOCK(cs_main);
        CTxDB txdb("r");
        for (CTransaction& tx : vtx)
            if (!mempool.accept(txdb, tx, true, nullptr)) state.SkipWithError("refused");
    }
    state.counters["per_tx"] = benchmark::Counter(static_cast<double>(state.iterations()) * CPoolBench::nTx,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Accept1000Independent)->Unit(benchmark::kMillisecond);

// The same 1,000 signatures verified alone.
void BM_VerifySignature1000Independent(benchmark::State& state) {
    CPoolBench bench;
    for (auto _ : state) {
        for (unsigned int i = 0; i < CPoolBench::nTx; i++)
            if (!VerifySignature(bench.vtxPrev[i], bench.vtxSpend[i], 0, true, 0)) state.SkipWithError("verification failed");
    }
    state.counters["per_tx"] = benchmark::Counter(static_cast<double>(state.iterations()) * CPoolBench::nTx,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VerifySignature1000Independent)->Unit(benchmark::kMillisecond);

}  // namespace
