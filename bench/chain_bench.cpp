// The best chain's two bulk paths: connecting blocks as they come from an imported block file
// (check, store, index, connect: the whole road of a block from a peer), and loading a large
// block index at start-up.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchdatadir.h"
#include "chain/accept.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/import.h"
#include "chain/params.h"
#include "chain/startup.h"
#include "chain/txdb.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "storage/db.h"
#include "storage/dbenv.h"
#include "storage/dbfilecheck.h"
#include "tests/support/chain/teststate.h"

namespace {

const boost::filesystem::path pathChains =
    boost::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" / "chains";

// The 45 blocks of the test chain (with spends of every output kind) imported into a node that
// holds only the genesis block.
void BM_ConnectChainFromImport(benchmark::State& state) {
    const std::string strFile = (pathChains / "testnet.dat").string();
    fTestNet = true;
    SelectNetworkParams(true);
    int64_t nBlocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            benchutil::CBenchDataDir dir;
            if (!LoadBlockIndex(true)) {
                state.SkipWithError("start-up failed");
                break;
            }
            std::FILE* file = std::fopen(strFile.c_str(), "rb");
            if (!file) {
                state.SkipWithError("tests/data/chains/testnet.dat missing");
                break;
            }
            state.ResumeTiming();
            LoadExternalBlockFile(file);
            state.PauseTiming();
            nBlocks += nBestHeight;
            teststate::ForgetChainState();
            dbEnvironment.Close();
        }
        state.ResumeTiming();
    }
    if (nBlocks != 45 * static_cast<int64_t>(state.iterations()) && !state.error_occurred())
        state.SkipWithError("the import did not connect all 45 blocks");
    state.SetItemsProcessed(nBlocks);
    fTestNet = false;
    SelectNetworkParams(false);
}
BENCHMARK(BM_ConnectChainFromImport)->Unit(benchmark::kMillisecond);

// Writes 100,000 index records of one chain into "blkindex.dat"; the stored tip is the first
// record, so a load reads no block file.
void WriteIndexRecords100k() {
    constexpr int nRecords = 100000;
    constexpr int nBatch = 1000;
    std::vector<CBlockIndexRecord> vRecords(nRecords);
    std::vector<uint256> vHashes(nRecords);
    for (int i = 0; i < nRecords; i++) {
        CBlockIndexRecord& record = vRecords[i];
        record.nFile = 1;
        record.nBlockPos = 8 + 200 * static_cast<uint32_t>(i);
        record.nChainHeight = i;
        record.nVersion = 1;
        record.hashMerkleRoot = uint256(static_cast<uint64_t>(i) + 1);
        record.nTime = 1348963200 + 60 * static_cast<uint32_t>(i);
        record.nBits = nPowLimitCompact;
        record.nNonce = static_cast<uint32_t>(i);
        if (i > 0) record.hashPrev = vHashes[i - 1];
        vHashes[i] = record.GetBlockHash();
    }
    LOCK(cs_main);
    CTxDB txdb("cr+");
    for (int i = 0; i < nRecords; i += nBatch) {
        txdb.TxnBegin();
        for (int j = i; j < i + nBatch; j++) {
            if (j + 1 < nRecords) vRecords[j].hashNext = vHashes[j + 1];
            txdb.WriteBlockIndex(vRecords[j]);
        }
        txdb.TxnCommit();
    }
    txdb.WriteHashBestChain(vHashes[0]);
}

// 100,000 index records of one chain, read back with chain work and tip as start-up does.
void BM_LoadBlockIndex100k(benchmark::State& state) {
    constexpr size_t nRecords = 100000;
    benchutil::CBenchDataDir dir;
    WriteIndexRecords100k();
    for (auto _ : state) {
        bool fLoaded;
        {
            LOCK(cs_main);
            CTxDB txdb("r");
            fLoaded = txdb.LoadBlockIndex();
        }
        state.PauseTiming();
        if (!fLoaded || mapBlockIndex.size() != nRecords) {
            state.SkipWithError("the index did not load");
            break;
        }
        teststate::ForgetChainState();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nRecords);
    dbEnvironment.Close();
}
BENCHMARK(BM_LoadBlockIndex100k)->Unit(benchmark::kMillisecond);

// What a check of that index file before its open costs at every start: the structure check
// (argument 0: the pages read by number, then one read of every page for its layout) against
// the library's verification of every record (argument 1).
void BM_CheckIndexFile100k(benchmark::State& state) {
    benchutil::CBenchDataDir dir;
    WriteIndexRecords100k();
    dbEnvironment.Close();
    const std::string strPath = (GetDataFolder() / "blkindex.dat").string();
    const bool fVerify = state.range(0) == 1;
    for (auto _ : state) {
        const bool fSound = fVerify ? CDB::VerifyFile("blkindex.dat") : CheckDatabaseFileStructure(strPath).empty();
        if (!fSound) {
            state.SkipWithError("the file failed the check");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(boost::filesystem::file_size(strPath)));
    dbEnvironment.Close();
}
BENCHMARK(BM_CheckIndexFile100k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
