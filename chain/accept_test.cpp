// Block acceptance through ProcessBlock on the committed fixture chains: orphans waiting for their
// parents, duplicates, each invalid fixture refused for its own rule with its penalty, and the
// checkpoint time rule for side-chain blocks on the main network.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "chain/accept.h"
#include "chain/pow.h"
#include "chain/txdb.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/chain/testnode.h"

namespace {

using testnode::CNodeTest;
using testnode::TestPeer;

std::string Short(const uint256& hash) {
    return hash.ToHex().substr(0, 20);
}

class ProcessBlockTest : public CNodeTest {};

TEST_F(ProcessBlockTest, OutOfOrderBlocksWaitAsOrphansUntilTheirParentArrives) {
    StartNode();
    ProcessMain(1, 9);
    const CBlock& blockA = fixtures.Main(10);
    const CBlock& blockB = fixtures.Main(11);
    const CBlock& blockC = fixtures.Main(12);
    CPeer* pfrom = TestPeer(0);

    EXPECT_TRUE(Process(blockC, pfrom));
    EXPECT_NE(Log().find("ProcessBlock: ORPHAN BLOCK, prev=" + Short(blockB.GetHash()) + "\n"),
              std::string::npos);
    ASSERT_EQ(network.vAsked.size(), 1u);
    EXPECT_EQ(network.vAsked[0].pfrom, pfrom);
    EXPECT_EQ(network.vAsked[0].pindexBegin, pindexTip.get());
    EXPECT_EQ(network.vAsked[0].hashStop, blockC.GetHash());

    // B is now the earliest orphan of the chain that ends in C.
    EXPECT_TRUE(Process(blockB, pfrom));
    ASSERT_EQ(network.vAsked.size(), 2u);
    EXPECT_EQ(network.vAsked[1].hashStop, blockB.GetHash());
    {
        LOCK(cs_main);
        EXPECT_EQ(mapOrphanBlocksByHash.size(), 2u);
        EXPECT_EQ(mapOrphanBlocksByParent.size(), 2u);
        EXPECT_EQ(FindOrphanRoot(mapOrphanBlocksByHash.at(blockC.GetHash()).get()), blockB.GetHash());
        EXPECT_EQ(nBestHeight, 9);
    }

    ClearLog();
    EXPECT_FALSE(Process(blockC, pfrom));
    EXPECT_EQ(Log(), "ERROR: ProcessBlock() : already have block (orphan) " + Short(blockC.GetHash()) + "\n");

    // A brings both orphans along, in order, in one call.
    EXPECT_TRUE(Process(blockA));
    {
        LOCK(cs_main);
        EXPECT_TRUE(mapOrphanBlocksByHash.empty());
        EXPECT_TRUE(mapOrphanBlocksByParent.empty());
        EXPECT_EQ(nBestHeight, 12);
        EXPECT_EQ(hashBestChain, blockC.GetHash());
    }
    ASSERT_GE(network.vAnnounced.size(), 3u);
    const size_t n = network.vAnnounced.size();
    EXPECT_EQ(network.vAnnounced[n - 3], std::make_pair(blockA.GetHash(), 10));
    EXPECT_EQ(network.vAnnounced[n - 2], std::make_pair(blockB.GetHash(), 11));
    EXPECT_EQ(network.vAnnounced[n - 1], std::make_pair(blockC.GetHash(), 12));

    ClearLog();
    EXPECT_FALSE(Process(blockA, pfrom));
    EXPECT_EQ(Log(), "ERROR: ProcessBlock() : already have block 10 " + Short(blockA.GetHash()) + "\n");

    // Without a sender nobody is asked for the missing blocks, and nobody was punished at all.
    EXPECT_TRUE(Process(fixtures.Main(14)));
    EXPECT_EQ(network.vAsked.size(), 2u);
    EXPECT_TRUE(network.vPunished.empty());
}

// The orphan maps agree with each other and with the byte count; the orphans' hashes.
std::set<uint256> CheckedOrphans() {
    LOCK(cs_main);
    std::set<uint256> setHashes;
    size_t nBytes = 0;
    for (const auto& [hash, pblock] : mapOrphanBlocksByHash) {
        setHashes.insert(hash);
        nBytes += GetSerializedSize(*pblock, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        const auto range = mapOrphanBlocksByParent.equal_range(pblock->hashPrevBlock);
        EXPECT_EQ(std::count_if(range.first, range.second, [&](const auto& entry) { return entry.second == pblock.get(); }), 1);
    }
    EXPECT_EQ(mapOrphanBlocksByParent.size(), mapOrphanBlocksByHash.size());
    EXPECT_EQ(nOrphanBlockBytes, nBytes);
    return setHashes;
}

TEST_F(ProcessBlockTest, OrphanBlocksAreEvictedAtRandomByCountAndBytes) {
    StartNode();
    // Blocks 2 to 21 without block 1: twenty orphans (those still stored are refused as such).
    const auto StoreOrphans = [&] {
        for (int nHeight = 2; nHeight <= 21; nHeight++) Process(fixtures.Main(nHeight));
        ASSERT_EQ(CheckedOrphans().size(), 20u);
    };
    StoreOrphans();
    const size_t nAllBytes = nOrphanBlockBytes;
    {
        LOCK(cs_main);
        EXPECT_EQ(TrimOrphanBlocks(20, nAllBytes), 0u);
        EXPECT_EQ(TrimOrphanBlocks(15, nAllBytes), 5u);
    }
    const std::set<uint256> setFirst = CheckedOrphans();
    EXPECT_EQ(setFirst.size(), 15u);

    // The bytes bound alone: orphans go until the rest fit.
    {
        LOCK(cs_main);
        EXPECT_GT(TrimOrphanBlocks(nMaxOrphanBlocks, nAllBytes / 2), 0u);
        EXPECT_LE(nOrphanBlockBytes, nAllBytes / 2);
    }
    const size_t nLeft = CheckedOrphans().size();
    EXPECT_GT(nLeft, 0u);
    EXPECT_LT(nLeft, 15u);

    // At random: refilled and trimmed again, another set of orphans goes.
    bool fOtherSet = false;
    for (int nRound = 0; nRound < 5 && !fOtherSet; nRound++) {
        StoreOrphans();
        {
            LOCK(cs_main);
            TrimOrphanBlocks(15, nAllBytes);
        }
        fOtherSet = CheckedOrphans() != setFirst;
    }
    EXPECT_TRUE(fOtherSet);

    // The parent brings the orphans along as far as the chain is unbroken; the rest wait on.
    {
        LOCK(cs_main);
        TrimOrphanBlocks(0, 0);
    }
    EXPECT_TRUE(CheckedOrphans().empty());
    for (const int nHeight : {3, 4, 6}) ASSERT_TRUE(Process(fixtures.Main(nHeight)));
    ASSERT_TRUE(Process(fixtures.Main(1)));
    ASSERT_TRUE(Process(fixtures.Main(2)));
    EXPECT_EQ(CheckedOrphans(), std::set<uint256>{fixtures.Main(6).GetHash()});
    LOCK(cs_main);
    EXPECT_EQ(nBestHeight, 4);
}

TEST_F(ProcessBlockTest, EachInvalidBlockIsRefusedForItsRule) {
    StartNode();
    ProcessMain(1, 45);
    const uint256 hashTip = fixtures.Main(45).GetHash();

    struct CCase {
        const char* pszReason;
        const char* pszLine;      // the refused rule's line
        int nBlockPenalty;        // left in the block's nPenalty
        int nTxPenalty;           // left in its second transaction's nPenalty (-1: none)
        bool fInvalidChainFound;  // refused while connecting, reported as an invalid chain
    };
    const CCase vCases[] = {
        {"reward-too-high", "ERROR: AcceptBlock() : AddToBlockIndex failed\n", 0, -1, true},
        {"double-spend", " prev tx already used at ", 0, 0, true},
        {"bad-merkle-root",
         "ERROR: CheckBlock() : hashMerkleRoot mismatch\nERROR: ProcessBlock() : CheckBlock FAILED\n", 100,
         -1, false},
        {"bad-signature", " VerifySignature failed\n", 0, 100, true},
        {"immature-coinbase", "ERROR: ConnectInputs() : tried to spend coinbase at depth 26\n", 0, 0, true},
    };
    for (const CCase& c : vCases) {
        SCOPED_TRACE(c.pszReason);
        const testnode::CFixtureBlock& line = fixtures.Get("invalid", c.pszReason);
        ClearLog();
        CBlock block = line.block;
        EXPECT_FALSE(ProcessBlock(TestPeer(1), &block));
        const std::string strLog = Log();
        EXPECT_NE(strLog.find(c.pszLine), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("ERROR: ProcessBlock() : "), std::string::npos);
        EXPECT_EQ(block.nPenalty, c.nBlockPenalty);
        if (c.nTxPenalty >= 0) {
            EXPECT_EQ(block.vtx.at(1).nPenalty, c.nTxPenalty);
        }

        const std::string strInvalid =
            "InvalidChainFound: invalid block=" + Short(line.hash) + "  height=46  work=";
        const std::string strBest =
            "InvalidChainFound:  current best=" + Short(hashTip) + "  height=45  work=";
        EXPECT_EQ(strLog.find(strInvalid) != std::string::npos, c.fInvalidChainFound);
        EXPECT_EQ(strLog.find(strBest) != std::string::npos, c.fInvalidChainFound);
        EXPECT_EQ(strLog.find("WARNING"), std::string::npos);

        // Refused while connecting: stored and indexed but never the tip; refused by its own
        // check: not stored. Either way nothing of it reached the transaction index.
        CBlockIndexEntry* pindex = Entry(line.hash);
        EXPECT_EQ(pindex != nullptr, c.fInvalidChainFound);
        for (const CTransaction& tx : line.block.vtx) EXPECT_TRUE(ReadIndex(tx.GetId()).IsNull());
        LOCK(cs_main);
        EXPECT_EQ(hashBestChain, hashTip);
        EXPECT_EQ(nBestHeight, 45);
    }
    // The spent coinbase the double spend tried again still names its one spender.
    EXPECT_EQ(ReadIndex(fixtures.Main(1).vtx[0].GetId()).vSpent.at(0),
              ReadIndex(fixtures.mapTx.at("fanout")).pos);

    // The invalid chains' work is kept, also in the file.
    LOCK(cs_main);
    EXPECT_EQ(bnBestInvalidWork, Entry(fixtures.Get("invalid", "reward-too-high").hash)->bnTotalWork);
    CBigNum bnStored;
    EXPECT_TRUE(CTxDB("r").ReadBestInvalidWork(bnStored));
    EXPECT_EQ(bnStored, bnBestInvalidWork);
    EXPECT_TRUE(network.vPunished.empty());
}

// The rules that need the parent, each reached with a changed copy of fixture block 21 handed to
// AcceptBlock itself (the changed header no longer meets its proof of work, which only CheckBlock
// tests). Every other field stays as mined, so each case is refused by its own rule alone.
TEST_F(ProcessBlockTest, ContextualRulesWithTheirMessagesAndPenalties) {
    StartNode();
    ProcessMain(1, 20);
    const CBlockIndexEntry* pindexPrev = Entry(fixtures.Main(20).GetHash());
    const int64_t nMedian = pindexPrev->GetMedianTimePast();
    ASSERT_GT(static_cast<int64_t>(fixtures.Main(21).nTime), nMedian);

    // Stamped at nTime with the bits the rules require then.
    const auto Restamp = [&](CBlock& block, int64_t nTime) {
        block.nTime = static_cast<uint32_t>(nTime);
        block.nBits = GetNextWorkRequired(pindexPrev, block.nTime);
    };
    struct Case {
        const char* pszName;
        std::function<void(CBlock&)> change;
        const char* pszLine;
        int nPenalty;
    };
    const Case vCases[] = {
        {"unknown parent", [](CBlock& b) { b.hashPrevBlock = testchain::SyntheticHash(77); },
         "ERROR: AcceptBlock() : prev block not found\n", 10},
        {"other bits", [](CBlock& b) { b.nBits -= 1; }, "ERROR: AcceptBlock() : incorrect proof of work\n", 100},
        {"stamped at the median", [&](CBlock& b) { Restamp(b, nMedian); },
         "ERROR: AcceptBlock() : block's timestamp is too early\n", 0},
        {"coinbase locked to its own height",
         [](CBlock& b) {
             b.vtx[0].nLockTime = 21;
             b.vtx[0].vin[0].nSequence = 0;
         },
         "ERROR: AcceptBlock() : contains a non-final transaction\n", 10},
        // A second later the time rule passes: the block is stored and only fails to connect,
        // where its own check finds the proof of work.
        {"a second after the median", [&](CBlock& b) { Restamp(b, nMedian + 1); },
         "ERROR: AcceptBlock() : AddToBlockIndex failed\n", 50},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CBlock block = fixtures.Main(21);
        c.change(block);
        ClearLog();
        LOCK(cs_main);
        EXPECT_FALSE(block.AcceptBlock());
        EXPECT_NE(Log().find(c.pszLine), std::string::npos) << Log();
        EXPECT_EQ(block.nPenalty, c.nPenalty);
        EXPECT_EQ(hashBestChain, fixtures.Main(20).GetHash());
    }
    EXPECT_EQ(Log().find("too early"), std::string::npos);
    EXPECT_NE(Log().find("ERROR: CheckBlock() : proof of work failed\n"), std::string::npos) << Log();
}

// Blocks that don't extend the tip must not be older than the last checkpoint (the main
// network's genesis block); a block that does extend the tip is never held to that.
TEST_F(ProcessBlockTest, SideChainBlockBeforeTheLastCheckpointPunishesItsSender) {
    StartNode(false);
    const CBlock& blockEarly = fixtures.Get("switch", "main-early").block;
    CPeer* pfrom = TestPeer(2);

    ClearLog();
    EXPECT_FALSE(Process(blockEarly, pfrom));
    EXPECT_NE(Log().find("ERROR: AcceptBlock() : block's timestamp is too early\n"), std::string::npos);
    EXPECT_TRUE(network.vPunished.empty());

    for (int nHeight = 1; nHeight <= 3; nHeight++)
        ASSERT_TRUE(Process(fixtures.Get("mainnet", nHeight).block));
    ClearLog();
    CBlock block = blockEarly;
    EXPECT_FALSE(ProcessBlock(pfrom, &block));
    EXPECT_EQ(Log(), "ERROR: ProcessBlock() : block with timestamp before last checkpoint\n");
    EXPECT_EQ(network.vPunished, (std::vector<std::pair<CPeer*, int>>{{pfrom, 100}}));
    EXPECT_EQ(block.nPenalty, 0);

    EXPECT_FALSE(Process(blockEarly));
    EXPECT_EQ(network.vPunished.size(), 1u);
    EXPECT_EQ(Entry(blockEarly.GetHash()), nullptr);
}

// The last checkpoint (the main genesis block) bounds the work of a side-chain block by its time:
// a block stamped at the genesis block's own time may be no easier than it. Later, any block that
// meets the limit is allowed (a factor of four on the genesis target passes the limit), so only
// that moment can be refused.
TEST_F(ProcessBlockTest, SideChainBlockWithTooLittleWorkPunishesItsSender) {
    StartNode(false);
    const CBlock& blockLowWork = fixtures.Get("switch", "main-low-work").block;
    CPeer* pfrom = TestPeer(3);

    // Extending the tip it is not held to the rule, only to the bits the chain requires.
    ClearLog();
    CBlock block = blockLowWork;
    EXPECT_FALSE(ProcessBlock(pfrom, &block));
    EXPECT_NE(Log().find("ERROR: AcceptBlock() : incorrect proof of work\n"), std::string::npos) << Log();
    EXPECT_TRUE(network.vPunished.empty());

    for (int nHeight = 1; nHeight <= 3; nHeight++)
        ASSERT_TRUE(Process(fixtures.Get("mainnet", nHeight).block));
    ClearLog();
    block = blockLowWork;
    EXPECT_FALSE(ProcessBlock(pfrom, &block));
    EXPECT_EQ(Log(), "ERROR: ProcessBlock() : block with too little proof-of-work\n");
    EXPECT_EQ(network.vPunished, (std::vector<std::pair<CPeer*, int>>{{pfrom, 100}}));
    EXPECT_EQ(block.nPenalty, 0);
    EXPECT_EQ(Entry(blockLowWork.GetHash()), nullptr);
}

}  // namespace
