/*
 * Pins down the transaction's binary form, id, default state, ordering, output sum and log text.
 * One sample transaction and its hand-written hex serve as the reference: the serialization tests
 * compare the two in both directions, and the id test hashes the hex with OpenSSL, independently
 * of the code under test. The sample, its hex and the expected texts must therefore change
 * together.
 */
#include "keys/transaction.h"

#include "core/encoding.h"
#include "core/hex.h"
#include "core/streams.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const std::string strKeyHash = "0123456789abcdef0123456789abcdef01234567";

// One input spending output 2 of a transaction whose id bytes are 00 01 .. 1f, two outputs of
// which the second has an empty script; every field has a value whose bytes show its place.
CTransaction SampleTransaction() {
    CTransaction tx;
    tx.nVersion = 1;
    uint256 hashPrev;
    // Byte i holds i, so a reversed or shifted hash is visible. Byte 31 is the most significant,
    // which is why the text form starts with 1f1e1d.
    for (size_t i = 0; i < hashPrev.size(); i++) hashPrev.begin()[i] = static_cast<unsigned char>(i);
    CScript scriptSig;
    scriptSig << OP_1;
    tx.vin.emplace_back(COutPoint(hashPrev, 2), scriptSig, 0x12345678);
    // 3 + 20 + 2 = 25 bytes, hence the length byte 19 (hex) before this script in the expected
    // form.
    const Bytes vchScript = HexDecode("76a914" + strKeyHash + "88ac");
    tx.vout.emplace_back(150000000, CScript(vchScript));
    tx.vout.emplace_back(0, CScript());
    tx.nLockTime = 0x01020304;
    return tx;
}

std::string SampleTransactionHex() {
    // 95 bytes in all. The integers are written lowest byte first: 150000000 is 0x08f0d180 and
    // becomes 80d1f008 followed by four zero bytes.
    return "01000000"                                                          // nVersion
           "01"                                                                // input count
           "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"  // prevout.hash
           "02000000"                                                          // prevout.n
           "0151"                                                              // scriptSig
           "78563412"                                                          // nSequence
           "02"                                                                // output count
           "80d1f00800000000"                                                  // nValue 1.5 coins
           "1976a914" + strKeyHash + "88ac"                                    // scriptPubKey
           "0000000000000000"                                                  // nValue 0
           "00"                                                                // empty script
           "04030201";                                                         // nLockTime
}

Bytes Serialize(const CTransaction& tx, int nType) {
    CDataStream ss(nType, NETWORK_PROTOCOL_VERSION);
    SerializeTo(ss, tx, nType, NETWORK_PROTOCOL_VERSION);
    return Bytes(ss.begin(), ss.end());
}

TEST(Transaction, BinaryFormFieldByFieldAndBack) {
    const CTransaction tx = SampleTransaction();
    const Bytes vchExpected = HexDecode(SampleTransactionHex());
    // The stream type must not alter the bytes, or the id and the stored and sent forms would
    // differ.
    for (int nType : {SERIAL_NETWORK, SERIAL_DISK, SERIAL_HASH}) {
        EXPECT_EQ(HexEncode(Serialize(tx, nType)), HexEncode(vchExpected)) << nType;
        // The size is computed by a separate call, so it is held against the same bytes.
        EXPECT_EQ(GetSerializedSize(tx, nType, NETWORK_PROTOCOL_VERSION), vchExpected.size());
    }

    // Read with a different version argument than the one used for writing; the fields must still
    // come back the same.
    CDataStream ss(vchExpected, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    CTransaction back;
    // A score left in the target must not disturb the comparison below, since equality leaves it
    // out.
    back.nPenalty = 7;
    DeserializeFrom(ss, back, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    // Nothing left over means that the reader took exactly the 95 bytes.
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(back, tx);
    EXPECT_EQ(back.vin[0].prevout.n, 2u);
    EXPECT_EQ(back.vin[0].nSequence, 0x12345678u);
    EXPECT_EQ(back.vout[0].nValue, 150000000);
    EXPECT_EQ(back.nLockTime, 0x01020304u);
    EXPECT_EQ(back.GetId(), tx.GetId());
}

TEST(Transaction, TruncatedBytesThrowTheStreamFailure) {
    const Bytes vch = HexDecode(SampleTransactionHex());
    // The cuts end the data at different places: 1 inside nLockTime, 4 just before it, 40 leaves
    // 55 bytes and so lacks the last byte of the first nValue, and size - 1 leaves a single byte
    // of nVersion.
    for (size_t nCut : {size_t{1}, size_t{4}, size_t{40}, vch.size() - 1}) {
        CDataStream ss(Bytes(vch.begin(), vch.end() - static_cast<std::ptrdiff_t>(nCut)), SERIAL_NETWORK,
                       NETWORK_PROTOCOL_VERSION);
        CTransaction tx;
        EXPECT_THROW(DeserializeFrom(ss, tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION), std::ios_base::failure)
            << nCut;
    }
}

TEST(Transaction, IdIsDoubleSha256OfTheBytesAndIgnoresPenalty) {
    const Bytes vch = HexDecode(SampleTransactionHex());
    unsigned char hash1[SHA256_DIGEST_LENGTH], hash2[SHA256_DIGEST_LENGTH];
    SHA256(vch.data(), vch.size(), hash1);
    SHA256(hash1, sizeof(hash1), hash2);

    CTransaction tx = SampleTransaction();
    EXPECT_EQ(tx.GetId(), uint256(std::span<const unsigned char>(hash2, sizeof(hash2))));

    // The score must change neither the id nor the bytes, yet both copy construction and
    // assignment have to carry it along.
    CTransaction penalised = tx;
    penalised.nPenalty = 100;
    EXPECT_EQ(penalised.nPenalty, 100);
    EXPECT_EQ(penalised.GetId(), tx.GetId());
    EXPECT_EQ(Serialize(penalised, SERIAL_NETWORK), vch);

    CTransaction copy(penalised);
    EXPECT_EQ(copy.nPenalty, 100);
    CTransaction assigned;
    assigned = penalised;
    EXPECT_EQ(assigned.nPenalty, 100);

    // The counter-check: a field that is serialized does change the id. The copy still has the old
    // lock time.
    tx.nLockTime++;
    EXPECT_NE(tx.GetId(), penalised.GetId());
}

TEST(Transaction, NewAndEmptyForms) {
    const CTransaction tx;
    EXPECT_EQ(tx.nVersion, 1);
    EXPECT_TRUE(tx.vin.empty() && tx.vout.empty());
    EXPECT_EQ(tx.nLockTime, 0u);
    EXPECT_EQ(tx.nPenalty, 0);
    // Ten bytes: four of version, one zero count each for inputs and outputs, four of lock time.
    EXPECT_EQ(HexEncode(Serialize(tx, SERIAL_NETWORK)), "01000000000000000000");

    const CTxIn txin;
    EXPECT_TRUE(txin.prevout.IsNull());
    EXPECT_TRUE(txin.scriptSig.empty());
    EXPECT_TRUE(txin.IsFinal());
    const CTxOut txout;
    EXPECT_EQ(txout.nValue, -1);
    EXPECT_TRUE(txout.IsNull());

    CTransaction full = SampleTransaction();
    full.nVersion = 3;
    full.nPenalty = 10;
    full.SetEmpty();
    EXPECT_EQ(full, CTransaction());
    // Tested separately because the equality above would hold with any score.
    EXPECT_EQ(full.nPenalty, 0);
}

TEST(Transaction, CoinbaseIsExactlyOneNullInput) {
    CTransaction tx;
    EXPECT_FALSE(tx.IsCoinbase());
    tx.vin.emplace_back();
    EXPECT_TRUE(tx.IsCoinbase());
    EXPECT_TRUE(tx.IsCoinbaseTx());
    tx.vin.emplace_back();
    EXPECT_FALSE(tx.IsCoinbase());
    tx.vin.resize(1);
    // The hash is still zero, but index 0 makes the outpoint an ordinary one: null needs both
    // parts.
    tx.vin[0].prevout.n = 0;
    EXPECT_FALSE(tx.IsCoinbase());
}

TEST(Transaction, OutPointOrderByHashNumberThenIndex) {
    // The number 1 sits in byte 0, while the other hash has its 1 in byte 31. Comparing from byte
    // 0 upward would reverse the order. The indexes 5 and 0 show that the hash decides first.
    const uint256 hashLow = 1;
    uint256 hashHigh;
    hashHigh.begin()[31] = 1;  // the most significant byte
    EXPECT_LT(COutPoint(hashLow, 5), COutPoint(hashHigh, 0));
    EXPECT_LT(COutPoint(hashLow, 0), COutPoint(hashLow, 1));
    EXPECT_EQ(COutPoint(hashLow, 1), COutPoint(hashLow, 1));
}

TEST(Transaction, MoneyRangeAndValueOut) {
    EXPECT_TRUE(IsMoneyInRange(0));
    EXPECT_TRUE(IsMoneyInRange(MONEY_LIMIT));
    EXPECT_FALSE(IsMoneyInRange(MONEY_LIMIT + 1));
    EXPECT_FALSE(IsMoneyInRange(-1));

    const int64_t nMax = std::numeric_limits<int64_t>::max();
    // The refusals cover both tests in GetValueOut: {MONEY_LIMIT, 1} has valid values and fails
    // only on the sum, while {5, -1} would sum to a valid 4 and fails only on the value itself.
    const struct {
        std::vector<int64_t> vValues;
        int64_t nSum;  // -1: throws
    } cases[] = {
        {{}, 0},
        {{MONEY_LIMIT}, MONEY_LIMIT},
        {{1, 2, 3 * COIN}, 3 + 3 * COIN},
        {{MONEY_LIMIT, MONEY_LIMIT}, -1},
        {{MONEY_LIMIT, 1}, -1},
        {{5, -1}, -1},
        {{MONEY_LIMIT, nMax}, -1},  // would overflow if added before the test
        {{nMax, nMax}, -1},
    };
    for (const auto& c : cases) {
        CTransaction tx;
        for (int64_t n : c.vValues) tx.vout.emplace_back(n, CScript());
        // A returned sum is never negative, so -1 is free to mark the cases that throw.
        if (c.nSum >= 0) {
            EXPECT_EQ(tx.GetValueOut(), c.nSum);
        } else {
            // Caught by hand rather than with EXPECT_THROW so that the message can be compared
            // too.
            try {
                tx.GetValueOut();
                ADD_FAILURE() << "no exception for " << c.vValues.size() << " outputs";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "CTransaction::GetValueOut() : value out of range");
            }
        }
    }
}

TEST(Transaction, TextForms) {
    const CTransaction tx = SampleTransaction();
    EXPECT_EQ(tx.vin[0].prevout.ToString(), "COutPoint(1f1e1d1c1b, 2)");
    EXPECT_EQ(tx.vin[0].ToString(), "CTxIn(COutPoint(1f1e1d1c1b, 2), scriptSig=1, nSequence=305419896)");
    // The 30 characters are 18 for the two opcode names with their blanks and 12 digits of the key
    // hash.
    EXPECT_EQ(tx.vout[0].ToString(), "CTxOut(nValue=1.50000000, scriptPubKey=OP_DUP OP_HASH160 0123456789ab)");
    EXPECT_EQ(tx.vout[1].ToString(), "CTxOut(error)");
    // Five bytes is the longest script refused; the six bytes in the next case are the shortest
    // accepted.
    EXPECT_EQ(CTxOut(42, CScript(HexDecode("0102030405"))).ToString(), "CTxOut(error)");
    EXPECT_EQ(CTxOut(2 * COIN + 7, CScript(HexDecode("76a900000000"))).ToString(),
              "CTxOut(nValue=2.00000007, scriptPubKey=OP_DUP OP_HASH160 0 0 0 0)");

    // A coinbase input shows its script as hex; a final input shows no sequence number; a long
    // script text is cut to 24 characters.
    CTxIn coinbase;
    coinbase.scriptSig = CScript(HexDecode("04ffff001d"));
    EXPECT_EQ(coinbase.ToString(), "CTxIn(COutPoint(0000000000, -1), coinbase 04ffff001d)");
    // Hash 1 is not null although its first ten digits are zeros, so the input takes the scriptSig
    // branch. The cut at 24 leaves six digits of the key hash.
    CTxIn spend(COutPoint(1, 0), CScript(HexDecode("76a914" + strKeyHash + "88ac")));
    EXPECT_EQ(spend.ToString(), "CTxIn(COutPoint(0000000000, 0), scriptSig=OP_DUP OP_HASH160 012345)");

    // Taken from the id itself, so this test checks the layout and leaves the hash value to the id
    // test.
    const std::string strId = tx.GetId().ToHex().substr(0, 10);
    EXPECT_EQ(tx.ToString(), "CTransaction(hash=" + strId + ", ver=1, vin.size=1, vout.size=2, nLockTime=16909060)\n"
                             "    CTxIn(COutPoint(1f1e1d1c1b, 2), scriptSig=1, nSequence=305419896)\n"
                             "    CTxOut(nValue=1.50000000, scriptPubKey=OP_DUP OP_HASH160 0123456789ab)\n"
                             "    CTxOut(error)\n");
}

}  // namespace
