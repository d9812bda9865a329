/*
 * Renders transactions as JSON for the raw-transaction commands and converts them to and from hex.
 * TransactionToJSON walks the inputs, then the outputs, handing each output script to
 * OutputScriptToJSON, and closes with the place of the named block, read from the shared block
 * index and best height. The encode and decode pair use the same stream type and protocol version,
 * so a text written by one reads back through the other.
 */
#include "rpc/rpctxjson.h"

#include <exception>
#include <vector>

#include "chain/blockindex.h"
#include "core/encoding.h"
#include "core/hex.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "keys/base58.h"
#include "keys/script.h"
#include "keys/standard.h"
#include "keys/transaction.h"
#include "rpc/jsonrpc.h"

void OutputScriptToJSON(const CScript& script, CJsonObject& out) {
    out.push_back("asm", script.ToString());
    out.push_back("hex", HexEncode(script));

    OutputScriptType type;
    std::vector<CDestination> vDest;
    int nRequired;
    // On failure the three results go unread: the script keeps its asm and hex and gets the
    // nonstandard type name, with no signature count or addresses.
    if (!DestinationsFromScript(script, type, vDest, nRequired)) {
        out.push_back("type", GetOutputTypeName(OUTPUT_NONSTANDARD));
        return;
    }
    out.push_back("reqSigs", nRequired);
    out.push_back("type", GetOutputTypeName(type));
    CJsonArray addresses;
    addresses.reserve(vDest.size());
    for (const CDestination& dest : vDest) addresses.push_back(CPaymentAddress(dest).ToString());
    out.push_back("addresses", std::move(addresses));
}

void TransactionToJSON(const CTransaction& tx, uint256 hashBlock, CJsonObject& out) {
    out.push_back("txid", tx.GetId().ToHex());
    out.push_back("version", tx.nVersion);
    out.push_back("locktime", tx.nLockTime);

    // Decided once for the whole transaction, since a null outpoint marks a coinbase only in the
    // form IsCoinbase accepts.
    const bool fCoinbase = tx.IsCoinbase();
    CJsonArray vin;
    vin.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        CJsonObject in;
        if (fCoinbase) {
            in.push_back("coinbase", HexEncode(txin.scriptSig));
        } else {
            in.push_back("txid", txin.prevout.hash.ToHex());
            in.push_back("vout", txin.prevout.n);
            in.push_back("scriptSig", CJsonObject{{"asm", txin.scriptSig.ToString()}, {"hex", HexEncode(txin.scriptSig)}});
        }
        in.push_back("sequence", txin.nSequence);
        vin.push_back(std::move(in));
    }
    out.push_back("vin", std::move(vin));

    CJsonArray vout;
    vout.reserve(tx.vout.size());
    for (size_t i = 0; i < tx.vout.size(); i++) {
        CJsonObject script;
        OutputScriptToJSON(tx.vout[i].scriptPubKey, script);
        vout.push_back(CJsonObject{{"value", AmountToValue(tx.vout[i].nValue)},
                                   {"n", static_cast<int64_t>(i)},
                                   {"scriptPubKey", std::move(script)}});
    }
    out.push_back("vout", std::move(vout));

    if (hashBlock == 0) return;
    out.push_back("blockhash", hashBlock.ToHex());
    const auto it = mapBlockIndex.find(hashBlock);
    // An unknown block is no error: the object ends with "blockhash" and no depth.
    if (it == mapBlockIndex.end() || it->second == nullptr) return;
    const CBlockIndexEntry& entry = *it->second;
    if (entry.IsOnBestChain()) {
        // The tip itself counts as one confirmation: with the best height at 45, a block at 45
        // gives 1 and one at 44 gives 2.
        out.push_back("confirmations", 1 + nBestHeight - entry.nChainHeight);
        out.push_back("time", entry.nTime);
    } else {
        out.push_back("confirmations", 0);
    }
}

std::string EncodeRawTransaction(const CTransaction& tx) {
    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ss << tx;
    return HexEncode(ss);
}

CTransaction DecodeRawTransaction(const std::string& strHex) {
    CDataStream ss(HexDecode(strHex), SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CTransaction tx;
    try {
        // Reading stops at the end of one transaction, so trailing bytes stay in the stream
        // unread.
        ss >> tx;
    } catch (const std::exception&) {  // a stream failure, or a size the allocator refuses
        throw MakeRPCError(RPCERR_DECODE, "TX decode failed");
    }
    return tx;
}
