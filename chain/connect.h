#pragma once
// Connecting blocks to the best chain, disconnecting them, and moving the tip to the chain with
// the most work.
//
// Connecting a block checks every input against the transaction index, marks the outputs it
// spends and indexes its own transactions, holds the coinbase to the reward, and links the
// parent's stored record forward to the block. All of that goes into a database transaction of
// "blkindex.dat" that commits together with the new "hashBestChain" record, so the file always
// names a tip whose transactions are all indexed; the in-memory forward links (pnextMain) and
// the tip globals follow only after a commit.
//
// The block operations (ConnectBlock, DisconnectBlock, SetBestChainInner, SetBestChain) are CBlock
// members declared in chain/block.h and defined in chain/connect.cpp.
//
// Everything runs on the caller's thread with cs_main held, except the signature checks of a
// block's inputs: those run on the script-check pool (chain/txinputs.h) while the caller goes on,
// and the caller waits for them before it writes anything. The block's verdict, its log line and
// its penalties are those of checking every input in order on one thread.

#include <string>

class CBlock;
class CBlockIndexEntry;
class CTxDB;
class uint256;

// CBlock::ConnectBlock without its CheckBlock, for a block that passed it (tests and benchmarks
// connect blocks without proof of work through it). Requires cs_main and txdb's open transaction.
bool ConnectCheckedBlock(CBlock& block, CTxDB& txdb, CBlockIndexEntry* pindex);

// Moves the best chain from pindexTip to pindexNew in txdb's open transaction: disconnects the
// old branch down to the fork, connects the new one, writes "hashBestChain" and commits. Only
// then the forward links change, the disconnected blocks' transactions (coinbases aside) are
// offered back to the memory pool without input checks and the connected blocks' transactions
// leave it. On failure memory is untouched and the caller aborts the transaction. Does not
// change the tip globals. Requires cs_main.
bool Reorganize(CTxDB& txdb, CBlockIndexEntry* pindexNew);

// Reports a block that failed to connect: raises bnBestInvalidWork (stored in "blkindex.dat"
// through a handle of its own, then NotifyChainChanged) when the block's chain has more work,
// logs the block and the tip, and the invalid-chain warning when that work exceeds the tip's
// by more than six tip blocks. Requires cs_main; the caller's transaction must be closed.
void InvalidChainFound(const CBlockIndexEntry* pindexNew);

// The text that "-blocknotify" runs for the new tip hashBlock: every "%s" of strCommand replaced
// by the hash's 64 hex digits, nothing else inserted.
std::string FormatBlockNotifyCommand(const std::string& strCommand, const uint256& hashBlock);
