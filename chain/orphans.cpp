#include "chain/orphans.h"

#include <algorithm>

#include "core/log.h"
#include "core/random.h"
#include "core/uint256.h"
#include "keys/transaction.h"

std::map<uint256, std::unique_ptr<const CDataStream>> mapOrphanTxByHash;
std::set<COrphanTxLink, COrphanTxLinkOrder> setOrphanTxByPrevTx;

namespace {

// Sum of OrphanTxMemoryUsage over the stored orphans. Guarded by cs_main.
size_t nMemoryUsage = 0;

// glibc's chunk for a request of n bytes: an 8-byte size word in front, rounded up to 16 bytes,
// never below 32.
constexpr size_t MallocUsage(size_t n) { return std::max<size_t>(32, (n + 8 + 15) & ~size_t{15}); }
// A red-black tree node holding one value: a colour and three links in front of it.
template <typename T>
constexpr size_t TreeNodeUsage() {
    return MallocUsage(4 * sizeof(void*) + sizeof(T));
}

CTransaction ReadOrphan(const CDataStream& vMsg) {
    CDataStream vMsgCopy(vMsg);
    CTransaction tx;
    vMsgCopy >> tx;
    return tx;
}

// The distinct transactions tx spends, in order.
std::vector<uint256> ParentsOf(const CTransaction& tx) {
    std::vector<uint256> vParents;
    vParents.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) vParents.push_back(txin.prevout.hash);
    std::sort(vParents.begin(), vParents.end());
    vParents.erase(std::unique(vParents.begin(), vParents.end()), vParents.end());
    return vParents;
}

}  // namespace

size_t OrphanTxMemoryUsage() { return nMemoryUsage; }

size_t OrphanTxMemoryUsage(size_t nBytes, size_t nParents) {
    // The stream's buffer is built from the bytes' range, so it holds exactly them.
    return TreeNodeUsage<COrphanTxEntry>() + MallocUsage(sizeof(CDataStream)) + MallocUsage(nBytes) +
           nParents * TreeNodeUsage<COrphanTxLink>();
}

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

    const size_t nBytes = pvMsg->size();
    const COrphanTxEntry* pentry = &*mapOrphanTxByHash.emplace(hash, std::move(pvMsg)).first;
    const std::vector<uint256> vParents = ParentsOf(tx);
    for (const uint256& hashPrev : vParents) setOrphanTxByPrevTx.insert(COrphanTxLink{hashPrev, pentry});
    nMemoryUsage += OrphanTxMemoryUsage(nBytes, vParents.size());

    DebugPrintf("stored orphan tx %s (mapsz %u)\n", HashPrefix(hash, 10).c_str(),
                static_cast<unsigned int>(mapOrphanTxByHash.size()));
    return true;
}

void RemoveOrphanTx(const uint256& hash) {
    const auto it = mapOrphanTxByHash.find(hash);
    if (it == mapOrphanTxByHash.end()) return;
    const std::vector<uint256> vParents = ParentsOf(ReadOrphan(*it->second));
    for (const uint256& hashPrev : vParents) setOrphanTxByPrevTx.erase(COrphanTxLink{hashPrev, &*it});
    nMemoryUsage -= OrphanTxMemoryUsage(it->second->size(), vParents.size());
    mapOrphanTxByHash.erase(it);
}

unsigned int TrimOrphanTxs(unsigned int nMaxOrphans, size_t nMaxMemory) {
    unsigned int nEvicted = 0;
    while (mapOrphanTxByHash.size() > nMaxOrphans || (nMemoryUsage > nMaxMemory && !mapOrphanTxByHash.empty())) {
        auto it = mapOrphanTxByHash.lower_bound(GetRandomHash());
        if (it == mapOrphanTxByHash.end()) it = mapOrphanTxByHash.begin();
        const uint256 hash = it->first;
        RemoveOrphanTx(hash);
        nEvicted++;
    }
    return nEvicted;
}
