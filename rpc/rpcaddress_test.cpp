/*
 * Runs validateaddress and addmultisigaddress as commands against a test wallet holding one known
 * key, and compares whole answers. Tests set up the wallet directly through pwallet, call the
 * command, then check the reply and, for multisignature scripts, what the wallet now holds.
 * Validate replies are compared by the exact list of member names, so an extra, missing or
 * reordered member fails a test. Refused calls are checked by error text or code, and for
 * addmultisigaddress also by the absence of any stored script or label.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/hex.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "keys/standard.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "tests/support/rpc/testhandlers.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorCodeOf;
using testhandlers::ErrorOf;
using testhandlers::MemberNames;

// Adds the address of the wallet's key to the base fixture, with helpers for further keys. A key
// from NewKey is foreign until a test passes it to AddKey, and the tests rely on that to get both
// answers for "ismine".
class AddressCommandsTest : public testhandlers::CEncryptableWalletTest {
protected:
    std::string strOwn;  // the wallet key's address

    void SetUp() override {
        // The base set-up must run first, since strOwn has to match the key the tests then use.
        CEncryptableWalletTest::SetUp();
        strOwn = CPaymentAddress(key.GetPubKey().ComputeKeyID()).ToString();
    }
    // The flag decides the length of the public key: 33 bytes when compressed, 65 when not.
    static CKey NewKey(bool fCompressed) {
        CKey keyNew;
        keyNew.MakeNewKey(fCompressed);
        return keyNew;
    }
    static std::string HexOf(const CKey& k) { return HexEncode(k.GetPubKey().Raw()); }
    static std::string AddressOf(const CKey& k) { return CPaymentAddress(k.GetPubKey().ComputeKeyID()).ToString(); }
    // Returns the object by value, so it outlives the temporary that Call hands back.
    CJsonObject Validate(const std::string& str) const { return Call("validateaddress", {str}).GetObj(); }
};

TEST_F(AddressCommandsTest, ValidateOwnAndForeignKeyAddresses) {
    CJsonObject info = Validate(strOwn);
    // No "account" here: the wallet's own key has no address-book entry yet, and the handler adds
    // that member only when it finds one.
    EXPECT_EQ(MemberNames(info),
              (std::vector<std::string>{"isvalid", "address", "ismine", "isscript", "pubkey", "iscompressed"}));
    EXPECT_EQ(info["isvalid"], CJsonValue(true));
    EXPECT_EQ(info["address"], CJsonValue(strOwn));
    EXPECT_EQ(info["ismine"], CJsonValue(true));
    EXPECT_EQ(info["isscript"], CJsonValue(false));
    EXPECT_EQ(info["pubkey"], CJsonValue(HexOf(key)));
    EXPECT_EQ(info["iscompressed"], CJsonValue(true));

    // An uncompressed key of the wallet, labelled: the label comes last.
    const CKey keyPlain = NewKey(false);
    // Holding the key gives "ismine" and the key members; the label set next gives "account". The
    // two are independent, as the foreign address below shows.
    ASSERT_TRUE(pwallet->AddKey(keyPlain));
    ASSERT_TRUE(pwallet->SetAddressBookLabel(keyPlain.GetPubKey().ComputeKeyID(), "savings"));
    info = Validate(AddressOf(keyPlain));
    EXPECT_EQ(MemberNames(info), (std::vector<std::string>{"isvalid", "address", "ismine", "isscript", "pubkey",
                                                           "iscompressed", "account"}));
    EXPECT_EQ(info["pubkey"], CJsonValue(HexOf(keyPlain)));
    // The handler judges by length: this key has 65 bytes, not 33.
    EXPECT_EQ(info["iscompressed"], CJsonValue(false));
    EXPECT_EQ(info["account"], CJsonValue("savings"));

    // A foreign address with a label, given with the blanks decoding allows: the address comes
    // back encoded again, without them.
    const CKey keyForeign = NewKey(true);
    ASSERT_TRUE(pwallet->SetAddressBookLabel(keyForeign.GetPubKey().ComputeKeyID(), "friend"));
    info = Validate(" " + AddressOf(keyForeign) + "\n");
    // Without ownership the handler skips the members that describe the key, so even "isscript" is
    // missing.
    EXPECT_EQ(MemberNames(info), (std::vector<std::string>{"isvalid", "address", "ismine", "account"}));
    EXPECT_EQ(info["address"], CJsonValue(AddressOf(keyForeign)));
    EXPECT_EQ(info["ismine"], CJsonValue(false));
    EXPECT_EQ(info["account"], CJsonValue("friend"));
}

TEST_F(AddressCommandsTest, InvalidTextsAnswerOnlyIsValidFalse) {
    std::string strBadCheck = strOwn;
    // Both letters are Base58 digits, so the text still decodes and it is the check that fails.
    // Swapping 'z' for 'y' makes sure the text really changes.
    strBadCheck.back() = strBadCheck.back() == 'z' ? 'y' : 'z';
    std::vector<unsigned char> vchTest{CPaymentAddress::PUBKEY_ADDRESS_TEST};
    std::vector<unsigned char> vchShort{CPaymentAddress::PUBKEY_ADDRESS};
    // 21 bytes are the version byte and a 20-byte hash. Growing the vector keeps the version
    // already in place, so this text is wrong only in its network, and the next one only in its
    // length.
    vchTest.resize(21, 0x11);
    vchShort.resize(20, 0x11);  // a 19-byte payload
    for (const std::string& str : {strBadCheck, EncodeBase58WithCheck(vchTest), EncodeBase58WithCheck(vchShort),
                                   std::string(), std::string("not an address")}) {
        const CJsonObject info = Validate(str);
        EXPECT_EQ(MemberNames(info), std::vector<std::string>{"isvalid"}) << str;
        EXPECT_EQ(info["isvalid"], CJsonValue(false)) << str;
    }
    // A number is no text to judge: it fails as an error instead of answering "isvalid" false.
    EXPECT_EQ(ErrorCodeOf("validateaddress", {7}), RPCERR_MISC);
}

// A 2-of-2 of the wallet's key (by address) and a foreign uncompressed key (by hex): the exact
// script, its members through validateaddress, and the same address again with a new label.
TEST_F(AddressCommandsTest, MultisigAddressOfAnAddressAndAHexKey) {
    const CKey keyForeign = NewKey(false);
    const CJsonArray keys{strOwn, HexOf(keyForeign)};
    const std::string strAddress = Call("addmultisigaddress", {2, keys, "joint"}).GetStr();

    CScript redeemScript;
    const CPaymentAddress address(strAddress);
    ASSERT_TRUE(address.IsValid());
    EXPECT_EQ(address.GetVersionByte(), CPaymentAddress::SCRIPT_ADDRESS);
    const CDestination dest = address.GetDestination();
    const CScriptID* pscriptID = std::get_if<CScriptID>(&dest);
    ASSERT_TRUE(pscriptID);
    ASSERT_TRUE(pwallet->GetCScript(*pscriptID, redeemScript));
    // Read in order: 52 is OP_2, the required count; 21 pushes 33 bytes, the compressed key; 41
    // pushes 65 bytes, the uncompressed one; 52 is the number of keys; ae is OP_CHECKMULTISIG.
    EXPECT_EQ(HexEncode(redeemScript), "5221" + HexOf(key) + "41" + HexOf(keyForeign) + "52ae");
    EXPECT_EQ(testwallet::CFileRecords().Count("cscript"), 1u);

    CJsonObject info = Validate(strAddress);
    EXPECT_EQ(MemberNames(info), (std::vector<std::string>{"isvalid", "address", "ismine", "isscript", "script",
                                                           "addresses", "sigsrequired", "account"}));
    EXPECT_EQ(info["ismine"], CJsonValue(true));  // the script is held, though one key is not
    EXPECT_EQ(info["isscript"], CJsonValue(true));
    EXPECT_EQ(info["script"], CJsonValue("multisig"));
    // The addresses follow the order of the keys in the script, and the key given as hex is shown
    // by its address too.
    EXPECT_EQ(info["addresses"], CJsonValue(CJsonArray{strOwn, AddressOf(keyForeign)}));
    EXPECT_EQ(info["sigsrequired"], CJsonValue(2));
    EXPECT_EQ(info["account"], CJsonValue("joint"));

    // Leaving out the account does not keep "joint": the label is overwritten with the empty name.
    // The entry still exists, so "account" is still reported.
    EXPECT_EQ(Call("addmultisigaddress", {2, keys}), CJsonValue(strAddress));
    EXPECT_EQ(Validate(strAddress)["account"], CJsonValue(""));
    EXPECT_EQ(Call("addmultisigaddress", {2, keys, "renamed"}), CJsonValue(strAddress));
    EXPECT_EQ(Validate(strAddress)["account"], CJsonValue("renamed"));

    // Another order or another count is another script; more keys than needed are fine.
    EXPECT_NE(Call("addmultisigaddress", {2, CJsonArray{HexOf(keyForeign), strOwn}}), CJsonValue(strAddress));
    // A required count of 1 changes the first opcode, and with it the script's hash and address.
    EXPECT_NE(Call("addmultisigaddress", {1, keys}), CJsonValue(strAddress));
}

// A hex key in the hybrid form (06/07, then X and Y) goes into the script as given, so the
// address is the one the same bytes have always given.
TEST_F(AddressCommandsTest, MultisigAddressKeepsAHybridKeyAsGiven) {
    std::vector<unsigned char> vchHybrid = NewKey(false).GetPubKey().Raw();
    // Byte 64 is the last byte of Y, after the prefix and 32 bytes of X, so its low bit is Y's
    // parity. An even Y gives 06 and an odd one 07; the wrong prefix would make the key invalid.
    vchHybrid[0] = static_cast<unsigned char>(0x06 | (vchHybrid[64] & 1));
    const std::string strHybrid = HexEncode(vchHybrid);
    const std::string strAddress = Call("addmultisigaddress", {1, CJsonArray{strHybrid}}).GetStr();

    // The expected script is built here from the raw bytes, so a handler that re-encoded the key
    // with prefix 04 would give another script and another address.
    const CScript redeemScript = CScript() << OP_1 << vchHybrid << OP_1 << OP_CHECKMULTISIG;
    EXPECT_EQ(HexEncode(redeemScript), "5141" + strHybrid + "51ae");
    EXPECT_EQ(strAddress, CPaymentAddress(CScriptID(redeemScript)).ToString());
    CScript redeemScriptHeld;
    ASSERT_TRUE(pwallet->GetCScript(CScriptID(redeemScript), redeemScriptHeld));
    EXPECT_EQ(redeemScriptHeld, redeemScript);
}

// A held redeem script of no standard shape: kind "nonstandard", no members, no count.
TEST_F(AddressCommandsTest, NonstandardRedeemScript) {
    const CScript redeemScript = CScript() << OP_1 << OP_1;
    // Holding the script is enough for "ismine", which the handler requires before it describes a
    // script. It has no label, so "account" stays out.
    ASSERT_TRUE(pwallet->AddCScript(redeemScript));
    const CJsonObject info = Validate(CPaymentAddress(CScriptID(redeemScript)).ToString());
    EXPECT_EQ(MemberNames(info),
              (std::vector<std::string>{"isvalid", "address", "ismine", "isscript", "script", "addresses"}));
    EXPECT_EQ(info["script"], CJsonValue("nonstandard"));
    EXPECT_EQ(info["addresses"], CJsonValue(CJsonArray{}));
}

// Sixteen keys is the most a script can count: accepted at once with a required count of 16,
// one more refused before any key is looked at.
TEST_F(AddressCommandsTest, SixteenKeysAtMost) {
    CJsonArray keys;
    for (int i = 0; i < 16; i++) keys.push_back(HexOf(NewKey(true)));
    const std::string strAddress = Call("addmultisigaddress", {16, keys}).GetStr();
    // Reading the count back as 16 shows that the largest small-number opcode survives the way
    // into the script and out again.
    EXPECT_EQ(Validate(strAddress)["sigsrequired"], CJsonValue(16));

    // With 17 elements, required counts of 1 and 17 both pass the earlier tests, so the limit on
    // keys is what refuses them. An error about "junk" would mean the elements were read too soon.
    CJsonArray junk(17, "junk");
    for (int nRequired : {1, 17})
        EXPECT_EQ(ErrorOf("addmultisigaddress", {nRequired, junk}),
                  MakeRPCError(RPCERR_MISC, "a multisignature address can have at most 16 keys (got 17 keys)"))
            << nRequired;
}

TEST_F(AddressCommandsTest, MultisigRefusalsStoreNothing) {
    // This key is never added to the wallet. Its hex is therefore an acceptable element, while its
    // address is refused for want of the public key.
    const CKey keyForeign = NewKey(true);
    const std::string strForeignAddress = AddressOf(keyForeign);
    const std::string strScriptAddress = CPaymentAddress(CScriptID(CScript() << OP_1)).ToString();
    // Cutting two hex digits drops the prefix byte and leaves 32 bytes, a length no encoded public
    // key has.
    const std::string strHex32 = HexOf(keyForeign).substr(2);
    // Length and prefix are right here, but an X of all one bits lies beyond the curve's field, so
    // the refusal has to come from the curve check.
    const std::string strNotOnCurve = "02" + std::string(64, 'f');
    const CJsonValue good = HexOf(keyForeign);

    // Cases put the valid key beside the faulty part where they need it, so that one fault decides
    // the error. In the list with a script address and then "junk", the message names the script
    // address, which shows that elements are taken in order.
    struct {
        CJsonArray params;
        CJsonValue error;
    } const vCases[] = {
        // The counts are judged before any element.
        {{0, CJsonArray{"junk"}},
         MakeRPCError(RPCERR_MISC, "a multisignature address must require at least one key to redeem")},
        {{-1, CJsonArray{}}, MakeRPCError(RPCERR_MISC, "a multisignature address must require at least one key to redeem")},
        {{3, CJsonArray{"junk", "junk"}},
         MakeRPCError(RPCERR_MISC, "not enough keys supplied (got 2 keys, but need at least 3 to redeem)")},
        {{1, CJsonArray{good}, "*"}, MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name")},
        // The first bad element stops the command.
        {{1, CJsonArray{good, strScriptAddress, "junk"}},
         MakeRPCError(RPCERR_MISC, strScriptAddress + " does not refer to a key")},
        {{1, CJsonArray{strForeignAddress}},
         MakeRPCError(RPCERR_MISC, "no full public key for address " + strForeignAddress)},
        {{1, CJsonArray{"zz"}}, MakeRPCError(RPCERR_MISC, " Invalid public key: zz")},
        {{1, CJsonArray{"abc"}}, MakeRPCError(RPCERR_MISC, " Invalid public key: abc")},
        {{1, CJsonArray{strHex32}}, MakeRPCError(RPCERR_MISC, " Invalid public key: " + strHex32)},
        {{1, CJsonArray{good, strNotOnCurve}}, MakeRPCError(RPCERR_MISC, " Invalid public key: " + strNotOnCurve)},
    };
    for (const auto& c : vCases) EXPECT_EQ(ErrorOf("addmultisigaddress", c.params), c.error) << WriteJson(c.params);

    // Parameters of other types fail in the accessors.
    for (const CJsonArray& params : {CJsonArray{"1", CJsonArray{good}}, CJsonArray{1, good}, CJsonArray{1, CJsonArray{1}},
                                     CJsonArray{1, CJsonArray{good}, 5}})
        EXPECT_EQ(ErrorCodeOf("addmultisigaddress", params), RPCERR_MISC) << WriteJson(params);

    // Checked once after all the refusals: the handler stores the script and label only when every
    // element has become a key, so even the lists that began with a valid key left nothing behind.
    EXPECT_TRUE(pwallet->mapAddressBook.empty());
    EXPECT_EQ(testwallet::CFileRecords().Count("cscript"), 0u);
}

}  // namespace
