#include "chain/mempool.h"

#include <cmath>

#include "chain/blockindex.h"
#include "chain/params.h"
#include "chain/txcheck.h"
#include "chain/txinputs.h"
#include "chain/walletiface.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/uint256.h"

CTxMemPool mempool;
bool fClient = false;

namespace {

// Free transactions may use about -limitfreerelay thousand bytes per minute, averaged over a
// window that decays by 1/600 per second.
class CFreeRelayLimiter {
public:
    // Decays the count to now, then refuses when it is over the allowance and tx spends no
    // registered wallet's coins; otherwise adds nBytes. The count before tx is what is compared,
    // so one transaction may push it past the allowance.
    bool Admit(const CTransaction& tx, uint64_t nBytes) {
        LOCK(cs);
        const int64_t nNow = GetUnixTime();
        dFreeCount *= std::pow(1.0 - 1.0 / 600.0, static_cast<double>(nNow - nFreeCountTime));
        nFreeCountTime = nNow;
        if (dFreeCount > static_cast<double>(GetIntOption("-limitfreerelay", 15)) * 10 * 1000 &&
            !IsFromRegisteredWallet(tx))
            return false;
        if (fDebug) DebugPrintf("Rate limit dFreeCount: %g => %g\n", dFreeCount, dFreeCount + static_cast<double>(nBytes));
        dFreeCount += static_cast<double>(nBytes);
        return true;
    }

private:
    CRecursiveMutex cs;
    double dFreeCount = 0;
    int64_t nFreeCountTime = 0;
};

CFreeRelayLimiter limiterFreeRelay;

}  // namespace

bool CTxMemPool::accept(CTxDB& txdb, CTransaction& tx, bool fCheckInputs, bool* pfMissingInputs) {
    if (pfMissingInputs) *pfMissingInputs = false;

    if (!CheckTransaction(tx)) return LogError("CTxMemPool::accept() : CheckTransaction failed");

    if (tx.IsCoinbase()) {
        LogError("CTxMemPool::accept() : coinbase as individual tx");
        tx.nPenalty += 100;
        return false;
    }

    if (tx.nLockTime > static_cast<uint32_t>(INT32_MAX))
        return LogError("CTxMemPool::accept() : not accepting nLockTime beyond 2038 yet");

    if (!fTestNet && !IsStandardType(tx)) return LogError("CTxMemPool::accept() : nonstandard transaction type");

    const uint256 hash = tx.GetId();
    {
        LOCK(cs);
        if (mapPoolTx.count(hash)) return false;
    }
    if (fCheckInputs && txdb.HasTxIndex(hash)) return false;

    // A pooled transaction is never replaced. cs_main keeps mapSpenders still here.
    for (const CTxIn& txin : tx.vin)
        if (mapSpenders.count(txin.prevout)) return false;

    if (fCheckInputs) {
        FetchedInputs mapInputs;
        TxTestPool mapUnused;
        bool fInvalid = false;
        if (!FetchInputs(tx, txdb, mapUnused, false, false, mapInputs, fInvalid)) {
            if (fInvalid)
                return LogError("CTxMemPool::accept() : FetchInputs found invalid tx %s",
                                HashPrefix(hash, 10).c_str());
            if (pfMissingInputs) *pfMissingInputs = true;
            return false;
        }

        if (!fTestNet && !HasStandardInputs(tx, mapInputs))
            return LogError("CTxMemPool::accept() : nonstandard transaction input");

        const int64_t nFees = ComputeValueIn(tx, mapInputs) - tx.GetValueOut();
        if (nFees < MinimumFee(tx, 1000, true)) return LogError("CTxMemPool::accept() : not enough fees");

        if (nFees < nMinTxFee) {
            const uint64_t nBytes = GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
            if (!limiterFreeRelay.Admit(tx, nBytes))
                return LogError("CTxMemPool::accept() : free transaction rejected by rate limiter");
        }

        // Last: the signature checks. The spent marks stay in this copy of the inputs.
        if (!ConnectInputs(tx, mapInputs, mapUnused, posMemPoolTx, pindexTip, false, false, true))
            return LogError("CTxMemPool::accept() : ConnectInputs failed %s", HashPrefix(hash, 10).c_str());
    }

    size_t nPoolSize;
    {
        LOCK(cs);
        InsertUnchecked(hash, tx);
        nPoolSize = mapPoolTx.size();
    }
    DebugPrintf("CTxMemPool::accept() : accepted %s (poolsz %u)\n", HashPrefix(hash, 10).c_str(),
                static_cast<unsigned int>(nPoolSize));
    return true;
}

bool CTxMemPool::InsertUnchecked(const uint256& hash, const CTransaction& tx) {
    CTransaction& txStored = mapPoolTx[hash];
    txStored = tx;
    for (unsigned int i = 0; i < txStored.vin.size(); i++) mapSpenders[txStored.vin[i].prevout] = CInputRef{&txStored, i};
    nUpdateCounter++;
    return true;
}

bool CTxMemPool::Remove(const CTransaction& tx) {
    LOCK(cs);
    const uint256 hash = tx.GetId();
    const auto it = mapPoolTx.find(hash);
    if (it != mapPoolTx.end()) {
        // The pooled copy's inputs: only they are known to be ours in mapSpenders.
        for (const CTxIn& txin : it->second.vin) mapSpenders.erase(txin.prevout);
        mapPoolTx.erase(it);
        nUpdateCounter++;
    }
    return true;
}

void CTxMemPool::ListTxHashes(std::vector<uint256>& vtxid) const {
    vtxid.clear();
    LOCK(cs);
    vtxid.reserve(mapPoolTx.size());
    for (const auto& [hash, tx] : mapPoolTx) vtxid.push_back(hash);
}

size_t CTxMemPool::size() const {
    LOCK(cs);
    return mapPoolTx.size();
}

int64_t MinimumFee(const CTransaction& tx, int64_t nBlockSize, bool fAllowFree) {
    const int64_t nBytes = static_cast<int64_t>(GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION));
    const int64_t nNewBlockSize = nBlockSize + nBytes;
    int64_t nMinFee = (1 + nBytes / 1000) * nMinTxFee;

    if (fAllowFree) {
        if (nBlockSize == 1) {
            if (nBytes < nFreeTxSizeLimit) nMinFee = 0;
        } else if (nNewBlockSize < 27000) {
            nMinFee = 0;
        }
    }

    // Each dust output costs a coin, free or not.
    for (const CTxOut& txout : tx.vout)
        if (txout.nValue < nDustOutputLimit) nMinFee += nMinTxFee;

    if (nBlockSize != 1 && nNewBlockSize >= 250000) {
        if (nNewBlockSize >= 500000) return MONEY_LIMIT;
        const int64_t nFactor = 500000 / (500000 - nNewBlockSize);
        // Past MONEY_LIMIT the result is MONEY_LIMIT anyway; stop before the product can overflow.
        if (nMinFee > MONEY_LIMIT / nFactor) return MONEY_LIMIT;
        nMinFee *= nFactor;
    }

    if (!IsMoneyInRange(nMinFee)) nMinFee = MONEY_LIMIT;
    return nMinFee;
}

bool AcceptToPool(CTransaction& tx, CTxDB& txdb, bool fCheckInputs, bool* pfMissingInputs) {
    return mempool.accept(txdb, tx, fCheckInputs, pfMissingInputs);
}
