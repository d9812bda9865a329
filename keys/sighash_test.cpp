/*
 * Checks the signature digest, the signature test and the signature cache from the outside.
 * Digests are compared with byte strings assembled by hand and with a second implementation that
 * edits a copy of the transaction and serializes it. The CheckSig tests sign with a fresh key,
 * then vary the signature, key, script, transaction or type one at a time. Each test gets its own
 * data directory and log, but the signature cache belongs to the process: the tests that expect it
 * to start empty need a process in which no earlier test has stored a triple.
 */
#include "keys/sighash.h"

#include "core/datadir.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/options.h"
#include "core/streams.h"
#include "keys/key.h"
#include "tests/support/datadir.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

CScript ScriptFromHex(const std::string& strHex) { return CScript(HexDecode(strHex)); }

// Runs SHA-256 twice straight through OpenSSL, so the hand-built expectations do not lean on the
// project's own Hash256 or serialization.
uint256 HashOfHex(const std::string& strHex) {
    const Bytes vch = HexDecode(strHex);
    unsigned char hash1[SHA256_DIGEST_LENGTH], hash2[SHA256_DIGEST_LENGTH];
    SHA256(vch.data(), vch.size(), hash1);
    SHA256(hash1, sizeof(hash1), hash2);
    return uint256(std::span<const unsigned char>(hash2, sizeof(hash2)));
}

// 33 bytes that no encoded point begins with.
Bytes NoPoint() {
    // The length is that of a compressed public key. Encoded points start with 02, 03 or 04 (06
    // and 07 in the hybrid form), so a first byte of 05 makes loading fail on the form alone.
    Bytes vch(33, 0x01);
    vch[0] = 0x05;
    return vch;
}

// Consecutive bytes starting at c, wrapping after ff: 0x10 gives 10 11 12 up to 2f. A hash whose
// bytes all differ shows up any reversal or shift in the serialized form.
uint256 HashFromByte(unsigned char c) {
    uint256 hash;
    for (size_t i = 0; i < hash.size(); i++) hash.begin()[i] = static_cast<unsigned char>(c + i);
    return hash;
}

// nInputs inputs and nOutputs outputs, every field distinct.
CTransaction MakeTransaction(unsigned int nInputs, unsigned int nOutputs) {
    // Input i spends index i of the hash starting at 0x10 * (i + 1) and has sequence 0x01020300 +
    // i. Output i pays 1000 * (i + 1) to a two-byte script, 5187 for the first and 5287 for the
    // second. The script text stays valid hex for up to nine outputs, because i + 1 must be a
    // single digit.
    CTransaction tx;
    tx.nVersion = 1;
    for (unsigned int i = 0; i < nInputs; i++)
        tx.vin.emplace_back(COutPoint(HashFromByte(static_cast<unsigned char>(0x10 * (i + 1))), i),
                            ScriptFromHex("51"), 0x01020300 + i);
    for (unsigned int i = 0; i < nOutputs; i++)
        tx.vout.emplace_back(1000 * (i + 1), ScriptFromHex("5" + std::to_string(i + 1) + "87"));
    tx.nLockTime = 0x0a0b0c0d;
    return tx;
}

// The copy-and-serialize form of the signature hash, step by step, to compare against.
uint256 ReferenceHash(CScript code, CTransaction tx, unsigned int nIn, int nHashType) {
    code.RemoveOccurrences(CScript() << OP_CODESEPARATOR);
    for (CTxIn& txin : tx.vin) txin.scriptSig.clear();
    tx.vin[nIn].scriptSig = code;
    // The mask keeps the base type only: 0xa3 gives 3 (SINGLE) and 0x1f gives 31, which enters
    // neither branch and so hashes like ALL.
    if ((nHashType & 0x1f) == SIGHASH_NONE) {
        tx.vout.clear();
        for (unsigned int i = 0; i < tx.vin.size(); i++)
            if (i != nIn) tx.vin[i].nSequence = 0;
    } else if ((nHashType & 0x1f) == SIGHASH_SINGLE) {
        // Outputs after nIn are cut off and those before it are blanked rather than removed, so
        // the signed output keeps its index. With nIn 1 of three outputs, two remain: a null one
        // and output 1.
        tx.vout.resize(nIn + 1);
        for (unsigned int i = 0; i < nIn; i++) tx.vout[i].SetNull();
        for (unsigned int i = 0; i < tx.vin.size(); i++)
            if (i != nIn) tx.vin[i].nSequence = 0;
    }
    // Has to come last: the steps above address inputs and outputs by nIn, and afterwards the
    // signed input sits at index 0.
    if (nHashType & SIGHASH_ANYONECANPAY) {
        tx.vin[0] = tx.vin[nIn];
        tx.vin.resize(1);
    }
    CDataStream ss(SERIAL_HASH, 0);
    SerializeTo(ss, tx, SERIAL_HASH, 0);
    // The whole type goes in as four little-endian bytes, so 0x103 is hashed as 03010000 although
    // it edits the copy just as 3 does.
    SerializeTo(ss, static_cast<int32_t>(nHashType), SERIAL_HASH, 0);
    return Hash256(ss);
}

// A data directory of its own, so the "ERROR:" lines can be read back from "debug.log".
class SigHashTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    std::string Log() const { return dir.Log(); }
};

TEST_F(SigHashTest, HandBuiltBytesForAllAndForSingleAnyoneCanPay) {
    const CScript code = ScriptFromHex("76a988ac");
    CTransaction tx = MakeTransaction(1, 1);
    const std::string strVersion = "01000000", strLockTime = "0d0c0b0a";
    // The layout is previous hash, previous index, script length and script, then sequence, with
    // integers little-endian: 0x01020300 becomes 00030201. The script in the input's place is
    // code, not the 51 that MakeTransaction put there.
    const std::string strIn0 = HexEncode(HashFromByte(0x10)) + "00000000" + "0476a988ac" + "00030201";
    // 1000 is 0x3e8, hence e803 and six zero bytes, followed by the script length 02 and the
    // script 5187.
    const std::string strOut0 = "e803000000000000" "025187";
    EXPECT_EQ(SignatureHash(code, tx, 0, SIGHASH_ALL),
              HashOfHex(strVersion + "01" + strIn0 + "01" + strOut0 + strLockTime + "01000000"));

    // Input 1 of two, SINGLE with ANYONECANPAY: that input alone, output 0 blanked, output 1.
    tx = MakeTransaction(2, 3);
    const std::string strIn1 = HexEncode(HashFromByte(0x20)) + "01000000" + "0476a988ac" + "01030201";
    // A blanked output has value -1, eight ff bytes, and an empty script, whose length byte is 00.
    const std::string strNull = "ffffffffffffffff" "00";
    const std::string strOut1 = "d007000000000000" "025287";
    EXPECT_EQ(SignatureHash(code, tx, 1, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY),
              HashOfHex(strVersion + "01" + strIn1 + "02" + strNull + strOut1 + strLockTime + "83000000"));
    EXPECT_TRUE(Log().empty());
}

TEST_F(SigHashTest, EveryHashTypeMatchesTheModifiedCopy) {
    const CTransaction tx = MakeTransaction(3, 3);
    // The ab bytes at the start and after a9 are opcodes and go; the ab inside the two-byte push
    // 0201ab is data and stays. What is hashed is 76a90201ab88ac.
    const CScript code = ScriptFromHex("ab76a9ab0201ab88ac");
    // The list covers each named base type, with and without the 0x80 flag, the unnamed bases 0, 4
    // and 31, the ignored bits 0x20 and 0x40, and a value wider than one byte. Three outputs for
    // three inputs keep SINGLE in range throughout.
    for (int nHashType : {0, 1, 2, 3, 4, 0x1f, 0x21, 0x41, 0x80, 0x81, 0x82, 0x83, 0xa3, 0xff, 0x103})
        for (unsigned int nIn = 0; nIn < tx.vin.size(); nIn++)
            EXPECT_EQ(SignatureHash(code, tx, nIn, nHashType), ReferenceHash(code, tx, nIn, nHashType))
                << nHashType << " " << nIn;
}

// What each type commits to, told by which changes of the transaction move the digest.
TEST_F(SigHashTest, WhatEachTypeSigns) {
    const CScript code = ScriptFromHex("51");
    const CTransaction tx = MakeTransaction(3, 3);
    struct Change {
        const char* pszName;
        void (*apply)(CTransaction&);
    };
    // The order here is the column order of fMoves below; a change added or moved in one table
    // needs the same in the other.
    const Change changes[] = {
        {"output 0", [](CTransaction& t) { t.vout[0].nValue++; }},
        {"output 1", [](CTransaction& t) { t.vout[1].scriptPubKey << OP_NOP; }},
        {"output 2", [](CTransaction& t) { t.vout[2].nValue++; }},
        {"own sequence", [](CTransaction& t) { t.vin[1].nSequence++; }},
        {"other sequence", [](CTransaction& t) { t.vin[0].nSequence++; }},
        {"other prevout", [](CTransaction& t) { t.vin[2].prevout.n++; }},
        {"other scriptSig", [](CTransaction& t) { t.vin[0].scriptSig << OP_NOP; }},
        {"lock time", [](CTransaction& t) { t.nLockTime++; }},
    };
    // For input 1: whether each change above moves the digest.
    const struct {
        // Input 1 is the one signed, so "output 1" is the output SINGLE keeps, and inputs 0 and 2
        // are the others. The scriptSig column is false in each row, as the other inputs' scripts
        // are emptied before hashing.
        int nHashType;
        bool fMoves[8];
    } cases[] = {
        {SIGHASH_ALL, {true, true, true, true, true, true, false, true}},
        {SIGHASH_NONE, {false, false, false, true, false, true, false, true}},
        {SIGHASH_SINGLE, {false, true, false, true, false, true, false, true}},
        {SIGHASH_ALL | SIGHASH_ANYONECANPAY, {true, true, true, true, false, false, false, true}},
        {SIGHASH_NONE | SIGHASH_ANYONECANPAY, {false, false, false, true, false, false, false, true}},
        {SIGHASH_SINGLE | SIGHASH_ANYONECANPAY, {false, true, false, true, false, false, false, true}},
    };
    for (const auto& c : cases) {
        const uint256 hashBase = SignatureHash(code, tx, 1, c.nHashType);
        for (size_t i = 0; i < std::size(changes); i++) {
            // A new copy for each change, so that a moved digest can be put down to that change
            // alone.
            CTransaction changed = tx;
            changes[i].apply(changed);
            EXPECT_EQ(SignatureHash(code, changed, 1, c.nHashType) != hashBase, c.fMoves[i])
                << "type " << c.nHashType << ", " << changes[i].pszName;
        }
    }
    // The full type value is hashed: 0x21 signs like ALL but is a different digest.
    EXPECT_NE(SignatureHash(code, tx, 1, 0x21), SignatureHash(code, tx, 1, SIGHASH_ALL));
    EXPECT_EQ(SignatureHash(code, tx, 1, 0x21), ReferenceHash(code, tx, 1, 0x21));
}

TEST_F(SigHashTest, CodeSeparatorsRemovedOnlyAsOpcodes) {
    const CTransaction tx = MakeTransaction(1, 1);
    // Separators at the start, and two in a row at the end, all disappear: ab51abab hashes as 51.
    EXPECT_EQ(SignatureHash(ScriptFromHex("ab51abab"), tx, 0, SIGHASH_ALL),
              SignatureHash(ScriptFromHex("51"), tx, 0, SIGHASH_ALL));
    // The ab inside the push stays and is hashed.
    EXPECT_EQ(SignatureHash(ScriptFromHex("ab01ab51"), tx, 0, SIGHASH_ALL),
              SignatureHash(ScriptFromHex("01ab51"), tx, 0, SIGHASH_ALL));
    EXPECT_NE(SignatureHash(ScriptFromHex("01ab51"), tx, 0, SIGHASH_ALL),
              SignatureHash(ScriptFromHex("51"), tx, 0, SIGHASH_ALL));
}

TEST_F(SigHashTest, OutOfRangeGivesTheValueOneAndLogs) {
    const CScript code = ScriptFromHex("51");
    // Two inputs but one output: index 2 is out of range for inputs, while index 1 is a valid
    // input that has no output of its own.
    const CTransaction tx = MakeTransaction(2, 1);
    // The number is stored low byte first, which is why the 1 is found at byte 0.
    const uint256 hashOne = 1;
    EXPECT_EQ(hashOne.begin()[0], 1);

    EXPECT_EQ(SignatureHash(code, tx, 2, SIGHASH_ALL), hashOne);
    // The log accumulates over the test, so each later comparison repeats the lines already
    // expected.
    EXPECT_EQ(Log(), "ERROR: SignatureHash() : nIn=2 out of range\n");

    EXPECT_EQ(SignatureHash(code, tx, 1, SIGHASH_SINGLE), hashOne);
    // ANYONECANPAY changes nothing here: the output check uses the input's index in the full
    // transaction, not its place after the others are dropped.
    EXPECT_EQ(SignatureHash(code, tx, 1, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY), hashOne);
    EXPECT_EQ(Log(), "ERROR: SignatureHash() : nIn=2 out of range\n"
                     "ERROR: SignatureHash() : nOut=1 out of range\n"
                     "ERROR: SignatureHash() : nOut=1 out of range\n");

    // Input 0 has its output: a real digest over one output, no log line.
    EXPECT_EQ(SignatureHash(code, tx, 0, SIGHASH_SINGLE), ReferenceHash(code, tx, 0, SIGHASH_SINGLE));
    EXPECT_NE(SignatureHash(code, tx, 0, SIGHASH_SINGLE), hashOne);
    // NONE and ALL need no output at the index.
    EXPECT_NE(SignatureHash(code, tx, 1, SIGHASH_NONE), hashOne);
    EXPECT_NE(SignatureHash(code, tx, 1, SIGHASH_ALL), hashOne);
    EXPECT_EQ(Log(), "ERROR: SignatureHash() : nIn=2 out of range\n"
                     "ERROR: SignatureHash() : nOut=1 out of range\n"
                     "ERROR: SignatureHash() : nOut=1 out of range\n");
}

// A key, a transaction and a signature of its input 0 with SIGHASH_ALL.
class CheckSigTest : public SigHashTest {
protected:
    CKey key;
    Bytes vchPubKey;
    // With two inputs and one output, input 1 is valid for ALL but falls in the value-one case for
    // SINGLE.
    CTransaction tx = MakeTransaction(2, 1);
    CScript code = ScriptFromHex("76a988ac");

    void SetUp() override {
        SigHashTest::SetUp();
        key.MakeNewKey(true);
        vchPubKey = key.GetPubKey().Raw();
    }

    Bytes Sign(unsigned int nIn, int nHashType) const {
        Bytes vchSig;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(key.Sign(SignatureHash(code, tx, nIn, nHashType), vchSig));
        vchSig.push_back(static_cast<unsigned char>(nHashType));
        return vchSig;
    }
};

TEST_F(CheckSigTest, SignatureAndHashTypeRules) {
    const Bytes vchSig = Sign(0, SIGHASH_ALL);
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, code, tx, 0, 0));
    // The call before it has stored this triple, so this one may be answered from the cache; the
    // comparison of the type with the signature's last byte applies all the same.
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, code, tx, 0, SIGHASH_ALL));
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, code, tx, 0, SIGHASH_NONE));
    EXPECT_FALSE(CheckSig(Bytes(), vchPubKey, code, tx, 0, 0));
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, code, tx, 1, 0));            // another input
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, ScriptFromHex("51"), tx, 0, 0));  // another code

    CKey other;
    other.MakeNewKey(false);
    EXPECT_FALSE(CheckSig(vchSig, other.GetPubKey().Raw(), code, tx, 0, 0));
    EXPECT_FALSE(CheckSig(vchSig, NoPoint(), code, tx, 0, 0));
    EXPECT_FALSE(CheckSig(vchSig, Bytes(), code, tx, 0, 0));

    CTransaction changed = tx;
    changed.vout[0].nValue++;
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, code, changed, 0, 0));

    // The type byte of a 0x81 signature: refused when 1 is asked for, used when 0 is.
    const Bytes vchSig81 = Sign(0, SIGHASH_ALL | SIGHASH_ANYONECANPAY);
    EXPECT_FALSE(CheckSig(vchSig81, vchPubKey, code, tx, 0, SIGHASH_ALL));
    EXPECT_TRUE(CheckSig(vchSig81, vchPubKey, code, tx, 0, 0));
    EXPECT_TRUE(CheckSig(vchSig81, vchPubKey, code, tx, 0, 0x81));
    // With ANYONECANPAY another input may be added without breaking the signature.
    changed = tx;
    // The 0x81 digest contains input 0 alone, so a third input leaves it as it was. The plain ALL
    // digest lists every input and changes.
    changed.vin.emplace_back(COutPoint(HashFromByte(0x77), 9));
    EXPECT_TRUE(CheckSig(vchSig81, vchPubKey, code, changed, 0, 0));
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, code, changed, 0, 0));
}

// Only strict DER verifies: the same r and s in a looser encoding are refused.
TEST_F(CheckSigTest, LooseDerEncodingsAreRefused) {
    const Bytes vchSig = Sign(0, SIGHASH_ALL);
    ASSERT_TRUE(CheckSig(vchSig, vchPubKey, code, tx, 0, 0));
    ASSERT_EQ(vchSig[0], 0x30);
    // The length byte leaves out the tag, itself and the trailing hash type: a 71-byte vchSig has
    // 68 (0x44) here.
    ASSERT_EQ(vchSig[1], vchSig.size() - 3);  // sequence, length, ..., hash type
    ASSERT_EQ(vchSig[2], 0x02);
    const Bytes vchDer(vchSig.begin(), vchSig.end() - 1);

    // r padded with one more zero byte: both lengths grow by one.
    Bytes vchPaddedR = vchDer;
    // Offsets 0 to 3 hold the sequence tag, its length, the integer tag and r's length, so r
    // begins at offset 4. A leading zero leaves its value unchanged.
    vchPaddedR.insert(vchPaddedR.begin() + 4, 0x00);
    vchPaddedR[1]++;
    vchPaddedR[3]++;
    // The sequence's length in the long form.
    Bytes vchLongLength = vchDer;
    // 0x81 announces that one length byte follows, so 30 44 turns into 30 81 44 with the same
    // meaning in looser encodings.
    vchLongLength.insert(vchLongLength.begin() + 1, 0x81);

    struct Case {
        const char* pszName;
        Bytes vchDer;
    };
    const Case vCases[] = {
        {"padded r", vchPaddedR},
        {"a byte after the sequence", [&] {
             Bytes vch = vchDer;
             vch.push_back(0x00);
             return vch;
         }()},
        {"long-form length", vchLongLength},
    };
    for (const Case& c : vCases) {
        Bytes vchLoose = c.vchDer;
        vchLoose.push_back(SIGHASH_ALL);
        // The strict form was cached above, but entries are compared byte by byte, so a loose form
        // misses it and has to be verified.
        EXPECT_FALSE(CheckSig(vchLoose, vchPubKey, code, tx, 0, 0)) << c.pszName;
        // Asks the key directly, which shows that the refusal comes from the signature encoding
        // and not from the handling of the type byte.
        EXPECT_FALSE(key.Verify(SignatureHash(code, tx, 0, SIGHASH_ALL), c.vchDer)) << c.pszName;
    }
}

TEST_F(CheckSigTest, SignatureOverTheValueOnePassesForAnOutOfRangeInput) {
    Bytes vchSig;
    // Signs the number 1 itself, with no transaction behind it. As inputs 2 and 7 are both out of
    // range and share that digest, one signature fits both.
    ASSERT_TRUE(key.Sign(uint256(1), vchSig));
    vchSig.push_back(SIGHASH_ALL);
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, code, tx, 2, 0));
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, code, tx, 7, 0));
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, code, tx, 0, 0));

    // SINGLE for input 1 of a transaction with one output hashes to the same value.
    vchSig.back() = SIGHASH_SINGLE;
    // Only the type byte was replaced, not the signature: the digest is the number 1 whatever the
    // type, so the same r and s still verify.
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, code, tx, 1, 0));
    EXPECT_NE(Log().find("ERROR: SignatureHash() : nOut=1 out of range\n"), std::string::npos);
}

TEST_F(CheckSigTest, CacheAnswersRepeatedChecksAndHoldsOnlySuccesses) {
    CSigCache& cache = GetSignatureCache();
    // The counts below are absolute, so the test stops here if something is already cached.
    ASSERT_EQ(cache.Size(), 0u);
    Bytes vchSig = Sign(0, SIGHASH_ALL);
    const uint256 hash = SignatureHash(code, tx, 0, SIGHASH_ALL);
    const Bytes vchBare(vchSig.begin(), vchSig.end() - 1);

    EXPECT_FALSE(CheckSig(vchSig, NoPoint(), code, tx, 0, 0));
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, code, tx, 1, 0));
    EXPECT_EQ(cache.Size(), 0u);

    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, code, tx, 0, 0));
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_TRUE(cache.Contains(hash, vchBare, vchPubKey));
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, code, tx, 0, 0));
    EXPECT_EQ(cache.Size(), 1u);

    // An entry answers without the key: these key bytes would not even load.
    const Bytes vchNoPoint = NoPoint();
    EXPECT_FALSE(CheckSig(vchSig, vchNoPoint, code, tx, 0, 0));
    // Add stores what it is given without verifying it. The identical call failed just before, so
    // the success that follows can only come from this entry.
    cache.Add(hash, vchBare, vchNoPoint);
    EXPECT_TRUE(CheckSig(vchSig, vchNoPoint, code, tx, 0, 0));
    // The entry is the exact triple: another hash type or another signature misses it.
    EXPECT_FALSE(cache.Contains(hash, vchSig, vchPubKey));
    // Type 0x21 gives another digest, so the planted entry is missed, and the key bytes then fail
    // to load.
    vchSig.back() = SIGHASH_ALL | 0x20;
    EXPECT_FALSE(CheckSig(vchSig, vchNoPoint, code, tx, 0, 0));
}

TEST_F(CheckSigTest, CacheSizeOption) {
    CSigCache& cache = GetSignatureCache();
    SetOption("-maxsigcachesize", "0");
    // A limit of 0 turns off storing, not checking: valid signatures still pass.
    EXPECT_TRUE(CheckSig(Sign(0, SIGHASH_ALL), vchPubKey, code, tx, 0, 0));
    EXPECT_TRUE(CheckSig(Sign(1, SIGHASH_ALL), vchPubKey, code, tx, 1, 0));
    cache.Add(uint256(5), Bytes{1}, Bytes{2});
    EXPECT_EQ(cache.Size(), 0u);

    SetOption("-maxsigcachesize", "-3");
    cache.Add(uint256(5), Bytes{1}, Bytes{2});
    EXPECT_EQ(cache.Size(), 0u);

    // With 1, an insertion first evicts down to one entry: never more than two.
    SetOption("-maxsigcachesize", "1");
    // The size goes 1, 2, then stays at 2: with two held, one is evicted to get down to the limit
    // before the new one goes in. Eviction precedes insertion, so the newest entry is present
    // after each call.
    for (int i = 0; i < 20; i++) {
        cache.Add(HashFromByte(static_cast<unsigned char>(i)), Bytes{1}, Bytes{2});
        EXPECT_LE(cache.Size(), 2u);
        EXPECT_TRUE(cache.Contains(HashFromByte(static_cast<unsigned char>(i)), Bytes{1}, Bytes{2}));
    }
    EXPECT_EQ(cache.Size(), 2u);

    SetOption("-maxsigcachesize", "10");
    for (int i = 0; i < 50; i++) cache.Add(HashFromByte(static_cast<unsigned char>(100 + i)), Bytes{}, Bytes{});
    // Fifty different hashes are far more than fit, so the size settles at limit + 1, here 11.
    EXPECT_EQ(cache.Size(), 11u);
}

// Validating threads check and insert while another thread rewrites the cache limit.
TEST_F(CheckSigTest, ConcurrentChecksAndOptionWrites) {
    const Bytes vchSig0 = Sign(0, SIGHASH_ALL);
    const Bytes vchSig1 = Sign(1, SIGHASH_ALL);
    SetOption("-maxsigcachesize", "3");
    std::atomic<bool> fFailed{false};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; t++) {
        vThreads.emplace_back([&, t] {
            for (int i = 0; i < 50; i++) {
                // The result must not depend on the limit of the moment: a triple that was evicted
                // or not stored is verified again.
                if (!CheckSig(t % 2 ? vchSig1 : vchSig0, vchPubKey, code, tx, t % 2, 0)) fFailed = true;
                // t * 50 + i runs from 0 to 199, so it fits in a byte and no two insertions share
                // a hash.
                GetSignatureCache().Add(HashFromByte(static_cast<unsigned char>(t * 50 + i)), Bytes{}, Bytes{});
            }
        });
    }
    vThreads.emplace_back([] {
        for (int i = 0; i < 200; i++) SetOption("-maxsigcachesize", std::to_string(i % 7));
        SetOption("-maxsigcachesize", "3");
    });
    // Joined before the flag is read and before the locals that the threads hold by reference go
    // away.
    for (std::thread& thread : vThreads) thread.join();
    EXPECT_FALSE(fFailed);
    // The limit peaks at 6, which allows 7 entries. Setting it back to 3 removes nothing by
    // itself, since eviction happens only inside Add; hence the bound is 7 and not 4.
    EXPECT_LE(GetSignatureCache().Size(), 7u);
}

}  // namespace
