// Loading and verifying the block index: a chain stored by the node itself, restarted with
// faults planted in its files, each found at its check level and not below it; broken indexes;
// and a node killed in the middle of connecting a block.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "chain/loadindex.h"
#include "chain/txdb.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/chain/testtx.h"

namespace {

using testnode::CNodeTest;

size_t CountMoves(const std::string& strLog) {
    const std::string strMove = "*** moving best chain pointer back";
    size_t nCount = 0;
    for (size_t nPos = strLog.find(strMove); nPos != std::string::npos; nPos = strLog.find(strMove, nPos + 1))
        nCount++;
    return nCount;
}

class LoadIndexTest : public CNodeTest {
protected:
    // The 45 blocks of the test chain, stored and connected by the node.
    void StartWithChain() {
        StartNode();
        ProcessMain(1, 45);
    }
    static void RewriteIndex(const uint256& hashTx, const std::function<void(CTxIndexEntry&)>& fnChange) {
        LOCK(cs_main);
        CTxDB txdb("r+");
        CTxIndexEntry txindex;
        ASSERT_TRUE(txdb.ReadTxIndex(hashTx, txindex));
        fnChange(txindex);
        ASSERT_TRUE(txdb.UpdateTxIndex(hashTx, txindex));
    }
    // Flips the last byte of the block as stored (the lock time of its last transaction): the
    // header and its hash stay, the merkle root no longer matches.
    void DamageStoredBlock(int nHeight) {
        LOCK(cs_main);
        const CBlockIndexEntry* pindex = Entry(fixtures.Main(nHeight).GetHash());
        ASSERT_NE(pindex, nullptr);
        const boost::filesystem::path path = GetDataFolder() / "blk0001.dat";
        std::string strFile = testutil::ReadFile(path);
        const size_t nLast = pindex->nBlockPos +
                             GetSerializedSize(fixtures.Main(nHeight), SERIAL_DISK, CLIENT_VERSION_NUMBER) -
                             1;
        ASSERT_LT(nLast, strFile.size());
        strFile[nLast] ^= 0x01;
        testutil::WriteFile(path, strFile);
    }
    uint256 CoinbaseId(int nHeight) const { return fixtures.Main(nHeight).vtx[0].GetId(); }
};

TEST_F(LoadIndexTest, EmptyFileLoadsNothing) {
    UseTestNet(true);
    {
        LOCK(cs_main);
        CTxDB txdb("cr");
        EXPECT_TRUE(txdb.LoadBlockIndex());
    }
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_EQ(pindexTip.get(), nullptr);
    EXPECT_EQ(nBestHeight, -1);
    EXPECT_FALSE(LoadBlockIndex(false));
    EXPECT_FALSE(boost::filesystem::exists(GetDataFolder() / "blk0001.dat"));
}

// A planted fault, the lowest level that finds it and the line it logs; the chain moves back to
// the block below the faulty one.
struct CFaultCase {
    const char* pszName;
    int nLevel;
    int nFaultHeight;
};

void PrintTo(const CFaultCase& c, std::ostream* pos) {
    *pos << c.pszName;
}

class CheckLevelTest : public LoadIndexTest, public ::testing::WithParamInterface<CFaultCase> {
protected:
    // Plants the case's fault in the files of the running node; returns the line to expect.
    std::string PlantFault(const CFaultCase& c) {
        const std::string strName = c.pszName;
        if (strName == "bad-block") {
            DamageStoredBlock(c.nFaultHeight);
            return "LoadBlockIndex() : *** found bad block at 40, hash=" +
                   fixtures.Main(40).GetHash().ToHex() + "\n";
        }
        if (strName == "mislocated-tx") {
            // Coinbase 30's record names coinbase 29's place, in another block.
            const CDiskTxPos pos29 = ReadIndex(CoinbaseId(29)).pos;
            RewriteIndex(CoinbaseId(30), [&](CTxIndexEntry& txindex) { txindex.pos = pos29; });
            return "LoadBlockIndex(): *** invalid tx position for " + CoinbaseId(30).ToHex() + "\n";
        }
        if (strName == "mislocated-tx-in-block") {
            // The second spend of block 32 names the first one's place in the same block.
            const CDiskTxPos posParent = ReadIndex(fixtures.mapTx.at("inblock-parent")).pos;
            RewriteIndex(fixtures.mapTx.at("inblock-child"),
                         [&](CTxIndexEntry& txindex) { txindex.pos = posParent; });
            return "LoadBlockIndex(): *** invalid tx position for " +
                   fixtures.mapTx.at("inblock-child").ToHex() + "\n";
        }
        if (strName == "spent-outside-chain") {
            RewriteIndex(CoinbaseId(20), [](CTxIndexEntry& txindex) {
                txindex.vSpent.at(0) = CDiskTxPos(1, 999999, 999999);
            });
            return "LoadBlockIndex(): *** found bad spend at 20, hashBlock=" +
                   fixtures.Main(20).GetHash().ToHex() + ", hashTx=" + CoinbaseId(20).ToHex() + "\n";
        }
        if (strName == "spend-not-marked") {
            // Block 31's fanout spends coinbase 1, whose record forgets it.
            RewriteIndex(CoinbaseId(1), [](CTxIndexEntry& txindex) { txindex.vSpent.at(0).SetNull(); });
            return "LoadBlockIndex(): *** found unspent prevout " + CoinbaseId(1).ToHex() + ":0 in " +
                   fixtures.mapTx.at("fanout").ToHex() + "\n";
        }
        // "wrong-spender": coinbase 12's record names the fanout of block 31, which spends
        // coinbase 1, as its spender.
        const CDiskTxPos posFanOut = ReadIndex(fixtures.mapTx.at("fanout")).pos;
        RewriteIndex(CoinbaseId(12), [&](CTxIndexEntry& txindex) { txindex.vSpent.at(0) = posFanOut; });
        return "LoadBlockIndex(): *** spending transaction of " + CoinbaseId(12).ToHex() +
               ":0 does not spend it\n";
    }
};

TEST_P(CheckLevelTest, FaultIsFoundAtItsLevelAndTheChainMovesBelowIt) {
    const CFaultCase& c = GetParam();
    StartWithChain();
    const std::string strLine = PlantFault(c);
    StopNode();

    // One level below, the fault goes unnoticed.
    SetOption("-checklevel", std::to_string(c.nLevel - 1));
    ClearLog();
    StartNode();
    EXPECT_EQ(Log().find("***"), std::string::npos) << Log();
    EXPECT_EQ(hashBestChain, fixtures.Main(45).GetHash());
    StopNode();

    SetOption("-checklevel", std::to_string(c.nLevel));
    ClearLog();
    StartNode();
    const std::string strLog = Log();
    EXPECT_NE(strLog.find("Verifying last 45 blocks at level " + std::to_string(c.nLevel) + "\n"),
              std::string::npos);
    EXPECT_NE(strLog.find(strLine), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("LoadBlockIndex() : *** moving best chain pointer back to block " +
                          std::to_string(c.nFaultHeight - 1) + "\n"),
              std::string::npos)
        << strLog;
    const uint256 hashBelow = fixtures.Main(c.nFaultHeight - 1).GetHash();
    EXPECT_EQ(hashBestChain, hashBelow);
    EXPECT_EQ(nBestHeight, c.nFaultHeight - 1);
    ExpectIndexAgreesWithChain();

    // The repair is what the file says now: the next start finds nothing.
    StopNode();
    ClearLog();
    StartNode();
    EXPECT_EQ(Log().find("***"), std::string::npos) << Log();
    EXPECT_EQ(hashBestChain, hashBelow);
}

INSTANTIATE_TEST_SUITE_P(Faults, CheckLevelTest,
                         ::testing::Values(CFaultCase{"bad-block", 1, 40}, CFaultCase{"mislocated-tx", 2, 30},
                                           CFaultCase{"mislocated-tx-in-block", 3, 32},
                                           CFaultCase{"spent-outside-chain", 4, 20},
                                           CFaultCase{"spend-not-marked", 5, 31},
                                           CFaultCase{"wrong-spender", 6, 12}),
                         [](const ::testing::TestParamInfo<CFaultCase>& info) {
                             std::string strName = info.param.pszName;
                             strName.erase(std::remove(strName.begin(), strName.end(), '-'), strName.end());
                             return strName;
                         });

TEST_F(LoadIndexTest, TwoBadBlocksMoveTheChainBelowTheLowerOne) {
    StartWithChain();
    DamageStoredBlock(40);
    DamageStoredBlock(35);
    StopNode();
    SetOption("-checkblocks", "0");
    ClearLog();
    StartNode();
    const std::string strLog = Log();
    EXPECT_NE(strLog.find("*** found bad block at 40"), std::string::npos);
    EXPECT_NE(strLog.find("*** found bad block at 35"), std::string::npos);
    EXPECT_EQ(CountMoves(strLog), 1u);
    EXPECT_NE(strLog.find("moving best chain pointer back to block 34\n"), std::string::npos);
    EXPECT_EQ(nBestHeight, 34);
}

TEST_F(LoadIndexTest, OnlyTheLastCheckBlocksAreVerified) {
    StartWithChain();
    DamageStoredBlock(30);
    StopNode();
    SetOption("-checkblocks", "10");
    ClearLog();
    StartNode();
    EXPECT_NE(Log().find("Verifying last 10 blocks at level 1\n"), std::string::npos);
    EXPECT_EQ(Log().find("***"), std::string::npos);
    EXPECT_EQ(nBestHeight, 45);
}

// Moving back below a bad block goes through the ordinary switch; when that fails, the node must
// not run on the chain it has just found bad.
TEST_F(LoadIndexTest, FailedMoveBackFailsTheLoad) {
    StartWithChain();
    DamageStoredBlock(40);
    // Block 44 can no longer be disconnected: the record of what it spends is gone.
    {
        LOCK(cs_main);
        CTxDB txdb("r+");
        CTransaction tx = fixtures.Main(10).vtx[0];
        ASSERT_TRUE(txdb.EraseTxIndex(tx));
    }
    StopNode();
    ClearLog();
    UseTestNet(true);
    EXPECT_FALSE(LoadBlockIndex(true));
    const std::string strLog = Log();
    EXPECT_NE(strLog.find("*** moving best chain pointer back to block 39\n"), std::string::npos);
    EXPECT_NE(strLog.find("ERROR: Reorganize() : DisconnectBlock " +
                          fixtures.Main(44).GetHash().ToHex().substr(0, 20) + " failed\n"),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("ERROR: LoadBlockIndex() : moving best chain pointer back failed\n"),
              std::string::npos);
}

TEST_F(LoadIndexTest, BrokenIndexesFailTheLoad) {
    struct CCase {
        const char* pszLine;
        std::function<void(CTxDB&)> fnBreak;
    };
    const CCase vCases[] = {
        {"ERROR: CTxDB::LoadBlockIndex() : hashBestChain not loaded\n",
         [](CTxDB& txdb) { ASSERT_TRUE(txdb.Erase(std::string("hashBestChain"))); }},
        {"ERROR: CTxDB::LoadBlockIndex() : hashBestChain not found in the block index\n",
         [](CTxDB& txdb) { ASSERT_TRUE(txdb.WriteHashBestChain(testchain::SyntheticHash(1))); }},
        {"ERROR: bool CTxDB::LoadBlockIndexGuts()() : deserialize error\n",
         [](CTxDB& txdb) {
             ASSERT_TRUE(txdb.Write(std::make_pair(std::string("blockindex"), testchain::SyntheticHash(2)),
                                    std::string("x")));
         }},
    };
    for (const CCase& c : vCases) {
        SCOPED_TRACE(c.pszLine);
        UseFreshDataDir();
        StartNode();
        ProcessMain(1, 3);
        {
            LOCK(cs_main);
            CTxDB txdb("r+");
            c.fnBreak(txdb);
        }
        StopNode();
        ClearLog();
        EXPECT_FALSE(LoadBlockIndex(true));
        EXPECT_NE(Log().find(c.pszLine), std::string::npos) << Log();
        StopNode();
    }

    // A block of the verified range that can't be read.
    UseFreshDataDir();
    StartNode();
    ProcessMain(1, 3);
    StopNode();
    const boost::filesystem::path path = GetDataFolder() / "blk0001.dat";
    const std::string strFile = testutil::ReadFile(path);
    testutil::WriteFile(path, strFile.substr(0, strFile.size() - 10));
    ClearLog();
    EXPECT_FALSE(LoadBlockIndex(true));
    EXPECT_NE(Log().find("ERROR: LoadBlockIndex() : block.ReadFromDisk failed\n"), std::string::npos)
        << Log();
    EXPECT_EQ(GetBlockIndexLoadFailedFile(), "blk0001.dat");
    EXPECT_EQ(GetBlockIndexLoadFailedReason(), "the file ends before the end of block 3");
}

TEST_F(LoadIndexTest, RecordsLinkToEntriesOfHashesWithoutRecords) {
    StartNode();
    ProcessMain(1, 2);
    const uint256 hashUnknown = testchain::SyntheticHash(3);
    {
        LOCK(cs_main);
        CBlockIndexRecord record(*Entry(fixtures.Main(2).GetHash()));
        record.hashNext = hashUnknown;
        ASSERT_TRUE(CTxDB("r+").WriteBlockIndex(record));
    }
    StopNode();
    StartNode();
    const CBlockIndexEntry* pindex = Entry(hashUnknown);
    ASSERT_NE(pindex, nullptr);
    EXPECT_EQ(Entry(fixtures.Main(2).GetHash())->pnextMain, pindex);
    EXPECT_EQ(pindex->nChainHeight, 0);
    EXPECT_EQ(pindex->nFile, 0u);
    EXPECT_EQ(pindex->nBits, 0u);
    EXPECT_EQ(pindex->pprev, nullptr);
    EXPECT_EQ(mapBlockIndex.size(), 4u);
}

// The moments of the walk the seam marks, and the one it stops at.
int nStopAtRecord = -1;
bool fStopWhenDone = false;

void StopAtRecord(int nRecordsRead, bool fDone) {
    if (fDone ? fStopWhenDone : nRecordsRead == nStopAtRecord) fStopRequested = true;
}

TEST_F(LoadIndexTest, StopAtAnyMomentOfTheWalkFailsTheLoadAndWritesNothing) {
    StartWithChain();
    StopNode();
    const boost::filesystem::path pathBlocks = GetDataFolder() / "blk0001.dat";
    const std::string strBlocks = testutil::ReadFile(pathBlocks);
    struct CCase {
        const char* pszMoment;
        int nRecord;
        bool fDone;
    };
    const CCase vCases[] = {
        {"before the first record", 0, false},
        {"after the first record", 1, false},
        {"among the records", 20, false},
        {"before the last record", 45, false},
        {"after the last record", -1, true},
    };
    for (const CCase& c : vCases) {
        SCOPED_TRACE(c.pszMoment);
        nStopAtRecord = c.nRecord;
        fStopWhenDone = c.fDone;
        SetBlockIndexRecordHook(StopAtRecord);
        ClearLog();
        EXPECT_FALSE(LoadBlockIndex(true));
        SetBlockIndexRecordHook(nullptr);
        EXPECT_TRUE(fStopRequested.load());
        EXPECT_EQ(GetBlockIndexLoadFailedReason(), "a stop was requested while it was read");
        EXPECT_EQ(Log().find("block.GetHash() = "), std::string::npos);
        EXPECT_EQ(testutil::ReadFile(pathBlocks), strBlocks);
        fStopRequested = false;
        StopNode();
        StartNode();
        EXPECT_EQ(nBestHeight, 45);
        EXPECT_EQ(pindexTip->GetBlockHash(), fixtures.Main(45).GetHash());
        StopNode();
    }
}

// An index that was there but holds nothing readable never replaces the chain the block files
// hold; one that a first start left without its genesis block (killed between making the file
// and indexing the block) holds no chain to lose, and becomes the chain a clean first start
// makes. A new file makes a chain even when a stop was requested meanwhile, since a clean first
// start writes that block too.
TEST_F(LoadIndexTest, OnlyAnIndexWithoutAChainAnywhereMakesANewChain) {
    UseTestNet(true);
    StartNode();
    StopNode();
    const std::string strGenesisFile = testutil::ReadFile(GetDataFolder() / "blk0001.dat");

    struct CCase {
        const char* pszName;
        std::optional<std::string> strBlockFile;  // blk0001.dat before the start; none: no file
        bool fNewChain;
    };
    const CCase vCases[] = {
        {"no block file", std::nullopt, true},
        {"an empty block file", "", true},
        {"the genesis block cut short", strGenesisFile.substr(0, strGenesisFile.size() / 2), true},
        {"the whole genesis block", strGenesisFile, true},
        {"a byte past the genesis block", strGenesisFile + "x", false},
        {"another first byte", "x" + strGenesisFile.substr(1), false},
        {"two genesis blocks", strGenesisFile + strGenesisFile, false},
    };
    for (const CCase& c : vCases) {
        SCOPED_TRACE(c.pszName);
        UseFreshDataDir();
        { CTxDB txdb("cr"); }
        if (c.strBlockFile) testutil::WriteFile(GetDataFolder() / "blk0001.dat", *c.strBlockFile);
        ClearLog();
        if (!c.fNewChain) {
            EXPECT_FALSE(LoadBlockIndex(true));
            EXPECT_EQ(GetBlockIndexLoadFailedFile(), "blkindex.dat");
            EXPECT_EQ(GetBlockIndexLoadFailedReason(), "the file holds no block index");
            EXPECT_EQ(testutil::ReadFile(GetDataFolder() / "blk0001.dat"), *c.strBlockFile);
            StopNode();
            continue;
        }
        ASSERT_TRUE(LoadBlockIndex(true)) << GetBlockIndexLoadFailedReason();
        EXPECT_EQ(nBestHeight, 0);
        StopNode();
        EXPECT_EQ(testutil::ReadFile(GetDataFolder() / "blk0001.dat"), strGenesisFile);
        StartNode();
        EXPECT_EQ(nBestHeight, 0);
        EXPECT_EQ(mapBlockIndex.size(), 1u);
        StopNode();
    }

    UseFreshDataDir();
    fStopRequested = true;
    StartNode();
    EXPECT_EQ(nBestHeight, 0);
    fStopRequested = false;
    StopNode();
    StartNode();
    EXPECT_EQ(nBestHeight, 0);
    EXPECT_EQ(mapBlockIndex.size(), 1u);
}

TEST_F(LoadIndexTest, LostOrMisreadRecordsFailTheLoad) {
    struct CCase {
        const char* pszReasonStart;
        std::function<void(CTxDB&)> fnBreak;
    };
    const CCase vCases[] = {
        {"the record of block ",
         [this](CTxDB& txdb) {
             ASSERT_TRUE(txdb.Erase(std::make_pair(std::string("blockindex"), fixtures.Main(2).GetHash())));
         }},
        {"the record of block ",
         [this](CTxDB& txdb) {
             CBlockIndexRecord record(*Entry(fixtures.Main(3).GetHash()));
             record.nChainHeight = 7;
             ASSERT_TRUE(txdb.WriteBlockIndex(record));
         }},
    };
    for (const CCase& c : vCases) {
        UseFreshDataDir();
        StartNode();
        ProcessMain(1, 5);
        {
            LOCK(cs_main);
            CTxDB txdb("r+");
            c.fnBreak(txdb);
        }
        StopNode();
        EXPECT_FALSE(LoadBlockIndex(true));
        EXPECT_EQ(GetBlockIndexLoadFailedFile(), "blkindex.dat");
        EXPECT_EQ(GetBlockIndexLoadFailedReason().rfind(c.pszReasonStart, 0), 0u) << GetBlockIndexLoadFailedReason();
        StopNode();
    }
}

// A wallet hook that kills the process from inside the connection of one block, after its index
// writes and before its transaction commits.
class CKillingWallet : public testtx::CRecordingWallet {
public:
    explicit CKillingWallet(const uint256& hashBlockIn) : hashBlock(hashBlockIn) {}
    bool AddToWalletIfMine(const CTransaction&, CBlock* pblock, bool, bool) override {
        if (pblock && pblock->GetHash() == hashBlock) raise(SIGKILL);
        return false;
    }

private:
    uint256 hashBlock;
};

TEST_F(LoadIndexTest, NodeKilledWhileConnectingRestartsOnAConsistentIndex) {
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        UseTestNet(true);
        if (!LoadBlockIndex(true)) _exit(2);
        CKillingWallet wallet(fixtures.Main(30).GetHash());
        AttachWallet(&wallet);
        for (int nHeight = 1; nHeight <= 45; nHeight++) {
            CBlock block = fixtures.Main(nHeight);
            ProcessBlock(nullptr, &block);
        }
        _exit(3);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << "exit status " << nStatus;
    EXPECT_EQ(WTERMSIG(nStatus), SIGKILL);

    // The tip is the last block whose connection committed; block 30 is stored and indexed, but
    // nothing of its connection remains.
    ClearLog();
    StartNode();
    EXPECT_EQ(nBestHeight, 29);
    ExpectIndexAgreesWithChain();
    ASSERT_NE(Entry(fixtures.Main(30).GetHash()), nullptr);
    EXPECT_EQ(Entry(fixtures.Main(29).GetHash())->pnextMain, nullptr);
    EXPECT_TRUE(ReadIndex(CoinbaseId(30)).IsNull());

    // The chain extends from there: the next block brings block 30 along.
    ProcessMain(31, 45);
    EXPECT_NE(Log().find("Postponing 1 reconnects\n"), std::string::npos);
    EXPECT_EQ(hashBestChain, fixtures.Main(45).GetHash());
    ExpectIndexAgreesWithChain();
}

}  // namespace
