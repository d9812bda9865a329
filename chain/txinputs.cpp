/*
 * Finds the outputs a transaction spends, checks that it may spend them, and marks or unmarks them
 * as spent. FetchInputs fills a map from previous transaction id to index record and transaction,
 * and ConnectInputs takes that map, so fetching has to come first. For a block or the miner the
 * updated records collect in mapTestPool, where the next transaction's fetch sees them;
 * ConnectInputs itself writes nothing to the database, while DisconnectInputs does. With a
 * CInputChecks object, signatures are queued for worker threads, and a true result is final only
 * once Complete has also returned true.
 */
#include "chain/txinputs.h"

#include <cassert>
#include <deque>

#include "chain/blockindex.h"
#include "chain/checkpoints.h"
#include "chain/mempool.h"
#include "chain/params.h"
#include "core/log.h"
#include "core/uint256.h"
#include "keys/verify.h"

namespace {

// The threads stop with the process's static objects when no shutdown stopped them before.
CCheckQueue scriptcheckqueue;

// LogError's false after adding the refusal's penalty (the line comes first).
bool Penalize(CTransaction& tx, int nPenalty, bool fLogged) {
    // The penalty is added, not set, so it builds on what the transaction already carries.
    tx.nPenalty += nPenalty;
    return fLogged;
}

// The fetched entry of an input's previous transaction. Every caller fetched first, which makes an
// entry per input; should one be missing anyway, the input is refused rather than read past the map.
template <typename Map>
auto FindFetched(Map& inputs, const uint256& hashPrev) -> decltype(&inputs.begin()->second) {
    const auto it = inputs.find(hashPrev);
    assert(it != inputs.end() && "inputs.count(prevout.hash) > 0");
    return it == inputs.end() ? nullptr : &it->second;
}

// A refusal found on the connecting thread while signature checks of earlier inputs may still be
// pending: those finish first, and one that failed is the refusal reported (by Complete), this one
// then dropped unlogged. True when this refusal is the one to report.
bool ReportsFirst(CInputChecks* pchecks) { return pchecks == nullptr || pchecks->Complete(); }

}  // namespace

void StartScriptCheckThreads(int nWorkers) { scriptcheckqueue.Start(nWorkers); }

void StopScriptCheckThreads() { scriptcheckqueue.Stop(); }

// The slots are allocated up front and the vector never grows, so adding a check cannot move a
// slot that a worker is using. The queue addresses checks by index and runs them through RunCheck.
CInputChecks::CInputChecks(size_t nInputs) : vChecks(nInputs), control(scriptcheckqueue, *this) {}

CInputChecks::~CInputChecks() = default;

// Appending to a deque leaves its existing elements in place, so the returned reference and the
// pointers queued from earlier maps stay valid.
FetchedInputs& CInputChecks::Keep(FetchedInputs&& inputs) { return dequeKept.emplace_back(std::move(inputs)); }

// Stores pointers, not copies: both transactions must live and stay put until the check has run.
// txFrom comes from a map held by Keep; txTo belongs to the caller.
void CInputChecks::Add(const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn, bool fStrictPayToScriptHash) {
    assert(nAdded < vChecks.size() && "more checks than the block has inputs");
    vChecks[nAdded] = CCheck{&txFrom, &txTo, nIn, fStrictPayToScriptHash, false};
    // The slot is filled before the new count is announced, so a worker never sees a half-written
    // check. The first call announces 1, which covers index 0.
    control.Add(++nAdded);
}

// Touches only its own slot, so checks can run side by side.
bool CInputChecks::RunCheck(size_t nIndex) {
    CCheck& check = vChecks[nIndex];
    if (VerifySignature(*check.ptxFrom, *check.ptxTo, check.nIn, check.fStrictPayToScriptHash, 0)) return true;
    // Reached only after a failure, so a good signature costs one verification. If the input
    // passes without the strict rule, only the pay-to-script-hash part failed, and Complete then
    // reports it without a penalty.
    check.fPayToScriptHashOnly =
        check.fStrictPayToScriptHash && VerifySignature(*check.ptxFrom, *check.ptxTo, check.nIn, false, 0);
    return false;
}

// Waits for the queued checks and turns a failure into one log line. The worker only leaves its
// finding in the slot; logging and the penalty happen here, on the calling thread.
bool CInputChecks::Complete() {
    const size_t nFailed = control.Wait();
    if (nFailed == CCheckQueue::NONE) return true;
    // Later calls still return false, but neither log nor penalise a second time.
    if (fReported) return false;
    fReported = true;
    const CCheck& check = vChecks[nFailed];
    const std::string strId = HashPrefix(check.ptxTo->GetId(), 10);
    if (check.fPayToScriptHashOnly) return LogError("ConnectInputs() : %s P2SH VerifySignature failed", strId.c_str());
    return Penalize(*check.ptxTo, 100, LogError("ConnectInputs() : %s VerifySignature failed", strId.c_str()));
}

// Works in two passes: the first makes one map entry per previous transaction, the second checks
// each output index against it. On false the map may be partly filled. fInvalid tells an output
// index that cannot exist from a previous transaction that was merely not found or not readable.
bool FetchInputs(CTransaction& tx, CTxDB& txdb, const TxTestPool& mapTestPool, bool fBlock, bool fMiner,
                 FetchedInputs& inputsRet, bool& fInvalid, CInputChecks* pchecks) {
    fInvalid = false;
    if (tx.IsCoinbase() || tx.vin.empty()) return true;

    // The id is hashed only for a refusal's line: the common path never needs it.
    const auto strTx = [&tx] { return HashPrefix(tx.GetId(), 10); };
    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        // Inputs that spend outputs 0 and 1 of one transaction share a single entry, so it is
        // looked up and read once.
        if (inputsRet.count(prevout.hash)) continue;

        auto& [txindex, txPrev] = inputsRet[prevout.hash];
        bool fFound = true;
        // Records changed by earlier transactions of the same block or candidate are only in this
        // map. It must come before the database, whose copy would still show those outputs
        // unspent.
        const auto itTest = (fBlock || fMiner) ? mapTestPool.find(prevout.hash) : mapTestPool.end();
        if (itTest != mapTestPool.end())
            txindex = itTest->second;
        else
            fFound = txdb.ReadTxIndex(prevout.hash, txindex);

        // A block or the miner never falls back to the memory pool for a missing record. The miner
        // gives up silently, since it merely tries candidates.
        if (!fFound && (fBlock || fMiner)) {
            if (fMiner || !ReportsFirst(pchecks)) return false;
            return LogError("FetchInputs() : %s prev tx %s index entry not found", strTx().c_str(),
                            HashPrefix(prevout.hash, 10).c_str());
        }

        // Without a record this can only be a loose transaction, as the check above returned for
        // the others. The marker position instead means that a record exists but its transaction
        // is in the pool, not in a block file.
        if (!fFound || txindex.pos == posMemPoolTx) {
            {
                // One lock spans the test and the copy, so the transaction cannot leave the pool
                // in between.
                LOCK(mempool.cs);
                if (!mempool.HasTx(prevout.hash)) {
                    if (!ReportsFirst(pchecks)) return false;
                    return LogError("FetchInputs() : %s mempool Tx prev not found %s", strTx().c_str(),
                                    HashPrefix(prevout.hash, 10).c_str());
                }
                txPrev = mempool.GetTx(prevout.hash);
            }
            if (!fFound) {
                // A record that failed to decode must not leave half its fields behind.
                txindex.SetNull();
                // One null position per output: all count as unspent, and the range check below
                // has a size to compare with.
                txindex.vSpent.resize(txPrev.vout.size());
            }
        } else if (!(pchecks ? pchecks->GetBlockFileReader().Read(txPrev, txindex.pos)
                             : ReadTransactionFromDisk(txPrev, txindex.pos))) {
            if (!ReportsFirst(pchecks)) return false;
            return LogError("FetchInputs() : %s ReadFromDisk prev tx %s failed", strTx().c_str(),
                            HashPrefix(prevout.hash, 10).c_str());
        }
    }

    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        const auto* pfetched = FindFetched(inputsRet, prevout.hash);
        if (!pfetched) {
            ReportsFirst(pchecks);  // an earlier failing input is still reported
            return false;
        }
        const auto& [txindex, txPrev] = *pfetched;
        // The amounts come from the transaction and the spent marks from the record, and both are
        // indexed later, so the index must fit both. With two outputs, 0 and 1 pass and 2 is
        // refused.
        if (prevout.n >= txPrev.vout.size() || prevout.n >= txindex.vSpent.size()) {
            // Set before waiting for the queue, so it holds even when an earlier signature failure
            // is the one reported.
            fInvalid = true;
            if (!ReportsFirst(pchecks)) return false;
            return Penalize(tx, 100,
                            LogError("FetchInputs() : %s prevout.n out of range %d %d %d prev tx %s\n%s",
                                     strTx().c_str(), static_cast<int>(prevout.n),
                                     static_cast<int>(txPrev.vout.size()), static_cast<int>(txindex.vSpent.size()),
                                     HashPrefix(prevout.hash, 10).c_str(), txPrev.ToString().c_str()));
        }
    }
    return true;
}

// Checks ranges, maturity and amounts for all inputs first, then spent marks and signatures, then
// the fee. On false, mapTestPool can already hold marks from this transaction's earlier inputs, so
// the caller must not go on using it as if nothing had happened. Queued checks keep a pointer to
// tx, which has to outlive them.
bool ConnectInputs(CTransaction& tx, FetchedInputs inputsIn, TxTestPool& mapTestPool, const CDiskTxPos& posThisTx,
                   const CBlockIndexEntry* pindexBlock, bool fBlock, bool fMiner, bool fStrictPayToScriptHash,
                   CInputChecks* pchecks) {
    if (tx.IsCoinbase()) return true;
    // Queued checks read the previous transactions after this call: they stay with the checks.
    FetchedInputs& inputs = pchecks ? pchecks->Keep(std::move(inputsIn)) : inputsIn;

    // The id is hashed only for a refusal's line: the common path never needs it.
    const auto strTx = [&tx] { return HashPrefix(tx.GetId(), 10); };
    int64_t nValueIn = 0;
    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        const auto* pfetched = FindFetched(inputs, prevout.hash);
        if (!pfetched) {
            ReportsFirst(pchecks);  // an earlier failing input is still reported
            return false;
        }
        const auto& [txindex, txPrev] = *pfetched;

        // Repeated from FetchInputs because both vectors are indexed below without further tests.
        if (prevout.n >= txPrev.vout.size() || prevout.n >= txindex.vSpent.size()) {
            if (!ReportsFirst(pchecks)) return false;
            return Penalize(tx, 100,
                            LogError("ConnectInputs() : %s prevout.n out of range %d %d %d prev tx %s\n%s",
                                     strTx().c_str(), static_cast<int>(prevout.n),
                                     static_cast<int>(txPrev.vout.size()), static_cast<int>(txindex.vSpent.size()),
                                     HashPrefix(prevout.hash, 10).c_str(), txPrev.ToString().c_str()));
        }

        // Walks back from pindexBlock, which counts as depth 0, through the last nCoinbaseMaturity
        // blocks. A coinbase found at depth nCoinbaseMaturity - 1 is refused, one at
        // nCoinbaseMaturity is no longer reached and passes. Without pindexBlock there is no depth
        // to measure.
        if (txPrev.IsCoinbase() && pindexBlock) {
            for (const CBlockIndexEntry* pindex = pindexBlock;
                 pindex && pindexBlock->nChainHeight - pindex->nChainHeight < nCoinbaseMaturity; pindex = pindex->pprev) {
                // The index record has no height or block hash, so the block is recognised by its
                // place on disk.
                if (pindex->nFile == txindex.pos.nFile && pindex->nBlockPos == txindex.pos.nBlockPos) {
                    if (!ReportsFirst(pchecks)) return false;
                    return LogError("ConnectInputs() : tried to spend coinbase at depth %d",
                                    pindexBlock->nChainHeight - pindex->nChainHeight);
                }
            }
        }

        // Each term is checked before it is added and both are at most MONEY_LIMIT, so the sum
        // cannot overflow.
        const int64_t nValue = txPrev.vout[prevout.n].nValue;
        if (!IsMoneyInRange(nValue) || !IsMoneyInRange(nValueIn + nValue)) {
            if (!ReportsFirst(pchecks)) return false;
            return Penalize(tx, 100, LogError("ConnectInputs() : txin values out of range"));
        }
        nValueIn += nValue;
    }

    // The signatures, once every input passed the cheap checks; a block's go to the pool.
    const bool fCheckSignatures = !(fBlock && nBestHeight < GetCheckpointHeightEstimate());
    // Signatures are skipped only for a block connected while the best height is below the
    // checkpoint estimate; spent marks are checked and set regardless.
    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        const COutPoint& prevout = tx.vin[i].prevout;
        auto* pfetched = FindFetched(inputs, prevout.hash);
        if (!pfetched) {
            ReportsFirst(pchecks);  // an earlier failing input is still reported
            return false;
        }
        auto& [txindex, txPrev] = *pfetched;

        CDiskTxPos& posSpent = txindex.vSpent[prevout.n];
        // This also catches a transaction that names the same output twice: the first input sets
        // the mark in the shared entry, and the second finds it.
        if (!posSpent.IsNull()) {
            if (fMiner || !ReportsFirst(pchecks)) return false;
            return LogError("ConnectInputs() : %s prev tx already used at %s", strTx().c_str(),
                            posSpent.ToString().c_str());
        }

        // The input is marked spent below before its signature result is known; a failure surfaces
        // in Complete.
        if (fCheckSignatures && pchecks) {
            pchecks->Add(txPrev, tx, i, fStrictPayToScriptHash);
        } else if (fCheckSignatures && !VerifySignature(txPrev, tx, i, fStrictPayToScriptHash, 0)) {
            // The same second try as in RunCheck, done on the spot: failing only the strict rule
            // brings no penalty.
            if (fStrictPayToScriptHash && VerifySignature(txPrev, tx, i, false, 0))
                return LogError("ConnectInputs() : %s P2SH VerifySignature failed", strTx().c_str());
            return Penalize(tx, 100, LogError("ConnectInputs() : %s VerifySignature failed", strTx().c_str()));
        }

        posSpent = posThisTx;
        // Copied after the mark is set, so the next transaction's fetch sees the output as spent.
        // A further input from the same previous transaction overwrites the copy with one that has
        // both marks.
        if (fBlock || fMiner) mapTestPool[prevout.hash] = txindex;
    }

    const int64_t nValueOut = tx.GetValueOut();
    const int64_t nTxFee = nValueIn - nValueOut;
    // Inputs of 50 and outputs of 48 leave a fee of 2; inputs of 48 and outputs of 50 are refused.
    // Equal sums give a zero fee, which passes here.
    if (nValueIn < nValueOut || nTxFee < 0 || nTxFee > MONEY_LIMIT) {
        if (!ReportsFirst(pchecks)) return false;
        if (nValueIn < nValueOut)
            return Penalize(tx, 100, LogError("ConnectInputs() : %s value in < value out", strTx().c_str()));
        if (nTxFee < 0) return Penalize(tx, 100, LogError("ConnectInputs() : %s nTxFee < 0", strTx().c_str()));
        return Penalize(tx, 100, LogError("ConnectInputs() : nFees out of range"));
    }
    return true;
}

// Reverses the spent marks directly in the database and then drops the transaction's own record. A
// false return can come after earlier inputs were already updated.
bool DisconnectInputs(const CTransaction& tx, CTxDB& txdb) {
    if (!tx.IsCoinbase()) {
        for (const CTxIn& txin : tx.vin) {
            const COutPoint& prevout = txin.prevout;
            CTxIndexEntry txindex;
            // Read afresh for each input, so when two inputs spend from one transaction the second
            // starts from the record the first has just written.
            if (!txdb.ReadTxIndex(prevout.hash, txindex)) return LogError("DisconnectInputs() : ReadTxIndex failed");
            if (prevout.n >= txindex.vSpent.size()) return LogError("DisconnectInputs() : prevout.n out of range");
            txindex.vSpent[prevout.n].SetNull();
            if (!txdb.UpdateTxIndex(prevout.hash, txindex)) return LogError("DisconnectInputs() : UpdateTxIndex failed");
        }
    }
    // The record may be gone already (a block disconnected twice); that is no failure.
    txdb.EraseTxIndex(tx);
    return true;
}

int64_t ComputeValueIn(const CTransaction& tx, const FetchedInputs& inputs) {
    if (tx.IsCoinbase()) return 0;
    int64_t nResult = 0;
    // Adds without a range check; ConnectInputs is where the amounts are checked.
    for (const CTxIn& txin : tx.vin) nResult += GetOutputFor(txin, inputs).nValue;
    return nResult;
}

// Checks a transaction against the memory pool alone: no database, no spent marks, and a previous
// transaction that is not in the pool gives false without a log line.
bool ClientConnectInputs(const CTransaction& tx) {
    if (tx.IsCoinbase()) return false;

    // Held for the whole loop, because txPrev below refers to the pool's own object.
    LOCK(mempool.cs);
    int64_t nValueIn = 0;
    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        const COutPoint& prevout = tx.vin[i].prevout;
        if (!mempool.HasTx(prevout.hash)) return false;
        const CTransaction& txPrev = mempool.GetTx(prevout.hash);
        if (prevout.n >= txPrev.vout.size()) return false;

        if (!VerifySignature(txPrev, tx, i, true, 0)) return LogError("ConnectInputs() : VerifySignature failed");

        const int64_t nValue = txPrev.vout[prevout.n].nValue;
        if (!IsMoneyInRange(nValue)) return LogError("ClientConnectInputs() : txin values out of range");
        nValueIn += nValue;
        // Each amount and the sum so far are within range before the next addition, so the sum
        // cannot overflow.
        if (!IsMoneyInRange(nValueIn)) return LogError("ClientConnectInputs() : txin values out of range");
    }
    return tx.GetValueOut() <= nValueIn;
}

bool ReadTransactionFromDisk(CTransaction& tx, CTxDB& txdb, const COutPoint& prevout, CTxIndexEntry& txindexRet) {
    // Emptied first, because a missing index record returns before the block file is touched.
    tx.SetEmpty();
    if (!txdb.ReadTxIndex(prevout.hash, txindexRet)) return false;
    if (!ReadTransactionFromDisk(tx, txindexRet.pos)) return false;
    // The record is found by transaction id alone, so the output index can be tested only once the
    // transaction is read. On this refusal tx is emptied again, but txindexRet stays filled.
    if (prevout.n >= tx.vout.size()) {
        tx.SetEmpty();
        return false;
    }
    return true;
}

bool ReadTransactionFromDisk(CTransaction& tx, CTxDB& txdb, const COutPoint& prevout) {
    CTxIndexEntry txindex;
    return ReadTransactionFromDisk(tx, txdb, prevout, txindex);
}

bool ReadTransactionFromDisk(CTransaction& tx, const COutPoint& prevout) {
    // Opens a read-only handle just for this call; a caller that already has one uses the form
    // above.
    CTxDB txdb("r");
    return ReadTransactionFromDisk(tx, txdb, prevout);
}
