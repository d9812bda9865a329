// Connecting blocks and moving the tip, on the committed fixture chains: the transaction index
// after a chain and after a reorganisation, transactions going into and out of the memory pool,
// interrupted connections resumed and stopped, the time switches, and the notifications.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/connect.h"
#include "chain/mempool.h"
#include "chain/merkletx.h"
#include "chain/txdb.h"
#include "core/clock.h"
#include "core/ui_signals.h"
#include "platform/thread.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/chain/testtx.h"

namespace {

using testnode::CNodeTest;

std::string Short(const uint256& hash) {
    return hash.ToHex().substr(0, 20);
}

size_t CountOf(const std::string& strText, const std::string& strPart) {
    size_t nCount = 0;
    for (size_t nPos = strText.find(strPart); nPos != std::string::npos;
         nPos = strText.find(strPart, nPos + 1))
        nCount++;
    return nCount;
}

class ConnectTest : public CNodeTest {};

TEST_F(ConnectTest, TransactionIndexFollowsTheChainAndWalletsSeeEveryTransaction) {
    StartNode();
    testtx::CRecordingWallet wallet;
    AttachWallet(&wallet);
    int nChainChanged = 0;
    const boost::signals2::scoped_connection connection =
        uiSignals.NotifyChainChanged.connect([&nChainChanged] { nChainChanged++; });
    ProcessMain(1, 45);
    DetachWallet(&wallet);
    EXPECT_EQ(nChainChanged, 45);
    ExpectIndexAgreesWithChain();

    // A transaction may spend an output of an earlier one of its own block.
    const CTxIndexEntry txindexParent = ReadIndex(fixtures.mapTx.at("inblock-parent"));
    EXPECT_EQ(txindexParent.vSpent.at(0), ReadIndex(fixtures.mapTx.at("inblock-child")).pos);

    size_t nTransactions = 0;
    for (int nHeight = 1; nHeight <= 45; nHeight++) nTransactions += fixtures.Main(nHeight).vtx.size();
    size_t nOffered = 0;
    for (const std::string& strCall : wallet.vCalls)
        nOffered += strCall.rfind("add ", 0) == 0 && strCall.find(" block update") != std::string::npos;
    EXPECT_EQ(nOffered, nTransactions);
}

TEST_F(ConnectTest, SideBranchWithMoreWorkReorganisesTheChain) {
    StartNode();
    ProcessMain(1, 43);

    // The transaction of block 44 waits in the pool, leaves it with its block and comes back
    // when the branch takes that block off the chain.
    const uint256 hashDropped = fixtures.mapTx.at("reorg-dropped");
    {
        LOCK(cs_main);
        CTxDB txdb("r");
        CTransaction tx = fixtures.Main(44).vtx.at(1);
        ASSERT_EQ(tx.GetId(), hashDropped);
        ASSERT_TRUE(AcceptToPool(tx, txdb));
    }
    EXPECT_TRUE(InPool(hashDropped));
    ProcessMain(44, 45);
    EXPECT_FALSE(InPool(hashDropped));

    // Up to equal work the branch stays aside.
    for (int nHeight = 43; nHeight <= 45; nHeight++) ASSERT_TRUE(Process(fixtures.Branch(nHeight)));
    EXPECT_EQ(hashBestChain, fixtures.Main(45).GetHash());
    EXPECT_EQ(Log().find("REORGANIZE"), std::string::npos);

    ClearLog();
    ASSERT_TRUE(Process(fixtures.Branch(46)));
    const std::string strLog = Log();
    const std::string strFork = Short(fixtures.Main(42).GetHash());
    EXPECT_NE(strLog.find("REORGANIZE\nREORGANIZE: Disconnect 3 blocks; " + strFork + ".." +
                          Short(fixtures.Main(45).GetHash()) + "\nREORGANIZE: Connect 4 blocks; " + strFork +
                          ".." + Short(fixtures.Branch(46).GetHash()) + "\n"),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("REORGANIZE: done\n"), std::string::npos);
    EXPECT_EQ(strLog.find("Postponing"), std::string::npos);
    EXPECT_TRUE(InPool(hashDropped));

    ASSERT_TRUE(Process(fixtures.Branch(47)));
    EXPECT_EQ(hashBestChain, fixtures.Branch(47).GetHash());
    EXPECT_EQ(nBestHeight, 47);
    EXPECT_EQ(CountOf(Log(), "REORGANIZE: done"), 1u);

    // The index is the branch's: the main blocks' transactions are gone, the coinbase the dropped
    // transaction spent is unspent again, and the forward links leave the main chain at 42.
    ExpectIndexAgreesWithChain();
    for (int nHeight = 43; nHeight <= 45; nHeight++) {
        for (const CTransaction& tx : fixtures.Main(nHeight).vtx) EXPECT_TRUE(ReadIndex(tx.GetId()).IsNull());
        EXPECT_EQ(Entry(fixtures.Main(nHeight).GetHash())->pnextMain, nullptr);
    }
    EXPECT_TRUE(ReadIndex(fixtures.Main(10).vtx[0].GetId()).vSpent.at(0).IsNull());
    EXPECT_EQ(Entry(fixtures.Main(42).GetHash())->pnextMain, Entry(fixtures.Branch(43).GetHash()));

    // What was stored passes the strictest verification of the whole chain after a restart.
    StopNode();
    SetOption("-checklevel", "6");
    SetOption("-checkblocks", "0");
    ClearLog();
    StartNode();
    EXPECT_EQ(Log().find("***"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Verifying last 47 blocks at level 6\n"), std::string::npos);
    EXPECT_EQ(hashBestChain, fixtures.Branch(47).GetHash());
    ExpectIndexAgreesWithChain();
}

// A wallet whose hook fails while a block connects: the connection is interrupted before its
// transaction commits, as a crash would interrupt it.
class CInterruptingWallet : public testtx::CRecordingWallet {
public:
    bool AddToWalletIfMine(const CTransaction&, CBlock*, bool, bool) override {
        throw std::runtime_error("interrupted");
    }
};

TEST_F(ConnectTest, InterruptedConnectionIsCompletedByTheNextBlock) {
    StartNode();
    ProcessMain(1, 29);
    CInterruptingWallet wallet;
    AttachWallet(&wallet);
    EXPECT_THROW(Process(fixtures.Main(30)), std::runtime_error);
    DetachWallet(&wallet);
    ASSERT_NE(Entry(fixtures.Main(30).GetHash()), nullptr);
    EXPECT_EQ(nBestHeight, 29);
    ExpectIndexAgreesWithChain();

    // Block 31's parent has more work than the tip: one reorganisation up to 30, then 31 alone.
    ClearLog();
    ASSERT_TRUE(Process(fixtures.Main(31)));
    const std::string strFork = Short(fixtures.Main(29).GetHash());
    EXPECT_NE(Log().find("Postponing 1 reconnects\nREORGANIZE\nREORGANIZE: Disconnect 0 blocks; " + strFork +
                         ".." + strFork + "\nREORGANIZE: Connect 1 blocks; " + strFork + ".." +
                         Short(fixtures.Main(30).GetHash()) + "\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(nBestHeight, 31);
    ProcessMain(32, 45);
    ExpectIndexAgreesWithChain();
}

// A wallet that files every offered transaction with its merkle branch from the block at hand, as
// a wallet must inside the connection's open transaction.
class CBranchingWallet : public testtx::CRecordingWallet {
public:
    std::vector<CMerkleBranchTx> vFiled;
    int nWithoutBlock = 0;

    bool AddToWalletIfMine(const CTransaction& tx, CBlock* pblock, bool fUpdate, bool fFindBlock) override {
        if (pblock == nullptr) {
            nWithoutBlock++;
            return false;
        }
        CMerkleBranchTx txBranch(tx);
        txBranch.SetMerkleBranch(pblock);
        vFiled.push_back(txBranch);
        return true;
    }
};

TEST_F(ConnectTest, WalletHooksInsideAConnectionGetTheBlockAtHand) {
    StartNode();
    CBranchingWallet wallet;
    AttachWallet(&wallet);
    ProcessMain(1, 32);
    DetachWallet(&wallet);

    EXPECT_EQ(wallet.nWithoutBlock, 0);
    size_t nTransactions = 0;
    for (int nHeight = 1; nHeight <= 32; nHeight++) nTransactions += fixtures.Main(nHeight).vtx.size();
    ASSERT_EQ(wallet.vFiled.size(), nTransactions);
    LOCK(cs_main);
    for (const CMerkleBranchTx& tx : wallet.vFiled) {
        ASSERT_GE(tx.nPosInBlock, 0);
        const CBlockIndexEntry* pindex = Entry(tx.hashContainingBlock);
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ(CBlock::RootFromBranch(tx.GetId(), tx.vBranch, tx.nPosInBlock), pindex->hashMerkleRoot);
        EXPECT_EQ(tx.GetConfirmations(), nBestHeight - pindex->nChainHeight + 1);
    }
}

// When a postponed connection fails, the tip is the last block that did connect: the one the
// database names, not the block the switch aimed at.
TEST_F(ConnectTest, StoppedPostponedConnectionLeavesTheLastConnectedBlockAsTip) {
    StartNode();
    ProcessMain(1, 29);
    CInterruptingWallet wallet;
    AttachWallet(&wallet);
    EXPECT_THROW(Process(fixtures.Main(30)), std::runtime_error);
    EXPECT_THROW(Process(fixtures.Main(31)), std::runtime_error);
    DetachWallet(&wallet);

    // Block 31 as stored no longer passes its own check.
    {
        LOCK(cs_main);
        const CBlockIndexEntry* pindex31 = Entry(fixtures.Main(31).GetHash());
        ASSERT_NE(pindex31, nullptr);
        const boost::filesystem::path path = GetDataFolder() / "blk0001.dat";
        std::string strFile = testutil::ReadFile(path);
        const size_t nLast = pindex31->nBlockPos +
                             GetSerializedSize(fixtures.Main(31), SERIAL_DISK, CLIENT_VERSION_NUMBER) - 1;
        ASSERT_LT(nLast, strFile.size());
        strFile[nLast] ^= 0x01;
        testutil::WriteFile(path, strFile);
    }

    testtx::CRecordingWallet walletRecording;
    AttachWallet(&walletRecording);
    network.vAnnounced.clear();
    ClearLog();
    EXPECT_TRUE(Process(fixtures.Main(32)));
    DetachWallet(&walletRecording);
    const std::string strLog = Log();
    EXPECT_NE(strLog.find("Postponing 2 reconnects\n"), std::string::npos) << strLog;
    EXPECT_NE(
        strLog.find("InvalidChainFound: invalid block=" + Short(fixtures.Main(31).GetHash()) + "  height=31"),
        std::string::npos);
    const uint256 hash30 = fixtures.Main(30).GetHash();
    EXPECT_NE(strLog.find("SetBestChain: new best=" + Short(hash30) + "  height=30  work="),
              std::string::npos);
    {
        LOCK(cs_main);
        EXPECT_EQ(hashBestChain, hash30);
        EXPECT_EQ(pindexTip.get(), Entry(hash30));
        EXPECT_EQ(nBestHeight, 30);
        EXPECT_EQ(bnBestValidWork, Entry(hash30)->bnTotalWork);
        uint256 hashStored;
        EXPECT_TRUE(CTxDB("r").ReadHashBestChain(hashStored));
        EXPECT_EQ(hashStored, hash30);
    }
    // The tip that came of it is announced, not the block that was accepted; the previous tip's
    // coinbase is refreshed in the wallets.
    EXPECT_EQ(network.vAnnounced, (std::vector<std::pair<uint256, int>>{{hash30, 30}}));
    const std::string strUpdated = "updated " + fixtures.Main(29).vtx[0].GetId().ToHex().substr(0, 10);
    EXPECT_EQ(std::count(walletRecording.vCalls.begin(), walletRecording.vCalls.end(), strUpdated), 1)
        << testing::PrintToString(walletRecording.vCalls);
    ExpectIndexAgreesWithChain();

    StopNode();
    StartNode();
    EXPECT_EQ(hashBestChain, hash30);
}

// The pay-to-script-hash rule is strict from the switch time on; the overwrite rule applies only
// strictly after it. Each case is a block at height 36 on block 35.
struct CSwitchCase {
    const char* pszName;
    bool fAccepted;
    const char* pszLine;  // logged when refused (besides InvalidChainFound)
};

void PrintTo(const CSwitchCase& c, std::ostream* pos) {
    *pos << c.pszName;
}

class SwitchTest : public CNodeTest, public ::testing::WithParamInterface<CSwitchCase> {};

TEST_P(SwitchTest, RulesSwitchAtTheirTimes) {
    const CSwitchCase& c = GetParam();
    StartNode();
    ProcessMain(1, 35);
    const testnode::CFixtureBlock& line = fixtures.Get("switch", c.pszName);

    ClearLog();
    EXPECT_EQ(Process(line.block), c.fAccepted);
    const std::string strLog = Log();
    EXPECT_EQ(hashBestChain, c.fAccepted ? line.hash : fixtures.Main(35).GetHash());
    EXPECT_EQ(strLog.find("InvalidChainFound: invalid block=" + Short(line.hash)) != std::string::npos,
              !c.fAccepted);
    if (!c.fAccepted) {
        EXPECT_NE(strLog.find(c.pszLine), std::string::npos) << strLog;
        for (const CTransaction& tx : line.block.vtx) {
            const CTxIndexEntry txindex = ReadIndex(tx.GetId());
            EXPECT_TRUE(txindex.IsNull() || txindex.pos.nBlockPos != Entry(line.hash)->nBlockPos);
        }
    } else {
        ExpectIndexAgreesWithChain();
    }
}

INSTANTIATE_TEST_SUITE_P(PayToScriptHashAndOverwrite, SwitchTest,
                         ::testing::Values(CSwitchCase{"p2sh-before", true, ""},
                                           CSwitchCase{"p2sh-at", false, " P2SH VerifySignature failed\n"},
                                           CSwitchCase{"overwrite-at", true, ""},
                                           CSwitchCase{"overwrite-after", false,
                                                       "ERROR: SetBestChain() : SetBestChainInner failed\n"},
                                           CSwitchCase{"p2sh-sigops", false, "ERROR: ConnectBlock() : too many sigops\n"}),
                         [](const ::testing::TestParamInfo<CSwitchCase>& info) {
                             std::string strName = info.param.pszName;
                             strName.erase(std::remove(strName.begin(), strName.end(), '-'), strName.end());
                             return strName;
                         });

TEST(BlockNotify, OnlyTheHashIsInsertedForEachPlaceholder) {
    const uint256 hash = uint256::FromHex("0fcba33e77f0dd4fde40611b2950afd6dcf262d99032fe8be8ba787fa57a5774");
    const std::string strHex = hash.ToHex();
    EXPECT_EQ(FormatBlockNotifyCommand("notify %s; log %s", hash), "notify " + strHex + "; log " + strHex);
    EXPECT_EQ(FormatBlockNotifyCommand("notify", hash), "notify");
    EXPECT_EQ(FormatBlockNotifyCommand("%s%s%", hash), strHex + strHex + "%");
    EXPECT_EQ(FormatBlockNotifyCommand("", hash), "");
}

// During the initial download neither the wallets' locator nor "-blocknotify" runs; afterwards
// each new tip runs the command with its hash.
TEST_F(ConnectTest, NewTipOutsideTheDownloadNotifiesWalletsAndRunsBlockNotify) {
    const boost::filesystem::path pathNotify = dir.Path() / "notify.txt";
    SetOption("-blocknotify", "echo %s %s >> '" + pathNotify.string() + "'");
    StartNode();
    testtx::CRecordingWallet wallet;
    AttachWallet(&wallet);
    // The real clock: the fixture blocks are years old, so every new tip is a download step.
    ProcessMain(1, 43);
    for (const std::string& strCall : wallet.vCalls)
        EXPECT_EQ(strCall.rfind("bestchain", 0), std::string::npos) << strCall;

    LeaveInitialDownload();
    ProcessMain(44, 44);
    // The tip's locator: 12 consecutive hashes, then gaps of 2, 4, 8, 16, and the genesis hash.
    EXPECT_EQ(wallet.vCalls.back(), "updated " + fixtures.Main(43).vtx[0].GetId().ToHex().substr(0, 10));
    bool fLocator = false;
    for (const std::string& strCall : wallet.vCalls) fLocator |= strCall == "bestchain 17";
    EXPECT_TRUE(fLocator);

    const std::string strHash = fixtures.Main(44).GetHash().ToHex();
    const std::string strExpected = strHash + " " + strHash + "\n";
    std::string strNotified;
    for (int i = 0; i < 200 && strNotified != strExpected; i++) {
        platform::SleepMillis(50);
        strNotified = testutil::ReadFile(pathNotify);
    }
    EXPECT_EQ(strNotified, strExpected);
}

}  // namespace
