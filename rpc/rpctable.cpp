/*
 * Runs RPC commands by name and gathers their help texts. A request enters Execute, which finds
 * the row, applies the safe mode rule, takes the chain lock and then the wallet lock, and calls
 * the handler. Help texts are stored nowhere else: a handler throws its own when called with the
 * help flag, and Help collects what was thrown. The wallet pointer is the one piece of changing
 * state here, and it is read afresh at each dispatch.
 */
#include "rpc/rpctable.h"

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>

#include "chain/blockindex.h"
#include "chain/walletiface.h"
#include "chain/warnings.h"
#include "core/log.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "core/sync.h"
#include "rpc/rpchandlers.h"

namespace {

// Atomic because dispatching threads read it while another thread may set or clear it. That covers
// the pointer alone: the wallet behind it must stay alive until the last dispatch that read it has
// finished.
std::atomic<CWalletInterface*> pwalletRPC{nullptr};

}  // namespace

// Must stay above rpcTable, whose constructor reads these rows during the same static
// initialisation. The size is part of the type, so a new row means changing 56 here and in the
// header; with too few rows the rest would be filled with empty names and null handlers.
const std::array<CRPCCommandEntry, 56> vRPCCommands{{
    {"help", &help, true},
    {"stop", &stop, true},
    {"getblockcount", &getblockcount, true},
    {"getconnectioncount", &getconnectioncount, true},
    {"getpeerinfo", &getpeerinfo, true},
    {"getdifficulty", &getdifficulty, true},
    {"getnetworkhashps", &getnetworkhashps, true},
    {"getgenerate", &getgenerate, true},
    {"setgenerate", &setgenerate, true},
    {"gethashespersec", &gethashespersec, true},
    {"getinfo", &getinfo, true},
    {"getmininginfo", &getmininginfo, true},
    {"getnewaddress", &getnewaddress, true},
    {"getaccountaddress", &getaccountaddress, true},
    {"setaccount", &setaccount, true},
    {"getaccount", &getaccount, false},
    {"getaddressesbyaccount", &getaddressesbyaccount, true},
    {"sendtoaddress", &sendtoaddress, false},
    {"getreceivedbyaddress", &getreceivedbyaddress, false},
    {"getreceivedbyaccount", &getreceivedbyaccount, false},
    {"listreceivedbyaddress", &listreceivedbyaddress, false},
    {"listreceivedbyaccount", &listreceivedbyaccount, false},
    {"backupwallet", &backupwallet, true},
    {"keypoolrefill", &keypoolrefill, true},
    {"walletpassphrase", &walletpassphrase, true},
    {"walletpassphrasechange", &walletpassphrasechange, false},
    {"walletlock", &walletlock, true},
    {"encryptwallet", &encryptwallet, false},
    {"validateaddress", &validateaddress, true},
    {"getbalance", &getbalance, false},
    {"move", &move, false},
    {"sendfrom", &sendfrom, false},
    {"sendmany", &sendmany, false},
    {"addmultisigaddress", &addmultisigaddress, false},
    {"getrawmempool", &getrawmempool, true},
    {"getblock", &getblock, false},
    {"getblockhash", &getblockhash, false},
    {"gettransaction", &gettransaction, false},
    {"listtransactions", &listtransactions, false},
    {"signmessage", &signmessage, false},
    {"verifymessage", &verifymessage, false},
    {"getwork", &getwork, true},
    {"getworkex", &getworkex, true},
    {"listaccounts", &listaccounts, false},
    {"settxfee", &settxfee, false},
    {"setmininput", &setmininput, false},
    {"getblocktemplate", &getblocktemplate, true},
    {"listsinceblock", &listsinceblock, false},
    {"dumpprivkey", &dumpprivkey, false},
    {"importprivkey", &importprivkey, false},
    {"listunspent", &listunspent, false},
    {"getrawtransaction", &getrawtransaction, false},
    {"createrawtransaction", &createrawtransaction, false},
    {"decoderawtransaction", &decoderawtransaction, false},
    {"signrawtransaction", &signrawtransaction, false},
    {"sendrawtransaction", &sendrawtransaction, false},
}};

// Never destroyed: connection threads may still dispatch while the process ends.
const CRPCCommandTable& rpcTable = *new CRPCCommandTable(vRPCCommands);

CRPCCommandTable::CRPCCommandTable(std::span<const CRPCCommandEntry> vRows) {
    // The loop variable has to be a reference, since the map keeps the row's address and the
    // address of a copy would dangle.
    for (const CRPCCommandEntry& entry : vRows) mapCommands[std::string(entry.strName)] = &entry;
}

const CRPCCommandEntry* CRPCCommandTable::Find(const std::string& strName) const {
    const auto it = mapCommands.find(strName);
    return it == mapCommands.end() ? nullptr : it->second;
}

CJsonValue CRPCCommandTable::Execute(const std::string& strMethod, const CJsonArray& params) const {
    const CRPCCommandEntry* pcmd = Find(strMethod);
    // Comes before the safe mode check, so an unknown name gets the same answer whether or not a
    // warning is active.
    if (!pcmd) throw MakeRPCError(RPCERR_METHOD_NOT_FOUND, "Method not found");

    std::string strWarning;
    {
        // The reason reads the chain state; the lock is given back before the handler's turn.
        LOCK(cs_main);
        strWarning = GetWarnings("rpc");
    }
    // With the reason "test", getbalance is refused and getinfo goes on. The handler has not been
    // called at this point, so a refused command has no effect.
    if (!strWarning.empty() && !GetBoolOption("-disablesafemode", false) && !pcmd->fSafeModeOk)
        throw MakeRPCError(RPCERR_SAFE_MODE, "Safe mode: " + strWarning);

    // The locks live inside the try block, so unwinding has released both before the catch clause
    // builds the error.
    try {
        LOCK(cs_main);
        // Starts out owning no mutex, so without a wallet there is nothing to release. Declared
        // outside the if so that the lock lasts through the handler's run.
        std::unique_lock<CRecursiveMutex> lockWallet;
        // The pointer is read once, so the null test and the locking see the same wallet even if
        // it is changed in between.
        if (CWalletInterface* pwallet = GetRPCWallet()) lockWallet = std::unique_lock(pwallet->cs_wallet);
        return pcmd->pfnHandler(params, false);
    } catch (const std::exception& e) {
        throw MakeRPCError(RPCERR_MISC, e.what());
    }
}

std::string CRPCCommandTable::Help(const std::string& strCommand) const {
    std::string strRet;
    std::set<RPCHandler> setDone;
    for (const auto& [strName, pcmd] : mapCommands) {
        if (strName.find("label") != std::string::npos) continue;
        if (!strCommand.empty() && strName != strCommand) continue;
        // Must follow the name filter. With "echo" and "unsafe" on one handler, the listing shows
        // only echo, but asking for "unsafe" still gets the text, because echo was passed over
        // before its handler was marked as done.
        if (!setDone.insert(pcmd->pfnHandler).second) continue;
        try {
            // The help command's own handler is among those called here. It throws at once on the
            // flag, so the listing does not recurse.
            pcmd->pfnHandler(CJsonArray(), true);
        } catch (const std::exception& e) {
            std::string strHelp = e.what();
            // A text without a line feed is kept whole: find gives npos, and substr then takes
            // everything.
            if (strCommand.empty()) strHelp = strHelp.substr(0, strHelp.find('\n'));
            strRet += strHelp + "\n";
        }
    }
    // After this line strRet holds at least a line feed, which pop_back needs.
    if (strRet.empty()) strRet = FormatString("help: unknown command: %s\n", strCommand.c_str());
    strRet.pop_back();
    return strRet;
}

void SetRPCWallet(CWalletInterface* pwallet) { pwalletRPC = pwallet; }

CWalletInterface* GetRPCWallet() { return pwalletRPC; }

CJsonValue help(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 1)
        throw std::runtime_error("help [command]\nList commands, or get help for a command.");
    // A parameter that is not a string makes GetStr throw, which the dispatcher reports as
    // RPCERR_MISC. An empty string asks for the full list, as no parameter does.
    const std::string strCommand = params.empty() ? std::string() : params[0].GetStr();
    return rpcTable.Help(strCommand);
}

CJsonValue stop(const CJsonArray& params, bool fHelp) {
    // Checked before the shutdown is requested, so asking for help or passing a stray parameter
    // does not stop the server.
    if (fHelp || !params.empty()) throw std::runtime_error("stop\nStop Tarmelon server.");
    if (!RequestShutdown()) throw std::runtime_error("Error: the shutdown could not be started");
    return "Tarmelon server has now stopped running!";
}
