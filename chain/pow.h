#pragma once
// Proof-of-work rules: the target the next block must meet, the test of a header hash against
// its target, the easiest target a chain could reach after some time, and the work of a block
// (CBlockIndexEntry::GetWork, declared with the entry). Targets travel in the compact nBits form
// and are computed with CBigNum. Pure computations over entries whose height, time, bits and
// parent never change, so nothing is locked here; big-number failures throw bignum_error.

#include <cstdint>

#include "chain/blockindex.h"
#include "core/uint256.h"

// The compact target required of the block after pindexLast (never null: the genesis block
// does not come through here), whose own time is nCandidateTime. Below the switch height the
// interval rule, at it the limit, above it the per-block rule. Logs the rule used ("height %d,
// retarget V1\n" or "... V2\n", with an interval retarget's own lines after it) only when the
// answer differs from that of the last logged call or is for another last block: a block
// producer that asks again for the same tip every few hundred nonces adds no line. Never at the
// switch height. Any thread.
uint32_t GetNextWorkRequired(const CBlockIndexEntry* pindexLast, uint32_t nCandidateTime);

// Interval retarget every 240 blocks; between retargets the last bits (on the test network the
// limit for a block more than 120 seconds after its parent). Logs the retarget. Ends the program
// when an ancestor of the interval is missing: a broken index.
uint32_t GetNextWorkRequiredV1(const CBlockIndexEntry* pindexLast, uint32_t nCandidateTime);

// Per-block retarget from the last block's spacing; the limit when pindexLast has fewer than two
// ancestors.
uint32_t GetNextWorkRequiredV2(const CBlockIndexEntry* pindexLast);

// Whether hash (the scrypt hash of a header, a little-endian number) is at most the target of
// nBits. False after LogError when the target is not in 1 ... bnPowLimit or the hash is above it.
bool CheckProofOfWork(const uint256& hash, uint32_t nBits);

// The easiest compact target a chain starting at nBase could have reached after nElapsed
// seconds: 4 times easier per 57,600 seconds begun, never easier than the limit; on the test
// network the limit after 120 seconds. A base target of zero or below comes back unchanged (it
// can never grow toward the limit), so the time taken does not depend on nElapsed.
uint32_t GetMinimumWorkAfter(uint32_t nBase, int64_t nElapsed);
