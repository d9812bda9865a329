#pragma once
// The chain's parameters: every constant that is a rule of the chain lives here, named once, and
// the network-dependent values (message start bytes, genesis hash) with the switch between the
// main and the test network. Nodes that disagree on any value here are on different chains.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "core/bignum.h"
#include "core/encoding.h"
#include "core/uint256.h"

//
// Network parameters
//

inline constexpr unsigned char pchMessageStartMain[4] = {0xc0, 0xc0, 0xc0, 0xc0};
inline constexpr unsigned char pchMessageStartTest[4] = {0xfc, 0xc1, 0xb7, 0xdc};

// The peer port a node listens on unless "-port" says otherwise.
inline constexpr unsigned short nDefaultPortMain = 33112;
inline constexpr unsigned short nDefaultPortTest = 32112;

//
// Genesis blocks. Both networks build the same one-transaction block (coinbase text, output key
// and reward below); they differ only in time and nonce, so each network has a genesis hash of its
// own. Each block meets its own bits: the block reader re-checks the proof of work.
//

// Three pushes make the coinbase input script: the number 486,604,799, the number 4 and the text.
inline constexpr int64_t nGenesisScriptNumber = 486604799;
inline constexpr int64_t nGenesisScriptExtra = 4;
inline constexpr char pszGenesisCoinbaseText[] = "Tarmelon2012";
static_assert(sizeof(pszGenesisCoinbaseText) - 1 == 12);
// An uncompressed public key whose secret was thrown away when it was made: the 88 coins of the
// genesis output can never be spent.
inline constexpr const char* pszGenesisOutputKey =
    "047ce904e3395f5c2bd8f0ad41425a457a2c40d0111866ed88a508d1f38ec0463ac77f0ce34cfa32648af4cda"
    "7111ac53d6524a227c27f37d1f9b287b0308fc88d";
inline constexpr int64_t nGenesisReward = 88 * COIN;
// Close to the limit but not its compact form.
inline constexpr uint32_t nGenesisBits = 0x1e0ffff0;
// The root of the one transaction, the same on both networks.
inline constexpr const char* pszGenesisMerkleRoot =
    "0x83cb456bf61b3b9107093fd192ac2a9feee00425b65253e76087b8aa183b9bea";

// Both times lie before the pay-to-script-hash switch, so chains of either network can hold
// blocks on both sides of it.
inline constexpr uint32_t nGenesisTimeMain = 1346457600;  // 2012-09-01 00:00:00 UTC
inline constexpr uint32_t nGenesisNonceMain = 923785;
inline constexpr const char* pszGenesisHashMain =
    "0x4328ce7f2667d640c6b71fb274899ce1a213c3cbf9cda9936ff6aae352d80413";

inline constexpr uint32_t nGenesisTimeTest = 1348963200;  // 2012-09-30 00:00:00 UTC
inline constexpr uint32_t nGenesisNonceTest = 606112;
inline constexpr const char* pszGenesisHashTest =
    "0xc84f7374d2b30f3be91466adbb0d3ed009e107472808116dae9834a2c5f51a46";

// Four bytes in front of every peer message, block-file entry and "peers.dat"; those of the main
// network until SelectNetworkParams switches. Written once before any of them is read or
// written, read freely afterwards.
extern unsigned char pchMessageStart[4];

// Hash of the genesis block of the network in use; the main network's until SelectNetworkParams.
// Guarded by cs_main like the rest of the chain state, though it changes only before any thread
// but start-up runs.
extern uint256 hashGenesisBlock;

// Sets pchMessageStart and hashGenesisBlock to the values of the test network (fTest) or the
// main network. Start-up calls it once, before any peer message or file is read or written.
void SelectNetworkParams(bool fTest);

// The largest (easiest) target any block may have: (2^256 - 1) >> 20, compact 0x1e0fffff. The
// same on both networks. Never changes.
extern const CBigNum bnPowLimit;
inline constexpr uint32_t nPowLimitCompact = 0x1e0fffff;

// Hashed in front of a message by the message-signing commands.
extern const std::string strSignedMessagePrefix;

//
// Proof-of-work rules (both networks)
//

inline constexpr int64_t nTargetTimespan = 14400;                          // one retarget interval
inline constexpr int64_t nTargetSpacing = 60;                              // one block
inline constexpr int nRetargetInterval = nTargetTimespan / nTargetSpacing;  // 240 blocks
inline constexpr int64_t nMaxActualTimespan = nTargetTimespan * 4;          // upper clamp

// Lower clamp of a measured interval, by the height h of the last block of the interval.
inline constexpr int nMinTimespanQuarterHeight = 10000;  // h >= this: 1/4 of the timespan
inline constexpr int nMinTimespanEighthHeight = 5000;    // h >= this: 1/8; below: 1/16
inline constexpr int64_t nMinTimespanQuarter = nTargetTimespan / 4;
inline constexpr int64_t nMinTimespanEighth = nTargetTimespan / 8;
inline constexpr int64_t nMinTimespanSixteenth = nTargetTimespan / 16;

// The block at this height gets the limit target; interval retargeting applies below it,
// per-block retargeting above it.
inline constexpr int nPowSwitchHeight = 156042;

// Per-block retarget: new target = last target * (nPerBlockBase + 2 * spacing) / nPerBlockDivisor,
// which is 1 at the target spacing.
inline constexpr int64_t nPerBlockBase = 1740;
inline constexpr int64_t nPerBlockDivisor = 1860;
static_assert(nPerBlockBase + 2 * nTargetSpacing == nPerBlockDivisor);

// The easiest target a chain can reach grows by this factor per this many seconds.
inline constexpr int nMinimumWorkFactor = 4;
inline constexpr int64_t nMinimumWorkStep = nMaxActualTimespan;

// A test-network block this many seconds later than its parent may use the limit target.
inline constexpr int64_t nTestNetGraceSeconds = 2 * nTargetSpacing;

//
// Blocks, transactions and block files
//

// The most transactions and the most serialized bytes of a block.
inline constexpr unsigned int BLOCK_SIZE_LIMIT = 1000000;
// The most signature operations of a block.
inline constexpr unsigned int BLOCK_SIGOP_LIMIT = 20000;
// The largest serialized transaction.
inline constexpr unsigned int nTxSizeLimit = 1000000;
// Length bounds of a coinbase input script.
inline constexpr size_t nCoinbaseScriptMinSize = 2;
inline constexpr size_t nCoinbaseScriptMaxSize = 100;
// A block may be stamped at most this far ahead of the network-adjusted time.
inline constexpr int64_t nBlockTimeFutureLimit = 2 * 60 * 60;
// A coinbase output may be spent only by a block at least this many blocks above its own.
inline constexpr int nCoinbaseMaturity = 30;
// From this block time on the pay-to-script-hash rule is strict and its signature operations
// count; strictly after it a transaction may not overwrite one that still has unspent outputs.
inline constexpr int64_t nP2SHSwitchTime = 1349049600;  // 2012-10-01 00:00:00 UTC

// A block file at or past this many bytes takes no more blocks; the next number begins.
inline constexpr uint32_t nBlockFileSizeLimit = 0x7D000000;
// During the initial download a block file is committed to the disk only when the new block's
// height is a multiple of this.
inline constexpr int nDownloadCommitInterval = 500;

// Relay and mining policy (not consensus): the highest standard transaction version and the
// longest standard input script.
inline constexpr int32_t nStandardTxVersionMax = 1;
inline constexpr size_t nStandardScriptSigMaxSize = 500;

// Fee policy of the pool, the block template and the wallet's own payments (not consensus): a
// transaction pays nMinTxFee per started 1000 bytes plus nMinTxFee for every output below
// nDustOutputLimit; it may go free while smaller than nFreeTxSizeLimit bytes, or when its
// priority (input value times confirmations, per byte) is above dFreePriorityThreshold (one coin a
// day old, per 250 bytes).
inline constexpr int64_t nMinTxFee = COIN;
inline constexpr int64_t nDustOutputLimit = COIN;
inline constexpr int64_t nFreeTxSizeLimit = 10000;
inline constexpr double dFreePriorityThreshold = 57600000000.0;

//
// Block reward
//

// One band of the random subsidy: heights below nHeightEnd (and at or above the previous band's
// end) seed the draw with the seven hex digits at nDigitStart of the previous block's hash and
// draw 1 ... nLargestDraw; the subsidy is (1 + draw) coins.
struct CRewardBand {
    int nHeightEnd;
    int nDigitStart;
    int nLargestDraw;
};
inline constexpr CRewardBand vRewardBands[] = {
    {100000, 7, 999999}, {200000, 7, 499999}, {300000, 6, 249999},
    {400000, 7, 124999}, {500000, 7, 62499},  {600000, 6, 31249},
};
inline constexpr int nRewardSeedDigits = 7;

// From this height on the subsidy is flat and no draw is made.
inline constexpr int nFlatRewardHeight = 600000;
inline constexpr int64_t nFlatReward = 10000 * COIN;
static_assert(vRewardBands[std::size(vRewardBands) - 1].nHeightEnd == nFlatRewardHeight);

// Every height from the switch height through 2,880 blocks after it is paid exactly one coin.
inline constexpr int nOneCoinFirstHeight = nPowSwitchHeight;
inline constexpr int nOneCoinLastHeight = nPowSwitchHeight + 2880;
inline constexpr int64_t nOneCoinReward = 1 * COIN;

//
// Checkpoints (main network only)
//

struct CCheckpointParam {
    int nHeight;
    const char* pszHash;
};
// Only the checkpoints whose blocks exist: the main genesis block. Real main-network blocks at
// heights 1,008, 53,782, 112,621, 156,041 and 156,059 are added here once they exist. A made-up
// hash would be worse than none: the estimate would keep the node in its initial download, where
// it neither mines nor checks the signatures of blocks below it, and nothing would pin those
// blocks.
inline constexpr CCheckpointParam vCheckpointParams[] = {
    {0, pszGenesisHashMain},
};

//
// Initial block download
//

// A tip seen for less than this many seconds, whose block is older than nDownloadTipAge, means
// the node is still catching up.
inline constexpr int64_t nDownloadTipSettleSeconds = 10;
inline constexpr int64_t nDownloadTipAge = 24 * 60 * 60;
