/*
 * Runs the template matcher and the functions built on it over hand-made scripts, then checks the
 * script builders byte by byte. TemplateCases supplies rows of matching scripts and near misses,
 * and one test puts each row through MatchScriptTemplate and IsStandard, and the matching ones
 * through ExpectedScriptSigArgs too. The fixture tests use real keys, because there the key ids
 * and encodings matter. Output variables often start with wrong values, so that a function that
 * fails to set or reset them is noticed. The last test covers the order of destinations as map
 * keys.
 */
#include "keys/standard.h"

#include "core/hash.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Fill(size_t n, unsigned char ch) { return Bytes(n, ch); }

// A push of the data in an explicit form, for scripts that do not use the shortest one.
CScript PushData1(const Bytes& vch) {
    // Writes the opcode, a one-byte length and the data, so vch may hold at most 255 bytes.
    CScript script;
    script.push_back(OP_PUSHDATA1);
    script.push_back(static_cast<unsigned char>(vch.size()));
    script.insert(script.end(), vch.begin(), vch.end());
    return script;
}

// nDrop must not exceed the size of the script, or the end iterator would fall before the
// beginning.
CScript Truncate(const CScript& script, size_t nDrop) { return CScript(script.begin(), script.end() - nDrop); }

CScript Concat(CScript a, const CScript& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

CScript P2PKH(const Bytes& vchHash) {
    return CScript() << OP_DUP << OP_HASH160 << vchHash << OP_EQUALVERIFY << OP_CHECKSIG;
}

// Takes opcodes instead of numbers and does not compare them with the key list, so rows can state
// counts that AssignMultisig would never write, such as OP_NEG1 or an n that differs from the
// number of keys.
CScript Multisig(unsigned int nOpM, const std::vector<Bytes>& vKeys, unsigned int nOpN) {
    CScript script;
    script << nOpM;
    for (const Bytes& vch : vKeys) script << vch;
    script << nOpN << OP_CHECKMULTISIG;
    return script;
}

// The matcher judges keys by length alone, so filler bytes will do. The lengths 33 and 120 are the
// two ends of the accepted range, with 65 between them.
const Bytes K1 = Fill(33, 0x02);
const Bytes K2 = Fill(65, 0x04);
const Bytes K3 = Fill(33, 0x03);
const Bytes K4 = Fill(120, 0x05);
const Bytes H20 = Fill(20, 0x11);

struct TemplateCase {
    const char* pszName;
    CScript script;
    bool fMatch;
    OutputScriptType type;  // when fMatch
    ScriptSolutions vSolutions;  // when fMatch
    // Kept apart from fMatch because the two can differ: the 1-of-4 row matches the template but
    // has too many keys to be standard.
    bool fStandard;
    int nSigArgs;  // when fMatch
};

std::vector<TemplateCase> TemplateCases() {
    const CScript p2sh = CScript() << OP_HASH160 << H20 << OP_EQUAL;
    // Many rows sit just beyond a limit: 19 and 21 bytes around the 20-byte hash, 32 and 121
    // around the key range. PUSHDATA1 is accepted for a pubkeyhash, where the data counts, but not
    // for a scripthash, where the exact bytes do. The truncated key row cuts 37 bytes down to 17,
    // which leaves OP_1, the length byte 33 and 15 bytes of key, so reading the push fails.
    return {
        {"p2pkh", P2PKH(H20), true, OUTPUT_PUBKEYHASH, {H20}, true, 2},
        {"p2pkh pushdata1",
         Concat(Concat(CScript() << OP_DUP << OP_HASH160, PushData1(H20)), CScript() << OP_EQUALVERIFY << OP_CHECKSIG),
         true, OUTPUT_PUBKEYHASH, {H20}, true, 2},
        {"p2pkh 19-byte hash", P2PKH(Fill(19, 1)), false, {}, {}, false, 0},
        {"p2pkh 21-byte hash", P2PKH(Fill(21, 1)), false, {}, {}, false, 0},
        {"p2pkh trailing byte", CScript(P2PKH(H20)) << OP_NOP, false, {}, {}, false, 0},
        {"p2pkh truncated", Truncate(P2PKH(H20), 3), false, {}, {}, false, 0},
        {"p2pk 33", CScript() << K1 << OP_CHECKSIG, true, OUTPUT_PUBKEY, {K1}, true, 1},
        {"p2pk 65", CScript() << K2 << OP_CHECKSIG, true, OUTPUT_PUBKEY, {K2}, true, 1},
        {"p2pk 120", CScript() << K4 << OP_CHECKSIG, true, OUTPUT_PUBKEY, {K4}, true, 1},
        {"p2pk 32", CScript() << Fill(32, 2) << OP_CHECKSIG, false, {}, {}, false, 0},
        {"p2pk 121", CScript() << Fill(121, 2) << OP_CHECKSIG, false, {}, {}, false, 0},
        {"p2pk checksigverify", CScript() << K1 << OP_CHECKSIGVERIFY, false, {}, {}, false, 0},
        {"p2sh", p2sh, true, OUTPUT_SCRIPTHASH, {H20}, true, 1},
        {"p2sh 21-byte push", CScript() << OP_HASH160 << Fill(21, 0x11) << OP_EQUAL, false, {}, {}, false, 0},
        {"p2sh pushdata1", Concat(CScript() << OP_HASH160, PushData1(H20)) << OP_EQUAL, false, {}, {}, false, 0},
        {"p2sh extra byte", CScript(p2sh) << OP_NOP, false, {}, {}, false, 0},
        {"1-of-2", Multisig(OP_1, {K1, K2}, OP_2), true, OUTPUT_MULTISIG, {{1}, K1, K2, {2}}, true, 2},
        {"2-of-3", Multisig(OP_2, {K1, K2, K3}, OP_3), true, OUTPUT_MULTISIG, {{2}, K1, K2, K3, {3}}, true, 3},
        {"1-of-3", Multisig(OP_1, {K1, K2, K3}, OP_3), true, OUTPUT_MULTISIG, {{1}, K1, K2, K3, {3}}, true, 2},
        {"3-of-3", Multisig(OP_3, {K1, K2, K3}, OP_3), true, OUTPUT_MULTISIG, {{3}, K1, K2, K3, {3}}, true, 4},
        {"1-of-4", Multisig(OP_1, {K1, K2, K3, K4}, OP_4), true, OUTPUT_MULTISIG, {{1}, K1, K2, K3, K4, {4}}, false, 2},
        {"same key twice", Multisig(OP_1, {K1, K1}, OP_2), true, OUTPUT_MULTISIG, {{1}, K1, K1, {2}},
         true, 2},
        {"m above n", Multisig(OP_2, {K1}, OP_1), false, {}, {}, false, 0},
        {"m zero", Multisig(OP_0, {K1}, OP_1), false, {}, {}, false, 0},
        {"n not key count", Multisig(OP_1, {K1, K2}, OP_3), false, {}, {}, false, 0},
        {"no keys", Multisig(OP_1, {}, OP_1), false, {}, {}, false, 0},
        {"m as OP_NEG1", Multisig(OP_NEG1, {K1}, OP_1), false, {}, {}, false, 0},
        {"m as pushed number", Concat(CScript() << Bytes{1} << K1, CScript() << OP_1 << OP_CHECKMULTISIG), false, {}, {},
         false, 0},
        {"multisig verify", CScript() << OP_1 << K1 << OP_1 << OP_CHECKMULTISIGVERIFY, false, {}, {}, false, 0},
        {"ends inside key list", CScript() << OP_1 << K1 << K2, false, {}, {}, false, 0},
        {"truncated key in list", Truncate(Multisig(OP_1, {K1}, OP_1), 20),
         false, {}, {}, false, 0},
        {"template token in script", CScript() << OP_PUBKEY << OP_CHECKSIG, false, {}, {}, false, 0},
        {"empty", CScript(), false, {}, {}, false, 0},
        {"op_1", CScript() << OP_1, false, {}, {}, false, 0},
    };
}

TEST(StandardTest, MatchesTheTemplatesAndRefusesEverythingElse) {
    for (const TemplateCase& c : TemplateCases()) {
        SCOPED_TRACE(c.pszName);
        OutputScriptType type = OUTPUT_NONSTANDARD;
        // Starts with data no row expects, so anything left over would show in the comparison
        // below.
        ScriptSolutions vSolutions{{9, 9}};
        ASSERT_EQ(MatchScriptTemplate(c.script, type, vSolutions), c.fMatch);
        // Stands before the skip so that rows without a match are also shown to be nonstandard.
        EXPECT_EQ(IsStandard(c.script), c.fStandard);
        // After a failed match the kind and the data have no meaning, so they are not compared.
        if (!c.fMatch) continue;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(vSolutions, c.vSolutions);
        EXPECT_EQ(ExpectedScriptSigArgs(type, vSolutions), c.nSigArgs);
    }
}

TEST(StandardTest, NoMatchLeavesNonstandardAndNoData) {
    OutputScriptType type = OUTPUT_PUBKEY;
    ScriptSolutions vSolutions{{1}};
    // OP_RETURN fits no template at all. A multisig with bad counts would also return false, but
    // with its kind already set, so it would not do here.
    EXPECT_FALSE(MatchScriptTemplate(CScript() << OP_RETURN, type, vSolutions));
    EXPECT_EQ(type, OUTPUT_NONSTANDARD);
    EXPECT_TRUE(vSolutions.empty());
}

TEST(StandardTest, NamesAndExpectedArgsOfOddValues) {
    EXPECT_STREQ(GetOutputTypeName(OUTPUT_NONSTANDARD), "nonstandard");
    EXPECT_STREQ(GetOutputTypeName(OUTPUT_PUBKEY), "pubkey");
    EXPECT_STREQ(GetOutputTypeName(OUTPUT_PUBKEYHASH), "pubkeyhash");
    EXPECT_STREQ(GetOutputTypeName(OUTPUT_SCRIPTHASH), "scripthash");
    EXPECT_STREQ(GetOutputTypeName(OUTPUT_MULTISIG), "multisig");
    // The enum has int as its fixed underlying type, so values outside its list can be cast and
    // passed in legally.
    EXPECT_EQ(GetOutputTypeName(static_cast<OutputScriptType>(5)), nullptr);
    EXPECT_EQ(GetOutputTypeName(static_cast<OutputScriptType>(-1)), nullptr);

    EXPECT_EQ(ExpectedScriptSigArgs(OUTPUT_NONSTANDARD, {}), -1);
    EXPECT_EQ(ExpectedScriptSigArgs(static_cast<OutputScriptType>(7), {{1}}), -1);
    EXPECT_EQ(ExpectedScriptSigArgs(OUTPUT_MULTISIG, {}), -1);
    // The first element should hold the byte m; when it is empty there is nothing to read, and -1
    // comes back before the access.
    EXPECT_EQ(ExpectedScriptSigArgs(OUTPUT_MULTISIG, {{}, K1, {1}}), -1);
    EXPECT_EQ(ExpectedScriptSigArgs(OUTPUT_SCRIPTHASH, {H20}), 1);
}

class DestinationFixture : public ::testing::Test {
protected:
    // key2 is the uncompressed one, so the tests cover both encodings, and with them both push
    // lengths.
    DestinationFixture() {
        key1.MakeNewKey(true);
        key2.MakeNewKey(false);
        key3.MakeNewKey(true);
    }
    static CKeyID Id(const CKey& key) { return key.GetPubKey().ComputeKeyID(); }

    CKey key1, key2, key3;
};

TEST_F(DestinationFixture, DestinationOfEveryKind) {
    const CScript redeem = CScript() << OP_1;
    const CScriptID scriptID(redeem);
    const CScript p2sh = CScript() << OP_HASH160 << Bytes(scriptID.begin(), scriptID.end()) << OP_EQUAL;
    const CKeyID id1 = Id(key1);

    struct Case {
        const char* pszName;
        CScript script;
        CDestination dest;
        OutputScriptType type;
    } cases[] = {
        {"pubkey compressed", CScript() << key1.GetPubKey().Raw() << OP_CHECKSIG, id1, OUTPUT_PUBKEY},
        {"pubkey uncompressed", CScript() << key2.GetPubKey().Raw() << OP_CHECKSIG, Id(key2), OUTPUT_PUBKEY},
        {"pubkeyhash", P2PKH(Bytes(id1.begin(), id1.end())), id1, OUTPUT_PUBKEYHASH},
        {"scripthash", p2sh, scriptID, OUTPUT_SCRIPTHASH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CDestination dest;
        ASSERT_TRUE(DestinationFromScript(c.script, dest));
        EXPECT_EQ(dest, c.dest);

        OutputScriptType type;
        // The old element would remain as a surplus entry if the list were not emptied first.
        std::vector<CDestination> vDest{CNoDestination()};
        int nRequired = -5;
        ASSERT_TRUE(DestinationsFromScript(c.script, type, vDest, nRequired));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(vDest, std::vector<CDestination>{c.dest});
        EXPECT_EQ(nRequired, 1);

        // The standard script of the destination gives the same destination back.
        if (c.type != OUTPUT_PUBKEY) {
            CScript script;
            AssignDestination(script, dest);
            EXPECT_EQ(script, c.script);
        }
    }
}

TEST_F(DestinationFixture, MultisigHasDestinationsButNoSingleDestination) {
    CScript script;
    // key1 is listed twice to show that duplicates are neither refused nor folded together.
    AssignMultisig(script, 2, {key1, key2, key1});

    // Some real destination rather than the empty one, so that both a reset and an overwrite on
    // failure would be seen.
    const CDestination before = CScriptID(uint160(7));
    CDestination dest = before;
    EXPECT_FALSE(DestinationFromScript(script, dest));
    EXPECT_EQ(dest, before);

    OutputScriptType type;
    std::vector<CDestination> vDest;
    int nRequired = 0;
    ASSERT_TRUE(DestinationsFromScript(script, type, vDest, nRequired));
    EXPECT_EQ(type, OUTPUT_MULTISIG);
    EXPECT_EQ(nRequired, 2);
    EXPECT_EQ(vDest, (std::vector<CDestination>{Id(key1), Id(key2), Id(key1)}));
}

TEST_F(DestinationFixture, NonstandardHasNoDestination) {
    const CDestination before = Id(key3);
    CDestination dest = before;
    EXPECT_FALSE(DestinationFromScript(CScript() << OP_1, dest));
    EXPECT_EQ(dest, before);

    // The three outputs start with values that differ from the expected ones, which shows that
    // they are reset although nothing matches.
    OutputScriptType type = OUTPUT_PUBKEY;
    std::vector<CDestination> vDest{before};
    int nRequired = 3;
    EXPECT_FALSE(DestinationsFromScript(CScript() << OP_1, type, vDest, nRequired));
    EXPECT_EQ(type, OUTPUT_NONSTANDARD);
    EXPECT_TRUE(vDest.empty());
    EXPECT_EQ(nRequired, 0);
}

TEST_F(DestinationFixture, StandardScriptsOfDestinations) {
    // Old content that must vanish: for the empty destination the result is an empty script, not
    // the old one left alone.
    CScript script = CScript() << OP_1 << OP_2;
    AssignDestination(script, CNoDestination());
    EXPECT_TRUE(script.empty());

    const CKeyID id = Id(key1);
    script = CScript() << OP_NOP;
    AssignDestination(script, id);
    // OP_DUP, OP_HASH160 and the push length 20 come before the id, and OP_EQUALVERIFY and
    // OP_CHECKSIG after it. Literal bytes check the encoding independently of the stream
    // operators.
    Bytes vchExpected{0x76, 0xa9, 0x14};
    vchExpected.insert(vchExpected.end(), id.begin(), id.end());
    vchExpected.insert(vchExpected.end(), {0x88, 0xac});
    EXPECT_EQ(Bytes(script.begin(), script.end()), vchExpected);

    const CScriptID scriptID(CScript() << OP_2);
    script = CScript() << OP_NOP;
    AssignDestination(script, scriptID);
    vchExpected = {0xa9, 0x14};
    vchExpected.insert(vchExpected.end(), scriptID.begin(), scriptID.end());
    vchExpected.push_back(0x87);
    EXPECT_EQ(Bytes(script.begin(), script.end()), vchExpected);
    EXPECT_TRUE(script.IsP2SH());
}

TEST_F(DestinationFixture, MultisigBuilder) {
    CScript script = CScript() << OP_NOP;
    AssignMultisig(script, 2, {key1, key2});
    const Bytes pub1 = key1.GetPubKey().Raw();
    const Bytes pub2 = key2.GetPubKey().Raw();
    // 0x52 is OP_2, and 33 is the push length of the compressed key; the 65 further down belongs
    // to the uncompressed one.
    Bytes vchExpected{0x52, 33};
    vchExpected.insert(vchExpected.end(), pub1.begin(), pub1.end());
    vchExpected.push_back(65);
    vchExpected.insert(vchExpected.end(), pub2.begin(), pub2.end());
    vchExpected.insert(vchExpected.end(), {0x52, 0xae});
    EXPECT_EQ(Bytes(script.begin(), script.end()), vchExpected);

    // 0 keys and a required count of 0 use OP_0; 16 keys use OP_16.
    AssignMultisig(script, 0, {});
    // Two OP_0 and OP_CHECKMULTISIG. The builder accepts this, although the matcher refuses a
    // script whose counts are 0.
    EXPECT_EQ(Bytes(script.begin(), script.end()), (Bytes{0x00, 0x00, 0xae}));
    const std::vector<CKey> v16(16, key3);
    AssignMultisig(script, 16, v16);
    EXPECT_EQ(script.front(), 0x60);
    // The key count is the last byte but one, just before OP_CHECKMULTISIG. 0x60 is OP_16, the
    // highest small-number opcode.
    EXPECT_EQ(script[script.size() - 2], 0x60);
    OutputScriptType type;
    ScriptSolutions vSolutions;
    EXPECT_TRUE(MatchScriptTemplate(script, type, vSolutions));
    // 16 keys and the two counts. The template has no limit of three keys, so the match succeeds
    // while IsStandard says no.
    EXPECT_EQ(vSolutions.size(), 18u);
    EXPECT_FALSE(IsStandard(script));
}

TEST_F(DestinationFixture, MultisigBuilderRefusesCountsBeyondSixteen) {
    const CScript before = CScript() << OP_NOP;
    const std::vector<CKey> v17(17, key3);
    struct Case {
        int nRequired;
        size_t nKeys;
    } cases[] = {{1, 17}, {17, 17}, {17, 3}, {-1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nRequired);
        CScript script = before;
        try {
            AssignMultisig(script, c.nRequired, std::vector<CKey>(v17.begin(), v17.begin() + c.nKeys));
            // ADD_FAILURE records the failure without throwing or returning, so the check that the
            // script is unchanged still runs.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // Searching backwards from position 0 can find the prefix at the very start or
            // nowhere, so a result of 0 means the message begins with it.
            EXPECT_EQ(std::string(e.what()).rfind("AssignMultisig() : ", 0), 0u) << e.what();
        }
        EXPECT_EQ(script, before);
    }
}

TEST(DestinationTest, MapOrderAndTheEmptyDestination) {
    const CKeyID keyLow(uint160(1));
    const CKeyID keyHigh(uint160(1) << 159);  // the top bit: the last hash byte
    const CScriptID scriptLow(uint160(2));
    const CScriptID scriptHigh(uint160(3) << 100);

    std::map<CDestination, int, CDestinationLess> map;
    // Inserted out of order on purpose, so that the sequence found below comes from the comparison
    // and not from the insertion.
    map[scriptHigh] = 1;
    map[keyHigh] = 2;
    map[CNoDestination()] = 3;
    map[scriptLow] = 4;
    map[keyLow] = 5;
    map[CNoDestination()] = 6;  // equivalent to the first empty one

    std::vector<CDestination> vOrder;
    for (const auto& [dest, n] : map) vOrder.push_back(dest);
    // The kind is compared before the value: the empty destination comes first, then key ids, then
    // script ids. scriptLow with the value 2 therefore follows keyHigh, which is far larger. Five
    // entries from six assignments show that the two empty ones share a place.
    EXPECT_EQ(vOrder, (std::vector<CDestination>{CNoDestination(), keyLow, keyHigh, scriptLow, scriptHigh}));
    // The later assignment overwrote the 3, so looking up another empty destination finds 6.
    EXPECT_EQ(map[CNoDestination()], 6);
}

}  // namespace
