#include "net/handshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chain/merkletx.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/hex.h"
#include "core/options.h"
#include "keys/script.h"
#include "tests/support/chain/testkeypool.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testpeer.h"

namespace {

using testaddr::IPv4;
using testaddr::IPv6;
using testaddr::PeerAddress;
using testpeer::CMessage;
using testpeer::Commands;
using testpeer::Handle;
using testpeer::Payload;
using testpeer::TakeMessages;

constexpr int64_t T0 = 1'700'000'000;

std::string Hex(const CDataStream& s) {
    return HexEncode(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
}

// Little-endian hex of an integer of nBytes bytes.
std::string LittleEndianHex(uint64_t n, int nBytes) {
    std::string str;
    for (int i = 0; i < nBytes; i++) str += FormatString("%02x", static_cast<unsigned>((n >> (8 * i)) & 0xff));
    return str;
}

// A "version" payload broken off after nFields of its eight fields.
struct CVersionPayload {
    int32_t nVersion = NETWORK_PROTOCOL_VERSION;
    uint64_t nServices = SERVICE_FULL_NODE;
    CPeerAddress addrMe;
    CPeerAddress addrFrom;
    uint64_t nNonce = 0x1122334455667788;
    std::string strSubVer = "/Other:1.0/";
    int32_t nStartingHeight = 77;
    int nFields = 8;

    CDataStream Stream() const {
        CDataStream s(SERIAL_NETWORK, PEER_VERSION_MIN);
        s << nVersion << nServices << T0 << addrMe;
        if (nFields >= 6) s << addrFrom << nNonce;
        if (nFields >= 7) s << strSubVer;
        if (nFields >= 8) s << nStartingHeight;
        return s;
    }
};

class HandshakeTest : public testpeer::CPeerMessageTest {
protected:
    testchain::CTestChain chain;

    void SetUp() override {
        testpeer::CPeerMessageTest::SetUp();
        SetOverrideTime(T0);
        chain.AddRoot(0, 1'350'000'000, nPowLimitCompact, testchain::SyntheticHash(1000));
        chain.Extend(5, 60, nPowLimitCompact);
        chain.InstallAsBestChain(chain.Last());
    }
    void TearDown() override {
        SetOption("-allowreceivebyip", "0");
        testpeer::CPeerMessageTest::TearDown();
    }

    bool Version(CPeer* pnode, const CVersionPayload& payload, bool* pfSkipTail = nullptr) {
        return Handle(ProcessVersionMessage, pnode, "version", payload.Stream(), pfSkipTail);
    }
};

// Our "version", byte for byte: the header, then 100 bytes of payload for the 15-character user
// agent.
TEST_F(HandshakeTest, VersionMessageBytes) {
    CPeer peer(platform::INVALID_SOCKET, PeerAddress(IPv4(203, 0, 113, 5), 33112), "", false);
    const uint64_t nNonce = nSelfConnectNonce;
    const std::string strPayload = "63ea0000"                                      // 60003
                                   "0100000000000000"                              // our services
                                   "00f1536500000000"                              // T0, local clock
                                   "0100000000000000" "00000000000000000000ffffcb007105" "8158"  // them
                                   "0000000000000000" "00000000000000000000ffff00000000" "0000"  // us: none
                                   + LittleEndianHex(nNonce, 8) +
                                   "0f" "2f56696e7461726f3a302e372e302f"           // "/Vintaro:0.7.0/"
                                   "05000000";                                     // height 5
    ASSERT_EQ(strPayload.size(), 200u);
    const std::vector<unsigned char> vchPayload = HexDecode(strPayload);
    const std::string strMessage = "c0c0c0c0" "76657273696f6e0000000000" "64000000" +
                                   LittleEndianHex(MessageChecksum(vchPayload), 4) + strPayload;
    LOCK(peer.cs_vSend);
    EXPECT_EQ(Hex(peer.vSend), strMessage);
    EXPECT_EQ(peer.vSend.size(), 124u);
    EXPECT_NE(nNonce, 0u);

    // Each "version" draws its own nonce; an inbound peer gets the adjusted time and an unroutable
    // partner the zero address with services 1.
    nTimeOffset = 30;
    CPeer peerLocal(platform::INVALID_SOCKET, PeerAddress(IPv4(10, 0, 0, 1), 33112), "", true);
    peerLocal.SendVersion();
    EXPECT_NE(nSelfConnectNonce.load(), nNonce);
    const std::vector<CMessage> vMessages = TakeMessages(peerLocal);
    nTimeOffset = 0;
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(Hex(vMessages[0].vPayload).substr(24, 16 + 52), LittleEndianHex(T0 + 30, 8) +
                                                                   "0100000000000000"
                                                                   "00000000000000000000ffff00000000"
                                                                   "0000");
}

// The forms a "version" may take, read into the peer.
TEST_F(HandshakeTest, VersionFormsAndBoundaries) {
    const struct {
        int32_t nVersion;
        int nFields;
        bool fAccepted;
        int32_t nStored;
        std::string strSubVer;
        int32_t nStartingHeight;
    } vCases[] = {
        {208, 8, false, 208, "", -1},
        {209, 4, true, 209, "", -1},  // 46 bytes
        {209, 6, true, 209, "", -1},
        {31402, 7, true, 31402, "/Other:1.0/", -1},
        {60003, 8, true, 60003, "/Other:1.0/", 77},
        {10300, 8, true, 300, "/Other:1.0/", 77},
        {70001, 8, true, 70001, "/Other:1.0/", 77},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.nVersion);
        SCOPED_TRACE(c.nFields);
        CPeer* pnode = NewPeer(PeerAddress(IPv4(198, 51, 100, 7), 33112), true, 0);
        CVersionPayload payload;
        payload.nVersion = c.nVersion;
        payload.nFields = c.nFields;
        // A nonce of 1 (the default of a short form) is never taken for our own.
        nSelfConnectNonce = 1;
        if (c.nFields == 4) EXPECT_EQ(payload.Stream().size(), 46u);
        EXPECT_EQ(Version(pnode, payload), c.fAccepted);
        EXPECT_EQ(pnode->nVersion, c.nStored);
        EXPECT_EQ(pnode->strSubVer, c.strSubVer);
        EXPECT_EQ(pnode->nStartingHeight, c.nStartingHeight);
        EXPECT_EQ(pnode->fDisconnect, !c.fAccepted);
        EXPECT_EQ(pnode->fHandshakeDone, c.fAccepted);
        const std::vector<std::string> vCommands = Commands(TakeMessages(*pnode));
        if (!c.fAccepted) {
            EXPECT_TRUE(vCommands.empty());
            EXPECT_NE(Log().find("partner 198.51.100.7:33112 using obsolete version 208; disconnecting\n"),
                      std::string::npos);
            continue;
        }
        // An inbound peer hears our "version", then "verack"; our send side speaks its version
        // from then on (at most ours), the receive side only after its "verack".
        ASSERT_GE(vCommands.size(), 2u);
        EXPECT_EQ(vCommands[0], "version");
        EXPECT_EQ(vCommands[1], "verack");
        EXPECT_EQ(pnode->vSend.GetSerialVersion(), std::min(c.nStored, NETWORK_PROTOCOL_VERSION));
        EXPECT_EQ(pnode->vRecv.GetSerialVersion(), PEER_VERSION_MIN);
        EXPECT_TRUE(Handle(ProcessVerackMessage, pnode, "verack", Payload(PEER_VERSION_MIN)));
        EXPECT_EQ(pnode->vRecv.GetSerialVersion(), std::min(c.nStored, NETWORK_PROTOCOL_VERSION));
    }
}

TEST_F(HandshakeTest, SelfConnectionAndSecondVersion) {
    CPeer* pnodeOut = NewPeer(PeerAddress(IPv4(198, 51, 100, 1), 33112), false, 0);
    pnodeOut->SendVersion();
    TakeMessages(*pnodeOut);
    CPeer* pnodeIn = NewPeer(PeerAddress(IPv4(198, 51, 100, 2), 40000), true, 0);
    CVersionPayload payload;
    payload.nNonce = nSelfConnectNonce;
    bool fSkipTail = false;
    EXPECT_TRUE(Version(pnodeIn, payload, &fSkipTail));
    EXPECT_TRUE(fSkipTail);
    EXPECT_TRUE(pnodeIn->fDisconnect);
    EXPECT_FALSE(pnodeIn->fHandshakeDone);
    EXPECT_TRUE(TakeMessages(*pnodeIn).empty());
    EXPECT_NE(Log().find("connected to self at 198.51.100.2:40000, disconnecting\n"), std::string::npos);

    // A second "version" costs a point and changes nothing.
    CPeer* pnode = NewPeer(PeerAddress(IPv4(198, 51, 100, 3), 33112), true, 0);
    EXPECT_TRUE(Version(pnode, CVersionPayload()));
    TakeMessages(*pnode);
    CVersionPayload payloadAgain;
    payloadAgain.nVersion = 31402;
    payloadAgain.nStartingHeight = 5;
    EXPECT_FALSE(Version(pnode, payloadAgain));
    EXPECT_EQ(pnode->nBanScore, 1);
    EXPECT_EQ(pnode->nVersion, NETWORK_PROTOCOL_VERSION);
    EXPECT_EQ(pnode->nStartingHeight, 77);
    EXPECT_TRUE(TakeMessages(*pnode).empty());
}

// Outbound peers: "verack" and "getaddr"; the handshake "getblocks" only for the first suitable
// peer of the run (or any peer while it is the only one), never for versions 60000 and 60001.
TEST_F(HandshakeTest, HandshakeRequests) {
    const struct {
        int32_t nVersion;
        uint64_t nServices;
        bool fOnlyPeer;
        std::vector<std::string> vCommands;
    } vCases[] = {
        {60000, SERVICE_FULL_NODE, true, {"verack", "getaddr"}},
        {60001, SERVICE_FULL_NODE, true, {"verack", "getaddr"}},
        {60002, 0, true, {"verack", "getaddr"}},  // a client keeps no chain
        {60002, SERVICE_FULL_NODE, false, {"verack", "getaddr", "getblocks"}},
        {60003, SERVICE_FULL_NODE, false, {"verack", "getaddr"}},  // no longer the first
        {60003, SERVICE_FULL_NODE, true, {"verack", "getaddr", "getblocks"}},
    };
    CPeer* pnodeOther = NewPeer(PeerAddress(IPv4(198, 51, 100, 99), 33112), false);
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.nVersion);
        {
            LOCK(cs_vNodes);
            vNodes.clear();
            if (!c.fOnlyPeer) vNodes.push_back(pnodeOther);
        }
        CPeer* pnode = NewPeer(PeerAddress(IPv4(198, 51, 100, 10), 33112), false, 0, true);
        CVersionPayload payload;
        payload.nVersion = c.nVersion;
        payload.nServices = c.nServices;
        EXPECT_TRUE(Version(pnode, payload));
        EXPECT_EQ(pnode->fClientOnly, c.nServices == 0);
        EXPECT_TRUE(pnode->fGetAddrPending);
        EXPECT_EQ(Commands(TakeMessages(*pnode)), c.vCommands);
    }
}

class AddrTest : public HandshakeTest {
protected:
    CPeer* pfrom = nullptr;
    std::vector<CPeer*> vTargets;

    void SetUp() override {
        HandshakeTest::SetUp();
        SetNetReachable(NET_IPV4);
        // The sender is not listed, so every relay goes to the four listed peers that read
        // address times; the old one never gets any.
        pfrom = NewPeer(PeerAddress(IPv4(198, 51, 100, 1), 33112), true);
        for (int i = 0; i < 4; i++) vTargets.push_back(NewPeer(PeerAddress(IPv4(198, 51, 101, i), 33112), true,
                                                               NETWORK_PROTOCOL_VERSION, true));
        pnodeOld = NewPeer(PeerAddress(IPv4(198, 51, 102, 1), 33112), true, PEER_VERSION_ADDR_TIME - 1, true);
    }

    CPeer* pnodeOld = nullptr;

    // n distinct routable addresses seen at nTime, in different groups.
    static std::vector<CPeerAddress> Addresses(int n, uint32_t nTime, int nOffset = 0) {
        std::vector<CPeerAddress> vAddr;
        for (int i = nOffset; i < nOffset + n; i++) {
            CPeerAddress addr = PeerAddress(IPv4(static_cast<unsigned char>(20 + i / 200),
                                                 static_cast<unsigned char>(i % 200), 7, 9),
                                            33112);
            addr.nTime = nTime;
            vAddr.push_back(addr);
        }
        return vAddr;
    }

    bool Addr(const std::vector<CPeerAddress>& vAddr, bool* pfSkipTail = nullptr) {
        return Handle(ProcessAddrMessage, pfrom, "addr", Payload(pfrom->nVersion, vAddr), pfSkipTail);
    }

    // address -> how many peers queued it.
    std::map<CService, int> Relayed() {
        std::map<CService, int> mapCount;
        for (CPeer* pnode : vTargets)
            for (const CPeerAddress& addr : pnode->TakeAddressesToSend()) mapCount[addr]++;
        EXPECT_TRUE(pnodeOld->TakeAddressesToSend().empty());
        return mapCount;
    }
};

TEST_F(AddrTest, RelayToTwoPeersOnlyForSmallFreshMessages) {
    const std::vector<CPeerAddress> vTen = Addresses(10, T0 - 10);
    EXPECT_TRUE(Addr(vTen));
    std::map<CService, int> mapRelayed = Relayed();
    EXPECT_EQ(mapRelayed.size(), 10u);
    for (const auto& [addr, nPeers] : mapRelayed) EXPECT_EQ(nPeers, 2) << addr.ToString();
    EXPECT_EQ(addrman.size(), 10);
    for (const CPeerAddress& addr : vTen) EXPECT_EQ(pfrom->setAddrKnown.count(addr), 1u);

    // Eleven are stored but not relayed.
    EXPECT_TRUE(Addr(Addresses(11, T0 - 10, 100)));
    EXPECT_TRUE(Relayed().empty());
    EXPECT_EQ(addrman.size(), 21);

    // An address of a network we can't reach goes to one peer and is not stored.
    CPeerAddress addr6 = PeerAddress(IPv6("2a010000000000000000000000000001"), 33112);
    addr6.nTime = static_cast<uint32_t>(T0);
    EXPECT_TRUE(Addr({addr6}));
    mapRelayed = Relayed();
    EXPECT_EQ(mapRelayed.size(), 1u);
    EXPECT_EQ(mapRelayed[addr6], 1);
    EXPECT_EQ(addrman.size(), 21);

    // The peers chosen for one address stay the same through the day.
    std::vector<CPeerAddress> vOne = Addresses(1, T0 - 10, 300);
    std::set<CPeer*> setFirst;
    for (int nRound = 0; nRound < 2; nRound++) {
        for (CPeer* pnode : vTargets) pnode->ForgetKnownAddresses();
        pfrom->ForgetKnownAddresses();
        EXPECT_TRUE(Addr(vOne));
        std::set<CPeer*> setChosen;
        for (CPeer* pnode : vTargets)
            if (!pnode->TakeAddressesToSend().empty()) setChosen.insert(pnode);
        EXPECT_EQ(setChosen.size(), 2u);
        if (nRound == 0) setFirst = setChosen;
        EXPECT_EQ(setChosen, setFirst);
    }
}

// Times that can't be believed become five days old (and the manager takes two hours more);
// such addresses are too old to relay.
TEST_F(AddrTest, TimeFixUps) {
    const struct {
        int64_t nTime;
        int64_t nStored;
        bool fRelayed;
    } vCases[] = {
        {0, T0 - 432000 - 7200, false},
        {100000000, T0 - 432000 - 7200, false},
        {T0 + 601, T0 - 432000 - 7200, false},
        {T0 + 600, T0 + 600 - 7200, true},
        {T0 - 599, T0 - 599 - 7200, true},
        {T0 - 600, T0 - 600 - 7200, false},
    };
    int n = 0;
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.nTime);
        std::vector<CPeerAddress> vAddr = Addresses(1, static_cast<uint32_t>(c.nTime), n++);
        EXPECT_TRUE(Addr(vAddr));
        CAddrmanEntry entry;
        ASSERT_TRUE(addrman.GetEntry(vAddr[0], entry));
        EXPECT_EQ(entry.nTime, static_cast<uint32_t>(c.nStored));
        EXPECT_EQ(Relayed().size(), c.fRelayed ? 1u : 0u);
    }
}

TEST_F(AddrTest, GetAddrPendingLimitsAndOldPeers) {
    // While our "getaddr" is pending nothing is relayed; 1,000 addresses leave it pending, 999
    // end it.
    pfrom->fGetAddrPending = true;
    EXPECT_TRUE(Addr(Addresses(1, T0 - 10)));
    EXPECT_TRUE(Relayed().empty());
    EXPECT_FALSE(pfrom->fGetAddrPending);
    pfrom->fGetAddrPending = true;
    EXPECT_TRUE(Addr(Addresses(1000, T0 - 10)));
    EXPECT_TRUE(pfrom->fGetAddrPending);
    EXPECT_TRUE(Addr(Addresses(999, T0 - 10, 1000)));
    EXPECT_FALSE(pfrom->fGetAddrPending);

    // More than 1,000: 20 points, nothing stored.
    const int nStored = addrman.size();
    EXPECT_FALSE(Addr(Addresses(1001, T0 - 10, 2000)));
    EXPECT_EQ(pfrom->nBanScore, 20);
    EXPECT_EQ(addrman.size(), nStored);
    EXPECT_NE(Log().find("ERROR: message addr size() = 1001\n"), std::string::npos);

    // A peer too old for address times is not listened to once we know more than 1,000.
    ASSERT_GT(addrman.size(), 1000);
    CPeer* pnodeOldSender = NewPeer(PeerAddress(IPv4(198, 51, 103, 1), 33112), true, PEER_VERSION_ADDR_TIME - 1);
    bool fSkipTail = false;
    EXPECT_TRUE(Handle(ProcessAddrMessage, pnodeOldSender, "addr",
                       Payload(PEER_VERSION_MIN, Addresses(1, T0, 5000)), &fSkipTail));
    EXPECT_TRUE(fSkipTail);
    EXPECT_EQ(addrman.size(), nStored);

    // A one-shot connection has served its purpose after its first "addr".
    pfrom->fOneShot = true;
    EXPECT_TRUE(Addr(Addresses(1, T0)));
    EXPECT_TRUE(pfrom->fDisconnect);
}

TEST_F(AddrTest, GetAddrQueuesASampleInPlaceOfTheQueue) {
    EXPECT_TRUE(Addr(Addresses(400, T0 - 10)));
    const int nKnown = addrman.size();
    ASSERT_GT(nKnown, 300);
    CPeer* pnode = vTargets[0];
    pnode->TakeAddressesToSend();
    pnode->ForgetKnownAddresses();
    CPeerAddress addrStale = PeerAddress(IPv4(99, 99, 99, 99), 33112);
    pnode->QueueAddress(addrStale);
    EXPECT_TRUE(Handle(ProcessGetAddrMessage, pnode, "getaddr", Payload(NETWORK_PROTOCOL_VERSION)));
    const std::vector<CPeerAddress> vQueued = pnode->TakeAddressesToSend();
    EXPECT_EQ(static_cast<int>(vQueued.size()), nKnown * 23 / 100);
    for (const CPeerAddress& addr : vQueued) EXPECT_NE(static_cast<const CService&>(addr), addrStale);
}

TEST_F(HandshakeTest, PingIsAnsweredAboveVersion60000) {
    for (const int nVersion : {60000, 60001}) {
        CPeer* pnode = NewPeer(PeerAddress(IPv4(198, 51, 100, 4), 33112), true, nVersion);
        EXPECT_TRUE(Handle(ProcessPingMessage, pnode, "ping", Payload(nVersion, uint64_t{0x0102030405060708})));
        const std::vector<CMessage> vMessages = TakeMessages(*pnode);
        if (nVersion == 60000) {
            EXPECT_TRUE(vMessages.empty());
            continue;
        }
        ASSERT_EQ(vMessages.size(), 1u);
        EXPECT_EQ(vMessages[0].strCommand, "pong");
        EXPECT_EQ(Hex(vMessages[0].vPayload), "0807060504030201");
    }
}

// The advertising of our own address (run by the external-address, port-mapping and IRC threads)
// and the "version" handler share the peer's handshake flag and own-address record; under the
// thread sanitizer a lock missing on either side is a reported race.
TEST_F(HandshakeTest, OwnAddressAdvertisingRacesNoVersionHandler) {
    const CService addrOwn(IPv4(1, 2, 3, 4), 33112);
    ASSERT_TRUE(AddLocal(addrOwn, LOCAL_SCORE_MANUAL));
    std::vector<CPeer*> vPeers;
    for (unsigned char n = 1; n <= 20; n++)
        vPeers.push_back(NewPeer(PeerAddress(IPv4(198, 51, 100, n), 33112), true, 0, true));
    std::atomic<bool> fDone{false};
    std::thread threadAdvertise([&] {
        while (!fDone) AdvertiseLocalAddress();
    });
    CVersionPayload payload;
    payload.addrMe = CPeerAddress(CService(IPv4(1, 2, 3, 5), 33112), SERVICE_FULL_NODE);
    for (CPeer* pnode : vPeers) EXPECT_TRUE(Version(pnode, payload));
    fDone = true;
    threadAdvertise.join();
    for (CPeer* pnode : vPeers) {
        LOCK(cs_vNodes);
        EXPECT_TRUE(pnode->fHandshakeDone);
    }
}

// A wallet whose pool can be emptied or locked, counting the keys taken.
class CCheckOrderWallet : public testkeypool::CTestKeyPoolWallet {
public:
    CCheckOrderWallet() : CTestKeyPoolWallet(0) {}
    bool fLocked = false;
    bool fFails = false;
    int nTaken = 0;
    bool TakeKeyFromPool(CPublicKey& pubkeyRet, bool fAllowReuse) override {
        EXPECT_TRUE(fAllowReuse);
        if (fFails) return false;
        nTaken++;
        pubkeyRet = CPublicKey(std::vector<unsigned char>(33, static_cast<unsigned char>(nTaken + 1)));
        return true;
    }
    bool IsWalletLocked() const override { return fLocked; }
};

class CheckOrderTest : public HandshakeTest {
protected:
    CCheckOrderWallet wallet;
    const uint256 hashReply = uint256(0xabcdef);

    void TearDown() override {
        DetachWallet(&wallet);
        HandshakeTest::TearDown();
    }

    // The "checkorder" payload: the reply hash and an empty wallet transaction.
    CDataStream Order() const {
        CDataStream s = Payload(NETWORK_PROTOCOL_VERSION, hashReply, CMerkleBranchTx(),
                                std::vector<CMerkleBranchTx>(), std::map<std::string, std::string>(),
                                std::vector<std::pair<std::string, std::string>>(), uint32_t{0}, uint32_t{0},
                                static_cast<unsigned char>(0), static_cast<unsigned char>(0));
        return s;
    }

    // The code and the script of the "reply" the peer got.
    std::pair<int32_t, std::vector<unsigned char>> Ask(CPeer* pnode) {
        EXPECT_TRUE(Handle(ProcessCheckOrderMessage, pnode, "checkorder", Order()));
        std::vector<CMessage> vMessages = TakeMessages(*pnode);
        EXPECT_EQ(vMessages.size(), 1u);
        if (vMessages.empty()) return {-1, {}};
        EXPECT_EQ(vMessages[0].strCommand, "reply");
        uint256 hash;
        int32_t nCode = -1;
        std::vector<unsigned char> vchScript;
        vMessages[0].vPayload >> hash >> nCode >> vchScript;
        EXPECT_EQ(hash, hashReply);
        EXPECT_TRUE(vMessages[0].vPayload.empty());
        return {nCode, vchScript};
    }
};

TEST_F(CheckOrderTest, RefusedUnlessAKeyCanBeGiven) {
    CPeer* pnode = NewPeer(PeerAddress(IPv4(198, 51, 100, 5), 33112), true);
    const std::pair<int32_t, std::vector<unsigned char>> refused{2, {}};
    // Without -allowreceivebyip only the hash is read.
    EXPECT_TRUE(Handle(ProcessCheckOrderMessage, pnode, "checkorder", Payload(NETWORK_PROTOCOL_VERSION, hashReply)));
    EXPECT_EQ(Commands(TakeMessages(*pnode)), std::vector<std::string>{"reply"});
    EXPECT_EQ(Ask(pnode), refused);

    SetOption("-allowreceivebyip", "1");
    EXPECT_EQ(Ask(pnode), refused);  // no wallet
    AttachWallet(&wallet);
    wallet.fLocked = true;
    EXPECT_EQ(Ask(pnode), refused);
    wallet.fLocked = false;
    wallet.fFails = true;
    EXPECT_EQ(Ask(pnode), refused);
    EXPECT_TRUE(mapCheckOrderKeys.empty());  // a failure is not remembered

    // Accepted: a push of the key and OP_CHECKSIG, the same key for the endpoint every time.
    wallet.fFails = false;
    const std::vector<unsigned char> vchKey(33, 2);
    CScript scriptExpected;
    scriptExpected << vchKey << OP_CHECKSIG;
    const std::pair<int32_t, std::vector<unsigned char>> accepted{0, scriptExpected};
    EXPECT_EQ(Ask(pnode), accepted);
    wallet.fLocked = true;
    EXPECT_EQ(Ask(pnode), accepted);
    EXPECT_EQ(wallet.nTaken, 1);

    // Another port is another endpoint; past 1,000 endpoints no more keys are given.
    wallet.fLocked = false;
    CPeer* pnodeOtherPort = NewPeer(PeerAddress(IPv4(198, 51, 100, 5), 33113), true);
    EXPECT_EQ(Ask(pnodeOtherPort).first, 0);
    EXPECT_EQ(wallet.nTaken, 2);
    for (unsigned short nPort = 1; mapCheckOrderKeys.size() < MAX_CHECKORDER_KEYS; nPort++)
        mapCheckOrderKeys[CService(IPv4(192, 0, 2, 1), nPort)] = vchKey;
    CPeer* pnodeLate = NewPeer(PeerAddress(IPv4(198, 51, 100, 6), 33112), true);
    EXPECT_EQ(Ask(pnodeLate), refused);
    EXPECT_EQ(Ask(pnode), accepted);
    EXPECT_EQ(mapCheckOrderKeys.size(), MAX_CHECKORDER_KEYS);

    // A wallet transaction cut short fails the message; no reply.
    CDataStream vCut = Order();
    vCut.resize(vCut.size() - 1);
    bool fSkipTail = false;
    LOCK(cs_main);
    EXPECT_THROW(ProcessCheckOrderMessage(pnode, "checkorder", vCut, fSkipTail), std::ios_base::failure);
    EXPECT_TRUE(TakeMessages(*pnode).empty());
}

TEST_F(HandshakeTest, ReplyRunsTheRegisteredRequestOnce) {
    CPeer* pnode = NewPeer(PeerAddress(IPv4(198, 51, 100, 8), 33112), false);
    struct CSeen {
        int nCalls = 0;
        int32_t nCode = -1;
    } seen;
    const uint256 hashRequest(42);
    pnode->mapRequests[hashRequest] = {[](void* pArg, CDataStream& vRecv) {
                                           CSeen* pseen = static_cast<CSeen*>(pArg);
                                           pseen->nCalls++;
                                           vRecv >> pseen->nCode;
                                       },
                                       &seen};
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(Handle(ProcessReplyMessage, pnode, "reply",
                           Payload(NETWORK_PROTOCOL_VERSION, hashRequest, int32_t{7}, std::string())));
    EXPECT_TRUE(Handle(ProcessReplyMessage, pnode, "reply", Payload(NETWORK_PROTOCOL_VERSION, uint256(43))));
    EXPECT_EQ(seen.nCalls, 1);
    EXPECT_EQ(seen.nCode, 7);
    EXPECT_TRUE(pnode->mapRequests.empty());
}

}  // namespace
