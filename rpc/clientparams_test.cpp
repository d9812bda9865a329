/*
 * Checks ConvertParams through a table of commands, parameter texts and expected results.
 * Converted runs one case and folds success and failure into one string, the compact JSON of the
 * array or the exception's message, so a single comparison covers both outcomes. The rows cover
 * each target type, wrong types, unreadable text, absent positions and commands without a
 * conversion.
 */
#include "rpc/clientparams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/jsontext.h"
#include "tests/support/testutil.h"

namespace {

struct CConversionCase {
    std::string strMethod;
    std::vector<std::string> vParams;
    // The compact JSON text of the array sent, or the failure text.
    std::string strExpected;
};

// Catches std::runtime_error and its subclasses; a std::logic_error from a table row with an
// unsupported type passes through and fails the test.
std::string Converted(const CConversionCase& c) {
    try {
        // The JSON text makes the types visible: a parameter left as a string keeps its quotes,
        // and a real shows eight decimals, as in 2.00000000.
        return WriteJson(ConvertParams(c.strMethod, c.vParams));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(ConvertParamsTest, TableOfCommandsAndTexts) {
    // Some rows pin less obvious rules: the empty string at position 0 of getbalance passes
    // because that position is not converted, 6abc gives 6 because the text after the number is
    // ignored, and SetGenerate finds no row because its case differs.
    const CConversionCase vCases[] = {
        {"setgenerate", {"true", "4"}, R"([true,4])"},
        {"setgenerate", {"1"}, "value is type int, expected bool"},
        {"getbalance", {"", "1.5"}, "value is type real, expected int"},
        {"getbalance", {"", "6"}, R"(["",6])"},
        {"getbalance", {"6"}, R"(["6"])"},
        {"sendtoaddress", {"mzAddr", "2"}, R"(["mzAddr",2.00000000])"},
        {"sendtoaddress", {"mzAddr", "0.5", "note"}, R"(["mzAddr",0.50000000,"note"])"},
        {"listtransactions", {"*", "10", "abc"}, "Error parsing JSON:abc"},
        {"getblockhash", {"\"6\""}, "value is type str, expected int"},
        {"getblockhash", {"6abc"}, R"([6])"},
        {"getblockhash", {"-1"}, R"([-1])"},
        {"getblockhash", {""}, "Error parsing JSON:"},
        {"move", {"a", "b", "1.25", "3", "c"}, R"(["a","b",1.25000000,3,"c"])"},
        {"stop", {"true"}, R"(["true"])"},
        {"getnetworkhashps", {"120"}, R"(["120"])"},
        {"SetGenerate", {"true"}, R"(["true"])"},
        {"sendmany", {"acct", R"({"mzAddr":1.5})", "2"}, R"(["acct",{"mzAddr":1.50000000},2])"},
        {"sendmany", {"acct", "[1]"}, "value is type array, expected obj"},
        {"addmultisigaddress", {"2", R"(["k1","k2"])"}, R"([2,["k1","k2"]])"},
        {"createrawtransaction", {"[]", "{}"}, R"([[],{}])"},
        {"signrawtransaction", {"00", "null"}, "value is type null, expected array"},
        {"getblocktemplate", {R"({"mode":"template"})"}, R"([{"mode":"template"}])"},
        {"listreceivedbyaddress", {"0", "false"}, R"([0,false])"},
        {"walletpassphrase", {"secret words", "60"}, R"(["secret words",60])"},
        // The first failing row ends the conversion: position 0 of listunspent fails before 1.
        {"listunspent", {"x", "y"}, "Error parsing JSON:x"},
        {"settxfee", {"7"}, R"([7.00000000])"},
        {"getinfo", {}, R"([])"},
    };
    // EXPECT_EQ lets the later rows run after a mismatch.
    for (const CConversionCase& c : vCases) EXPECT_EQ(Converted(c), c.strExpected) << c.strMethod;
}

}  // namespace
