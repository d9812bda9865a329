// Inputs over the committed test chains (tests/data/chains, mined by tools/mkchain and
// tools/mkswitch): the main chain's inputs are connected block by block as block connection
// does it, through the pending changes of each block, and then the blocks built to fail are
// connected on top; merkle branches and lookups read the real blocks back.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/genesis.h"
#include "chain/merkletx.h"
#include "chain/params.h"
#include "chain/txinputs.h"
#include "core/datadir.h"
#include "core/log.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testmanifest.h"

namespace {

using testmanifest::pathChains;

// The fixture files, each copied in as the block file of this number.
const std::map<std::string, uint32_t> mapFileNumbers = {
    {"testnet.dat", 1}, {"testnet-invalid.dat", 2}, {"testnet-switch.dat", 3}};

struct CBlockLine : testmanifest::CBlockLine {
    uint32_t nFile = 0;
};

class InputsOnTestChains : public testchain::CChainTest {
protected:
    std::vector<CBlockLine> vBlocks;
    std::map<std::string, std::pair<uint256, uint256>> mapNamedTx;  // name -> (id, block hash)
    testchain::CTestChain chain;

    void SetUp() override {
        CChainTest::SetUp();
        UseTestNet(true);
        for (const auto& [strFile, nFile] : mapFileNumbers)
            boost::filesystem::copy_file(pathChains / strFile, GetDataFolder() / FormatString("blk%04u.dat", nFile));
        testmanifest::CManifest manifest;
        ASSERT_TRUE(manifest.LoadAll());
        for (const testmanifest::CBlockLine& line : manifest.vBlocks) {
            if (!mapFileNumbers.count(line.strFile)) continue;
            CBlockLine lineNumbered{line};
            lineNumbered.nFile = mapFileNumbers.at(line.strFile);
            vBlocks.push_back(lineNumbered);
        }
        mapNamedTx = manifest.mapTx;
        const CBlock genesis = CreateGenesisBlock(true);
        chain.AddRoot(0, genesis.nTime, genesis.nBits, genesis.GetHash());
        chain.InstallAsBestChain(chain.Last());
    }
    void TearDown() override {
        dbEnvironment.Close();
        CChainTest::TearDown();
    }

    const CBlockLine& Line(const std::string& strKind, const std::string& strName) const {
        for (const CBlockLine& line : vBlocks)
            if (line.strKind == strKind && line.strName == strName) return line;
        ADD_FAILURE() << "no block " << strKind << " " << strName;
        return vBlocks.front();
    }

    // The block of the line, with an entry on top of the tip (not made the tip).
    CBlockIndexEntry* ReadBlock(const CBlockLine& line, CBlock& block) {
        EXPECT_TRUE(block.ReadFromDisk(line.nFile, line.nPos)) << line.nHeight;
        EXPECT_EQ(block.GetHash(), line.hash);
        EXPECT_EQ(block.hashPrevBlock, pindexTip->GetBlockHash());
        const uint256 hash = block.GetHash();
        CBlockIndexEntry* pindex = chain.Add(block.nTime, block.nBits, pindexTip, &hash);
        pindex->nFile = line.nFile;
        pindex->nBlockPos = line.nPos;
        block.CopyHeaderTo(*pindex);
        EXPECT_EQ(pindex->nChainHeight, line.nHeight);
        return pindex;
    }

    // The input half of block connection: every transaction fetched and connected at its
    // position in the block file through the block's pending changes, pay-to-script-hash strict
    // from the switch time on. With fCommit the changes and the new records are written. The
    // first refused transaction is returned in ptxFailed.
    bool ConnectBlockInputs(CBlock& block, CBlockIndexEntry* pindex, bool fCommit, CTransaction* ptxFailed = nullptr) {
        LOCK(cs_main);
        TxTestPool mapQueuedChanges;
        const bool fStrictPayToScriptHash = block.nTime >= nP2SHSwitchTime;
        uint32_t nTxPos = pindex->nBlockPos + static_cast<uint32_t>(CBlock::HEADER_SIZE + GetSizeOfCompactSize(block.vtx.size()));
        {
            CTxDB txdb("cr+");
            for (CTransaction& tx : block.vtx) {
                const CDiskTxPos posThisTx(pindex->nFile, pindex->nBlockPos, nTxPos);
                nTxPos += static_cast<uint32_t>(GetSerializedSize(tx, SERIAL_DISK, CLIENT_VERSION_NUMBER));
                FetchedInputs inputs;
                bool fInvalid = false;
                if (!tx.IsCoinbase()) {
                    if (!FetchInputs(tx, txdb, mapQueuedChanges, true, false, inputs, fInvalid) ||
                        !ConnectInputs(tx, inputs, mapQueuedChanges, posThisTx, pindex, true, false,
                                       fStrictPayToScriptHash)) {
                        if (ptxFailed) *ptxFailed = tx;
                        return false;
                    }
                }
                mapQueuedChanges[tx.GetId()] = CTxIndexEntry(posThisTx, tx.vout.size());
            }
            if (!fCommit) return true;
            for (const auto& [hash, txindex] : mapQueuedChanges) EXPECT_TRUE(txdb.UpdateTxIndex(hash, txindex));
        }
        chain.InstallAsBestChain(pindex);
        return true;
    }

    // Connects the main chain up to nMaxHeight; the number of transactions connected.
    int ConnectMainChain(int nMaxHeight) {
        int nTx = 0;
        for (const CBlockLine& line : vBlocks) {
            if (line.strKind != "main" || line.nHeight > nMaxHeight) continue;
            SCOPED_TRACE(line.nHeight);
            CBlock block;
            CBlockIndexEntry* pindex = ReadBlock(line, block);
            CTransaction txFailed;
            EXPECT_TRUE(ConnectBlockInputs(block, pindex, true, &txFailed)) << txFailed.ToString() << Log();
            nTx += static_cast<int>(block.vtx.size());
        }
        return nTx;
    }
};

TEST_F(InputsOnTestChains, EveryMainChainTransactionConnects) {
    const int nTx = ConnectMainChain(45);
    EXPECT_EQ(nBestHeight, 45);
    EXPECT_GT(nTx, 45);

    // Each named transaction's inputs point at it in the index.
    CTxDB txdb("r");
    for (const auto& [strName, ids] : mapNamedTx) {
        SCOPED_TRACE(strName);
        CTransaction tx;
        CTxIndexEntry txindex;
        ASSERT_TRUE(ReadTransactionFromDisk(tx, txdb, COutPoint(ids.first, 0), txindex));
        for (const CTxIn& txin : tx.vin) {
            CTxIndexEntry txindexPrev;
            ASSERT_TRUE(txdb.ReadTxIndex(txin.prevout.hash, txindexPrev));
            EXPECT_EQ(txindexPrev.vSpent.at(txin.prevout.n), txindex.pos);
        }
    }
}

TEST_F(InputsOnTestChains, BlocksBuiltToFailAreRefusedAtTheirInputs) {
    ConnectMainChain(45);
    struct Case {
        const char* pszReason;
        const char* pszLog;  // null: the inputs are fine, the fault lies elsewhere
        int nPenalty;
    };
    const Case vCases[] = {
        {"double-spend", "prev tx already used at", 0},
        {"bad-signature", "VerifySignature failed", 100},
        {"immature-coinbase", "ConnectInputs() : tried to spend coinbase at depth ", 0},
        {"reward-too-high", nullptr, 0},
        {"bad-merkle-root", nullptr, 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszReason);
        CBlock block;
        block.SetEmpty();
        CBlockIndexEntry* pindex = ReadBlock(Line("invalid", c.pszReason), block);
        ClearLog();
        CTransaction txFailed;
        EXPECT_EQ(ConnectBlockInputs(block, pindex, false, &txFailed), c.pszLog == nullptr) << Log();
        if (c.pszLog) {
            EXPECT_NE(Log().find(c.pszLog), std::string::npos) << Log();
            EXPECT_EQ(txFailed.nPenalty, c.nPenalty);
        }
    }
    // None of them was written.
    EXPECT_EQ(nBestHeight, 45);
}

TEST_F(InputsOnTestChains, ARedeemScriptAloneSatisfiesTheOutputOnlyBeforeTheSwitch) {
    ConnectMainChain(35);
    CBlock blockBefore, blockAt;
    CBlockIndexEntry* pindexBefore = ReadBlock(Line("switch", "p2sh-before"), blockBefore);
    CBlockIndexEntry* pindexAt = ReadBlock(Line("switch", "p2sh-at"), blockAt);
    ASSERT_EQ(blockBefore.nTime + 1, nP2SHSwitchTime);
    ASSERT_EQ(blockAt.nTime, nP2SHSwitchTime);

    EXPECT_TRUE(ConnectBlockInputs(blockBefore, pindexBefore, false));
    ClearLog();
    CTransaction txFailed;
    EXPECT_FALSE(ConnectBlockInputs(blockAt, pindexAt, false, &txFailed));
    EXPECT_NE(Log().find("ConnectInputs() : " + txFailed.GetId().ToHex().substr(0, 10) + " P2SH VerifySignature failed"),
              std::string::npos)
        << Log();
    EXPECT_EQ(txFailed.nPenalty, 0);
}

TEST_F(InputsOnTestChains, DepthAndLookupOfMinedTransactions) {
    ConnectMainChain(45);
    LOCK(cs_main);
    for (const auto& [strName, ids] : mapNamedTx) {
        SCOPED_TRACE(strName);
        const auto it = mapBlockIndex.find(ids.second);
        ASSERT_NE(it, mapBlockIndex.end());
        const int nDepth = 45 - it->second->nChainHeight + 1;

        CTransaction tx;
        uint256 hashBlock;
        ASSERT_TRUE(LookupTransaction(ids.first, tx, hashBlock));
        EXPECT_EQ(tx.GetId(), ids.first);
        EXPECT_EQ(hashBlock, ids.second);

        CMerkleBranchTx wtx(tx);
        EXPECT_EQ(wtx.SetMerkleBranch(), nDepth);
        EXPECT_EQ(wtx.hashContainingBlock, ids.second);
        EXPECT_EQ(wtx.GetConfirmations(), nDepth);
        CTxDB txdb("r");
        CTxIndexEntry txindex;
        ASSERT_TRUE(txdb.ReadTxIndex(ids.first, txindex));
        EXPECT_EQ(GetConfirmations(txindex), nDepth);
    }

    // The wallet's maturity count on the tip's coinbase.
    CBlock blockTip;
    ASSERT_TRUE(blockTip.ReadFromDisk(pindexTip.get()));
    CMerkleBranchTx wtxCoinbase(blockTip.vtx[0]);
    EXPECT_EQ(wtxCoinbase.SetMerkleBranch(&blockTip), 1);
    EXPECT_EQ(wtxCoinbase.GetBlocksUntilMature(), 49);
}

}  // namespace
