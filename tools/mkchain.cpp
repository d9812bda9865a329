// Mines the fixture chains of the unit tests with the node's own rules, on every core.
//
//     mkchain genesis          mines the nonces of both genesis blocks and prints them
//     mkchain fixtures DIR     writes the block files and manifest.txt of tests/data/chains
//     mkchain mature DIR       reads DIR/testnet.dat, writes DIR/testnet-mature.dat and
//                              DIR/mature-manifest.txt (run after fixtures and mkswitch)
//
// Every block must carry real proof of work (about 2^20 scrypt hashes at the limit), so the
// fixtures are mined once and committed rather than mined while tests run. Nothing here loosens
// a rule: bits come from GetNextWorkRequired, rewards from ComputeBlockReward, signatures from
// the signing code, and each block is one the node must accept, or must refuse for the reason
// its manifest line names.
//
// The fixtures (block files in the node's own entry format, with the network's start bytes):
//   testnet.dat          test network, heights 1 to 45 on the test genesis block; coinbases pay
//                        the manifest's keys; matured coinbases are spent into pay-to-key-hash,
//                        pay-to-script-hash (1-of-2 multisig) and bare 2-of-2 multisig outputs,
//                        which are spent after the pay-to-script-hash switch (block 36 is stamped
//                        at the switch time)
//   testnet-branch.dat   heights 43 to 47 on block 42: overtakes the main chain
//   testnet-invalid.dat  height 46 on block 45, each with valid proof of work and one fault
//   main.dat             main network, heights 1 to 3 on the main genesis block
//   bench-1000tx.dat     one main-network block of 1,000 transactions that passes CheckBlock
//   testnet-mature.dat   heights 46 to 65 on block 45 of testnet.dat, coinbases only, paying the
//                        same keys in the same pattern: the coinbases of blocks 1 to 6 are at
//                        least 60 blocks deep at its tip, so wallets hold coins they may spend;
//                        written apart so that the branch still overtakes testnet.dat's chain
//
// manifest.txt, one record per line, fields separated by blanks:
//   key NAME SECRET PUBKEY               exported secret (test network) and public key in hex
//   block FILE OFFSET HEIGHT HASH PREV KIND [REASON]
//                                        OFFSET is the block position (entry start + 8); KIND is
//                                        main, branch, invalid, mainnet, bench or mature
//                                        (mature lines are in mature-manifest.txt; the keys
//                                        that the coinbases pay are those of manifest.txt)
//   tx NAME TXID BLOCKHASH               transactions tests refer to

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/genesis.h"
#include "chain/params.h"
#include "chain/pow.h"
#include "chain/reward.h"
#include "chain/txcheck.h"
#include "core/bignum.h"
#include "core/globals.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/streams.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "keys/keystore.h"
#include "keys/scrypt.h"
#include "keys/sign.h"
#include "keys/standard.h"
#include "platform/files.h"
#include "tools/fixturefile.h"
#include "tools/mining.h"

namespace {

[[noreturn]] void Fail(const std::string& strMessage) {
    std::fprintf(stderr, "mkchain: %s\n", strMessage.c_str());
    std::exit(1);
}

int MineGenesis() {
    for (bool fTest : {false, true}) {
        CBlock block = CreateGenesisBlock(fTest);
        block.nNonce = 0;
        if (!tools::MineBlock(block)) return 1;
        std::printf("%s: time %u nonce %u\n  hash 0x%s\n  merkle 0x%s\n  proof %s\n", fTest ? "test" : "main",
                    block.nTime, block.nNonce, block.GetHash().ToHex().c_str(), block.hashMerkleRoot.ToHex().c_str(),
                    block.GetProofHash().ToHex().c_str());
    }
    return 0;
}

// A key made from a fixed text, so that a new run pays the same keys.
CKey MakeKey(const std::string& strName, bool fCompressed) {
    const uint256 hash = Hash256(std::string("mkchain fixture key ") + strName);
    CKeySecret vchSecret(hash.begin(), hash.end());
    CKey key;
    key.SetSecret(vchSecret, fCompressed);
    return key;
}

CScript PayToKeyHash(const CKey& key) {
    CScript script;
    AssignDestination(script, key.GetPubKey().ComputeKeyID());
    return script;
}

CScript PayToKey(const CKey& key) { return CScript() << key.GetPubKey().Raw() << OP_CHECKSIG; }

CScript PayToScriptHash(const CScript& scriptRedeem) {
    CScript script;
    AssignDestination(script, CScriptID(Hash160(scriptRedeem)));
    return script;
}

CScript Multisig(int nRequired, const std::vector<CKey>& vKeys) {
    CScript script;
    AssignMultisig(script, nRequired, vKeys);
    return script;
}

// An output of an earlier transaction, with what it is worth.
struct CCoin {
    CTransaction tx;
    uint32_t n;
    int64_t Value() const { return tx.vout.at(n).nValue; }
};

// Block index entries of the mined blocks (for GetNextWorkRequired) and the output file.
class CFixtureWriter {
public:
    CBasicKeyStore keystore;
    std::string strDir;
    std::FILE* pManifest = nullptr;

    explicit CFixtureWriter(const std::string& strDirIn, const std::string& strManifest = "manifest.txt")
        : strDir(strDirIn) {
        pManifest = platform::OpenFileOwnerOnly(strDir + "/" + strManifest, "w");
        if (!pManifest) Fail("can't write " + strDir + "/" + strManifest);
        std::fprintf(pManifest, "# Written by tools/mkchain; see there for the format.\n");
    }
    ~CFixtureWriter() {
        for (auto& [strName, file] : mapFiles) std::fclose(file);
        std::fclose(pManifest);
    }

    CBlockIndexEntry* AddRoot(const CBlock& block) { return Link(block, nullptr); }
    // Indexes a block written earlier, without listing it again.
    CBlockIndexEntry* Follow(const CBlock& block, CBlockIndexEntry* pprev) { return Link(block, pprev); }

    void AddKey(const std::string& strName, const CKey& key) {
        keystore.AddKey(key);
        bool fCompressed = false;
        const CKeySecret vchSecret = key.GetSecret(fCompressed);
        std::fprintf(pManifest, "key %s %s %s\n", strName.c_str(), CExportedSecret(vchSecret, fCompressed).ToString().c_str(),
                     HexEncode(key.GetPubKey().Raw()).c_str());
    }

    void NoteTx(const std::string& strName, const CTransaction& tx, const CBlock& block) {
        std::fprintf(pManifest, "tx %s %s %s\n", strName.c_str(), tx.GetId().ToHex().c_str(), block.GetHash().ToHex().c_str());
    }

    // A transaction spending the coins (signed by the store) into the outputs.
    CTransaction Spend(const std::vector<CCoin>& vCoins, const std::vector<CTxOut>& vOut) {
        CTransaction tx;
        for (const CCoin& coin : vCoins) tx.vin.emplace_back(COutPoint(coin.tx.GetId(), coin.n));
        tx.vout = vOut;
        for (unsigned int i = 0; i < vCoins.size(); i++)
            if (!SignInput(keystore, vCoins[i].tx, tx, i)) Fail("signing failed");
        return tx;
    }

    // A block on pprev at nTime: a coinbase paying scriptPayTo the reward (plus nExtraReward)
    // for fees nFees, then vtx. Bits from GetNextWorkRequired; mined unless fBadMerkle, which
    // mines it over a wrong root.
    CBlock MakeBlock(CBlockIndexEntry* pprev, uint32_t nTime, const CScript& scriptPayTo,
                     const std::vector<CTransaction>& vtx, int64_t nFees, const std::string& strTag,
                     int64_t nExtraReward = 0, bool fBadMerkle = false) {
        const int nHeight = pprev->nChainHeight + 1;
        CBlock block;
        block.hashPrevBlock = pprev->GetBlockHash();
        block.nTime = nTime;
        block.nBits = GetNextWorkRequired(pprev, nTime);
        CTransaction txCoinbase;
        txCoinbase.vin.emplace_back(COutPoint());
        txCoinbase.vin[0].scriptSig = CScript() << CBigNum(nHeight).ToByteVector()
                                                << std::vector<unsigned char>(strTag.begin(), strTag.end());
        txCoinbase.vout.emplace_back(ComputeBlockReward(nHeight, nFees, block.hashPrevBlock) + nExtraReward, scriptPayTo);
        block.vtx.push_back(txCoinbase);
        block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
        block.hashMerkleRoot = block.ComputeMerkleTree();
        if (fBadMerkle) block.hashMerkleRoot.begin()[0] ^= 1;
        std::fprintf(stderr, "mining %s height %d ...", strTag.c_str(), nHeight);
        if (!tools::MineBlock(block)) Fail("no nonce");
        std::fprintf(stderr, " nonce %u\n", block.nNonce);
        return block;
    }

    // Appends the block to FILE as a block-file entry and lists it; valid kinds are indexed.
    CBlockIndexEntry* Write(const std::string& strFile, const CBlock& block, CBlockIndexEntry* pprev,
                            const std::string& strKind, const std::string& strReason = "") {
        std::FILE*& file = mapFiles[strFile];
        if (!file) file = platform::OpenFileOwnerOnly(strDir + "/" + strFile, "wb");
        if (!file) Fail("can't write " + strFile);
        CAutoFile out(file, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        out << pchMessageStart << static_cast<uint32_t>(GetSerializedSize(block, SERIAL_DISK, CLIENT_VERSION_NUMBER));
        const long nPos = std::ftell(file);
        out << block;
        out.release();
        const int nHeight = pprev ? pprev->nChainHeight + 1 : 0;
        std::fprintf(pManifest, "block %s %ld %d %s %s %s%s%s\n", strFile.c_str(), nPos, nHeight,
                     block.GetHash().ToHex().c_str(), block.hashPrevBlock.ToHex().c_str(), strKind.c_str(),
                     strReason.empty() ? "" : " ", strReason.c_str());
        return strKind == "invalid" ? nullptr : Link(block, pprev);
    }

private:
    CBlockIndexEntry* Link(const CBlock& block, CBlockIndexEntry* pprev) {
        CBlockIndexEntry& entry = vEntries.emplace_back();
        entry.pprev = pprev;
        entry.nChainHeight = pprev ? pprev->nChainHeight + 1 : 0;
        block.CopyHeaderTo(entry);
        entry.pBlockHash = &mapIndex.emplace(block.GetHash(), &entry).first->first;
        return &entry;
    }

    std::deque<CBlockIndexEntry> vEntries;
    BlockIndexMap mapIndex;
    std::map<std::string, std::FILE*> mapFiles;
};

// Checks what the node checks without a chain: every block mined here passes CheckBlock except
// the one whose fault is its merkle root.
void RequireCheckBlock(CBlock block, bool fExpected) {
    if (block.CheckBlock() != fExpected) Fail("CheckBlock disagrees for " + block.GetHash().ToHex());
}

uint32_t TestTime(int nHeight) { return static_cast<uint32_t>(nP2SHSwitchTime + (nHeight - 36) * 600); }

std::vector<CKey> TestKeys() {
    return {MakeKey("0", false), MakeKey("1", true), MakeKey("2", true), MakeKey("3", true), MakeKey("4", true)};
}

// Odd heights pay to a key hash, even ones to the key itself.
CScript CoinbaseScript(const std::vector<CKey>& vKeys, int nHeight) {
    const CKey& key = vKeys[nHeight % 3];
    return nHeight % 2 ? PayToKeyHash(key) : PayToKey(key);
}

void WriteTestNetwork(CFixtureWriter& writer) {
    fTestNet = true;
    SelectNetworkParams(true);

    const std::vector<CKey> vKeys = TestKeys();
    for (size_t i = 0; i < vKeys.size(); i++) writer.AddKey("k" + std::to_string(i), vKeys[i]);
    const CScript scriptRedeem = Multisig(1, {vKeys[1], vKeys[2]});
    writer.keystore.AddCScript(scriptRedeem);
    const CScript scriptBareMultisig = Multisig(2, {vKeys[3], vKeys[4]});

    const CBlock genesis = CreateGenesisBlock(true);
    CBlockIndexEntry* pindex = writer.AddRoot(genesis);
    std::vector<CBlock> vMain(1, genesis);
    std::vector<CBlockIndexEntry*> vEntries(1, pindex);
    auto CoinbaseOf = [&](int nHeight) { return CCoin{vMain.at(nHeight).vtx[0], 0}; };

    CTransaction txFanOut, txE;
    for (int nHeight = 1; nHeight <= 45; nHeight++) {
        const CScript scriptPayTo = CoinbaseScript(vKeys, nHeight);
        std::vector<CTransaction> vtx;
        int64_t nFees = 0;
        std::vector<std::pair<std::string, size_t>> vNames;
        if (nHeight == 31) {
            // The first matured coinbase, split into the three kinds of output.
            const CCoin coin = CoinbaseOf(1);
            const int64_t nQuarter = coin.Value() / 4;
            txFanOut = writer.Spend({coin}, {CTxOut(nQuarter, PayToKeyHash(vKeys[3])),
                                             CTxOut(nQuarter, PayToScriptHash(scriptRedeem)),
                                             CTxOut(nQuarter, scriptBareMultisig)});
            nFees = coin.Value() - 3 * nQuarter;
            vtx.push_back(txFanOut);
            vNames.emplace_back("fanout", 1);
        } else if (nHeight == 32) {
            // A spend of an output of an earlier transaction of the same block.
            const CCoin coin = CoinbaseOf(2);
            const CTransaction tx1 = writer.Spend({coin}, {CTxOut(coin.Value() - COIN, PayToKeyHash(vKeys[4]))});
            const CTransaction tx2 = writer.Spend({CCoin{tx1, 0}}, {CTxOut(tx1.vout[0].nValue - COIN, PayToKeyHash(vKeys[0]))});
            nFees = 2 * COIN;
            vtx = {tx1, tx2};
            vNames = {{"inblock-parent", 1}, {"inblock-child", 2}};
        } else if (nHeight == 38) {
            // After the switch: each kind spent, the script hash under the strict rule.
            const char* vpszNames[] = {"spend-keyhash", "spend-scripthash", "spend-multisig"};
            for (uint32_t n = 0; n < 3; n++) {
                const CCoin coin{txFanOut, n};
                vtx.push_back(writer.Spend({coin}, {CTxOut(coin.Value() - COIN / 10, PayToKeyHash(vKeys[0]))}));
                nFees += COIN / 10;
                vNames.emplace_back(vpszNames[n], n + 1);
            }
        } else if (nHeight == 44) {
            // Left behind by the branch's reorganisation.
            const CCoin coin = CoinbaseOf(10);
            txE = writer.Spend({coin}, {CTxOut(coin.Value() - COIN, PayToKeyHash(vKeys[1]))});
            nFees = COIN;
            vtx.push_back(txE);
            vNames.emplace_back("reorg-dropped", 1);
        }
        CBlock block = writer.MakeBlock(pindex, TestTime(nHeight), scriptPayTo, vtx, nFees, "main");
        RequireCheckBlock(block, true);
        pindex = writer.Write("testnet.dat", block, pindex, "main");
        for (const auto& [strName, i] : vNames) writer.NoteTx(strName, block.vtx[i], block);
        vMain.push_back(block);
        vEntries.push_back(pindex);
    }

    // The branch leaves at 42 and ends one block higher than the main chain.
    CBlockIndexEntry* pbranch = vEntries.at(42);
    for (int nHeight = 43; nHeight <= 47; nHeight++) {
        CBlock block = writer.MakeBlock(pbranch, TestTime(nHeight) + 300, PayToKeyHash(vKeys[4]), {}, 0, "branch");
        RequireCheckBlock(block, true);
        pbranch = writer.Write("testnet-branch.dat", block, pbranch, "branch");
    }

    // Faults on top of the main tip, each the only fault of its block.
    CBlockIndexEntry* ptip = vEntries.at(45);
    const uint32_t nTime = TestTime(46);
    const CScript scriptPayTo = PayToKeyHash(vKeys[0]);
    {
        CBlock block = writer.MakeBlock(ptip, nTime, scriptPayTo, {}, 0, "reward-too-high", 1);
        RequireCheckBlock(block, true);
        writer.Write("testnet-invalid.dat", block, ptip, "invalid", "reward-too-high");
    }
    {
        // The coinbase of block 1 was spent in block 31.
        const CCoin coin = CoinbaseOf(1);
        const CTransaction tx = writer.Spend({coin}, {CTxOut(coin.Value() - COIN, scriptPayTo)});
        CBlock block = writer.MakeBlock(ptip, nTime, scriptPayTo, {tx}, COIN, "double-spend");
        RequireCheckBlock(block, true);
        writer.Write("testnet-invalid.dat", block, ptip, "invalid", "double-spend");
    }
    {
        CBlock block = writer.MakeBlock(ptip, nTime, scriptPayTo, {}, 0, "bad-merkle-root", 0, true);
        RequireCheckBlock(block, false);
        writer.Write("testnet-invalid.dat", block, ptip, "invalid", "bad-merkle-root");
    }
    {
        // Coinbase 12 is mature and unspent; one byte of the signature's r value is changed.
        const CCoin coin = CoinbaseOf(12);
        CTransaction tx = writer.Spend({coin}, {CTxOut(coin.Value() - COIN, scriptPayTo)});
        tx.vin[0].scriptSig[10] ^= 0x01;
        CBlock block = writer.MakeBlock(ptip, nTime, scriptPayTo, {tx}, COIN, "bad-signature");
        RequireCheckBlock(block, true);
        writer.Write("testnet-invalid.dat", block, ptip, "invalid", "bad-signature");
    }
    {
        // Coinbase 20 is 26 blocks below height 46.
        const CCoin coin = CoinbaseOf(20);
        const CTransaction tx = writer.Spend({coin}, {CTxOut(coin.Value() - COIN, scriptPayTo)});
        CBlock block = writer.MakeBlock(ptip, nTime, scriptPayTo, {tx}, COIN, "immature-coinbase");
        RequireCheckBlock(block, true);
        writer.Write("testnet-invalid.dat", block, ptip, "invalid", "immature-coinbase");
    }
}

void WriteMainNetwork(CFixtureWriter& writer) {
    fTestNet = false;
    SelectNetworkParams(false);
    const CKey key = MakeKey("0", false);

    const CBlock genesis = CreateGenesisBlock(false);
    CBlockIndexEntry* pindex = writer.AddRoot(genesis);
    for (int nHeight = 1; nHeight <= 3; nHeight++) {
        CBlock block = writer.MakeBlock(pindex, genesis.nTime + 60 * nHeight, PayToKeyHash(key), {}, 0, "mainnet");
        RequireCheckBlock(block, true);
        pindex = writer.Write("main.dat", block, pindex, "mainnet");
    }

    // 999 spends of outputs nobody has: context-free checks only.
    std::vector<CTransaction> vtx;
    for (uint32_t i = 0; i < 999; i++) {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(i + 1), 0));
        tx.vout.emplace_back(COIN, CScript() << OP_1);
        vtx.push_back(tx);
    }
    CBlockIndexEntry* pgenesis = pindex;
    while (pgenesis->pprev) pgenesis = pgenesis->pprev;
    CBlock block = writer.MakeBlock(pgenesis, genesis.nTime + 30, PayToKeyHash(key), vtx, 0, "bench");
    RequireCheckBlock(block, true);
    writer.Write("bench-1000tx.dat", block, pgenesis, "bench");
}

int WriteFixtures(const std::string& strDir) {
    // The rules log as they go; that goes to standard output rather than a data directory.
    fPrintToConsole = true;
    CFixtureWriter writer(strDir);
    WriteTestNetwork(writer);
    WriteMainNetwork(writer);
    return 0;
}

int WriteMatureChain(const std::string& strDir) {
    fPrintToConsole = true;
    fTestNet = true;
    SelectNetworkParams(true);
    std::vector<CBlock> vMain;
    if (!tools::ReadBlockFile(strDir + "/testnet.dat", vMain)) Fail("can't read " + strDir + "/testnet.dat");
    if (vMain.size() != 45) Fail("testnet.dat does not hold heights 1 to 45");

    CFixtureWriter writer(strDir, "mature-manifest.txt");
    CBlockIndexEntry* pindex = writer.AddRoot(CreateGenesisBlock(true));
    for (const CBlock& block : vMain) {
        if (block.hashPrevBlock != pindex->GetBlockHash()) Fail("testnet.dat is not one chain");
        pindex = writer.Follow(block, pindex);
    }
    const std::vector<CKey> vKeys = TestKeys();
    for (int nHeight = 46; nHeight <= 65; nHeight++) {
        CBlock block = writer.MakeBlock(pindex, TestTime(nHeight), CoinbaseScript(vKeys, nHeight), {}, 0, "mature");
        RequireCheckBlock(block, true);
        pindex = writer.Write("testnet-mature.dat", block, pindex, "mature");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "genesis") == 0) return MineGenesis();
    if (argc >= 3 && std::strcmp(argv[1], "fixtures") == 0) return WriteFixtures(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "mature") == 0) return WriteMatureChain(argv[2]);
    std::fprintf(stderr, "usage: mkchain genesis | mkchain fixtures DIR | mkchain mature DIR\n");
    return 2;
}
