#pragma once
// Checkpoints: the hashes of a few main-network blocks at fixed heights. They lock the chain in
// at those heights, estimate the chain's least height (for the download state and for skipping
// signature checks), and name the last checkpointed block, whose target bounds the work a later
// block may claim. On the test network every function answers as if there were no checkpoints;
// fTestNet is read on every call.

#include <cstdint>
#include <map>

#include "chain/blockindex.h"
#include "core/uint256.h"

using CheckpointTable = std::map<int, uint256>;

// The main network's table, built from vCheckpointParams (chain/params.h) during static
// initialisation and never changed; read without a lock.
extern const CheckpointTable mapCheckpointHashes;

// Makes the functions below read *ptable (not empty, owned by the caller, alive until replaced)
// instead of mapCheckpointHashes; null restores it. For tests, before other threads run.
void SetCheckpointTable(const CheckpointTable* ptable);

// False only on the main network for a height that has a checkpoint with another hash.
bool CheckpointAgrees(int nHeight, const uint256& hash);

// The entry of the highest checkpoint whose hash is in mapBlockIndexIn; null when none is, and
// on the test network. Requires cs_main when given mapBlockIndex.
CBlockIndexEntry* GetLastCheckpointEntry(const BlockIndexMap& mapBlockIndexIn);

// The highest checkpoint height (0 while the genesis block is the only checkpoint); 0 on the test
// network.
int GetCheckpointHeightEstimate();
