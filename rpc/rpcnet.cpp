/*
 * Answers queries about connected peers from the shared list vNodes, which is read under
 * cs_vNodes. getpeerinfo first has SnapshotPeerStats copy the statistics and then builds its JSON
 * from the copies, so the list's lock isn't held while the reply is put together.
 */
#include "rpc/rpcnet.h"

#include <cinttypes>
#include <stdexcept>

#include "core/log.h"
#include "core/sync.h"
#include "net/peerlist.h"
#include "rpc/rpchandlers.h"

void SnapshotPeerStats(std::vector<CPeerStats>& vStats) {
    vStats.clear();
    LOCK(cs_vNodes);
    vStats.reserve(vNodes.size());
    // Each record is created in place at the end of vStats and filled there; the reserve above
    // spares reallocations while the lock is held.
    for (const CPeer* pnode : vNodes) pnode->FillStats(vStats.emplace_back());
}

CJsonValue getconnectioncount(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty())
        throw std::runtime_error("getconnectioncount\nReturns the number of connections to other nodes.");
    LOCK(cs_vNodes);
    return static_cast<int>(vNodes.size());
}

CJsonValue getpeerinfo(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty())
        throw std::runtime_error("getpeerinfo\nReturns data about each connected network node.");

    std::vector<CPeerStats> vStats;
    SnapshotPeerStats(vStats);

    CJsonArray result;
    result.reserve(vStats.size());
    for (const CPeerStats& stats : vStats) {
        CJsonObject obj;
        obj.push_back("addr", stats.strAddrName);
        // Zero-padded to at least 8 hex digits, never cut: 1 becomes 00000001 and 0x100000003
        // becomes 100000003.
        obj.push_back("services", FormatString("%08" PRIx64, stats.nServices));
        obj.push_back("lastsend", stats.nLastSend);
        obj.push_back("lastrecv", stats.nLastRecv);
        obj.push_back("conntime", stats.nConnTime);
        obj.push_back("version", stats.nVersion);
        obj.push_back("subver", stats.strSubVer);
        obj.push_back("inbound", stats.fInbound);
        obj.push_back("releasetime", stats.nReleaseTime);
        obj.push_back("startingheight", stats.nStartingHeight);
        obj.push_back("banscore", stats.nBanScore);
        result.push_back(std::move(obj));
    }
    return result;
}
