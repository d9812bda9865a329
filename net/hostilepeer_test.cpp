// One peer sending what costs the node most per byte, through the message loop as the message
// thread runs it: every queue, map and buffer it can grow stays under its bound, and the peer's
// (and other peers') ordinary traffic is still answered.

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/options.h"
#include "core/streams.h"
#include "net/invmessages.h"
#include "net/messages.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testmessage.h"
#include "tests/support/net/testpeer.h"

namespace {

using testaddr::IPv4;
using testaddr::PeerAddress;
using testmessage::Frame;
using testpeer::Commands;
using testpeer::Payload;
using testpeer::TakeMessages;

size_t CountOf(const std::string& strText, const std::string& strPart) {
    size_t n = 0;
    for (size_t nPos = strText.find(strPart); nPos != std::string::npos; nPos = strText.find(strPart, nPos + 1)) n++;
    return n;
}

class HostilePeerTest : public testpeer::CWithTestPeers<testnode::CNodeTest> {
protected:
    CPeer* pattacker = nullptr;
    CPeer* phonest = nullptr;

    void SetUp() override {
        CWithTestPeers::SetUp();
        StartNode();
        ProcessMain(1, 12);
        pattacker = NewPeerPastVerack(1);
        phonest = NewPeerPastVerack(2);
        ClearLog();
    }
    void TearDown() override {
        {
            LOCK(cs_mapOptions);
            mapOptions.erase("-maxsendbuffer");
        }
        CWithTestPeers::TearDown();
    }

    // An inbound peer at 198.51.100.nHost whose "verack" came, so it is read at its version.
    CPeer* NewPeerPastVerack(unsigned char nHost, bool fList = false) {
        CPeer* pnode = NewInboundPeer(nHost, fList);
        pnode->vRecv.SetSerialVersion(NETWORK_PROTOCOL_VERSION);
        return pnode;
    }

    // The bytes arrive and the message thread makes one pass over them.
    static void Feed(CPeer* pnode, const std::string& strBytes) {
        LOCK(pnode->cs_vRecv);
        pnode->vRecv.write(strBytes.data(), strBytes.size());
        ProcessMessages(pnode);
    }
    // Feed, then further passes until every message the bytes held is handled whole.
    static void FeedWhole(CPeer* pnode, const std::string& strBytes) {
        Feed(pnode, strBytes);
        for (size_t nPass = 0; nPass < 4 * MAX_INV_PER_MESSAGE && !(pnode->vRecv.empty() && pnode->vInvPending.empty());
             nPass++)
            Feed(pnode, "");
    }
    template <typename T>
    static std::string Message(const std::string& strCommand, const T& value) {
        return Frame(strCommand, Payload(NETWORK_PROTOCOL_VERSION, value).str());
    }
    static std::string Ping(uint64_t nNonce) { return Message("ping", nNonce); }
    // True when the peer's queued messages hold the pong of nNonce; they are taken.
    static bool TakePong(CPeer* pnode, uint64_t nNonce) {
        for (testpeer::CMessage& msg : TakeMessages(*pnode)) {
            if (msg.strCommand != "pong") continue;
            uint64_t nGot = 0;
            msg.vPayload >> nGot;
            if (nGot == nNonce) return true;
        }
        return false;
    }
    size_t BlockMessageSize(int nHeight) const {
        return CMessageHeader::HEADER_SIZE + Payload(NETWORK_PROTOCOL_VERSION, fixtures.Main(nHeight)).size();
    }
};

// One "getdata" naming a small block 50,000 times: before, it was answered whole under cs_main.
// Now the answers are built only as the peer takes them, never past the send-buffer limit by more
// than one block, and other peers are served between two passes.
TEST_F(HostilePeerTest, GetDataIsAnsweredOnlyAsFastAsThePeerReads) {
    SetOption("-maxsendbuffer", "20");  // 20,000 bytes, so the test reads few blocks
    const size_t nBound = SendBufferLimit() + BlockMessageSize(1);
    const std::vector<CInv> vSame(MAX_INV_PER_MESSAGE, CInv(INV_BLOCK, fixtures.Main(1).GetHash()));
    Feed(pattacker, Message("getdata", vSame) + Ping(7));
    EXPECT_LE(pattacker->vSend.size(), nBound);
    EXPECT_GE(pattacker->vGetDataPending.size(), MAX_INV_PER_MESSAGE - nBound / BlockMessageSize(1));
    // Neither a further pass nor further requests build more while the peer doesn't read.
    Feed(pattacker, Message("getdata", vSame));
    EXPECT_LE(pattacker->vSend.size(), nBound);
    EXPECT_LE(pattacker->vGetDataPending.size(), MAX_INV_PER_MESSAGE);
    // cs_main is not held between passes: another peer gets its answer meanwhile.
    Feed(phonest, Ping(9));
    EXPECT_TRUE(TakePong(phonest, 9));

    // A peer that reads gets every block it asked for, at most GETDATA_ITEMS_PER_PASS a pass
    // (the blocks are small: the default send limit alone would let a pass read thousands), then
    // the answers to what it sent after.
    {
        LOCK(cs_mapOptions);
        mapOptions.erase("-maxsendbuffer");
    }
    CPeer* preader = NewPeerPastVerack(3);
    std::vector<CInv> vBlocks;
    for (size_t i = 0; i < 3 * GETDATA_ITEMS_PER_PASS + 17; i++) vBlocks.emplace_back(INV_BLOCK, fixtures.Main(1 + i % 12).GetHash());
    Feed(preader, Message("getdata", vBlocks) + Ping(11));
    size_t nBlocks = 0;
    bool fPong = false;
    for (int nPass = 0; nPass < 1000 && !fPong; nPass++) {
        size_t nBlocksPass = 0;
        for (testpeer::CMessage& msg : TakeMessages(*preader)) {
            if (msg.strCommand == "block") nBlocksPass++;
            if (msg.strCommand == "pong") fPong = true;
        }
        EXPECT_LE(nBlocksPass, GETDATA_ITEMS_PER_PASS);
        nBlocks += nBlocksPass;
        Feed(preader, "");
    }
    EXPECT_EQ(nBlocks, vBlocks.size());
    EXPECT_TRUE(fPong);
    EXPECT_TRUE(preader->vGetDataPending.empty());
}

// One "inv" of 50,000 fresh transaction hashes: before, each was looked up in the transaction
// index under one hold of cs_main. Now a pass handles at most INV_ITEMS_PER_PASS of them, in the
// message's order, another peer is answered between two passes, and nothing more of the announcer
// is read before its last item. Its last block item (a known block, also named earlier) asks for
// the blocks after it only when that item's turn comes.
TEST_F(HostilePeerTest, FreshAnnouncementsAreHandledASliceAPass) {
    const CInv invKnown(INV_BLOCK, fixtures.Main(5).GetHash());
    std::vector<CInv> vInv;
    for (uint64_t i = 0; i + 1 < MAX_INV_PER_MESSAGE; i++) vInv.emplace_back(INV_TX, testchain::SyntheticHash(i, 0x33));
    vInv[INV_ITEMS_PER_PASS - 1] = invKnown;  // the end of the first slice, not the last block item
    vInv.push_back(invKnown);
    Feed(pattacker, Message("inv", vInv) + Ping(8) + Message("inv", vInv));

    size_t nPasses = 1;
    size_t nHandled = pattacker->mapAskFor.size();
    EXPECT_EQ(nHandled, INV_ITEMS_PER_PASS - 1);
    std::vector<std::string> vCommands = Commands(TakeMessages(*pattacker));
    while (vCommands.empty() && nPasses < 2 * MAX_INV_PER_MESSAGE / INV_ITEMS_PER_PASS) {
        // The pending message is the bound: the second "inv" is not read meanwhile.
        ASSERT_EQ(pattacker->vInvPending.size(), MAX_INV_PER_MESSAGE) << "pass " << nPasses;
        Feed(phonest, Ping(nPasses));
        ASSERT_TRUE(TakePong(phonest, nPasses));
        Feed(pattacker, "");
        nPasses++;
        EXPECT_LE(pattacker->mapAskFor.size() - nHandled, INV_ITEMS_PER_PASS) << "pass " << nPasses;
        nHandled = pattacker->mapAskFor.size();
        vCommands = Commands(TakeMessages(*pattacker));
    }
    // The last pass asked for more blocks, then went on to the ping and the second "inv", whose
    // items, already asked for, ask for nothing more.
    EXPECT_EQ(vCommands, (std::vector<std::string>{"getblocks", "pong"}));
    EXPECT_EQ(nPasses, MAX_INV_PER_MESSAGE / INV_ITEMS_PER_PASS);
    std::vector<CInv> vAsked;
    for (const auto& [nTime, inv] : pattacker->mapAskFor) vAsked.push_back(inv);
    std::vector<CInv> vFresh(vInv.begin(), vInv.end() - 1);
    std::erase(vFresh, invKnown);
    EXPECT_EQ(vAsked, vFresh);
    EXPECT_EQ(pattacker->vInvPending.size(), MAX_INV_PER_MESSAGE);
}

// A buffer of headers with bad checksums, each claiming the rest of the buffer: before, every
// header cost a hash of the rest (quadratic); now the first one's payload is skipped with it.
TEST_F(HostilePeerTest, BadChecksumSkipsThePayloadItClaims) {
    constexpr size_t nHeaders = 4000;
    const std::string strPing = Ping(5);
    std::string strBytes;
    for (size_t i = 0; i < nHeaders; i++) {
        CMessageHeader hdr("ping", static_cast<uint32_t>((nHeaders - 1 - i) * CMessageHeader::HEADER_SIZE + strPing.size()));
        hdr.nChecksum = 0x5a5a5a5a;
        strBytes += Payload(PEER_VERSION_MIN, hdr).str();
    }
    Feed(pattacker, strBytes + strPing);
    EXPECT_EQ(CountOf(Log(), "CHECKSUM ERROR"), 1u);
    EXPECT_TRUE(pattacker->vRecv.empty());
    // What comes next is read as usual.
    Feed(pattacker, Ping(6));
    EXPECT_TRUE(TakePong(pattacker, 6));
}

// 200,000 announcements of one block, then fresh hashes: the announcer's requests stay at one
// per item and at most MAX_ASK_FOR_PER_PEER, and an honest announcer of the block is still asked
// for it within two minutes.
TEST_F(HostilePeerTest, RepeatedAndFreshAnnouncementsAreBoundedPerPeer) {
    const CInv invWanted(INV_BLOCK, fixtures.Main(13).GetHash());
    const std::string strSame = Message("inv", std::vector<CInv>(MAX_INV_PER_MESSAGE, invWanted));
    for (int i = 0; i < 4; i++) FeedWhole(pattacker, strSame);
    EXPECT_EQ(pattacker->mapAskFor.size(), 1u);
    TakeMessages(*pattacker);

    Feed(phonest, Message("inv", std::vector<CInv>{invWanted}));
    ASSERT_EQ(phonest->mapAskFor.size(), 1u);
    EXPECT_LE(phonest->mapAskFor.begin()->first, (GetUnixTime() + 2 * 60) * 1'000'000);

    for (uint64_t nMessage = 0; nMessage < 3; nMessage++) {
        std::vector<CInv> vFresh;
        for (uint64_t i = 0; i < MAX_INV_PER_MESSAGE; i++)
            vFresh.emplace_back(INV_BLOCK, testchain::SyntheticHash(nMessage * MAX_INV_PER_MESSAGE + i, 0x77));
        FeedWhole(pattacker, Message("inv", vFresh));
    }
    EXPECT_EQ(pattacker->mapAskFor.size(), MAX_ASK_FOR_PER_PEER);
    EXPECT_EQ(pattacker->setAskFor.size(), MAX_ASK_FOR_PER_PEER);
    Feed(pattacker, Ping(3));
    EXPECT_TRUE(TakePong(pattacker, 3));
}

// Peers announcing fresh hashes fill the shared record of requests up to its bound, losing the
// earliest; the latest announcements keep their entries.
TEST_F(HostilePeerTest, RequestRecordIsBoundedByCount) {
    const size_t nPeers = MAX_INV_REQUESTED / MAX_ASK_FOR_PER_PEER + 2;
    CInv invLast;
    for (size_t nPeer = 0; nPeer < nPeers; nPeer++) {
        CPeer* pnode = NewPeerPastVerack(static_cast<unsigned char>(10 + nPeer));
        std::vector<CInv> vFresh;
        for (uint64_t i = 0; i < MAX_INV_PER_MESSAGE; i++)
            vFresh.emplace_back(INV_BLOCK, testchain::SyntheticHash(nPeer * MAX_INV_PER_MESSAGE + i, 0x99));
        invLast = vFresh.back();
        FeedWhole(pnode, Message("inv", vFresh));
        ASSERT_LE(mapInvRequested.size(), MAX_INV_REQUESTED) << "peer " << nPeer;
    }
    EXPECT_GE(mapInvRequested.size(), MAX_INV_REQUESTED * 3 / 4);
    EXPECT_EQ(mapInvRequested.count(invLast), 1u);
    EXPECT_EQ(mapInvRequested.count(CInv(INV_BLOCK, testchain::SyntheticHash(0, 0x99))), 0u);
    Feed(pattacker, Ping(4));
    EXPECT_TRUE(TakePong(pattacker, 4));
}

// "addr" messages of 1,000 fresh unroutable addresses each: the peer's record of what it knows
// stays at MAX_ADDR_KNOWN.
TEST_F(HostilePeerTest, KnownAddressesAreBounded) {
    for (int nMessage = 0; nMessage < 8; nMessage++) {
        std::vector<CPeerAddress> vAddr;
        for (int i = 0; i < 1000; i++) {
            CPeerAddress addr = PeerAddress(IPv4(10, static_cast<unsigned char>(nMessage),
                                                 static_cast<unsigned char>(i / 256), static_cast<unsigned char>(i % 256)),
                                            33112);
            addr.nTime = static_cast<uint32_t>(GetNetworkTime());
            vAddr.push_back(addr);
        }
        Feed(pattacker, Message("addr", vAddr));
        ASSERT_LE(pattacker->setAddrKnown.size(), MAX_ADDR_KNOWN);
    }
    EXPECT_EQ(pattacker->setAddrKnown.size(), MAX_ADDR_KNOWN);
    EXPECT_EQ(pattacker->nBanScore, 0);
    Feed(pattacker, Ping(2));
    EXPECT_TRUE(TakePong(pattacker, 2));
}

// A peer that asked for much and left: its buffers go at its removal, not 900 seconds later when
// the object itself is deleted.
TEST_F(HostilePeerTest, RemovedPeerFreesItsBuffersAtOnce) {
    CPeer* pleaver = NewPeerPastVerack(40, true);
    std::vector<CInv> vInv(MAX_INV_PER_MESSAGE, CInv(INV_BLOCK, fixtures.Main(2).GetHash()));
    std::vector<CInv> vFresh;
    for (uint64_t i = 0; i < 1000; i++) vFresh.emplace_back(INV_BLOCK, testchain::SyntheticHash(i, 0x55));
    Feed(pleaver, Message("getdata", vInv) + Message("inv", vFresh));
    for (int i = 0; i < 100; i++) pleaver->MarkAddressKnown(PeerAddress(IPv4(10, 1, 0, static_cast<unsigned char>(i)), 1));
    for (uint64_t i = 0; i < 100; i++) pleaver->QueueInventory(CInv(INV_TX, testchain::SyntheticHash(i, 0x57)));
    pleaver->vAddrToSend.resize(100);
    {
        LOCK(pleaver->cs_vRecv);
        const std::string strUnread = Ping(1);
        pleaver->vRecv.write(strUnread.data(), strUnread.size());
    }
    ASSERT_FALSE(pleaver->vSend.empty());
    ASSERT_FALSE(pleaver->vGetDataPending.empty());
    // And one that left most of an "inv" unhandled.
    CPeer* pannouncer = NewPeerPastVerack(41, true);
    std::vector<CInv> vMany;
    for (uint64_t i = 0; i < MAX_INV_PER_MESSAGE; i++) vMany.emplace_back(INV_BLOCK, testchain::SyntheticHash(i, 0x56));
    Feed(pannouncer, Message("inv", vMany));
    ASSERT_EQ(pannouncer->vInvPending.size(), MAX_INV_PER_MESSAGE);

    pleaver->fDisconnect = true;
    pannouncer->fDisconnect = true;
    std::list<CPeer*> listDisconnected;
    UnlistFinishedPeers(listDisconnected);
    DeleteReleasedPeers(listDisconnected);
    ASSERT_EQ(listDisconnected, (std::list<CPeer*>{pleaver, pannouncer}));  // still held, not deleted
    EXPECT_EQ(pannouncer->vInvPending.capacity(), 0u);
    EXPECT_TRUE(pannouncer->mapAskFor.empty());
    EXPECT_EQ(pleaver->vSend.capacity(), 0u);
    EXPECT_EQ(pleaver->nSendSize, 0u);
    EXPECT_EQ(pleaver->vRecv.capacity(), 0u);
    EXPECT_TRUE(pleaver->vGetDataPending.empty());
    EXPECT_TRUE(pleaver->mapAskFor.empty());
    EXPECT_TRUE(pleaver->setAskFor.empty());
    EXPECT_TRUE(pleaver->setAddrKnown.empty());
    EXPECT_TRUE(pleaver->setInvKnown.empty());
    EXPECT_EQ(pleaver->vInvToSend.capacity(), 0u);
    EXPECT_EQ(pleaver->vAddrToSend.capacity(), 0u);
    // The object itself is the test's (the socket thread would delete it after its hold).
    listDisconnected.clear();
}

}  // namespace
