#pragma once
// Used by the chain, net, rpc and wallet tests, the benchmarks and the fuzz targets: a node's chain
// in a data directory of its own, started as start-up starts it and fed with the committed fixture
// chains (tests/data/chains, listed in manifest.txt, switch-manifest.txt and mature-manifest.txt),
// with a network that records what the chain asks of it.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chain/accept.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/mempool.h"
#include "chain/netiface.h"
#include "chain/startup.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/streams.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testmanifest.h"
#include "tests/support/chain/teststate.h"
#include "tests/support/testutil.h"

namespace testnode {

using testmanifest::pathChains;

// One block line of a manifest, with the block read from its file.
struct CFixtureBlock : testmanifest::CBlockLine {
    CBlock block;
};

class CFixtures {
public:
    std::vector<CFixtureBlock> vBlocks;
    // Named transactions: name -> id.
    std::map<std::string, uint256> mapTx;

    bool Load() {
        testmanifest::CManifest manifest;
        if (!manifest.LoadAll()) return false;
        for (const testmanifest::CBlockLine& line : manifest.vBlocks) {
            CFixtureBlock fixture{line, CBlock()};
            if (!ReadBlockAt(pathChains / line.strFile, line.nPos, fixture.block)) return false;
            vBlocks.push_back(std::move(fixture));
        }
        for (const auto& [strName, ids] : manifest.mapTx) mapTx[strName] = ids.first;
        return true;
    }

    const CFixtureBlock& Get(const std::string& strKind, int nHeight) const {
        for (const CFixtureBlock& line : vBlocks)
            if (line.strKind == strKind && line.nHeight == nHeight) return line;
        ADD_FAILURE() << "no fixture block " << strKind << " " << nHeight;
        return vBlocks.front();
    }
    const CFixtureBlock& Get(const std::string& strKind, const std::string& strName) const {
        for (const CFixtureBlock& line : vBlocks)
            if (line.strKind == strKind && line.strName == strName) return line;
        ADD_FAILURE() << "no fixture block " << strKind << " " << strName;
        return vBlocks.front();
    }
    const CBlock& Main(int nHeight) const { return Get("main", nHeight).block; }
    const CBlock& Branch(int nHeight) const { return Get("branch", nHeight).block; }
    // Heights 46 to 65 on the main chain's block 45.
    const CBlock& Mature(int nHeight) const { return Get("mature", nHeight).block; }

private:
    static bool ReadBlockAt(const boost::filesystem::path& path, uint32_t nPos, CBlock& block) {
        CAutoFile in(std::fopen(path.string().c_str(), "rb"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
        if (in.IsNull() || std::fseek(in.Get(), static_cast<long>(nPos), SEEK_SET) != 0) return false;
        in >> block;
        return true;
    }
};

// Stands for peers: the chain hands them back only as pointers, never looks inside.
inline CPeer* TestPeer(int n) {
    static int vnPeers[4];
    return reinterpret_cast<CPeer*>(&vnPeers[n]);
}

// The chain's network, recording every call.
class CRecordingNetwork : public CChainNetwork {
public:
    std::vector<std::pair<uint256, int>> vAnnounced;  // (hash, new height)
    struct CAsk {
        CPeer* pfrom;
        const CBlockIndexEntry* pindexBegin;
        uint256 hashStop;
    };
    std::vector<CAsk> vAsked;
    std::vector<std::pair<CPeer*, int>> vPunished;
    // Called after each announcement (to act in the middle of a run).
    std::function<void()> fnOnAnnounce;

    void AnnounceNewTip(const uint256& hashBlock, int nNewHeight) override {
        vAnnounced.emplace_back(hashBlock, nNewHeight);
        if (fnOnAnnounce) fnOnAnnounce();
    }
    void AskForBlocks(CPeer* pfrom, const CBlockIndexEntry* pindexBegin, const uint256& hashStop) override {
        vAsked.push_back({pfrom, pindexBegin, hashStop});
    }
    void Misbehaving(CPeer* pfrom, int nPoints) override { vPunished.emplace_back(pfrom, nPoints); }
};

// A node in the test's data directory on the test network, with the fixtures loaded and the
// recording network installed. Everything the node kept in memory is freed after the test.
class CNodeTest : public testchain::CChainTest {
protected:
    CFixtures fixtures;
    CRecordingNetwork network;
    std::vector<std::unique_ptr<testutil::CTempDir>> vExtraDirs;

    void SetUp() override {
        CChainTest::SetUp();
        ASSERT_TRUE(fixtures.Load()) << "no fixtures in " << pathChains;
        RegisterChainNetwork(&network);
    }
    void TearDown() override {
        RegisterChainNetwork(nullptr);
        for (CWalletInterface* pwallet :
             std::vector<CWalletInterface*>(setpwalletRegistered.begin(), setpwalletRegistered.end()))
            DetachWallet(pwallet);
        StopNode();
        fStopRequested = false;
        CChainTest::TearDown();
    }

    // Moves the node to a fresh, empty data directory (kept until the test ends). The node must
    // be stopped.
    void UseFreshDataDir() {
        vExtraDirs.push_back(std::make_unique<testutil::CTempDir>());
        const std::string strArg = "-datadir=" + vExtraDirs.back()->Str();
        const char* argv[] = {"tarmelond", strArg.c_str()};
        ParseCommandLine(2, argv);
        ClearDataFolderCache();
        CloseDebugLog();
    }

    // Start-up of the chain on the test network (or the main network): index loaded or created.
    void StartNode(bool fTestNetwork = true) {
        UseTestNet(fTestNetwork);
        ASSERT_TRUE(LoadBlockIndex(true));
    }

    // What a process exit leaves behind: the files only. Frees the index and the orphans, empties
    // the pool and the chain state, and closes the database environment.
    void StopNode() {
        teststate::ForgetChainState();
        dbEnvironment.Close();
    }

    // ProcessBlock of a copy (ProcessBlock marks the block it is given).
    bool Process(const CBlock& block, CPeer* pfrom = nullptr) {
        CBlock copy = block;
        return ProcessBlock(pfrom, &copy);
    }
    // The main chain's blocks nFrom to nTo, each accepted.
    void ProcessMain(int nFrom, int nTo) {
        for (int nHeight = nFrom; nHeight <= nTo; nHeight++)
            ASSERT_TRUE(Process(fixtures.Main(nHeight))) << "main block " << nHeight;
    }

    // Outside the initial download: a clock an hour after the fixture chain's last block.
    void LeaveInitialDownload() { SetOverrideTime(fixtures.Main(45).nTime + 3600); }

    static CBlockIndexEntry* Entry(const uint256& hash) {
        LOCK(cs_main);
        const auto it = mapBlockIndex.find(hash);
        return it == mapBlockIndex.end() ? nullptr : it->second;
    }
    // The transaction's index record; null when there is none.
    static CTxIndexEntry ReadIndex(const uint256& hashTx) {
        CTxDB txdb("r");
        CTxIndexEntry txindex;
        if (!txdb.ReadTxIndex(hashTx, txindex)) txindex.SetNull();
        return txindex;
    }
    // Every transaction of the best chain above the genesis block is indexed at its place in its
    // block, each output is marked spent exactly where a later transaction of the chain spends
    // it, and the forward links follow the chain to the tip.
    static void ExpectIndexAgreesWithChain() {
        LOCK(cs_main);
        std::vector<const CBlockIndexEntry*> vPath;
        for (const CBlockIndexEntry* pindex = pindexTip; pindex; pindex = pindex->pprev)
            vPath.push_back(pindex);
        std::reverse(vPath.begin(), vPath.end());
        ASSERT_EQ(vPath.front(), pindexGenesis);
        EXPECT_EQ(pindexTip->pnextMain, nullptr);

        struct CIndexed {
            uint256 hashTx;
            CDiskTxPos pos;
            size_t nOutputs;
        };
        // By id: a transaction that appears again (a copied coinbase) is indexed where it was last.
        std::map<uint256, CIndexed> mapIndexed;
        std::map<COutPoint, CDiskTxPos> mapSpentAt;
        for (size_t i = 1; i < vPath.size(); i++) {
            const CBlockIndexEntry* pindex = vPath[i];
            EXPECT_EQ(pindex->pprev->pnextMain, pindex) << "height " << pindex->nChainHeight;
            CBlock block;
            ASSERT_TRUE(block.ReadFromDisk(pindex));
            uint32_t nTxPos = pindex->nBlockPos + 80 + GetSizeOfCompactSize(block.vtx.size());
            for (const CTransaction& tx : block.vtx) {
                const CDiskTxPos pos(pindex->nFile, pindex->nBlockPos, nTxPos);
                mapIndexed[tx.GetId()] = {tx.GetId(), pos, tx.vout.size()};
                if (!tx.IsCoinbase())
                    for (const CTxIn& txin : tx.vin) mapSpentAt[txin.prevout] = pos;
                nTxPos += static_cast<uint32_t>(GetSerializedSize(tx, SERIAL_DISK, CLIENT_VERSION_NUMBER));
            }
        }
        for (const auto& [hashTx, indexed] : mapIndexed) {
            const CTxIndexEntry txindex = ReadIndex(indexed.hashTx);
            const std::string strTx = indexed.hashTx.ToHex().substr(0, 10);
            EXPECT_EQ(txindex.pos, indexed.pos) << strTx;
            ASSERT_EQ(txindex.vSpent.size(), indexed.nOutputs) << strTx;
            for (uint32_t n = 0; n < indexed.nOutputs; n++) {
                const auto it = mapSpentAt.find(COutPoint(indexed.hashTx, n));
                EXPECT_EQ(txindex.vSpent[n], it == mapSpentAt.end() ? CDiskTxPos() : it->second)
                    << strTx << ":" << n;
            }
        }
    }

    static bool InPool(const uint256& hashTx) {
        LOCK(mempool.cs);
        return mempool.HasTx(hashTx);
    }
};

}  // namespace testnode
