#pragma once
// The command table and the dispatcher: which handler serves each command name, which commands
// still run in safe mode, and the locks every handler runs under. Also the server's own two
// commands, help and stop.
//
// vRPCCommands and rpcTable are built during static initialisation, never change and are never
// destroyed, so any thread reads them without a lock.

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "rpc/json.h"
#include "rpc/jsonrpc.h"

class CWalletInterface;

// One row of the command table.
struct CRPCCommandEntry {
    std::string_view strName;  // lower case
    RPCHandler pfnHandler;
    bool fSafeModeOk;  // also runs while the node is in safe mode
};

// The 56 rows in their fixed order.
extern const std::array<CRPCCommandEntry, 56> vRPCCommands;

// Command name (exact, case-sensitive) -> row. The rows must outlive the table.
class CRPCCommandTable {
public:
    // Enters every row in order; a later row of an existing name replaces the earlier one.
    explicit CRPCCommandTable(std::span<const CRPCCommandEntry> vRows);
    CRPCCommandTable(const CRPCCommandTable&) = delete;
    CRPCCommandTable& operator=(const CRPCCommandTable&) = delete;

    // The row of strName; nullptr when there is none.
    const CRPCCommandEntry* Find(const std::string& strName) const;

    // Runs the command's handler and returns its result. Throws the error object of
    // RPCERR_METHOD_NOT_FOUND "Method not found" for an unknown name, of RPCERR_SAFE_MODE
    // "Safe mode: <reason>" for a command that may not run while GetWarnings("rpc") gives a reason
    // (unless -disablesafemode); then takes cs_main and the main wallet's cs_wallet (see
    // SetRPCWallet) for the handler's whole run. An error object from the handler passes as it
    // is; a standard exception becomes the error object of RPCERR_MISC with its text.
    CJsonValue Execute(const std::string& strMethod, const CJsonArray& params) const;

    // For an empty strCommand the usage line (the help text's first line) of every command whose
    // handler throws its help text, in name order, one per line; otherwise the whole help text of
    // that command; "help: unknown command: <name>" when nothing answered. Never ends in a line
    // feed. Names containing "label" are skipped, and a handler serving several names is asked
    // once. Exceptions that are not standard exceptions pass.
    std::string Help(const std::string& strCommand) const;

private:
    std::map<std::string, const CRPCCommandEntry*> mapCommands;
};

// The node's table over vRPCCommands.
extern const CRPCCommandTable& rpcTable;

// The wallet whose cs_wallet every handler runs under (after cs_main): the node's main wallet.
// Start-up sets it once the wallet is loaded, before the RPC server starts; shutdown clears it
// (nullptr) after the server has stopped and before the wallet is deleted. While it is null,
// handlers run under cs_main alone.
void SetRPCWallet(CWalletInterface* pwallet);
CWalletInterface* GetRPCWallet();

