// listunspent: the wallet's spendable outputs in the form the raw-transaction commands take.

#include <stdexcept>
#include <vector>

#include "core/hex.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"

// Filters the wallet's coins by depth and writes one object per coin. "txid" and "vout" together
// name the output to spend, and "scriptPubKey" is the raw script in hex. With no match the result
// is an empty array.
CJsonValue listunspent(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "listunspent [minconf=1] [maxconf=999999]\nReturns array of unspent transaction outputs\nwith between "
            "minconf and maxconf (inclusive) confirmations.\nResults are an array of Objects, each of which "
            "has:\n{txid, vout, scriptPubKey, amount, confirmations}");
    CheckParamTypes(params, {JSON_INT, JSON_INT});
    const int nMinDepth = params.size() > 0 ? params[0].GetInt() : 1;
    const int nMaxDepth = params.size() > 1 ? params[1].GetInt() : 999999;

    // Unconfirmed coins too: the caller builds its own transaction and judges them itself.
    std::vector<CAvailableCoin> vCoins;
    GetMainWallet().GetAvailableCoins(vCoins, false);

    CJsonArray result;
    for (const CAvailableCoin& coin : vCoins) {
        // Both ends are inclusive. The default minimum of 1 drops coins of depth 0, so a caller
        // must pass 0 to see them; a minimum above the maximum matches nothing.
        if (coin.nDepth < nMinDepth || coin.nDepth > nMaxDepth) continue;
        // The coin holds only a pointer and an index, so script and value are read from the wallet
        // transaction itself.
        const CTxOut& txout = coin.pWalletTx->vout[coin.nOutIndex];
        CJsonObject entry;
        entry.push_back("txid", coin.pWalletTx->GetId().ToHex());
        entry.push_back("vout", coin.nOutIndex);
        entry.push_back("scriptPubKey", HexEncode(txout.scriptPubKey));
        entry.push_back("amount", AmountToValue(txout.nValue));
        entry.push_back("confirmations", coin.nDepth);
        result.push_back(std::move(entry));
    }
    return result;
}
