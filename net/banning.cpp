/*
 * Turns a peer's misbehaviour points into a timed ban of its address. CPeer::AddMisbehavior raises
 * the score and, at the threshold, stores an end time in setBanned before it closes the
 * connection. IsBanned compares that end with the clock at each query, so expiry needs no cleanup.
 */
#include "net/banning.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/clock.h"
#include "core/log.h"
#include "core/logsource.h"
#include "core/options.h"
#include "net/peer.h"

std::map<CNetAddr, int64_t> setBanned;
CRecursiveMutex cs_setBanned;

bool IsBanned(const CNetAddr& addr) {
    LOCK(cs_setBanned);
    const auto it = setBanned.find(addr);
    return it != setBanned.end() && GetUnixTime() < it->second;
}

void ClearBanned() {
    LOCK(cs_setBanned);
    setBanned.clear();
}

bool CPeer::AddMisbehavior(int nPoints) {
    if (addr.IsLocalHost()) {
        DebugPrintf("Warning: local node %s misbehaving\n", strAddrName.c_str());
        return false;
    }

    // Scores only grow; saturate instead of wrapping, so a flood of points cannot turn a banned
    // peer's score negative.
    const int64_t nScore = static_cast<int64_t>(nBanScore) + nPoints;
    nBanScore = static_cast<int32_t>(std::clamp<int64_t>(nScore, INT32_MIN, INT32_MAX));
    if (nBanScore < GetIntOption("-banscore", 100)) return false;

    const int64_t nNow = GetUnixTime();
    const int64_t nBanTime = GetIntOption("-bantime", 60 * 60 * 24);
    // The subtraction avoids signed overflow in nNow + nBanTime: a sum past the maximum becomes
    // INT64_MAX.
    const int64_t nBanUntil =
        nBanTime > std::numeric_limits<int64_t>::max() - nNow ? std::numeric_limits<int64_t>::max() : nNow + nBanTime;
    {
        LOCK(cs_setBanned);
        // emplace leaves an existing entry untouched, so a later end is written separately and an
        // earlier one is dropped.
        auto [it, fInserted] = setBanned.emplace(addr, nBanUntil);
        if (!fInserted && it->second < nBanUntil) it->second = nBanUntil;
    }
    // Once a connection, and the line a flood's log most needs.
    CLogSourceScope logscope(nullptr);
    CloseConnection();
    DebugPrintf("Disconnected %s for misbehavior (score=%d)\n", strAddrName.c_str(), nBanScore);
    return true;
}
