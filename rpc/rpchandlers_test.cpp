/*
 * Checks the command handlers through rpcTable rather than by calling them directly. The first
 * test walks vRPCCommands against mapHelp and wants the same help text from Help and from a call
 * with a wrong parameter count; it also keeps the two in step, so that a command added to one but
 * not the other fails. The second test sends base58 texts of lengths around MAX_BASE58_TEXT_SIZE
 * to the commands that read addresses or exported keys. There OutcomeOf turns a result or a thrown
 * error into one string, which is compared with a text from ErrorOutcome or one written out in the
 * case.
 */
#include "rpc/rpchandlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chain/txdb.h"
#include "keys/base58.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "rpc/rpctable.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/rpc/testhandlers.h"

namespace {

// The help text of every command whose handler is built, and parameter counts it refuses.
// Each command issue adds its rows.
struct CHelpCase {
    // Compared in full, line breaks and double spaces included, so a changed word in a handler's
    // usage text has to be changed here too.
    std::string strHelp;
    // Samples of refused counts, not a full list: getbalance takes up to two parameters and is
    // tried with 3 and 4, sendmany is tried with 0, 1 and 5. Where the list is empty, as for
    // listsinceblock, only the help text is checked.
    std::vector<size_t> vWrongCounts;
};
// Keyed by the command's name as it stands in vRPCCommands; a misspelt key matches no row and
// shows up in the size check after the first loop. The texts carry no passphrase note, because
// PassphraseHelpNote is empty while no wallet is registered.
const std::map<std::string, CHelpCase> mapHelp{
    {"help", {"help [command]\nList commands, or get help for a command.", {2, 3}}},
    {"stop", {"stop\nStop Tarmelon server.", {1, 2}}},
    {"getblockcount", {"getblockcount\nReturns the number of blocks in the longest block chain.", {1, 2}}},
    {"getconnectioncount", {"getconnectioncount\nReturns the number of connections to other nodes.", {1, 2}}},
    {"getpeerinfo", {"getpeerinfo\nReturns data about each connected network node.", {1, 2}}},
    {"getdifficulty",
     {"getdifficulty\nReturns the proof-of-work difficulty as a multiple of the minimum difficulty.", {1, 2}}},
    {"getnetworkhashps",
     {"getnetworkhashps [blocks]\nReturns the estimated network hashes per second based on the last 120 "
      "blocks.\nPass in [blocks] to override # of blocks, -1 specifies since last difficulty change.",
      {2, 3}}},
    {"getgenerate", {"getgenerate\nReturns true or false.", {1, 2}}},
    {"setgenerate",
     {"setgenerate <generate> [genproclimit]\n<generate> is true or false to turn generation on or off.\n"
      "Generation is limited to [genproclimit] processors, -1 is unlimited.",
      {0, 3}}},
    {"gethashespersec",
     {"gethashespersec\nReturns a recent hashes per second performance measurement while generating.", {1, 2}}},
    {"getinfo", {"getinfo\nReturns an object containing various state info.", {1, 2}}},
    {"getmininginfo", {"getmininginfo\nReturns an object containing mining-related information.", {1, 2}}},
    {"getrawmempool", {"getrawmempool\nReturns all transaction ids in memory pool.", {1, 2}}},
    {"getblock", {"getblock <hash>\nReturns details of a block with given block-hash.", {0, 2}}},
    {"getblockhash", {"getblockhash <index>\nReturns hash of block in best-block-chain at <index>.", {0, 2}}},
    {"getnewaddress",
     {"getnewaddress [account]\nReturns a new Tarmelon address for receiving payments.  If [account] is specified "
      "(recommended), it is added to the address book so payments received with the address will be credited to "
      "[account].",
      {2, 3}}},
    {"getaccountaddress",
     {"getaccountaddress <account>\nReturns the current Tarmelon address for receiving payments to this account.",
      {0, 2}}},
    {"setaccount", {"setaccount <tarmelonaddress> <account>\nSets the account associated with the given address.", {0, 3}}},
    {"getaccount", {"getaccount <tarmelonaddress>\nReturns the account associated with the given address.", {0, 2}}},
    {"getaddressesbyaccount",
     {"getaddressesbyaccount <account>\nReturns the list of addresses for the given account.", {0, 2}}},
    {"getbalance",
     {"getbalance [account] [minconf=1]\nIf [account] is not specified, returns the server's total available "
      "balance.\nIf [account] is specified, returns the balance in the account.",
      {3, 4}}},
    {"getreceivedbyaddress",
     {"getreceivedbyaddress <tarmelonaddress> [minconf=1]\nReturns the total amount received by <tarmelonaddress> in "
      "transactions with at least [minconf] confirmations.",
      {0, 3}}},
    {"getreceivedbyaccount",
     {"getreceivedbyaccount <account> [minconf=1]\nReturns the total amount received by addresses with <account> in "
      "transactions with at least [minconf] confirmations.",
      {0, 3}}},
    {"listreceivedbyaddress",
     {"listreceivedbyaddress [minconf=1] [includeempty=false]\n[minconf] is the minimum number of confirmations before "
      "payments are included.\n[includeempty] whether to include addresses that haven't received any payments.\n"
      "Returns an array of objects containing:\n  \"address\" : receiving address\n  \"account\" : the account of the "
      "receiving address\n  \"amount\" : total amount received by the address\n  \"confirmations\" : number of "
      "confirmations of the most recent transaction included",
      {3}}},
    {"listreceivedbyaccount",
     {"listreceivedbyaccount [minconf=1] [includeempty=false]\n[minconf] is the minimum number of confirmations before "
      "payments are included.\n[includeempty] whether to include accounts that haven't received any payments.\n"
      "Returns an array of objects containing:\n  \"account\" : the account of the receiving addresses\n  \"amount\" "
      ": total amount received by addresses with this account\n  \"confirmations\" : number of confirmations of the "
      "most recent transaction included",
      {3}}},
    {"listaccounts",
     {"listaccounts [minconf=1]\nReturns Object that has account names as keys, account balances as values.", {2, 3}}},
    {"listunspent",
     {"listunspent [minconf=1] [maxconf=999999]\nReturns array of unspent transaction outputs\nwith between minconf "
      "and maxconf (inclusive) confirmations.\nResults are an array of Objects, each of which has:\n{txid, vout, "
      "scriptPubKey, amount, confirmations}",
      {3}}},
    {"validateaddress", {"validateaddress <tarmelonaddress>\nReturn information about <tarmelonaddress>.", {0, 2}}},
    {"addmultisigaddress",
     {"addmultisigaddress <nrequired> <'[\"key\",\"key\"]'> [account]\nAdd a nrequired-to-sign multisignature "
      "address to the wallet\"\neach key is a Tarmelon address or hex-encoded public key\nIf [account] is "
      "specified, assign address to [account].",
      {0, 1, 4}}},
    {"dumpprivkey", {"dumpprivkey <tarmelonaddress>\nReveals the private key corresponding to <tarmelonaddress>.", {0, 2}}},
    {"importprivkey",
     {"importprivkey <tarmelonprivkey> [label]\nAdds a private key (as returned by dumpprivkey) to your wallet.", {0, 3}}},
    {"signmessage", {"signmessage <tarmelonaddress> <message>\nSign a message with the private key of an address", {0, 1, 3}}},
    {"verifymessage", {"verifymessage <tarmelonaddress> <signature> <message>\nVerify a signed message", {0, 2, 4}}},
    {"createrawtransaction",
     {"createrawtransaction [{\"txid\":txid,\"vout\":n},...] {address:amount,...}\nCreate a transaction spending "
      "given inputs\n(array of objects containing transaction id and output number),\nsending to given address(es)."
      "\nReturns hex-encoded raw transaction.\nNote that the transaction's inputs are not signed, and\nit is not "
      "stored in the wallet or transmitted to the network.",
      {0, 1, 3}}},
    {"getrawtransaction",
     {"getrawtransaction <txid> [verbose=0]\nIf verbose=0, returns a string that is\nserialized, hex-encoded data "
      "for <txid>.\nIf verbose is non-zero, returns an Object\nwith information about <txid>.",
      {0, 3}}},
    {"decoderawtransaction",
     {"decoderawtransaction <hex string>\nReturn a JSON object representing the serialized, hex-encoded "
      "transaction.",
      {0, 2}}},
    {"signrawtransaction",
     {"signrawtransaction <hex string> [{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex},...] [<privatekey1>,...] "
      "[sighashtype=\"ALL\"]\nSign inputs for raw transaction (serialized, hex-encoded).\nSecond optional argument "
      "is an array of previous transaction outputs that\nthis transaction depends on but may not yet be in the "
      "blockchain.\nThird optional argument is an array of base58-encoded private\nkeys that, if given, will be the "
      "only keys used to sign the transaction.\nFourth option is a string that is one of six values; ALL, NONE, "
      "SINGLE or\nALL|ANYONECANPAY, NONE|ANYONECANPAY, SINGLE|ANYONECANPAY.\nReturns json object with keys:\n  hex : "
      "raw transaction with signature(s) (hex-encoded string)\n  complete : 1 if transaction has a complete set of "
      "signature (0 if not)",
      {0, 5}}},
    {"sendrawtransaction",
     {"sendrawtransaction <hex string>\nSubmits raw transaction (serialized, hex-encoded) to local node and "
      "network.",
      {0, 2}}},
    // With no wallet registered, as for an unencrypted one; the three commands of an encrypted
    // wallet are in rpc/rpcencrypt_test.cpp.
    {"encryptwallet", {"encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>.", {0, 2}}},
    {"keypoolrefill", {"keypoolrefill\nFills the keypool.", {1, 2}}},
    {"backupwallet",
     {"backupwallet <destination>\nSafely copies wallet.dat to destination, which can be a directory or a path with "
      "filename.",
      {0, 2}}},
    {"getwork",
     {"getwork [data]\nIf [data] is not specified, returns formatted hash data to work on:\n"
      "  \"midstate\" : precomputed hash state after hashing the first half of the data (DEPRECATED)\n"
      "  \"data\" : block data\n"
      "  \"hash1\" : formatted hash buffer for second hash (DEPRECATED)\n"
      "  \"target\" : little endian hash target\n"
      "If [data] is specified, tries to solve the block and returns true if it was successful.",
      {2, 3}}},
    {"getworkex", {"getworkex [data, coinbase]\nIf [data, coinbase] is not specified, returns extended work data.\n", {3, 4}}},
    {"getblocktemplate",
     {"getblocktemplate [params]\n"
      "If [params] does not contain a \"data\" key, returns data needed to construct a block to work on:\n"
      "  \"version\" : block version\n"
      "  \"previousblockhash\" : hash of current highest block\n"
      "  \"transactions\" : contents of non-coinbase transactions that should be included in the next block\n"
      "  \"coinbaseaux\" : data that should be included in coinbase\n"
      "  \"coinbasevalue\" : maximum allowable input to coinbase transaction, including the generation award and "
      "transaction fees\n"
      "  \"target\" : hash target\n"
      "  \"mintime\" : minimum timestamp appropriate for next block\n"
      "  \"curtime\" : current timestamp\n"
      "  \"mutable\" : list of ways the block template may be changed\n"
      "  \"noncerange\" : range of valid nonces\n"
      "  \"sigoplimit\" : limit of sigops in blocks\n"
      "  \"sizelimit\" : limit of block size\n"
      "  \"bits\" : compressed target of next block\n"
      "  \"height\" : height of the next block\n"
      "If [params] does contain a \"data\" key, tries to solve the block and returns null if it was successful "
      "(and \"rejected\" if not)\n"
      "See BIP 22, the published block-template protocol, for the full description.",
      {0, 2}}},
    {"listtransactions",
     {"listtransactions [account] [count=10] [from=0]\nReturns up to [count] most recent transactions skipping the "
      "first [from] transactions for account [account].",
      {4, 5}}},
    {"listsinceblock",
     {"listsinceblock [blockhash] [target-confirmations]\nGet all transactions in blocks since block [blockhash], or "
      "all transactions if omitted",
      {}}},
    {"gettransaction", {"gettransaction <txid>\nGet detailed information about in-wallet transaction <txid>", {0, 2}}},
    {"sendtoaddress",
     {"sendtoaddress <tarmelonaddress> <amount> [comment] [comment-to]\n<amount> is a real and is rounded to the "
      "nearest 0.00000001",
      {0, 1, 5}}},
    {"move",
     {"move <fromaccount> <toaccount> <amount> [minconf=1] [comment]\nMove from one account in your wallet to another.",
      {0, 2, 6}}},
    {"settxfee", {"settxfee <amount>\n<amount> is a real and is rounded to the nearest 0.00000001", {0, 2}}},
    {"setmininput", {"setmininput <amount>\n<amount> is a real and is rounded to the nearest 0.00000001", {0, 2}}},
    {"sendfrom",
     {"sendfrom <fromaccount> <totarmelonaddress> <amount> [minconf=1] [comment] [comment-to]\n<amount> is a real and "
      "is rounded to the nearest 0.00000001",
      {0, 2, 7}}},
    {"sendmany",
     {"sendmany <fromaccount> {address:amount,...} [minconf=1] [comment]\namounts are double-precision floating point "
      "numbers",
      {0, 1, 5}}},
};

// Registers no wallet. A wrong count has to be refused before a handler asks for GetMainWallet,
// which throws "Wallet is not loaded" here and so would give some other answer than the help text.
class HandlerConventionTest : public testchain::CChainTest {};

// Over every row of the table: a built command refuses each wrong count with -1 and its whole
// help text, which is also what help gives for it. The parameters are nulls, so a handler that
// looked at them before counting them would fail with a type error instead.
TEST_F(HandlerConventionTest, WrongParameterCountAnswersTheHelpText) {
    // The names of mapHelp that were met in the table. Being a set, it counts a name once even if
    // several rows carried it, which keeps its size comparable with that of the map.
    std::set<std::string> setSeen;
    for (const CRPCCommandEntry& row : vRPCCommands) {
        const std::string strName(row.strName);
        const auto it = mapHelp.find(strName);
        // A command without a case is passed over here without a failure; the second loop is what
        // reports it, unless it is one of the three listed there.
        if (it == mapHelp.end()) continue;
        setSeen.insert(strName);
        const CHelpCase& c = it->second;
        EXPECT_EQ(rpcTable.Help(strName), c.strHelp) << strName;
        for (size_t nCount : c.vWrongCounts) {
            try {
                // The parentheses ask for nCount elements, while the braces used in the base58
                // cases list the elements themselves. With a count of 0 the array is empty, which
                // is how a missing required parameter is tried.
                rpcTable.Execute(strName, CJsonArray(nCount));
                // Reached only if the call returned. The failure is not fatal, so the remaining
                // counts and commands are still tried in the same run.
                ADD_FAILURE() << strName << " ran with " << nCount << " parameters";
            } catch (const CJsonObject& error) {
                // The whole error object is compared, since the code alone proves little:
                // addmultisigaddress, for one, also answers RPCERR_MISC for an invalid public key.
                // An exception of another type is not caught here; it leaves the test body and
                // fails the test.
                EXPECT_EQ(error, MakeRPCError(RPCERR_MISC, c.strHelp)) << strName << " " << nCount;
            }
        }
    }
    // Only names found in mapHelp were inserted, so the sizes are equal exactly when the table has
    // a row for each case. A case for a renamed or removed command leaves setSeen one short.
    EXPECT_EQ(setSeen.size(), mapHelp.size()) << "a case names no row";

    // These three give their help for a wrong count only while the wallet is encrypted, so their
    // rows are in the encryption commands' tests; every other command must have a row here.
    const std::set<std::string> setEncryptedOnly{"walletpassphrase", "walletpassphrasechange", "walletlock"};
    // Runs over the table again, this time from the other side: the first loop finds cases without
    // a command, this one finds commands without a case.
    for (const CRPCCommandEntry& row : vRPCCommands) {
        const std::string strName(row.strName);
        // Each count is 0 or 1, so the inequality is an exclusive or: the name must be in exactly
        // one of the two. A new command in neither gives 0 != 0 and fails, and so does a name put
        // in both, with 1 != 1.
        EXPECT_TRUE(mapHelp.count(strName) != setEncryptedOnly.count(strName)) << strName;
    }
}

// The outcome of a call as text: the compact JSON of its result, or "error <error object>".
std::string OutcomeOf(const std::string& strMethod, const CJsonArray& params) {
    // Results and errors share one string so that a case can expect either: validateaddress
    // answers an invalid text with a normal result, the other commands with a thrown error. No
    // JSON text begins with the letter e, so a result can't be mistaken for an error.
    try {
        return WriteJson(rpcTable.Execute(strMethod, params));
    } catch (const CJsonObject& error) {
        return "error " + WriteJson(error);
    }
}

// The text OutcomeOf gives for this error. Both go through WriteJson, so the order of the members
// and the spacing agree without being spelled out in the cases. An "@" in strMessage passes
// through unchanged and is filled in later.
std::string ErrorOutcome(int nCode, const std::string& strMessage) {
    return "error " + WriteJson(MakeRPCError(nCode, strMessage));
}

// Needs a registered wallet, unlike the help test: several of the commands look up or store the
// address or key they are given. The member key, from which the valid texts are made, comes from
// the base fixture.
class Base58InputTest : public testhandlers::CMainWalletTest {
protected:
    // signrawtransaction reads the transaction index, which a node always has.
    void SetUp() override {
        // The base fixture's set-up has to run first, since this override replaces it and the
        // database is opened in the surroundings it prepares.
        CMainWalletTest::SetUp();
        // Opened for what it leaves behind, not for use here: the object is closed again at the
        // end of SetUp, before a handler runs.
        CTxDB txdb("cr+");
    }
};

// A command that reads a base58 text: its parameters around the text, and its answer to any
// invalid text, "@" standing for the text where the answer repeats it.
struct CBase58InputCase {
    const char* pszMethod;
    // Puts the text where the command expects it: as a plain parameter, as an element of an array
    // (addmultisigaddress, signrawtransaction) or as the key of an {address: amount} object
    // (sendmany, createrawtransaction). A std::function rather than a plain pointer, because one
    // case captures a local variable.
    std::function<CJsonArray(const std::string&)> fnParams;
    bool fSecret;  // the text is an exported key, else an address
    // The complete string OutcomeOf is to return, with the "error " prefix where the command
    // throws. It holds at most one "@", as only the first is filled in.
    std::string strInvalid;
};

// Over every command that reads base58 input: a text of the bound's length is decoded (a valid
// one padded with white space is taken as valid), a longer one is refused unread with the
// command's answer to an invalid address or key, even at a length whose decoding would hold
// the node's locks for minutes.
TEST_F(Base58InputTest, OverlongTextIsAnInvalidAddressOrKeyInEveryCommand) {
    // A valid address, made from the fixture's own key, so a command that goes on to look for the
    // address or its key in the wallet has something to find.
    const std::string strAddress = CPaymentAddress(key.GetPubKey().ComputeKeyID()).ToString();
    bool fCompressed = false;
    // A statement of its own, so that GetSecret is done with fCompressed before CExportedSecret is
    // given it; as arguments of one call the two could be evaluated in either order.
    const CKeySecret vchSecret = key.GetSecret(fCompressed);
    const std::string strSecret = CExportedSecret(vchSecret, fCompressed).ToString();
    // A transaction with no inputs and one output of 1 coin, as hex. It gives signrawtransaction a
    // first parameter that decodes, so the call gets as far as the array of private keys. If this
    // call itself failed, its error would end the test here.
    const std::string strTx = rpcTable.Execute("createrawtransaction", {CJsonArray(), CJsonObject{{strAddress, 1}}}).GetStr();

    const std::string strInvalidAddress = ErrorOutcome(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address");
    // The parameters around the text are well formed, so that the text is what gets refused.
    // sendmany and createrawtransaction repeat the address after a fixed wording, in the form
    // PaymentsFromObject builds. The signrawtransaction case holds strTx by reference, which works
    // because strTx is declared before vCases and outlives it.
    const std::vector<CBase58InputCase> vCases{
        {"validateaddress", [](const std::string& s) { return CJsonArray{s}; }, false, "{\"isvalid\":false}"},
        {"setaccount", [](const std::string& s) { return CJsonArray{s, "a"}; }, false, strInvalidAddress},
        {"getaccount", [](const std::string& s) { return CJsonArray{s}; }, false, strInvalidAddress},
        {"getreceivedbyaddress", [](const std::string& s) { return CJsonArray{s}; }, false, strInvalidAddress},
        {"sendtoaddress", [](const std::string& s) { return CJsonArray{s, 1}; }, false, strInvalidAddress},
        {"sendfrom", [](const std::string& s) { return CJsonArray{"", s, 1}; }, false, strInvalidAddress},
        {"sendmany", [](const std::string& s) { return CJsonArray{"", CJsonObject{{s, 1}}}; }, false,
         ErrorOutcome(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address:@")},
        {"createrawtransaction", [](const std::string& s) { return CJsonArray{CJsonArray(), CJsonObject{{s, 1}}}; },
         false, ErrorOutcome(RPCERR_ADDRESS_OR_KEY, "Invalid Halvane address:@")},
        {"addmultisigaddress", [](const std::string& s) { return CJsonArray{1, CJsonArray{s}}; }, false,
         ErrorOutcome(RPCERR_MISC, " Invalid public key: @")},
        {"signmessage", [](const std::string& s) { return CJsonArray{s, "m"}; }, false,
         ErrorOutcome(RPCERR_TYPE, "Invalid address")},
        {"verifymessage", [](const std::string& s) { return CJsonArray{s, "AAAA", "m"}; }, false,
         ErrorOutcome(RPCERR_TYPE, "Invalid address")},
        {"dumpprivkey", [](const std::string& s) { return CJsonArray{s}; }, false, strInvalidAddress},
        {"importprivkey", [](const std::string& s) { return CJsonArray{s}; }, true,
         ErrorOutcome(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        {"signrawtransaction", [&](const std::string& s) { return CJsonArray{strTx, CJsonArray(), CJsonArray{s}}; },
         true, ErrorOutcome(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
    };

    // Fills the text into the expected answer: for sendmany and the text "xx" the message ends in
    // "address:xx". The text is inserted raw after the JSON was written, so it must hold no
    // character that JSON escapes, such as a quote; the letters, digits and spaces used here are
    // fine.
    const auto Invalid = [](const CBase58InputCase& c, const std::string& strText) {
        std::string str = c.strInvalid;
        const size_t nAt = str.find('@');
        // The check is needed because most cases have no "@", and replace throws std::out_of_range
        // when given npos as its position.
        if (nAt != std::string::npos) str.replace(nAt, 1, strText);
        return str;
    };
    // The cases run in order on one wallet and nothing is undone between them, so what an accepted
    // call changes, such as the account set by setaccount, is still there for the cases after it.
    for (const CBase58InputCase& c : vCases) {
        const std::string& strValid = c.fSecret ? strSecret : strAddress;
        // The longest text that is decoded, the shortest that is refused unread, and one far
        // beyond. All three must get the same answer, so a handler that did decode the million
        // digits would show as a very long run, not as a failed comparison.
        for (const size_t nSize : {MAX_BASE58_TEXT_SIZE, MAX_BASE58_TEXT_SIZE + 1, size_t{1000000}}) {
            // The letter x is a base58 digit, so the text is not refused for a stray character,
            // and it is not a hex digit, so addmultisigaddress can't take it for a public key in
            // hex.
            const std::string strDigits(nSize, 'x');
            EXPECT_EQ(OutcomeOf(c.pszMethod, c.fnParams(strDigits)), Invalid(c, strDigits)) << c.pszMethod << " " << nSize;
        }
        // Padded to exactly MAX_BASE58_TEXT_SIZE characters. The valid text must not be longer
        // than the bound itself: the subtraction is unsigned and would wrap to a huge count.
        const std::string strAtBound = strValid + std::string(MAX_BASE58_TEXT_SIZE - strValid.size(), ' ');
        // Only asks for a different answer than the invalid one, not for success: with its address
        // accepted a command may still fail later on, as verifymessage may over the signature
        // "AAAA".
        EXPECT_NE(OutcomeOf(c.pszMethod, c.fnParams(strAtBound)), Invalid(c, strAtBound)) << c.pszMethod;
        // One more space and nothing else changed. White space doesn't make a text invalid, so
        // only the length can explain the refusal; this is the check that pins the bound to the
        // exact character.
        const std::string strOver = strAtBound + " ";
        // The answer must repeat the text with all its trailing spaces where the case has an "@";
        // a handler that trimmed it first would fail here.
        EXPECT_EQ(OutcomeOf(c.pszMethod, c.fnParams(strOver)), Invalid(c, strOver)) << c.pszMethod;
    }
}

}  // namespace
