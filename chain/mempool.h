#pragma once
// The memory pool: valid transactions not yet in a block. A transaction enters only through
// CTxMemPool::accept, which applies in a fixed order the context-free check, the relay rules,
// the duplicate and conflict tests, the input checks, the minimum fee and the rate limit on free
// transactions, with the signature checks last. It leaves only through Remove, when a block that
// holds it joins the best chain; nothing expires, and nothing is written to disk.
//
// Read by the block-template builder, the network (inventory, "getdata", "tx"), the wallet and
// the RPC commands.

#include <cstdint>
#include <map>
#include <vector>

#include "core/sync.h"
#include "core/uint256.h"
#include "keys/transaction.h"

class CTxDB;

// Where a pooled transaction spends an outpoint: the transaction as stored in mapPoolTx (valid
// while it is pooled) and the index of its input.
struct CInputRef {
    const CTransaction* ptx = nullptr;
    unsigned int n = 0;
};

// The pool. One instance, mempool. cs guards both maps and is taken after cs_main. Acceptance
// and removal are serialized by cs_main, which all their callers hold.
class CTxMemPool {
public:
    mutable CRecursiveMutex cs;
    // Id -> a copy of the transaction. Guarded by cs.
    std::map<uint256, CTransaction> mapPoolTx;
    // Every input of every pooled transaction, by the outpoint it spends; no outpoint is spent by
    // two pooled transactions. Guarded by cs (the conflict test reads it under cs_main alone).
    std::map<COutPoint, CInputRef> mapSpenders;

    CTxMemPool() = default;
    CTxMemPool(const CTxMemPool&) = delete;
    CTxMemPool& operator=(const CTxMemPool&) = delete;

    // Offers tx to the pool; true when it was stored. Without fCheckInputs (transactions of a
    // disconnected block) the input, fee, rate-limit and signature checks are skipped. Refusals
    // that a correct peer wouldn't cause are logged and may add to tx.nPenalty; already pooled,
    // already indexed, conflicting and missing inputs are refused silently, the last with
    // *pfMissingInputs set (when given) so the network keeps tx as an orphan. Requires cs_main.
    // Lets GetValueOut's and GetDebit's range exceptions pass.
    bool accept(CTxDB& txdb, CTransaction& tx, bool fCheckInputs, bool* pfMissingInputs);

    // Stores a copy of tx under hash and records its inputs in mapSpenders, without checks.
    // Requires cs. Always true.
    bool InsertUnchecked(const uint256& hash, const CTransaction& tx);

    // Forgets tx when it is pooled (its spenders stay). Takes cs. Always true.
    bool Remove(const CTransaction& tx);

    // The ids of all pooled transactions in ascending order; vtxid is emptied first. Takes cs.
    void ListTxHashes(std::vector<uint256>& vtxid) const;

    // Requires cs.
    bool HasTx(const uint256& hash) const { return mapPoolTx.count(hash) != 0; }
    // The pooled transaction; requires cs and HasTx.
    const CTransaction& GetTx(const uint256& hash) const { return mapPoolTx.at(hash); }
    // Takes cs.
    size_t size() const;
};

extern CTxMemPool mempool;

// The client-only mode, in which the pool trusts confirmed transactions without input checks.
// Never set in this node.
extern bool fClient;

// The fee tx must pay: (1 + bytes / 1000) coins, nothing when fAllowFree and it is small enough
// (alone, nBlockSize 1: under 10,000 bytes; else the block so far plus tx under 27,000 bytes),
// one coin more for each output below one coin, scaled up as the block fills from 250,000 bytes
// and MONEY_LIMIT from 500,000 bytes. Shared by the pool (1000, true), the block template and
// the wallet.
int64_t MinimumFee(const CTransaction& tx, int64_t nBlockSize = 1, bool fAllowFree = true);

// mempool.accept of tx. Requires cs_main.
bool AcceptToPool(CTransaction& tx, CTxDB& txdb, bool fCheckInputs = true, bool* pfMissingInputs = nullptr);
