// Block connection of a full block on pools of different sizes: one block of 1,000 transactions,
// each spending the one pay-to-key-hash output of a funding transaction of an earlier block that
// is stored and indexed.
// BM_ConnectBlockChecks times the whole connection (index reads, block-file reads of the previous
// transactions, the queued changes and their writes, in a database transaction that is aborted
// untimed), so the figure is what a node catching up pays per block. BM_BlockSignatureChecks times
// the same block's signature checks alone. Read the Time column (wall time; the CPU column is the
// calling thread's alone). The signature cache is off: every iteration verifies again.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/benchdatadir.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/connect.h"
#include "chain/params.h"
#include "chain/txdb.h"
#include "chain/txinputs.h"
#include "core/globals.h"
#include "core/options.h"
#include "core/serialize.h"
#include "keys/key.h"
#include "keys/keystore.h"
#include "keys/sign.h"
#include "keys/standard.h"
#include "storage/dbenv.h"
#include "tests/support/chain/teststate.h"

namespace {

constexpr int nBlockTransactions = 1000;

// Writes the block to the block files and, with fIndex, indexes its transactions; the entry that
// locates it (no parent: nothing links it into a chain).
CBlockIndexEntry MakeStoredEntry(CBlock& block, bool fIndex, uint256& hashOut) {
    CBlockIndexEntry entry;
    uint32_t nFile = 0, nBlockPos = 0;
    block.hashMerkleRoot = block.ComputeMerkleTree();
    block.WriteToDisk(nFile, nBlockPos);
    hashOut = block.GetHash();
    entry.pBlockHash = &hashOut;
    entry.nFile = nFile;
    entry.nBlockPos = nBlockPos;
    entry.nChainHeight = 1;
    block.CopyHeaderTo(entry);
    if (fIndex) {
        CTxDB txdb("cr+");
        uint32_t nTxPos = nBlockPos + static_cast<uint32_t>(CBlock::HEADER_SIZE + GetSizeOfCompactSize(block.vtx.size()));
        for (const CTransaction& tx : block.vtx) {
            txdb.InsertTxIndex(tx, CDiskTxPos(nFile, nBlockPos, nTxPos));
            nTxPos += static_cast<uint32_t>(GetSerializedSize(tx, SERIAL_DISK, CLIENT_VERSION_NUMBER));
        }
    }
    return entry;
}

CTransaction MakeCoinbase(const CScript& scriptPubKey, unsigned char nSalt) {
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(), CScript() << std::vector<unsigned char>{nSalt, 1} << OP_0);
    tx.vout.emplace_back(COIN, scriptPubKey);
    return tx;
}

// The funding block (stored and indexed) and the block of spends, in a data directory of their own,
// on the test network; the signature cache off.
class CSpendingBlocks {
public:
    CSpendingBlocks() {
        fTestNet = true;  // no checkpoints: every signature is checked
        SelectNetworkParams(true);
        pdir = std::make_unique<benchutil::CBenchDataDir>();  // sets the options anew
        SetOption("-maxsigcachesize", "0");
        CBasicKeyStore keystore;
        CKey key;
        key.MakeNewKey(true);
        keystore.AddKey(key);
        CScript scriptPubKey;
        AssignDestination(scriptPubKey, key.GetPubKey().ComputeKeyID());

        blockFunding.nTime = static_cast<uint32_t>(nP2SHSwitchTime) + 600;
        blockFunding.nBits = nPowLimitCompact;
        blockFunding.vtx.push_back(MakeCoinbase(scriptPubKey, 1));
        // One small previous transaction per spend, as in a block of ordinary payments.
        for (int i = 0; i < nBlockTransactions; i++) {
            CTransaction txFunding;
            txFunding.vin.emplace_back(COutPoint(uint256(0xf00d0000u + static_cast<uint32_t>(i)), 0), CScript() << OP_1);
            txFunding.vout.emplace_back(2 * COIN, scriptPubKey);
            blockFunding.vtx.push_back(txFunding);
        }

        block.nTime = blockFunding.nTime + 60;
        block.nBits = nPowLimitCompact;
        block.vtx.push_back(MakeCoinbase(scriptPubKey, 2));
        for (int i = 0; i < nBlockTransactions; i++) {
            CTransaction tx;
            const CTransaction& txFunding = blockFunding.vtx[1 + i];
            tx.vin.emplace_back(COutPoint(txFunding.GetId(), 0));
            tx.vout.emplace_back(COIN, scriptPubKey);
            SignInput(keystore, txFunding, tx, 0);
            block.vtx.push_back(tx);
        }

        LOCK(cs_main);
        MakeStoredEntry(blockFunding, true, hashFunding);
        entry = MakeStoredEntry(block, false, hashBlock);
        nBestHeight = 1;  // above the (empty) checkpoints
    }
    ~CSpendingBlocks() {
        teststate::ForgetChainState();
        dbEnvironment.Close();
        pdir.reset();
        fTestNet = false;
        SelectNetworkParams(false);
    }

    CBlock blockFunding, block;
    CBlockIndexEntry entry;

private:
    std::unique_ptr<benchutil::CBenchDataDir> pdir;
    uint256 hashFunding, hashBlock;
};

void BM_ConnectBlockChecks(benchmark::State& state) {
    CSpendingBlocks blocks;
    LOCK(cs_main);
    StartScriptCheckThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The transaction is how an iteration undoes its work; opening and aborting it is not
        // part of connecting.
        state.PauseTiming();
        auto ptxdb = std::make_unique<CTxDB>("r+");
        ptxdb->TxnBegin();
        state.ResumeTiming();
        const bool fConnected = ConnectCheckedBlock(blocks.block, *ptxdb, &blocks.entry);
        state.PauseTiming();
        ptxdb->TxnAbort();
        ptxdb.reset();
        state.ResumeTiming();
        if (!fConnected) {
            state.SkipWithError("the block did not connect");
            break;
        }
    }
    StopScriptCheckThreads();
}

// The signature checks of the same block alone, queued as ConnectBlock queues them: what the pool
// itself gains, without the fetching and writing that stay on the connecting thread.
void BM_BlockSignatureChecks(benchmark::State& state) {
    CSpendingBlocks blocks;
    StartScriptCheckThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CInputChecks checks(nBlockTransactions);
        for (int i = 0; i < nBlockTransactions; i++) checks.Add(blocks.blockFunding.vtx[1 + i], blocks.block.vtx[1 + i], 0, true);
        if (!checks.Complete()) {
            state.SkipWithError("a signature failed");
            break;
        }
    }
    StopScriptCheckThreads();
}
BENCHMARK(BM_ConnectBlockChecks)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(CCheckQueue::GetProcessorCount())
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_BlockSignatureChecks)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(CCheckQueue::GetProcessorCount())
    ->Unit(benchmark::kMillisecond);

}  // namespace
