#pragma once
// Loading the block index from "blkindex.dat" at start-up and verifying the most recent blocks of
// the best chain: CTxDB::LoadBlockIndex and CTxDB::LoadBlockIndexGuts (declared in chain/txdb.h).
//
// CTxDB::LoadBlockIndexGuts: one forward cursor pass over the adjacent "blockindex" records; each
//   becomes the entry of the hash recomputed from its header fields (the key's hash is not
//   trusted), linked to its parent and best-chain successor (entries for those hashes are made
//   when missing and stay all zero unless their own record follows). Stops at the first other
//   record. False (with the reason, GetBlockIndexLoadFailedReason) when no cursor opens, on a
//   database error, after LogError ("%s() : deserialize error") for a record that doesn't
//   decode, when a stop is requested before the walk has read every record (a partial index is
//   no index), and when a record's parent has no record of its own or a height its parent's
//   doesn't lead to (a record lost or read wrong).
// CTxDB::LoadBlockIndex: the walk, then every entry's chain work in one pass by height, the
//   stored tip, the best invalid work, and the verification of the last
//   "-checkblocks" blocks (default 2500, 0 for all; the genesis block never) at "-checklevel"
//   (default 1; levels are cumulative): 0 reads each block, 1 checks it, 2 compares each
//   transaction's index record with the block's position, 3 re-reads every indexed transaction,
//   4 requires every spending position to lie in a block verified in this pass, 5 requires every
//   input's previous output to be marked spent, 6 re-reads and re-checks every spending
//   transaction. Each failed check logs a "***" line; after the walk the best chain is moved
//   back to the parent of the lowest failure through CBlock::SetBestChain on a second, writable
//   handle. True for a file without records or best chain, and after a successful move back;
//   false when the walk fails, when records exist but no "hashBestChain" (or it names no
//   entry), when a block of the verified range can't be read, when a stop is requested during
//   the verification (nothing is moved back), and when moving back fails (the node must not run
//   on a chain it has just found bad). Takes cs_main; start-up only, before other threads run.

#include <string>

#include "chain/blockindex.h"
#include "core/uint256.h"

// The file that failed the last CTxDB::LoadBlockIndex or LoadBlockIndex (chain/startup.h):
// "blk%04u.dat" of a verified block that couldn't be read, else "blkindex.dat"; and why, in
// words for the user (empty when nothing said more). Requires cs_main or start-up's single
// thread.
std::string GetBlockIndexLoadFailedFile();
std::string GetBlockIndexLoadFailedReason();

// Records strFile and strReason as the failure of the load under way; false. Requires cs_main.
bool FailBlockIndexLoad(const std::string& strFile, const std::string& strReason);

// A seam for the moments of the walk: called before each record is read with the number read
// so far (fDone false), and once after the last with their count (fDone true). Start-up code
// only; install before the load, null (the default) for none.
using BlockIndexRecordHook = void (*)(int nRecordsRead, bool fDone);
void SetBlockIndexRecordHook(BlockIndexRecordHook pfnHook);

// The entry for hash, made empty and inserted into mapBlockIndex (pBlockHash at the map's key)
// when there is none; null for the zero hash. Requires cs_main.
CBlockIndexEntry* FindOrInsertBlockIndex(const uint256& hash);
