#include "chain/miner.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "chain/blocktemplate.h"
#include "chain/pow.h"
#include "core/bignum.h"
#include "core/clock.h"
#include "core/options.h"
#include "keys/scrypt.h"
#include "platform/thread.h"
#include "tests/support/chain/testkeypool.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/chain/testtx.h"

namespace {

using testkeypool::CTestKeyPoolWallet;

// Polls every 10 ms until f holds or nMillis have passed; whether it held.
template <typename F>
bool WaitFor(F f, int64_t nMillis = 60000) {
    for (int64_t nWaited = 0; nWaited < nMillis; nWaited += 10) {
        if (f()) return true;
        platform::SleepMillis(10);
    }
    return f();
}

size_t CountOf(const std::string& str, const std::string& strPart) {
    size_t n = 0;
    for (size_t nPos = str.find(strPart); nPos != std::string::npos; nPos = str.find(strPart, nPos + 1)) n++;
    return n;
}

//
// The nonce search
//

CBlock SearchBlock() {
    CBlock block;
    block.hashPrevBlock = uint256(0x1234);
    block.hashMerkleRoot = uint256(0x5678);
    block.nTime = 1400000000;
    block.nBits = 0x1c00ffff;
    return block;
}

TEST(ScanNonceRound, TriesEveryNonceOfTheRoundInOrder) {
    std::vector<unsigned char> vScratchpad(ScryptManyScratchpadSize());
    const uint256 hashNever;  // no hash is at most 0 in practice

    // Rounds end where the low 8 bits come round to 0, from any start.
    struct Case {
        uint32_t nStart;
        uint32_t nEnd;
    };
    for (const Case& c : {Case{0, 256}, Case{5, 256}, Case{255, 256}, Case{0x1ff00, 0x20000}, Case{0xffffff01, 0}}) {
        SCOPED_TRACE(c.nStart);
        CBlock block = SearchBlock();
        block.nNonce = c.nStart;
        int64_t nHashesDone = 7;
        EXPECT_FALSE(ScanNonceRound(block, hashNever, vScratchpad.data(), nHashesDone));
        EXPECT_EQ(block.nNonce, c.nEnd);
        EXPECT_EQ(nHashesDone, 7 + static_cast<int64_t>(c.nEnd - c.nStart));
    }

    // The first nonce of the round whose hash is at most the target is found, and a hash equal
    // to the target meets it. The expectation comes from hashing one nonce at a time.
    std::vector<uint256> vHashes;
    CBlock block = SearchBlock();
    for (uint32_t n = 0; n < 256; n++) {
        block.nNonce = n;
        vHashes.push_back(block.GetProofHash());
    }
    auto MinOf = [&](uint32_t nFirst, uint32_t nStep) {
        uint256 hashMin = ~uint256();
        for (uint32_t n = nFirst; n < 256; n += nStep) hashMin = std::min(hashMin, vHashes[n]);
        return hashMin;
    };
    std::set<uint32_t> setFound;
    for (const uint256& hashTarget : {MinOf(0, 1), MinOf(0, 2), MinOf(1, 2), vHashes[255], vHashes[128]}) {
        for (uint32_t nStart : {0u, 5u, 254u, 255u}) {
            uint32_t nExpected = nStart;
            while (nExpected < 256 && vHashes[nExpected] > hashTarget) nExpected++;
            SCOPED_TRACE(std::to_string(nStart) + " " + std::to_string(nExpected));
            block.nNonce = nStart;
            int64_t nHashesDone = 0;
            EXPECT_EQ(ScanNonceRound(block, hashTarget, vScratchpad.data(), nHashesDone), nExpected < 256);
            EXPECT_EQ(block.nNonce, nExpected);
            EXPECT_EQ(nHashesDone, static_cast<int64_t>(nExpected - nStart));
            if (nExpected < 256) setFound.insert(nExpected);
        }
    }
    // Solutions in both places of a two-nonce call and at the lone last nonce.
    EXPECT_TRUE(std::any_of(setFound.begin(), setFound.end(), [](uint32_t n) { return n % 2 == 0; }));
    EXPECT_TRUE(std::any_of(setFound.begin(), setFound.end(), [](uint32_t n) { return n % 2 == 1 && n != 255; }));
    EXPECT_TRUE(setFound.count(255));
}

//
// Miner threads
//

// A tip a minute old on the test network, whose bits no miner meets in a test's time, with peers
// connected (unless a test takes them away).
class Miner : public testtx::CChainWithBlocksTest {
protected:
    CTestKeyPoolWallet wallet{50};
    testkeypool::CPeersNetwork* pnetwork = &testkeypool::PeersNetwork();

    void SetUp() override {
        CChainWithBlocksTest::SetUp();
        RegisterChainNetwork(pnetwork);
        UseTestNet(true);
        {
            LOCK(cs_main);
            chain.Extend(3, 60, 0x1c00ffff);
            chain.InstallAsBestChain(chain.Last());
        }
        SetOverrideTime(chain.Last()->nTime + 60);
    }
    void TearDown() override {
        StopMiners();
        CChainWithBlocksTest::TearDown();
    }

    int Running() const { return pnetwork->MinerThreadCount().load(); }

    void StopMiners() {
        SetGeneration(false, &wallet);
        EXPECT_TRUE(WaitFor([&] { return Running() == 0; })) << Running() << " still running";
        // The last one's final words.
        EXPECT_TRUE(WaitFor([&] { return Log().find("ThreadHalvaneMiner exiting, 0 threads remaining\n") != std::string::npos; }));
    }
};

TEST_F(Miner, GenProcLimitSetsTheThreadCount) {
    pnetwork->fPeers = false;  // the miners wait and build nothing

    struct Case {
        const char* pszLimit;  // null: not set
        int nThreads;
    };
    const int nProcessors = std::max(1, static_cast<int>(boost::thread::hardware_concurrency()));
    for (const Case& c : {Case{"0", 0}, Case{"2", 2}, Case{nullptr, nProcessors}}) {
        SCOPED_TRACE(c.pszLimit ? c.pszLimit : "default");
        {
            LOCK(cs_mapOptions);
            mapOptions.erase("-genproclimit");
        }
        if (c.pszLimit) SetOption("-genproclimit", c.pszLimit);
        ClearLog();
        SetGeneration(true, &wallet);
        EXPECT_EQ(fGenerate.load(), c.nThreads > 0);
        EXPECT_EQ(Running(), c.nThreads);
        EXPECT_NE(Log().find(FormatString("%d processors\n", nProcessors)), std::string::npos);
        EXPECT_NE(Log().find(FormatString("Starting %d HalvaneMiner threads\n", c.nThreads)), std::string::npos) << Log();

        // Asking again starts only what is missing: nothing.
        SetGeneration(true, &wallet);
        EXPECT_EQ(Running(), c.nThreads);
        EXPECT_NE(Log().find("Starting 0 HalvaneMiner threads\n"), std::string::npos);

        if (c.nThreads > 0) {
            EXPECT_TRUE(WaitFor([&] { return CountOf(Log(), "HalvaneMiner started\n") == static_cast<size_t>(c.nThreads); }));
            StopMiners();
        }
        EXPECT_EQ(Log().find("Running HalvaneMiner"), std::string::npos) << "a template without peers";
    }

    // A limit of 0 stops miners that run.
    SetOption("-genproclimit", "2");
    SetGeneration(true, &wallet);
    EXPECT_EQ(Running(), 2);
    SetOption("-genproclimit", "0");
    SetGeneration(true, &wallet);
    EXPECT_FALSE(fGenerate.load());
    EXPECT_TRUE(WaitFor([&] { return Running() == 0; }));
}

TEST_F(Miner, HashesMeterAndEndBeyondTheLimit) {
    SetOption("-genproclimit", "2");
    SetGeneration(true, &wallet);
    // The meter is set just before its line is written, and the second miner may still be building
    // its block: wait for the lines, not for the figure.
    EXPECT_TRUE(WaitFor([&] {
        const std::string strLog = Log();
        return strLog.find(" hashmeter   2 CPUs ") != std::string::npos &&
               CountOf(strLog, "Running HalvaneMiner with 1 transactions in block\n") >= 2;
    })) << Log();
    EXPECT_GT(dHashesPerSec.load(), 0);
    const std::string strLog = Log();
    EXPECT_EQ(CountOf(strLog, "HalvaneMiner started\n"), 2u);
    EXPECT_GE(CountOf(strLog, "Running HalvaneMiner with 1 transactions in block\n"), 2u);
    EXPECT_NE(strLog.find(" hashmeter   2 CPUs "), std::string::npos) << strLog;
    EXPECT_NE(nHashMeterStart.load(), 0);

    // A lower limit ends the surplus miner at its next round; the other hashes on.
    SetOption("-genproclimit", "1");
    SetGeneration(true, &wallet);
    EXPECT_NE(Log().find("Starting -1 HalvaneMiner threads\n"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return Running() == 1; }));
    EXPECT_NE(Log().find("ThreadHalvaneMiner exiting, 1 threads remaining\n"), std::string::npos);
    EXPECT_GT(dHashesPerSec.load(), 0);

    // Every reserved key went back to the pool or is still held by the running miner.
    StopMiners();
    EXPECT_EQ(dHashesPerSec.load(), 0);
    EXPECT_EQ(wallet.PoolSize(), 50u);
}

TEST_F(Miner, ANewTipMakesTheMinerRebuild) {
    SetOption("-genproclimit", "1");
    SetGeneration(true, &wallet);
    const std::string strRunning = "Running HalvaneMiner with 1 transactions in block\n";
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), strRunning) == 1; }));
    {
        LOCK(cs_main);
        chain.Extend(1, 60, 0x1c00ffff);
        chain.InstallAsBestChain(chain.Last());
    }
    EXPECT_TRUE(WaitFor([&] { return CountOf(Log(), strRunning) == 2; })) << Log();
}

// The main network's only checkpoint is its genesis block: a recent tip ends the initial download
// there as anywhere, and the miner starts on it.
TEST_F(Miner, StartsOnTheMainNetworkWithARecentTip) {
    UseTestNet(false);
    SetOption("-genproclimit", "1");
    SetGeneration(true, &wallet);
    EXPECT_TRUE(WaitFor([&] { return CountOf(Log(), "Running HalvaneMiner with 1 transactions in block\n") >= 1; }))
        << Log();
}

// All cores mine on the fixture chain's tip (height 45) an hour after it, where the test network
// allows the limit target: about 2^20 hashes for a block.
class MinerSlow : public testnode::CNodeTest {
protected:
    CTestKeyPoolWallet wallet{50};
    testkeypool::CPeersNetwork* pnetwork = &testkeypool::PeersNetwork();

    void SetUp() override {
        CNodeTest::SetUp();
        StartNode();
        ProcessMain(1, 45);
        LeaveInitialDownload();
        RegisterChainNetwork(pnetwork);
    }
    void TearDown() override {
        SetGeneration(false, &wallet);
        EXPECT_TRUE(WaitFor([&] { return pnetwork->MinerThreadCount().load() == 0; }));
        CNodeTest::TearDown();
    }
};

TEST_F(MinerSlow, MinesARealTestNetBlock) {
    const uint256 hashPrev = fixtures.Main(45).GetHash();
    SetGeneration(true, &wallet);
    const bool fMined = WaitFor(
        [] {
            LOCK(cs_main);
            return nBestHeight >= 46;
        },
        600000);
    SetGeneration(false, &wallet);
    ASSERT_TRUE(fMined) << "no block in 10 minutes at " << dHashesPerSec.load() << " hashes/s";
    ASSERT_TRUE(WaitFor([&] { return pnetwork->MinerThreadCount().load() == 0; }));

    LOCK(cs_main);
    const CBlockIndexEntry* pindex = pindexTip;
    while (pindex->nChainHeight > 46) pindex = pindex->pprev;
    ASSERT_EQ(pindex->GetPrevBlockHash(), hashPrev);
    CBlock block;
    ASSERT_TRUE(block.ReadFromDisk(pindex));
    EXPECT_TRUE(CheckProofOfWork(block.GetProofHash(), block.nBits));
    EXPECT_EQ(block.nBits, nPowLimitCompact);

    // The coinbase pays a pool key that was kept, and the wallet counts requests for the block.
    const std::vector<std::string> vCalls = wallet.Calls();
    bool fPaysKeptKey = false;
    for (const std::string& strCall : vCalls) {
        if (strCall.rfind("keep ", 0) != 0) continue;
        const CPublicKey pubkey = wallet.PoolKey(std::stoll(strCall.substr(5)));
        fPaysKeptKey |= block.vtx[0].vout[0].scriptPubKey == (CScript() << pubkey.Raw() << OP_CHECKSIG);
    }
    EXPECT_TRUE(fPaysKeptKey);
    {
        LOCK(wallet.cs_wallet);
        EXPECT_EQ(wallet.mapPeerRequests.count(block.GetHash()), 1u);
    }
    const std::string strLog = Log();
    EXPECT_NE(strLog.find("proof-of-work found  \n  hash: " + block.GetProofHash().ToHex()), std::string::npos);
    EXPECT_NE(strLog.find("ProcessBlock: ACCEPTED\n"), std::string::npos);
}

}  // namespace
