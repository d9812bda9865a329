#pragma once
// The chain's start-up and its two diagnostic printouts.
//
// LoadBlockIndex runs once on the main thread during start-up, before the network and RPC
// threads exist; the printouts run there too (and CBlock::Print, declared in chain/block.h, for
// a mined block).

// Switches to the test network's parameters under fTestNet and loads the block index from
// "blkindex.dat" (CTxDB::LoadBlockIndex, chain/loadindex.h), after the bounded structure check
// of the file (CDB::CheckFileStructure) and without letting the library create anything in it.
// Only when the file did not exist before this call, and fAllowNew is set, it is created and
// the network's genesis block built, its three hash lines logged, stored in the block files and
// indexed, which makes it the tip; a stop request does not interrupt that (a clean first start
// writes it too). A genesis block whose merkle root is not the chain parameter is a broken
// build: the program ends at an assertion. False when the file fails the check, when the load
// fails or is stopped, when an existing file holds no block index, for a new file without
// fAllowNew, and after LogError when the genesis block can't be written or indexed; the failed
// file and the reason are then GetBlockIndexLoadFailedFile and ...Reason (chain/loadindex.h).
// Throws what CDB's constructor throws for a file the library can't open. Takes cs_main.
bool LoadBlockIndex(bool fAllowNew);

// Writes the tree of every indexed block to the debug log: one line per block (height, file,
// position, hash, time, transaction count, then each registered wallet's remark), children of a
// fork one column further right each, the side branches before the best chain. A block that
// can't be read gets "ERROR: block can't be read" after its height, position and hash instead.
// Nothing without a genesis entry; the block files are read. Start-up only, before other threads
// run.
void LogBlockTree();
