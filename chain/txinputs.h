#pragma once
// A transaction's inputs against the chain: gathering the previous transactions they spend,
// checking and recording the spending, undoing it when a block is disconnected, and reading
// transactions back from the block files by outpoint.
//
// Three callers drive FetchInputs and then ConnectInputs with the same fetched inputs and test
// pool, each with its own flags:
//
//     caller                 fBlock  fMiner  test pool               position     block entry
//     memory pool            false   false   empty                   posMemPoolTx the tip
//     block connection       true    false   the block's changes     in the file  the block's
//     template construction  false   true    the template's changes  posMemPoolTx its parent
//
// The test pool holds transaction index records changed but not yet written. Callers hold
// cs_main; the memory-pool look-ups take the pool's lock for each look-up.
//
// Block connection may pass a CInputChecks: the signature checks then run on the script-check
// pool, in parallel with the rest, and the block's first refusal in block order is the one
// reported, whichever kind it is and whatever the pool's size.

#include <cstddef>
#include <deque>
#include <map>
#include <vector>

#include "chain/txcheck.h"
#include "chain/txdb.h"
#include "core/checkqueue.h"
#include "core/uint256.h"
#include "keys/transaction.h"

class CBlockIndexEntry;

// Index records by transaction id that a block or template being built has changed.
using TxTestPool = std::map<uint256, CTxIndexEntry>;

// The signature checks of one block's inputs, queued in block order by ConnectInputs and run on
// the script-check pool while the connecting thread goes on with the block's other checks. Owned
// by one ConnectBlock call and used on its thread only; the block's transactions must outlive it,
// and it keeps the fetched previous transactions the checks read. At most nInputs checks (the
// block's input count, bounded by the block size limit) and one set of fetched inputs per
// transaction of the block. The pool's threads take no lock of the chain: they only read the
// transactions, and the connecting thread writes a penalty only after Complete.
class CInputChecks : private CCheckJob {
public:
    explicit CInputChecks(size_t nInputs);
    // Waits for the queued checks; nothing is reported from here.
    ~CInputChecks();
    CInputChecks(const CInputChecks&) = delete;
    CInputChecks& operator=(const CInputChecks&) = delete;

    // Keeps a transaction's fetched inputs as long as checks may read them; the reference stays
    // valid as long as this object.
    FetchedInputs& Keep(FetchedInputs&& inputs);
    // The block's previous transactions are read through this one reader (connecting thread only).
    CBlockFileReader& GetBlockFileReader() { return blockfiles; }
    // Queues VerifySignature (txFrom, txTo, nIn, fStrictPayToScriptHash, hash type 0), with the
    // fallback that tells a failure under the pay-to-script-hash rule alone.
    void Add(const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn, bool fStrictPayToScriptHash);
    // Waits for every queued check. True when all passed. Otherwise reports the first failing one
    // in block order as the inline check does ("ConnectInputs() : %s P2SH VerifySignature failed"
    // without penalty, or "... VerifySignature failed" with 100 on its transaction) and returns
    // false; a later call returns false again and reports nothing more.
    bool Complete();

private:
    struct CCheck {
        const CTransaction* ptxFrom = nullptr;
        CTransaction* ptxTo = nullptr;
        unsigned int nIn = 0;
        bool fStrictPayToScriptHash = false;
        bool fPayToScriptHashOnly = false;  // written by the thread that ran a failing check
    };

    bool RunCheck(size_t nIndex) override;

    std::vector<CCheck> vChecks;  // sized once: threads read entries while later ones are filled in
    size_t nAdded = 0;
    std::deque<FetchedInputs> dequeKept;  // stable addresses
    CBlockFileReader blockfiles;
    bool fReported = false;
    CCheckQueueControl control;  // last: destroyed first, so no thread is inside once it is gone
};

// Starts the pool that block connection's signature checks run on, nWorkers strong with the
// connecting thread counted (one per processor by default): nWorkers - 1 threads. Start-up
// starts it before the chain loads; a pool started again is resized. Until then, and after
// StopScriptCheckThreads, a block's checks run on its connecting thread alone, with the same
// outcome. The shutdown stops it (waiting for its threads) before the database environment
// closes.
void StartScriptCheckThreads(int nWorkers = CCheckQueue::GetProcessorCount());
void StopScriptCheckThreads();

// The position that marks a transaction outside the block files: the memory pool connects with
// it, and an index record holding it sends FetchInputs to the pool.
inline const CDiskTxPos posMemPoolTx(1, 1, 1);

// Fills inputsRet with the previous transaction and index record of every input (each previous
// transaction once). Records come from the test pool (fBlock or fMiner) or the index; a record
// that is missing (pool callers) or marks the memory pool is served from the memory pool, with
// every output unspent when it had no record. True for a coinbase and a transaction without
// inputs. False, after LogError, when a previous transaction is found nowhere (silently for
// fMiner) or can't be read, and with fInvalid set and 100 added to tx.nPenalty when an input
// names an output its transaction doesn't have. fInvalid tells a wrong transaction from one
// whose parents are merely not known yet. With pchecks (block connection) the block files are read
// through its one reader, and a refusal first waits for the queued checks and is dropped unlogged
// when one of them failed (that one is reported).
bool FetchInputs(CTransaction& tx, CTxDB& txdb, const TxTestPool& mapTestPool, bool fBlock, bool fMiner,
                 FetchedInputs& inputsRet, bool& fInvalid, CInputChecks* pchecks = nullptr);

// Checks every input against the fetched inputs and marks its output spent at posThisTx. Cheap
// checks for all inputs first (index range, coinbase maturity measured from pindexBlock, value
// ranges), then per input the double-spend test and the signature, then the totals. The
// signature is skipped only for fBlock below the last checkpoint's height. The spent marks reach
// the caller only through mapTestPool, with fBlock or fMiner. True for a coinbase. False after
// LogError (already-spent slots silently for fMiner); refusals a correct peer wouldn't cause add
// 100 to tx.nPenalty; double spends, immature coinbase spends and a signature that fails only
// under the pay-to-script-hash rule add nothing. Lets GetValueOut's exception pass.
// With pchecks (block connection) the signatures are queued there instead of checked, the inputs
// are kept there for them, and a refusal of any other kind first waits for the queued checks and
// is dropped unlogged when one of them failed (that one is reported): the caller must call
// pchecks->Complete() before it relies on a true.
bool ConnectInputs(CTransaction& tx, FetchedInputs inputs, TxTestPool& mapTestPool, const CDiskTxPos& posThisTx,
                   const CBlockIndexEntry* pindexBlock, bool fBlock, bool fMiner, bool fStrictPayToScriptHash,
                   CInputChecks* pchecks = nullptr);

// Marks the outputs tx spends unspent again in the index and erases tx's own record (which may
// already be gone). True for a coinbase. False after LogError when a previous record can't be
// read or rewritten, or lacks the output.
bool DisconnectInputs(const CTransaction& tx, CTxDB& txdb);

// The sum of the outputs the inputs spend, without a range check; 0 for a coinbase and for a
// transaction without inputs. Lets GetOutputFor's exception pass.
int64_t ComputeValueIn(const CTransaction& tx, const FetchedInputs& inputs);

// The client-only check: every input spends an output of a pooled transaction with a valid
// signature, and the outputs don't exceed the inputs. False for a coinbase. Takes the pool's lock.
bool ClientConnectInputs(const CTransaction& tx);

// The transaction that prevout names, read through its index record (returned in txindexRet).
// tx is emptied first, and again when prevout.n is not one of its outputs; false then, and when
// the record is missing or the transaction can't be read. The form without a CTxDB opens
// "blkindex.dat" read-only for the call. Requires cs_main.
bool ReadTransactionFromDisk(CTransaction& tx, CTxDB& txdb, const COutPoint& prevout, CTxIndexEntry& txindexRet);
bool ReadTransactionFromDisk(CTransaction& tx, CTxDB& txdb, const COutPoint& prevout);
bool ReadTransactionFromDisk(CTransaction& tx, const COutPoint& prevout);
