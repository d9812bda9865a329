#pragma once
// Used by the chain and net tests: a main-network checkpoint table above the genesis block, at the
// heights where real checkpoints will go, with made-up hashes. Installed for the life of a
// CScopedCheckpoints.

#include "chain/checkpoints.h"
#include "chain/params.h"
#include "tests/support/chain/testchain.h"

namespace testcheckpoints {

inline constexpr int vHeights[] = {0, 1008, 53782, 112621, 156041, 156059};
// The highest of them: the height estimate while the table is installed.
inline constexpr int nEstimate = 156059;

// The made-up hash of the checkpoint at nHeight; its own salt keeps it apart from the hashes
// CTestChain makes up.
inline uint256 HashAt(int nHeight) {
    return testchain::SyntheticHash(static_cast<uint64_t>(nHeight), 0x0c4ec4b7);
}

// The genesis hash at 0, HashAt(height) at the others.
inline CheckpointTable MakeTable() {
    CheckpointTable table;
    for (int nHeight : vHeights)
        table.emplace(nHeight, nHeight == 0 ? uint256::FromHex(pszGenesisHashMain) : HashAt(nHeight));
    return table;
}

class CScopedCheckpoints {
public:
    CScopedCheckpoints() { SetCheckpointTable(&table); }
    ~CScopedCheckpoints() { SetCheckpointTable(nullptr); }
    CScopedCheckpoints(const CScopedCheckpoints&) = delete;
    CScopedCheckpoints& operator=(const CScopedCheckpoints&) = delete;

    const CheckpointTable table = MakeTable();
};

}  // namespace testcheckpoints
