/*
 * Signs and merges the input scripts of a small spending transaction, then checks them in two
 * ways: by running them through the script verifier and by taking apart the items they push. Fund
 * has to run before signing, because it builds txFrom and txTo around the output script under test
 * and the signatures commit to that txTo. SignInput writes its result into the transaction it is
 * given, while MergeSignatures takes two candidate scripts and returns a new one. The keys and
 * redeem scripts put into a store decide how far signing gets. Repeated signatures by one key
 * differ, so expectations rest on order, emptiness and verification.
 */
#include "keys/sign.h"

#include "keys/verify.h"
#include "tests/support/keys/testkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace {

using testkeys::NewKey;

using Bytes = std::vector<unsigned char>;

CScript Multisig(int nRequired, const std::vector<CKey>& vKeys) {
    CScript script;
    AssignMultisig(script, nRequired, vKeys);
    return script;
}

CScript PayTo(const CDestination& dest) {
    CScript script;
    AssignDestination(script, dest);
    return script;
}

// The items an input script pushes.
ScriptStack Items(const CScript& scriptSig) {
    ScriptStack stack;
    // An empty transaction is enough here, since a script that merely pushes data never reaches a
    // signature check. A script that fails to run is reported as a test failure, but the stack
    // built so far is still returned.
    EXPECT_TRUE(ExecuteScript(stack, scriptSig, CTransaction(), 0, 0));
    return stack;
}

Bytes Raw(const CScript& script) { return Bytes(script.begin(), script.end()); }

// Keys 0 to 2 compressed, key 3 uncompressed; a funding transaction with one output per script
// under test and a spending transaction with one input for it.
class SignFixture : public ::testing::Test {
protected:
    SignFixture() : vKeys{NewKey(true), NewKey(true), NewKey(true), NewKey(false)} {}

    CKeyID Id(size_t i) const { return vKeys[i].GetPubKey().ComputeKeyID(); }
    Bytes Pub(size_t i) const { return vKeys[i].GetPubKey().Raw(); }

    // A store holding the listed keys and scripts.
    std::unique_ptr<CBasicKeyStore> Store(std::initializer_list<size_t> keys, std::initializer_list<CScript> scripts = {}) {
        auto store = std::make_unique<CBasicKeyStore>();
        for (size_t i : keys) EXPECT_TRUE(store->AddKey(vKeys[i]));
        for (const CScript& script : scripts) EXPECT_TRUE(store->AddCScript(script));
        return store;
    }

    // txFrom pays 1 coin to scriptPubKey in output 1 (output 0 is someone else's); input 1 of txTo
    // spends it.
    void Fund(const CScript& scriptPubKey) {
        // Both transactions start afresh, so a loop over cases carries no input script or extra
        // output from one case into the next.
        txFrom = CTransaction();
        txFrom.vin.emplace_back(COutPoint(uint256(42), 0));
        txFrom.vout.emplace_back(5, CScript() << OP_1);
        txFrom.vout.emplace_back(100000000, scriptPubKey);
        txTo = CTransaction();
        txTo.vin.emplace_back(COutPoint(uint256(7), 3));
        // GetId covers the outputs of txFrom, so they must all be in place before this line; an
        // output added later would change the id and break the link between the two transactions.
        txTo.vin.emplace_back(COutPoint(txFrom.GetId(), 1));
        // Two outputs are needed because SIGHASH_SINGLE signs the output whose index equals that
        // of the input, and the input under test has index 1.
        txTo.vout.emplace_back(90000000, PayTo(Id(2)));
        txTo.vout.emplace_back(1000000, PayTo(Id(1)));
    }

    bool Verifies(const CScript& scriptSig, const CScript& scriptPubKey) const {
        // The final 0 does not tie the check to one hash type: SignatureCarriesItsHashType passes
        // NONE and SINGLE signatures through here.
        return VerifyScriptPair(scriptSig, scriptPubKey, txTo, 1, true, 0);
    }

    // A signature of txTo's input 1 by key i, for code, with the hash-type byte.
    Bytes Sig(size_t i, const CScript& code, int nHashType = SIGHASH_ALL) const {
        // The full nHashType goes into the hash, while one byte of it is appended to the
        // signature. The code argument must be the script the verifier will hash: the output
        // script itself, or the redeem script for pay-to-script-hash.
        Bytes vchSig;
        EXPECT_TRUE(vKeys[i].Sign(SignatureHash(code, txTo, 1, nHashType), vchSig));
        vchSig.push_back(static_cast<unsigned char>(nHashType));
        return vchSig;
    }

    std::vector<CKey> vKeys;
    CTransaction txFrom;
    CTransaction txTo;
};

// Signs one input per case with just enough or more than enough keys, then checks which keys
// signed and in what order, which verification alone would not tell.
TEST_F(SignFixture, SignsEveryStandardTemplate) {
    const CScript ms1of2 = Multisig(1, {vKeys[0], vKeys[1]});
    const CScript ms2of3 = Multisig(2, {vKeys[0], vKeys[1], vKeys[2]});
    const CScript redeemPkh = PayTo(Id(3));

    struct Case {
        const char* pszName;
        CScript scriptPubKey;
        std::unique_ptr<CBasicKeyStore> store;
        std::vector<size_t> vSigners;  // keys whose signatures the scriptSig holds, in order
        std::vector<Bytes> vTail;      // items after the signatures
        bool fLeadingZero;             // the extra multisig item first
    };
    // Where more keys are held than needed, signing stops at the required count and takes the keys
    // in script order: the 1-of-2 with keys 0 and 1 expects a signature by key 0 alone, and the
    // 2-of-3 with all keys expects 0 and 1.
    Case cases[] = {
        {"pubkey", CScript() << Pub(0) << OP_CHECKSIG, Store({0}), {0}, {}, false},
        {"pubkey uncompressed", CScript() << Pub(3) << OP_CHECKSIG, Store({3}), {3}, {}, false},
        {"pubkeyhash", PayTo(Id(0)), Store({0, 1}), {0}, {Pub(0)}, false},
        {"pubkeyhash uncompressed", PayTo(Id(3)), Store({3}), {3}, {Pub(3)}, false},
        {"multisig 1-of-2, second key held", ms1of2, Store({1}), {1}, {}, true},
        {"multisig 1-of-2, both held", ms1of2, Store({0, 1}), {0}, {}, true},
        {"multisig 2-of-3, keys 1 and 3 held", ms2of3, Store({0, 2}), {0, 2}, {}, true},
        {"multisig 2-of-3, all held", ms2of3, Store({0, 1, 2}), {0, 1}, {}, true},
        {"scripthash over 2-of-3", PayTo(CScriptID(ms2of3)), Store({1, 2}, {ms2of3}), {1, 2}, {Raw(ms2of3)}, true},
        {"scripthash over pubkeyhash", PayTo(CScriptID(redeemPkh)), Store({3}, {redeemPkh}), {3},
         {Pub(3), Raw(redeemPkh)}, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Fund(c.scriptPubKey);
        // This overload gets the funding transaction and not the output script, so the script has
        // to be found through the outpoint of input 1.
        ASSERT_TRUE(SignInput(*c.store, txFrom, txTo, 1, SIGHASH_ALL));
        EXPECT_TRUE(txTo.vin[0].scriptSig.empty());
        EXPECT_TRUE(Verifies(txTo.vin[1].scriptSig, c.scriptPubKey));
        EXPECT_TRUE(VerifySignature(txFrom, txTo, 1, true, 0));

        const ScriptStack vItems = Items(txTo.vin[1].scriptSig);
        // For the scripthash over 2-of-3 this is 1 + 2 + 1 = 4: the empty item, two signatures and
        // the redeem script. It is an ASSERT because the indexing below relies on the count.
        ASSERT_EQ(vItems.size(), (c.fLeadingZero ? 1 : 0) + c.vSigners.size() + c.vTail.size());
        size_t nPos = 0;
        if (c.fLeadingZero) {
            // OP_CHECKMULTISIG pops one item more than its signatures and keys, and an empty item
            // fills that place.
            EXPECT_TRUE(vItems[nPos++].empty());
        }
        for (size_t nSigner : c.vSigners) {
            const Bytes& vchSig = vItems[nPos++];
            ASSERT_FALSE(vchSig.empty());
            EXPECT_EQ(vchSig.back(), SIGHASH_ALL);
            // The last byte is the hash type, which is not part of the signature that CKey::Verify
            // takes.
            const Bytes vchDer(vchSig.begin(), vchSig.end() - 1);
            // Under pay-to-script-hash the signature commits to the redeem script, which is the
            // last tail item; otherwise it commits to the output script.
            const CScript code = c.scriptPubKey.IsP2SH() ? CScript(c.vTail.back()) : c.scriptPubKey;
            // Checking against one named key is stricter than Verifies: a 1-of-2 would verify with
            // a signature by either key.
            EXPECT_TRUE(vKeys[nSigner].Verify(SignatureHash(code, txTo, 1, SIGHASH_ALL), vchDer)) << nSigner;
        }
        for (const Bytes& vchTail : c.vTail) EXPECT_EQ(vItems[nPos++], vchTail);
    }
}

TEST_F(SignFixture, SignatureCarriesItsHashType) {
    const CScript scriptPubKey = PayTo(Id(0));
    const auto store = Store({0});
    // The int cast gives both list elements the same type, which the deduction of the initializer
    // list needs.
    for (int nHashType : {int(SIGHASH_NONE), SIGHASH_SINGLE | SIGHASH_ANYONECANPAY}) {
        SCOPED_TRACE(nHashType);
        Fund(scriptPubKey);
        ASSERT_TRUE(SignInput(*store, scriptPubKey, txTo, 1, nHashType));
        // The stored byte is unsigned and widens to int, so a type with the ANYONECANPAY bit,
        // 0x80, compares equal without turning negative.
        EXPECT_EQ(Items(txTo.vin[1].scriptSig).front().back(), nHashType);
        // NONE and SINGLE leave the outputs after the input's own free to change.
        txTo.vout.emplace_back(1, CScript() << OP_2);
        EXPECT_TRUE(Verifies(txTo.vin[1].scriptSig, scriptPubKey));
    }

    // Only the low 8 bits are written, so a signature over a wider type cannot verify.
    Fund(scriptPubKey);
    // The hash is made over 0x101 but the byte written is 0x01, so the verifier hashes a different
    // type and the check fails. SignInput reports false, yet the signature and the public key stay
    // in the input script.
    EXPECT_FALSE(SignInput(*store, scriptPubKey, txTo, 1, 0x100 | SIGHASH_ALL));
    const ScriptStack vItems = Items(txTo.vin[1].scriptSig);
    ASSERT_EQ(vItems.size(), 2u);
    EXPECT_EQ(vItems[0].back(), SIGHASH_ALL);
}

// Signing that fails still replaces the input script, with whatever could be produced, so that
// another party's signatures can be merged in later.
TEST_F(SignFixture, WhatCannotBeSignedLeavesThePartialScript) {
    const CScript ms2of3 = Multisig(2, {vKeys[0], vKeys[1], vKeys[2]});
    const CScript ms2of2 = Multisig(2, {vKeys[0], vKeys[1]});

    struct Case {
        const char* pszName;
        CScript scriptPubKey;
        std::unique_ptr<CBasicKeyStore> store;
        std::vector<Bytes> vItems;  // empty items stand for themselves; others are compared by size only
        bool fCheckRedeem;          // the last item is the redeem script
    };
    // In the item lists {} is an empty item and {1} stands for some signature. The 2-of-3 with
    // only key 2 thus expects the empty item and one signature, and a store holding no listed key
    // leaves the empty item alone.
    Case cases[] = {
        {"nonstandard", CScript() << OP_1, Store({0}), {}, false},
        {"pubkey not held", CScript() << Pub(1) << OP_CHECKSIG, Store({0}), {}, false},
        {"pubkeyhash not held", PayTo(Id(1)), Store({0, 2, 3}), {}, false},
        {"2-of-3 with only key 2", ms2of3, Store({1}), {{}, {1}}, false},
        {"2-of-3 with no key", ms2of3, Store({3}), {{}}, false},
        {"scripthash, script not stored", PayTo(CScriptID(ms2of2)), Store({0, 1}), {}, false},
        {"scripthash over 2-of-2 with one key", PayTo(CScriptID(ms2of2)), Store({1}, {ms2of2}), {{}, {1}, Raw(ms2of2)},
         true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Fund(c.scriptPubKey);
        // The old content pushes one item, so the cases that expect no items would catch a script
        // that was left untouched.
        txTo.vin[1].scriptSig = CScript() << OP_16;  // replaced whatever happens
        EXPECT_FALSE(SignInput(*c.store, c.scriptPubKey, txTo, 1, SIGHASH_ALL));
        const ScriptStack vItems = Items(txTo.vin[1].scriptSig);
        ASSERT_EQ(vItems.size(), c.vItems.size());
        for (size_t i = 0; i < vItems.size(); i++) {
            EXPECT_EQ(vItems[i].empty(), c.vItems[i].empty()) << i;
        }
        if (c.fCheckRedeem) {
            EXPECT_EQ(vItems.back(), c.vItems.back());
        }
    }

    // A redeem script that is itself pay-to-script-hash is not signed through: its inner
    // redeem script stands as the script's contents, followed by the push of the outer one.
    const CScript inner = PayTo(Id(0));
    const CScript redeemNested = PayTo(CScriptID(inner));
    Fund(PayTo(CScriptID(redeemNested)));
    EXPECT_FALSE(SignInput(*Store({0}, {redeemNested, inner}), txFrom, txTo, 1, SIGHASH_ALL));
    // The bytes are compared directly because the inner script is made of opcodes, not pushes:
    // running it through Items would fail at OP_DUP on an empty stack.
    EXPECT_EQ(txTo.vin[1].scriptSig, CScript(inner) << Raw(redeemNested));
}

TEST_F(SignFixture, LockedStoreSignsNothing) {
    CLockedBytes vMasterKey(32);
    std::iota(vMasterKey.begin(), vMasterKey.end(), 7);
    CCryptoKeyStore store;
    ASSERT_TRUE(store.AddKey(vKeys[0]));
    // Encrypting leaves the store locked: the key is still listed but cannot sign until Unlock
    // gets the same master key.
    ASSERT_TRUE(store.EncryptAllKeys(vMasterKey));

    const CScript scriptPubKey = PayTo(Id(0));
    Fund(scriptPubKey);
    EXPECT_FALSE(SignInput(store, txFrom, txTo, 1, SIGHASH_ALL));
    // Not even the public key is pushed when the signature for a pubkeyhash cannot be made.
    EXPECT_TRUE(txTo.vin[1].scriptSig.empty());

    ASSERT_TRUE(store.Unlock(vMasterKey));
    EXPECT_TRUE(SignInput(store, txFrom, txTo, 1, SIGHASH_ALL));
    EXPECT_EQ(Items(txTo.vin[1].scriptSig).back(), Pub(0));
}

TEST_F(SignFixture, MergesTwoPartiesOfPayToScriptHash) {
    const CScript redeem = Multisig(2, {vKeys[0], vKeys[1]});
    const CScript scriptPubKey = PayTo(CScriptID(redeem));
    Fund(scriptPubKey);

    // The copies are taken after Fund so that both parties sign the same transaction. Input
    // scripts are left out of the signature hash, so signing one copy does not spoil the signature
    // made in the other.
    CTransaction txA = txTo;
    CTransaction txB = txTo;
    // One key of two makes SignInput return false, but the script it leaves holds the empty item,
    // one signature and the redeem script, which is what the merge works on.
    EXPECT_FALSE(SignInput(*Store({1}, {redeem}), scriptPubKey, txB, 1, SIGHASH_ALL));
    EXPECT_FALSE(SignInput(*Store({0}, {redeem}), scriptPubKey, txA, 1, SIGHASH_ALL));

    for (bool fSwap : {false, true}) {
        SCOPED_TRACE(fSwap);
        const CScript& s1 = fSwap ? txB.vin[1].scriptSig : txA.vin[1].scriptSig;
        const CScript& s2 = fSwap ? txA.vin[1].scriptSig : txB.vin[1].scriptSig;
        const CScript merged = MergeSignatures(scriptPubKey, txTo, 1, s1, s2);
        const ScriptStack vItems = Items(merged);
        // Four items: the empty one, two signatures and the redeem script once, although both
        // inputs carried it.
        ASSERT_EQ(vItems.size(), 4u);
        EXPECT_TRUE(vItems[0].empty());
        EXPECT_EQ(vItems[1], Items(txA.vin[1].scriptSig)[1]);  // key order, not argument order
        EXPECT_EQ(vItems[2], Items(txB.vin[1].scriptSig)[1]);
        EXPECT_EQ(vItems[3], Raw(redeem));
        EXPECT_TRUE(Verifies(merged, scriptPubKey));
    }

    // A script whose last item (the redeem script's place) is empty gives way to the other.
    const CScript partial = CScript() << OP_0 << Sig(0, redeem) << OP_0;
    // The signature by key 0 in partial is valid, yet it is not combined with the one in txB:
    // without a redeem script the whole script is passed over and the other comes back unchanged.
    EXPECT_EQ(MergeSignatures(scriptPubKey, txTo, 1, partial, txB.vin[1].scriptSig), txB.vin[1].scriptSig);
    EXPECT_EQ(MergeSignatures(scriptPubKey, txTo, 1, txA.vin[1].scriptSig, CScript()), txA.vin[1].scriptSig);
}

TEST_F(SignFixture, MergesMultisigSignatures) {
    const CScript ms2of3 = Multisig(2, {vKeys[0], vKeys[1], vKeys[2]});
    const CScript ms1of2 = Multisig(1, {vKeys[0], vKeys[1]});
    Fund(ms2of3);
    const Bytes sig0 = Sig(0, ms2of3);
    const Bytes sig1 = Sig(1, ms2of3);
    const Bytes sig2 = Sig(2, ms2of3);
    const Bytes sig0b = Sig(0, ms2of3);  // another nonce
    ASSERT_NE(sig0, sig0b);
    const Bytes junk = {0x30, 0x01, 0x01};
    const Bytes sig0other = Sig(0, ms1of2);  // signs another script code

    // A merge for this 2-of-3 gives three items whatever goes in: the empty item and two signature
    // places, with an empty item in a place no valid signature fills. With signatures by all three
    // keys, the first two in key order stay. Of two signatures by one key the smaller in byte
    // order is expected, whichever argument held it.
    struct Case {
        const char* pszName;
        ScriptStack v1;
        ScriptStack v2;
        ScriptStack vExpected;
    } cases[] = {
        {"one each, reversed", {{}, sig2}, {{}, sig0}, {{}, sig0, sig2}},
        {"same signature twice", {{}, sig1}, {{}, sig1}, {{}, sig1, {}}},
        {"two signatures by one key", {{}, sig0}, {{}, sig0b}, {{}, std::min(sig0, sig0b), {}}},
        {"surplus dropped", {{}, sig2, sig1}, {{}, sig0}, {{}, sig0, sig1}},
        {"junk, placeholders and foreign signatures dropped", {{}, junk, {}, sig0other}, {sig2, {}}, {{}, sig2, {}}},
        {"nothing", {}, {}, {{}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const CScript merged = MergeSignatures(ms2of3, txTo, 1, PushStackItems(c.v1), PushStackItems(c.v2));
        EXPECT_EQ(merged, PushStackItems(c.vExpected));
    }

    // The arguments give key 2 before key 1, but OP_CHECKMULTISIG needs signatures in key order,
    // so this verifies because the merge sorts them.
    const CScript complete = MergeSignatures(ms2of3, txTo, 1, PushStackItems({{}, sig2}), PushStackItems({{}, sig1}));
    EXPECT_TRUE(Verifies(complete, ms2of3));
}

TEST_F(SignFixture, MergesSingleKeyAndNonstandardScripts) {
    const CScript pkh = PayTo(Id(0));
    Fund(pkh);
    // Both scripts are complete and are signed separately with the same key, so the results below
    // can tell which argument was returned.
    const CScript full = CScript() << Sig(0, pkh) << Pub(0);
    const CScript other = CScript() << Sig(0, pkh) << Pub(0);
    EXPECT_EQ(MergeSignatures(pkh, txTo, 1, CScript(), full), full);
    EXPECT_EQ(MergeSignatures(pkh, txTo, 1, CScript() << OP_0 << Pub(0), full), full);
    EXPECT_EQ(MergeSignatures(pkh, txTo, 1, full, other), full);
    EXPECT_EQ(MergeSignatures(pkh, txTo, 1, other, full), other);
    EXPECT_EQ(MergeSignatures(CScript() << Pub(0) << OP_CHECKSIG, txTo, 1, CScript(), other), other);

    const CScript nonstandard = CScript() << OP_2DROP << OP_1;
    const CScript a = CScript() << Bytes{1} << Bytes{2};
    const CScript b = CScript() << Bytes{3} << Bytes{4};
    const CScript longer = CScript() << Bytes{5} << Bytes{6} << Bytes{7};
    // With no template to go by, the number of items decides: two against two keeps the first
    // argument, and three against two keeps the longer one on either side.
    EXPECT_EQ(MergeSignatures(nonstandard, txTo, 1, a, b), a);
    EXPECT_EQ(MergeSignatures(nonstandard, txTo, 1, b, longer), longer);
    EXPECT_EQ(MergeSignatures(nonstandard, txTo, 1, longer, a), longer);
    // The merge gives items back in their shortest push form.
    EXPECT_EQ(MergeSignatures(nonstandard, txTo, 1, CScript() << OP_1, CScript()), CScript() << Bytes{1});
}

}  // namespace
