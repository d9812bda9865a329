#pragma once
// Inventory relay: announcing an item to every peer and keeping its serialized payload for 15
// minutes, so that peers answering the announcement with "getdata" are served from memory. The
// announcement is only queued (CPeer::QueueInventory); the message thread sends the queues.

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "core/streams.h"
#include "core/sync.h"
#include "net/p2pprotocol.h"

class CTransaction;

// The payload kept for each relayed item, and one (expiry time in GetUnixTime seconds, item)
// entry per relay call in call order, so expiry times never decrease along the queue. Both
// guarded by cs_mapRelay, which is never held together with cs_vNodes here; the "getdata"
// handler takes it alone.
extern std::map<CInv, CDataStream> mapRelay;
extern std::deque<std::pair<int64_t, CInv>> vRelayExpiry;
extern CRecursiveMutex cs_mapRelay;

// First forgets the items whose first relay is more than 15 minutes old (expiry happens only
// here), then keeps a copy of payload for inv (a payload already kept for it stays as it was)
// until 15 minutes from now, and queues inv for every listed peer that does not know it. Any
// thread; takes cs_mapRelay, then, after releasing it, cs_vNodes and each peer's cs_inventory.
void RelayInventory(const CInv& inv, const CDataStream& payload);

// Relays tx under inv with its network serialization (protocol version) as the payload.
void RelayTx(const CInv& inv, const CTransaction& tx);
