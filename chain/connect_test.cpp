// Connecting blocks and moving the tip, on the committed fixture chains: the transaction index
// after a chain and after a reorganisation, transactions going into and out of the memory pool,
// interrupted connections resumed and stopped, the time switches, and the notifications; and
// blocks whose signature checks run on pools of every size, each with the verdict, message,
// penalty and index of checking one input after another.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/connect.h"
#include "chain/mempool.h"
#include "chain/merkletx.h"
#include "chain/txdb.h"
#include "chain/txinputs.h"
#include "core/clock.h"
#include "core/hex.h"
#include "core/ui_signals.h"
#include "keys/base58.h"
#include "platform/thread.h"
#include "tests/support/chain/testcheckpoints.h"
#include "tests/support/chain/testmanifest.h"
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

// A node's pool: the signature checks of every block run on one thread per processor.
class CPooledNodeTest : public CNodeTest {
protected:
    void SetUp() override {
        CNodeTest::SetUp();
        StartScriptCheckThreads();
    }
    void TearDown() override {
        StopScriptCheckThreads();
        CNodeTest::TearDown();
    }
};

class ConnectTest : public CPooledNodeTest {};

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

class SwitchTest : public CPooledNodeTest, public ::testing::WithParamInterface<CSwitchCase> {};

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

// Blocks whose signature checks run on pools of different sizes, paying to and signed by a key
// of the fixture chains, built on a funding transaction and connected without proof of work.
class ConnectChecksTest : public testtx::CChainWithBlocksTest {
protected:
    static constexpr int nSpends = 6;  // transactions of two inputs each, after the coinbase
    static constexpr int64_t nOutput = 10 * COIN;
    CTransaction txFunding;

    void SetUp() override {
        CChainWithBlocksTest::SetUp();
        UseFixtureKey("k1");
        txFunding = MakeFunding(std::vector<int64_t>(2 * nSpends + 2, nOutput));
        AddBlock({MakeCoinbase(COIN, 1), txFunding});
    }
    void TearDown() override {
        StopScriptCheckThreads();
        CChainWithBlocksTest::TearDown();
    }

    // Every payment here pays to, and is signed by, the fixture key of that name (a test-network
    // secret).
    void UseFixtureKey(const std::string& strName) {
        testmanifest::CManifest manifest;
        ASSERT_TRUE(manifest.LoadAll());
        for (const testmanifest::CKeyLine& line : manifest.vKeys) {
            if (line.strName != strName) continue;
            fTestNet = true;
            CExportedSecret secret;
            const bool fValid = secret.SetString(line.strSecret) && secret.IsValid();
            fTestNet = false;
            ASSERT_TRUE(fValid) << line.strSecret;
            bool fCompressed = false;
            ASSERT_TRUE(key.SetSecret(secret.GetSecret(fCompressed), fCompressed));
            ASSERT_EQ(HexEncode(key.GetPubKey().Raw()), line.strPubKey);
            keystore.AddKey(key);
            AssignDestination(scriptPayToKey, key.GetPubKey().ComputeKeyID());
            return;
        }
        FAIL() << "no fixture key " << strName;
    }

    // What a block faults in: spend nTx (1 ... nSpends) with input nIn badly signed, spending
    // another transaction's outpoint again, or paying out more than it takes in.
    enum class Fault { BadSignature, DoubleSpend, ValueOut };
    struct CFault {
        Fault fault;
        int nTx;
        int nIn = 0;
    };

    // The coinbase and nSpends transactions, spend i taking funding outputs 2i - 2 and 2i - 1.
    CBlock MakeBlock(const std::vector<CFault>& vFaults) const {
        CBlock block;
        block.vtx.push_back(MakeCoinbase(COIN, 2));
        for (int i = 1; i <= nSpends; i++) {
            std::vector<std::pair<const CTransaction*, uint32_t>> vPrevouts{
                {&txFunding, static_cast<uint32_t>(2 * i - 2)}, {&txFunding, static_cast<uint32_t>(2 * i - 1)}};
            int64_t nValueOut = 2 * nOutput - COIN;
            for (const CFault& f : vFaults) {
                if (f.nTx != i) continue;
                if (f.fault == Fault::DoubleSpend) vPrevouts[1].second = 0;  // spend 1's first outpoint
                if (f.fault == Fault::ValueOut) nValueOut = 2 * nOutput + 1;
            }
            CTransaction tx = MakeSpend(vPrevouts, {nValueOut});
            for (const CFault& f : vFaults)
                if (f.nTx == i && f.fault == Fault::BadSignature) tx.vin[f.nIn].scriptSig[10] ^= 0x01;
            block.vtx.push_back(tx);
        }
        return block;
    }

    // The block written to the block files with an entry on top of the tip (not made the tip).
    CBlockIndexEntry* WriteCandidate(CBlock& block) {
        LOCK(cs_main);
        block.hashPrevBlock = pindexTip->GetBlockHash();
        block.nTime = pindexTip->nTime + 60;
        block.nBits = nPowLimitCompact;
        block.hashMerkleRoot = block.ComputeMerkleTree();
        uint32_t nFile = 0, nBlockPos = 0;
        EXPECT_TRUE(block.WriteToDisk(nFile, nBlockPos));
        const uint256 hash = block.GetHash();
        CBlockIndexEntry* pindex = chain.Add(block.nTime, block.nBits, pindexTip.get(), &hash);
        pindex->nFile = nFile;
        pindex->nBlockPos = nBlockPos;
        block.CopyHeaderTo(*pindex);
        return pindex;
    }

    // Everything a connection leaves behind.
    struct COutcome {
        bool fConnected = false;
        std::string strErrors;  // the "ERROR:" lines logged
        std::vector<int> vnPenalties;  // the block's, then each transaction's
        std::string strIndex;  // the funding outputs' spent marks and the block's own records
        uint256 hashTip;

        bool operator==(const COutcome&) const = default;
    };

    std::string DescribeIndex(const CBlock& block) const {
        std::ostringstream out;
        for (const CDiskTxPos& pos : ReadIndex(txFunding.GetId()).vSpent) out << pos.ToString() << " ";
        for (const CTransaction& tx : block.vtx) out << "| " << ReadIndex(tx.GetId()).pos.ToString();
        return out.str();
    }

    // Connects a copy of the block with the pool nWorkers strong and commits whatever it wrote;
    // then takes a connected block off again, so that every run starts from the same index.
    COutcome Connect(const CBlock& blockIn, CBlockIndexEntry* pindex, int nWorkers) {
        StartScriptCheckThreads(nWorkers);
        CBlock block = blockIn;
        COutcome outcome;
        ClearLog();
        LOCK(cs_main);
        {
            CTxDB txdb("r+");
            EXPECT_TRUE(txdb.TxnBegin());
            outcome.fConnected = ConnectCheckedBlock(block, txdb, pindex);
            EXPECT_TRUE(txdb.TxnCommit());
        }
        std::istringstream log(Log());
        for (std::string strLine; std::getline(log, strLine);)
            if (strLine.find("ERROR:") != std::string::npos) outcome.strErrors += strLine + "\n";
        outcome.vnPenalties.push_back(block.nPenalty);
        for (const CTransaction& tx : block.vtx) outcome.vnPenalties.push_back(tx.nPenalty);
        outcome.strIndex = DescribeIndex(block);
        outcome.hashTip = hashBestChain;
        if (outcome.fConnected) {
            CTxDB txdb("r+");
            EXPECT_TRUE(txdb.TxnBegin());
            EXPECT_TRUE(block.DisconnectBlock(txdb, pindex));
            EXPECT_TRUE(txdb.TxnCommit());
        }
        EXPECT_EQ(DescribeIndex(block), strIndexBefore) << "not undone";
        return outcome;
    }

    std::string strIndexBefore;
};

TEST_F(ConnectChecksTest, FirstFailureInBlockOrderIsReportedWhateverThePoolSize) {
    struct Case {
        const char* pszName;
        std::vector<CFault> vFaults;
        int nFailedTx;  // the spend reported (0: the block connects)
        const char* pszMessage;
        int nPenalty;
    };
    const Case vCases[] = {
        {"none", {}, 0, nullptr, 0},
        {"first input", {{Fault::BadSignature, 1, 0}}, 1, "VerifySignature failed", 100},
        {"middle input", {{Fault::BadSignature, 3, 1}}, 3, "VerifySignature failed", 100},
        {"last input", {{Fault::BadSignature, nSpends, 1}}, nSpends, "VerifySignature failed", 100},
        {"two bad inputs", {{Fault::BadSignature, 5, 0}, {Fault::BadSignature, 2, 1}}, 2, "VerifySignature failed", 100},
        // Across kinds: an earlier bad signature outranks a later refusal found first...
        {"signature before double spend",
         {{Fault::BadSignature, 2, 0}, {Fault::DoubleSpend, 4}}, 2, "VerifySignature failed", 100},
        {"signature before value out", {{Fault::BadSignature, 1, 1}, {Fault::ValueOut, 3}}, 1, "VerifySignature failed", 100},
        // ... and an earlier refusal outranks a later bad signature.
        {"double spend before signature", {{Fault::DoubleSpend, 3}, {Fault::BadSignature, 5, 0}}, 3, "prev tx already used at", 0},
        {"value out before signature", {{Fault::ValueOut, 2}, {Fault::BadSignature, 4, 1}}, 2, "value in < value out", 100},
    };
    strIndexBefore = DescribeIndex(MakeBlock({}));
    const uint256 hashTip = hashBestChain;
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CBlock block = MakeBlock(c.vFaults);
        CBlockIndexEntry* pindex = WriteCandidate(block);

        const COutcome alone = Connect(block, pindex, 1);
        EXPECT_EQ(alone.fConnected, c.nFailedTx == 0);
        std::vector<int> vnPenalties(block.vtx.size() + 1, 0);
        if (c.nFailedTx == 0) {
            EXPECT_EQ(alone.strErrors, "");
        } else {
            const std::string strId = block.vtx[c.nFailedTx].GetId().ToHex().substr(0, 10);
            EXPECT_EQ(alone.strErrors.rfind("ERROR: ConnectInputs() : " + strId + " " + c.pszMessage, 0), 0u)
                << alone.strErrors;
            EXPECT_EQ(std::count(alone.strErrors.begin(), alone.strErrors.end(), '\n'), 1) << alone.strErrors;
            EXPECT_EQ(alone.strIndex, strIndexBefore) << "a failing block writes nothing";
            vnPenalties[1 + c.nFailedTx] = c.nPenalty;
        }
        EXPECT_EQ(alone.vnPenalties, vnPenalties);
        EXPECT_EQ(alone.hashTip, hashTip);

        for (int nWorkers : {2, 8, CCheckQueue::GetProcessorCount()}) {
            SCOPED_TRACE(nWorkers);
            const COutcome many = Connect(block, pindex, nWorkers);
            EXPECT_TRUE(many == alone) << many.strErrors << "\nagainst\n" << alone.strErrors << many.strIndex << "\n"
                                       << alone.strIndex;
        }
    }
}

TEST_F(ConnectChecksTest, BelowTheLastCheckpointSignaturesStaySkipped) {
    strIndexBefore = DescribeIndex(MakeBlock({}));
    const testcheckpoints::CScopedCheckpoints checkpoints;
    CBlock block = MakeBlock({{Fault::BadSignature, 2, 0}, {Fault::BadSignature, 4, 1}});
    CBlockIndexEntry* pindex = WriteCandidate(block);
    for (int nWorkers : {1, 8}) {
        SCOPED_TRACE(nWorkers);
        const COutcome outcome = Connect(block, pindex, nWorkers);
        EXPECT_TRUE(outcome.fConnected);
        EXPECT_EQ(outcome.strErrors, "");
    }
}

}  // namespace
