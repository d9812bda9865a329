#pragma once
// Used by the chain, net and rpc tests: a chain whose blocks are written to real block files and
// whose transactions are indexed in a real "blkindex.dat", signed payments from a key of the test's
// own, and a wallet that records what the chain calls on it.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/genesis.h"
#include "chain/mempool.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/encoding.h"
#include "keys/key.h"
#include "keys/keystore.h"
#include "keys/sign.h"
#include "keys/standard.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testchain.h"

namespace testtx {

// A wallet that answers GetDebit from a table of outpoints and logs every other call.
class CRecordingWallet : public CWalletInterface {
public:
    std::map<COutPoint, int64_t> mapDebits;
    std::vector<std::string> vCalls;

    int64_t GetDebit(const CTxIn& txin) const override {
        const auto it = mapDebits.find(txin.prevout);
        return it == mapDebits.end() ? 0 : it->second;
    }
    bool AddToWalletIfMine(const CTransaction& tx, CBlock* pblock, bool fUpdate, bool fFindBlock) override {
        vCalls.push_back("add " + tx.GetId().ToHex().substr(0, 10) + (pblock ? " block" : " noblock") +
                         (fUpdate ? " update" : "") + (fFindBlock ? " find" : ""));
        return true;
    }
    void SaveBestChain(const CChainLocator& locator) override {
        vCalls.push_back("bestchain " + std::to_string(locator.vBlockHashes.size()));
    }
    void NotifyTransactionUpdated(const uint256& hashTx) override {
        vCalls.push_back("updated " + hashTx.ToHex().substr(0, 10));
    }
    void PrintForBlock(const CBlock& block) override { vCalls.push_back("print " + std::to_string(block.vtx.size())); }
    void ResendWalletTransactions() override { vCalls.push_back("resend"); }
    std::optional<bool> IsTxCreatedHere(const uint256&) const override { return std::nullopt; }
};

// Transactions padded by one output script to an exact serialized size.
inline CTransaction PadToSize(CTransaction tx, size_t nBytes, int64_t nPadValue = COIN) {
    tx.vout.emplace_back(nPadValue, CScript());
    for (int i = 0; i < 4; i++) {
        const size_t nSize = GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        if (nSize == nBytes) break;
        CScript& script = tx.vout.back().scriptPubKey;
        const size_t nNew = script.size() + nBytes - nSize;
        script = CScript();
        script.insert(script.end(), nNew, static_cast<unsigned char>(OP_NOP));
    }
    EXPECT_EQ(GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION), nBytes);
    return tx;
}

// A data directory with "blkindex.dat", the main network, one key that every payment here pays
// to (pay-to-key-hash), and a best chain that starts at the main genesis block, stored and
// indexed like any other block (it is the one block here with real proof of work).
class CChainWithBlocksTest : public testchain::CChainTest {
protected:
    testchain::CTestChain chain;
    CBasicKeyStore keystore;
    CKey key;
    CScript scriptPayToKey;
    CBlock blockGenesis;

    void SetUp() override {
        CChainTest::SetUp();
        key.MakeNewKey(true);
        keystore.AddKey(key);
        AssignDestination(scriptPayToKey, key.GetPubKey().ComputeKeyID());

        LOCK(cs_main);
        blockGenesis = CreateGenesisBlock(false);
        StoreBlock(blockGenesis, nullptr);
    }
    void TearDown() override {
        {
            LOCK2(cs_main, mempool.cs);
            mempool.mapPoolTx.clear();
            mempool.mapSpenders.clear();
        }
        for (CWalletInterface* pwallet : std::vector<CWalletInterface*>(setpwalletRegistered.begin(), setpwalletRegistered.end()))
            DetachWallet(pwallet);
        dbEnvironment.Close();
        CChainTest::TearDown();
    }

    // Writes a block of vtx on top of the tip to the block files, indexes its transactions and
    // marks the outputs they spend, as block connection would, and makes it the tip (the block in
    // *pblockOut when given). The block has no proof of work: its transactions read back, its
    // header does not.
    CBlockIndexEntry* AddBlock(std::vector<CTransaction> vtx, CBlock* pblockOut = nullptr) {
        LOCK(cs_main);
        CBlock blockLocal;
        CBlock& block = pblockOut ? *pblockOut : blockLocal;
        block.SetEmpty();
        block.vtx = std::move(vtx);
        block.hashPrevBlock = chain.Last()->GetBlockHash();
        block.nTime = chain.Last()->nTime + 60;
        block.nBits = nPowLimitCompact;
        block.hashMerkleRoot = block.ComputeMerkleTree();
        return StoreBlock(block, chain.Last());
    }
    // Entries without blocks, to make the chain taller.
    CBlockIndexEntry* AddEmptyEntries(int nCount) {
        LOCK(cs_main);
        chain.Extend(nCount, 60, nPowLimitCompact);
        chain.InstallAsBestChain(chain.Last());
        return chain.Last();
    }

    // A coinbase of nValue to the key, unique by nSalt.
    CTransaction MakeCoinbase(int64_t nValue, uint32_t nSalt) const {
        CTransaction tx;
        const std::vector<unsigned char> vchSalt{static_cast<unsigned char>(nSalt), static_cast<unsigned char>(nSalt >> 8),
                                                 static_cast<unsigned char>(nSalt >> 16), static_cast<unsigned char>(nSalt >> 24)};
        tx.vin.emplace_back(COutPoint(), CScript() << vchSalt << OP_0);
        tx.vout.emplace_back(nValue, scriptPayToKey);
        return tx;
    }
    // A transaction that pays each value to the key from an outpoint that exists nowhere; good as
    // a previous transaction once it is in a block (its own inputs are never looked at again).
    CTransaction MakeFunding(const std::vector<int64_t>& vValues, uint32_t nSalt = 0) const {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(0xf00d0000u + nSalt), 0), CScript() << OP_1);
        for (int64_t nValue : vValues) tx.vout.emplace_back(nValue, scriptPayToKey);
        return tx;
    }
    // Spends the given outputs (each of the transaction it names) to the key with the given
    // values, every input signed.
    CTransaction MakeSpend(const std::vector<std::pair<const CTransaction*, uint32_t>>& vPrevouts,
                           const std::vector<int64_t>& vValues, uint32_t nLockTime = 0) const {
        CTransaction tx;
        for (const auto& [ptxPrev, n] : vPrevouts) tx.vin.emplace_back(COutPoint(ptxPrev->GetId(), n));
        for (int64_t nValue : vValues) tx.vout.emplace_back(nValue, scriptPayToKey);
        tx.nLockTime = nLockTime;
        for (unsigned int i = 0; i < tx.vin.size(); i++) EXPECT_TRUE(SignInput(keystore, *vPrevouts[i].first, tx, i));
        return tx;
    }

    // The index record of a transaction; a null record when there is none.
    static CTxIndexEntry ReadIndex(const uint256& hashTx) {
        CTxDB txdb("r");
        CTxIndexEntry txindex;
        if (!txdb.ReadTxIndex(hashTx, txindex)) txindex.SetNull();
        return txindex;
    }

private:
    CBlockIndexEntry* StoreBlock(CBlock& block, CBlockIndexEntry* pprev) {
        uint32_t nFile = 0, nBlockPos = 0;
        EXPECT_TRUE(block.WriteToDisk(nFile, nBlockPos));
        const uint256 hash = block.GetHash();
        CBlockIndexEntry* pindex = pprev ? chain.Add(block.nTime, block.nBits, pprev, &hash)
                                         : chain.AddRoot(0, block.nTime, block.nBits, hash);
        pindex->nFile = nFile;
        pindex->nBlockPos = nBlockPos;
        block.CopyHeaderTo(*pindex);

        CTxDB txdb("cr+");
        size_t nRemaining = GetSerializedSize(block, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        for (const CTransaction& tx : block.vtx) nRemaining -= GetSerializedSize(tx, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        uint32_t nTxPos = nBlockPos + static_cast<uint32_t>(nRemaining);
        for (const CTransaction& tx : block.vtx) {
            const CDiskTxPos pos(nFile, nBlockPos, nTxPos);
            if (!tx.IsCoinbase()) {
                for (const CTxIn& txin : tx.vin) {
                    CTxIndexEntry txindex;
                    if (!txdb.ReadTxIndex(txin.prevout.hash, txindex) || txin.prevout.n >= txindex.vSpent.size()) continue;
                    txindex.vSpent[txin.prevout.n] = pos;
                    EXPECT_TRUE(txdb.UpdateTxIndex(txin.prevout.hash, txindex));
                }
            }
            EXPECT_TRUE(txdb.InsertTxIndex(tx, pos));
            nTxPos += static_cast<uint32_t>(GetSerializedSize(tx, SERIAL_DISK, CLIENT_VERSION_NUMBER));
        }
        chain.InstallAsBestChain(pindex);
        return pindex;
    }
};

}  // namespace testtx
