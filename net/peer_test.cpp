#include "net/peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chain/params.h"
#include "core/clock.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/options.h"
#include "tests/support/datadir.h"
#include "tests/support/testutil.h"

namespace {

CPeerAddress PeerAddress(unsigned char a, unsigned char b, unsigned char c, unsigned char d, unsigned short port) {
    const unsigned char pch[4] = {a, b, c, d};
    struct in_addr addr;
    std::memcpy(&addr, pch, 4);
    return CPeerAddress(CService(addr, port), SERVICE_FULL_NODE);
}


// A real socket handle, so that closing can be observed.
platform::SOCKET OpenTestSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
bool IsOpenHandle(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Writes some bytes and then fails, as a payload that can't be serialized would.
struct CFailingPayload {
    template <typename Stream>
    void Serialize(Stream& s, int, int) const {
        s.write("abc", 3);
        throw std::runtime_error("payload failed");
    }
};

class PeerTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    CPeer peer{platform::INVALID_SOCKET, PeerAddress(203, 0, 113, 5, 33112), "", true};

    void TearDown() override {
        fDebug = false;
        SetOverrideTime(0);
    }
    std::string SendHex() const { return HexEncode(peer.vSend); }
};

TEST_F(PeerTest, InitialState) {
    EXPECT_EQ(peer.strAddrName, "203.0.113.5:33112");
    EXPECT_EQ(CPeer(platform::INVALID_SOCKET, PeerAddress(1, 2, 3, 4, 5), "seed.example", false).strAddrName,
              "seed.example");
    EXPECT_TRUE(peer.fInbound);
    EXPECT_FALSE(peer.fOutbound);
    EXPECT_FALSE(peer.fDisconnect);
    EXPECT_EQ(peer.nStartingHeight, -1);
    EXPECT_EQ(peer.nVersion, 0);
    EXPECT_EQ(peer.nBanScore, 0);
    EXPECT_EQ(peer.GetReferenceCount(), 0);
    EXPECT_EQ(peer.nHeaderStart, -1);
    EXPECT_EQ(peer.nMessageStart, 0xFFFFFFFFu);
    EXPECT_EQ(peer.pindexLastGetBlocksFrom, nullptr);
    EXPECT_EQ(peer.hashLastGetBlocksTo, uint256());
    EXPECT_EQ(peer.vSend.GetSerialType(), SERIAL_NETWORK);
    EXPECT_EQ(peer.vSend.GetSerialVersion(), PEER_VERSION_MIN);
    EXPECT_EQ(peer.vRecv.GetSerialVersion(), PEER_VERSION_MIN);
    EXPECT_TRUE(peer.vSend.empty());
    EXPECT_EQ(peer.setInvKnown.max_size(), 1000u);
}

TEST_F(PeerTest, MessagesAreFramedInPlace) {
    peer.QueueMessage("ping");
    // A bare header; the checksum is that of the empty payload.
    EXPECT_EQ(SendHex(), "c0c0c0c0" "70696e670000000000000000" "00000000" "5df6e0e2");

    const std::vector<CInv> vInv = {CInv(INV_BLOCK, uint256(1)), CInv(INV_TX, uint256(2))};
    peer.QueueMessage("inv", vInv);
    CDataStream payload(SERIAL_NETWORK, PEER_VERSION_MIN);
    payload << vInv;
    ASSERT_EQ(payload.size(), 73u);
    const uint256 hash = Hash256(payload);
    EXPECT_EQ(SendHex().substr(48),
              "c0c0c0c0" "696e76000000000000000000" "49000000" + HexEncode(std::span(hash.begin(), 4)) +
                  HexEncode(payload));

    // Several arguments go in order into one payload.
    peer.vSend.clear();
    peer.QueueMessage("x", uint32_t(1), std::string("ab"));
    EXPECT_EQ(SendHex().substr(32, 8), "07000000");
    EXPECT_EQ(SendHex().substr(48), "01000000" "026162");

    // Every message gave the lock back.
    EXPECT_TRUE(testutil::FreeForOthers(peer.cs_vSend));
    EXPECT_EQ(peer.nHeaderStart, -1);
    EXPECT_EQ(peer.nMessageStart, 0xFFFFFFFFu);
}

TEST_F(PeerTest, BuildingHoldsTheSendLock) {
    peer.QueueMessage("ping");
    peer.StartMessage("verack");
    EXPECT_FALSE(testutil::FreeForOthers(peer.cs_vSend));
    EXPECT_EQ(peer.nHeaderStart, 24);
    EXPECT_EQ(peer.nMessageStart, 48u);
    peer.FinishMessage();
    EXPECT_TRUE(testutil::FreeForOthers(peer.cs_vSend));
    EXPECT_EQ(peer.vSend.size(), 48u);

    // Finishing or cancelling when nothing is being built changes nothing and gives back no
    // lock the caller holds.
    peer.cs_vSend.lock();
    peer.FinishMessage();
    peer.CancelMessage();
    EXPECT_FALSE(testutil::FreeForOthers(peer.cs_vSend));
    peer.cs_vSend.unlock();
    EXPECT_TRUE(testutil::FreeForOthers(peer.cs_vSend));
    EXPECT_EQ(peer.vSend.size(), 48u);
}

TEST_F(PeerTest, StartingAgainCancelsTheUnfinishedMessage) {
    fDebug = true;
    peer.QueueMessage("ping");
    peer.StartMessage("first");
    peer.vSend << uint64_t(7);
    peer.StartMessage("second");
    peer.FinishMessage();
    EXPECT_EQ(SendHex().substr(48), "c0c0c0c0" "7365636f6e64000000000000" "00000000" "5df6e0e2");
    EXPECT_TRUE(testutil::FreeForOthers(peer.cs_vSend));
    EXPECT_EQ(dir.Log(), "sending: ping (0 bytes)\nsending: first (aborted)\nsending: second (0 bytes)\n");

    dir.ClearLog();
    peer.StartMessage("third");
    peer.vSend << uint32_t(1);
    peer.CancelMessage();
    EXPECT_EQ(peer.vSend.size(), 48u);
    EXPECT_TRUE(testutil::FreeForOthers(peer.cs_vSend));
    EXPECT_EQ(dir.Log(), "sending: third (aborted)\n");
}

TEST_F(PeerTest, FailingPayloadIsCancelled) {
    peer.QueueMessage("ping");
    EXPECT_THROW(peer.QueueMessage("bad", uint32_t(5), CFailingPayload()), std::runtime_error);
    EXPECT_EQ(SendHex(), "c0c0c0c0" "70696e670000000000000000" "00000000" "5df6e0e2");
    EXPECT_EQ(peer.nHeaderStart, -1);
    EXPECT_TRUE(testutil::FreeForOthers(peer.cs_vSend));
}

TEST_F(PeerTest, DropMessagesTest) {
    for (const char* pszValue : {"1", "0", "x", ""}) {
        SetOption("-dropmessagestest", pszValue);
        dir.ClearLog();
        peer.QueueMessage("ping");
        peer.QueueMessage("inv", std::vector<CInv>(3));
        EXPECT_TRUE(peer.vSend.empty()) << pszValue;
        EXPECT_TRUE(testutil::FreeForOthers(peer.cs_vSend));
        EXPECT_EQ(dir.Log(), "dropmessages DROPPING SEND MESSAGE\ndropmessages DROPPING SEND MESSAGE\n");
    }
}

TEST_F(PeerTest, ReferenceCount) {
    SetOverrideTime(1'600'000'000);
    EXPECT_EQ(peer.AddReference(), &peer);
    peer.AddReference();
    EXPECT_EQ(peer.GetReferenceCount(), 2);
    peer.DropReference();
    peer.DropReference();
    peer.DropReference();
    EXPECT_EQ(peer.nRefCount, -1);
    EXPECT_EQ(peer.GetReferenceCount(), 0);  // never negative

    // A timed reference holds the peer until the time has come, and is never shortened.
    EXPECT_EQ(peer.AddReference(900), &peer);
    EXPECT_EQ(peer.nRefCount, -1);
    peer.AddReference(10);
    EXPECT_EQ(peer.nReleaseTime, 1'600'000'900);
    EXPECT_EQ(peer.GetReferenceCount(), 1);
    peer.AddReference();
    peer.AddReference();
    EXPECT_EQ(peer.GetReferenceCount(), 2);
    SetOverrideTime(1'600'000'899);
    EXPECT_EQ(peer.GetReferenceCount(), 2);
    SetOverrideTime(1'600'000'900);
    EXPECT_EQ(peer.GetReferenceCount(), 1);
    peer.AddReference(100);
    EXPECT_EQ(peer.nReleaseTime, 1'600'001'000);
}

TEST_F(PeerTest, InventoryQueue) {
    const CInv invA(INV_BLOCK, uint256(1)), invB(INV_TX, uint256(2));
    peer.QueueInventory(invA);
    peer.QueueInventory(invA);  // not sent yet: may be queued again
    peer.MarkInventoryKnown(invB);
    peer.QueueInventory(invB);
    EXPECT_EQ(peer.vInvToSend, (std::vector<CInv>{invA, invA}));
}

TEST_F(PeerTest, KnownInventoryIsBounded) {
    const struct {
        const char* pszMaxSendBuffer;
        size_t nLimit;
    } cases[] = {
        {nullptr, 1000},
        {"3", 3},
        {"0", 0},                 // no bound
        {"5000000", 705032},      // 5,000,000,000 wraps in 32 bits
    };
    for (const auto& c : cases) {
        if (c.pszMaxSendBuffer) SetOption("-maxsendbuffer", c.pszMaxSendBuffer);
        CPeer peerBounded(platform::INVALID_SOCKET, PeerAddress(203, 0, 113, 6, 1), "", true);
        EXPECT_EQ(peerBounded.setInvKnown.max_size(), c.nLimit);
    }

    SetOption("-maxsendbuffer", "1000");
    CPeer peerBounded(platform::INVALID_SOCKET, PeerAddress(203, 0, 113, 6, 1), "", true);
    for (uint64_t n = 0; n < 1001; n++) peerBounded.MarkInventoryKnown(CInv(INV_TX, uint256(n)));
    EXPECT_EQ(peerBounded.setInvKnown.size(), 1000u);
    // The first item was forgotten, so it is queued again; the second is still known.
    peerBounded.QueueInventory(CInv(INV_TX, uint256(0)));
    peerBounded.QueueInventory(CInv(INV_TX, uint256(1)));
    EXPECT_EQ(peerBounded.vInvToSend, (std::vector<CInv>{CInv(INV_TX, uint256(0))}));
}

TEST(RecentSet, ForgetsOldestFirst) {
    CRecentSet<int> set(3);
    for (int n : {5, 1, 9}) EXPECT_TRUE(set.insert(n));
    EXPECT_FALSE(set.insert(1));  // present: stays where it was in the age order
    EXPECT_TRUE(set.insert(7));
    EXPECT_FALSE(set.contains(5));
    EXPECT_TRUE(set.contains(1) && set.contains(9) && set.contains(7));
    EXPECT_TRUE(set.insert(2));
    EXPECT_FALSE(set.contains(1));
    set.max_size(1);
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.contains(2));
    set.max_size(0);
    for (int n = 100; n < 200; n++) set.insert(n);
    EXPECT_EQ(set.size(), 101u);
}

TEST_F(PeerTest, CloseConnection) {
    // Without a socket only the flag changes.
    peer.vRecv << uint32_t(1);
    peer.CloseConnection();
    EXPECT_TRUE(peer.fDisconnect);
    EXPECT_EQ(peer.vRecv.size(), 4u);
    EXPECT_EQ(dir.Log(), "");

    const platform::SOCKET hSocket = OpenTestSocket();
    ASSERT_NE(hSocket, platform::INVALID_SOCKET);
    CPeer peerOpen(hSocket, PeerAddress(203, 0, 113, 7, 33112), "", true);
    peerOpen.vRecv << uint32_t(1);
    peerOpen.CloseConnection();
    EXPECT_TRUE(peerOpen.fDisconnect);
    EXPECT_EQ(peerOpen.hSocket, platform::INVALID_SOCKET);
    EXPECT_FALSE(IsOpenHandle(hSocket));
    EXPECT_TRUE(peerOpen.vRecv.empty());
    peerOpen.CloseConnection();
    EXPECT_EQ(dir.Log(), "disconnecting node 203.0.113.7:33112\n");

    // Another thread busy with the received bytes keeps them; the socket still closes.
    const platform::SOCKET hSocket2 = OpenTestSocket();
    CPeer peerBusy(hSocket2, PeerAddress(203, 0, 113, 8, 33112), "", true);
    peerBusy.vRecv << uint32_t(1);
    std::atomic<bool> fLocked = false, fRelease = false;
    std::thread holder([&] {
        LOCK(peerBusy.cs_vRecv);
        fLocked = true;
        while (!fRelease) std::this_thread::yield();
    });
    while (!fLocked) std::this_thread::yield();
    peerBusy.CloseConnection();
    fRelease = true;
    holder.join();
    EXPECT_EQ(peerBusy.hSocket, platform::INVALID_SOCKET);
    EXPECT_FALSE(IsOpenHandle(hSocket2));
    EXPECT_EQ(peerBusy.vRecv.size(), 4u);
}

// The socket thread and the misbehaviour logic may close the same peer at once: the socket is
// closed once, by one of them.
TEST_F(PeerTest, RacingClosesCloseOnce) {
    constexpr int nPeers = 200;
    std::vector<std::unique_ptr<CPeer>> vPeers;
    for (int n = 0; n < nPeers; n++) {
        const platform::SOCKET hSocket = platform::CreateTcpSocket(platform::SocketFamily::IPv4);
        ASSERT_NE(hSocket, platform::INVALID_SOCKET);
        vPeers.push_back(std::make_unique<CPeer>(hSocket, PeerAddress(203, 0, 113, 10, 1), "", true));
    }
    std::atomic<bool> fGo = false;
    auto closeAll = [&] {
        while (!fGo) std::this_thread::yield();
        for (const auto& ppeer : vPeers) ppeer->CloseConnection();
    };
    std::thread first(closeAll), second(closeAll);
    fGo = true;
    first.join();
    second.join();
    std::string strExpected;
    for (int n = 0; n < nPeers; n++) strExpected += "disconnecting node 203.0.113.10:1\n";
    EXPECT_EQ(dir.Log(), strExpected);
}

// A close from another thread waits for a recv or send in progress (which holds cs_hSocket), so
// the descriptor is never freed, and handed to a new connection, in the middle of the call.
TEST_F(PeerTest, CloseWaitsForACallOnTheSocket) {
    const platform::SOCKET hSocket = OpenTestSocket();
    ASSERT_NE(hSocket, platform::INVALID_SOCKET);
    CPeer peerOpen(hSocket, PeerAddress(203, 0, 113, 11, 1), "", true);
    std::atomic<bool> fClosed = false;
    std::thread closer;
    {
        LOCK(peerOpen.cs_hSocket);
        closer = std::thread([&] {
            peerOpen.CloseConnection();
            fClosed = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!peerOpen.fDisconnect && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(peerOpen.fDisconnect);
        EXPECT_FALSE(fClosed);
        EXPECT_TRUE(IsOpenHandle(hSocket));
    }
    closer.join();
    EXPECT_EQ(peerOpen.hSocket, platform::INVALID_SOCKET);
    EXPECT_FALSE(IsOpenHandle(hSocket));
}

TEST_F(PeerTest, DestructionClosesAndGivesBack) {
    CCountingSemaphore semaphore(1);
    const platform::SOCKET hSocket = OpenTestSocket();
    ASSERT_NE(hSocket, platform::INVALID_SOCKET);
    auto* ppeer = new CPeer(hSocket, PeerAddress(203, 0, 113, 9, 1), "", false);
    {
        CSemaphoreToken grant(semaphore, true);
        ASSERT_TRUE(grant);
        grant.MoveTo(ppeer->grantOutboundSlot);
    }
    EXPECT_FALSE(semaphore.TryWait());
    delete ppeer;
    EXPECT_FALSE(IsOpenHandle(hSocket));
    EXPECT_TRUE(semaphore.TryWait());
}

TEST_F(PeerTest, StatisticsSnapshot) {
    SetOverrideTime(1'600'000'000);
    CPeer peerFresh(platform::INVALID_SOCKET, PeerAddress(198, 51, 100, 1, 33112), "node.example", false);
    CPeerStats stats;
    peerFresh.FillStats(stats);
    // Before the handshake: no version, no sub-version, no height.
    EXPECT_EQ(stats.nVersion, 0);
    EXPECT_EQ(stats.strSubVer, "");
    EXPECT_EQ(stats.nStartingHeight, -1);
    EXPECT_EQ(stats.nServices, 0u);
    EXPECT_EQ(stats.nLastSend, 0);
    EXPECT_EQ(stats.nLastRecv, 0);
    EXPECT_EQ(stats.nConnTime, 1'600'000'000);
    EXPECT_EQ(stats.strAddrName, "node.example");
    EXPECT_FALSE(stats.fInbound);
    EXPECT_EQ(stats.nReleaseTime, 0);
    EXPECT_EQ(stats.nBanScore, 0);

    peer.nServices = SERVICE_FULL_NODE;
    peer.nLastSend = 11;
    peer.nLastRecv = 12;
    peer.nConnTime = 13;
    peer.nVersion = 60003;
    peer.strSubVer = "/sub:1/";
    peer.nReleaseTime = 14;
    peer.nStartingHeight = 15;
    peer.nBanScore = 16;
    peer.FillStats(stats);
    const CPeerStats statsCopy = stats;
    peer.strSubVer = "changed later";
    EXPECT_EQ(statsCopy.nServices, SERVICE_FULL_NODE);
    EXPECT_EQ(statsCopy.nLastSend, 11);
    EXPECT_EQ(statsCopy.nLastRecv, 12);
    EXPECT_EQ(statsCopy.nConnTime, 13);
    EXPECT_EQ(statsCopy.strAddrName, "203.0.113.5:33112");
    EXPECT_EQ(statsCopy.nVersion, 60003);
    EXPECT_EQ(statsCopy.strSubVer, "/sub:1/");
    EXPECT_TRUE(statsCopy.fInbound);
    EXPECT_EQ(statsCopy.nReleaseTime, 14);
    EXPECT_EQ(statsCopy.nStartingHeight, 15);
    EXPECT_EQ(statsCopy.nBanScore, 16);
}

TEST_F(PeerTest, AddressQueue) {
    const CPeerAddress addrA = PeerAddress(198, 51, 100, 1, 1), addrB = PeerAddress(198, 51, 100, 2, 1),
                       addrC = PeerAddress(198, 51, 100, 3, 1);
    // Invalid addresses are never queued.
    peer.QueueAddress(PeerAddress(0, 0, 0, 0, 1));
    peer.QueueAddress(PeerAddress(255, 255, 255, 255, 1));
    peer.QueueAddress(CPeerAddress());
    EXPECT_TRUE(peer.vAddrToSend.empty());

    peer.MarkAddressKnown(addrB);
    peer.QueueAddress(addrA);
    peer.QueueAddress(addrB);  // known: skipped
    peer.QueueAddress(addrC);
    peer.QueueAddress(addrA);  // queued twice, sent once
    peer.QueueAddress(PeerAddress(198, 51, 100, 2, 2));  // same address, other port: not known
    EXPECT_EQ(peer.vAddrToSend.size(), 4u);
    EXPECT_EQ(peer.TakeAddressesToSend(),
              (std::vector<CPeerAddress>{addrA, addrC, PeerAddress(198, 51, 100, 2, 2)}));
    EXPECT_TRUE(peer.vAddrToSend.empty());
    // What was taken is known now.
    peer.QueueAddress(addrA);
    EXPECT_TRUE(peer.vAddrToSend.empty());

    peer.QueueAddress(PeerAddress(198, 51, 100, 4, 1));
    peer.ClearAddressesToSend();
    EXPECT_TRUE(peer.TakeAddressesToSend().empty());

    // Forgotten addresses are announced again.
    peer.ForgetKnownAddresses();
    peer.QueueAddress(addrA);
    peer.QueueAddress(addrB);
    EXPECT_EQ(peer.TakeAddressesToSend(), (std::vector<CPeerAddress>{addrA, addrB}));
}

// The advertising of our own address queues from other threads while the message thread takes
// the queue: no address may be lost or sent twice.
TEST_F(PeerTest, AddressQueueAcrossThreads) {
    constexpr int nAddresses = 20000;
    std::set<CPeerAddress> setTaken;
    size_t nTaken = 0;
    std::atomic<bool> fDone = false;
    std::thread queuer([&] {
        for (int n = 0; n < nAddresses; n++)
            peer.QueueAddress(PeerAddress(10, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n), 1, 1));
        fDone = true;
    });
    while (!fDone) {
        for (const CPeerAddress& addrTaken : peer.TakeAddressesToSend()) {
            setTaken.insert(addrTaken);
            nTaken++;
        }
    }
    queuer.join();
    for (const CPeerAddress& addrTaken : peer.TakeAddressesToSend()) {
        setTaken.insert(addrTaken);
        nTaken++;
    }
    EXPECT_EQ(nTaken, static_cast<size_t>(nAddresses));
    EXPECT_EQ(setTaken.size(), static_cast<size_t>(nAddresses));
}

// AskFor's hand-out time only ever grows within a process, so each test of it starts later than
// any test before (in whatever order or how often they run) and far later than the system clock.
class AskForTest : public PeerTest {
protected:
    static inline int64_t nNextBase = 4'000'000'000;
    const int64_t nT = (nNextBase += 1'000'000);
    CPeer peerB{platform::INVALID_SOCKET, PeerAddress(203, 0, 113, 6, 33112), "", true};
    CPeer peerC{platform::INVALID_SOCKET, PeerAddress(203, 0, 113, 7, 33112), "", true};
    const CInv invTx{INV_TX, uint256(0x1234)};
    const CInv invBlock{INV_BLOCK, uint256(0x5678)};

    void SetUp() override { mapInvRequested.clear(); }
    void TearDown() override {
        mapInvRequested.clear();
        fDebugNet = false;
        PeerTest::TearDown();
    }
    static std::vector<std::pair<int64_t, CInv>> Due(const CPeer& p) { return {p.mapAskFor.begin(), p.mapAskFor.end()}; }
};

TEST_F(AskForTest, EachFurtherPeerIsAskedTwoMinutesLater) {
    const int64_t nNowMicros = (nT - 1) * 1'000'000;  // a second before now
    constexpr int64_t nRetry = 120'000'000;
    SetOverrideTime(nT);
    fDebugNet = true;
    peer.AskFor(invTx);
    peerB.AskFor(invTx);
    peerC.AskFor(invTx);
    // Another item in the same second is due at once, made later than every time before.
    peer.AskFor(invBlock);
    EXPECT_EQ(Due(peer), (std::vector<std::pair<int64_t, CInv>>{{nNowMicros, invTx}, {nNowMicros + 3, invBlock}}));
    EXPECT_EQ(Due(peerB), (std::vector<std::pair<int64_t, CInv>>{{nNowMicros + nRetry, invTx}}));
    EXPECT_EQ(Due(peerC), (std::vector<std::pair<int64_t, CInv>>{{nNowMicros + 2 * nRetry, invTx}}));
    EXPECT_EQ(mapInvRequested.at(invTx), nNowMicros + 2 * nRetry);
    EXPECT_EQ(mapInvRequested.at(invBlock), nNowMicros + 3);
    EXPECT_EQ(dir.Log(), "askfor " + invTx.ToString() + "   0\n" +
                             "askfor " + invTx.ToString() + "   " + std::to_string(nNowMicros) + "\n" +
                             "askfor " + invTx.ToString() + "   " + std::to_string(nNowMicros + nRetry) + "\n" +
                             "askfor " + invBlock.ToString() + "   0\n");

    // The same peer announcing again while its request is pending changes nothing: repeats must
    // not push the item's request out for every peer.
    for (int i = 0; i < 3; i++) peer.AskFor(invTx);
    EXPECT_EQ(Due(peer), (std::vector<std::pair<int64_t, CInv>>{{nNowMicros, invTx}, {nNowMicros + 3, invBlock}}));
    EXPECT_EQ(mapInvRequested.at(invTx), nNowMicros + 2 * nRetry);

    // Once the last request is more than two minutes past, the next peer is asked at once.
    SetOverrideTime(nT + 600);
    CPeer peerE(platform::INVALID_SOCKET, PeerAddress(203, 0, 113, 9, 33112), "", true);
    peerE.AskFor(invTx);
    EXPECT_EQ(peerE.mapAskFor.rbegin()->first, (nT + 599) * 1'000'000);
    EXPECT_EQ(mapInvRequested.at(invTx), (nT + 599) * 1'000'000);

    // The clock going back never makes a time earlier than one handed out before.
    SetOverrideTime(nT - 1000);
    CPeer peerD(platform::INVALID_SOCKET, PeerAddress(203, 0, 113, 8, 33112), "", true);
    peerD.AskFor(CInv(INV_TX, uint256(9)));
    EXPECT_EQ(peerD.mapAskFor.begin()->first, (nT + 599) * 1'000'000 + 1);
}

TEST_F(AskForTest, RequestsMoreThanFifteenMinutesOldAreForgotten) {
    SetOverrideTime(nT);
    peer.AskFor(invTx);
    SetOverrideTime(nT + 600);
    peer.AskFor(invBlock);
    EXPECT_EQ(mapInvRequested.size(), 2u);

    // 15 minutes after the first request only that one goes; its item is asked at once again,
    // as it would have been with the entry kept.
    SetOverrideTime(nT + 901);
    peerB.AskFor(CInv(INV_TX, uint256(7)));
    EXPECT_EQ(mapInvRequested.count(invTx), 0u);
    EXPECT_EQ(mapInvRequested.count(invBlock), 1u);
    peerB.AskFor(invTx);
    EXPECT_EQ(mapInvRequested.at(invTx), (nT + 900) * 1'000'000 + 1);
}

}  // namespace
