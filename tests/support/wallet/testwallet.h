#pragma once
// Used by the rpc and wallet tests and the benchmarks: a wallet on "wallet.dat" in a data directory
// of the test's own, with one key, over a best chain fabricated in memory. The chain's blocks exist
// only as index entries (heights, links and the merkle roots of their transactions) installed as
// the tip, so depth, maturity and finality work without proof of work or block files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/params.h"
#include "core/bignum.h"
#include "core/options.h"
#include "core/streams.h"
#include "core/sync.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "keys/standard.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testmanifest.h"
#include "tests/support/chain/testnode.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace testwallet {

// Blocks as index entries only, on a root at height 0. Install changes the global chain state, so
// callers hold cs_main (or run before other threads exist).
class CFabricatedChain {
public:
    testchain::CTestChain chain;

    explicit CFabricatedChain(uint32_t nTimeStart = 1300000000) {
        chain.AddRoot(0, nTimeStart, nPowLimitCompact, testchain::SyntheticHash(0, 0x600dc4a1));
        chain.InstallAsBestChain(chain.Last());
    }

    // A block of vtx on the tip, a minute after it, made the tip; its entry carries the block's
    // hash and merkle root.
    CBlock AddBlock(std::vector<CTransaction> vtx) {
        CBlock block;
        block.vtx = std::move(vtx);
        block.hashPrevBlock = chain.Last()->GetBlockHash();
        block.nTime = chain.Last()->nTime + 60;
        block.nBits = nPowLimitCompact;
        block.hashMerkleRoot = block.ComputeMerkleTree();
        const uint256 hash = block.GetHash();
        CBlockIndexEntry* pindex = chain.Add(block.nTime, block.nBits, nullptr, &hash);
        block.CopyHeaderTo(*pindex);
        chain.InstallAsBestChain(pindex);
        return block;
    }
    // nCount entries without transactions on the tip.
    void Extend(int nCount) {
        chain.Extend(nCount, 60, nPowLimitCompact);
        chain.InstallAsBestChain(chain.Last());
    }
    // Makes the entry at nHeight the tip again (a disconnection of everything above it).
    void RewindTo(int nHeight) { chain.InstallAsBestChain(chain.At(nHeight)); }
};

// The records of a wallet file, read through a handle of their own (closed before returning).
class CFileRecords {
public:
    explicit CFileRecords(const std::string& strFile = "wallet.dat") {
        CWalletDB walletdb(strFile, "r");
        Dbc* pcursor = walletdb.OpenCursor();
        if (!pcursor) return;
        for (;;) {
            CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
            if (walletdb.ReadCursorRecord(pcursor, ssKey, ssValue, DB_NEXT) != 0) break;
            std::string strKind;
            ssKey >> strKind;
            mapRecords[strKind].emplace_back(ssKey.str(), ssValue.str());
        }
        pcursor->close();
    }

    size_t Count(const std::string& strKind) const {
        const auto it = mapRecords.find(strKind);
        return it == mapRecords.end() ? 0 : it->second.size();
    }
    // Every record of the kind: the rest of its key and its value, each decoded as K and T.
    template <typename K, typename T>
    std::map<K, T> All(const std::string& strKind) const {
        std::map<K, T> mapOut;
        const auto it = mapRecords.find(strKind);
        if (it == mapRecords.end()) return mapOut;
        for (const auto& [strKey, strValue] : it->second) {
            CDataStream ssKey(strKey.data(), strKey.data() + strKey.size(), SERIAL_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(strValue.data(), strValue.data() + strValue.size(), SERIAL_DISK, CLIENT_VERSION_NUMBER);
            K key;
            T value;
            ssKey >> key;
            ssValue >> value;
            mapOut.emplace(std::move(key), std::move(value));
        }
        return mapOut;
    }
    // The value of a record whose key is its kind alone.
    template <typename T>
    T Single(const std::string& strKind) const {
        const std::string& strValue = mapRecords.at(strKind).at(0).second;
        CDataStream ssValue(strValue.data(), strValue.data() + strValue.size(), SERIAL_DISK, CLIENT_VERSION_NUMBER);
        T value;
        ssValue >> value;
        return value;
    }

    // Kind -> (rest of the key, value) as serialized.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> mapRecords;
};

// A wallet with one compressed key over a fabricated chain, on the main network. The wallet
// file exists; -keypool is small and -flushwallet off.
class CWalletTest : public testchain::CChainTest {
protected:
    std::unique_ptr<CFabricatedChain> pchain;
    std::unique_ptr<CWallet> pwallet;
    CKey key;
    CScript scriptPayToKey;

    void SetUp() override {
        CChainTest::SetUp();
        SetOption("-keypool", "3");
        SetOption("-flushwallet", "0");
        { CWalletDB walletdb("wallet.dat", "cr+"); }
        pwallet = std::make_unique<CWallet>("wallet.dat");
        key.MakeNewKey(true);
        ASSERT_TRUE(pwallet->AddKey(key));
        AssignDestination(scriptPayToKey, key.GetPubKey().ComputeKeyID());
        LOCK(cs_main);
        pchain = std::make_unique<CFabricatedChain>();
    }
    void TearDown() override {
        pwallet.reset();
        dbEnvironment.Close();
        nMinInput = DEFAULT_MIN_INPUT;
        {
            LOCK(cs_main);
            pchain.reset();
        }
        CChainTest::TearDown();
    }

    // A coinbase paying nValue to the wallet's key, unique by nSalt.
    CTransaction Coinbase(int64_t nValue, uint32_t nSalt) const {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(), CScript() << CBigNum(static_cast<int64_t>(nSalt) + 1).ToByteVector() << OP_0);
        tx.vout.emplace_back(nValue, scriptPayToKey);
        return tx;
    }
    // A payment into the wallet from an outpoint that no wallet holds, one output per value.
    CTransaction Payment(const std::vector<int64_t>& vValues, uint32_t nSalt = 0) const {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(0xfeed0000u + nSalt), 0), CScript() << OP_1);
        for (int64_t nValue : vValues) tx.vout.emplace_back(nValue, scriptPayToKey);
        return tx;
    }
    // A transaction spending the outputs n of txPrev into vout; unsigned (the wallet's bookkeeping
    // never checks signatures).
    static CTransaction Spend(const CTransaction& txPrev, const std::vector<uint32_t>& vn, std::vector<CTxOut> vout) {
        CTransaction tx;
        for (uint32_t n : vn) tx.vin.emplace_back(COutPoint(txPrev.GetId(), n), CScript() << OP_1);
        tx.vout = std::move(vout);
        return tx;
    }
    // A script paying a key no wallet holds.
    static CScript ForeignScript() {
        CKey keyForeign;
        keyForeign.MakeNewKey(true);
        CScript script;
        AssignDestination(script, keyForeign.GetPubKey().ComputeKeyID());
        return script;
    }

    // Adds tx to the wallet the way the chain offers it: in pblock when given, else unconfirmed.
    CWalletTx& Add(const CTransaction& tx, CBlock* pblock = nullptr) {
        LOCK2(cs_main, pwallet->cs_wallet);
        CWalletTx wtx(pwallet.get(), tx);
        if (pblock) wtx.SetMerkleBranch(pblock);
        EXPECT_TRUE(pwallet->AddToWallet(wtx));
        return pwallet->mapWallet.at(tx.GetId());
    }
    // A block of vtx on the fabricated tip; every transaction of it that the wallet holds or that
    // concerns it is added with its branch.
    CBlock Mine(const std::vector<CTransaction>& vtx) {
        LOCK(cs_main);
        CBlock block = pchain->AddBlock(vtx);
        for (const CTransaction& tx : vtx) pwallet->AddToWalletIfMine(tx, &block, true);
        return block;
    }
    void Extend(int nCount) {
        LOCK(cs_main);
        pchain->Extend(nCount);
    }
};

// A node on the committed fixture chains, for wallets that hold the fixture's keys.
class CFixtureWalletTest : public testnode::CNodeTest {
protected:
    // A wallet on a fresh strFile holding the fixture keys named in vNames (every key when
    // empty), in memory only; not registered with the chain.
    static std::unique_ptr<CWallet> MakeWallet(const std::vector<std::string>& vNames,
                                               const std::string& strFile = "wallet.dat") {
        testmanifest::CManifest manifest;
        EXPECT_TRUE(manifest.Load("manifest.txt"));
        { CWalletDB walletdb(strFile, "cr+"); }
        auto pwallet = std::make_unique<CWallet>(strFile);
        for (const testmanifest::CKeyLine& line : manifest.vKeys) {
            if (!vNames.empty() && std::find(vNames.begin(), vNames.end(), line.strName) == vNames.end()) continue;
            CExportedSecret secret;
            EXPECT_TRUE(secret.SetString(line.strSecret));
            bool fCompressed = false;
            const CKeySecret vchSecret = secret.GetSecret(fCompressed);
            CKey key;
            key.SetSecret(vchSecret, fCompressed);
            EXPECT_TRUE(pwallet->CCryptoKeyStore::AddKey(key));
        }
        return pwallet;
    }
    // The main chain and the mature chain on it: heights 1 to 65.
    void ProcessExtendedChain() {
        ProcessMain(1, 45);
        for (int nHeight = 46; nHeight <= 65; nHeight++) ASSERT_TRUE(Process(fixtures.Mature(nHeight))) << nHeight;
    }
};

}  // namespace testwallet
