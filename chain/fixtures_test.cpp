// The committed test chains (tests/data/chains, mined by tools/mkchain) are what later tests rely
// on: every block reads back through the block reader, meets its own bits, links as the
// manifest says, and was given the bits the retarget rules require.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/genesis.h"
#include "chain/params.h"
#include "chain/pow.h"
#include "chain/reward.h"
#include "core/datadir.h"
#include "core/encoding.h"
#include "core/hex.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "keys/standard.h"
#include "keys/verify.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testmanifest.h"

namespace {

using testmanifest::CBlockLine;
using testmanifest::CKeyLine;
using testmanifest::CManifest;
using testmanifest::pathChains;

class Fixtures : public testchain::CChainTest {
protected:
    CManifest manifest;

    void SetUp() override {
        CChainTest::SetUp();
        ASSERT_TRUE(manifest.Load("manifest.txt")) << "no manifest in " << pathChains;
    }

    // Puts the fixture file in place of block file 1 and reads the block at its position.
    CBlock ReadBlock(const CBlockLine& line) {
        const boost::filesystem::path pathTarget = GetDataFolder() / "blk0001.dat";
        if (strLoadedFile != line.strFile) {
            boost::filesystem::copy_file(pathChains / line.strFile, pathTarget,
                                         boost::filesystem::copy_options::overwrite_existing);
            strLoadedFile = line.strFile;
        }
        CBlock block;
        EXPECT_TRUE(block.ReadFromDisk(1, line.nPos)) << line.strFile << " " << line.nPos;
        return block;
    }

    static bool IsTestNetworkFile(const std::string& strFile) { return strFile.rfind("testnet", 0) == 0; }

private:
    std::string strLoadedFile;
};

TEST_F(Fixtures, EveryBlockReadsBackWithItsProofOfWorkAndMerkleRoot) {
    std::map<std::string, int> mapKinds;
    for (const CBlockLine& line : manifest.vBlocks) {
        SCOPED_TRACE(line.strFile + " " + std::to_string(line.nHeight) + " " + line.strName);
        CBlock block = ReadBlock(line);
        EXPECT_EQ(block.GetHash(), line.hash);
        EXPECT_EQ(block.hashPrevBlock, line.hashPrev);
        EXPECT_TRUE(CheckProofOfWork(block.GetProofHash(), block.nBits));
        const bool fBadRoot = line.strName == "bad-merkle-root";
        EXPECT_EQ(block.ComputeMerkleTree() == block.hashMerkleRoot, !fBadRoot);
        EXPECT_EQ(block.CheckBlock(), !fBadRoot);

        // The entry carries its network's start bytes.
        const std::string strFile = testutil::ReadFile(pathChains / line.strFile);
        ASSERT_GE(line.nPos, 8u);
        EXPECT_EQ(strFile.substr(line.nPos - 8, 4),
                  IsTestNetworkFile(line.strFile) ? std::string("\xfc\xc1\xb7\xdc", 4) : std::string("\xc0\xc0\xc0\xc0", 4));
        mapKinds[line.strKind]++;
    }
    EXPECT_EQ(mapKinds["main"], 45);
    EXPECT_EQ(mapKinds["branch"], 5);
    EXPECT_EQ(mapKinds["invalid"], 5);
    EXPECT_EQ(mapKinds["mainnet"], 3);
    EXPECT_EQ(mapKinds["bench"], 1);
}

// Replays every test-network block's bits through the retarget rules, on the chain its manifest
// line names, and checks the chain's shape: main chain, branch and invalid blocks in place.
TEST_F(Fixtures, TestNetworkChainsFollowTheRetargetRules) {
    UseTestNet(true);
    const CBlock genesis = CreateGenesisBlock(true);
    testchain::CTestChain chain;
    const uint256 hashGenesis = genesis.GetHash();
    chain.AddRoot(0, genesis.nTime, genesis.nBits, hashGenesis);

    std::set<std::string> setReasons;
    bool fBeforeSwitch = false, fAfterSwitch = false;
    CBlockIndexEntry* pmainTip = chain.Last();
    for (const CBlockLine& line : manifest.vBlocks) {
        if (!IsTestNetworkFile(line.strFile)) continue;
        SCOPED_TRACE(line.strFile + " " + std::to_string(line.nHeight));
        const CBlock block = ReadBlock(line);
        const auto it = chain.mapIndex.find(line.hashPrev);
        ASSERT_NE(it, chain.mapIndex.end());
        CBlockIndexEntry* pprev = it->second;
        EXPECT_EQ(pprev->nChainHeight + 1, line.nHeight);
        EXPECT_EQ(block.nBits, GetNextWorkRequired(pprev, block.nTime));
        EXPECT_GT(static_cast<int64_t>(block.nTime), pprev->GetMedianTimePast());
        if (line.strKind == "invalid") {
            EXPECT_EQ(line.hashPrev, pmainTip->GetBlockHash());
            setReasons.insert(line.strName);
            continue;
        }
        CBlockIndexEntry* pindex = chain.Add(block.nTime, block.nBits, pprev, &line.hash);
        if (line.strKind == "main") {
            EXPECT_EQ(pprev, pmainTip);
            pmainTip = pindex;
            (block.nTime < nP2SHSwitchTime ? fBeforeSwitch : fAfterSwitch) = true;
        } else {
            EXPECT_EQ(line.strKind, "branch");
        }
    }
    EXPECT_EQ(pmainTip->nChainHeight, 45);
    EXPECT_TRUE(fBeforeSwitch && fAfterSwitch);
    // The branch leaves the main chain below its tip and ends with more work.
    CBlockIndexEntry* pbranchTip = chain.Last();
    EXPECT_EQ(pbranchTip->nChainHeight, 47);
    EXPECT_GT(pbranchTip->bnTotalWork, pmainTip->bnTotalWork);
    EXPECT_EQ(chain.At(42, pbranchTip), chain.At(42, pmainTip));
    EXPECT_NE(chain.At(43, pbranchTip), chain.At(43, pmainTip));
    EXPECT_EQ(setReasons, (std::set<std::string>{"reward-too-high", "double-spend", "bad-merkle-root", "bad-signature",
                                                 "immature-coinbase"}));

    // The named transactions are in the blocks the manifest says.
    for (const char* pszName : {"fanout", "spend-keyhash", "spend-scripthash", "spend-multisig", "reorg-dropped"})
        EXPECT_EQ(manifest.mapTx.count(pszName), 1u) << pszName;
    for (const auto& [strName, ids] : manifest.mapTx) {
        for (const CBlockLine& line : manifest.vBlocks) {
            if (line.hash != ids.second) continue;
            bool fFound = false;
            for (const CTransaction& tx : ReadBlock(line).vtx) fFound |= tx.GetId() == ids.first;
            EXPECT_TRUE(fFound) << strName;
        }
    }
}

// What the fixtures promise of their contents, replayed without the node's chain code: the
// outputs each block spends exist, are unspent and mature, the signatures verify (strictly for
// pay-to-script-hash from the switch on), and each coinbase takes exactly the reward and fees.
// Each invalid block breaks exactly the rule its reason names.
class CSpendReplay {
public:
    struct CCoinTx {
        CTransaction tx;
        int nHeight;
    };
    std::map<uint256, CCoinTx> mapTx;
    std::set<COutPoint> setSpent;

    // "" when the block connects; otherwise which rule it breaks. Applies the block on success.
    std::string Connect(const CBlock& block, int nHeight) {
        std::map<uint256, CCoinTx> mapTxNew = mapTx;
        std::set<COutPoint> setSpentNew = setSpent;
        const bool fStrictP2SH = block.nTime >= nP2SHSwitchTime;
        int64_t nFees = 0;
        for (size_t i = 1; i < block.vtx.size(); i++) {
            const CTransaction& tx = block.vtx[i];
            int64_t nValueIn = 0;
            for (unsigned int n = 0; n < tx.vin.size(); n++) {
                const auto it = mapTxNew.find(tx.vin[n].prevout.hash);
                if (it == mapTxNew.end()) return "missing-input";
                if (!setSpentNew.insert(tx.vin[n].prevout).second) return "double-spend";
                if (it->second.tx.IsCoinbase() && nHeight - it->second.nHeight < nCoinbaseMaturity)
                    return "immature-coinbase";
                if (!VerifySignature(it->second.tx, tx, n, fStrictP2SH, 0)) return "bad-signature";
                nValueIn += it->second.tx.vout.at(tx.vin[n].prevout.n).nValue;
            }
            nFees += nValueIn - tx.GetValueOut();
            if (nValueIn < tx.GetValueOut()) return "value-out-above-in";
            mapTxNew[tx.GetId()] = {tx, nHeight};
        }
        const int64_t nReward = ComputeBlockReward(nHeight, nFees, block.hashPrevBlock);
        if (block.vtx[0].GetValueOut() > nReward) return "reward-too-high";
        if (block.vtx[0].GetValueOut() != nReward) return "reward-not-taken";
        mapTxNew[block.vtx[0].GetId()] = {block.vtx[0], nHeight};
        mapTx.swap(mapTxNew);
        setSpent.swap(setSpentNew);
        return "";
    }
};

TEST_F(Fixtures, SpendsAndRewardsFollowTheRules) {
    UseTestNet(true);
    CSpendReplay main;
    std::map<int, CSpendReplay> mapStateAt;  // the main chain's state after each height
    mapStateAt[0] = main;
    std::set<std::string> setKindsSpent;
    for (const CBlockLine& line : manifest.vBlocks) {
        if (line.strKind != "main") continue;
        const CBlock block = ReadBlock(line);
        EXPECT_EQ(main.Connect(block, line.nHeight), "") << "height " << line.nHeight;
        mapStateAt[line.nHeight] = main;
        for (size_t i = 1; i < block.vtx.size(); i++) {
            for (const CTxIn& txin : block.vtx[i].vin) {
                OutputScriptType type;
                ScriptSolutions vSolutions;
                const CTransaction& txPrev = main.mapTx.at(txin.prevout.hash).tx;
                MatchScriptTemplate(txPrev.vout[txin.prevout.n].scriptPubKey, type, vSolutions);
                setKindsSpent.insert(GetOutputTypeName(type) + std::string(block.nTime >= nP2SHSwitchTime ? "+" : ""));
            }
        }
    }
    // Every kind of output is spent, the script hash after the switch.
    for (const char* pszKind : {"pubkey", "pubkeyhash", "scripthash+", "multisig+"})
        EXPECT_EQ(setKindsSpent.count(pszKind), 1u) << pszKind;

    for (const CBlockLine& line : manifest.vBlocks) {
        if (line.strKind == "branch") {
            CSpendReplay& state = mapStateAt.at(line.nHeight - 1);
            EXPECT_EQ(state.Connect(ReadBlock(line), line.nHeight), "");
            mapStateAt[line.nHeight] = state;
        } else if (line.strKind == "invalid" && line.strName != "bad-merkle-root") {
            CSpendReplay state = mapStateAt.at(45);
            EXPECT_EQ(state.Connect(ReadBlock(line), line.nHeight), line.strName);
        }
    }
}

TEST_F(Fixtures, MainNetworkBlocksFollowTheGenesisBlock) {
    const CBlock genesis = CreateGenesisBlock(false);
    testchain::CTestChain chain;
    chain.AddRoot(0, genesis.nTime, genesis.nBits, genesis.GetHash());
    for (const CBlockLine& line : manifest.vBlocks) {
        if (line.strKind != "mainnet") continue;
        const CBlock block = ReadBlock(line);
        ASSERT_EQ(line.hashPrev, chain.Last()->GetBlockHash());
        EXPECT_EQ(block.nBits, GetNextWorkRequired(chain.Last(), block.nTime));
        chain.Add(block.nTime, block.nBits, nullptr, &line.hash);
    }
    EXPECT_EQ(chain.Last()->nChainHeight, 3);
}

TEST_F(Fixtures, PaidKeysAreExportedWithTheirSecrets) {
    UseTestNet(true);
    ASSERT_GE(manifest.vKeys.size(), 3u);
    for (const CKeyLine& line : manifest.vKeys) {
        CExportedSecret secret;
        ASSERT_TRUE(secret.SetString(line.strSecret) && secret.IsValid()) << line.strName;
        bool fCompressed = false;
        CKey key;
        const CKeySecret vchSecret = secret.GetSecret(fCompressed);
        key.SetSecret(vchSecret, fCompressed);
        EXPECT_EQ(HexEncode(key.GetPubKey().Raw()), line.strPubKey) << line.strName;
    }
}

}  // namespace
