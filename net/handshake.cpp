// The version handshake (both sides), and the "verack", "addr", "getaddr", "ping", "checkorder"
// and "reply" handlers.

#include "net/handshake.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "chain/alert.h"
#include "chain/blockindex.h"
#include "chain/download.h"
#include "chain/merkletx.h"
#include "chain/reservekey.h"
#include "core/clock.h"
#include "core/globals.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/options.h"
#include "core/random.h"
#include "core/serialize.h"
#include "core/version.h"
#include "keys/script.h"
#include "net/addrman.h"
#include "net/blocksync.h"
#include "net/invmessages.h"
#include "net/localaddr.h"
#include "net/netbase.h"
#include "net/p2phandlers.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "net/timedata.h"

std::atomic<uint64_t> nSelfConnectNonce{0};
int nHandshakeGetBlocks = 0;
std::map<CService, std::vector<unsigned char>> mapCheckOrderKeys;

namespace {

// Versions whose nodes are never asked for blocks in the handshake.
constexpr int nVersionNoGetBlocksA = 60000;
constexpr int nVersionNoGetBlocksB = 60001;
// The old version number of one client release, read as the version it meant.
constexpr int nVersionMisnumbered = 10300;
constexpr int nVersionMisnumberedMeant = 300;
// A "getaddr" is always sent while the address manager knows fewer addresses than this.
constexpr int nAddrmanFewAddresses = 1000;
// Address times: how far in the future one is believed, the age given to one that isn't, the
// window of addresses fresh enough to relay, and the penalty passed to the address manager.
constexpr int64_t nAddrFutureSlack = 600;
constexpr int64_t nAddrReplacementAge = 5 * 24 * 60 * 60;
constexpr int64_t nAddrRelayWindow = 600;
constexpr int64_t nAddrTimePenalty = 2 * 60 * 60;
// An address time at or below this is no real time.
constexpr uint32_t nAddrTimeFloor = 100000000;
constexpr int64_t nAddrRelaySaltPeriod = 24 * 60 * 60;
// "reply" codes.
constexpr int32_t nReplyAccepted = 0;
constexpr int32_t nReplyRefused = 2;

// The salt of the address relay choice; drawn at first use. Message thread only.
uint256 hashAddrRelaySalt;

// The peers an address is relayed to: the two (one for a network we can't reach) whose salted
// hash of the address, the day and the peer object is lowest. Requires cs_vNodes.
void RelayAddress(const CPeerAddress& addr, bool fReachable) {
    if (hashAddrRelaySalt == uint256()) hashAddrRelaySalt = GetRandomHash();
    const uint64_t nAddrHash = addr.GetHash();
    const uint256 hashKey = hashAddrRelaySalt ^ uint256(nAddrHash << 32) ^
                            uint256(static_cast<uint64_t>(GetUnixTime() + nAddrHash) / nAddrRelaySaltPeriod);
    const uint256 hashRand = Hash256(std::span<const unsigned char>(hashKey.begin(), hashKey.size()));

    std::multimap<uint256, CPeer*> mapMix;
    for (CPeer* pnode : vNodes) {
        if (pnode->nVersion < PEER_VERSION_ADDR_TIME) continue;
        const uint32_t nPointer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pnode));
        const uint256 hashPeerKey = hashRand ^ uint256(nPointer);
        mapMix.emplace(Hash256(std::span<const unsigned char>(hashPeerKey.begin(), hashPeerKey.size())), pnode);
    }
    int nRelayNodes = fReachable ? 2 : 1;
    for (auto it = mapMix.begin(); it != mapMix.end() && nRelayNodes-- > 0; ++it) it->second->QueueAddress(addr);
}

// The wallet a peer's payment key comes from: the first registered one that keeps a key pool.
CKeyPoolWallet* FindKeyPoolWallet() {
    for (CWalletInterface* pwallet : setpwalletRegistered)
        if (CKeyPoolWallet* pkeypool = dynamic_cast<CKeyPoolWallet*>(pwallet)) return pkeypool;
    return nullptr;
}

// The key for the endpoint's "checkorder": the one it was given before, else a new one from the
// wallet's pool. Empty when none can be given: no wallet, a locked one, no key in the pool, or
// MAX_CHECKORDER_KEYS endpoints served already. A failure makes no entry, so a later request
// may still succeed.
std::vector<unsigned char> GetCheckOrderKey(const CService& addr) {
    const auto it = mapCheckOrderKeys.find(addr);
    if (it != mapCheckOrderKeys.end()) return it->second;
    if (mapCheckOrderKeys.size() >= MAX_CHECKORDER_KEYS) return {};
    CKeyPoolWallet* pwallet = FindKeyPoolWallet();
    if (!pwallet || pwallet->IsWalletLocked()) return {};
    CPublicKey pubkey;
    if (!pwallet->TakeKeyFromPool(pubkey, true) || !pubkey.IsValid()) return {};
    mapCheckOrderKeys.emplace(addr, pubkey.Raw());
    return pubkey.Raw();
}

// The wallet transaction a "checkorder" carries: read as its record form and dropped, so a
// message cut short fails as it would if it were used.
void SkipWalletTx(CDataStream& vRecv) {
    CMerkleBranchTx tx;
    std::vector<CMerkleBranchTx> vSupportingTxs;
    std::map<std::string, std::string> mapFields;
    std::vector<std::pair<std::string, std::string>> vFormFields;
    uint32_t fReceivedTimeIsTxTime = 0;
    uint32_t nReceivedTime = 0;
    unsigned char fCreatedByWallet = 0;
    unsigned char fAnySpent = 0;
    vRecv >> tx >> vSupportingTxs >> mapFields >> vFormFields >> fReceivedTimeIsTxTime >> nReceivedTime >>
        fCreatedByWallet >> fAnySpent;
}

}  // namespace

void CPeer::SendVersion() {
    const int64_t nTime = fInbound ? GetNetworkTime() : GetUnixTime();
    CPeerAddress addrYou = (addr.IsRoutable() && !IsProxyAddress(addr))
                               ? addr
                               : CPeerAddress(CService(CNetAddr(in_addr{}), 0), SERVICE_FULL_NODE);
    const CPeerAddress addrMe = GetLocalPeerAddress(&addr);
    uint64_t nNonce = 0;
    const uint256 hashRand = GetRandomHash();
    std::memcpy(&nNonce, hashRand.begin(), sizeof(nNonce));
    nSelfConnectNonce = nNonce;
    // The tip pointer is atomic and an entry's height never changes: the constructor of an
    // outbound peer runs without cs_main.
    const CBlockIndexEntry* pindexBest = pindexTip;
    const int32_t nHeight = pindexBest ? pindexBest->nChainHeight : -1;
    const std::string strSubVersion = FormatUserAgent(strClientName, CLIENT_VERSION_NUMBER, {});

    DebugPrintf("send version message: version %d, blocks=%d, us=%s, them=%s, peer=%s\n",
                NETWORK_PROTOCOL_VERSION, nHeight, addrMe.ToString().c_str(), addrYou.ToString().c_str(),
                addr.ToString().c_str());
    QueueMessage("version", static_cast<int32_t>(NETWORK_PROTOCOL_VERSION), nLocalServices, nTime, addrYou, addrMe,
                 nNonce, strSubVersion, nHeight);
}

bool ProcessVersionMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool& fSkipTail) {
    if (pfrom->nVersion != 0) {
        pfrom->AddMisbehavior(1);
        return false;
    }

    int64_t nTime = 0;
    CPeerAddress addrMe;
    CPeerAddress addrFrom;
    uint64_t nNonce = 1;
    vRecv >> pfrom->nVersion;
    vRecv >> pfrom->nServices;
    vRecv >> nTime >> addrMe;
    if (pfrom->nVersion < PEER_VERSION_MIN) {
        DebugPrintf("partner %s using obsolete version %i; disconnecting\n", pfrom->addr.ToString().c_str(),
                    pfrom->nVersion);
        pfrom->fDisconnect = true;
        return false;
    }
    if (pfrom->nVersion == nVersionMisnumbered) pfrom->nVersion = nVersionMisnumberedMeant;
    if (!vRecv.empty()) vRecv >> addrFrom >> nNonce;
    if (!vRecv.empty()) vRecv >> pfrom->strSubVer;
    if (!vRecv.empty()) vRecv >> pfrom->nStartingHeight;

    if (pfrom->fInbound && addrMe.IsRoutable()) {
        {
            // Shared with the advertising of our own address on other threads.
            LOCK(cs_vNodes);
            pfrom->addrLocal = addrMe;
        }
        MarkLocalSeen(addrMe);
    }

    if (nNonce == nSelfConnectNonce && nNonce > 1) {
        DebugPrintf("connected to self at %s, disconnecting\n", pfrom->addr.ToString().c_str());
        pfrom->fDisconnect = true;
        fSkipTail = true;
        return true;
    }

    if (pfrom->fInbound) pfrom->SendVersion();
    pfrom->fClientOnly = !(pfrom->nServices & SERVICE_FULL_NODE);
    AddTimeSample(pfrom->addr, nTime);

    pfrom->QueueMessage("verack");
    {
        LOCK(pfrom->cs_vSend);
        pfrom->vSend.SetSerialVersion(std::min(pfrom->nVersion, NETWORK_PROTOCOL_VERSION));
    }

    if (!pfrom->fInbound) {
        if (!fNoListen && !IsDownloadingBlocks()) {
            const CPeerAddress addrLocal = GetLocalPeerAddress(&pfrom->addr);
            if (addrLocal.IsRoutable()) pfrom->QueueAddress(addrLocal);
        }
        if (pfrom->fOneShot || pfrom->nVersion >= PEER_VERSION_ADDR_TIME || addrman.size() < nAddrmanFewAddresses) {
            pfrom->QueueMessage("getaddr");
            pfrom->fGetAddrPending = true;
        }
        addrman.MarkGood(pfrom->addr, GetNetworkTime());
    } else if (static_cast<const CNetAddr&>(pfrom->addr) == static_cast<const CNetAddr&>(addrFrom)) {
        addrman.Add(addrFrom, addrFrom);
        addrman.MarkGood(addrFrom, GetNetworkTime());
    }

    size_t nPeers = 0;
    {
        LOCK(cs_vNodes);
        nPeers = vNodes.size();
    }
    if (!pfrom->fClientOnly && !pfrom->fOneShot && pfrom->nVersion != nVersionNoGetBlocksA &&
        pfrom->nVersion != nVersionNoGetBlocksB && (nHandshakeGetBlocks == 0 || nPeers <= 1)) {
        nHandshakeGetBlocks++;
        SendGetBlocks(pfrom, pindexTip, uint256());
    }

    {
        LOCK(cs_mapAlerts);
        for (const auto& [hashAlert, alert] : mapAlerts) RelayAlertToPeer(alert, pfrom);
    }

    {
        LOCK(cs_vNodes);
        pfrom->fHandshakeDone = true;
    }
    DebugPrintf("receive version message: version %d, blocks=%d, us=%s, them=%s, peer=%s\n", pfrom->nVersion,
                pfrom->nStartingHeight, addrMe.ToString().c_str(), addrFrom.ToString().c_str(),
                pfrom->addr.ToString().c_str());
    return true;
}

bool ProcessVerackMessage(CPeer* pfrom, const std::string&, CDataStream&, bool&) {
    LOCK(pfrom->cs_vRecv);
    pfrom->vRecv.SetSerialVersion(std::min(pfrom->nVersion, NETWORK_PROTOCOL_VERSION));
    return true;
}

bool ProcessAddrMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool& fSkipTail) {
    std::vector<CPeerAddress> vAddr;
    vRecv >> vAddr;

    if (pfrom->nVersion < PEER_VERSION_ADDR_TIME && addrman.size() > nAddrmanFewAddresses) {
        fSkipTail = true;
        return true;
    }
    if (vAddr.size() > MAX_ADDR_PER_MESSAGE) {
        pfrom->AddMisbehavior(20);
        return LogError("message addr size() = %d", static_cast<int>(vAddr.size()));
    }

    std::vector<CPeerAddress> vAddrOk;
    const int64_t nNow = GetNetworkTime();
    const int64_t nSince = nNow - nAddrRelayWindow;
    for (CPeerAddress& addr : vAddr) {
        if (fShuttingDown) {
            fSkipTail = true;
            return true;
        }
        if (addr.nTime <= nAddrTimeFloor || addr.nTime > nNow + nAddrFutureSlack)
            addr.nTime = static_cast<uint32_t>(nNow - nAddrReplacementAge);
        pfrom->MarkAddressKnown(addr);
        const bool fReachable = IsNetReachable(addr);
        if (addr.nTime > nSince && !pfrom->fGetAddrPending && vAddr.size() <= MAX_ADDR_RELAYED_MESSAGE &&
            addr.IsRoutable()) {
            LOCK(cs_vNodes);
            RelayAddress(addr, fReachable);
        }
        if (fReachable) vAddrOk.push_back(addr);
    }
    addrman.Add(vAddrOk, pfrom->addr, nAddrTimePenalty);
    if (vAddr.size() < MAX_ADDR_PER_MESSAGE) pfrom->fGetAddrPending = false;
    if (pfrom->fOneShot) pfrom->fDisconnect = true;
    return true;
}

bool ProcessGetAddrMessage(CPeer* pfrom, const std::string&, CDataStream&, bool&) {
    pfrom->ClearAddressesToSend();
    for (const CPeerAddress& addr : addrman.SampleAddresses()) pfrom->QueueAddress(addr);
    return true;
}

bool ProcessPingMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool&) {
    if (pfrom->nVersion > PEER_VERSION_PING_NONCE) {
        uint64_t nNonce = 0;
        vRecv >> nNonce;
        pfrom->QueueMessage("pong", nNonce);
    }
    return true;
}

bool ProcessCheckOrderMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool&) {
    uint256 hashReply;
    vRecv >> hashReply;
    if (!GetBoolOption("-allowreceivebyip", false)) {
        pfrom->QueueMessage("reply", hashReply, nReplyRefused, std::string());
        return true;
    }
    SkipWalletTx(vRecv);

    const std::vector<unsigned char> vchPubKey = GetCheckOrderKey(pfrom->addr);
    if (vchPubKey.empty()) {
        pfrom->QueueMessage("reply", hashReply, nReplyRefused, std::string());
        return true;
    }
    CScript scriptPubKey;
    scriptPubKey << vchPubKey << OP_CHECKSIG;
    pfrom->QueueMessage("reply", hashReply, nReplyAccepted, static_cast<const std::vector<unsigned char>&>(scriptPubKey));
    return true;
}

bool ProcessReplyMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool&) {
    uint256 hashReply;
    vRecv >> hashReply;
    PeerRequestCallback fnCallback = nullptr;
    void* pArg = nullptr;
    {
        LOCK(pfrom->cs_mapRequests);
        const auto it = pfrom->mapRequests.find(hashReply);
        if (it != pfrom->mapRequests.end()) {
            std::tie(fnCallback, pArg) = it->second;
            pfrom->mapRequests.erase(it);
        }
    }
    if (fnCallback) fnCallback(pArg, vRecv);
    return true;
}
