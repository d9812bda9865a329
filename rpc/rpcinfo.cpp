// getinfo: the node's and the main wallet's status in one object.

#include <stdexcept>

#include "chain/blockindex.h"
#include "chain/warnings.h"
#include "core/globals.h"
#include "core/serialize.h"
#include "core/sync.h"
#include "net/netbase.h"
#include "net/peerlist.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"

// Members keep the order in which they are pushed, and the test compares that order name by name,
// so a new member needs a deliberate place. Help and any parameter both end in the usage exception
// before any state is read.
CJsonValue getinfo(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty()) throw std::runtime_error("getinfo\nReturns an object containing various state info.");
    CWallet& wallet = GetMainWallet();

    size_t nConnections;
    {
        // The lock covers just the count and is released before the wallet is queried, so the
        // number is a snapshot.
        LOCK(cs_vNodes);
        nConnections = vNodes.size();
    }
    CService addrProxy;
    // A configured proxy whose address is not valid counts as none, and the member is then an
    // empty string.
    const bool fProxy = GetNetworkProxy(NET_IPV4, addrProxy) && addrProxy.IsValid();

    CJsonObject result;
    result.push_back("version", CLIENT_VERSION_NUMBER);
    result.push_back("protocolversion", NETWORK_PROTOCOL_VERSION);
    result.push_back("walletversion", wallet.nFormatVersion);
    result.push_back("balance", AmountToValue(wallet.GetBalance()));
    result.push_back("blocks", nBestHeight);
    result.push_back("connections", static_cast<int>(nConnections));
    result.push_back("proxy", fProxy ? addrProxy.ToStringIPPort() : std::string());
    result.push_back("difficulty", GetDifficulty());
    result.push_back("testnet", fTestNet);
    result.push_back("keypoololdest", wallet.GetKeyPoolOldestTime());
    result.push_back("keypoolsize", static_cast<int>(wallet.setKeyPool.size()));
    result.push_back("paytxfee", AmountToValue(nPayTxFee));
    result.push_back("mininput", AmountToValue(nMinInput));
    if (wallet.IsEncrypted()) {
        LOCK(cs_UnlockedUntil);
        // The global holds milliseconds and the member whole seconds, rounded down: 1300000123999
        // becomes 1300000123.
        result.push_back("unlocked_until", nUnlockedUntil / 1000);
    }
    result.push_back("errors", GetWarnings("statusbar"));
    return result;
}
