#include "chain/orphans.h"

#include "core/log.h"
#include "core/random.h"
#include "core/uint256.h"
#include "keys/transaction.h"

std::map<uint256, std::unique_ptr<const CDataStream>> mapOrphanTxByHash;
std::map<uint256, std::map<uint256, const CDataStream*>> mapOrphanTxByPrevTx;

namespace {

CTransaction ReadOrphan(const CDataStream& vMsg) {
    CDataStream vMsgCopy(vMsg);
    CTransaction tx;
    vMsgCopy >> tx;
    return tx;
}

}  // namespace

bool StoreOrphanTx(const CDataStream& vMsg) {
    const CTransaction tx = ReadOrphan(vMsg);
    const uint256 hash = tx.GetId();
    if (mapOrphanTxByHash.count(hash)) return false;

    // Only the unread part: that is the transaction, and all an orphan should cost.
    auto pvMsg = std::make_unique<CDataStream>(vMsg.data(), vMsg.data() + vMsg.size(), vMsg.GetSerialType(),
                                               vMsg.GetSerialVersion());
    if (pvMsg->size() > nOrphanTxSizeLimit) {
        DebugPrintf("ignoring large orphan tx (size: %u, hash: %s)\n", static_cast<unsigned int>(pvMsg->size()),
                    HashPrefix(hash, 10).c_str());
        return false;
    }

    const CDataStream* pvMsgStored = pvMsg.get();
    mapOrphanTxByHash.emplace(hash, std::move(pvMsg));
    for (const CTxIn& txin : tx.vin) mapOrphanTxByPrevTx[txin.prevout.hash].emplace(hash, pvMsgStored);

    DebugPrintf("stored orphan tx %s (mapsz %u)\n", HashPrefix(hash, 10).c_str(),
                static_cast<unsigned int>(mapOrphanTxByHash.size()));
    return true;
}

void RemoveOrphanTx(const uint256& hash) {
    const auto it = mapOrphanTxByHash.find(hash);
    if (it == mapOrphanTxByHash.end()) return;
    const CTransaction tx = ReadOrphan(*it->second);
    for (const CTxIn& txin : tx.vin) {
        const auto itPrev = mapOrphanTxByPrevTx.find(txin.prevout.hash);
        if (itPrev == mapOrphanTxByPrevTx.end()) continue;
        itPrev->second.erase(hash);
        if (itPrev->second.empty()) mapOrphanTxByPrevTx.erase(itPrev);
    }
    mapOrphanTxByHash.erase(it);
}

unsigned int TrimOrphanTxs(unsigned int nMaxOrphans) {
    unsigned int nEvicted = 0;
    while (mapOrphanTxByHash.size() > nMaxOrphans) {
        auto it = mapOrphanTxByHash.lower_bound(GetRandomHash());
        if (it == mapOrphanTxByHash.end()) it = mapOrphanTxByHash.begin();
        const uint256 hash = it->first;
        RemoveOrphanTx(hash);
        nEvicted++;
    }
    return nEvicted;
}
