#pragma once
// For the benchmarks only: a chain tip whose block funds a memory pool of signed payments, for
// block templates and the mining commands built on them.

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/mempool.h"
#include "chain/params.h"
#include "chain/txdb.h"
#include "core/datadir.h"
#include "core/log.h"
#include "core/options.h"
#include "keys/key.h"
#include "keys/keystore.h"
#include "keys/sign.h"
#include "keys/standard.h"
#include "storage/dbenv.h"

namespace benchutil {

// A data directory of its own with a tip whose block holds 1,000 previous transactions (or
// nPoolTx when more; indexed in "blkindex.dat"), and a memory pool of nPoolTx independent signed
// payments of them, each paying one coin of fee, accepted as peers' transactions are (so their
// signatures are cached, as in a running node). Removed again when done. The chain state is the
// process's own: one at a time.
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
        for (uint32_t i = 0; i < std::max(1000u, nPoolTx); i++) {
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

}  // namespace benchutil
