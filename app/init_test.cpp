/*
 * Table tests for how the command line selects a run mode. The first table asks IsClientArgument
 * about single arguments; the second parses whole command lines and then asks DecideRunMode, which
 * reads both the option maps and argv. The maps are shared by the process, so each row parses its
 * own line first.
 */
#include "app/init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"

namespace {

// The comparison stops at the first character that differs: "tarmelon" ends where the colon is due
// and "tarmelo:" has a colon in place of the 'n', so both select a client.
TEST(IsClientArgumentTest, PrefixIgnoresCaseAndOptionsNeverCount) {
    const struct {
        const char* pszArg;
        bool fClient;
    } vCases[] = {
        {"getinfo", true},       {"", true},
        {"tarmelon", true},      {"tarmelon:", false},
        {"TARMELON:abc", false}, {"TarMeLon:mzAddr?amount=1", false},
        {"tarmelo:", true},      {"-tarmelon", false},
        {"/rpcport=1", false},   {"-?", false},
    };
    for (const auto& c : vCases) EXPECT_EQ(IsClientArgument(c.pszArg), c.fClient) << '"' << c.pszArg << '"';
}

TEST(DecideRunModeTest, HelpClientOrNode) {
    const struct {
        std::vector<const char*> vArgs;
        RunMode mode;
    } vCases[] = {
        {{"tarmelond"}, RunMode::Node},
        {{"tarmelond", "-testnet", "-irc=0"}, RunMode::Node},
        {{"tarmelond", "-?", "getinfo"}, RunMode::Help},
        {{"tarmelond", "--help"}, RunMode::Help},
        // Parsing stops at the command: "-?" is its parameter.
        {{"tarmelond", "getinfo", "-?"}, RunMode::Client},
        {{"tarmelond", "-rpcport=1", ""}, RunMode::Client},
        {{"tarmelond", "TARMELON:anything"}, RunMode::Node},
        // "-testnet" after the first non-option is never parsed, but no argument selects a client.
        {{"tarmelond", "tarmelon:x", "-testnet"}, RunMode::Node},
        // Every argument is looked at, also those after the first non-option.
        {{"tarmelond", "tarmelon:x", "getinfo"}, RunMode::Client},
    };
    for (const auto& c : vCases) {
        ParseCommandLine(static_cast<int>(c.vArgs.size()), c.vArgs.data());
        EXPECT_EQ(DecideRunMode(static_cast<int>(c.vArgs.size()), c.vArgs.data()), c.mode) << c.vArgs.back();
    }
    // The table's row only showed the mode; parsing the same line again shows that the option was
    // not stored.
    const std::vector<const char*> vArgs{"tarmelond", "tarmelon:x", "-testnet"};
    ParseCommandLine(static_cast<int>(vArgs.size()), vArgs.data());
    EXPECT_FALSE(HasOption("-testnet"));
}

}  // namespace
