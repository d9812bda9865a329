/*
 * Feeds hand-built payloads to the inventory, chain-walk, data, alert, transaction and block
 * handlers and checks what they leave on the peer, in the global maps and in the log. InvTest runs
 * on a block index without block files, which is enough for locators, headers and announcements.
 * InvNodeTest and OrphanTxTest use real blocks and transactions, so that served data can be
 * accepted again. A test calls a handler through Handle, lets ServeGetData or ServeInv work off
 * what stays pending where that matters, then takes the queued messages with TakeMessages. Peers,
 * maps and the clock are shared state, so the order of steps within a test matters.
 */
#include "net/invmessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chain/accept.h"
#include "chain/alert.h"
#include "core/clock.h"
#include "net/blocksync.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/chain/testtx.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testpeer.h"
#include "tests/support/testutil.h"

namespace {

// What the message thread does with a peer's pending "getdata" items.
void ServeGetData(CPeer* pnode) {
    // ProcessGetData requires the caller to hold cs_vRecv; the message thread would hold it here,
    // so the test takes its place.
    LOCK(pnode->cs_vRecv);
    ProcessGetData(pnode);
}

// What the message thread does with the rest of a peer's large "inv", pass after pass.
void ServeInv(CPeer* pnode) {
    // The lock is held over all passes. Each pass handles up to INV_ITEMS_PER_PASS items, and the
    // pending message is released after its last one, which ends the loop. With nothing pending
    // this does nothing, so it may be called after a "getdata" too.
    LOCK(pnode->cs_vRecv);
    while (!pnode->vInvPending.empty()) ProcessInv(pnode);
}

using testaddr::IPv4;
using testaddr::PeerAddress;
using testpeer::CMessage;
using testpeer::Commands;
using testpeer::Handle;
using testpeer::Payload;
using testpeer::TakeMessages;

// A main chain of 2,100 blocks above the genesis block, and a side branch of two blocks on
// block 5; no block files.
class InvTest : public testpeer::CPeerMessageTest {
protected:
    testchain::CTestChain chain;
    // The upper of the two side blocks, at height 7. It is in the block index but not on the main
    // chain.
    CBlockIndexEntry* pindexSide = nullptr;
    CPeer* pnode = nullptr;

    void SetUp() override {
        testpeer::CPeerMessageTest::SetUp();
        chain.AddRoot(0, 1'350'000'000, nPowLimitCompact, testchain::SyntheticHash(100000));
        chain.Extend(2100, 60, nPowLimitCompact);
        // The main tip has to be remembered before the side branch is added, because Last() then
        // names a side block and InstallAsBestChain would get the wrong tip.
        CBlockIndexEntry* pindexTipEntry = chain.Last();
        chain.Add(chain.At(5)->nTime + 1, nPowLimitCompact, chain.At(5));
        pindexSide = chain.Add(chain.Last()->nTime + 1, nPowLimitCompact);
        chain.InstallAsBestChain(pindexTipEntry);
        pnode = NewPeer(PeerAddress(IPv4(198, 51, 100, 1), 33112), true);
        // An empty block index database for the handlers' read-only handles.
        CTxDB txdb("cr");
    }
    void TearDown() override {
        testpeer::CPeerMessageTest::TearDown();
        dbEnvironment.Close();
    }

    // Heights 6 and 7 exist on both branches; naming pindexTip selects the block on the main
    // chain.
    uint256 Hash(int nHeight) const { return chain.At(nHeight, pindexTip)->GetBlockHash(); }

    // Takes the hashes just as given, so a test can put unknown or side-branch hashes into a
    // locator, which one built from a main-chain entry would not contain.
    static CChainLocator Locator(const std::vector<uint256>& vHashes) {
        CChainLocator locator;
        locator.vBlockHashes = vHashes;
        return locator;
    }

    // The heights of the block items queued for the peer, which are taken.
    std::vector<int> QueuedHeights() {
        // The lookup with at() throws for a hash that is not in the index, so an announcement of
        // an unknown block fails the test. The queue is emptied at the end so that the next case
        // sees only its own items.
        std::vector<int> vHeights;
        for (const CInv& inv : pnode->vInvToSend) {
            EXPECT_EQ(inv.type, INV_BLOCK);
            vHeights.push_back(mapBlockIndex.at(inv.hash)->nChainHeight);
        }
        pnode->vInvToSend.clear();
        return vHeights;
    }

    // Both ends are included: Range(4, 9) gives six heights. It is empty when nTo is below nFrom.
    static std::vector<int> Range(int nFrom, int nTo) {
        std::vector<int> v;
        for (int n = nFrom; n <= nTo; n++) v.push_back(n);
        return v;
    }

    // Takes the payload by value, because reading consumes a stream and the caller's message
    // should stay whole. The heights come in locator order, so the first one is the block from
    // which the request starts.
    std::vector<int> HeightsOfLocator(CDataStream vPayload) {
        CChainLocator locator;
        uint256 hashStop;
        vPayload >> locator >> hashStop;
        std::vector<int> vHeights;
        for (const uint256& hash : locator.vBlockHashes) vHeights.push_back(mapBlockIndex.at(hash)->nChainHeight);
        return vHeights;
    }
};

// The answer starts after the first locator hash on the main chain and stops before the stop
// block, so locator 3 with stop 10 gives 4 to 9. Unknown and side-branch hashes are passed over;
// when nothing matches, it starts after the genesis block. hashContinue is set only when the limit
// of 500 ends the batch: from 2000 just 100 blocks are left, so it stays empty.
TEST_F(InvTest, GetBlocksAnnouncesTheMainChainAfterTheLocator) {
    const uint256 hashUnknown = testchain::SyntheticHash(1, 0x1234);
    const struct {
        std::string strName;
        std::vector<uint256> vLocator;
        uint256 hashStop;
        std::vector<int> vHeights;
        int nContinue;  // height named by hashContinue; -1 none
    } vCases[] = {
        {"genesis", {Hash(0)}, uint256(), Range(1, 500), 500},
        {"stop hash", {Hash(3)}, Hash(10), Range(4, 9), -1},
        {"at our tip", {Hash(2100)}, uint256(), {}, -1},
        {"first known on the main chain", {hashUnknown, pindexSide->GetBlockHash(), Hash(7), Hash(3)}, uint256(),
         Range(8, 507), 507},
        {"nothing known", {hashUnknown}, uint256(), Range(1, 500), 500},
        {"near the tip", {Hash(2000)}, uint256(), Range(2001, 2100), -1},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.strName);
        // Reset for each case, since the "genesis" case leaves block 500 here and the cases after
        // it that expect none would see it.
        pnode->hashContinue = uint256();
        EXPECT_TRUE(Handle(ProcessGetBlocksMessage, pnode, "getblocks",
                           Payload(NETWORK_PROTOCOL_VERSION, Locator(c.vLocator), c.hashStop)));
        EXPECT_EQ(QueuedHeights(), c.vHeights);
        EXPECT_EQ(pnode->hashContinue, c.nContinue < 0 ? uint256() : Hash(c.nContinue));
        // The handler only queues items in vInvToSend; it sends no message itself.
        EXPECT_TRUE(TakeMessages(*pnode).empty());
    }
    // Items the peer has are not queued again.
    pnode->MarkInventoryKnown(CInv(INV_BLOCK, Hash(2)));
    // Blocks 1 to 3 lie between the genesis block and the stop at 4, and 2 was just marked as
    // known, so 1 and 3 remain.
    EXPECT_TRUE(Handle(ProcessGetBlocksMessage, pnode, "getblocks",
                       Payload(NETWORK_PROTOCOL_VERSION, Locator({Hash(0)}), Hash(4))));
    EXPECT_EQ(QueuedHeights(), (std::vector<int>{1, 3}));
}

// Unlike "getblocks", the stop block itself is part of the answer: locator 3 with stop 10 gives 4
// to 10. An empty locator asks for the stop block alone, even one off the main chain, and gets no
// message when that block is unknown. A peer at our tip does get a message, with zero headers in
// it. A height of -1 in the table stands for pindexSide.
TEST_F(InvTest, GetHeadersAnswersUpTo2000Headers) {
    const struct {
        std::string strName;
        std::vector<uint256> vLocator;
        uint256 hashStop;
        bool fAnswered;
        std::vector<int> vHeights;
    } vCases[] = {
        {"no locator, the stop block alone", {}, Hash(7), true, {7}},
        {"no locator, a side block alone", {}, pindexSide->GetBlockHash(), true, {-1}},
        {"no locator, unknown stop", {}, testchain::SyntheticHash(9, 0x99), false, {}},
        {"at our tip", {Hash(2100)}, uint256(), true, {}},
        {"stop block included", {Hash(3)}, Hash(10), true, Range(4, 10)},
        {"limit", {Hash(0)}, uint256(), true, Range(1, 2000)},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.strName);
        EXPECT_TRUE(Handle(ProcessGetHeadersMessage, pnode, "getheaders",
                           Payload(NETWORK_PROTOCOL_VERSION, Locator(c.vLocator), c.hashStop)));
        std::vector<CMessage> vMessages = TakeMessages(*pnode);
        if (!c.fAnswered) {
            EXPECT_TRUE(vMessages.empty());
            // There is no message to unpack in this case, so the checks on vMessages[0] below must
            // not be reached.
            continue;
        }
        ASSERT_EQ(Commands(vMessages), std::vector<std::string>{"headers"});
        // 81 bytes each: the header and an empty transaction list.
        EXPECT_EQ(vMessages[0].vPayload.size(), GetSizeOfCompactSize(c.vHeights.size()) + 81 * c.vHeights.size());
        std::vector<CBlock> vHeaders;
        vMessages[0].vPayload >> vHeaders;
        // A fatal check, because the loop below indexes vHeights by the position in vHeaders.
        ASSERT_EQ(vHeaders.size(), c.vHeights.size());
        for (size_t i = 0; i < vHeaders.size(); i++) {
            const CBlockIndexEntry* pindex = c.vHeights[i] < 0 ? pindexSide : chain.At(c.vHeights[i], pindexTip);
            // A block entry has its parent in pprev, so pindex must not be the genesis block here;
            // the lowest height in the table is 1.
            EXPECT_EQ(vHeaders[i].hashPrevBlock, pindex->pprev->GetBlockHash());
            EXPECT_EQ(vHeaders[i].nTime, pindex->nTime);
            EXPECT_EQ(vHeaders[i].nBits, pindex->nBits);
            EXPECT_TRUE(vHeaders[i].vtx.empty());
        }
    }
}

TEST_F(InvTest, GetBlocksRequestLocatorAndRepeatFilter) {
    SendGetBlocks(pnode, chain.At(30, pindexTip), uint256());
    std::vector<CMessage> vMessages = TakeMessages(*pnode);
    ASSERT_EQ(Commands(vMessages), std::vector<std::string>{"getblocks"});
    // Twelve in a row, then doubling gaps, then the genesis block.
    std::vector<int> vExpected = Range(19, 30);
    std::reverse(vExpected.begin(), vExpected.end());
    // After height 19 the steps are 2, 4 and 8, giving 17, 13 and 5. A step of 16 would pass below
    // zero, so the genesis block closes the list.
    vExpected.insert(vExpected.end(), {17, 13, 5, 0});
    EXPECT_EQ(HeightsOfLocator(vMessages[0].vPayload), vExpected);

    // The same request again is not sent; another stop is.
    SendGetBlocks(pnode, chain.At(30, pindexTip), uint256());
    EXPECT_TRUE(TakeMessages(*pnode).empty());
    // The filter compares the start and the stop together, so the same start with block 40 as the
    // stop counts as a new request.
    SendGetBlocks(pnode, chain.At(30, pindexTip), Hash(40));
    EXPECT_EQ(TakeMessages(*pnode).size(), 1u);

    // From the genesis block its hash comes twice.
    SendGetBlocks(pnode, pindexGenesis, uint256());
    vMessages = TakeMessages(*pnode);
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(HeightsOfLocator(vMessages[0].vPayload), (std::vector<int>{0, 0}));
}

// Items that are new get into mapAskFor, and known blocks are not asked for again. Only the last
// block item of the message leads to a "getblocks" when it is known: block 8 is known too but
// causes none, while block 9 does, even though a transaction follows it.
TEST_F(InvTest, InvRequestsWhatIsNewAndAsksForMoreAfterKnownBlocks) {
    const CInv invNewBlock(INV_BLOCK, testchain::SyntheticHash(1, 0x5555));
    const CInv invNewTx(INV_TX, uint256(77));
    const std::vector<CInv> vInv{CInv(INV_BLOCK, Hash(8)), invNewBlock, invNewTx, CInv(INV_BLOCK, Hash(9)),
                                 CInv(INV_TX, uint256(78))};
    EXPECT_TRUE(Handle(ProcessInvMessage, pnode, "inv", Payload(NETWORK_PROTOCOL_VERSION, vInv)));
    std::vector<CInv> vAsked;
    // mapAskFor is ordered by its time key, so walking it gives the order in which the items would
    // be requested, which here is their order in the message.
    for (const auto& [nTime, inv] : pnode->mapAskFor) vAsked.push_back(inv);
    EXPECT_EQ(vAsked, (std::vector<CInv>{invNewBlock, invNewTx, CInv(INV_TX, uint256(78))}));
    // All five items count as known to the peer, whether we have them or not, since it has just
    // announced them.
    for (const CInv& inv : vInv) EXPECT_TRUE(pnode->setInvKnown.contains(inv));
    // The last block item is known: the blocks after it are asked for, once.
    std::vector<CMessage> vMessages = TakeMessages(*pnode);
    ASSERT_EQ(Commands(vMessages), std::vector<std::string>{"getblocks"});
    EXPECT_EQ(HeightsOfLocator(vMessages[0].vPayload).front(), 9);
    // The second message would lead to the same start and stop, which the repeat filter of
    // SendGetBlocks holds back.
    EXPECT_TRUE(Handle(ProcessInvMessage, pnode, "inv", Payload(NETWORK_PROTOCOL_VERSION, vInv)));
    EXPECT_TRUE(TakeMessages(*pnode).empty());

    // A known orphan block: the blocks from our tip up to its chain's root are asked for.
    auto pblockOrphan = std::make_unique<CBlock>();
    // The parent is unknown and not an orphan itself, so this block is the root of its own orphan
    // chain; that is why the request's stop below is its own hash.
    pblockOrphan->hashPrevBlock = testchain::SyntheticHash(2, 0x5555);
    pblockOrphan->nBits = nPowLimitCompact;
    const uint256 hashOrphan = pblockOrphan->GetHash();
    mapOrphanBlocksByHash[hashOrphan] = std::move(pblockOrphan);
    EXPECT_TRUE(Handle(ProcessInvMessage, pnode, "inv",
                       Payload(NETWORK_PROTOCOL_VERSION, std::vector<CInv>{CInv(INV_BLOCK, hashOrphan)})));
    // The map is global and would otherwise carry the made-up orphan into later steps and tests.
    mapOrphanBlocksByHash.clear();
    vMessages = TakeMessages(*pnode);
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(HeightsOfLocator(vMessages[0].vPayload).front(), 2100);
    EXPECT_EQ(pnode->hashLastGetBlocksTo, hashOrphan);
}

// A message one item over the limit is refused as a whole: the sender gets 20 points and nothing
// is asked for. The same list with one item less is accepted and adds no points.
TEST_F(InvTest, OversizedInventoryCosts20Points) {
    for (const char* pszCommand : {"inv", "getdata"}) {
        SCOPED_TRACE(pszCommand);
        const MessageHandler fnHandler =
            std::string(pszCommand) == "inv" ? ProcessInvMessage : ProcessGetDataMessage;
        // A new peer for each command, so its score starts at zero and 20 is exactly the cost of
        // one message.
        CPeer* pfrom = NewPeer(PeerAddress(IPv4(198, 51, 100, 2), 33112), true);
        std::vector<CInv> vInv;
        // The hashes all differ, so the final count in mapAskFor shows that no item was lost
        // between passes.
        for (uint64_t i = 0; i < MAX_INV_PER_MESSAGE; i++) vInv.emplace_back(INV_BLOCK, testchain::SyntheticHash(i, 7));
        vInv.emplace_back(INV_BLOCK, testchain::SyntheticHash(1, 8));
        EXPECT_FALSE(Handle(fnHandler, pfrom, pszCommand, Payload(NETWORK_PROTOCOL_VERSION, vInv)));
        EXPECT_EQ(pfrom->nBanScore, 20);
        EXPECT_TRUE(pfrom->mapAskFor.empty());
        EXPECT_NE(Log().find(std::string("ERROR: message ") + pszCommand + " size() = 50001\n"), std::string::npos);
        vInv.pop_back();
        EXPECT_TRUE(Handle(fnHandler, pfrom, pszCommand, Payload(NETWORK_PROTOCOL_VERSION, vInv)));
        // An "inv" of 50,000 items takes more than one pass; without this the count checked after
        // the loop would fall short. For "getdata" nothing is pending in vInvPending.
        ServeInv(pfrom);
        EXPECT_EQ(pfrom->nBanScore, 20);
    }
    // The loop made the "inv" peer first and the "getdata" peer second, so they are the last but
    // one and the last in the list.
    EXPECT_EQ(ppeers->vPeers.back()->mapAskFor.size(), 0u);  // nothing of a "getdata" is asked for
    EXPECT_EQ(ppeers->vPeers[ppeers->vPeers.size() - 2]->mapAskFor.size(), MAX_INV_PER_MESSAGE);
}

TEST_F(InvTest, GetDataWithoutAnAnswer) {
    // Relay memory serves transactions exactly as kept.
    const CInv invTx(INV_TX, uint256(5));
    CDataStream vTx = Payload(NETWORK_PROTOCOL_VERSION, std::string("any bytes"));
    RelayInventory(invTx, vTx);
    pnode->vInvToSend.clear();
    // Only the third item can be answered: the first block and the first transaction are unknown,
    // and the last block is in the index but has no file to be read from.
    const std::vector<CInv> vInv{CInv(INV_BLOCK, testchain::SyntheticHash(3, 0x77)), CInv(INV_TX, uint256(6)),
                                 invTx, CInv(INV_BLOCK, Hash(3))};
    EXPECT_TRUE(Handle(ProcessGetDataMessage, pnode, "getdata", Payload(NETWORK_PROTOCOL_VERSION, vInv)));
    // The handler leaves the items pending; the answers come from ProcessGetData.
    ServeGetData(pnode);
    std::vector<CMessage> vMessages = TakeMessages(*pnode);
    ASSERT_EQ(Commands(vMessages), std::vector<std::string>{"tx"});
    EXPECT_EQ(vMessages[0].vPayload.str(), vTx.str());
    // A block that can't be read (these have no file) is not sent.
    EXPECT_NE(Log().find("getdata: can't read block " + Hash(3).ToHex().substr(0, 20) + "\n"), std::string::npos);

    // An item of an unknown type is skipped, alone or among others, and sets no warning of the
    // node; the items around it are still answered.
    SetStatusWarning("");
    for (const std::vector<CInv>& vUnknown : {std::vector<CInv>{CInv(3, uint256(1))},
                                              std::vector<CInv>{CInv(3, uint256(1)), invTx, CInv(-1, uint256(2))}}) {
        SCOPED_TRACE(vUnknown.size());
        EXPECT_TRUE(Handle(ProcessGetDataMessage, pnode, "getdata", Payload(NETWORK_PROTOCOL_VERSION, vUnknown)));
        ServeGetData(pnode);
        // The division gives the expected number of answers: 1 / 3 is 0 for the lone unknown item,
        // and 3 / 3 is 1 for the list with invTx in the middle.
        EXPECT_EQ(Commands(TakeMessages(*pnode)), std::vector<std::string>(vUnknown.size() / 3, "tx"));
        // The same unknown types in an "inv" must pass just as quietly; the check of the status
        // warning after the loop covers both messages.
        EXPECT_TRUE(Handle(ProcessInvMessage, pnode, "inv", Payload(NETWORK_PROTOCOL_VERSION, vUnknown)));
    }
    EXPECT_EQ(GetStatusWarning(), "");
}

// The alert fixtures are signed with the built-in key; the tests' clock is 1,700,000,000.
CAlert LoadAlert(const std::string& strName) {
    // Without the variable the path is relative to the current directory, so the test must then be
    // run from the source root.
    const char* pszSource = std::getenv("TARMELON_SOURCE_DIR");
    const std::string strData = testutil::ReadFile(std::string(pszSource ? pszSource : ".") + "/tests/data/alerts/" +
                                                   strName + ".alert");
    EXPECT_FALSE(strData.empty()) << strName;
    CDataStream ss(strData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CAlert alert;
    ss >> alert;
    // Checked on loading, so that a damaged fixture shows up here and not as an alert that is
    // mysteriously not relayed.
    EXPECT_TRUE(alert.CheckSignature()) << strName;
    return alert;
}

TEST_F(InvTest, AlertIsRelayedOncePerPeer) {
    // The clock is fixed before any alert is handled, because expiry and the relay deadline are
    // judged against it.
    SetOverrideTime(1'700'000'000);
    CPeer* pnodeA = NewPeer(PeerAddress(IPv4(198, 51, 100, 11), 33112), true, NETWORK_PROTOCOL_VERSION, true);
    CPeer* pnodeB = NewPeer(PeerAddress(IPv4(198, 51, 100, 12), 33112), true, 60001, true);
    CPeer* pnodeC = NewPeer(PeerAddress(IPv4(198, 51, 100, 13), 33112), true, PEER_VERSION_MIN, true);
    const CAlert alert = LoadAlert("id01");
    // A delivers the alert, then B, then A again. The first delivery relays it to B and C; the
    // other two must add nothing, so B and C each hold a single message afterwards and the alert
    // is stored once.
    for (CPeer* pfrom : {pnodeA, pnodeB, pnodeA}) {
        EXPECT_TRUE(Handle(ProcessAlertMessage, pfrom, "alert", Payload(NETWORK_PROTOCOL_VERSION, alert)));
    }
    EXPECT_TRUE(TakeMessages(*pnodeA).empty());  // it came from A
    for (CPeer* pnodeTo : {pnodeB, pnodeC}) {
        std::vector<CMessage> vMessages = TakeMessages(*pnodeTo);
        ASSERT_EQ(Commands(vMessages), std::vector<std::string>{"alert"});
        EXPECT_EQ(vMessages[0].vPayload.str(), Payload(NETWORK_PROTOCOL_VERSION, alert).str());
    }
    {
        LOCK(cs_mapAlerts);
        EXPECT_EQ(mapAlerts.size(), 1u);
    }

    // A new peer gets the stored alerts once its "version" is in.
    CPeer* pnodeNew = NewPeer(PeerAddress(IPv4(198, 51, 100, 14), 33112), true, 0, true);
    CDataStream vVersion = Payload(PEER_VERSION_MIN, int32_t{NETWORK_PROTOCOL_VERSION}, SERVICE_FULL_NODE,
                                   int64_t{1'700'000'000}, CPeerAddress());
    EXPECT_TRUE(Handle(ProcessVersionMessage, pnodeNew, "version", vVersion));
    // The order matters: the stored alert comes after our "version" and "verack", as the peer's
    // version is known only from its own message and decides whether an alert applies to it.
    EXPECT_EQ(Commands(TakeMessages(*pnodeNew)), (std::vector<std::string>{"version", "verack", "getblocks", "alert"}));

    // An expired alert is offered to nobody and not recorded as known.
    const CAlert alertExpiring = LoadAlert("expiring12");
    CPeer* pnodeLate = NewPeer(PeerAddress(IPv4(198, 51, 100, 15), 33112), true);
    // A hundred seconds later the alert has expired. This is tried first: had the refusal recorded
    // the alert as known, the offer after the clock is set back would fail.
    SetOverrideTime(1'700'000'100);
    EXPECT_FALSE(RelayAlertToPeer(alertExpiring, pnodeLate));
    EXPECT_TRUE(pnodeLate->setKnownHashes.empty());
    SetOverrideTime(1'700'000'000);
    EXPECT_TRUE(RelayAlertToPeer(alertExpiring, pnodeLate));
    // The offer before this one recorded the alert in setKnownHashes, so the same peer is not sent
    // it twice.
    EXPECT_FALSE(RelayAlertToPeer(alertExpiring, pnodeLate));
    EXPECT_EQ(TakeMessages(*pnodeLate).size(), 1u);
}

// The node's own chain from the committed fixtures, and a peer.
using InvNodeTest = testpeer::CWithTestPeers<testnode::CNodeTest>;

// Blocks served by "getdata" are accepted by a node that doesn't have them; the end of a
// "getblocks" batch announces our tip.
TEST_F(InvNodeTest, GetDataServesBlocksAnotherNodeAccepts) {
    StartNode();
    ProcessMain(1, 12);
    CPeer* pnode = NewInboundPeer(1);
    // Set by hand to what a "getblocks" batch ending at block 10 would leave. Serving that very
    // block then sends an "inv" with our tip, block 12, and clears the field, so that a peer can
    // ask for the next batch.
    pnode->hashContinue = fixtures.Main(10).GetHash();
    std::vector<CInv> vInv;
    for (int nHeight = 1; nHeight <= 10; nHeight++) vInv.emplace_back(INV_BLOCK, fixtures.Main(nHeight).GetHash());
    EXPECT_TRUE(Handle(ProcessGetDataMessage, pnode, "getdata", Payload(NETWORK_PROTOCOL_VERSION, vInv)));
    // Ten items are fewer than GETDATA_ITEMS_PER_PASS, so one call answers them all.
    ServeGetData(pnode);
    std::vector<CMessage> vMessages = TakeMessages(*pnode);
    std::vector<std::string> vExpected(10, "block");
    vExpected.push_back("inv");
    ASSERT_EQ(Commands(vMessages), vExpected);
    std::vector<CInv> vTip;
    vMessages.back().vPayload >> vTip;
    EXPECT_EQ(vTip, std::vector<CInv>{CInv(INV_BLOCK, fixtures.Main(12).GetHash())});
    EXPECT_EQ(pnode->hashContinue, uint256());

    // The node starts again on an empty data directory and so has none of the blocks. The payloads
    // taken above live in vMessages and outlast the restart.
    StopNode();
    UseFreshDataDir();
    StartNode();
    CPeer* pfrom = NewInboundPeer(2);
    for (size_t i = 0; i < 10; i++) {
        // Marks the block as requested, as an earlier "getdata" would have; the handler has to
        // remove the entry, which is checked after the loop. Message i carries height i + 1, so
        // each block arrives after its parent.
        mapInvRequested[CInv(INV_BLOCK, fixtures.Main(static_cast<int>(i) + 1).GetHash())] = 1;
        EXPECT_TRUE(Handle(ProcessBlockMessage, pfrom, "block", std::move(vMessages[i].vPayload)));
    }
    {
        LOCK(cs_main);
        EXPECT_EQ(nBestHeight, 10);
        EXPECT_EQ(hashBestChain, fixtures.Main(10).GetHash());
    }
    EXPECT_TRUE(mapInvRequested.empty());
    EXPECT_TRUE(pfrom->setInvKnown.contains(CInv(INV_BLOCK, fixtures.Main(10).GetHash())));
    EXPECT_EQ(pfrom->nBanScore, 0);

    // A block whose proof of work fails costs its sender the check's penalty.
    CBlock blockBad = fixtures.Main(11);
    // Changing the nonce changes the header's hash, which then misses its target. The handler
    // still returns true, because the message itself was well formed; the penalty shows in the
    // score alone.
    blockBad.nNonce++;
    EXPECT_TRUE(Handle(ProcessBlockMessage, pfrom, "block", Payload(NETWORK_PROTOCOL_VERSION, blockBad)));
    EXPECT_GT(pfrom->nBanScore, 0);
    LOCK(cs_main);
    EXPECT_EQ(nBestHeight, 10);
}

// A transaction whose parent is missing waits as an orphan; the parent brings it in, and both are
// relayed.
class OrphanTxTest : public testpeer::CWithTestPeers<testtx::CChainWithBlocksTest> {
protected:
    // The pool's own lock guards the lookup, so the caller must not rely on the answer staying
    // true once this returns.
    static bool InPool(const uint256& hashTx) {
        LOCK(mempool.cs);
        return mempool.HasTx(hashTx);
    }
};

TEST_F(OrphanTxTest, AcceptedWithItsParent) {
    // The funding output is mined in a block, so the parent's input exists. The amounts fall from
    // 10 to 9 to 8 coins, leaving a fee of one coin in each step.
    const CTransaction txFunding = MakeFunding({10 * COIN});
    AddBlock({MakeCoinbase(50 * COIN, 1), txFunding});
    const CTransaction txParent = MakeSpend({{&txFunding, 0}}, {9 * COIN});
    const CTransaction txChild = MakeSpend({{&txParent, 0}}, {8 * COIN});
    CPeer* pfrom = NewInboundPeer(1);
    // The listed peer is there to observe relaying: what the node announces ends up in its
    // vInvToSend.
    CPeer* pnodeListed = NewInboundPeer(2, true);
    const CInv invParent(INV_TX, txParent.GetId());
    const CInv invChild(INV_TX, txChild.GetId());
    mapInvRequested[invParent] = 1;
    mapInvRequested[invChild] = 1;

    // The child comes first, and its input cannot be found. It is held as an orphan without
    // penalty and without being announced, and its entry in mapInvRequested stays until it is
    // accepted.
    EXPECT_TRUE(Handle(ProcessTxMessage, pfrom, "tx", Payload(NETWORK_PROTOCOL_VERSION, txChild)));
    EXPECT_FALSE(InPool(txChild.GetId()));
    EXPECT_EQ(mapOrphanTxByHash.count(txChild.GetId()), 1u);
    EXPECT_TRUE(pnodeListed->vInvToSend.empty());
    EXPECT_EQ(pfrom->nBanScore, 0);
    EXPECT_EQ(mapInvRequested.size(), 2u);

    EXPECT_TRUE(Handle(ProcessTxMessage, pfrom, "tx", Payload(NETWORK_PROTOCOL_VERSION, txParent)));
    EXPECT_TRUE(InPool(txParent.GetId()));
    EXPECT_TRUE(InPool(txChild.GetId()));
    EXPECT_TRUE(mapOrphanTxByHash.empty());
    // This index finds orphans by the transaction they wait for; it has to be emptied along with
    // mapOrphanTxByHash, or it would name orphans that are gone.
    EXPECT_TRUE(setOrphanTxByPrevTx.empty());
    EXPECT_TRUE(mapInvRequested.empty());
    // The parent is announced before the child, so a peer that fetches in this order does not meet
    // the child as an orphan.
    EXPECT_EQ(pnodeListed->vInvToSend, (std::vector<CInv>{invParent, invChild}));
    {
        LOCK(cs_mapRelay);
        ASSERT_EQ(mapRelay.count(invChild), 1u);
        EXPECT_EQ(mapRelay.at(invChild).str(), Payload(NETWORK_PROTOCOL_VERSION, txChild).str());
        ASSERT_EQ(mapRelay.count(invParent), 1u);
        EXPECT_EQ(mapRelay.at(invParent).str(), Payload(NETWORK_PROTOCOL_VERSION, txParent).str());
    }
    EXPECT_NE(Log().find("   accepted orphan tx " + txChild.GetId().ToHex().substr(0, 10) + "\n"),
              std::string::npos);
    EXPECT_TRUE(pfrom->setInvKnown.contains(invParent));
    EXPECT_TRUE(pfrom->setInvKnown.contains(invChild));

    // An orphan refused for good once its parent is in is dropped: this one overspends.
    const CTransaction txGreedyParent = MakeSpend({{&txChild, 0}}, {7 * COIN});
    const CTransaction txGreedyChild = MakeSpend({{&txGreedyParent, 0}}, {70 * COIN});
    EXPECT_TRUE(Handle(ProcessTxMessage, pfrom, "tx", Payload(NETWORK_PROTOCOL_VERSION, txGreedyChild)));
    EXPECT_EQ(mapOrphanTxByHash.size(), 1u);
    EXPECT_TRUE(Handle(ProcessTxMessage, pfrom, "tx", Payload(NETWORK_PROTOCOL_VERSION, txGreedyParent)));
    EXPECT_TRUE(InPool(txGreedyParent.GetId()));
    EXPECT_FALSE(InPool(txGreedyChild.GetId()));
    EXPECT_TRUE(mapOrphanTxByHash.empty());
    EXPECT_NE(Log().find("   removed invalid orphan tx " + txGreedyChild.GetId().ToHex().substr(0, 10) + "\n"),
              std::string::npos);
}

}  // namespace
