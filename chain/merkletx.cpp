/*
 * Links a transaction to the block that holds it and turns that link into a depth below the tip.
 * SetMerkleBranch stores the block's hash, the position and the branch; GetConfirmations relies on
 * them only once the branch has led to the merkle root in the block's index entry. FindOnBestChain
 * is the common gate, so an unknown block and one off the best chain both count as depth 0. The
 * free functions start from an index record or an id and need no stored branch.
 */
#include "chain/merkletx.h"

#include <algorithm>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/mempool.h"
#include "chain/txdb.h"
#include "chain/txinputs.h"
#include "core/log.h"

namespace {

// The entry of hash when it is on the best chain; null otherwise. Requires cs_main.
CBlockIndexEntry* FindOnBestChain(const uint256& hash) {
    const auto it = mapBlockIndex.find(hash);
    if (it == mapBlockIndex.end() || it->second == nullptr || !it->second->IsOnBestChain()) return nullptr;
    return it->second;
}

}  // namespace

int CMerkleBranchTx::SetMerkleBranch(CBlock* pblock) {
    CBlock blockRead;
    if (pblock == nullptr) {
        CTxDB txdb("r");
        CTxIndexEntry txindex;
        // Both failures return before any member is written, so a branch recorded earlier survives
        // them.
        if (!txdb.ReadTxIndex(GetId(), txindex)) return 0;
        if (!blockRead.ReadFromDisk(txindex.pos.nFile, txindex.pos.nBlockPos, true)) return 0;
        pblock = &blockRead;
    }

    // Written before the search: after a miss the hash names the block searched, and the position
    // of -1 is what makes GetConfirmations return 0.
    hashContainingBlock = pblock->GetHash();

    const CTransaction& txThis = *this;
    const auto it = std::find(pblock->vtx.begin(), pblock->vtx.end(), txThis);
    if (it == pblock->vtx.end()) {
        vBranch.clear();
        nPosInBlock = -1;
        DebugPrintf("ERROR: SetMerkleBranch() : couldn't find tx in block\n");
        return 0;
    }
    nPosInBlock = static_cast<int32_t>(it - pblock->vtx.begin());
    vBranch = pblock->MerkleBranchOf(nPosInBlock);

    // The fields recorded above stay even when this fails, so the depth appears without another
    // call if the block joins the best chain later.
    const CBlockIndexEntry* pindex = FindOnBestChain(hashContainingBlock);
    if (pindex == nullptr) return 0;
    return pindexTip->nChainHeight - pindex->nChainHeight + 1;
}

int CMerkleBranchTx::GetConfirmations(CBlockIndexEntry** ppindexRet) const {
    if (hashContainingBlock == 0 || nPosInBlock == -1) return 0;

    CBlockIndexEntry* pindex = FindOnBestChain(hashContainingBlock);
    if (pindex == nullptr) return 0;

    // Only success is cached; a branch that fails is hashed again at each call.
    if (!fBranchChecked) {
        if (CBlock::RootFromBranch(GetId(), vBranch, nPosInBlock) != pindex->hashMerkleRoot) return 0;
        fBranchChecked = true;
    }

    if (ppindexRet) *ppindexRet = pindex;
    return pindexTip->nChainHeight - pindex->nChainHeight + 1;
}

int CMerkleBranchTx::GetBlocksUntilMature() const {
    if (!IsCoinbase()) return 0;
    // 49 confirmations leave 1 to wait for; 60 leave 0 rather than -10.
    return std::max(0, 50 - GetConfirmations());
}

bool CMerkleBranchTx::AcceptToPool(CTxDB& txdb, bool fCheckInputs) {
    if (fClient) {
        if (GetConfirmations() == 0 && !ClientConnectInputs(*this)) return false;
        return ::AcceptToPool(*this, txdb, false);
    }
    return ::AcceptToPool(*this, txdb, fCheckInputs);
}

bool CMerkleBranchTx::AcceptToPool() {
    CTxDB txdb("r");
    return AcceptToPool(txdb, true);
}

int GetConfirmations(const CTxIndexEntry& txindex) {
    CBlock block;
    if (!block.ReadFromDisk(txindex.pos.nFile, txindex.pos.nBlockPos, false)) return 0;
    const CBlockIndexEntry* pindex = FindOnBestChain(block.GetHash());
    if (pindex == nullptr) return 0;
    return nBestHeight - pindex->nChainHeight + 1;
}

bool LookupTransaction(const uint256& hash, CTransaction& txOut, uint256& hashBlockOut) {
    LOCK(cs_main);
    {
        // Taken after cs_main, and released before the slower disk reads below.
        LOCK(mempool.cs);
        if (mempool.HasTx(hash)) {
            txOut = mempool.GetTx(hash);
            return true;
        }
    }
    CTxDB txdb("r");
    CTxIndexEntry txindex;
    if (!ReadTransactionFromDisk(txOut, txdb, COutPoint(hash, 0), txindex)) return false;
    CBlock block;
    if (block.ReadFromDisk(txindex.pos.nFile, txindex.pos.nBlockPos, false)) hashBlockOut = block.GetHash();
    return true;
}
