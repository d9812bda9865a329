#include "net/peer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/logsource.h"
#include "core/options.h"
#include "core/random.h"

std::map<CInv, int64_t> mapInvRequested;

namespace {

constexpr int64_t nRequestRetryMicros = 2 * 60 * 1'000'000;
// An entry this far in the past is later than any schedule it could still delay by far.
constexpr int64_t nRequestForgetMicros = 15 * 60 * 1'000'000;

// The last time AskFor handed out, so that every call gets a later one. Message thread only.
int64_t nLastAskForMicros = 0;
int64_t nLastRequestPruneMicros = 0;

// Drops the entries of mapInvRequested more than 15 minutes before nNowMicros, one sweep per
// 15 minutes, so the map's cost per item stays constant.
void PruneInvRequested(int64_t nNowMicros) {
    if (nNowMicros - nLastRequestPruneMicros < nRequestForgetMicros) return;
    nLastRequestPruneMicros = nNowMicros;
    std::erase_if(mapInvRequested,
                  [&](const auto& entry) { return entry.second < nNowMicros - nRequestForgetMicros; });
}

// Past MAX_INV_REQUESTED entries, forgets the quarter with the earliest times, so the cost of
// the sweep spreads over the entries that filled the map.
void LimitInvRequested() {
    if (mapInvRequested.size() <= MAX_INV_REQUESTED) return;
    std::vector<int64_t> vTimes;
    vTimes.reserve(mapInvRequested.size());
    for (const auto& entry : mapInvRequested) vTimes.push_back(entry.second);
    const auto itCut = vTimes.begin() + static_cast<std::ptrdiff_t>(vTimes.size() - MAX_INV_REQUESTED * 3 / 4);
    std::nth_element(vTimes.begin(), itCut, vTimes.end());
    const int64_t nCutMicros = *itCut;
    std::erase_if(mapInvRequested, [&](const auto& entry) { return entry.second < nCutMicros; });
    // Equal times at the cut are kept unless the map would still be over its bound.
    for (auto it = mapInvRequested.begin(); mapInvRequested.size() > MAX_INV_REQUESTED * 3 / 4 && it != mapInvRequested.end();)
        it = it->second == nCutMicros ? mapInvRequested.erase(it) : std::next(it);
}

// The bound of setInvKnown: the send-buffer size, 1000 x "-maxsendbuffer" in 32-bit unsigned
// arithmetic as the send limit computes it, over 1000.
size_t GetInvKnownLimit() {
    const uint32_t nSendBufferSize = 1000u * static_cast<uint32_t>(GetIntOption("-maxsendbuffer", 1000));
    return nSendBufferSize / 1000;
}

}  // namespace

CPeer::CPeer(platform::SOCKET hSocketIn, const CPeerAddress& addrIn, const std::string& strNameIn, bool fInboundIn)
    : nServices(0),
      hSocket(hSocketIn),
      vSend(SERIAL_NETWORK, PEER_VERSION_MIN),
      nSendSize(0),
      vRecv(SERIAL_NETWORK, PEER_VERSION_MIN),
      nLastSend(0),
      nLastRecv(0),
      nLastSendEmptyTime(GetUnixTime()),
      nConnTime(GetUnixTime()),
      nHeaderStart(-1),
      nMessageStart(0xFFFFFFFF),
      addr(addrIn),
      strAddrName(strNameIn.empty() ? addrIn.ToStringIPPort() : strNameIn),
      nVersion(0),
      fOneShot(false),
      fClientOnly(false),
      fInbound(fInboundIn),
      fOutbound(false),
      fHandshakeDone(false),
      fDisconnect(false),
      nRefCount(0),
      nBanScore(0),
      nReleaseTime(0),
      pindexLastGetBlocksFrom(nullptr),
      nStartingHeight(-1),
      fGetAddrPending(false),
      nInvPendingNext(0),
      nInvLastBlock(0),
      fBuffersFreed(false),
      fMoreWork(false),
      logSource("peer " + strAddrName) {
    setInvKnown.max_size(GetInvKnownLimit());
    setAddrKnown.max_size(MAX_ADDR_KNOWN);
    if (!fInbound) SendVersion();
}

CPeer::~CPeer() {
    platform::SOCKET hSocketOpen = hSocket.exchange(platform::INVALID_SOCKET);
    platform::CloseSocket(hSocketOpen);
}

CPeer* CPeer::AddReference(int64_t nTimeoutSeconds) {
    if (nTimeoutSeconds != 0)
        nReleaseTime = std::max(nReleaseTime, GetUnixTime() + nTimeoutSeconds);
    else
        nRefCount++;
    return this;
}

void CPeer::DropReference() { nRefCount--; }

int CPeer::GetReferenceCount() const {
    return std::max(nRefCount, 0) + (GetUnixTime() < nReleaseTime ? 1 : 0);
}

void CPeer::StartMessage(const char* pszCommand) {
    cs_vSend.lock();
    if (nHeaderStart != -1) CancelMessage();
    nHeaderStart = static_cast<int32_t>(vSend.size());
    vSend << CMessageHeader(pszCommand, 0);
    nMessageStart = static_cast<uint32_t>(vSend.size());
    if (fDebug) DebugPrintf("sending: %s ", pszCommand);
}

void CPeer::CancelMessage() {
    if (nHeaderStart < 0) return;
    vSend.resize(static_cast<size_t>(nHeaderStart));
    nSendSize = vSend.size();
    nHeaderStart = -1;
    nMessageStart = 0xFFFFFFFF;
    cs_vSend.unlock();
    if (fDebug) DebugPrintf("(aborted)\n");
}

void CPeer::FinishMessage() {
    if (HasOption("-dropmessagestest")) {
        const int64_t nOdds = std::atoi(GetOption("-dropmessagestest", "").c_str());
        if (GetRandomBelow(static_cast<uint64_t>(nOdds)) == 0) {
            DebugPrintf("dropmessages DROPPING SEND MESSAGE\n");
            CancelMessage();
            return;
        }
    }
    if (nHeaderStart < 0) return;

    const uint32_t nSize = static_cast<uint32_t>(vSend.size() - nMessageStart);
    const size_t nHeader = static_cast<size_t>(nHeaderStart);
    std::memcpy(&vSend[nHeader + CMessageHeader::MESSAGE_START_SIZE + CMessageHeader::COMMAND_SIZE], &nSize,
                sizeof(nSize));
    const uint256 hash = Hash256(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(vSend.data()) + nMessageStart, nSize));
    std::memcpy(&vSend[nHeader + CHECKSUM_OFFSET], hash.begin(), sizeof(uint32_t));

    if (fDebug) DebugPrintf("(%d bytes)\n", static_cast<int>(nSize));

    nSendSize = vSend.size();
    nHeaderStart = -1;
    nMessageStart = 0xFFFFFFFF;
    cs_vSend.unlock();
}

void CPeer::QueueInventory(const CInv& inv) {
    LOCK(cs_inventory);
    if (!setInvKnown.contains(inv)) vInvToSend.push_back(inv);
}

void CPeer::MarkInventoryKnown(const CInv& inv) {
    LOCK(cs_inventory);
    setInvKnown.insert(inv);
}

void CPeer::CloseConnection() {
    fDisconnect = true;
    {
        LOCK(cs_hSocket);
        platform::SOCKET hSocketOpen = hSocket.exchange(platform::INVALID_SOCKET);
        if (hSocketOpen == platform::INVALID_SOCKET) return;
        // Once a connection (the socket is taken above), so never charged to the peer.
        CLogSourceScope logscope(nullptr);
        DebugPrintf("disconnecting node %s\n", strAddrName.c_str());
        platform::CloseSocket(hSocketOpen);
    }
    // Only tried: the socket thread closes while holding cs_vNodes, and the message thread takes
    // cs_vNodes while it holds cs_vRecv. When the buffer is busy its bytes stay until the peer is
    // deleted.
    TRY_LOCK(cs_vRecv, lockRecv);
    if (lockRecv) vRecv.clear();
}

void CPeer::QueueAddress(const CPeerAddress& addrQueued) {
    if (!addrQueued.IsValid()) return;
    LOCK(cs_vAddrToSend);
    if (!setAddrKnown.count(addrQueued)) vAddrToSend.push_back(addrQueued);
}

void CPeer::MarkAddressKnown(const CPeerAddress& addrKnown) {
    LOCK(cs_vAddrToSend);
    setAddrKnown.insert(addrKnown);
}

std::vector<CPeerAddress> CPeer::TakeAddressesToSend() {
    LOCK(cs_vAddrToSend);
    std::vector<CPeerAddress> vAddr;
    vAddr.reserve(vAddrToSend.size());
    for (const CPeerAddress& addrQueued : vAddrToSend)
        if (setAddrKnown.insert(addrQueued)) vAddr.push_back(addrQueued);
    vAddrToSend.clear();
    return vAddr;
}

void CPeer::ClearAddressesToSend() {
    LOCK(cs_vAddrToSend);
    vAddrToSend.clear();
}

void CPeer::ForgetKnownAddresses() {
    LOCK(cs_vAddrToSend);
    setAddrKnown.clear();
}

void CPeer::AskFor(const CInv& inv) {
    if (setAskFor.size() >= MAX_ASK_FOR_PER_PEER || setAskFor.contains(inv)) return;
    int64_t nNow = GetUnixTimeMicros() - 1'000'000;
    nNow = std::max(nNow, nLastAskForMicros + 1);
    nLastAskForMicros = nNow;
    PruneInvRequested(nNow);

    int64_t& nRequestTime = mapInvRequested[inv];
    if (fDebugNet) DebugPrintf("askfor %s   %" PRId64 "\n", inv.ToString().c_str(), nRequestTime);
    nRequestTime = std::max(nRequestTime + nRequestRetryMicros, nNow);
    mapAskFor.emplace(nRequestTime, inv);
    setAskFor.insert(inv);
    LimitInvRequested();
}

CInv CPeer::TakeFirstRequest() {
    const CInv inv = mapAskFor.begin()->second;
    mapAskFor.erase(mapAskFor.begin());
    setAskFor.erase(inv);
    return inv;
}

bool CPeer::FreeBuffers() {
    if (fBuffersFreed) return true;
    TRY_LOCK(cs_vSend, lockSend);
    TRY_LOCK(cs_vRecv, lockRecv);
    TRY_LOCK(cs_vAddrToSend, lockAddr);
    TRY_LOCK(cs_inventory, lockInventory);
    if (!lockSend || !lockRecv || !lockAddr || !lockInventory) return false;
    // Assigning fresh containers gives the storage back, which clear() (and "= {}", for a vector
    // an assign) would keep.
    vSend = CDataStream(vSend.GetSerialType(), vSend.GetSerialVersion());
    nSendSize = 0;
    vRecv = CDataStream(vRecv.GetSerialType(), vRecv.GetSerialVersion());
    vAddrToSend = std::vector<CPeerAddress>();
    setAddrKnown.clear();
    vInvToSend = std::vector<CInv>();
    setInvKnown.clear();
    mapAskFor.clear();
    setAskFor.clear();
    vGetDataPending = std::deque<CInv>();
    vInvPending = std::vector<CInv>();
    nInvPendingNext = 0;
    fBuffersFreed = true;
    return true;
}

void CPeer::FillStats(CPeerStats& stats) const {
    stats.nServices = nServices;
    stats.nLastSend = nLastSend;
    stats.nLastRecv = nLastRecv;
    stats.nConnTime = nConnTime;
    stats.strAddrName = strAddrName;
    stats.nVersion = nVersion;
    stats.strSubVer = strSubVer;
    stats.fInbound = fInbound;
    stats.nReleaseTime = nReleaseTime;
    stats.nStartingHeight = nStartingHeight;
    stats.nBanScore = nBanScore;
}
