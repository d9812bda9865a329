#pragma once
// Bans: the network addresses of peers whose misbehaviour score reached "-banscore", each with
// the time until which it is refused. In memory only; entries are never removed, an expired one
// simply no longer counts. The score itself is CPeer::AddMisbehavior (net/peer.h).

#include <cstdint>
#include <map>

#include "core/sync.h"
#include "net/netaddr.h"

// Banned address (any port) -> end of its ban in GetUnixTime seconds. Guarded by cs_setBanned,
// a leaf lock: nothing else is taken while it is held.
extern std::map<CNetAddr, int64_t> setBanned;
extern CRecursiveMutex cs_setBanned;

// True when addr has a ban that ends after the current time.
bool IsBanned(const CNetAddr& addr);

// Forgets every ban.
void ClearBanned();
