/*
 * Checks block building from the raw SHA-256 work buffers up to the hand-in of a solved block. The
 * plain tests need no chain and compare bytes with OpenSSL's SHA-256 or with fixed hex strings.
 * The template tests fund outputs, put signed spends straight into the memory pool, build a block
 * on the tip and look at what was placed, in which order and with which coinbase value. Two chain
 * fixtures serve them: funding blocks without proof of work, where spends have priority 0, and a
 * recorded test-network chain, where priority counts. The hand-in tests follow a block and its
 * reserved key through CheckMinedBlock. Clock, pool, coinbase flags and debug switch are
 * process-wide, so fixtures set or reset them around a test.
 */
#include "chain/blocktemplate.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <openssl/sha.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chain/mempool.h"
#include "chain/pow.h"
#include "chain/reservekey.h"
#include "chain/reward.h"
#include "chain/txcheck.h"
#include "core/bignum.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/encoding.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/options.h"
#include "keys/base58.h"
#include "keys/sign.h"
#include "keys/standard.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testkeypool.h"
#include "tests/support/chain/testmanifest.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/chain/testtx.h"

namespace {

using testkeypool::CTestKeyPoolWallet;

// Lets byte vectors, scripts and brace-built ranges be compared as text, so that a failed check
// prints readable hex.
std::string Hex(const std::vector<unsigned char>& vch) { return HexEncode(vch); }

//
// Work buffers
//

TEST(PadHashBlocks, PaddingAndBlockCounts) {
    struct Case {
        unsigned int nLength;
        unsigned int nBlocks;
    };
    // Padding needs at least 9 more bytes: 0x80 and the 8-byte length. So 55 + 9 = 64 still fills
    // one block and 56 + 9 = 65 takes two; likewise 119 + 9 = 128 fits two blocks and 120 needs a
    // third.
    for (const Case& c : {Case{0, 1}, Case{32, 1}, Case{55, 1}, Case{56, 2}, Case{80, 2}, Case{119, 2}, Case{120, 3}}) {
        SCOPED_TRACE(c.nLength);
        // Three blocks are room for the longest case. The 0xAA filling makes a zero that was never
        // written, or a write past the last block, show up.
        std::vector<unsigned char> vch(64 * 3, 0xAA);
        EXPECT_EQ(PadHashBlocks(vch.data(), c.nLength), c.nBlocks);
        const size_t nEnd = 64 * c.nBlocks;
        EXPECT_EQ(vch[c.nLength], 0x80);
        // The range runs up to the last four bytes, so it also covers the upper half of the 8-byte
        // length, which must be zero.
        for (size_t i = c.nLength + 1; i < nEnd - 4; i++) ASSERT_EQ(vch[i], 0) << i;
        const uint32_t nBits = c.nLength * 8;
        EXPECT_EQ(vch[nEnd - 4], static_cast<unsigned char>(nBits >> 24));
        EXPECT_EQ(vch[nEnd - 3], static_cast<unsigned char>(nBits >> 16));
        EXPECT_EQ(vch[nEnd - 2], static_cast<unsigned char>(nBits >> 8));
        EXPECT_EQ(vch[nEnd - 1], static_cast<unsigned char>(nBits));
        for (size_t i = nEnd; i < vch.size(); i++) ASSERT_EQ(vch[i], 0xAA) << "written past the blocks at " << i;
    }
    // The two values the work buffers rely on.
    unsigned char buf[128];
    // 80 bytes are 640 bits, 0x280, at the end of the second block; 32 bytes are 256 bits, 0x100,
    // at the end of the first.
    PadHashBlocks(buf, 80);
    EXPECT_EQ(Hex({buf + 124, buf + 128}), "00000280");
    PadHashBlocks(buf, 32);
    EXPECT_EQ(Hex({buf + 60, buf + 64}), "00000100");
}

// Turns the eight state words into digest byte order, highest byte of each word first. Shifts are
// used instead of a memory copy, so the result doesn't depend on the host's byte order.
std::vector<unsigned char> StateBytesBigEndian(const uint32_t* pState) {
    std::vector<unsigned char> vch;
    for (int i = 0; i < 8; i++)
        for (int k = 3; k >= 0; k--) vch.push_back(static_cast<unsigned char>(pState[i] >> (8 * k)));
    return vch;
}

// Finishes the double SHA-256 the way a user of the work commands would: midstate plus second half
// of "data" gives the first digest, and that digest placed in "hash1" gives the block hash. A
// wrong byte order in one of the three buffers breaks a comparison.
TEST(PrepareWorkBuffers, MidstateDataAndHash1CompleteTheHeaderHash) {
    CBlock block;
    block.nVersion = 1;
    block.hashPrevBlock = uint256::FromHex("1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdef");
    block.hashMerkleRoot = uint256::FromHex("fedcba0987654321fedcba0987654321fedcba0987654321fedcba0987654321");
    block.nTime = 1400000000;
    block.nBits = 0x1e0fffff;
    block.nNonce = 0xdeadbeef;
    const auto header = block.GetHeaderBytes();

    unsigned char midstate[32], data[128], hash1[64];
    std::memset(midstate, 0xAA, sizeof(midstate));
    PrepareWorkBuffers(block, midstate, data, hash1);

    // "data" is the padded header, every 4-byte group reversed.
    std::vector<unsigned char> vchData(data, data + 128);
    // Reversing each 4-byte group a second time restores the plain padded header, so it can be
    // compared with the header bytes directly.
    for (size_t i = 0; i < vchData.size(); i += 4) std::reverse(vchData.begin() + i, vchData.begin() + i + 4);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), vchData.begin()));
    EXPECT_EQ(vchData[80], 0x80);
    // The last 8 bytes are the message length in bits: 80 * 8 = 640 = 0x280.
    EXPECT_EQ(Hex({vchData.begin() + 120, vchData.end()}), "0000000000000280");

    // The midstate continued with the second data block is the SHA-256 of the header.
    uint32_t vMidstate[8], vSecond[16], vState[8];
    // The midstate is already state words in host order, so it is copied without swapping. The
    // second half of "data" also goes in as it is: Sha256Compress reverses the bytes of each word
    // itself, which undoes the group reversal.
    std::memcpy(vMidstate, midstate, sizeof(vMidstate));
    std::memcpy(vSecond, data + 64, sizeof(vSecond));
    Sha256Compress(vState, vSecond, vMidstate);
    unsigned char digest[32];
    SHA256(header.data(), header.size(), digest);
    EXPECT_EQ(Hex(StateBytesBigEndian(vState)), Hex({digest, digest + 32}));

    // hash1 with that digest in front, compressed from the initial state, is the block hash.
    EXPECT_EQ(Hex({hash1, hash1 + 32}), std::string(64, '0'));
    unsigned char second[64];
    std::memcpy(second, hash1, sizeof(second));
    // The digest takes the place of the 32 zero bytes, with each 4-byte group reversed like the
    // rest of the buffer, because Sha256Compress reverses the groups back. Digest bytes 0, 1, 2, 3
    // land at 3, 2, 1, 0.
    for (int i = 0; i < 32; i += 4)
        for (int k = 0; k < 4; k++) second[i + k] = digest[i + 3 - k];
    // The initial state words of SHA-256: the second hash starts afresh and doesn't continue from
    // the midstate.
    static constexpr uint32_t vInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint32_t vBlock[16];
    std::memcpy(vBlock, second, sizeof(vBlock));
    Sha256Compress(vState, vBlock, vInit);
    const uint256 hash = block.GetHash();
    EXPECT_EQ(Hex(StateBytesBigEndian(vState)), Hex({hash.begin(), hash.end()}));
}

//
// Extra nonce and time
//

class ExtraNonce : public testchain::CChainTest {
protected:
    // The coinbase flags are global. Left set, they would lengthen the scripts that later tests
    // compare byte by byte.
    void TearDown() override {
        scriptCoinbaseFlags = CScript();
        CChainTest::TearDown();
    }
    // Builds the least AdvanceExtraNonce works on: a parent hash, a time and one transaction with
    // one input whose script it replaces. With a single transaction the merkle root equals that
    // transaction's id, which the tests use as the expected value.
    static CBlock BlockOn(const uint256& hashPrev, uint32_t nTime) {
        CBlock block;
        block.vtx.emplace_back();
        block.vtx[0].vin.emplace_back(COutPoint());
        block.vtx[0].vout.emplace_back(COIN, CScript() << OP_1);
        block.hashPrevBlock = hashPrev;
        block.nTime = nTime;
        return block;
    }
};

// Pins the exact script bytes. The time is written as a script number, so 0 becomes 00, 1 to 16
// become the one-byte opcodes 51 to 60, and 17 is pushed as 0111. The extra nonce is a data push
// even when small: 1 gives 0101, not 51.
TEST_F(ExtraNonce, CoinbaseScriptBytes) {
    struct Case {
        uint32_t nTime;
        unsigned int nExtraNonceBefore;  // the nonce becomes one more
        std::string strScript;
    };
    // 1400000000 is 0x53724e00, pushed lowest byte first as 04004e7253. A nonce of 127 becomes
    // 128, whose top bit would read as a sign, so a zero byte follows: 028000. 255 becomes 256,
    // pushed as 020001.
    const Case vCases[] = {
        {1400000000, 0, "04004e7253" "0101"},
        {1400000000, 127, "04004e7253" "028000"},
        {1400000000, 255, "04004e7253" "020001"},
        {1400000000, 65535, "04004e7253" "03000001"},
        {16, 0, "60" "0101"},
        {1, 1, "51" "0102"},
        {17, 0, "0111" "0101"},
        {0, 0, "00" "0101"},
        {0x80, 0, "028000" "0101"},
    };
    const uint256 hashPrev(7);
    unsigned int nExtraNonce = 0;
    CBlock first = BlockOn(hashPrev, 1);
    // Makes hashPrev the last parent seen. Without this call the first case would count as a
    // change of parent and restart at 1 whatever its starting value. The index entry is null in
    // these calls, so the parent is told by the block's own hashPrevBlock.
    AdvanceExtraNonce(first, nullptr, nExtraNonce);  // remember hashPrev
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.strScript);
        CBlock block = BlockOn(hashPrev, c.nTime);
        // Set anew for each case, since the call before it has raised the variable.
        nExtraNonce = c.nExtraNonceBefore;
        AdvanceExtraNonce(block, nullptr, nExtraNonce);
        EXPECT_EQ(nExtraNonce, c.nExtraNonceBefore + 1);
        EXPECT_EQ(Hex(block.vtx[0].vin[0].scriptSig), c.strScript);
        EXPECT_EQ(block.hashMerkleRoot, block.vtx[0].GetId());
    }
}

TEST_F(ExtraNonce, CountsPerParentAndAppendsTheFlags) {
    // A vector is appended as a data push, so the six characters are preceded by their length, 06.
    scriptCoinbaseFlags << std::vector<unsigned char>{'/', 'P', '2', 'S', 'H', '/'};
    unsigned int nExtraNonce = 0;
    CBlock block = BlockOn(uint256(1), 1400000000);
    // The parent is new to the process, so the first call gives 1 and the next two raise it to 3.
    AdvanceExtraNonce(block, nullptr, nExtraNonce);
    AdvanceExtraNonce(block, nullptr, nExtraNonce);
    AdvanceExtraNonce(block, nullptr, nExtraNonce);
    EXPECT_EQ(nExtraNonce, 3u);
    EXPECT_EQ(Hex(block.vtx[0].vin[0].scriptSig), "04004e7253" "0103" "062f503253482f");

    // A block on another parent starts again at 1, even from another caller's count.
    unsigned int nOtherExtraNonce = 41;
    CBlock other = BlockOn(uint256(2), 1400000000);
    AdvanceExtraNonce(other, nullptr, nOtherExtraNonce);
    EXPECT_EQ(nOtherExtraNonce, 1u);
    // Going back to the earlier parent restarts the count too: just the last parent is remembered,
    // not each one seen. The 3 set here would otherwise become 4.
    nExtraNonce = 3;
    AdvanceExtraNonce(block, nullptr, nExtraNonce);
    EXPECT_EQ(nExtraNonce, 1u);
}

// Tests both sides of the limit: 93 + 5 + 2 = 100 bytes pass, and one more flag byte ends the
// program.
TEST_F(ExtraNonce, AScriptAboveOneHundredBytesEndsTheProgram) {
    scriptCoinbaseFlags.assign(93, 'x');  // with the time (5 bytes) and the extra nonce (2): 100
    unsigned int nExtraNonce = 0;
    CBlock block = BlockOn(uint256(3), 1400000000);
    AdvanceExtraNonce(block, nullptr, nExtraNonce);
    EXPECT_EQ(block.vtx[0].vin[0].scriptSig.size(), 100u);
    scriptCoinbaseFlags.push_back('x');
    // The death test runs the statement in a child process, so the failing call doesn't end the
    // test program itself.
    EXPECT_DEATH(AdvanceExtraNonce(block, nullptr, nExtraNonce), "scriptSig.size\\(\\) <= 100");
}

TEST_F(ExtraNonce, RefreshBlockTimeTakesTheLaterOfMedianAndClock) {
    testchain::CTestChain chain;
    // The root and ten blocks 60 seconds apart make exactly the 11 times the median is taken from.
    // The sixth lies 5 * 60 = 300 seconds after the root.
    chain.AddRoot(0, 1400000000, nPowLimitCompact, testchain::SyntheticHash(0));
    chain.Extend(10, 60, 0x1d00ffff);  // median past: the 6th time of the last 11
    const int64_t nMedian = chain.Last()->GetMedianTimePast();
    ASSERT_EQ(nMedian, 1400000000 + 5 * 60);

    struct Case {
        bool fTest;
        int64_t nClock;
        uint32_t nTime;
        uint32_t nBits;
    };
    // On the main network a clock at or before the median gives median + 1, and a clock 500
    // seconds past it wins. 0x1234 is a marker: it must survive there, which shows that the bits
    // were left alone.
    const Case vCases[] = {
        {false, nMedian - 1000, static_cast<uint32_t>(nMedian + 1), 0x1234},
        {false, nMedian + 1, static_cast<uint32_t>(nMedian + 1), 0x1234},
        {false, nMedian + 500, static_cast<uint32_t>(nMedian + 500), 0x1234},
        // The test network also resets the bits: the limit once 120 seconds passed the parent.
        {true, chain.Last()->nTime + 60, chain.Last()->nTime + 60, 0x1d00ffff},
        {true, chain.Last()->nTime + 121, chain.Last()->nTime + 121, nPowLimitCompact},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.nClock);
        UseTestNet(c.fTest);
        SetOverrideTime(c.nClock);
        CBlock block;
        block.nBits = 0x1234;
        RefreshBlockTime(block, chain.Last());
        EXPECT_EQ(block.nTime, c.nTime);
        EXPECT_EQ(block.nBits, c.nBits);
    }
}

//
// Reserved keys
//

TEST(ReserveKey, ReservesOnceKeepsReturnsAndFallsBackToTheDefaultKey) {
    testutil::CTestDataDir dir;
    // A pool of two keys, enough for one to be kept and one to be returned before the pool runs
    // dry.
    CTestKeyPoolWallet wallet(2);
    {
        CReserveKey key(&wallet);
        EXPECT_EQ(key.GetPoolIndex(), -1);
        const CPublicKey pubkey = key.GetReservedKey();
        EXPECT_EQ(pubkey, wallet.PoolKey(1));
        // A second request gives the same key again. The list of wallet calls below shows just one
        // "reserve 1" for the two requests.
        EXPECT_EQ(key.GetReservedKey(), pubkey);
        EXPECT_EQ(key.GetPoolIndex(), 1);
        // Keeping uses the key up and ends the reservation, so the next request must reserve a new
        // key: number 2.
        key.KeepKey();
        EXPECT_EQ(key.GetPoolIndex(), -1);
        EXPECT_EQ(key.GetReservedKey(), wallet.PoolKey(2));
    }  // returned by the destructor
    EXPECT_EQ(wallet.Calls(), (std::vector<std::string>{"reserve 1", "keep 1", "reserve 2", "return 2"}));
    // Key 1 was kept and is gone; key 2 came back through the destructor, so one key is left.
    EXPECT_EQ(wallet.PoolSize(), 1u);

    {
        CReserveKey key(&wallet);
        key.GetReservedKey();
        // Must be set before the scope ends, since the destructor reads it. Key 2 then stays out
        // of the pool, which leaves the pool empty for the part below.
        fShuttingDown = true;  // a reservation is not returned during shutdown
    }
    fShuttingDown = false;
    EXPECT_EQ(wallet.PoolSize(), 0u);

    // An empty pool hands out the default key, warns each time and has nothing to keep.
    CReserveKey key(&wallet);
    EXPECT_EQ(key.GetReservedKey(), wallet.pubkeyDefault);
    EXPECT_EQ(key.GetReservedKey(), wallet.pubkeyDefault);
    const std::string strWarning =
        "CReserveKey::GetReservedKey(): Warning: using default key instead of a new key, top up your keypool.";
    const std::string strLog = dir.Log();
    // The second search starts one character after the first hit, so it succeeds only if the
    // warning was logged twice.
    const size_t nFirst = strLog.find(strWarning);
    ASSERT_NE(nFirst, std::string::npos);
    EXPECT_NE(strLog.find(strWarning, nFirst + 1), std::string::npos);
    // With the default key there is no pool index to act on, so KeepKey and ReturnKey must not
    // reach the wallet: the number of recorded calls stays the same.
    const size_t nCalls = wallet.Calls().size();
    key.KeepKey();
    key.ReturnKey();
    EXPECT_EQ(wallet.Calls().size(), nCalls);
}

//
// Templates
//

// A spend of the given outputs to the key of the pool's own payments, padded by one output of
// one coin to exactly nBytes when nBytes is not 0 (or given pPadScript as that output's script),
// every input signed from keystore.
CTransaction SignedSpend(const CKeyStore& keystore, const CScript& scriptPayTo,
                         const std::vector<std::pair<const CTransaction*, uint32_t>>& vPrevouts, int64_t nValueOut,
                         size_t nBytes = 0, const CScript* pPadScript = nullptr) {
    // The fee is whatever the inputs hold beyond nValueOut, less one more coin when a pad output
    // is added; callers allow for that coin. vPrevouts must stay in input order, because input i
    // is signed against entry i.
    CTransaction tx;
    for (const auto& [ptx, n] : vPrevouts) tx.vin.emplace_back(COutPoint(ptx->GetId(), n));
    tx.vout.emplace_back(nValueOut, scriptPayTo);
    // A call passes either nBytes or pPadScript, not both: padding to a size would overwrite the
    // given script.
    if (nBytes != 0 || pPadScript) tx.vout.emplace_back(COIN, pPadScript ? *pPadScript : CScript());
    for (int nTry = 0; nTry < 50; nTry++) {
        // The signatures cover the outputs, so each change of the padding makes them invalid and
        // every input must be signed again before the size is measured.
        for (unsigned int i = 0; i < tx.vin.size(); i++) EXPECT_TRUE(SignInput(keystore, *vPrevouts[i].first, tx, i));
        const size_t nSize = GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        if (nBytes == 0 || nSize == nBytes) return tx;
        // Signatures vary in length by a byte or two: pad again and sign again.
        CScript& script = tx.vout.back().scriptPubKey;
        // The new length is the old one plus the difference, which may be negative: the unsigned
        // sum wraps back to the right value. With a script of 64 bytes, a target of 300 and a size
        // of 301, the script shrinks to 63. A longer script may also need a longer length prefix,
        // so one correction isn't always enough.
        script.assign(script.size() + nBytes - nSize, static_cast<unsigned char>(OP_NOP));
    }
    ADD_FAILURE() << "no spend of " << nBytes << " bytes";
    return tx;
}

// Inserts without the pool's acceptance checks, which is how tests can pool overspending,
// non-final and conflicting transactions and leave it to CreateNewBlock to sort them out.
void Pool(const CTransaction& tx) {
    LOCK(mempool.cs);
    mempool.InsertUnchecked(tx.GetId(), tx);
}

// Empties both maps under one lock, so that no recorded spender outlives its transaction. Tests
// that build several templates call it between them to drop the earlier candidates.
void ClearPool() {
    LOCK(mempool.cs);
    mempool.mapPoolTx.clear();
    mempool.mapSpenders.clear();
}

// The ids of the block's transactions after the coinbase.
std::vector<uint256> Placed(const CBlock& block) {
    std::vector<uint256> v;
    for (size_t i = 1; i < block.vtx.size(); i++) v.push_back(block.vtx[i].GetId());
    return v;
}

// The same serialization that SignedSpend pads to, so sizes and the priorities computed from them
// agree.
size_t SizeOf(const CTransaction& tx) { return GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION); }

// Funding blocks without proof of work: their headers don't read back, so every output they hold
// counts 0 confirmations and every spend of them has priority 0.
class BlockTemplate : public testtx::CChainWithBlocksTest {
protected:
    CTestKeyPoolWallet wallet{4};
    static constexpr int64_t nBig = 1000000000 * COIN;  // funding outputs that cover any fee

    void SetUp() override {
        CChainWithBlocksTest::SetUp();
        // A fixed clock makes the template's time predictable.
        SetOverrideTime(1400000000);
    }
    void TearDown() override {
        fDebug = false;
        CChainWithBlocksTest::TearDown();
    }

    // A block of funding transactions, one per value, each with one output.
    std::vector<CTransaction> Fund(const std::vector<int64_t>& vValues) {
        std::vector<CTransaction> vtx;
        // A new salt for each transaction keeps fundings of equal value from being identical,
        // which would give them one id.
        for (int64_t nValue : vValues) vtx.push_back(MakeFunding({nValue}, nSalt++));
        std::vector<CTransaction> vBlock{MakeCoinbase(50 * COIN, nSalt++)};
        vBlock.insert(vBlock.end(), vtx.begin(), vtx.end());
        // The block becomes the tip, so a template built afterwards connects spends of these
        // outputs against the chain. Callers keep the returned vector alive, since spends are made
        // from pointers into it.
        AddBlock(vBlock);
        return vtx;
    }
    CTransaction Spend(const std::vector<std::pair<const CTransaction*, uint32_t>>& vPrevouts, int64_t nValueOut,
                       size_t nBytes = 0, const CScript* pPadScript = nullptr) const {
        return SignedSpend(keystore, scriptPayToKey, vPrevouts, nValueOut, nBytes, pPadScript);
    }
    // The reservation ends with this function and the key goes back to the pool, so a test may
    // build more templates than the wallet has keys. Tests that look at the key hold their own
    // CReserveKey.
    std::unique_ptr<CBlock> Build() {
        CReserveKey reservekey(&wallet);
        return CreateNewBlock(reservekey);
    }

    uint32_t nSalt = 100;
};

TEST_F(BlockTemplate, AnEmptyPoolGivesTheCoinbaseAlone) {
    CReserveKey reservekey(&wallet);
    std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey);
    const CBlockIndexEntry* pindexPrev = pindexTip;

    ASSERT_EQ(pblock->vtx.size(), 1u);
    EXPECT_EQ(nCurrentBlockTx, 0u);
    // The estimate starts at the 1,000 bytes set aside for header and coinbase; it isn't the
    // block's real size.
    EXPECT_EQ(nCurrentBlockSize, 1000u);
    EXPECT_NE(Log().find("CreateNewBlock(): total size 1000\n"), std::string::npos);

    const CTransaction& txCoinbase = pblock->vtx[0];
    EXPECT_TRUE(txCoinbase.IsCoinbase());
    EXPECT_TRUE(txCoinbase.vin[0].scriptSig.empty());
    ASSERT_EQ(txCoinbase.vout.size(), 1u);
    EXPECT_EQ(txCoinbase.vout[0].nValue,
              ComputeBlockReward(pindexPrev->nChainHeight + 1, 0, pindexPrev->GetBlockHash()));
    // The coinbase pays the reserved public key itself, not its hash.
    EXPECT_EQ(txCoinbase.vout[0].scriptPubKey, CScript() << wallet.PoolKey(1).Raw() << OP_CHECKSIG);
    EXPECT_EQ(reservekey.GetPoolIndex(), 1);  // still reserved: the caller decides

    EXPECT_EQ(pblock->nVersion, 1);
    EXPECT_EQ(pblock->hashPrevBlock, pindexPrev->GetBlockHash());
    EXPECT_EQ(pblock->hashMerkleRoot, txCoinbase.GetId());
    EXPECT_EQ(pblock->nTime, 1400000000u);
    EXPECT_EQ(pblock->nBits, GetNextWorkRequired(pindexPrev, pblock->nTime));
    EXPECT_EQ(pblock->nNonce, 0u);
}

// With equal priorities the ids decide, ascending, so sorting the ids gives the expected order.
// The fees differ (1, 2 and 3 coins) to show that all three are summed into the coinbase.
TEST_F(BlockTemplate, EqualPrioritiesGoInIdOrderAndTheFeesToTheCoinbase) {
    const auto vFund = Fund({10 * COIN, 10 * COIN, 10 * COIN});
    std::vector<uint256> vIds;
    int64_t nFees = 0;
    for (int i = 0; i < 3; i++) {
        // Past 1,500 bytes of template a priority of 0 pays the fee of 1 coin.
        const CTransaction tx = Spend({{&vFund[i], 0}}, (8 - i) * COIN, 300);
        Pool(tx);
        vIds.push_back(tx.GetId());
        nFees += (1 + i) * COIN;
    }
    std::sort(vIds.begin(), vIds.end());

    const auto pblock = Build();
    EXPECT_EQ(Placed(*pblock), vIds);
    EXPECT_EQ(nCurrentBlockTx, 3u);
    // 1,000 at the start plus three transactions of exactly 300 bytes.
    EXPECT_EQ(nCurrentBlockSize, 1900u);
    EXPECT_EQ(pblock->vtx[0].vout[0].nValue,
              ComputeBlockReward(pindexTip->nChainHeight + 1, nFees, pindexTip->GetBlockHash()));
    // The root is computed afresh on a copy, so the template itself stays as CreateNewBlock left
    // it.
    EXPECT_EQ(pblock->hashMerkleRoot, CBlock(*pblock).ComputeMerkleTree());
}

TEST_F(BlockTemplate, ADependentTransactionFollowsItsParentOrStaysOut) {
    // Both switches are needed for the log of waiting transactions that is checked below.
    fDebug = true;
    SetOption("-printpriority", "1");
    const auto vFund = Fund({10 * COIN, 10 * COIN, 10 * COIN});
    // The child waits in the pool for its parent, whatever their id order.
    const CTransaction txParent = Spend({{&vFund[0], 0}}, 9 * COIN);
    // One input waits for the pool parent, the other comes from a block. In are 9 + 10 coins, out
    // 18, so the child pays a fee of one coin.
    const CTransaction txChild = Spend({{&txParent, 0}, {&vFund[1], 0}}, 18 * COIN);
    const CTransaction txOther = Spend({{&vFund[2], 0}}, 9 * COIN);
    for (const CTransaction& tx : {txChild, txParent, txOther}) Pool(tx);

    auto pblock = Build();
    const std::vector<uint256> vPlaced = Placed(*pblock);
    ASSERT_EQ(vPlaced.size(), 3u);
    const auto itParent = std::find(vPlaced.begin(), vPlaced.end(), txParent.GetId());
    const auto itChild = std::find(vPlaced.begin(), vPlaced.end(), txChild.GetId());
    ASSERT_NE(itChild, vPlaced.end());
    EXPECT_LT(itParent, itChild);
    EXPECT_NE(Log().find(FormatString("COrphan(hash=%s, dPriority=0.0)\n   setDependsOn %s\n",
                                      txChild.GetId().ToHex().substr(0, 10).c_str(),
                                      txParent.GetId().ToHex().substr(0, 10).c_str())),
              std::string::npos)
        << Log();

    // A parent that doesn't connect (its signature no longer matches) keeps the child out.
    ClearPool();
    CTransaction txBadParent = txParent;
    // Changing an output after signing spoils the signature and also gives the transaction a new
    // id, so the child is made anew to spend that id. The value goes down, not up, so the
    // signature is what fails and not the amounts.
    txBadParent.vout[0].nValue -= 1;
    const CTransaction txOrphan = Spend({{&txBadParent, 0}, {&vFund[1], 0}}, 18 * COIN);
    for (const CTransaction& tx : {txOrphan, txBadParent, txOther}) Pool(tx);
    pblock = Build();
    EXPECT_EQ(Placed(*pblock), std::vector<uint256>{txOther.GetId()});
}

TEST_F(BlockTemplate, TheSizeLimit) {
    // 1,000 + 499,000 reaches the limit; one byte less fits, and pays the fee of a full block.
    const auto vFund = Fund({nBig, nBig});
    const CTransaction txTooBig = Spend({{&vFund[0], 0}}, COIN, 499000);
    // The fee left after the pad coin is 500000 * 499 + 1 = 249,500,001 coins. The oversized
    // transaction pays even more, so size is the one reason it stays out.
    const CTransaction txFits = Spend({{&vFund[1], 0}}, nBig - 2 * COIN - 500000 * 499 * COIN, 498999);
    Pool(txTooBig);
    Pool(txFits);
    const auto pblock = Build();
    EXPECT_EQ(Placed(*pblock), std::vector<uint256>{txFits.GetId()});
    // 1,000 + 498,999 = 499,999, the largest estimate below the limit.
    EXPECT_EQ(nCurrentBlockSize, 499999u);
}

TEST_F(BlockTemplate, TheSignatureOperationLimit) {
    // 100 for the coinbase plus the transactions' operations must stay below 20,000; the
    // candidates come in id order (all have priority 0).
    struct Case {
        std::vector<unsigned int> vSigOps;
        size_t nPlaced;
    };
    // 100 + 19,899 = 19,999 fits, while 19,900 reaches 20,000 and is refused. For 10,000 and 9,900
    // either fits alone, so one goes in whichever id comes first. In the last case the 19,900 is
    // skipped and the run goes on: 100 + 10 + 9,889 fits easily.
    const Case vCases[] = {
        {{19899}, 1}, {{19900}, 0}, {{10000, 9899}, 2}, {{10000, 9900}, 1}, {{19900, 10}, 1}, {{19900, 10, 9889}, 2},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(::testing::PrintToString(c.vSigOps));
        ClearPool();
        const auto vFund = Fund(std::vector<int64_t>(c.vSigOps.size(), nBig));
        for (size_t i = 0; i < c.vSigOps.size(); i++) {
            // The payment output to the key counts one operation.
            const CScript script(std::vector<unsigned char>(c.vSigOps[i] - 1, OP_CHECKSIG));
            // Leaves a fee of 99 coins: 100 held back less the one coin on the script output.
            const CTransaction tx = Spend({{&vFund[i], 0}}, nBig - 100 * COIN, 0, &script);
            ASSERT_EQ(CountSigOps(tx), c.vSigOps[i]);
            Pool(tx);
        }
        const auto pblock = Build();
        EXPECT_EQ(Placed(*pblock).size(), c.nPlaced);
        // Recounts from the placed transactions, starting at the allowance for the coinbase, so
        // the limit is checked independently of the number placed.
        unsigned int nSigOps = 100;
        for (size_t i = 1; i < pblock->vtx.size(); i++) nSigOps += CountSigOps(pblock->vtx[i]);
        EXPECT_LT(nSigOps, 20000u);
    }
}

TEST_F(BlockTemplate, TheFreeAllowanceBySize) {
    // Below 1,500 bytes of template no fee is needed; at it, a priority of 0 pays the fee.
    struct Case {
        size_t nBytes;
        int64_t nFee;
        bool fPlaced;
    };
    // 1,000 + 499 = 1,499 is below the free size; 1,000 + 500 = 1,500 is not, so the same spend
    // needs its fee of one coin.
    for (const Case& c : {Case{499, 0, true}, Case{500, 0, false}, Case{500, COIN, true}}) {
        SCOPED_TRACE(std::to_string(c.nBytes) + " " + std::to_string(c.nFee));
        ClearPool();
        const auto vFund = Fund({10 * COIN});
        // The pad output holds the tenth coin, so the fee is exactly nFee.
        Pool(Spend({{&vFund[0], 0}}, 9 * COIN - c.nFee, c.nBytes));
        const auto pblock = Build();
        EXPECT_EQ(Placed(*pblock).size(), c.fPlaced ? 1u : 0u);
    }
}

TEST_F(BlockTemplate, PoolTransactionsThatCantGoInAreSkipped) {
    const auto vFund = Fund({10 * COIN, 10 * COIN});
    CTransaction txNotFinal = Spend({{&vFund[0], 0}}, 9 * COIN);
    // A lock time this small is a block height, far above this short chain, and an input sequence
    // below the maximum keeps the lock in force.
    txNotFinal.nLockTime = 1000;
    txNotFinal.vin[0].nSequence = 0;
    // Both changed fields are covered by the signature. Signing again leaves the lock time as the
    // reason for staying out.
    EXPECT_TRUE(SignInput(keystore, vFund[0], txNotFinal, 0));
    // Spends 11 coins from an output of 10. It takes the same output as the two below, so its
    // being skipped must not mark that output as spent.
    const CTransaction txOverspends = Spend({{&vFund[1], 0}}, 11 * COIN);
    const CTransaction txGood = Spend({{&vFund[1], 0}}, 9 * COIN);
    const CTransaction txDoubleSpend = Spend({{&vFund[1], 0}}, 8 * COIN);
    for (const CTransaction& tx : {txNotFinal, txOverspends, txGood, txDoubleSpend}) Pool(tx);

    const auto pblock = Build();
    const std::vector<uint256> vPlaced = Placed(*pblock);
    ASSERT_EQ(vPlaced.size(), 1u);
    // Of two spends of one output only the first placed goes in.
    EXPECT_TRUE(vPlaced[0] == txGood.GetId() || vPlaced[0] == txDoubleSpend.GetId());
    EXPECT_EQ(nCurrentBlockTx, 1u);
}

// The committed test-network chain (heights 1 to 45, real proof of work) in the block files and
// the transaction index, so that outputs have confirmations and spends have priority. The
// coinbases of heights 3 to 9 and 11 to 15 are unspent and mature for a block at height 46.
class TemplateOnTestChain : public testchain::CChainTest {
protected:
    testchain::CTestChain chain;
    CBasicKeyStore keystore;
    CScript scriptPayTo;
    std::map<int, CBlock> mapBlocks;  // by height
    CTestKeyPoolWallet wallet{2};

    void SetUp() override {
        CChainTest::SetUp();
        UseTestNet(true);
        const boost::filesystem::path& pathChains = testmanifest::pathChains;
        // The name stands for block file number 1, the number used below for reading the blocks
        // and for their index positions.
        boost::filesystem::copy_file(pathChains / "testnet.dat", GetDataFolder() / "blk0001.dat");

        const CBlock genesis = CreateGenesisBlock(true);
        chain.AddRoot(0, genesis.nTime, genesis.nBits, genesis.GetHash());
        testmanifest::CManifest manifest;
        ASSERT_TRUE(manifest.Load("manifest.txt"));
        for (const testmanifest::CKeyLine& line : manifest.vKeys) {
            CExportedSecret secret;
            ASSERT_TRUE(secret.SetString(line.strSecret));
            bool fCompressed = false;
            const CKeySecret vchSecret = secret.GetSecret(fCompressed);
            CKey key;
            ASSERT_TRUE(key.SetSecret(vchSecret, fCompressed));
            // Every key of the manifest is stored, so coinbases paying different keys can be
            // signed for; k1 alone receives the payments.
            keystore.AddKey(key);
            if (line.strName == "k1") AssignDestination(scriptPayTo, key.GetPubKey().ComputeKeyID());
        }
        LOCK(cs_main);
        CTxDB txdb("cr+");
        for (const testmanifest::CBlockLine& line : manifest.vBlocks) {
            // The remaining lines must come in ascending height, because each block is added on
            // top of the last one. The height check below stops the set-up if they don't.
            if (line.strFile != "testnet.dat" || line.strKind != "main") continue;
            const uint32_t nPos = line.nPos;
            const int nHeight = line.nHeight;
            CBlock& block = mapBlocks[nHeight];
            ASSERT_TRUE(block.ReadFromDisk(1, nPos));
            const uint256 hash = block.GetHash();
            CBlockIndexEntry* pindex = chain.Add(block.nTime, block.nBits, chain.Last(), &hash);
            ASSERT_EQ(pindex->nChainHeight, nHeight);
            pindex->nFile = 1;
            pindex->nBlockPos = nPos;
            block.CopyHeaderTo(*pindex);
            // Index the transactions and mark what they spend, as connecting the block would.
            uint32_t nTxPos = nPos + CBlock::HEADER_SIZE + GetSizeOfCompactSize(block.vtx.size());
            for (const CTransaction& tx : block.vtx) {
                const CDiskTxPos pos(1, nPos, nTxPos);
                if (!tx.IsCoinbase()) {
                    for (const CTxIn& txin : tx.vin) {
                        CTxIndexEntry txindex;
                        ASSERT_TRUE(txdb.ReadTxIndex(txin.prevout.hash, txindex));
                        // Marks the output as spent by this transaction, so a template can't spend
                        // it again. at() throws when the index entry has too few outputs.
                        txindex.vSpent.at(txin.prevout.n) = pos;
                        ASSERT_TRUE(txdb.UpdateTxIndex(txin.prevout.hash, txindex));
                    }
                }
                // Done for each transaction before the next one is read, so a later transaction of
                // the same block finds the entry of one it spends.
                ASSERT_TRUE(txdb.InsertTxIndex(tx, pos));
                nTxPos += static_cast<uint32_t>(GetSerializedSize(tx, SERIAL_DISK, CLIENT_VERSION_NUMBER));
            }
        }
        ASSERT_EQ(chain.Last()->nChainHeight, 45);
        chain.InstallAsBestChain(chain.Last());
        // Within two minutes of the tip: the test network keeps the tip's bits.
        SetOverrideTime(chain.Last()->nTime + 60);
    }
    void TearDown() override {
        ClearPool();
        fDebug = false;
        dbEnvironment.Close();
        CChainTest::TearDown();
    }

    // Spends the coinbase of nHeight, paying nFee, padded to nBytes when not 0.
    CTransaction SpendCoinbase(int nHeight, int64_t nFee, size_t nBytes = 0) {
        const CTransaction& txCoinbase = mapBlocks.at(nHeight).vtx[0];
        // The padding output carries one coin, which is taken off the payment so that the fee
        // stays exactly nFee.
        return SignedSpend(keystore, scriptPayTo, {{&txCoinbase, 0}}, txCoinbase.vout[0].nValue - nFee - (nBytes ? COIN : 0),
                           nBytes);
    }
    // value * confirmations / size of a spend of the coinbase of nHeight.
    double PriorityOf(int nHeight, const CTransaction& tx) const {
        // The tip at height 45 has one confirmation, so height 3 has 45 - 3 + 1 = 43.
        return static_cast<double>(mapBlocks.at(nHeight).vtx[0].vout[0].nValue) * (45 - nHeight + 1) /
               static_cast<double>(SizeOf(tx));
    }
    std::unique_ptr<CBlock> Build() {
        CReserveKey reservekey(&wallet);
        return CreateNewBlock(reservekey);
    }
};

TEST_F(TemplateOnTestChain, HigherPriorityFirst) {
    fDebug = true;
    SetOption("-printpriority", "1");
    std::vector<std::pair<double, uint256>> vExpected;
    // An older coinbase has more confirmations: 43, 38 and 31 for these heights. The expected
    // order still comes from the computed priorities, since value and signed size count too.
    for (int nHeight : {3, 8, 15}) {
        const CTransaction tx = SpendCoinbase(nHeight, COIN);
        Pool(tx);
        vExpected.emplace_back(PriorityOf(nHeight, tx), tx.GetId());
    }
    std::sort(vExpected.rbegin(), vExpected.rend());
    const auto pblock = Build();
    std::vector<uint256> vIds;
    for (const auto& [dPriority, id] : vExpected) vIds.push_back(id);
    EXPECT_EQ(Placed(*pblock), vIds);
    EXPECT_EQ(pblock->vtx[0].vout[0].nValue, ComputeBlockReward(46, 3 * COIN, pindexTip->GetBlockHash()));

    // The value is padded to 12 columns as in the log line; nConf=43 belongs to the coinbase of
    // height 3.
    const std::string strValue = FormatString("%-12" PRId64, mapBlocks.at(3).vtx[0].vout[0].nValue);
    EXPECT_NE(Log().find("priority     nValueIn=" + strValue + " nConf=43    dPriority="), std::string::npos) << Log();
}

TEST_F(TemplateOnTestChain, FreeByPriorityAndCoinbaseMaturity) {
    struct Case {
        int nHeight;
        size_t nBytes;
        bool fPlaced;
    };
    // Past 1,500 bytes, a priority above 57,600,000,000 needs no fee; a coinbase needs 30 blocks.
    for (const Case& c : {Case{15, 2000, true}, Case{16, 0, false}}) {
        SCOPED_TRACE(c.nHeight);
        ClearPool();
        const CTransaction tx = SpendCoinbase(c.nHeight, 0, c.nBytes);
        if (c.nBytes) {
            // Guards the premise: below the threshold the spend would be left out for its missing
            // fee.
            ASSERT_GT(PriorityOf(c.nHeight, tx), 57600000000.0);
        }
        Pool(tx);
        const auto pblock = Build();
        EXPECT_EQ(Placed(*pblock).size(), c.fPlaced ? 1u : 0u) << Log();
    }
}

//
// Hand-in
//

TEST_F(BlockTemplate, AStaleBlockIsRefusedAndKeepsItsKey) {
    CReserveKey reservekey(&wallet);
    std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey);
    pblock->nBits = 0x2100ffff;  // a target nearly every hash meets
    // A parent that isn't the tip makes the block stale. Both header changes come before the
    // hand-in, so the logged proof hash is that of the changed header.
    pblock->hashPrevBlock = uint256(12345);
    ClearLog();
    EXPECT_FALSE(CheckMinedBlock(*pblock, wallet, reservekey));
    const std::string strLog = Log();
    EXPECT_NE(strLog.find("HalvaneMiner:\nproof-of-work found  \n  hash: " + pblock->GetProofHash().ToHex()), std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("ERROR: HalvaneMiner : generated block is stale\n"), std::string::npos) << strLog;
    // The stale check comes before the key is kept, so the reservation stands and the wallet
    // tracks no requests for this block.
    EXPECT_EQ(reservekey.GetPoolIndex(), 1);
    LOCK(wallet.cs_wallet);
    EXPECT_TRUE(wallet.mapPeerRequests.empty());
}

TEST_F(BlockTemplate, ABlockAboveItsTargetIsRefusedSilently) {
    CReserveKey reservekey(&wallet);
    std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey);
    pblock->nBits = 0x03000001;  // target 1
    ClearLog();
    EXPECT_FALSE(CheckMinedBlock(*pblock, wallet, reservekey));
    // The target is checked before anything is logged, so a miss leaves no trace and the key stays
    // reserved.
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(reservekey.GetPoolIndex(), 1);
}

// A node on the test network with the fixture chain up to height 44, so that the fixture's block
// 45 is a solved block on the tip.
class HandIn : public testnode::CNodeTest {
protected:
    CTestKeyPoolWallet wallet{4};

    void SetUp() override {
        CNodeTest::SetUp();
        StartNode();
        // Stops one block short, so that block 45 has the tip as its parent when it is handed in.
        ProcessMain(1, 44);
        ClearLog();
    }
};

TEST_F(HandIn, AnAcceptedBlockKeepsItsKeyAndIsTracked) {
    CReserveKey reservekey(&wallet);
    // No template is built here, so the key is reserved by hand; otherwise there would be nothing
    // for CheckMinedBlock to keep.
    reservekey.GetReservedKey();
    CBlock block = fixtures.Main(45);
    EXPECT_TRUE(CheckMinedBlock(block, wallet, reservekey));
    EXPECT_EQ(hashBestChain, block.GetHash());
    EXPECT_EQ(reservekey.GetPoolIndex(), -1);
    EXPECT_EQ(wallet.Calls(), (std::vector<std::string>{"reserve 1", "keep 1"}));
    {
        LOCK(wallet.cs_wallet);
        // The request count for the block starts at 0: the entry exists before a peer has asked
        // for the block.
        EXPECT_EQ(wallet.mapPeerRequests, (std::map<uint256, int32_t>{{block.GetHash(), 0}}));
    }
    const std::string strLog = Log();
    const std::vector<std::string> vInOrder = {
        "HalvaneMiner:\nproof-of-work found  \n  hash: " + block.GetProofHash().ToHex() + "  \ntarget: " +
            CBigNum().SetCompactBits(block.nBits).ToUint256().ToHex() + "\n",
        "CBlock(hash=" + block.GetHash().ToHex().substr(0, 20),
        "generated " + FormatAmount(block.vtx[0].vout[0].nValue) + "\n",
        "ProcessBlock: ACCEPTED\n",
    };
    size_t nPos = 0;
    for (const std::string& str : vInOrder) {
        // Each search starts where the last one hit, so the texts must appear in this order: find,
        // block, amount, acceptance.
        nPos = strLog.find(str, nPos);
        ASSERT_NE(nPos, std::string::npos) << str << "\n" << strLog;
    }
}

TEST_F(HandIn, ARefusedBlockHasUsedItsKey) {
    CReserveKey reservekey(&wallet);
    reservekey.GetReservedKey();
    CBlock block = fixtures.Get("invalid", "bad-merkle-root").block;
    // Moves the tip to block 45 first, so that the bad block isn't refused as stale but gets as
    // far as ProcessBlock.
    ProcessMain(45, 45);
    EXPECT_FALSE(CheckMinedBlock(block, wallet, reservekey));
    EXPECT_NE(Log().find("ERROR: HalvaneMiner : ProcessBlock, block not accepted\n"), std::string::npos) << Log();
    // The key is kept before ProcessBlock gives its verdict, so a refused block uses it up as
    // well, unlike a stale one.
    EXPECT_EQ(wallet.Calls(), (std::vector<std::string>{"reserve 1", "keep 1"}));
    EXPECT_EQ(hashBestChain, fixtures.Main(45).GetHash());
}

}  // namespace
