/*
 * Answers checkpoint questions by looking up one ordered table, reached through an atomic pointer
 * that normally names mapCheckpointHashes. A test can swap the pointer; a lookup fetches it once
 * per call, so one answer never mixes two tables.
 */
#include "chain/checkpoints.h"

#include <atomic>

#include "chain/params.h"
#include "core/globals.h"

namespace {

CheckpointTable BuildCheckpointTable() {
    CheckpointTable table;
    for (const CCheckpointParam& checkpoint : vCheckpointParams)
        table.emplace(checkpoint.nHeight, uint256::FromHex(checkpoint.pszHash));
    return table;
}

}  // namespace

const CheckpointTable mapCheckpointHashes = BuildCheckpointTable();

namespace {

std::atomic<const CheckpointTable*> pCheckpointTable{&mapCheckpointHashes};

const CheckpointTable& Table() {
    return *pCheckpointTable.load(std::memory_order_acquire);
}

}  // namespace

void SetCheckpointTable(const CheckpointTable* ptable) {
    pCheckpointTable.store(ptable ? ptable : &mapCheckpointHashes, std::memory_order_release);
}

bool CheckpointAgrees(int nHeight, const uint256& hash) {
    if (fTestNet) return true;
    const CheckpointTable& table = Table();
    const auto it = table.find(nHeight);
    if (it == table.end()) return true;
    return hash == it->second;
}

CBlockIndexEntry* GetLastCheckpointEntry(const BlockIndexMap& mapBlockIndexIn) {
    if (fTestNet) return nullptr;
    const CheckpointTable& table = Table();
    // Walks from the greatest height down, so the first hash found belongs to the highest known
    // checkpoint.
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        const auto itIndex = mapBlockIndexIn.find(it->second);
        if (itIndex != mapBlockIndexIn.end()) return itIndex->second;
    }
    return nullptr;
}

int GetCheckpointHeightEstimate() {
    if (fTestNet) return 0;
    // The table must not be empty, since rbegin() of an empty map can't be dereferenced.
    return Table().rbegin()->first;
}
