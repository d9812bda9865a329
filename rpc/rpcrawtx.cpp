// The raw-transaction commands that build, fetch, show and submit transactions in their raw text:
// createrawtransaction, getrawtransaction, decoderawtransaction, sendrawtransaction.

#include <stdexcept>
#include <string>

#include "chain/mempool.h"
#include "chain/merkletx.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/encoding.h"
#include "keys/base58.h"
#include "keys/standard.h"
#include "net/p2pprotocol.h"
#include "net/relay.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctxjson.h"

// Nothing here looks up the named inputs, so a txid or output number that matches no known
// transaction still produces hex; such mistakes surface only when the transaction is submitted.
// Inputs are read in full before outputs, which decides the error a caller sees when both are bad.
CJsonValue createrawtransaction(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 2)
        throw std::runtime_error(
            "createrawtransaction [{\"txid\":txid,\"vout\":n},...] {address:amount,...}\n"
            "Create a transaction spending given inputs\n"
            "(array of objects containing transaction id and output number),\n"
            "sending to given address(es).\n"
            "Returns hex-encoded raw transaction.\n"
            "Note that the transaction's inputs are not signed, and\n"
            "it is not stored in the wallet or transmitted to the network.");
    // Checks only the two outer containers. Elements inside the array are checked by GetObj in the
    // loop, which reports a different error code.
    CheckParamTypes(params, {JSON_ARRAY, JSON_OBJ});

    CTransaction tx;
    for (const CJsonValue& input : params[0].GetArray()) {
        const CJsonObject& obj = input.GetObj();
        const CJsonValue* pTxid = obj.Find("txid");
        if (!pTxid || pTxid->Type() != JSON_STR)
            throw MakeRPCError(RPCERR_PARAMETER, "Invalid parameter, missing txid key");
        const std::string& strTxid = pTxid->GetStr();
        // FromHex itself doesn't complain about bad text, so this test is what refuses an empty
        // string, an odd digit count or a "0x" prefix. Short text passes: "ff" becomes the hash
        // 0xff.
        if (!IsHexString(strTxid)) throw MakeRPCError(RPCERR_PARAMETER, "Invalid parameter, expected hex txid");
        const CJsonValue* pVout = obj.Find("vout");
        // A real such as 2.0 is not JSON_INT and is reported as a missing key.
        if (!pVout || pVout->Type() != JSON_INT)
            throw MakeRPCError(RPCERR_PARAMETER, "Invalid parameter, missing vout key");
        // GetInt throws above 2147483647, and negatives are refused next, so the later cast to
        // uint32_t can't change the value.
        const int nOutput = pVout->GetInt();
        if (nOutput < 0) throw MakeRPCError(RPCERR_PARAMETER, "Invalid parameter, vout must be positive");
        tx.vin.emplace_back(COutPoint(uint256::FromHex(strTxid), static_cast<uint32_t>(nOutput)));
    }

    // PaymentsFromObject throws on a bad address, a repeated address or a bad amount, and keeps
    // the members' order, which becomes the output order.
    for (const auto& [scriptPubKey, nAmount] :
         PaymentsFromObject(params[1].GetObj(), "Invalid Halvane address:"))
        tx.vout.emplace_back(nAmount, scriptPubKey);
    return EncodeRawTransaction(tx);
}

CJsonValue getrawtransaction(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.empty() || params.size() > 2)
        throw std::runtime_error(
            "getrawtransaction <txid> [verbose=0]\n"
            "If verbose=0, returns a string that is\n"
            "serialized, hex-encoded data for <txid>.\n"
            "If verbose is non-zero, returns an Object\n"
            "with information about <txid>.");
    // Unlike createrawtransaction there is no hex check: text that isn't hex gives a hash that
    // matches nothing and ends in the lookup error below.
    const uint256 hash = uint256::FromHex(params[0].GetStr());
    const bool fVerbose = params.size() > 1 && params[1].GetInt() != 0;

    CTransaction tx;
    uint256 hashBlock;
    // On success hashBlock tells the source: a block's hash, or zero for a transaction still in
    // the pool.
    if (!LookupTransaction(hash, tx, hashBlock))
        throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "No information available about transaction");

    std::string strHex = EncodeRawTransaction(tx);
    if (!fVerbose) return strHex;
    CJsonObject result;
    // Pushed first so that "hex" leads the object; TransactionToJSON appends its members after it.
    result.push_back("hex", std::move(strHex));
    TransactionToJSON(tx, hashBlock, result);
    return result;
}

CJsonValue decoderawtransaction(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "decoderawtransaction <hex string>\n"
            "Return a JSON object representing the serialized, hex-encoded transaction.");
    CheckParamTypes(params, {JSON_STR});
    const CTransaction tx = DecodeRawTransaction(params[0].GetStr());
    CJsonObject result;
    // The zero block hash leaves out blockhash, confirmations and time.
    TransactionToJSON(tx, uint256(), result);
    return result;
}

CJsonValue sendrawtransaction(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "sendrawtransaction <hex string>\n"
            "Submits raw transaction (serialized, hex-encoded) to local node and network.");
    CheckParamTypes(params, {JSON_STR});
    CTransaction tx = DecodeRawTransaction(params[0].GetStr());
    const uint256 hashTx = tx.GetId();

    CTransaction txExisting;
    uint256 hashBlock;
    // Three outcomes: found with a block hash is an error, found with a zero hash is already
    // pooled and goes straight to the relay, and not found must first pass AcceptToPool.
    if (LookupTransaction(hashTx, txExisting, hashBlock)) {
        if (hashBlock != 0)
            throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "transaction already in block " + hashBlock.ToHex());
    } else {
        CTxDB txdb("r");
        if (!AcceptToPool(tx, txdb, true, nullptr)) throw MakeRPCError(RPCERR_DECODE, "TX rejected");
        // Reached only after the pool accepted the transaction, since a refusal throws; wallets
        // and peers therefore never get a refused one from here.
        OfferTxToWallets(tx, nullptr, true);
    }
    // Also announces again a transaction the pool already held.
    RelayTx(CInv(INV_TX, hashTx), tx);
    return hashTx.ToHex();
}
