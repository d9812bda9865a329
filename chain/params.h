#pragma once
// The chain's parameters: every constant that is a rule of the chain lives here, named once, and
// the network-dependent values (message start bytes, genesis hash) with the switch between the
// main and the test network. Nodes that disagree on any value here are on different chains.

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

// PLACEHOLDERS until the genesis blocks are chosen: the code that builds the genesis block sets
// the real hashes here. Kept apart from each other so the networks never share a chain.
inline constexpr const char* pszGenesisHashMain =
    "0x000000000000000000000000000000000000000000000000000000000000a000";
inline constexpr const char* pszGenesisHashTest =
    "0x000000000000000000000000000000000000000000000000000000000000b000";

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
// Height 0 is the main genesis block. The other five are PLACEHOLDERS (the hash is the height)
// until real main-network blocks exist at these heights: with them the main network cannot reach
// height 1,008.
inline constexpr CCheckpointParam vCheckpointParams[] = {
    {0, pszGenesisHashMain},
    {1008, "0x00000000000000000000000000000000000000000000000000000000000003f0"},
    {53782, "0x000000000000000000000000000000000000000000000000000000000000d216"},
    {112621, "0x000000000000000000000000000000000000000000000000000000000001b7ed"},
    {156041, "0x0000000000000000000000000000000000000000000000000000000000026189"},
    {156059, "0x000000000000000000000000000000000000000000000000000000000002619b"},
};

//
// Initial block download
//

// A tip seen for less than this many seconds, whose block is older than nDownloadTipAge, means
// the node is still catching up.
inline constexpr int64_t nDownloadTipSettleSeconds = 10;
inline constexpr int64_t nDownloadTipAge = 24 * 60 * 60;
