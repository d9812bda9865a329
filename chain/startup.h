#pragma once
// The chain's start-up and its two diagnostic printouts.
//
// LoadBlockIndex runs once on the main thread during start-up, before the network and RPC
// threads exist; the printouts run there too (and CBlock::Print, declared in chain/block.h, for
// a mined block).

// Switches to the test network's parameters under fTestNet, loads the block index from
// "blkindex.dat" (CTxDB::LoadBlockIndex, chain/loadindex.h) and, when the index is empty and
// fAllowNew is set, builds the network's genesis block, logs its three hash lines, stores it in
// the block files and indexes it, which makes it the tip. A genesis block whose merkle root is
// not the chain parameter is a broken build: the program ends at an assertion. False when the
// load fails (start-up reports "Error loading blkindex.dat"), for an empty index without
// fAllowNew, and after LogError when the genesis block can't be written or indexed. Takes
// cs_main.
bool LoadBlockIndex(bool fAllowNew);

// Writes the tree of every indexed block to the debug log: one line per block (height, file,
// position, hash, time, transaction count, then each registered wallet's remark), children of a
// fork one column further right each, the side branches before the best chain. A block that
// can't be read gets "ERROR: block can't be read" after its height, position and hash instead.
// Nothing without a genesis entry; the block files are read. Start-up only, before other threads
// run.
void LogBlockTree();
