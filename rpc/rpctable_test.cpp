/*
 * Checks dispatch, safe mode, locking and help on small tables of stub handlers, then checks the
 * node's real table. Outcome turns a result or an error object into text, so one comparison covers
 * success and failure alike. The wallet pointer, the shutdown starter and the options belong to
 * the whole process, so the fixture resets them after each test.
 */
#include "rpc/rpctable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "chain/blockindex.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "rpc/jsontext.h"
#include "rpc/rpchandlers.h"
#include "tests/support/chain/testtx.h"

namespace {

// The outcome of f as text: the compact JSON of its result, or "error <error object>".
std::string Outcome(const std::function<CJsonValue()>& f) {
    // Catches error objects only. Anything else a command throws leaves Outcome, so a standard
    // exception that was not converted fails the test instead of passing as text.
    try {
        return WriteJson(f());
    } catch (const CJsonObject& error) {
        return "error " + WriteJson(error);
    }
}

std::string ErrorText(int nCode, const std::string& strMessage) { return "error " + WriteJson(MakeRPCError(nCode, strMessage)); }

// Whether another thread finds the lock taken.
bool HeldElsewhere(CRecursiveMutex& cs) {
    bool fHeld = false;
    // The probe needs a thread of its own: the mutex is recursive, so try_lock on the thread that
    // holds it would succeed. The join makes fHeld ready to read.
    std::thread([&] {
        fHeld = !cs.try_lock();
        // Unlocked on the thread that took it, as a mutex requires.
        if (!fHeld) cs.unlock();
    }).join();
    return fHeld;
}

// Raised by Echo and FailsPlainly after their help check, so asking for help does not count as a
// run.
std::atomic<int> nHandlerRuns{0};

CJsonValue Echo(const CJsonArray& params, bool fHelp) {
    if (fHelp) throw std::runtime_error("echo <value>\nReturns its parameters.");
    nHandlerRuns++;
    return params;
}
// Its help text has no line feed, which covers the case where the usage line is the whole text.
CJsonValue FailsPlainly(const CJsonArray&, bool fHelp) {
    if (fHelp) throw std::runtime_error("fail");
    nHandlerRuns++;
    throw std::runtime_error("x");
}
// Uses a code other than RPCERR_MISC, so a dispatcher that wrapped error objects again would be
// noticed.
CJsonValue FailsWithError(const CJsonArray&, bool fHelp) {
    if (fHelp) throw std::runtime_error("failerror\nThrows an error object.");
    throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address");
}
CJsonValue FailsStrangely(const CJsonArray&, bool) { throw 42; }
// Answers the help flag by returning, as a command does in a wallet state where it is hidden.
CJsonValue HidesItsHelp(const CJsonArray&, bool) { return "no help"; }
CJsonValue ReportsLocks(const CJsonArray&, bool fHelp) {
    if (fHelp) throw std::runtime_error("locks");
    CJsonObject obj;
    obj.push_back("main", HeldElsewhere(cs_main));
    // JSON null stands for no wallet set, which keeps that case apart from a wallet whose lock is
    // free.
    obj.push_back("wallet", GetRPCWallet() ? CJsonValue(HeldElsewhere(GetRPCWallet()->cs_wallet)) : CJsonValue());
    return obj;
}

// The rows are not in name order, so a sorted listing can only come from the table. "echo" and
// "unsafe" share a handler and differ in the safe mode flag alone, so a different outcome between
// them must come from that flag.
const CRPCCommandEntry vTestRows[] = {
    {"echo", &Echo, true},
    {"unsafe", &Echo, false},
    {"fail", &FailsPlainly, false},
    {"failerror", &FailsWithError, true},
    {"hidden", &HidesItsHelp, true},
    {"locks", &ReportsLocks, true},
    {"setlabel", &FailsWithError, true},
};

// An exception of no standard type passes dispatch and help alike.
const CRPCCommandEntry vStrangeRows[] = {{"strange", &FailsStrangely, true}};

class RPCTable : public ::testing::Test {
protected:
    // Both tables point into row arrays at namespace scope, which outlive every fixture.
    CRPCCommandTable table{vTestRows};
    CRPCCommandTable tableStrange{vStrangeRows};

    void TearDown() override {
        // A test's wallet is a local of its body and is already gone here. Left set, the pointer
        // would make the next dispatch lock a destroyed mutex.
        SetRPCWallet(nullptr);
        SetShutdownStarter(nullptr);
        LOCK(cs_mapOptions);
        mapOptions.clear();
    }
};

TEST_F(RPCTable, DispatchAndErrorConversion) {
    EXPECT_EQ(Outcome([&] { return table.Execute("echo", CJsonArray{1, "a"}); }), "[1,\"a\"]");
    EXPECT_EQ(Outcome([&] { return table.Execute("fail", {}); }), ErrorText(RPCERR_MISC, "x"));
    EXPECT_EQ(Outcome([&] { return table.Execute("failerror", {}); }),
              ErrorText(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address"));
    // An int is neither an error object nor a standard exception, so it reaches the caller
    // unchanged.
    EXPECT_THROW(tableStrange.Execute("strange", {}), int);
    // Names are matched as they come: no case folding, no trimming of the trailing blank, and no
    // special meaning for the empty name.
    for (const char* pszName : {"Echo", "ECHO", "echo ", "", "nosuch"}) {
        EXPECT_EQ(Outcome([&] { return table.Execute(pszName, {}); }), ErrorText(RPCERR_METHOD_NOT_FOUND, "Method not found"))
            << pszName;
    }
    // The node's own table is as case-sensitive.
    EXPECT_EQ(Outcome([&] { return rpcTable.Execute("getInfo", {}); }), ErrorText(RPCERR_METHOD_NOT_FOUND, "Method not found"));
}

TEST_F(RPCTable, SafeMode) {
    SetOption("-testsafemode", "1");
    nHandlerRuns = 0;
    EXPECT_EQ(Outcome([&] { return table.Execute("echo", CJsonArray{1}); }), "[1]");
    EXPECT_EQ(Outcome([&] { return table.Execute("unsafe", CJsonArray{1}); }), ErrorText(RPCERR_SAFE_MODE, "Safe mode: test"));
    EXPECT_EQ(Outcome([&] { return table.Execute("fail", {}); }), ErrorText(RPCERR_SAFE_MODE, "Safe mode: test"));
    EXPECT_EQ(nHandlerRuns, 1);  // refused commands never ran
    EXPECT_EQ(Outcome([&] { return rpcTable.Execute("getbalance", {}); }), ErrorText(RPCERR_SAFE_MODE, "Safe mode: test"));
    // Only the safe mode refusal is ruled out. What getinfo itself answers in this set-up does not
    // matter.
    EXPECT_NE(Outcome([&] { return rpcTable.Execute("getinfo", {}); }), ErrorText(RPCERR_SAFE_MODE, "Safe mode: test"));

    SetOption("-disablesafemode", "1");
    EXPECT_EQ(Outcome([&] { return table.Execute("unsafe", CJsonArray{1}); }), "[1]");
    EXPECT_EQ(Outcome([&] { return table.Execute("fail", {}); }), ErrorText(RPCERR_MISC, "x"));

    // With both options off there is no warning left, so a row without the safe mode flag runs
    // normally.
    SetOption("-disablesafemode", "0");
    SetOption("-testsafemode", "0");
    EXPECT_EQ(Outcome([&] { return table.Execute("unsafe", CJsonArray{2}); }), "[2]");
}

TEST_F(RPCTable, HandlersRunUnderChainAndWalletLocks) {
    // No wallet is set yet, so the handler runs under the chain lock alone.
    EXPECT_EQ(Outcome([&] { return table.Execute("locks", {}); }), "{\"main\":true,\"wallet\":null}");
    testtx::CRecordingWallet wallet;
    SetRPCWallet(&wallet);
    EXPECT_EQ(Outcome([&] { return table.Execute("locks", {}); }), "{\"main\":true,\"wallet\":true}");
    // Both are given back, also after a failure.
    EXPECT_EQ(Outcome([&] { return table.Execute("fail", {}); }), ErrorText(RPCERR_MISC, "x"));
    EXPECT_FALSE(HeldElsewhere(cs_main));
    EXPECT_FALSE(HeldElsewhere(wallet.cs_wallet));
}

TEST_F(RPCTable, HelpListing) {
    // Name order; "setlabel" skipped; "unsafe" shares echo's handler; "hidden" returns instead.
    EXPECT_EQ(table.Help(""), "echo <value>\nfail\nfailerror\nlocks");
    EXPECT_EQ(table.Help("echo"), "echo <value>\nReturns its parameters.");
    EXPECT_EQ(table.Help("hidden"), "help: unknown command: hidden");
    EXPECT_EQ(table.Help("nosuch"), "help: unknown command: nosuch");
    EXPECT_EQ(table.Help("setlabel"), "help: unknown command: setlabel");
    EXPECT_THROW(tableStrange.Help(""), int);
}

TEST_F(RPCTable, HelpCommand) {
    const std::string strList = rpcTable.Execute("help", {}).GetStr();
    ASSERT_FALSE(strList.empty());
    EXPECT_NE(strList.back(), '\n');
    // The name has 18 letters, and the blank after it makes 19. It comes first in the node table's
    // name order.
    EXPECT_EQ(strList.substr(0, strList.find('\n')).substr(0, 19), "addmultisigaddress ");
    std::vector<std::string> vLines;
    SplitString(strList, '\n', vLines);
    std::set<std::string> setNames;
    for (size_t i = 0; i < vLines.size(); i++) {
        // A usage line without parameters has no blank; find then gives npos and the whole line is
        // the name.
        const std::string strName = vLines[i].substr(0, vLines[i].find(' '));
        EXPECT_NE(rpcTable.Find(strName), nullptr) << vLines[i];
        EXPECT_TRUE(setNames.insert(strName).second) << vLines[i];
        if (i > 0) {
            // Comparing whole lines gives the same order as comparing names, because a blank sorts
            // before letters: getblock and its parameters still come before getblockcount.
            EXPECT_LT(vLines[i - 1], vLines[i]);
        }
    }
    EXPECT_TRUE(setNames.count("help") && setNames.count("stop"));

    EXPECT_EQ(rpcTable.Execute("help", CJsonArray{"help"}).GetStr(), "help [command]\nList commands, or get help for a command.");
    EXPECT_EQ(rpcTable.Execute("help", CJsonArray{"stop"}).GetStr(), "stop\nStop Tarmelon server.");
    EXPECT_EQ(rpcTable.Execute("help", CJsonArray{"x"}).GetStr(), "help: unknown command: x");
    // The usage text is thrown as a plain runtime_error, so a wrong parameter count shows up as
    // RPCERR_MISC with the help text as its message.
    EXPECT_EQ(Outcome([&] { return rpcTable.Execute("help", CJsonArray{"a", "b"}); }),
              ErrorText(RPCERR_MISC, "help [command]\nList commands, or get help for a command."));
    EXPECT_EQ(Outcome([&] { return rpcTable.Execute("help", CJsonArray{5}); }), ErrorText(RPCERR_MISC, "value is type int, expected str"));
}

// Both starters add to it and nothing resets it, so the totals expected in StopCommand build up
// from step to step.
std::atomic<int> nStopCalls{0};
bool StopStarts() { return ++nStopCalls > 0; }
bool StopCannotStart() {
    ++nStopCalls;
    return false;
}

TEST_F(RPCTable, StopCommand) {
    const std::string strNoShutdown = ErrorText(RPCERR_MISC, "Error: the shutdown could not be started");
    SetShutdownStarter(&StopCannotStart);
    EXPECT_EQ(Outcome([&] { return rpcTable.Execute("stop", {}); }), strNoShutdown);
    EXPECT_EQ(nStopCalls, 1);
    SetShutdownStarter(&StopStarts);
    EXPECT_EQ(Outcome([&] { return rpcTable.Execute("stop", CJsonArray{1}); }), ErrorText(RPCERR_MISC, "stop\nStop Tarmelon server."));
    // Still 1: the stray parameter was refused before the starter was called.
    EXPECT_EQ(nStopCalls, 1);
    EXPECT_EQ(Outcome([&] { return rpcTable.Execute("stop", {}); }), "\"Tarmelon server has now stopped running!\"");
    EXPECT_EQ(nStopCalls, 2);
}

TEST_F(RPCTable, NodeTableRows) {
    std::set<std::string> setNames;
    std::set<std::string> setSafe;
    for (const CRPCCommandEntry& entry : vRPCCommands) {
        EXPECT_TRUE(setNames.insert(std::string(entry.strName)).second) << entry.strName;
        // Compares addresses, not contents. A second row of the same name would have replaced the
        // first in the map and would fail here.
        EXPECT_EQ(rpcTable.Find(std::string(entry.strName)), &entry);
        if (entry.fSafeModeOk) setSafe.insert(std::string(entry.strName));
    }
    EXPECT_EQ(vRPCCommands.front().strName, "help");
    EXPECT_EQ(vRPCCommands.back().strName, "sendrawtransaction");
    // The number of rows flagged true in vRPCCommands; changing a flag there means changing this
    // number too.
    EXPECT_EQ(setSafe.size(), 25u);
    for (const char* pszName : {"help", "stop", "getinfo", "setaccount", "getblockcount", "getwork", "getblocktemplate"})
        EXPECT_TRUE(setSafe.count(pszName)) << pszName;
    // getaccount is refused although setaccount above is allowed, so the two rows must not be
    // given the same flag by mistake.
    for (const char* pszName : {"getaccount", "getblock", "getbalance", "sendtoaddress", "signrawtransaction"})
        EXPECT_FALSE(setSafe.count(pszName)) << pszName;
    // A command's help text is led by its usage line, which starts with its own name.
    for (const CRPCCommandEntry& entry : vRPCCommands) {
        const std::string strName(entry.strName);
        const std::string strHelp = rpcTable.Help(strName);
        // A handler that returns on the help flag gives the unknown-command answer and has no
        // usage line to check.
        if (strHelp != "help: unknown command: " + strName) {
            EXPECT_EQ(strHelp.substr(0, strName.size()), strName);
            // The character after the name must end it, or a text starting with "getblockcount"
            // would pass for getblock.
            EXPECT_TRUE(strHelp.size() == strName.size() || strHelp[strName.size()] == ' ' || strHelp[strName.size()] == '\n')
                << strHelp;
        }
    }
}

}  // namespace
