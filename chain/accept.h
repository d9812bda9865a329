#pragma once
// The one entry of every block the node receives, from a peer, the miner, an RPC mining command
// or an imported block file: ProcessBlock. It refuses duplicates, runs the block's own check
// (one scrypt hash for a bogus block, before any database is consulted), bounds the work of
// blocks that don't extend the tip by the last checkpoint, keeps blocks whose parent is unknown
// as orphan blocks (asking the sender for the missing ones), and hands the rest to
// CBlock::AcceptBlock (chain/block.h), after which the orphans waiting for the block follow.
//
// Orphan blocks have no expiry: an orphan stays until its parent is accepted or it is evicted.
// Proof of work alone doesn't bound them (a block on a made-up parent costs one block's work), so
// before a new one is stored random orphans are evicted until it fits within nMaxOrphanBlocks
// blocks and nMaxOrphanBlockBytes serialized bytes.

#include <cstddef>
#include <map>
#include <memory>

#include "chain/block.h"
#include "core/uint256.h"

class CPeer;

// The most orphan blocks kept, and the most serialized bytes they may hold together: room for a
// download's worth of blocks arriving out of order, far below what the node's memory allows.
inline constexpr size_t nMaxOrphanBlocks = 750;
inline constexpr size_t nMaxOrphanBlockBytes = 50 * 1000 * 1000;

// Orphan blocks by hash; owns them. Guarded by cs_main.
extern std::map<uint256, std::unique_ptr<CBlock>> mapOrphanBlocksByHash;
// The same orphans by their hashPrevBlock. Guarded by cs_main.
extern std::multimap<uint256, CBlock*> mapOrphanBlocksByParent;
// The serialized size of every orphan block together. Guarded by cs_main.
extern size_t nOrphanBlockBytes;

// Evicts random orphan blocks (from both maps) until at most nMaxBlocks remain holding at most
// nMaxBytes; the number evicted. Requires cs_main.
unsigned int TrimOrphanBlocks(size_t nMaxBlocks, size_t nMaxBytes);

// Handles a block from pfrom (null for the miner, RPC and imports); the caller keeps the block.
// True when it was accepted or stored as an orphan. False after LogError for a block already
// indexed or already an orphan (no penalty), one that fails its own check or AcceptBlock (the
// refused rule's penalty in nPenalty, for the caller to add to the sender), and one that doesn't
// extend the tip but is stamped before the last checkpoint or claims less work than the
// checkpoint allows after that time (those punish pfrom directly with 100 and leave nPenalty).
// After an accepted block, each orphan waiting for it (and for those, transitively) is accepted
// or dropped in turn. Takes cs_main (callers hold it already).
bool ProcessBlock(CPeer* pfrom, CBlock* pblock);

// The hash of the earliest orphan of the orphan chain that pblock ends: its own hash when its
// parent is no orphan. Requires cs_main.
uint256 FindOrphanRoot(const CBlock* pblock);
