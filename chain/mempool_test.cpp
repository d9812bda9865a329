#include "chain/mempool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "chain/merkletx.h"
#include "chain/txinputs.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/options.h"
#include "tests/support/chain/testtx.h"

namespace {

TEST(MinimumFee, SizesFreeAllowanceDustAndFullBlocks) {
    struct Case {
        size_t nBytes;
        int64_t nBlockSize;
        bool fAllowFree;
        int64_t nDustOutputs;  // outputs of COIN - 1 besides the padding output of COIN
        int64_t nExpected;
    };
    const Case vCases[] = {
        // The pool's call: free below 27,000 bytes of block.
        {25000, 1000, true, 0, 0},
        {25000, 1000, true, 1, COIN},
        {25000, 1000, true, 3, 3 * COIN},
        {25999, 1000, true, 0, 0},
        {26000, 1000, true, 0, 27 * COIN},
        {26000, 1000, true, 2, 29 * COIN},
        {500, 1000, false, 0, COIN},
        {1999, 1000, false, 0, 2 * COIN},
        // Alone (block size 1): free under 10,000 bytes, and never scaled up.
        {9999, 1, true, 0, 0},
        {10000, 1, true, 0, 11 * COIN},
        {300000, 1, true, 0, 301 * COIN},
        // A filling block multiplies: 2 from 250,000 bytes, 3 from 333,334, everything from 500,000.
        {248999, 1000, true, 0, 249 * COIN},
        {249000, 1000, true, 0, 2 * 250 * COIN},
        {249000, 1000, true, 1, 2 * 251 * COIN},
        {332333, 1000, true, 0, 2 * 333 * COIN},
        {332334, 1000, true, 0, 3 * 333 * COIN},
        {498999, 1000, true, 0, 500000 * 499 * COIN},
        {499000, 1000, true, 0, MONEY_LIMIT},
        {1000, 499000, true, 0, MONEY_LIMIT},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(std::to_string(c.nBytes) + " " + std::to_string(c.nBlockSize));
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(1), 0));
        for (int64_t i = 0; i < c.nDustOutputs; i++) tx.vout.emplace_back(COIN - 1, CScript() << OP_1);
        tx = testtx::PadToSize(tx, c.nBytes);
        EXPECT_EQ(MinimumFee(tx, c.nBlockSize, c.fAllowFree), c.nExpected);
    }
}

class MemPool : public testtx::CChainWithBlocksTest {
protected:
    CTransaction txFund;  // 200 outputs of one coin each, in a block
    uint32_t nNextOutput = 0;

    void SetUp() override {
        CChainWithBlocksTest::SetUp();
        SetOverrideTime(1400000000);
        txFund = MakeFunding(std::vector<int64_t>(200, COIN));
        AddBlock({MakeCoinbase(50 * COIN, 1), txFund});
    }

    // The next nInputs unused funding outputs.
    std::vector<std::pair<const CTransaction*, uint32_t>> NextPrevouts(int nInputs) {
        std::vector<std::pair<const CTransaction*, uint32_t>> vPrevouts;
        for (int i = 0; i < nInputs; i++) vPrevouts.emplace_back(&txFund, nNextOutput++);
        return vPrevouts;
    }
    // A standard payment of nInputs unused funding outputs (one coin each), paying nFee.
    CTransaction Pay(int nInputs = 1, int64_t nFee = 0) { return MakeSpend(NextPrevouts(nInputs), {nInputs * COIN - nFee}); }

    bool Accept(CTransaction& tx, bool fCheckInputs = true, bool* pfMissingInputs = nullptr) {
        LOCK(cs_main);
        CTxDB txdb("r");
        return mempool.accept(txdb, tx, fCheckInputs, pfMissingInputs);
    }

    // Accepts tx and tells whether the refusal, if any, was logged with strMessage.
    void ExpectRefused(CTransaction tx, const std::string& strMessage, int nPenalty = 0) {
        ClearLog();
        bool fMissingInputs = true;
        EXPECT_FALSE(Accept(tx, true, &fMissingInputs));
        EXPECT_FALSE(fMissingInputs);
        EXPECT_EQ(tx.nPenalty, nPenalty);
        if (strMessage.empty()) {
            EXPECT_EQ(Log().find("ERROR"), std::string::npos) << Log();
        } else {
            EXPECT_NE(Log().find("ERROR: CTxMemPool::accept() : " + strMessage), std::string::npos) << Log();
        }
    }
};

TEST_F(MemPool, AcceptsAStandardPaymentAndRecordsItsSpends) {
    CTransaction tx = Pay(2);
    const unsigned int nCounter = nUpdateCounter;
    ClearLog();
    ASSERT_TRUE(Accept(tx));
    EXPECT_NE(Log().find("CTxMemPool::accept() : accepted " + tx.GetId().ToHex().substr(0, 10) + " (poolsz 1)\n"),
              std::string::npos);
    EXPECT_EQ(nUpdateCounter, nCounter + 1);

    LOCK(mempool.cs);
    ASSERT_TRUE(mempool.HasTx(tx.GetId()));
    EXPECT_EQ(mempool.GetTx(tx.GetId()), tx);
    ASSERT_EQ(mempool.mapSpenders.size(), 2u);
    for (unsigned int i = 0; i < 2; i++) {
        const CInputRef& ref = mempool.mapSpenders.at(tx.vin[i].prevout);
        EXPECT_EQ(ref.ptx, &mempool.mapPoolTx.at(tx.GetId()));
        EXPECT_EQ(ref.n, i);
    }
}

TEST_F(MemPool, RefusalsAndTheirPenalties) {
    CTransaction txEmpty = Pay();
    txEmpty.vout.clear();
    ExpectRefused(txEmpty, "CheckTransaction failed", 10);

    ExpectRefused(MakeCoinbase(COIN, 7), "coinbase as individual tx", 100);

    CTransaction txNonstandardOut = Pay();
    txNonstandardOut.vout.emplace_back(COIN, CScript() << OP_NOP);
    ExpectRefused(txNonstandardOut, "nonstandard transaction type");

    // A push-only script with an extra item in front is valid but not standard.
    CTransaction txExtraPush = Pay();
    CScript scriptSig = CScript() << std::vector<unsigned char>{1};
    scriptSig.insert(scriptSig.end(), txExtraPush.vin[0].scriptSig.begin(), txExtraPush.vin[0].scriptSig.end());
    txExtraPush.vin[0].scriptSig = scriptSig;
    ExpectRefused(txExtraPush, "nonstandard transaction input");

    CTransaction txPastEnd = Pay();
    txPastEnd.vin[0].prevout.n = 200;
    ExpectRefused(txPastEnd, "FetchInputs found invalid tx " + txPastEnd.GetId().ToHex().substr(0, 10), 100);

    // A dust output needs a fee of one coin.
    CTransaction txDust = MakeSpend(NextPrevouts(2), {COIN, COIN - 2});
    ExpectRefused(txDust, "not enough fees");

    CTransaction txBadSig = Pay(1);
    txBadSig.nLockTime = 1;  // not what was signed
    ExpectRefused(txBadSig, "ConnectInputs failed " + txBadSig.GetId().ToHex().substr(0, 10), 100);

    // Silent refusals: already in a block, and not in the pool afterwards.
    ExpectRefused(txFund, "");
    LOCK(mempool.cs);
    EXPECT_TRUE(mempool.mapPoolTx.empty());
    EXPECT_TRUE(mempool.mapSpenders.empty());
}

TEST_F(MemPool, DustPaysItsFeeAndTheTestNetworkRelaysNonstandardTransactions) {
    CTransaction txDust = MakeSpend(NextPrevouts(2), {COIN - 1});  // a fee of COIN + 1
    EXPECT_TRUE(Accept(txDust));

    UseTestNet(true);
    const auto vPrevouts = NextPrevouts(1);
    CTransaction txNonstandard = MakeSpend(vPrevouts, {});
    txNonstandard.vout.emplace_back(COIN, CScript() << OP_NOP << OP_1);
    ASSERT_TRUE(SignInput(keystore, txFund, txNonstandard, 0));
    EXPECT_TRUE(Accept(txNonstandard));
}

TEST_F(MemPool, MissingInputsAreReportedForTheOrphanStore) {
    const CTransaction txParent = MakeFunding({3 * COIN}, 9);
    CTransaction tx = MakeSpend({{&txParent, 0}}, {3 * COIN});
    ClearLog();
    bool fMissingInputs = false;
    EXPECT_FALSE(Accept(tx, true, &fMissingInputs));
    EXPECT_TRUE(fMissingInputs);
    EXPECT_EQ(tx.nPenalty, 0);
    // FetchInputs names the missing parent; the pool adds no line of its own.
    EXPECT_EQ(Log().find("CTxMemPool::accept()"), std::string::npos) << Log();
    EXPECT_FALSE(Accept(tx));  // no flag to set
}

TEST_F(MemPool, ConflictsAndDuplicatesAreRefusedSilently) {
    CTransaction tx1 = Pay(1, 0);
    ASSERT_TRUE(Accept(tx1));
    ExpectRefused(tx1, "");

    // The same outpoint again, with a higher fee and a newer lock time: never a replacement.
    CTransaction tx2 = MakeSpend({{&txFund, tx1.vin[0].prevout.n}, {&txFund, 150}}, {COIN / 2 + COIN}, 5);
    ExpectRefused(tx2, "");
    // Also without input checks.
    ClearLog();
    EXPECT_FALSE(Accept(tx2, false));
    EXPECT_EQ(tx2.nPenalty, 0);

    LOCK(mempool.cs);
    EXPECT_EQ(mempool.mapPoolTx.size(), 1u);
    EXPECT_EQ(mempool.mapSpenders.at(tx1.vin[0].prevout).ptx, &mempool.mapPoolTx.at(tx1.GetId()));
}

TEST_F(MemPool, LockTimeUpTo2038) {
    CTransaction txLast = MakeSpend(NextPrevouts(1), {COIN}, 0x7FFFFFFF);
    EXPECT_TRUE(Accept(txLast));
    CTransaction txBeyond = MakeSpend(NextPrevouts(1), {COIN}, 0x80000000);
    ExpectRefused(txBeyond, "not accepting nLockTime beyond 2038 yet");
}

TEST_F(MemPool, WithoutInputChecksOnlyTheFirstStepsApply) {
    // A disconnected block's transaction: parent unknown, bad signature, dust without a fee.
    const CTransaction txParent = MakeFunding({COIN}, 4);
    CTransaction tx = MakeSpend({{&txParent, 0}}, {COIN - 1});
    tx.vout[0].nValue = 1;
    EXPECT_TRUE(Accept(tx, false));
    CTransaction txCoinbase = MakeCoinbase(COIN, 3);
    EXPECT_FALSE(Accept(txCoinbase, false));
    EXPECT_EQ(txCoinbase.nPenalty, 100);
    // An indexed transaction is not refused for its record when inputs aren't checked.
    CTransaction txFundCopy = txFund;
    EXPECT_TRUE(Accept(txFundCopy, false));
}

TEST_F(MemPool, CoinbaseSpendsMatureThirtyBlocksBelowTheTip) {
    const CTransaction txCoinbase = MakeCoinbase(50 * COIN, 2);
    AddBlock({txCoinbase});
    CTransaction tx = MakeSpend({{&txCoinbase, 0}}, {50 * COIN});
    AddEmptyEntries(29);
    ExpectRefused(tx, "ConnectInputs failed");
    EXPECT_NE(Log().find("tried to spend coinbase at depth 29"), std::string::npos);
    AddEmptyEntries(1);
    EXPECT_TRUE(Accept(tx));
}

TEST_F(MemPool, TheFreeRelayLimiterDecaysWithTime) {
    SetOption("-limitfreerelay", "1");  // 10,000 bytes
    fDebug = true;
    CTransaction txA = Pay(50), txB = Pay(50), txC = Pay(50);
    const auto Size = [](const CTransaction& tx) {
        return static_cast<double>(GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION));
    };
    ASSERT_GT(Size(txA), 5000);
    ASSERT_LT(Size(txA) + Size(txB), 20000);
    ASSERT_EQ(MinimumFee(txA, 1000, true), 0);

    EXPECT_TRUE(Accept(txA));
    EXPECT_TRUE(Accept(txB));  // the count before it was still under the allowance
    ExpectRefused(txC, "free transaction rejected by rate limiter");

    SetOverrideTime(GetUnixTime() + 60);
    ExpectRefused(txC, "free transaction rejected by rate limiter");

    // An hour later the count is about 0.0025 of what it was.
    SetOverrideTime(GetUnixTime() + 3540);
    ClearLog();
    EXPECT_TRUE(Accept(txC));
    const std::string strLog = Log();
    const size_t nPos = strLog.find("Rate limit dFreeCount: ");
    ASSERT_NE(nPos, std::string::npos) << strLog;
    double dBefore = 0, dAfter = 0;
    ASSERT_EQ(std::sscanf(strLog.c_str() + nPos, "Rate limit dFreeCount: %lf => %lf", &dBefore, &dAfter), 2);
    const double dExpected = (Size(txA) + Size(txB)) * std::pow(1.0 - 1.0 / 600.0, 3600.0);
    EXPECT_NEAR(dBefore, dExpected, dExpected * 1e-4);
    EXPECT_NEAR(dAfter, dBefore + Size(txC), 1);

    // A transaction paying at least a coin is not free and never limited.
    for (int i = 0; i < 3; i++) {
        CTransaction txPaid = Pay(2, COIN);
        EXPECT_TRUE(Accept(txPaid));
    }
}

TEST_F(MemPool, TheRegisteredWalletsOwnTransactionsPassTheLimiter) {
    SetOption("-limitfreerelay", "0");
    CTransaction tx1 = Pay(), tx2 = Pay(), tx3 = Pay();
    EXPECT_TRUE(Accept(tx1));  // the count was 0, not above 0
    ExpectRefused(tx2, "free transaction rejected by rate limiter");

    testtx::CRecordingWallet wallet;
    AttachWallet(&wallet);
    wallet.mapDebits[tx3.vin[0].prevout] = 0;  // held, but not its own coin
    ExpectRefused(tx3, "free transaction rejected by rate limiter");
    wallet.mapDebits[tx2.vin[0].prevout] = COIN;
    EXPECT_TRUE(Accept(tx2));
    DetachWallet(&wallet);
}

TEST_F(MemPool, RemovalWhenABlockIncludesTheTransaction) {
    CTransaction txParent = Pay(3);
    ASSERT_TRUE(Accept(txParent));
    // A child of a pooled transaction: its parent is fetched from the pool.
    CTransaction txChild = MakeSpend({{&txParent, 0}}, {3 * COIN});
    ASSERT_TRUE(Accept(txChild));
    CTransaction txOther = Pay(1);
    ASSERT_TRUE(Accept(txOther));

    std::vector<uint256> vtxid{uint256(5)};
    mempool.ListTxHashes(vtxid);
    std::vector<uint256> vExpected{txParent.GetId(), txChild.GetId(), txOther.GetId()};
    std::sort(vExpected.begin(), vExpected.end());
    EXPECT_EQ(vtxid, vExpected);

    const unsigned int nCounter = nUpdateCounter;
    EXPECT_TRUE(mempool.Remove(txParent));
    EXPECT_EQ(nUpdateCounter, nCounter + 1);
    EXPECT_TRUE(mempool.Remove(txParent));  // no longer there: nothing happens
    EXPECT_EQ(nUpdateCounter, nCounter + 1);
    {
        LOCK(mempool.cs);
        EXPECT_FALSE(mempool.HasTx(txParent.GetId()));
        EXPECT_TRUE(mempool.HasTx(txChild.GetId()));  // spenders stay
        for (const CTxIn& txin : txParent.vin) EXPECT_EQ(mempool.mapSpenders.count(txin.prevout), 0u);
        EXPECT_EQ(mempool.mapSpenders.size(), 2u);
    }
    EXPECT_EQ(mempool.size(), 2u);

    // Once the outpoint is free in the pool, the pool alone no longer stands in a spender's way.
    CTransaction txAgain = MakeSpend({{&txFund, txParent.vin[0].prevout.n}}, {COIN});
    EXPECT_TRUE(Accept(txAgain));
}

TEST_F(MemPool, MerkleBranchTransactionsOfferThemselves) {
    CMerkleBranchTx wtx(Pay());
    LOCK(cs_main);
    EXPECT_TRUE(wtx.AcceptToPool());
    EXPECT_FALSE(wtx.AcceptToPool());  // already pooled
    CMerkleBranchTx wtx2(Pay());
    CTxDB txdb("r");
    EXPECT_TRUE(wtx2.AcceptToPool(txdb, true));
    EXPECT_EQ(mempool.size(), 2u);
}

}  // namespace
