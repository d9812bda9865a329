// Block production. The miner's nonce loop (the node's hottest code) on one thread and on every
// core, beside the bare proof-of-work hash on one and on every core and OpenSSL's scrypt on one,
// in hashes per second. The loop must keep up with the bare hash (it hashes two nonces per call
// where the CPU allows), and its all-core rate must be close to the one-thread rate times the
// cores. Then block templates over memory pools of 0, 100 and 1,000 transactions, with the time
// cs_main is held.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/blocktemplate.h"
#include "chain/mempool.h"
#include "chain/miner.h"
#include "chain/params.h"
#include "chain/reservekey.h"
#include "chain/testkeypool.h"
#include "chain/txdb.h"
#include "core/datadir.h"
#include "core/log.h"
#include "core/options.h"
#include "keys/key.h"
#include "keys/keystore.h"
#include "keys/scrypt.h"
#include "keys/sign.h"
#include "keys/standard.h"
#include "storage/dbenv.h"

namespace {

const int nCores = std::max(1, static_cast<int>(boost::thread::hardware_concurrency()));

void SetHashRate(benchmark::State& state, double dHashes) {
    state.counters["hashes/s"] = benchmark::Counter(dHashes, benchmark::Counter::kIsRate);
}

CBlock MinerBlock(int nThread) {
    CBlock block;
    block.hashPrevBlock = uint256(0xb10c + static_cast<uint64_t>(nThread));
    block.hashMerkleRoot = uint256(0x3e7 * static_cast<uint64_t>(nThread + 1));
    block.nTime = 1400000000;
    block.nBits = 0x1c00ffff;
    return block;
}

// The miner's own rounds of 256 nonces with its meter, against a target nothing meets, so
// nothing is handed in. Each thread searches a header of its own.
void MinerNonceLoopBench(benchmark::State& state) {
    std::vector<unsigned char> vScratchpad(ScryptManyScratchpadSize());
    CBlock block = MinerBlock(state.thread_index());
    const uint256 hashTarget;
    int64_t nHashes = 0;
    for (auto _ : state) {
        int64_t nHashesDone = 0;
        if (ScanNonceRound(block, hashTarget, vScratchpad.data(), nHashesDone)) state.SkipWithError("found");
        UpdateHashMeter(nHashesDone);
        nHashes += nHashesDone;
        if (block.nNonce >= 0xFFFF0000) block.nNonce = 0;
    }
    SetHashRate(state, static_cast<double>(nHashes));
}
BENCHMARK(MinerNonceLoopBench)->Name("ScryptMinerLoop")->Threads(1)->UseRealTime();
BENCHMARK(MinerNonceLoopBench)->Name("ScryptMinerLoop")->Threads(nCores)->UseRealTime();

void ScryptHashScratchBench(benchmark::State& state) {
    std::vector<unsigned char> vScratchpad(SCRYPT_SCRATCHPAD_SIZE);
    auto header = MinerBlock(state.thread_index()).GetHeaderBytes();
    uint32_t nNonce = 0;
    for (auto _ : state) {
        header[76] = static_cast<unsigned char>(++nNonce);
        uint256 hash;
        ScryptHashScratch(header.data(), hash, vScratchpad.data());
        benchmark::DoNotOptimize(hash);
    }
    SetHashRate(state, static_cast<double>(state.iterations()));
}
BENCHMARK(ScryptHashScratchBench)->Name("Miner/ScryptHashScratch")->Threads(1)->UseRealTime();
BENCHMARK(ScryptHashScratchBench)->Name("Miner/ScryptHashScratch")->Threads(nCores)->UseRealTime();

void EvpPbeScryptBench(benchmark::State& state) {
    auto header = MinerBlock(0).GetHeaderBytes();
    uint32_t nNonce = 0;
    for (auto _ : state) {
        header[76] = static_cast<unsigned char>(++nNonce);
        unsigned char hash[32];
        if (EVP_PBE_scrypt(reinterpret_cast<const char*>(header.data()), header.size(), header.data(), header.size(),
                           1024, 1, 1, 0, hash, sizeof(hash)) != 1)
            state.SkipWithError("EVP_PBE_scrypt failed");
        benchmark::DoNotOptimize(hash);
    }
    SetHashRate(state, static_cast<double>(state.iterations()));
}
BENCHMARK(EvpPbeScryptBench)->Name("Miner/EvpPbeScrypt")->Threads(1)->UseRealTime();

// A data directory of its own with a tip whose block holds 1,000 previous transactions (indexed
// in "blkindex.dat"), and a memory pool of nPoolTx independent signed payments of them, each
// paying one coin of fee, accepted as peers' transactions are (so their signatures are cached,
// as in a running node). Removed again when done.
class CTemplateBench {
public:
    explicit CTemplateBench(unsigned int nPoolTx) {
        pathDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tarmelon-bench-%%%%%%%%");
        boost::filesystem::create_directories(pathDir);
        SetOption("-datadir", pathDir.string());
        ClearDataFolderCache();
        CloseDebugLog();

        CBasicKeyStore keystore;
        CKey key;
        key.MakeNewKey(true);
        keystore.AddKey(key);
        CScript scriptPayTo;
        AssignDestination(scriptPayTo, key.GetPubKey().ComputeKeyID());

        CBlock block;
        for (uint32_t i = 0; i < 1000; i++) {
            CTransaction tx;
            tx.vin.emplace_back(COutPoint(uint256(i + 1), 0), CScript() << OP_1);
            tx.vout.emplace_back(3 * COIN, scriptPayTo);
            block.vtx.push_back(tx);
        }
        block.nTime = 1400000000;
        block.nBits = nPowLimitCompact;
        block.hashMerkleRoot = block.ComputeMerkleTree();

        LOCK(cs_main);
        uint32_t nFile = 0, nBlockPos = 0;
        block.WriteToDisk(nFile, nBlockPos);
        {
            CTxDB txdb("cr+");
            uint32_t nTxPos = nBlockPos + static_cast<uint32_t>(CBlock::HEADER_SIZE + GetSizeOfCompactSize(block.vtx.size()));
            for (const CTransaction& tx : block.vtx) {
                txdb.InsertTxIndex(tx, CDiskTxPos(nFile, nBlockPos, nTxPos));
                nTxPos += static_cast<uint32_t>(GetSerializedSize(tx, SERIAL_DISK, CLIENT_VERSION_NUMBER));
            }
        }
        // The block as the tip of a chain of one.
        entryTip.nFile = nFile;
        entryTip.nBlockPos = nBlockPos;
        entryTip.nTime = block.nTime;
        entryTip.nBits = block.nBits;
        entryTip.hashMerkleRoot = block.hashMerkleRoot;
        entryTip.pBlockHash = &mapBlockIndex.emplace(block.GetHash(), &entryTip).first->first;
        pindexGenesis = &entryTip;
        pindexTip = &entryTip;
        hashBestChain = block.GetHash();
        nBestHeight = 0;

        CTxDB txdb("r");
        for (unsigned int i = 0; i < nPoolTx; i++) {
            CTransaction tx;
            tx.vin.emplace_back(COutPoint(block.vtx[i].GetId(), 0));
            tx.vout.emplace_back(2 * COIN, scriptPayTo);
            SignInput(keystore, block.vtx[i], tx, 0);
            if (!mempool.accept(txdb, tx, true, nullptr)) fFailed = true;
        }
    }
    ~CTemplateBench() {
        {
            LOCK2(cs_main, mempool.cs);
            mempool.mapPoolTx.clear();
            mempool.mapSpenders.clear();
            mapBlockIndex.clear();
            pindexGenesis = nullptr;
            pindexTip = nullptr;
            hashBestChain = uint256();
            nBestHeight = -1;
        }
        dbEnvironment.Close();
        CloseDebugLog();
        ClearDataFolderCache();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathDir, ec);
    }

    bool fFailed = false;

private:
    boost::filesystem::path pathDir;
    CBlockIndexEntry entryTip;
};

void CreateNewBlockBench(benchmark::State& state) {
    const auto nPoolTx = static_cast<unsigned int>(state.range(0));
    CTemplateBench bench(nPoolTx);
    if (bench.fFailed) state.SkipWithError("pool refused a payment");
    testkeypool::CTestKeyPoolWallet wallet(1);
    CReserveKey reservekey(&wallet);
    double dLockMicros = 0;
    for (auto _ : state) {
        std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey);
        if (pblock->vtx.size() != nPoolTx + 1) state.SkipWithError("a pool transaction was left out");
        dLockMicros += static_cast<double>(nTemplateLockMicros.load());
    }
    state.counters["cs_main_held_us"] = benchmark::Counter(dLockMicros, benchmark::Counter::kAvgIterations);
}
BENCHMARK(CreateNewBlockBench)->Name("Miner/CreateNewBlock")->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
