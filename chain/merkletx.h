#pragma once
// A transaction with the proof of where it was mined: the containing block's hash, its position
// there and its merkle branch. The wallet's transaction type derives from it. Also the depth of a
// transaction index record, and the lookup of any transaction by id in the memory pool and the
// transaction index.

#include <cstdint>
#include <vector>

#include "core/serialize.h"
#include "core/uint256.h"
#include "keys/transaction.h"

class CBlock;
class CBlockIndexEntry;
class CTxDB;
class CTxIndexEntry;

// Serialized (inside the wallet's transaction record) as the transaction, hashContainingBlock,
// vBranch and nPosInBlock. fBranchChecked stays in memory, so a loaded record checks its branch
// once again. A plain value; the depth queries require cs_main.
class CMerkleBranchTx : public CTransaction {
public:
    // The block that holds the transaction; zero when unknown.
    uint256 hashContainingBlock;
    // The transaction's merkle branch in that block.
    std::vector<uint256> vBranch;
    // Its index in the block's vtx; -1 when unknown.
    int32_t nPosInBlock = -1;
    // The branch was found to lead to the block's merkle root. Memory only; a cache of
    // GetConfirmations, so it may change on a const record.
    mutable bool fBranchChecked = false;

    CMerkleBranchTx() = default;
    explicit CMerkleBranchTx(const CTransaction& tx) : CTransaction(tx) {}

    // Finds the transaction in pblock (null: the block its index record names, read from disk)
    // and records the block's hash, the position and the branch. Returns the depth of that block
    // in the best chain: 0 when it is not on it, when there is no index record or block, and when
    // the transaction isn't in the block (then the branch is cleared, the position set to -1 and
    // "ERROR: SetMerkleBranch() : couldn't find tx in block\n" logged). Requires cs_main.
    int SetMerkleBranch(CBlock* pblock = nullptr);

    // 0 when the transaction is in no block of the best chain (or its branch doesn't lead to that
    // block's merkle root); else 1 for the tip's block and one more per block above it, with the
    // block's entry in *ppindexRet when given. Requires cs_main.
    int GetConfirmations(CBlockIndexEntry** ppindexRet = nullptr) const;

    // For a coinbase, the confirmations it still lacks before the wallet spends it (it waits 50,
    // 20 more than the chain demands); 0 for any other transaction. Requires cs_main.
    int GetBlocksUntilMature() const;

    // Offers the transaction to the memory pool (in the client-only mode a confirmed one is
    // taken unchecked, an unconfirmed one after ClientConnectInputs). The form without a CTxDB
    // opens "blkindex.dat" read-only and checks inputs. Requires cs_main.
    bool AcceptToPool(CTxDB& txdb, bool fCheckInputs = true);
    bool AcceptToPool();

    SERIALIZE_METHODS(CMerkleBranchTx, obj, ser) {
        ser(AsBase<CTransaction>(obj));
        ser(obj.hashContainingBlock, obj.vBranch, obj.nPosInBlock);
    }
};

// The depth of the block that holds the record's transaction: 0 when its header can't be read or
// it is not on the best chain, else nBestHeight - its height + 1. Requires cs_main.
int GetConfirmations(const CTxIndexEntry& txindex);

// The transaction with id hash, from the memory pool (hashBlockOut unchanged) or else through the
// transaction index (hashBlockOut = its block's hash when that header can be read). False when
// neither has it. Takes cs_main and the pool's lock itself.
bool LookupTransaction(const uint256& hash, CTransaction& txOut, uint256& hashBlockOut);
