/*
 * Checks the block rules one by one, starting from a fresh genesis block that is altered just
 * enough to break the rule under test. A table covers messages and penalties, and separate tests
 * cover the filled merkle tree and the exact edges of the size and time limits. Since checking
 * stops at the first failure, an altered block must still pass the rules before the one it aims
 * at. The log is shared state, so it is cleared wherever an older message could blur a result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/genesis.h"
#include "chain/params.h"
#include "core/clock.h"
#include "tests/support/chain/testchain.h"

namespace {

using testchain::CChainTest;

// The number picks the output being spent, so different numbers give different ids and the same
// number gives equal ones. Adding 1 keeps the hash from being zero for n = 0.
CTransaction MakeSpend(uint32_t n) {
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(n + 1), 0));
    tx.vout.emplace_back(COIN, CScript() << OP_1);
    return tx;
}

// The genesis block carries real proof of work. The rules after the proof-of-work test are
// reached by changing only its transactions (the header and its hash stay as mined); the
// merkle root, checked last, then no longer matches, which is step 9's own case.
class CheckBlockTest : public CChainTest {};

TEST_F(CheckBlockTest, EveryRuleWithItsMessageAndPenalty) {
    struct Case {
        const char* pszName;
        std::function<void(CBlock&)> change;
        const char* pszMessage;  // null: the block passes
        int nPenalty;
    };
    const Case vCases[] = {
        {"as mined", [](CBlock&) {}, nullptr, 0},
        {"no transactions", [](CBlock& b) { b.vtx.clear(); }, "size limits failed", 100},
        {"too large",
         [](CBlock& b) {
             CTransaction tx = MakeSpend(1);
             // The script alone fills the whole limit, so the header and the other fields push the
             // block over it.
             tx.vout[0].scriptPubKey.resize(BLOCK_SIZE_LIMIT, 0x61);
             b.vtx.push_back(tx);
         },
         "size limits failed", 100},
        {"other nonce", [](CBlock& b) { b.nNonce++; }, "proof of work failed", 50},
        {"bits above the limit", [](CBlock& b) { b.nBits = 0x1f00ffff; }, "proof of work failed", 50},
        {"first not coinbase", [](CBlock& b) { b.vtx[0] = MakeSpend(1); }, "first tx is not coinbase", 100},
        {"two coinbases", [](CBlock& b) { b.vtx.push_back(b.vtx[0]); }, "more than one coinbase", 100},
        {"bad transaction",
         [](CBlock& b) {
             b.vtx.push_back(MakeSpend(1));
             b.vtx[1].vout[0].nValue = -1;
         },
         "CheckTransaction failed", 100},
        {"bad coinbase script", [](CBlock& b) { b.vtx[0].vin[0].scriptSig.resize(1); }, "CheckTransaction failed",
         100},
        {"null prevout", [](CBlock& b) {
             // The first input is an ordinary one, so the transaction doesn't count as a second
             // coinbase and the null prevout gets as far as CheckTransaction.
             b.vtx.push_back(MakeSpend(1));
             b.vtx[1].vin.emplace_back(COutPoint());
         },
         "CheckTransaction failed", 10},
        {"duplicate transaction",
         [](CBlock& b) {
             // Two separately built but identical transactions have the same id.
             b.vtx.push_back(MakeSpend(1));
             b.vtx.push_back(MakeSpend(1));
         },
         "duplicate transaction", 100},
        {"20,001 signature operations",
         [](CBlock& b) {
             CTransaction tx = MakeSpend(1);
             tx.vout[0].scriptPubKey = CScript(std::vector<unsigned char>(20001, OP_CHECKSIG));
             b.vtx.push_back(tx);
         },
         "out-of-bounds SigOpCount", 100},
        {"20,000 signature operations",
         [](CBlock& b) {
             CTransaction tx = MakeSpend(1);
             tx.vout[0].scriptPubKey = CScript(std::vector<unsigned char>(19999, OP_CHECKSIG));
             b.vtx.push_back(tx);
         },
         "hashMerkleRoot mismatch", 100},  // 19,999 + 1 in the genesis output pass the count
        {"merkle root", [](CBlock& b) { b.vtx.push_back(MakeSpend(1)); }, "hashMerkleRoot mismatch", 100},
    };
    for (const Case& c : vCases) {
        // Without this, a message from an earlier row could satisfy the search or spoil the row
        // that expects no error.
        ClearLog();
        CBlock block = CreateGenesisBlock(false);
        c.change(block);
        // Starting at 1 shows that penalties are added: assigning 100 would leave 100, not the
        // expected 101.
        block.nPenalty = 1;
        EXPECT_EQ(block.CheckBlock(), c.pszMessage == nullptr) << c.pszName;
        EXPECT_EQ(block.nPenalty, 1 + c.nPenalty) << c.pszName;
        if (c.pszMessage)
            EXPECT_NE(Log().find(std::string("ERROR: CheckBlock() : ") + c.pszMessage + "\n"), std::string::npos)
                << c.pszName << "\n"
                << Log();
        else
            EXPECT_EQ(Log().find("ERROR"), std::string::npos) << c.pszName;
    }
}

TEST_F(CheckBlockTest, PassingFillsTheMerkleTree) {
    CBlock block = CreateGenesisBlock(true);
    ASSERT_TRUE(block.CheckBlock());
    // With a single transaction the tree is one node, the transaction's own id.
    EXPECT_EQ(block.vMerkleTree, std::vector<uint256>{block.vtx[0].GetId()});
}

// A block of exactly 1,000,000 bytes passes the size test and fails at the next rule.
TEST_F(CheckBlockTest, SizeLimitIsInclusive) {
    CBlock block = CreateGenesisBlock(false);
    CTransaction tx = MakeSpend(1);
    tx.vout[0].scriptPubKey.resize(100000, 0x61);
    block.vtx.push_back(tx);
    const size_t nBase = GetSerializedSize(block, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    // The script grows by exactly the bytes still lacking. If the block measured 100,400 bytes
    // with the 100,000-byte script, the new length would be 999,600.
    block.vtx[1].vout[0].scriptPubKey.resize(100000 + BLOCK_SIZE_LIMIT - nBase, 0x61);
    ASSERT_EQ(GetSerializedSize(block, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION), BLOCK_SIZE_LIMIT);
    // The changed nonce spoils the proof of work, so an error from that rule proves that the size
    // rule was passed.
    block.nNonce++;
    EXPECT_FALSE(block.CheckBlock());
    EXPECT_NE(Log().find("proof of work failed"), std::string::npos);
    EXPECT_EQ(Log().find("size limits failed"), std::string::npos);

    ClearLog();
    // One more byte makes 1,000,001. The nonce is still wrong, so this also shows that size is
    // tested before proof of work.
    block.vtx[1].vout[0].scriptPubKey.push_back(0x61);
    // Drops the penalty left by the first failed check, so that the final value comes from the
    // size rule alone.
    block.nPenalty = 0;
    EXPECT_FALSE(block.CheckBlock());
    EXPECT_NE(Log().find("ERROR: CheckBlock() : size limits failed\n"), std::string::npos);
    EXPECT_EQ(block.nPenalty, 100);
}

TEST_F(CheckBlockTest, TimestampAtMostTwoHoursAhead) {
    CBlock block = CreateGenesisBlock(false);
    // The block is now exactly 7200 seconds ahead, which still passes because the rule refuses
    // only times beyond the limit. One second less on the clock makes it 7201 and fails.
    SetOverrideTime(static_cast<int64_t>(block.nTime) - 7200);
    EXPECT_TRUE(block.CheckBlock());
    SetOverrideTime(static_cast<int64_t>(block.nTime) - 7201);
    EXPECT_FALSE(block.CheckBlock());
    EXPECT_NE(Log().find("ERROR: CheckBlock() : block timestamp too far in the future\n"), std::string::npos);
    EXPECT_EQ(block.nPenalty, 0);
}

}  // namespace
