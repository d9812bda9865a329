/*
 * Prunes expired payloads at the start of each relay, stores the new one, then queues the item
 * with the listed peers. RelayTx only serializes and goes the same way.
 */
#include "net/relay.h"

#include "core/clock.h"
#include "keys/transaction.h"
#include "net/peer.h"
#include "net/peerlist.h"

std::map<CInv, CDataStream> mapRelay;
std::deque<std::pair<int64_t, CInv>> vRelayExpiry;
CRecursiveMutex cs_mapRelay;

namespace {

constexpr int64_t nRelayKeepSeconds = 15 * 60;
constexpr size_t nRelayTxReserve = 10000;

}  // namespace

void RelayInventory(const CInv& inv, const CDataStream& payload) {
    {
        LOCK(cs_mapRelay);
        const int64_t nNow = GetUnixTime();
        // Entries are in expiry order, so the scan stops at the first live one.
        while (!vRelayExpiry.empty() && vRelayExpiry.front().first < nNow) {
            mapRelay.erase(vRelayExpiry.front().second);
            vRelayExpiry.pop_front();
        }
        // Must follow the pruning, or an old entry could erase the new payload.
        mapRelay.try_emplace(inv, payload);
        vRelayExpiry.emplace_back(nNow + nRelayKeepSeconds, inv);
    }
    LOCK(cs_vNodes);
    for (CPeer* pnode : vNodes) pnode->QueueInventory(inv);
}

void RelayTx(const CInv& inv, const CTransaction& tx) {
    CDataStream payload(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    payload.reserve(nRelayTxReserve);
    payload << tx;
    RelayInventory(inv, payload);
}
