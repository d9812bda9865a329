#pragma once
// Block templates: a new block on top of the tip whose coinbase pays the reward and the fees to a
// reserved wallet key, carrying memory-pool transactions by priority and fee within the size and
// signature-operation limits; the per-template work changes (extra nonce, time); the legacy
// SHA-256 work buffers that the RPC work commands hand out; and the hand-in of a solved block.
//
// Users: the miner threads (chain/miner.h) and the RPC mining commands (getwork, getworkex,
// getblocktemplate, getmininginfo).

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "chain/block.h"
#include "core/uint256.h"
#include "keys/script.h"

class CBlockIndexEntry;
class CReserveKey;
class CTransaction;
class CWalletInterface;

// The transaction count (coinbase not counted) and the size estimate of the last template built.
// Written and read under cs_main.
extern uint64_t nCurrentBlockTx;
extern uint64_t nCurrentBlockSize;

// How long the last CreateNewBlock held cs_main, in microseconds: the time block connection and
// peer messages wait for a template. For the benchmarks; any thread.
extern std::atomic<int64_t> nTemplateLockMicros;

// Bytes appended to every coinbase input script built here; start-up appends a push of "/P2SH/".
// Written only by start-up, before any miner or RPC thread runs.
extern CScript scriptCoinbaseFlags;

// Template limits. A transaction is skipped when the size estimate plus its size would reach
// nTemplateSizeLimit, or the operation count plus its operations would reach nTemplateSigOpLimit.
inline constexpr uint64_t nTemplateStartSize = 1000;  // room for the header and the coinbase
inline constexpr unsigned int nTemplateStartSigOps = 100;
inline constexpr uint64_t nTemplateSizeLimit = 500000;
inline constexpr unsigned int nTemplateSigOpLimit = 20000;
// A transaction may go in without a fee while the template plus it stays below this size, or
// when its priority is above dFreePriorityThreshold (chain/params.h).
inline constexpr uint64_t nTemplateFreeSize = 1500;

// A pool transaction of one template run that waits for other pool transactions (its parents,
// whose outputs are in no block yet). Lives in the run's own list; ptx is owned by the pool,
// whose lock the run holds.
class COrphan {
public:
    CTransaction* ptx;
    // Ids of the pool transactions it still waits for.
    std::set<uint256> setDependsOn;
    // Priority from the inputs that are already in blocks.
    double dPriority = 0;

    explicit COrphan(CTransaction* ptxIn) : ptx(ptxIn) {}

    // Logs "COrphan(hash=%s, dPriority=%.1f)\n", then "   setDependsOn %s\n" per id (ascending).
    void Print() const;
};

// A new block on the tip for the miner to solve: version 1; a coinbase whose one output pays
// reward plus fees to reservekey's key (its input script empty until AdvanceExtraNonce); then
// pool transactions that are final, connect against the chain and the transactions before them,
// pay the minimum fee and fit the limits, highest priority first, each dependent transaction
// after its last parent. The header has the tip as parent, the merkle root, the time of
// RefreshBlockTime, the required bits and nonce 0. Sets nCurrentBlockTx and nCurrentBlockSize.
// Requires a tip and "blkindex.dat"; takes cs_main and then the pool's lock for the selection
// and releases them before the reward is computed, so a tip change meanwhile gives a stale
// template (callers compare the tip). Pool transactions that don't fit, lack fees or don't
// connect are skipped silently. The CDB's exceptions pass.
std::unique_ptr<CBlock> CreateNewBlock(CReserveKey& reservekey);

// Gives the block's coinbase a new input script: the block time as a script number, the extra
// nonce as a data push, then scriptCoinbaseFlags; and recomputes the merkle root. The extra
// nonce restarts (at 1) whenever a block on a different parent comes through than the last one,
// process-wide; otherwise it is raised by 1. Any thread, with or without cs_main. Ends the
// program when the script exceeds 100 bytes.
void AdvanceExtraNonce(CBlock& block, const CBlockIndexEntry* pindexPrev, unsigned int& nExtraNonce);

// The block's time: one second after the median time past of pindexPrev, or the network-adjusted
// time when that is later. On the test network also the bits, whose rule depends on the time.
void RefreshBlockTime(CBlock& block, const CBlockIndexEntry* pindexPrev);

// Writes SHA-256 padding for a message of nLength bytes at pBuffer: 0x80, zeros, and the bit
// length as the last four bytes (big-endian; the four before them zero). Returns the number of
// 64-byte blocks the padded message fills; pBuffer must have room for all of them.
unsigned int PadHashBlocks(unsigned char* pBuffer, unsigned int nLength);

// One SHA-256 compression of the 16 words of pBlock, each with its bytes reversed first, from the
// 8 state words of pInState; the resulting 8 state words go to pOutState (which may be pInState).
void Sha256Compress(uint32_t* pOutState, const uint32_t* pBlock, const uint32_t* pInState);

// The SHA-256 work of the legacy work commands, every 4-byte group in reversed byte order:
// "data" (128 bytes): the 80-byte header with its SHA-256 padding; "hash1" (64 bytes): 32 zero
// bytes with the padding of a 32-byte message; "midstate" (32 bytes): the SHA-256 state words in
// host order after the header's first 64 bytes.
void PrepareWorkBuffers(const CBlock& block, unsigned char* pMidstate, unsigned char* pData, unsigned char* pHash1);

// Hands in a solved block: false without a word when its proof-of-work hash is above its target.
// Otherwise logs the find and the block; takes cs_main; refuses a block whose parent is no longer
// the tip ("HalvaneMiner : generated block is stale", the key stays reserved); keeps the key,
// makes the wallet count peer requests for the block and passes it to ProcessBlock ("HalvaneMiner
// : ProcessBlock, block not accepted" when refused). True when the block was accepted. Takes
// cs_main and then the wallet's cs_wallet.
bool CheckMinedBlock(CBlock& block, CWalletInterface& wallet, CReserveKey& reservekey);
