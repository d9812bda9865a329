#include "chain/checkpoints.h"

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

bool CheckpointAgrees(int nHeight, const uint256& hash) {
    if (fTestNet) return true;
    const auto it = mapCheckpointHashes.find(nHeight);
    if (it == mapCheckpointHashes.end()) return true;
    return hash == it->second;
}

CBlockIndexEntry* GetLastCheckpointEntry(const BlockIndexMap& mapBlockIndexIn) {
    if (fTestNet) return nullptr;
    for (auto it = mapCheckpointHashes.rbegin(); it != mapCheckpointHashes.rend(); ++it) {
        const auto itIndex = mapBlockIndexIn.find(it->second);
        if (itIndex != mapBlockIndexIn.end()) return itIndex->second;
    }
    return nullptr;
}

int GetCheckpointHeightEstimate() {
    if (fTestNet) return 0;
    return mapCheckpointHashes.rbegin()->first;
}
