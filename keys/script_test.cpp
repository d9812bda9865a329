/*
 * Pins the byte-level behaviour of CScript and its helpers: how data is pushed, how operations are
 * read back, how signature operations are counted, and how scripts and stack values turn into
 * text. Scripts are built either by appending with the << operator or from literal hex, which can
 * also spell out malformed scripts that appending would not make. Results are compared as bytes,
 * counts or strings. The tests share no state, so they can run in any order, and table rows print
 * their input on failure.
 */
#include "keys/script.h"

#include "core/encoding.h"
#include "core/hex.h"
#include "core/streams.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The decoded bytes become the script itself, not one push of data: "76" gives a script holding
// the single operation OP_DUP.
CScript ScriptFromHex(const std::string& strHex) {
    const Bytes vch = HexDecode(strHex);
    return CScript(vch);
}

Bytes Filled(size_t n, unsigned char c = 0x42) { return Bytes(n, c); }

// The bytes before the data of a push of n bytes.
TEST(ScriptPush, ShortestFormForEveryLengthBoundary) {
    // Each size sits on the edge of a form. Up to 75 the length is itself the opcode; 76 needs 4c
    // plus one length byte, also 4c. Longer lengths are little-endian: 256 is 4d 00 01 and 65536
    // is 4e 00 00 01 00.
    const struct {
        size_t nSize;
        std::string strPrefix;
    } cases[] = {
        {0, "00"},        {1, "01"},          {75, "4b"},         {76, "4c4c"},
        {255, "4cff"},    {256, "4d0001"},    {65535, "4dffff"},  {65536, "4e00000100"},
    };
    for (const auto& c : cases) {
        CScript script;
        script << Filled(c.nSize);
        const Bytes vchPrefix = HexDecode(c.strPrefix);
        // This has to stop the test on failure, because the next check advances an iterator by the
        // prefix size and would run past the end of a shorter script.
        ASSERT_EQ(script.size(), vchPrefix.size() + c.nSize) << c.nSize;
        EXPECT_EQ(Bytes(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(vchPrefix.size())), vchPrefix)
            << c.nSize;

        // Every form decodes back to the same data, in one operation.
        CScript::const_iterator pc = script.begin();
        ScriptOpcode opcode;
        Bytes vchData;
        ASSERT_TRUE(script.ReadOpcode(pc, opcode, vchData)) << c.nSize;
        EXPECT_EQ(vchData, Filled(c.nSize));
        EXPECT_TRUE(pc == script.end());
        EXPECT_TRUE(script.HasOnlyPushes());
    }
}

TEST(ScriptPush, OpcodeOutOfByteRangeThrowsAndLeavesScript) {
    CScript script;
    script << OP_DUP;
    // An integer appended with << is taken as one opcode byte, so 256 and -1 are both out of
    // range. The 0x100u line covers the unsigned argument as well.
    EXPECT_THROW(script << 256, std::runtime_error);
    EXPECT_THROW(script << -1, std::runtime_error);
    EXPECT_THROW(script << 0x100u, std::runtime_error);
    try {
        script << 1000;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CScript::operator<<() : invalid opcode");
    }
    EXPECT_EQ(script, ScriptFromHex("76"));
    // Zero is in range and adds the byte 00, and the script still accepts appends after the
    // rejected ones, ending as 76 00 ac.
    script << 0;
    script << OP_CHECKSIG;
    EXPECT_EQ(script, ScriptFromHex("7600ac"));
}

TEST(ScriptPush, PushStackItemsPushesInOrder) {
    const CScript script = PushStackItems({Bytes{}, Bytes{0x01}, Filled(80, 0xab)});
    CScript expected;
    expected << Bytes{} << Bytes{0x01} << Filled(80, 0xab);
    EXPECT_EQ(script, expected);
    // The empty item becomes 00, the item 0x01 becomes 01 01 rather than the small-number opcode
    // 51, and the 80-byte item starts with 4c.
    EXPECT_EQ(HexEncode(Bytes(script.begin(), script.begin() + 4)), "0001014c");
}

TEST(ScriptDecode, LongerFormsDecodeToTheSameData) {
    // The same two bytes with the length held in the opcode, then in one, two and four
    // little-endian bytes. A reader must accept the longer forms although << doesn't produce them
    // at this size.
    for (const char* pszHex : {"0203ff", "4c0203ff", "4d020003ff", "4e0200000003ff"}) {
        const CScript script = ScriptFromHex(pszHex);
        CScript::const_iterator pc = script.begin();
        ScriptOpcode opcode;
        Bytes vch;
        ASSERT_TRUE(script.ReadOpcode(pc, opcode, vch)) << pszHex;
        EXPECT_EQ(vch, (Bytes{0x03, 0xff})) << pszHex;
        EXPECT_TRUE(pc == script.end()) << pszHex;
    }
}

TEST(ScriptDecode, TruncatedOperationsFailWithInvalidOpcode) {
    // The inputs break off at different points: no length byte after 4c, half a length after 4d,
    // and data that falls short, such as 4e announcing five bytes with four present.
    for (const char* pszHex : {"4c", "4d01", "4e0500000001020304", "030102", "4c05aabb", "4e"}) {
        const CScript script = ScriptFromHex(pszHex);
        CScript::const_iterator pc = script.begin();
        // The opcode and the data start with other values, so the checks below prove that a failed
        // read overwrites both instead of leaving them alone.
        ScriptOpcode opcode = OP_NOP;
        Bytes vch{1, 2, 3};
        EXPECT_FALSE(script.ReadOpcode(pc, opcode, vch)) << pszHex;
        EXPECT_EQ(opcode, OP_INVALIDOPCODE) << pszHex;
        EXPECT_TRUE(vch.empty()) << pszHex;
        EXPECT_FALSE(script.HasOnlyPushes()) << pszHex;
    }
    // The end of the script is a false result too; a non-push opcode carries no data.
    const CScript script = ScriptFromHex("ac");
    CScript::const_iterator pc = script.begin();
    ScriptOpcode opcode;
    Bytes vch{9};
    ASSERT_TRUE(script.ReadOpcode(pc, opcode, vch));
    EXPECT_EQ(opcode, OP_CHECKSIG);
    EXPECT_TRUE(vch.empty());
    // The first read moved pc to the end, so this one has nothing to decode. A caller can't tell
    // the end from a broken operation by the result alone and has to compare pc with end().
    EXPECT_FALSE(script.ReadOpcode(pc, opcode));
    EXPECT_EQ(opcode, OP_INVALIDOPCODE);
}

TEST(ScriptDecode, HasOnlyPushesCountsSmallNumbersAndReserved) {
    EXPECT_TRUE(ScriptFromHex("").HasOnlyPushes());
    // The bytes are OP_0, OP_NEG1, OP_RESERVED, OP_1 and OP_16. The next case adds 61, OP_NOP, the
    // first value above the range that counts as a push.
    EXPECT_TRUE(ScriptFromHex("004f505160").HasOnlyPushes());
    EXPECT_FALSE(ScriptFromHex("0061").HasOnlyPushes());
    EXPECT_FALSE(ScriptFromHex("51ac").HasOnlyPushes());
}

TEST(ScriptForm, IsP2SHNeedsTheExactBytes) {
    // Forty hex digits make the 20 bytes that the length byte 14 announces. The rejected scripts
    // differ by a trailing byte, a longer push form of the same data, a 21-byte push, and another
    // first opcode.
    const std::string strHash(40, '1');
    EXPECT_TRUE(ScriptFromHex("a914" + strHash + "87").IsP2SH());
    EXPECT_FALSE(ScriptFromHex("a914" + strHash + "8700").IsP2SH());
    EXPECT_FALSE(ScriptFromHex("a94c14" + strHash + "87").IsP2SH());
    EXPECT_FALSE(ScriptFromHex("a915" + strHash + "1187").IsP2SH());
    EXPECT_FALSE(ScriptFromHex("aa14" + strHash + "87").IsP2SH());
}

// Accurate counting takes the small-number opcode just before a multisig operation as its key
// count; legacy counting charges 20 whatever precedes it. So ac 52 ae gives 1 + 2 = 3 accurately
// and 1 + 20 = 21 in legacy mode.
TEST(ScriptSigOps, CountsTableAccurateAndLegacy) {
    const struct {
        const char* pszHex;
        unsigned int nAccurate;
        unsigned int nLegacy;
    } cases[] = {
        {"52ae", 2, 20},
        {"60af", 16, 20},
        {"0102ae", 20, 20},  // a push of the number 2 is no small-number opcode
        {"00ae", 20, 20},    // neither is OP_0
        {"ae", 20, 20},
        {"acad", 2, 2},
        {"ac52ae4c", 3, 21},  // a truncated push at the end keeps what came before
        {"ac4c", 1, 1},
        {"02acac", 0, 0},  // the bytes inside a push are data
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const CScript script = ScriptFromHex(c.pszHex);
        EXPECT_EQ(script.GetSigOpCount(true), c.nAccurate) << c.pszHex;
        EXPECT_EQ(script.GetSigOpCount(false), c.nLegacy) << c.pszHex;
    }
}

TEST(ScriptSigOps, PayToScriptHashCountsTheRedeemScript) {
    const Bytes vchKey(33, 0x02);
    CScript redeem;
    redeem << OP_2 << vchKey << vchKey << OP_2 << OP_CHECKMULTISIG;
    const CScript p2sh = ScriptFromHex("a914" + std::string(40, '0') + "87");

    CScript scriptSig;
    // The redeem script goes in as one data item, so its opcodes are not operations of scriptSig.
    // Being the last push, it is what gets counted: OP_2 before OP_CHECKMULTISIG gives 2. The hash
    // in p2sh isn't derived from it, so counting doesn't compare the two.
    scriptSig << OP_0 << Bytes(72, 0x30) << Bytes(redeem.begin(), redeem.end());
    EXPECT_EQ(p2sh.GetSigOpCount(scriptSig), 2u);

    CScript endsInSmallNumber = scriptSig;
    // OP_1 is now the last operation and carries no data bytes, so there is no redeem script left
    // to count.
    endsInSmallNumber << OP_1;
    EXPECT_EQ(p2sh.GetSigOpCount(endsInSmallNumber), 0u);

    CScript withDup;
    // A single operation that isn't a push makes the count zero, even though the redeem script is
    // present.
    withDup << Bytes(redeem.begin(), redeem.end()) << OP_DUP;
    EXPECT_EQ(p2sh.GetSigOpCount(withDup), 0u);

    CScript truncated = scriptSig;
    // Appends the bare byte 4c with no length after it, so reading scriptSig fails at its end and
    // the count falls to zero.
    truncated.push_back(OP_PUSHDATA1);
    EXPECT_EQ(p2sh.GetSigOpCount(truncated), 0u);

    // Any other output script counts itself, accurately, whatever the scriptSig.
    EXPECT_EQ(redeem.GetSigOpCount(scriptSig), 2u);
}

TEST(ScriptRemove, OnlyAtOperationBoundaries) {
    // Matches are tried only where an operation starts. In ab 02 ab01 61 the first ab goes, but
    // the second is data of the two-byte push and stays. An empty pattern removes nothing, and a
    // pattern longer than the script can't match.
    const struct {
        const char* pszScript;
        const char* pszPattern;
        const char* pszResult;
        int nRemoved;
    } cases[] = {
        {"abab01ab", "ab", "01ab", 2},       // the ab inside the push stays
        {"ab02ab0161", "ab", "02ab0161", 1},
        {"61ab61", "ab61", "61", 1},         // removal, then retest at the same place
        {"0161", "61", "0161", 0},           // begins in the middle of an operation
        {"ab4cab", "ab", "4cab", 1},         // stops at the undecodable push
        {"abab", "", "abab", 0},
        {"51", "5151", "51", 0},
    };
    for (const auto& c : cases) {
        CScript script = ScriptFromHex(c.pszScript);
        EXPECT_EQ(script.RemoveOccurrences(ScriptFromHex(c.pszPattern)), c.nRemoved) << c.pszScript;
        EXPECT_EQ(HexEncode(script), c.pszResult) << c.pszScript;
    }
}

TEST(ScriptValues, CastToBool) {
    // A value is false when all its bytes are zero, except that the last may be 80, a negative
    // zero. In 8000 the 80 is not last, so that value is true.
    for (const char* pszHex : {"", "00", "0000", "80", "000080"}) EXPECT_FALSE(CastToBool(HexDecode(pszHex))) << pszHex;
    for (const char* pszHex : {"01", "8000", "008000", "81", "0001"}) EXPECT_TRUE(CastToBool(HexDecode(pszHex))) << pszHex;
}

TEST(ScriptValues, StackValueText) {
    // Values of up to four bytes read as little-endian numbers whose top bit in the last byte is
    // the sign. So ff00 needs its extra byte to mean 255, while 8080 is magnitude 128 with the
    // sign set. Five bytes are shown as hex.
    const struct {
        const char* pszHex;
        const char* pszText;
    } cases[] = {
        {"", "0"},           {"01", "1"},         {"81", "-1"},       {"7f", "127"},
        {"8000", "128"},     {"8080", "-128"},    {"ff00", "255"},    {"0001", "256"},
        {"80", "0"},         {"ffffffff", "-2147483647"},             {"ffffff7f", "2147483647"},
        {"0102030405", "0102030405"},
    };
    for (const auto& c : cases) EXPECT_EQ(StackValueToString(HexDecode(c.pszHex)), c.pszText) << c.pszHex;
}

TEST(ScriptText, OpcodeNames) {
    EXPECT_STREQ(GetOpcodeName(OP_0), "0");
    EXPECT_STREQ(GetOpcodeName(OP_NEG1), "-1");
    EXPECT_STREQ(GetOpcodeName(OP_1), "1");
    EXPECT_STREQ(GetOpcodeName(OP_16), "16");
    EXPECT_STREQ(GetOpcodeName(OP_RESERVED), "OP_RESERVED");
    EXPECT_STREQ(GetOpcodeName(OP_CHECKMULTISIGVERIFY), "OP_CHECKMULTISIGVERIFY");
    EXPECT_STREQ(GetOpcodeName(OP_NOP10), "OP_NOP10");
    EXPECT_STREQ(GetOpcodeName(OP_PUBKEYHASH), "OP_PUBKEYHASH");
    EXPECT_STREQ(GetOpcodeName(OP_PUBKEY), "OP_PUBKEY");
    EXPECT_STREQ(GetOpcodeName(OP_INVALIDOPCODE), "OP_INVALIDOPCODE");
    for (unsigned int n : {0x01u, 0x4bu, 0xbau, 0xf9u, 0xfau, 0xfbu, 0xfcu, 0x100u, 0xffffffffu})
        EXPECT_STREQ(GetOpcodeName(n), "OP_UNKNOWN") << n;
    // Every named value from OP_NOP on reads as its own enumerator in the text form.
    int nNamed = 0;
    for (unsigned int n = 0; n < 256; n++)
        if (std::string(GetOpcodeName(n)) != "OP_UNKNOWN") nNamed++;
    // The terms follow the byte values upward: OP_0, the three length-prefixed pushes, OP_NEG1,
    // OP_RESERVED, OP_1 to OP_16, the run 61 to b9 (89 values), and the three special values at
    // the top, 114 in all. Adding or removing a named opcode changes this sum.
    EXPECT_EQ(nNamed, 1 + 3 + 1 + 1 + 16 + (0xb9 - 0x61 + 1) + 3);
}

TEST(ScriptText, ToString) {
    const std::string strHash = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(ScriptFromHex("76a914" + strHash + "88ac").ToString(),
              "OP_DUP OP_HASH160 " + strHash + " OP_EQUALVERIFY OP_CHECKSIG");
    EXPECT_EQ(ScriptFromHex("").ToString(), "");
    EXPECT_EQ(ScriptFromHex("4c").ToString(), "[error]");
    EXPECT_EQ(ScriptFromHex("614c").ToString(), "OP_NOP [error]");
    // A push of the byte 01 and the opcode 51 both print as 1, so the text can't be turned back
    // into the exact script.
    EXPECT_EQ(ScriptFromHex("004f51010160ba").ToString(), "0 -1 1 1 16 OP_UNKNOWN");
    // Little-endian 81 ff is ff81; dropping the sign bit leaves 7f81, which is 32641.
    EXPECT_EQ(ScriptFromHex("4c0281ff").ToString(), "-32641");
}

TEST(ScriptSerialize, AsAByteVector) {
    const CScript script = ScriptFromHex("76a988ac");
    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    SerializeTo(ss, script, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    // The leading 04 is the byte count, followed by the script bytes unchanged.
    EXPECT_EQ(HexEncode(ss), "0476a988ac");
    CScript back;
    DeserializeFrom(ss, back, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    EXPECT_EQ(back, script);
}

}  // namespace
