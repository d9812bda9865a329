#pragma once
// Used by the net tests and the fuzz targets: socketless peers whose handlers are called directly,
// what they queued read back as messages, and a clean slate of the network's shared state.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chain/alert.h"
#include "chain/blockindex.h"
#include "chain/orphans.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "net/addrman.h"
#include "net/banning.h"
#include "net/handshake.h"
#include "net/localaddr.h"
#include "net/messages.h"
#include "net/p2phandlers.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "net/relay.h"
#include "tests/support/chain/testchain.h"

namespace testpeer {

// One message as queued: its command and its payload, at the version of the peer's send stream.
struct CMessage {
    std::string strCommand;
    CDataStream vPayload;
};

// Every complete message in the peer's send buffer, which is emptied. A header that doesn't
// check (bad size or checksum) fails the test.
inline std::vector<CMessage> TakeMessages(CPeer& peer) {
    std::vector<CMessage> vMessages;
    LOCK(peer.cs_vSend);
    CDataStream& vSend = peer.vSend;
    while (!vSend.empty()) {
        CMessageHeader hdr;
        vSend >> hdr;
        EXPECT_LE(hdr.nMessageSize, vSend.size());
        if (hdr.nMessageSize > vSend.size()) break;
        CDataStream vPayload(vSend.data(), vSend.data() + hdr.nMessageSize, SERIAL_NETWORK,
                             vSend.GetSerialVersion());
        EXPECT_EQ(MessageChecksum(std::span<const unsigned char>(
                      reinterpret_cast<const unsigned char*>(vPayload.data()), vPayload.size())),
                  hdr.nChecksum);
        vSend.ignore(hdr.nMessageSize);
        vMessages.push_back({hdr.GetCommand(), std::move(vPayload)});
    }
    vSend.clear();
    peer.nSendSize = 0;  // as the socket thread leaves it
    return vMessages;
}

inline std::vector<std::string> Commands(const std::vector<CMessage>& vMessages) {
    std::vector<std::string> vCommands;
    for (const CMessage& msg : vMessages) vCommands.push_back(msg.strCommand);
    return vCommands;
}

// The payload the arguments serialize to, at nVersion.
template <typename... Args>
CDataStream Payload(int nVersion, const Args&... args) {
    CDataStream s(SERIAL_NETWORK, nVersion);
    ((s << args), ...);
    return s;
}

// The network's shared state cleared: no listed peers, an empty address manager, no own
// addresses, no bans, requests, relayed items, alerts or orphans, and the handshake's counters at
// their start.
inline void ResetNetworkState() {
    {
        LOCK(cs_vNodes);
        vNodes.clear();
    }
    addrman = CAddrman();
    ClearLocalAddresses();
    ClearBanned();
    mapInvRequested.clear();
    {
        LOCK(cs_mapRelay);
        mapRelay.clear();
        vRelayExpiry.clear();
    }
    {
        LOCK(cs_mapAlerts);
        mapAlerts.clear();
    }
    while (!mapOrphanTxByHash.empty()) RemoveOrphanTx(mapOrphanTxByHash.begin()->first);
    nHandshakeGetBlocks = 0;
    nSelfConnectNonce = 0;
    mapCheckOrderKeys.clear();
}

// Calls the handler as the dispatcher does, under cs_main.
inline bool Handle(MessageHandler fnHandler, CPeer* pfrom, const std::string& strCommand, CDataStream vRecv,
                   bool* pfSkipTail = nullptr) {
    bool fSkipTail = false;
    LOCK(cs_main);
    const bool fRet = fnHandler(pfrom, strCommand, vRecv, fSkipTail);
    if (pfSkipTail) *pfSkipTail = fSkipTail;
    return fRet;
}

// Socketless peers owned by the test, with the network's shared state cleared when made and when
// gone.
class CTestPeers {
public:
    CTestPeers() { ResetNetworkState(); }
    ~CTestPeers() {
        ResetNetworkState();
        vPeers.clear();
    }
    CTestPeers(const CTestPeers&) = delete;
    CTestPeers& operator=(const CTestPeers&) = delete;

    // A peer at addr, past its handshake at nVersion (0: before it), with nothing queued; listed
    // in vNodes when fList.
    CPeer* New(const CPeerAddress& addr, bool fInbound, int nVersion = NETWORK_PROTOCOL_VERSION, bool fList = false) {
        vPeers.push_back(std::make_unique<CPeer>(platform::INVALID_SOCKET, addr, "", fInbound));
        CPeer* pnode = vPeers.back().get();
        pnode->nVersion = nVersion;
        TakeMessages(*pnode);
        if (fList) {
            LOCK(cs_vNodes);
            vNodes.push_back(pnode);
        }
        return pnode;
    }

    std::vector<std::unique_ptr<CPeer>> vPeers;
};

// A chain test (TBase) with socketless peers.
template <typename TBase>
class CWithTestPeers : public TBase {
protected:
    std::unique_ptr<CTestPeers> ppeers;

    void SetUp() override {
        TBase::SetUp();
        ppeers = std::make_unique<CTestPeers>();
    }
    void TearDown() override {
        ppeers.reset();
        TBase::TearDown();
    }

    CPeer* NewPeer(const CPeerAddress& addr, bool fInbound, int nVersion = NETWORK_PROTOCOL_VERSION,
                   bool fList = false) {
        return ppeers->New(addr, fInbound, nVersion, fList);
    }
    // An inbound peer at 198.51.100.nHost, port 33112, past its handshake.
    CPeer* NewInboundPeer(unsigned char nHost, bool fList = false) {
        const unsigned char pch[4] = {198, 51, 100, nHost};
        struct in_addr addr;
        std::memcpy(&addr, pch, 4);
        return NewPeer(CPeerAddress(CService(addr, 33112), SERVICE_FULL_NODE), true, NETWORK_PROTOCOL_VERSION, fList);
    }
};

using CPeerMessageTest = CWithTestPeers<testchain::CChainTest>;

}  // namespace testpeer
