/*
 * Runs the fetching, connecting, disconnecting and outpoint look-up of transaction inputs against
 * small chains built in the test itself, where every value, signature and position can be chosen.
 * Most tests put a funding transaction into a block or the memory pool, build a spender for it,
 * and then compare the result, the penalty on the spender and the log line. The fixture's helpers
 * play the memory pool or block connection, and tests that need changes to carry over from one
 * spender to the next keep their own test pool. The log is cleared before a step whose message
 * matters, because it gathers everything logged so far.
 */
#include "chain/txinputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/mempool.h"
#include "core/hash.h"
#include "tests/support/chain/testcheckpoints.h"
#include "tests/support/chain/testtx.h"

namespace {

// How many refusals were logged so far.
size_t CountErrors(const std::string& strLog) {
    // The search resumes one character past the last match, so each prefix is counted once and the
    // loop ends at npos.
    size_t nCount = 0;
    for (size_t pos = strLog.find("ERROR: "); pos != std::string::npos; pos = strLog.find("ERROR: ", pos + 1)) nCount++;
    return nCount;
}

// Both helpers start from the index as the blocks added so far have left it and write nothing back
// to it, so one spender can be tried several times with different flags. Only the penalty stays
// behind on the transaction passed in.
class Inputs : public testtx::CChainWithBlocksTest {
protected:
    // Keeps fInvalid apart from fOk, so a test can tell an input that names an impossible output
    // from one whose parent is merely unknown.
    struct CResult {
        bool fOk = false;
        bool fInvalid = false;
        FetchedInputs inputs;
    };

    // FetchInputs as the given caller, with cs_main held.
    static CResult Fetch(CTransaction& tx, bool fBlock = false, bool fMiner = false, const TxTestPool& mapTestPool = {}) {
        // FetchAndConnect and several tests already hold cs_main when they get here, so this lock
        // is taken again by the same thread.
        LOCK(cs_main);
        // Opened read-only for this call alone, so each fetch sees the records of blocks added
        // before it.
        CTxDB txdb("r");
        CResult result;
        result.fOk = FetchInputs(tx, txdb, mapTestPool, fBlock, fMiner, result.inputs, result.fInvalid);
        return result;
    }

    // FetchInputs, then ConnectInputs at the tip (or pindexBlock) as the memory pool does, or as
    // block connection with fBlock.
    static bool FetchAndConnect(CTransaction& tx, bool fBlock = false, const CBlockIndexEntry* pindexBlock = nullptr,
                                bool fStrictPayToScriptHash = true) {
        LOCK(cs_main);
        // No test pool is passed, so even with fBlock the records come from the index.
        CResult fetched = Fetch(tx, fBlock);
        if (!fetched.fOk) return false;
        // The spent marks of a block caller land in this map and are dropped on return. A later
        // call with the same transaction therefore doesn't meet its own marks as a double spend.
        TxTestPool mapTestPool;
        // The block position only has to differ from posMemPoolTx, which is (1, 1, 1). Without a
        // pindexBlock the tip stands in, so a null can't be passed through this helper to switch
        // the maturity test off.
        return ConnectInputs(tx, fetched.inputs, mapTestPool, fBlock ? CDiskTxPos(1, 2, 3) : posMemPoolTx,
                             pindexBlock ? pindexBlock : pindexTip.get(), fBlock, false, fStrictPayToScriptHash);
    }
};

TEST_F(Inputs, FetchReadsEachParentOnceFromTheBlockFilesOrThePool) {
    const CTransaction txFund = MakeFunding({3 * COIN, 4 * COIN, 5 * COIN});
    AddBlock({MakeCoinbase(50 * COIN, 1), txFund});
    const CTransaction txPooled = MakeFunding({7 * COIN, 8 * COIN}, 1);
    {
        LOCK2(cs_main, mempool.cs);
        mempool.InsertUnchecked(txPooled.GetId(), txPooled);
    }

    // Two inputs share txFund and the third spends the pooled parent. They bring 3 + 5 + 8 = 16
    // coins against 15 out, which leaves a fee of one coin.
    CTransaction tx = MakeSpend({{&txFund, 0}, {&txFund, 2}, {&txPooled, 1}}, {15 * COIN});
    CResult fetched = Fetch(tx);
    ASSERT_TRUE(fetched.fOk);
    EXPECT_FALSE(fetched.fInvalid);
    // The map is keyed by transaction id, so three inputs from two parents give two entries.
    ASSERT_EQ(fetched.inputs.size(), 2u);

    const auto& [txindexFund, txFundRead] = fetched.inputs.at(txFund.GetId());
    EXPECT_EQ(txFundRead, txFund);
    EXPECT_EQ(txindexFund, ReadIndex(txFund.GetId()));
    EXPECT_EQ(txindexFund.vSpent.size(), 3u);

    // No index record: served from the pool, every output unspent.
    const auto& [txindexPooled, txPooledRead] = fetched.inputs.at(txPooled.GetId());
    EXPECT_EQ(txPooledRead, txPooled);
    // A parent without an index record gets a null position, and its slot count comes from its own
    // two outputs.
    EXPECT_TRUE(txindexPooled.pos.IsNull());
    EXPECT_EQ(txindexPooled.vSpent, std::vector<CDiskTxPos>(2));

    EXPECT_EQ(ComputeValueIn(tx, fetched.inputs), 3 * COIN + 5 * COIN + 8 * COIN);
    EXPECT_TRUE(FetchAndConnect(tx));

    // A coinbase has nothing to fetch.
    CTransaction txCoinbase = MakeCoinbase(COIN, 9);
    // Asked for as a block caller, since a coinbase is met only in a block.
    CResult fetchedCoinbase = Fetch(txCoinbase, true);
    EXPECT_TRUE(fetchedCoinbase.fOk);
    EXPECT_TRUE(fetchedCoinbase.inputs.empty());
    EXPECT_EQ(ComputeValueIn(txCoinbase, fetchedCoinbase.inputs), 0);
}

TEST_F(Inputs, FetchRefusals) {
    const CTransaction txFund = MakeFunding({COIN, COIN, COIN});
    AddBlock({MakeCoinbase(50 * COIN, 1), txFund});
    // Never put into a block or the pool; only its id is used, as a parent that can't be found.
    const CTransaction txUnknown = MakeFunding({COIN}, 77);

    struct Case {
        const char* pszName;
        const CTransaction* ptxPrev;
        uint32_t n;
        bool fBlock, fMiner;
        bool fInvalid;
        int nPenalty;
        const char* pszLog;  // null: refused without a log line
    };
    // txFund has outputs 0 to 2, so index 3 is the first one out of range. The rows show that the
    // penalty goes with fInvalid: an unknown parent is refused without either, whoever calls.
    const Case vCases[] = {
        {"index equal to the output count", &txFund, 3, false, false, true, 100, "prevout.n out of range 3 3 3 prev tx"},
        {"index far out of range in a block", &txFund, 0xFFFFFFF0, true, false, true, 100, "prevout.n out of range"},
        {"unknown parent, pool caller", &txUnknown, 0, false, false, false, 0, "mempool Tx prev not found"},
        {"unknown parent, block", &txUnknown, 0, true, false, false, 0, "index entry not found"},
        {"unknown parent, miner", &txUnknown, 0, false, true, false, 0, nullptr},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // The miner's row counts error lines, so messages of the earlier rows must be gone.
        ClearLog();
        CTransaction tx;
        // The input stays unsigned because the refusal comes from FetchInputs, before any
        // signature is looked at.
        tx.vin.emplace_back(COutPoint(c.ptxPrev->GetId(), c.n));
        tx.vout.emplace_back(COIN, scriptPayToKey);
        const CResult fetched = Fetch(tx, c.fBlock, c.fMiner);
        EXPECT_FALSE(fetched.fOk);
        EXPECT_EQ(fetched.fInvalid, c.fInvalid);
        EXPECT_EQ(tx.nPenalty, c.nPenalty);
        const std::string strLog = Log();
        if (c.pszLog) {
            // The message names the transaction by the first ten hex digits of its id.
            EXPECT_NE(strLog.find(std::string("ERROR: FetchInputs() : ") + tx.GetId().ToHex().substr(0, 10)), std::string::npos)
                << strLog;
            EXPECT_NE(strLog.find(c.pszLog), std::string::npos) << strLog;
        } else {
            EXPECT_EQ(CountErrors(strLog), 0u) << strLog;
        }
    }
}

TEST_F(Inputs, BlockCallersTakeRecordsFromTheTestPoolFirst) {
    // A parent that only the pending changes of the block know about.
    const CTransaction txFund = MakeFunding({2 * COIN});
    AddBlock({MakeCoinbase(50 * COIN, 1), txFund});
    const CTransaction txNew = MakeFunding({COIN}, 5);
    TxTestPool mapTestPool;
    // Giving txNew's id the record of txFund makes the source visible: if the test pool is
    // consulted, the transaction read back is txFund, although the input names txNew.
    mapTestPool[txNew.GetId()] = ReadIndex(txFund.GetId());  // points at txFund's bytes

    CTransaction tx = MakeSpend({{&txFund, 0}}, {COIN});
    // Changing the outpoint after signing spoils the signature, which doesn't matter here because
    // only the fetch is run.
    tx.vin[0].prevout.hash = txNew.GetId();
    const CResult fetched = Fetch(tx, true, false, mapTestPool);
    ASSERT_TRUE(fetched.fOk);
    EXPECT_EQ(fetched.inputs.at(txNew.GetId()).second, txFund);
    // The pool caller never looks at the test pool.
    EXPECT_FALSE(Fetch(tx, false, false, mapTestPool).fOk);
}

// Depth is the height of the block entry passed in minus the height of the coinbase's block. At 29
// the spend is refused and at 30 it is accepted, for the memory pool and for a block alike.
TEST_F(Inputs, CoinbaseMaturesThirtyBlocksAboveItsBlock) {
    const CTransaction txCoinbase = MakeCoinbase(50 * COIN, 1);
    CBlockIndexEntry* pindexCoinbase = AddBlock({txCoinbase});
    CTransaction tx = MakeSpend({{&txCoinbase, 0}}, {50 * COIN});

    // The memory pool measures from the tip: a coinbase of the tip itself is at depth 0.
    ClearLog();
    EXPECT_FALSE(FetchAndConnect(tx));
    EXPECT_NE(Log().find("ERROR: ConnectInputs() : tried to spend coinbase at depth 0\n"), std::string::npos) << Log();

    AddEmptyEntries(28);
    // Added on its own after the 28 so that the entry exactly 29 above the coinbase is kept; the
    // next call gives the one at 30.
    CBlockIndexEntry* pindex29 = AddEmptyEntries(1);
    ASSERT_EQ(pindex29->nChainHeight - pindexCoinbase->nChainHeight, 29);
    CBlockIndexEntry* pindex30 = AddEmptyEntries(1);

    struct Case {
        const CBlockIndexEntry* pindexBlock;
        bool fBlock;
        bool fAccepted;
    };
    // The entry is passed explicitly, so depth 29 can still be tested although the tip already
    // stands at 30.
    for (const Case& c : {Case{pindex29, false, false}, Case{pindex29, true, false}, Case{pindex30, false, true},
                          Case{pindex30, true, true}}) {
        SCOPED_TRACE(c.pindexBlock->nChainHeight);
        ClearLog();
        // The same transaction is used for all cases and penalties add up on it, so it starts each
        // one from zero.
        tx.nPenalty = 0;
        EXPECT_EQ(FetchAndConnect(tx, c.fBlock, c.pindexBlock), c.fAccepted) << Log();
        EXPECT_EQ(tx.nPenalty, 0);
        EXPECT_EQ(Log().find("ERROR: ConnectInputs() : tried to spend coinbase at depth 29\n") != std::string::npos,
                  !c.fAccepted)
            << Log();
    }

    // Without a block entry there is no maturity test at all.
    LOCK(cs_main);
    // ConnectInputs is called directly because FetchAndConnect would replace the null entry with
    // the tip.
    CResult fetched = Fetch(tx);
    TxTestPool mapTestPool;
    EXPECT_TRUE(ConnectInputs(tx, fetched.inputs, mapTestPool, posMemPoolTx, nullptr, false, false, true));
}

TEST_F(Inputs, SecondSpenderInOneBlockFindsTheSlotTakenThroughTheTestPool) {
    UseTestNet(true);  // every signature is checked
    const CTransaction txFund = MakeFunding({10 * COIN, 10 * COIN});
    CBlockIndexEntry* pindexFund = AddBlock({MakeCoinbase(50 * COIN, 1), txFund});

    CTransaction tx1 = MakeSpend({{&txFund, 0}}, {9 * COIN});
    // The contested output comes first and a free one second, so the test can see whether the free
    // one was marked before the refusal.
    CTransaction tx2 = MakeSpend({{&txFund, 0}, {&txFund, 1}}, {19 * COIN});
    // Same file and block, different transaction offsets: the mark left on a slot tells which
    // spender took it.
    const CDiskTxPos pos1(1, 500, 600), pos2(1, 500, 900);

    LOCK(cs_main);
    TxTestPool mapTestPool;
    CResult fetched1 = Fetch(tx1, true, false, mapTestPool);
    ASSERT_TRUE(fetched1.fOk);
    ASSERT_TRUE(ConnectInputs(tx1, fetched1.inputs, mapTestPool, pos1, pindexFund, true, false, true));
    ASSERT_EQ(mapTestPool.count(txFund.GetId()), 1u);
    // The mark is the spender's own position, which is what the later refusal prints.
    EXPECT_EQ(mapTestPool[txFund.GetId()].vSpent[0], pos1);
    EXPECT_TRUE(mapTestPool[txFund.GetId()].vSpent[1].IsNull());
    // The caller's fetched inputs never see the marks.
    EXPECT_TRUE(fetched1.inputs.at(txFund.GetId()).first.vSpent[0].IsNull());

    ClearLog();
    // The fetch succeeds: FetchInputs hands over the record from the test pool with slot 0 already
    // marked, and it is ConnectInputs that refuses it.
    CResult fetched2 = Fetch(tx2, true, false, mapTestPool);
    ASSERT_TRUE(fetched2.fOk);
    EXPECT_FALSE(ConnectInputs(tx2, fetched2.inputs, mapTestPool, pos2, pindexFund, true, false, true));
    EXPECT_EQ(tx2.nPenalty, 0);
    EXPECT_NE(Log().find("ConnectInputs() : " + tx2.GetId().ToHex().substr(0, 10) + " prev tx already used at " +
                         pos1.ToString()),
              std::string::npos)
        << Log();
    // The refusal came before the second input was marked.
    EXPECT_TRUE(mapTestPool[txFund.GetId()].vSpent[1].IsNull());

    // The template builder is refused silently.
    ClearLog();
    // The inputs fetched for the block attempt are reused, as they already hold the taken slot;
    // only the flags and the position change.
    EXPECT_FALSE(ConnectInputs(tx2, fetched2.inputs, mapTestPool, posMemPoolTx, pindexFund, false, true, true));
    EXPECT_EQ(CountErrors(Log()), 0u);
}

TEST_F(Inputs, SignaturesAreCheckedExceptForBlocksBelowTheLastCheckpoint) {
    const CTransaction txFund = MakeFunding({10 * COIN});
    AddBlock({MakeCoinbase(50 * COIN, 1), txFund});
    CTransaction txGood = MakeSpend({{&txFund, 0}}, {9 * COIN});
    CTransaction txBad = txGood;
    // The new value is still below the 10 coins spent, so the totals hold and only the signature
    // can fail.
    txBad.vout[0].nValue = 8 * COIN;  // no longer what was signed

    struct Case {
        bool fCheckpoints;  // checkpoints up to 156,059 instead of the genesis block alone
        bool fTestNet;
        bool fBlock;
        bool fGood;
        bool fAccepted;
    };
    // Just one row accepts the bad signature: checkpoints installed, main network, block caller.
    // Changing any one of those three conditions brings the check back, as the other bad rows
    // show.
    const Case vCases[] = {
        {true, false, false, true, true},  {true, false, false, false, false},  // the pool always checks
        {true, false, true, true, true},   {true, false, true, false, true},    // main-network block below the checkpoint
        {true, true, true, true, true},    {true, true, true, false, false},    // no checkpoints on the test network
        {true, true, false, false, false},
        // The main network as it is: its one checkpoint is the genesis block, so every block's
        // signatures are checked.
        {false, false, true, true, true},  {false, false, true, false, false},
        {false, false, false, false, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(std::to_string(c.fCheckpoints) + std::to_string(c.fTestNet) + std::to_string(c.fBlock) +
                     std::to_string(c.fGood));
        // Lives for one iteration, so the checkpoints of one row are gone before the next row
        // starts.
        std::optional<testcheckpoints::CScopedCheckpoints> checkpoints;
        if (c.fCheckpoints) checkpoints.emplace();
        UseTestNet(c.fTestNet);
        // A fresh copy per row, so no penalty is carried over from the row before.
        CTransaction tx = c.fGood ? txGood : txBad;
        ClearLog();
        EXPECT_EQ(FetchAndConnect(tx, c.fBlock), c.fAccepted);
        EXPECT_EQ(tx.nPenalty, c.fAccepted ? 0 : 100);
        EXPECT_EQ(Log().find("ConnectInputs() : " + tx.GetId().ToHex().substr(0, 10) + " VerifySignature failed") !=
                      std::string::npos,
                  !c.fAccepted);
    }
}

TEST_F(Inputs, PayToScriptHashFailureCarriesNoPenalty) {
    UseTestNet(true);
    // The redeem script OP_0 leaves false, but a script whose hash matches satisfies the output
    // when the redeem script is not run.
    const CScript scriptRedeem = CScript() << OP_0;
    // The output commits to the hash of the redeem script, while the input pushes that script and
    // nothing else. The hash comparison alone succeeds; running the redeem script leaves false.
    CScript scriptP2SH;
    AssignDestination(scriptP2SH, CScriptID(scriptRedeem));
    CTransaction txFund = MakeFunding({}, 0);
    // The output must be added before the block is built and before the id is used, since it
    // changes the id.
    txFund.vout.emplace_back(10 * COIN, scriptP2SH);
    AddBlock({MakeCoinbase(50 * COIN, 1), txFund});

    CTransaction tx;
    tx.vin.emplace_back(COutPoint(txFund.GetId(), 0),
                        CScript() << std::vector<unsigned char>(scriptRedeem.begin(), scriptRedeem.end()));
    tx.vout.emplace_back(9 * COIN, scriptPayToKey);

    ClearLog();
    // The strict flag is on, so the redeem script is run and the input fails. It would pass
    // without the rule, which is why no penalty is given.
    EXPECT_FALSE(FetchAndConnect(tx, true, nullptr, true));
    EXPECT_EQ(tx.nPenalty, 0);
    EXPECT_NE(Log().find("ConnectInputs() : " + tx.GetId().ToHex().substr(0, 10) + " P2SH VerifySignature failed"),
              std::string::npos);
    // Before the switch the same input is good.
    EXPECT_TRUE(FetchAndConnect(tx, true, nullptr, false));

    // A script with the wrong hash fails both ways: a fault, with the penalty.
    CTransaction txWrong = tx;
    // Pushes a one-byte script whose hash isn't the one in the output, so the input fails even
    // with the rule off. That is how a real fault is told from one that exists only under the
    // rule.
    txWrong.vin[0].scriptSig = CScript() << std::vector<unsigned char>{OP_1};
    EXPECT_FALSE(FetchAndConnect(txWrong, true, nullptr, true));
    EXPECT_EQ(txWrong.nPenalty, 100);
}

TEST_F(Inputs, ValueRanges) {
    UseTestNet(true);
    struct Case {
        const char* pszName;
        std::vector<int64_t> vPrevValues;
        std::vector<int64_t> vOutValues;
        const char* pszLog;  // null: accepted
    };
    // The limit itself is allowed and one more is not, both for a single spent value and for the
    // running sum. With 5 coins and -1 the sum would look fine, so that row shows that each value
    // is checked by itself.
    const Case vCases[] = {
        {"fee zero at the limit", {MONEY_LIMIT}, {MONEY_LIMIT}, nullptr},
        {"all of it as fee", {MONEY_LIMIT}, {0}, nullptr},
        {"sum past the limit", {MONEY_LIMIT, 1}, {1}, "ConnectInputs() : txin values out of range"},
        {"two limits", {MONEY_LIMIT, MONEY_LIMIT}, {1}, "ConnectInputs() : txin values out of range"},
        {"negative spent value", {5 * COIN, -1}, {1}, "ConnectInputs() : txin values out of range"},
        {"spent value past the limit", {MONEY_LIMIT + 1}, {1}, "ConnectInputs() : txin values out of range"},
        {"more out than in", {5 * COIN}, {5 * COIN + 1}, "value in < value out"},
    };
    // Each round gives its funding and its coinbase neighbouring salts, 10 and 11 first, then 11
    // and 12, so that no round repeats an earlier funding or coinbase.
    uint32_t nSalt = 10;
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        const CTransaction txFund = MakeFunding(c.vPrevValues, nSalt++);
        AddBlock({MakeCoinbase(50 * COIN, nSalt), txFund});
        std::vector<std::pair<const CTransaction*, uint32_t>> vPrevouts;
        // Every output of the funding transaction is spent, so the whole list of previous values
        // enters the sum.
        for (uint32_t i = 0; i < c.vPrevValues.size(); i++) vPrevouts.emplace_back(&txFund, i);
        CTransaction tx = MakeSpend(vPrevouts, c.vOutValues);
        ClearLog();
        EXPECT_EQ(FetchAndConnect(tx), c.pszLog == nullptr);
        EXPECT_EQ(tx.nPenalty, c.pszLog ? 100 : 0);
        if (c.pszLog) {
            EXPECT_NE(Log().find(c.pszLog), std::string::npos) << Log();
        }
    }
}

TEST_F(Inputs, CheapChecksOfEveryInputComeBeforeAnySignature) {
    UseTestNet(true);
    const CTransaction txFund = MakeFunding({COIN, -5});
    AddBlock({MakeCoinbase(50 * COIN, 1), txFund});
    // The first input's signature is bad, the second input's value is: the value is reported.
    CTransaction tx = MakeSpend({{&txFund, 0}, {&txFund, 1}}, {COIN});
    // Replaces the valid signature, so this input would fail if signatures were reached before the
    // second input's value.
    tx.vin[0].scriptSig = CScript() << OP_1;
    ClearLog();
    EXPECT_FALSE(FetchAndConnect(tx));
    EXPECT_NE(Log().find("txin values out of range"), std::string::npos);
    EXPECT_EQ(Log().find("VerifySignature failed"), std::string::npos);
}

TEST_F(Inputs, DisconnectMarksOutputsUnspentAndForgetsTheTransaction) {
    const CTransaction txFund = MakeFunding({COIN, 2 * COIN, 3 * COIN});
    AddBlock({MakeCoinbase(50 * COIN, 1), txFund});
    // Spends outputs 0 and 2 and leaves 1 alone, so the test can tell slots that are cleared from
    // one that was never taken.
    const CTransaction tx = MakeSpend({{&txFund, 0}, {&txFund, 2}}, {4 * COIN});
    AddBlock({MakeCoinbase(50 * COIN, 2), tx});
    const CTxIndexEntry txindexBefore = ReadIndex(txFund.GetId());
    ASSERT_FALSE(txindexBefore.vSpent[0].IsNull());
    ASSERT_TRUE(txindexBefore.vSpent[1].IsNull());
    ASSERT_FALSE(txindexBefore.vSpent[2].IsNull());

    LOCK(cs_main);
    {
        // The block scope closes this writing handle before ReadIndex looks at the result.
        CTxDB txdb("r+");
        EXPECT_TRUE(DisconnectInputs(tx, txdb));
    }
    EXPECT_EQ(ReadIndex(txFund.GetId()).vSpent, std::vector<CDiskTxPos>(3));
    EXPECT_TRUE(ReadIndex(tx.GetId()).IsNull());
    {
        // Its own record already gone: still done.
        CTxDB txdb("r+");
        // The parent's slots are already unspent as well, so undoing the same transaction twice is
        // harmless to the index and still returns true.
        EXPECT_TRUE(DisconnectInputs(tx, txdb));
    }

    struct Case {
        COutPoint prevout;
        const char* pszLog;
    };
    // The first outpoint names a transaction without a record. The second names a real one with
    // three outputs, so index 3 lies just past its slots.
    for (const Case& c : {Case{COutPoint(uint256(12345), 0), "DisconnectInputs() : ReadTxIndex failed"},
                          Case{COutPoint(txFund.GetId(), 3), "DisconnectInputs() : prevout.n out of range"}}) {
        CTransaction txBad;
        txBad.vin.emplace_back(c.prevout);
        txBad.vout.emplace_back(COIN, scriptPayToKey);
        CTxDB txdb("r+");
        ClearLog();
        EXPECT_FALSE(DisconnectInputs(txBad, txdb));
        EXPECT_NE(Log().find(c.pszLog), std::string::npos);
    }
}

TEST_F(Inputs, ReadByOutpointAndTheOutputItSpends) {
    const CTransaction txFund = MakeFunding({COIN, 2 * COIN});
    AddBlock({MakeCoinbase(50 * COIN, 1), txFund});

    LOCK(cs_main);
    CTransaction tx;
    CTxIndexEntry txindex;
    {
        CTxDB txdb("r");
        EXPECT_TRUE(ReadTransactionFromDisk(tx, txdb, COutPoint(txFund.GetId(), 1), txindex));
        EXPECT_EQ(tx, txFund);
        EXPECT_EQ(txindex, ReadIndex(txFund.GetId()));
        // Past the outputs: empty and false.
        EXPECT_FALSE(ReadTransactionFromDisk(tx, txdb, COutPoint(txFund.GetId(), 2)));
        // tx still held txFund from the successful read, so this shows that a failed read leaves
        // no old contents behind.
        EXPECT_EQ(tx, CTransaction());
    }
    EXPECT_TRUE(ReadTransactionFromDisk(tx, COutPoint(txFund.GetId(), 0)));
    EXPECT_EQ(tx, txFund);
    EXPECT_FALSE(ReadTransactionFromDisk(tx, COutPoint(uint256(42), 0)));
    EXPECT_EQ(tx, CTransaction());

    // The spent output, and the exceptions for a parent or output that isn't there.
    const CTransaction txSpend = MakeSpend({{&txFund, 1}}, {COIN});
    FetchedInputs inputs;
    // Only the transaction half of the entry is filled, because GetOutputFor needs the outputs and
    // not the index record.
    inputs[txFund.GetId()].second = txFund;
    EXPECT_EQ(GetOutputFor(txSpend.vin[0], inputs), txFund.vout[1]);
    CTxIn txinMissing(COutPoint(uint256(7), 0));
    CTxIn txinPastEnd(COutPoint(txFund.GetId(), 2));
    // A missing parent and a missing output both end in an exception rather than a return value,
    // so callers such as ComputeValueIn pass it on.
    EXPECT_THROW(GetOutputFor(txinMissing, inputs), std::runtime_error);
    EXPECT_THROW(GetOutputFor(txinPastEnd, inputs), std::runtime_error);
}

TEST_F(Inputs, ClientConnectInputsAgainstThePool) {
    const CTransaction txPooled = MakeFunding({5 * COIN, 6 * COIN}, 3);
    {
        LOCK2(cs_main, mempool.cs);
        mempool.InsertUnchecked(txPooled.GetId(), txPooled);
    }
    // Spends 5 + 6 = 11 coins and pays out 11, so a fee of zero is accepted. The variants below
    // change one thing each.
    const CTransaction txGood = MakeSpend({{&txPooled, 0}, {&txPooled, 1}}, {11 * COIN});
    CTransaction txTooMuch = MakeSpend({{&txPooled, 0}}, {5 * COIN + 1});
    CTransaction txBadSig = txGood;
    // Lowered after signing: 10 is less than the 11 coming in, so the totals can't be the reason
    // for the refusal.
    txBadSig.vout[0].nValue = 10 * COIN;
    CTransaction txPastEnd = txGood;
    // The pooled parent has two outputs, so index 2 is the first one it lacks; the first input
    // stays valid.
    txPastEnd.vin[1].prevout.n = 2;
    CTransaction txNotPooled = txGood;
    txNotPooled.vin[1].prevout.hash = uint256(99);

    LOCK(cs_main);
    EXPECT_TRUE(ClientConnectInputs(txGood));
    EXPECT_FALSE(ClientConnectInputs(txTooMuch));
    EXPECT_FALSE(ClientConnectInputs(txPastEnd));
    EXPECT_FALSE(ClientConnectInputs(txNotPooled));
    EXPECT_FALSE(ClientConnectInputs(MakeCoinbase(COIN, 1)));
    ClearLog();
    EXPECT_FALSE(ClientConnectInputs(txBadSig));
    // This message carries no transaction id, unlike the signature failures that ConnectInputs
    // logs.
    EXPECT_NE(Log().find("ERROR: ConnectInputs() : VerifySignature failed\n"), std::string::npos);
}

}  // namespace
