/*
 * Runs signmessage and verifymessage through the test dispatcher and checks them against a hash
 * assembled byte by byte, so an error shared by both commands would still show. The fixture's
 * wallet holds key, whose address is strOwn; further keys are made where a test needs a foreign
 * address or another public key form. The cases cover the signature's layout, the form of the key,
 * the refusals and a locked wallet.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/hash.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "rpc/jsonrpc.h"
#include "tests/support/rpc/testhandlers.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorCodeOf;
using testhandlers::ErrorOf;

std::string AddressOf(const CPublicKey& pubkey) { return CPaymentAddress(pubkey.ComputeKeyID()).ToString(); }

// The signed bytes spelled out: the prefix's length byte and text, the message's CompactSize
// length and bytes.
uint256 ExpectedHash(const std::string& strMessage) {
    // The byte 0x19 is 25, the length of the text after it with its newline. The escape ends at
    // the T, which is no hex digit.
    std::string strData = "\x19Tarmelon Signed Message:\n";
    // Below 253 the length is a single byte. From there on it is 0xfd and two bytes, low byte
    // first: 300 is 0x012c and becomes fd 2c 01. Two bytes reach up to 65535, enough for the
    // messages used here.
    if (strMessage.size() < 253) {
        strData += static_cast<char>(strMessage.size());
    } else {
        strData += '\xfd';
        strData += static_cast<char>(strMessage.size() & 0xff);
        strData += static_cast<char>(strMessage.size() >> 8);
    }
    strData += strMessage;
    return Hash256(std::vector<unsigned char>(strData.begin(), strData.end()));
}

class MessageSigningTest : public testhandlers::CEncryptableWalletTest {
protected:
    std::string strOwn;

    void SetUp() override {
        CEncryptableWalletTest::SetUp();
        // Taken from key once the base class has finished its set-up; tests sign with this address
        // because the wallet can find its private key.
        strOwn = AddressOf(key.GetPubKey());
    }
    std::vector<unsigned char> Decoded(const std::string& strSignature) const {
        // Starts as true, so the expectation also fails if the decoder leaves the flag unwritten.
        bool fInvalid = true;
        std::vector<unsigned char> vch = Base64Decode(strSignature.c_str(), &fInvalid);
        EXPECT_FALSE(fInvalid);
        return vch;
    }
    static CJsonValue Verify(const std::string& strAddress, const std::string& strSignature, const std::string& strMessage) {
        return Call("verifymessage", {strAddress, strSignature, strMessage});
    }
};

// The signature is 65 bytes in 88 base64 characters over exactly the prefixed message, and
// verifies for that message and address only. The empty message and one long enough for a
// three-byte length are messages like any other.
TEST_F(MessageSigningTest, SignsThePrefixedMessageAndVerifiesOnlyIt) {
    // Lengths of 5, 0 and 300 take ExpectedHash through its one-byte form, a zero length byte and
    // the three-byte form.
    for (const std::string& strMessage : {std::string("hello"), std::string(), std::string(300, 'm')}) {
        const std::string strSignature = Call("signmessage", {strOwn, strMessage}).GetStr();
        // 65 bytes are 21 groups of three and a rest of two, so 22 groups of four characters: 88
        // with the padding.
        EXPECT_EQ(strSignature.size(), 88u);
        const std::vector<unsigned char> vchSig = Decoded(strSignature);
        // An assertion rather than an expectation, because the header byte is read by index next.
        ASSERT_EQ(vchSig.size(), 65u);
        EXPECT_GE(vchSig[0], 31);  // a compressed key's header
        // Checks against the independently built hash; the round trip through verifymessage alone
        // would also pass if both commands hashed the wrong bytes.
        EXPECT_TRUE(key.VerifyCompact(ExpectedHash(strMessage), vchSig)) << strMessage.size();

        EXPECT_EQ(Verify(strOwn, strSignature, strMessage), CJsonValue(true));
        EXPECT_EQ(Verify(strOwn, strSignature, strMessage + "."), CJsonValue(false));
    }

    const std::string strSignature = Call("signmessage", {strOwn, "hello"}).GetStr();
    CKey keyOther;
    keyOther.MakeNewKey(true);
    // Recovery yields the signer's key as before; only the comparison with the other address's key
    // id fails.
    EXPECT_EQ(Verify(AddressOf(keyOther.GetPubKey()), strSignature, "hello"), CJsonValue(false));
    // Another header byte recovers another key or none.
    std::vector<unsigned char> vchSig = Decoded(strSignature);
    // Headers run from 27 to 34, so 26 and 35 lie just outside. 27 is in range but stands for an
    // uncompressed key, whose id can't match the compressed key's address. The unary plus prints
    // the byte as a number.
    for (unsigned char nHeader : {26, 27, 35}) {
        vchSig[0] = nHeader;
        EXPECT_EQ(Verify(strOwn, Base64Encode(vchSig.data(), vchSig.size()), "hello"), CJsonValue(false)) << +nHeader;
    }
    const std::vector<unsigned char> vch64(vchSig.begin(), vchSig.end() - 1);
    EXPECT_EQ(Verify(strOwn, Base64Encode(vch64.data(), vch64.size()), "hello"), CJsonValue(false));
}

// The header byte carries the key's form: each signature verifies against its own form's
// address only.
TEST_F(MessageSigningTest, KeyFormDecidesTheAddress) {
    CKey keyPlain;
    keyPlain.MakeNewKey(false);
    // signmessage looks the private key up by key id, so the wallet must hold this form of the
    // key.
    ASSERT_TRUE(pwallet->AddKey(keyPlain));
    // The same secret with its public key serialized the short way: the hashed bytes differ, and
    // so do the key id and the address.
    CKey keyCompressed = keyPlain;
    keyCompressed.SetPubKeyCompressed();
    const std::string strPlain = AddressOf(keyPlain.GetPubKey());
    const std::string strCompressed = AddressOf(keyCompressed.GetPubKey());

    const std::string strSignature = Call("signmessage", {strPlain, "form"}).GetStr();
    const std::vector<unsigned char> vchSig = Decoded(strSignature);
    // 27 to 30 mark an uncompressed key; the compressed form adds 4, giving 31 to 34.
    EXPECT_GE(vchSig[0], 27);
    EXPECT_LE(vchSig[0], 30);
    EXPECT_EQ(Verify(strPlain, strSignature, "form"), CJsonValue(true));
    EXPECT_EQ(Verify(strCompressed, strSignature, "form"), CJsonValue(false));

    std::vector<unsigned char> vchCompressedSig;
    // Signed directly with the key rather than through signmessage, since only the uncompressed
    // form was added to the wallet.
    ASSERT_TRUE(keyCompressed.SignCompact(ExpectedHash("form"), vchCompressedSig));
    const std::string strCompressedSig = Base64Encode(vchCompressedSig.data(), vchCompressedSig.size());
    EXPECT_EQ(Verify(strCompressed, strCompressedSig, "form"), CJsonValue(true));
    EXPECT_EQ(Verify(strPlain, strCompressedSig, "form"), CJsonValue(false));
}

TEST_F(MessageSigningTest, Refusals) {
    CKey keyForeign;
    keyForeign.MakeNewKey(true);
    const std::string strForeign = AddressOf(keyForeign.GetPubKey());
    const std::string strScript = CPaymentAddress(CScriptID(CScript() << OP_1)).ToString();
    // A genuine signature, so the verifymessage rows with a bad address can fail on nothing but
    // the address.
    const std::string strSignature = Call("signmessage", {strOwn, "m"}).GetStr();

    struct {
        const char* pszMethod;
        CJsonArray params;
        CJsonValue error;
    } const vCases[] = {
        {"signmessage", {"nonsense", "m"}, MakeRPCError(RPCERR_TYPE, "Invalid address")},
        {"signmessage", {strScript, "m"}, MakeRPCError(RPCERR_TYPE, "Address does not refer to key")},
        {"signmessage", {strForeign, "m"}, MakeRPCError(RPCERR_WALLET, "Private key not available")},
        {"verifymessage", {"nonsense", strSignature, "m"}, MakeRPCError(RPCERR_TYPE, "Invalid address")},
        {"verifymessage", {strScript, strSignature, "m"}, MakeRPCError(RPCERR_TYPE, "Address does not refer to key")},
        {"verifymessage", {strOwn, "A", "m"}, MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Malformed base64 encoding")},
    };
    // Whole error objects are compared, so both code and message must match. The lone "A" is
    // malformed because one base64 character carries just 6 bits, too few for a byte.
    for (const auto& c : vCases) EXPECT_EQ(ErrorOf(c.pszMethod, c.params), c.error) << c.pszMethod << " " << c.params[0].GetStr();

    // A number where a string is expected makes GetStr throw, which arrives as the general error
    // code.
    EXPECT_EQ(ErrorCodeOf("signmessage", {strOwn, 5}), RPCERR_MISC);
    EXPECT_EQ(ErrorCodeOf("verifymessage", {strOwn, strSignature, 5}), RPCERR_MISC);
    // A foreign address verifies like any other.
    EXPECT_EQ(Verify(strForeign, strSignature, "m"), CJsonValue(false));
}

// Locked, signing is refused before the parameters are looked at; verifying needs no key.
TEST_F(MessageSigningTest, LockedWalletSignsNothingAndStillVerifies) {
    // Made while the wallet can still sign, so there is a signature to verify once it is locked.
    const std::string strSignature = Call("signmessage", {strOwn, "before"}).GetStr();
    Encrypt("pass");
    const CJsonValue errorLocked =
        MakeRPCError(RPCERR_UNLOCK_NEEDED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    EXPECT_EQ(ErrorOf("signmessage", {strOwn, "m"}), errorLocked);
    // Both parameters are unusable, yet the lock error must win.
    EXPECT_EQ(ErrorOf("signmessage", {"nonsense", 5}), errorLocked);
    EXPECT_EQ(Verify(strOwn, strSignature, "before"), CJsonValue(true));

    // Unlocking gives access to the private key again, and the address from before encryption
    // still signs.
    ASSERT_TRUE(pwallet->Unlock("pass"));
    EXPECT_EQ(Verify(strOwn, Call("signmessage", {strOwn, "after"}).GetStr(), "after"), CJsonValue(true));
}

}  // namespace
