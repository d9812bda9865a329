#include "chain/blocktemplate.h"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "chain/accept.h"
#include "chain/blockindex.h"
#include "chain/mempool.h"
#include "chain/merkletx.h"
#include "chain/params.h"
#include "chain/pow.h"
#include "chain/reservekey.h"
#include "chain/reward.h"
#include "chain/txcheck.h"
#include "chain/txdb.h"
#include "chain/txinputs.h"
#include "chain/walletiface.h"
#include "core/bignum.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/serialize.h"
#include "core/uint256.h"

uint64_t nCurrentBlockTx = 0;
uint64_t nCurrentBlockSize = 0;
std::atomic<int64_t> nTemplateLockMicros{0};
CScript scriptCoinbaseFlags;

namespace {

// The parent that AdvanceExtraNonce saw last. Miner threads call it without cs_main and the RPC
// work commands with it, so the compare-and-reset has a lock of its own.
std::mutex mutexExtraNonce;
uint256 hashPrevBlockExtraNonce;

// A script number: the small-number opcodes for 1 to 16 (0 is the empty push, OP_0), otherwise
// the shortest data push of its big-number bytes.
void PushScriptNumber(CScript& script, int64_t n) {
    if (n >= 1 && n <= 16)
        script << static_cast<unsigned int>(OP_1 + (n - 1));
    else
        script << CBigNum(n).ToByteVector();
}

// Stays on in release builds: a coinbase script above the limit makes a block every node refuses.
[[noreturn]] void FailCoinbaseScriptSize() {
    DebugPrintf("AdvanceExtraNonce() : assertion \"pblock->vtx[0].vin[0].scriptSig.size() <= 100\" failed\n");
    std::fprintf(stderr, "Assertion failed: pblock->vtx[0].vin[0].scriptSig.size() <= 100, file main\n");
    std::abort();
}

void ReverseWordBytes(unsigned char* p, size_t nWords) {
    for (size_t i = 0; i < nWords; i++, p += 4) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
}

// The spent marks a candidate's ConnectInputs may leave in the test pool, with what the pool held
// for those ids before, so a candidate that fails is taken out again without copying the pool.
class CTestPoolUndo {
public:
    CTestPoolUndo(TxTestPool& mapTestPoolIn, const CTransaction& tx) : mapTestPool(mapTestPoolIn) {
        for (const CTxIn& txin : tx.vin) {
            const uint256& hash = txin.prevout.hash;
            if (mapSaved.count(hash)) continue;
            const auto it = mapTestPool.find(hash);
            mapSaved.emplace(hash, it == mapTestPool.end() ? std::nullopt : std::optional(it->second));
        }
    }
    void Restore() {
        for (auto& [hash, entry] : mapSaved) {
            if (entry)
                mapTestPool[hash] = std::move(*entry);
            else
                mapTestPool.erase(hash);
        }
    }

private:
    TxTestPool& mapTestPool;
    std::map<uint256, std::optional<CTxIndexEntry>> mapSaved;
};

}  // namespace

void COrphan::Print() const {
    DebugPrintf("COrphan(hash=%s, dPriority=%.1f)\n", HashPrefix(ptx->GetId(), 10).c_str(), dPriority);
    for (const uint256& hash : setDependsOn)
        DebugPrintf("   setDependsOn %s\n", HashPrefix(hash, 10).c_str());
}

namespace {

// Fills the template with pool transactions (after its coinbase) and returns their fees.
// Requires cs_main and the pool's lock.
int64_t SelectPoolTransactions(CBlock& block, const CBlockIndexEntry* pindexPrev) {
    int64_t nFees = 0;
    CTxDB txdb("r");
    const bool fPrintPriority = fDebug && GetBoolOption("-printpriority", false);

    // Pool transactions that wait for others, and who waits for whom.
    std::list<COrphan> vOrphan;
    std::map<uint256, std::vector<COrphan*>> mapDependers;
    // Ordered by -priority; equal keys keep their insertion order.
    std::multimap<double, CTransaction*> mapPriority;
    // Confirmations by block position: each block's header is read (and its proof of work
    // hashed) once per template, not once per input it holds. Nothing changes them under the lock.
    std::map<std::pair<uint32_t, uint32_t>, int> mapConfirmations;

    for (auto& [hashTx, tx] : mempool.mapPoolTx) {
        if (tx.IsCoinbase() || !IsFinalAt(tx)) continue;

        COrphan* porphan = nullptr;
        double dPriority = 0;
        for (const CTxIn& txin : tx.vin) {
            CTransaction txPrev;
            CTxIndexEntry txindex;
            if (!ReadTransactionFromDisk(txPrev, txdb, txin.prevout, txindex)) {
                // Its parent is in no stored block: it waits in the pool itself.
                if (!porphan) porphan = &vOrphan.emplace_back(&tx);
                mapDependers[txin.prevout.hash].push_back(porphan);
                porphan->setDependsOn.insert(txin.prevout.hash);
                continue;
            }
            const int64_t nValueIn = txPrev.vout[txin.prevout.n].nValue;
            const auto posBlock = std::make_pair(txindex.pos.nFile, txindex.pos.nBlockPos);
            auto itConf = mapConfirmations.find(posBlock);
            if (itConf == mapConfirmations.end()) itConf = mapConfirmations.emplace(posBlock, GetConfirmations(txindex)).first;
            const int nConf = itConf->second;
            dPriority += static_cast<double>(nValueIn) * nConf;
            if (fPrintPriority)
                DebugPrintf("priority     nValueIn=%-12" PRId64 " nConf=%-5d dPriority=%-20.1f\n", nValueIn, nConf,
                            dPriority);
        }
        dPriority /= static_cast<double>(GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION));

        if (porphan)
            porphan->dPriority = dPriority;
        else
            mapPriority.emplace(-dPriority, &tx);

        if (fPrintPriority) {
            DebugPrintf("priority %-20.1f %s\n%s", dPriority, HashPrefix(hashTx, 10).c_str(),
                        tx.ToString().c_str());
            if (porphan) porphan->Print();
            DebugPrintf("\n");
        }
    }

    uint64_t nBlockSize = nTemplateStartSize;
    uint64_t nBlockTx = 0;
    unsigned int nBlockSigOps = nTemplateStartSigOps;
    TxTestPool mapTestPool;
    while (!mapPriority.empty()) {
        const double dPriority = -mapPriority.begin()->first;
        CTransaction& tx = *mapPriority.begin()->second;
        mapPriority.erase(mapPriority.begin());

        const uint64_t nTxSize = GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        if (nBlockSize + nTxSize >= nTemplateSizeLimit) continue;

        unsigned int nTxSigOps = CountSigOps(tx);
        if (nBlockSigOps + nTxSigOps >= nTemplateSigOpLimit) continue;

        const bool fAllowFree = nBlockSize + nTxSize < nTemplateFreeSize || dPriority > dFreePriorityThreshold;
        const int64_t nMinFee = MinimumFee(tx, static_cast<int64_t>(nBlockSize), fAllowFree);

        // Fetching only reads the test pool; connecting writes spent marks into it, which the
        // undo record takes out again when the candidate is dropped.
        FetchedInputs mapInputs;
        bool fInvalid = false;
        if (!FetchInputs(tx, txdb, mapTestPool, false, true, mapInputs, fInvalid)) continue;

        const int64_t nTxFees = ComputeValueIn(tx, mapInputs) - tx.GetValueOut();
        if (nTxFees < nMinFee) continue;

        nTxSigOps += CountP2SHSigOps(tx, mapInputs);
        if (nBlockSigOps + nTxSigOps >= nTemplateSigOpLimit) continue;

        CTestPoolUndo undo(mapTestPool, tx);
        if (!ConnectInputs(tx, std::move(mapInputs), mapTestPool, posMemPoolTx, pindexPrev, false, true, true)) {
            undo.Restore();
            continue;
        }
        const uint256 hashTx = tx.GetId();
        mapTestPool[hashTx] = CTxIndexEntry(posMemPoolTx, tx.vout.size());

        block.vtx.push_back(tx);
        nBlockSize += nTxSize;
        ++nBlockTx;
        nBlockSigOps += nTxSigOps;
        nFees += nTxFees;

        // Release the transactions that waited for this one and nothing else.
        const auto itDependers = mapDependers.find(hashTx);
        if (itDependers != mapDependers.end()) {
            for (COrphan* porphan : itDependers->second) {
                if (porphan->setDependsOn.empty()) continue;
                porphan->setDependsOn.erase(hashTx);
                if (porphan->setDependsOn.empty()) mapPriority.emplace(-porphan->dPriority, porphan->ptx);
            }
        }
    }

    nCurrentBlockTx = nBlockTx;
    nCurrentBlockSize = nBlockSize;
    DebugPrintf("CreateNewBlock(): total size %lu\n", static_cast<unsigned long>(nBlockSize));
    return nFees;
}

}  // namespace

std::unique_ptr<CBlock> CreateNewBlock(CReserveKey& reservekey) {
    const CBlockIndexEntry* pindexPrev = pindexTip;

    auto pblock = std::make_unique<CBlock>();
    pblock->nVersion = 1;
    CTransaction txNew;
    txNew.vin.emplace_back(COutPoint());
    txNew.vout.emplace_back();
    txNew.vout[0].scriptPubKey << reservekey.GetReservedKey().Raw() << OP_CHECKSIG;
    pblock->vtx.push_back(txNew);

    int64_t nFees = 0;
    {
        LOCK2(cs_main, mempool.cs);
        const auto timeLocked = std::chrono::steady_clock::now();
        nFees = SelectPoolTransactions(*pblock, pindexPrev);
        nTemplateLockMicros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timeLocked).count();
    }

    pblock->vtx[0].vout[0].nValue = ComputeBlockReward(pindexPrev->nChainHeight + 1, nFees, pindexPrev->GetBlockHash());

    pblock->hashPrevBlock = pindexPrev->GetBlockHash();
    pblock->hashMerkleRoot = pblock->ComputeMerkleTree();
    RefreshBlockTime(*pblock, pindexPrev);
    pblock->nBits = GetNextWorkRequired(pindexPrev, pblock->nTime);
    pblock->nNonce = 0;
    return pblock;
}

void AdvanceExtraNonce(CBlock& block, const CBlockIndexEntry* pindexPrev, unsigned int& nExtraNonce) {
    {
        std::lock_guard<std::mutex> lock(mutexExtraNonce);
        if (hashPrevBlockExtraNonce != block.hashPrevBlock) {
            nExtraNonce = 0;
            hashPrevBlockExtraNonce = block.hashPrevBlock;
        }
    }
    ++nExtraNonce;

    CScript& scriptSig = block.vtx[0].vin[0].scriptSig;
    scriptSig = CScript();
    PushScriptNumber(scriptSig, block.nTime);
    scriptSig << CBigNum(nExtraNonce).ToByteVector();
    scriptSig.insert(scriptSig.end(), scriptCoinbaseFlags.begin(), scriptCoinbaseFlags.end());
    if (scriptSig.size() > nCoinbaseScriptMaxSize) FailCoinbaseScriptSize();

    block.hashMerkleRoot = block.ComputeMerkleTree();
}

void RefreshBlockTime(CBlock& block, const CBlockIndexEntry* pindexPrev) {
    block.nTime = static_cast<uint32_t>(std::max(pindexPrev->GetMedianTimePast() + 1, GetNetworkTime()));
    if (fTestNet) block.nBits = GetNextWorkRequired(pindexPrev, block.nTime);
}

unsigned int PadHashBlocks(unsigned char* pBuffer, unsigned int nLength) {
    const unsigned int nBlocks = 1 + (nLength + 8) / 64;
    unsigned char* pEnd = pBuffer + 64 * nBlocks;
    std::memset(pBuffer + nLength, 0, 64 * nBlocks - nLength);
    pBuffer[nLength] = 0x80;
    const uint32_t nBits = nLength * 8;
    pEnd[-1] = static_cast<unsigned char>(nBits);
    pEnd[-2] = static_cast<unsigned char>(nBits >> 8);
    pEnd[-3] = static_cast<unsigned char>(nBits >> 16);
    pEnd[-4] = static_cast<unsigned char>(nBits >> 24);
    return nBlocks;
}

void Sha256Compress(uint32_t* pOutState, const uint32_t* pBlock, const uint32_t* pInState) {
    unsigned char data[64];
    for (int i = 0; i < 16; i++) {
        const uint32_t n = pBlock[i];
        data[4 * i + 0] = static_cast<unsigned char>(n >> 24);
        data[4 * i + 1] = static_cast<unsigned char>(n >> 16);
        data[4 * i + 2] = static_cast<unsigned char>(n >> 8);
        data[4 * i + 3] = static_cast<unsigned char>(n);
    }
    // The library's compression is the one call that takes a preset state; it is marked
    // deprecated in favour of the whole-message interface, which can't start mid-message.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    for (int i = 0; i < 8; i++) ctx.h[i] = pInState[i];
    SHA256_Transform(&ctx, data);
#pragma GCC diagnostic pop
    for (int i = 0; i < 8; i++) pOutState[i] = ctx.h[i];
}

void PrepareWorkBuffers(const CBlock& block, unsigned char* pMidstate, unsigned char* pData, unsigned char* pHash1) {
    // Header and its padding (128 bytes), then the hash area and its padding (64 bytes).
    alignas(16) unsigned char area[240] = {};
    unsigned char* pHashArea = area + CBlock::HEADER_SIZE + 64;
    const auto header = block.GetHeaderBytes();
    std::memcpy(area, header.data(), header.size());
    PadHashBlocks(area, CBlock::HEADER_SIZE);
    PadHashBlocks(pHashArea, 32);
    ReverseWordBytes(area, sizeof(area) / 4);

    static constexpr uint32_t vInitState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint32_t vBlock[16];
    std::memcpy(vBlock, area, sizeof(vBlock));
    uint32_t vMidstate[8];
    Sha256Compress(vMidstate, vBlock, vInitState);

    std::memcpy(pMidstate, vMidstate, sizeof(vMidstate));
    std::memcpy(pData, area, 128);
    std::memcpy(pHash1, pHashArea, 64);
}

bool CheckMinedBlock(CBlock& block, CWalletInterface& wallet, CReserveKey& reservekey) {
    const uint256 hashProof = block.GetProofHash();
    const uint256 hashTarget = CBigNum().SetCompactBits(block.nBits).ToUint256();
    if (hashProof > hashTarget) return false;

    DebugPrintf("HalvaneMiner:\n");
    DebugPrintf("proof-of-work found  \n  hash: %s  \ntarget: %s\n", hashProof.ToHex().c_str(),
                hashTarget.ToHex().c_str());
    block.Print();
    DebugPrintf("generated %s\n", FormatAmount(block.vtx[0].vout[0].nValue).c_str());

    LOCK(cs_main);
    if (block.hashPrevBlock != hashBestChain) return LogError("HalvaneMiner : generated block is stale");

    reservekey.KeepKey();
    wallet.StartTrackingPeerRequests(block.GetHash());
    if (!ProcessBlock(nullptr, &block)) return LogError("HalvaneMiner : ProcessBlock, block not accepted");
    return true;
}
