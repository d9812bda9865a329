// Mines the fixtures that pin the chain's time switches and the checkpoint time rule, on top of
// the committed test chains (run after mkchain):
//
//     mkswitch DIR     reads DIR/testnet.dat and DIR/manifest.txt, writes DIR/testnet-switch.dat,
//                      DIR/main-early.dat and DIR/switch-manifest.txt
//
// testnet-switch.dat holds four competing blocks at height 36 on block 35 of testnet.dat (which
// is stamped 600 seconds before the pay-to-script-hash switch):
//   p2sh-before      one second before the switch; spends the pay-to-script-hash output of the
//                    "fanout" transaction with an input script that only pushes the redeem
//                    script: enough under the old rule, not under the strict one
//   p2sh-at          the same spend, stamped at the switch: refused
//   overwrite-at     at the switch; its coinbase is a byte-for-byte copy of an earlier unspent
//                    coinbase, which the overwrite rule only refuses strictly after the switch
//   overwrite-after  the same coinbase one second after the switch: refused
//   p2sh-sigops      at the switch; one transaction splits the coinbase of block 3 into 39
//                    pay-to-script-hash outputs whose redeem script is 520 OP_CHECKSIGs, the
//                    next spends all 39: 20,280 signature operations counted through the redeem
//                    scripts, though none in the block's own scripts
// main-early.dat holds two main-network blocks on the main genesis block:
//   main-early       stamped a minute before it: a side-chain block from before the last
//                    checkpoint once the main chain has grown
//   main-low-work    stamped at its very time with the limit's bits, easier than the genesis
//                    block's: less work than the checkpoint allows a side-chain block then
//
// switch-manifest.txt uses manifest.txt's block line: block FILE OFFSET HEIGHT HASH PREV KIND NAME.
// Every block is mined for real against the bits the rules require, like mkchain's.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/genesis.h"
#include "chain/params.h"
#include "chain/pow.h"
#include "chain/reward.h"
#include "core/bignum.h"
#include "core/globals.h"
#include "core/hash.h"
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
    std::fprintf(stderr, "mkswitch: %s\n", strMessage.c_str());
    std::exit(1);
}

std::map<std::string, std::string> ReadSecrets(const std::string& strPath) {
    std::map<std::string, std::string> mapSecrets;
    std::ifstream in(strPath);
    if (!in) Fail("can't read " + strPath);
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream ss(strLine);
        std::string strType, strName, strSecret;
        ss >> strType >> strName >> strSecret;
        if (strType == "key") mapSecrets[strName] = strSecret;
    }
    return mapSecrets;
}

CKey KeyFromSecret(const std::string& strSecret) {
    CExportedSecret secret;
    if (!secret.SetString(strSecret) || !secret.IsValid()) Fail("bad secret in manifest");
    bool fCompressed = false;
    const CKeySecret vchSecret = secret.GetSecret(fCompressed);
    CKey key;
    key.SetSecret(vchSecret, fCompressed);
    return key;
}

class CWriter {
public:
    explicit CWriter(const std::string& strDirIn) : strDir(strDirIn) {
        pManifest = platform::OpenFileOwnerOnly(strDir + "/switch-manifest.txt", "w");
        if (!pManifest) Fail("can't write switch-manifest.txt");
        std::fprintf(pManifest, "# Written by tools/mkswitch; see there for what each block is.\n");
    }
    ~CWriter() {
        for (auto& [strName, file] : mapFiles) std::fclose(file);
        std::fclose(pManifest);
    }

    // The block on pprev with its coinbase (given, or paying the reward for nFees to
    // scriptPayTo) and vtx, with the bits the rules require; mined.
    // nBits other than 0 replaces the required bits.
    CBlock Make(const CBlockIndexEntry* pprev, uint32_t nTime, const CTransaction* ptxCoinbase,
                const CScript& scriptPayTo, const std::vector<CTransaction>& vtx, int64_t nFees,
                const std::string& strTag, uint32_t nBits = 0) {
        const int nHeight = pprev->nChainHeight + 1;
        CBlock block;
        block.hashPrevBlock = pprev->GetBlockHash();
        block.nTime = nTime;
        block.nBits = nBits != 0 ? nBits : GetNextWorkRequired(pprev, nTime);
        if (ptxCoinbase) {
            block.vtx.push_back(*ptxCoinbase);
        } else {
            CTransaction txCoinbase;
            txCoinbase.vin.emplace_back(COutPoint());
            txCoinbase.vin[0].scriptSig = CScript()
                                          << CBigNum(nHeight).ToByteVector()
                                          << std::vector<unsigned char>(strTag.begin(), strTag.end());
            txCoinbase.vout.emplace_back(ComputeBlockReward(nHeight, nFees, block.hashPrevBlock),
                                         scriptPayTo);
            block.vtx.push_back(txCoinbase);
        }
        block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
        block.hashMerkleRoot = block.ComputeMerkleTree();
        std::fprintf(stderr, "mining %s ...", strTag.c_str());
        if (!tools::MineBlock(block)) Fail("no nonce");
        std::fprintf(stderr, " nonce %u\n", block.nNonce);
        if (!block.CheckBlock()) Fail("CheckBlock refuses " + strTag);
        return block;
    }

    void Write(const std::string& strFile, const CBlock& block, int nHeight, const std::string& strName) {
        std::FILE*& file = mapFiles[strFile];
        if (!file) file = platform::OpenFileOwnerOnly(strDir + "/" + strFile, "wb");
        if (!file) Fail("can't write " + strFile);
        CAutoFile out(file, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        out << pchMessageStart
            << static_cast<uint32_t>(GetSerializedSize(block, SERIAL_DISK, CLIENT_VERSION_NUMBER));
        const long nPos = std::ftell(file);
        out << block;
        out.release();
        std::fprintf(pManifest, "block %s %ld %d %s %s switch %s\n", strFile.c_str(), nPos, nHeight,
                     block.GetHash().ToHex().c_str(), block.hashPrevBlock.ToHex().c_str(), strName.c_str());
    }

private:
    std::string strDir;
    std::FILE* pManifest = nullptr;
    std::map<std::string, std::FILE*> mapFiles;
};

// Index entries for a chain of blocks, for the retarget rules.
class CEntries {
public:
    CBlockIndexEntry* Add(const CBlock& block, CBlockIndexEntry* pprev) {
        CBlockIndexEntry& entry = vEntries.emplace_back();
        entry.pprev = pprev;
        entry.nChainHeight = pprev ? pprev->nChainHeight + 1 : 0;
        block.CopyHeaderTo(entry);
        entry.pBlockHash = &mapIndex.emplace(block.GetHash(), &entry).first->first;
        return &entry;
    }

private:
    std::deque<CBlockIndexEntry> vEntries;
    BlockIndexMap mapIndex;
};

int Run(const std::string& strDir) {
    fPrintToConsole = true;
    CWriter writer(strDir);

    fTestNet = true;
    SelectNetworkParams(true);
    std::vector<CBlock> vMain;
    if (!tools::ReadBlockFile(strDir + "/testnet.dat", vMain)) Fail("can't read " + strDir + "/testnet.dat");
    if (vMain.size() < 45) Fail("testnet.dat holds fewer than 45 blocks");
    CEntries entries;
    CBlockIndexEntry* pindex = entries.Add(CreateGenesisBlock(true), nullptr);
    for (int nHeight = 1; nHeight <= 35; nHeight++) pindex = entries.Add(vMain[nHeight - 1], pindex);
    if (static_cast<int64_t>(pindex->nTime) != nP2SHSwitchTime - 600)
        Fail("block 35 is not 600 s before the switch");

    const std::map<std::string, std::string> mapSecrets = ReadSecrets(strDir + "/manifest.txt");
    CScript scriptRedeem;
    AssignMultisig(scriptRedeem, 1, {KeyFromSecret(mapSecrets.at("k1")), KeyFromSecret(mapSecrets.at("k2"))});
    CScript scriptPayTo;
    AssignDestination(scriptPayTo, KeyFromSecret(mapSecrets.at("k0")).GetPubKey().ComputeKeyID());

    // The fanout transaction of block 31: its output 1 pays to the redeem script's hash.
    const CTransaction& txFanOut = vMain[30].vtx.at(1);
    CScript scriptP2SH;
    AssignDestination(scriptP2SH, CScriptID(scriptRedeem));
    if (txFanOut.vout.at(1).scriptPubKey != scriptP2SH)
        Fail("fanout output 1 is not the expected script hash");
    CTransaction txSpend;
    txSpend.vin.emplace_back(COutPoint(txFanOut.GetId(), 1), CScript() << std::vector<unsigned char>(
                                                                 scriptRedeem.begin(), scriptRedeem.end()));
    txSpend.vout.emplace_back(txFanOut.vout[1].nValue - COIN, scriptPayTo);

    // The cheapest unspent coinbase below height 36 that the reward at 36 still covers (the
    // coinbases of blocks 1, 2 and 10 are spent on the main chain).
    const int64_t nReward36 = ComputeBlockReward(36, 0, pindex->GetBlockHash());
    const CTransaction* ptxCopied = nullptr;
    for (int nHeight = 3; nHeight <= 35; nHeight++) {
        if (nHeight == 10) continue;
        const CTransaction& tx = vMain[nHeight - 1].vtx[0];
        if (tx.GetValueOut() <= nReward36 && (!ptxCopied || tx.GetValueOut() < ptxCopied->GetValueOut()))
            ptxCopied = &tx;
    }
    if (!ptxCopied) Fail("no coinbase below the reward of height 36");

    const uint32_t nSwitch = static_cast<uint32_t>(nP2SHSwitchTime);
    writer.Write("testnet-switch.dat",
                 writer.Make(pindex, nSwitch - 1, nullptr, scriptPayTo, {txSpend}, COIN, "p2sh-before"), 36,
                 "p2sh-before");
    writer.Write("testnet-switch.dat",
                 writer.Make(pindex, nSwitch, nullptr, scriptPayTo, {txSpend}, COIN, "p2sh-at"), 36,
                 "p2sh-at");
    writer.Write("testnet-switch.dat",
                 writer.Make(pindex, nSwitch, ptxCopied, scriptPayTo, {}, 0, "overwrite-at"), 36,
                 "overwrite-at");
    writer.Write("testnet-switch.dat",
                 writer.Make(pindex, nSwitch + 1, ptxCopied, scriptPayTo, {}, 0, "overwrite-after"), 36,
                 "overwrite-after");

    // The coinbase of block 3 pays k0's key hash and is unspent on the main chain.
    const CTransaction& txCoinbase3 = vMain[2].vtx[0];
    if (txCoinbase3.vout.at(0).scriptPubKey != scriptPayTo) Fail("block 3's coinbase doesn't pay k0");
    CBasicKeyStore keystore;
    keystore.AddKey(KeyFromSecret(mapSecrets.at("k0")));
    const CScript scriptHeavy(std::vector<unsigned char>(520, OP_CHECKSIG));
    CScript scriptHeavyP2SH;
    AssignDestination(scriptHeavyP2SH, CScriptID(scriptHeavy));
    constexpr int nHeavyOutputs = 39;
    CTransaction txSplit;
    txSplit.vin.emplace_back(COutPoint(txCoinbase3.GetId(), 0));
    const int64_t nHeavyValue = (txCoinbase3.vout[0].nValue - COIN) / nHeavyOutputs;
    for (int i = 0; i < nHeavyOutputs; i++) txSplit.vout.emplace_back(nHeavyValue, scriptHeavyP2SH);
    if (!SignInput(keystore, txCoinbase3, txSplit, 0)) Fail("can't sign the split");
    CTransaction txHeavy;
    for (int i = 0; i < nHeavyOutputs; i++)
        txHeavy.vin.emplace_back(COutPoint(txSplit.GetId(), static_cast<uint32_t>(i)),
                                 CScript() << std::vector<unsigned char>(scriptHeavy.begin(), scriptHeavy.end()));
    txHeavy.vout.emplace_back(nHeavyValue * nHeavyOutputs - COIN, scriptPayTo);
    const int64_t nHeavyFees = txCoinbase3.vout[0].nValue - nHeavyValue * nHeavyOutputs + COIN;
    writer.Write("testnet-switch.dat",
                 writer.Make(pindex, nSwitch, nullptr, scriptPayTo, {txSplit, txHeavy}, nHeavyFees, "p2sh-sigops"),
                 36, "p2sh-sigops");

    fTestNet = false;
    SelectNetworkParams(false);
    CEntries entriesMain;
    const CBlock genesis = CreateGenesisBlock(false);
    CBlockIndexEntry* pgenesis = entriesMain.Add(genesis, nullptr);
    writer.Write("main-early.dat",
                 writer.Make(pgenesis, genesis.nTime - 60, nullptr, scriptPayTo, {}, 0, "main-early"), 1,
                 "main-early");
    if (genesis.nBits == nPowLimitCompact) Fail("the genesis block has the limit's bits");
    writer.Write("main-early.dat",
                 writer.Make(pgenesis, genesis.nTime, nullptr, scriptPayTo, {}, 0, "main-low-work", nPowLimitCompact),
                 1, "main-low-work");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return Run(argv[1]);
    std::fprintf(stderr, "usage: mkswitch DIR\n");
    return 2;
}
