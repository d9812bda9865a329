/*
 * Tests a block on its own, without looking up its parent, and stops at the first rule it fails. A
 * failure writes a log line and returns false, and the penalty it adds to the block depends on the
 * rule. Later steps lean on earlier ones: the coinbase test reads vtx[0], which exists because an
 * empty block has already been refused.
 */
#include <algorithm>
#include <vector>

#include "chain/block.h"
#include "chain/params.h"
#include "chain/pow.h"
#include "chain/txcheck.h"
#include "core/clock.h"
#include "core/log.h"

namespace {

bool Refuse(CBlock& block, int nPenalty, const char* pszMessage) {
    LogError("%s", pszMessage);
    block.nPenalty += nPenalty;
    return false;
}

}  // namespace

// The cheap size test runs before the scrypt hash, and both before the per-transaction work.
bool CBlock::CheckBlock() {
    if (vtx.empty() || vtx.size() > BLOCK_SIZE_LIMIT ||
        GetSerializedSize(*this, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION) > BLOCK_SIZE_LIMIT)
        return Refuse(*this, 100, "CheckBlock() : size limits failed");

    if (!CheckProofOfWork(GetProofHash(), nBits)) return Refuse(*this, 50, "CheckBlock() : proof of work failed");

    // No penalty is added here, since the result depends on the clock: the same block can pass
    // later.
    if (static_cast<int64_t>(nTime) > GetNetworkTime() + nBlockTimeFutureLimit)
        return LogError("CheckBlock() : block timestamp too far in the future");

    if (!vtx[0].IsCoinbase()) return Refuse(*this, 100, "CheckBlock() : first tx is not coinbase");
    for (size_t i = 1; i < vtx.size(); i++)
        if (vtx[i].IsCoinbase()) return Refuse(*this, 100, "CheckBlock() : more than one coinbase");

    for (CTransaction& tx : vtx) {
        if (!CheckTransaction(tx)) {
            // The penalty is left in the transaction, so it has to be carried over to the block,
            // for instance 10 for a null prevout.
            nPenalty += tx.nPenalty;
            return LogError("CheckBlock() : CheckTransaction failed");
        }
    }

    // The ids serve both the duplicate test and the merkle tree.
    std::vector<uint256> vIds;
    vIds.reserve(vtx.size());
    for (const CTransaction& tx : vtx) vIds.push_back(tx.GetId());
    // Sorting brings equal ids together, but the merkle root needs them in block order, so a copy
    // is sorted.
    std::vector<uint256> vSorted = vIds;
    std::sort(vSorted.begin(), vSorted.end());
    if (std::adjacent_find(vSorted.begin(), vSorted.end()) != vSorted.end())
        return Refuse(*this, 100, "CheckBlock() : duplicate transaction");

    uint64_t nSigOps = 0;
    for (const CTransaction& tx : vtx) nSigOps += CountSigOps(tx);
    if (nSigOps > BLOCK_SIGOP_LIMIT) return Refuse(*this, 100, "CheckBlock() : out-of-bounds SigOpCount");

    if (hashMerkleRoot != ComputeMerkleTreeFromIds(std::move(vIds)))
        return Refuse(*this, 100, "CheckBlock() : hashMerkleRoot mismatch");
    return true;
}
