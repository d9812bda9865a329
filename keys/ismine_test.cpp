/*
 * Checks which scripts and destinations a key store counts as its own, and how many of a list of
 * public keys it holds. The fixture makes three keys and puts two of them into a store; each test
 * then builds scripts from held and foreign keys and compares the answer with a fixed expectation.
 * Script-hash cases also depend on which redeem scripts were stored beforehand, so the order of
 * store calls matters. The same questions are put to a plain store and to an encrypted one, locked
 * and unlocked.
 */
#include "keys/ismine.h"

#include "keys/standard.h"
#include "tests/support/keys/testkeys.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using testkeys::NewKey;

using Bytes = std::vector<unsigned char>;

// The output carries only the hash of redeem, so a store can judge it only if it was given redeem
// itself through AddCScript.
CScript PayToScript(const CScript& redeem) {
    CScript script;
    AssignDestination(script, CScriptID(redeem));
    return script;
}

CScript Multisig(int nRequired, const std::vector<CKey>& vKeys) {
    CScript script;
    AssignMultisig(script, nRequired, vKeys);
    return script;
}

// Keys 0 and 1 are held, key 2 is not.
class IsMineFixture : public ::testing::Test {
protected:
    // Key 1 is the one uncompressed key, so both encodings are covered among the held keys.
    IsMineFixture() : vKeys{NewKey(true), NewKey(false), NewKey(true)} {}

    // A failed ASSERT here leaves only this helper; the calling test runs on with a partly filled
    // store.
    void Fill(CKeyStore& store) {
        ASSERT_TRUE(store.AddKey(vKeys[0]));
        ASSERT_TRUE(store.AddKey(vKeys[1]));
    }
    // The id hashes the encoded public key, so it changes with the key's compression flag.
    CKeyID Id(size_t i) const { return vKeys[i].GetPubKey().ComputeKeyID(); }
    CScript PayToKeyHash(size_t i) const {
        CScript script;
        AssignDestination(script, Id(i));
        return script;
    }
    CScript PayToKey(size_t i) const { return CScript() << vKeys[i].GetPubKey().Raw() << OP_CHECKSIG; }

    std::vector<CKey> vKeys;
};

TEST_F(IsMineFixture, OwnershipOfScripts) {
    CBasicKeyStore store;
    Fill(store);

    const CScript msHeld = Multisig(2, {vKeys[0], vKeys[1]});
    const CScript msHalf = Multisig(2, {vKeys[0], vKeys[2]});
    // One signature could spend this, yet it is expected not to be mine: every listed key must be
    // held, whatever nRequired says.
    const CScript msOneOfHalf = Multisig(1, {vKeys[0], vKeys[2]});
    const CScript msTwice = Multisig(1, {vKeys[0], vKeys[0]});
    // Four listings of two distinct keys: each listing counts, giving 4 held of 4.
    const CScript msAllNonstandard = Multisig(1, {vKeys[0], vKeys[1], vKeys[0], vKeys[1]});
    const CScript redeemHeld = msHeld;
    const CScript redeemHalf = msHalf;
    const CScript redeemUnstored = PayToKeyHash(0);
    // Resolving this takes two lookups, first redeemNested and then redeemHeld, so both are stored
    // below.
    const CScript redeemNested = PayToScript(redeemHeld);
    ASSERT_TRUE(store.AddCScript(redeemHeld));
    ASSERT_TRUE(store.AddCScript(redeemHalf));
    ASSERT_TRUE(store.AddCScript(redeemNested));

    // An uncompressed key's compressed form is another id, not held.
    CKey key1Compressed = vKeys[1];
    // Changes only the form in this copy: the same point now encodes to 33 bytes instead of 65.
    key1Compressed.SetPubKeyCompressed();
    const CScript p2pkOtherForm = CScript() << key1Compressed.GetPubKey().Raw() << OP_CHECKSIG;

    struct Case {
        const char* pszName;
        CScript script;
        bool fMine;
    } cases[] = {
        {"pubkey held", PayToKey(0), true},
        {"pubkey uncompressed held", PayToKey(1), true},
        {"pubkey not held", PayToKey(2), false},
        {"pubkey held key in the other form", p2pkOtherForm, false},
        {"pubkeyhash held", PayToKeyHash(1), true},
        {"pubkeyhash not held", PayToKeyHash(2), false},
        {"multisig 2-of-2 both held", msHeld, true},
        {"multisig 2-of-2 one held", msHalf, false},
        {"multisig 1-of-2 one held", msOneOfHalf, false},
        {"multisig 1-of-2 both held", Multisig(1, {vKeys[1], vKeys[0]}), true},
        {"multisig same held key twice", msTwice, true},
        {"multisig 1-of-4 all held", msAllNonstandard, true},
        {"scripthash of held multisig", PayToScript(redeemHeld), true},
        {"scripthash of stored but not mine", PayToScript(redeemHalf), false},
        {"scripthash of unstored script with held key", PayToScript(redeemUnstored), false},
        {"scripthash of scripthash", PayToScript(redeemNested), true},
        {"nonstandard", CScript() << OP_1, false},
        {"empty", CScript(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(IsMine(store, c.script), c.fMine);
    }

    // Storing the missing script makes its output mine, because the script itself is.
    ASSERT_TRUE(store.AddCScript(redeemUnstored));
    // Must stay after the loop, whose table expects false for this same output.
    EXPECT_TRUE(IsMine(store, PayToScript(redeemUnstored)));
}

TEST_F(IsMineFixture, OwnershipOfDestinations) {
    CBasicKeyStore store;
    Fill(store);
    const CScript redeemHalf = Multisig(2, {vKeys[0], vKeys[2]});
    ASSERT_TRUE(store.AddCScript(redeemHalf));

    EXPECT_FALSE(IsMine(store, CDestination(CNoDestination())));
    EXPECT_TRUE(IsMine(store, CDestination(Id(0))));
    EXPECT_FALSE(IsMine(store, CDestination(Id(2))));
    // Held as soon as the script is stored, though the script form says otherwise.
    EXPECT_TRUE(IsMine(store, CDestination(CScriptID(redeemHalf))));
    EXPECT_FALSE(IsMine(store, PayToScript(redeemHalf)));
    EXPECT_FALSE(IsMine(store, CDestination(CScriptID(CScript() << OP_2))));
}

TEST_F(IsMineFixture, EncryptedStoreAnswersLockedOrNot) {
    // The key bytes are 1 to 32, and the same value must serve for encrypting and unlocking.
    CLockedBytes vMasterKey(32);
    std::iota(vMasterKey.begin(), vMasterKey.end(), 1);

    CCryptoKeyStore store;
    Fill(store);
    EXPECT_TRUE(IsMine(store, PayToKeyHash(0)));
    ASSERT_TRUE(store.EncryptAllKeys(vMasterKey));
    ASSERT_TRUE(store.IsKeyLocked());
    // The fixture keeps its own plain keys, so scripts can still be built while the store is
    // locked.
    EXPECT_TRUE(IsMine(store, PayToKeyHash(0)));
    EXPECT_TRUE(IsMine(store, PayToKey(1)));
    EXPECT_TRUE(IsMine(store, Multisig(2, {vKeys[0], vKeys[1]})));
    EXPECT_FALSE(IsMine(store, PayToKeyHash(2)));
    ASSERT_TRUE(store.Unlock(vMasterKey));
    EXPECT_TRUE(IsMine(store, PayToKeyHash(0)));
    EXPECT_FALSE(IsMine(store, PayToKeyHash(2)));
}

TEST_F(IsMineFixture, CountsEveryListedHeldKey) {
    CBasicKeyStore store;
    Fill(store);
    const Bytes pub0 = vKeys[0].GetPubKey().Raw();
    const Bytes pub1 = vKeys[1].GetPubKey().Raw();
    const Bytes pub2 = vKeys[2].GetPubKey().Raw();
    EXPECT_EQ(CountHeldKeys({}, store), 0u);
    // Listings are counted, not distinct keys: pub0 twice and pub1 once give 3, and pub2 adds
    // nothing.
    EXPECT_EQ(CountHeldKeys({pub0, pub2, pub1, pub0}, store), 3u);
    EXPECT_EQ(CountHeldKeys({pub2, Bytes(33, 0x02)}, store), 0u);
}

}  // namespace
