/*
 * Keeps the list of connected peers and takes a peer from listed to deleted in two steps that
 * share the caller's listDisconnected. UnlistFinishedPeers moves finished peers from vNodes to
 * that list, and DeleteReleasedPeers retries them on each call until they can be deleted.
 * CReferencedPeers and FindPeer give other code pointers from vNodes, but only the former counts
 * references.
 */
#include "net/peerlist.h"

#include <algorithm>

#include "core/clock.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"

std::vector<CPeer*> vNodes;
CRecursiveMutex cs_vNodes;

uint64_t nLocalServices = SERVICE_FULL_NODE;

std::atomic<int> vnThreadsRunning[THREAD_MAX];

namespace {

// A removed peer's object outlives its removal by this long, for threads that still hold its
// pointer without a counted reference.
constexpr int64_t nRemovedPeerHoldSeconds = 15 * 60;

}  // namespace

CReferencedPeers::CReferencedPeers() {
    LOCK(cs_vNodes);
    vPeers = vNodes;
    // Counted under the same lock as the copy; otherwise a peer could be unlisted and deleted in
    // between.
    for (CPeer* pnode : vPeers) pnode->AddReference();
}

CReferencedPeers::~CReferencedPeers() {
    LOCK(cs_vNodes);
    for (CPeer* pnode : vPeers) pnode->DropReference();
}

CPeer* FindPeer(const std::string& strName) {
    LOCK(cs_vNodes);
    const auto it = std::find_if(vNodes.begin(), vNodes.end(), [&](CPeer* pnode) { return pnode->strAddrName == strName; });
    return it == vNodes.end() ? nullptr : *it;
}

CPeer* FindPeer(const CService& addr) {
    LOCK(cs_vNodes);
    const auto it =
        std::find_if(vNodes.begin(), vNodes.end(), [&](CPeer* pnode) { return static_cast<const CService&>(pnode->addr) == addr; });
    return it == vNodes.end() ? nullptr : *it;
}

void UnlistFinishedPeers(std::list<CPeer*>& listDisconnected) {
    LOCK(cs_vNodes);
    // Erasing from vNodes invalidates iterators into it, so the loop walks a copy.
    const std::vector<CPeer*> vNodesCopy = vNodes;
    for (CPeer* pnode : vNodesCopy) {
        if (!pnode->fDisconnect && !(pnode->GetReferenceCount() <= 0 && pnode->vRecv.empty() && pnode->vSend.empty()))
            continue;
        vNodes.erase(std::find(vNodes.begin(), vNodes.end(), pnode));
        pnode->grantOutboundSlot.Release();
        pnode->CloseConnection();
        // A later release time already set wins. Removed at 1600000000, a peer gets 1600000900,
        // and until then GetReferenceCount stays above 0 even when nRefCount is 0.
        pnode->nReleaseTime = std::max(pnode->nReleaseTime, GetUnixTime() + nRemovedPeerHoldSeconds);
        if (pnode->fOutbound || pnode->fInbound) pnode->DropReference();
        listDisconnected.push_back(pnode);
    }
}

void DeleteReleasedPeers(std::list<CPeer*>& listDisconnected) {
    LOCK(cs_vNodes);
    for (auto it = listDisconnected.begin(); it != listDisconnected.end();) {
        CPeer* pnode = *it;
        // The hold is for stray pointers, not for the peer's data: with no counted reference
        // left nobody works on its buffers, which go at once rather than after the hold.
        if (pnode->nRefCount <= 0) pnode->FreeBuffers();
        // Carries the result out of the nested scopes: the locks are the peer's own members, so
        // they must be released before delete destroys them.
        bool fFree = false;
        if (pnode->GetReferenceCount() <= 0) {
            TRY_LOCK(pnode->cs_vSend, lockSend);
            if (lockSend) {
                TRY_LOCK(pnode->cs_vRecv, lockRecv);
                if (lockRecv) {
                    TRY_LOCK(pnode->cs_mapRequests, lockRequests);
                    if (lockRequests) {
                        TRY_LOCK(pnode->cs_inventory, lockInventory);
                        fFree = lockInventory.Owns();
                    }
                }
            }
        }
        if (fFree) {
            it = listDisconnected.erase(it);
            delete pnode;
        } else {
            ++it;
        }
    }
}
