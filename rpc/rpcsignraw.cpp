// signrawtransaction: signs the inputs of a raw transaction whose previous outputs it knows, with
// the wallet's keys or only with keys given in the call, and merges the signatures that other
// copies of the transaction carry. Nothing is written anywhere; given keys live for the call only
// and are never logged or echoed.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/txdb.h"
#include "chain/txinputs.h"
#include "core/encoding.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "keys/keystore.h"
#include "keys/script.h"
#include "keys/sighash.h"
#include "keys/sign.h"
#include "keys/verify.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctxjson.h"
#include "wallet/wallet.h"

namespace {

// The hash type of its exact (case-sensitive) name; MakeRPCError(RPCERR_PARAMETER, "Invalid
// sighash param") for any other text.
int HashTypeFromName(const std::string& strName) {
    static const std::map<std::string, int> mapHashTypes{
        {"ALL", SIGHASH_ALL},
        {"ALL|ANYONECANPAY", SIGHASH_ALL | SIGHASH_ANYONECANPAY},
        {"NONE", SIGHASH_NONE},
        {"NONE|ANYONECANPAY", SIGHASH_NONE | SIGHASH_ANYONECANPAY},
        {"SINGLE", SIGHASH_SINGLE},
        {"SINGLE|ANYONECANPAY", SIGHASH_SINGLE | SIGHASH_ANYONECANPAY},
    };
    const auto it = mapHashTypes.find(strName);
    if (it == mapHashTypes.end()) throw MakeRPCError(RPCERR_PARAMETER, "Invalid sighash param");
    return it->second;
}

// Every transaction of the bytes, back to back; a stream failure on a truncated one passes out.
std::vector<CTransaction> ReadVariants(const std::string& strHex) {
    CDataStream ss(HexDecode(strHex), SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    std::vector<CTransaction> vVariants;
    while (!ss.empty()) {
        CTransaction tx;
        ss >> tx;
        vVariants.push_back(std::move(tx));
    }
    if (vVariants.empty()) throw MakeRPCError(RPCERR_DECODE, "Missing transaction");
    return vVariants;
}

// The output scripts of tx's inputs that the node holds (index, block files, memory pool). The
// fetch stops at the first previous transaction it can't find, so later inputs get nothing here.
void AddKnownPrevOutputs(CTransaction& tx, std::map<COutPoint, CScript>& mapPrevOut) {
    CTxDB txdb("r");
    FetchedInputs inputs;
    bool fInvalid = false;
    FetchInputs(tx, txdb, TxTestPool(), false, false, inputs, fInvalid);
    for (const CTxIn& txin : tx.vin) {
        const auto it = inputs.find(txin.prevout.hash);
        if (it == inputs.end()) continue;
        const CTransaction& txPrev = it->second.second;
        if (txin.prevout.n < txPrev.vout.size()) mapPrevOut[txin.prevout] = txPrev.vout[txin.prevout.n].scriptPubKey;
    }
}

// The caller's previous outputs, each added unless it contradicts a script already known.
void AddGivenPrevOutputs(const CJsonArray& vPrevOut, std::map<COutPoint, CScript>& mapPrevOut) {
    for (const CJsonValue& value : vPrevOut) {
        if (value.Type() != JSON_OBJ)
            throw MakeRPCError(RPCERR_DECODE, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
        const CJsonObject& obj = value.GetObj();
        CheckFieldTypes(obj, {{"txid", JSON_STR}, {"vout", JSON_INT}, {"scriptPubKey", JSON_STR}});

        const std::string& strTxid = obj["txid"].GetStr();
        if (!IsHexString(strTxid)) throw MakeRPCError(RPCERR_DECODE, "txid must be hexadecimal");
        const int nOutput = obj["vout"].GetInt();
        if (nOutput < 0) throw MakeRPCError(RPCERR_DECODE, "vout must be positive");
        const std::string& strScript = obj["scriptPubKey"].GetStr();
        if (!IsHexString(strScript)) throw MakeRPCError(RPCERR_DECODE, "scriptPubKey must be hexadecimal");
        const CScript scriptGiven(HexDecode(strScript));

        const COutPoint outpoint(uint256::FromHex(strTxid), static_cast<uint32_t>(nOutput));
        const auto [it, fNew] = mapPrevOut.emplace(outpoint, scriptGiven);
        if (!fNew && it->second != scriptGiven)
            throw MakeRPCError(RPCERR_DECODE, "Previous output scriptPubKey mismatch:\n" + it->second.ToString() +
                                                  "\nvs:\n" + scriptGiven.ToString());
    }
}

// A store holding only the keys of the exported secrets.
void AddGivenKeys(const CJsonArray& vSecrets, CBasicKeyStore& keystore) {
    for (const CJsonValue& value : vSecrets) {
        CExportedSecret secret;
        if (!secret.SetString(value.GetStr()) || !secret.IsValid())
            throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid private key");
        bool fCompressed = false;
        const CKeySecret vchSecret = secret.GetSecret(fCompressed);  // wiped when released
        // A secret outside the curve's range throws key_error, whose text names no secret.
        CKey key;
        key.SetSecret(vchSecret, fCompressed);
        keystore.AddKey(key);
    }
}

}  // namespace

CJsonValue signrawtransaction(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.empty() || params.size() > 4)
        throw std::runtime_error(
            "signrawtransaction <hex string> [{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex},...] [<privatekey1>,...] "
            "[sighashtype=\"ALL\"]\n"
            "Sign inputs for raw transaction (serialized, hex-encoded).\n"
            "Second optional argument is an array of previous transaction outputs that\n"
            "this transaction depends on but may not yet be in the blockchain.\n"
            "Third optional argument is an array of base58-encoded private\n"
            "keys that, if given, will be the only keys used to sign the transaction.\n"
            "Fourth option is a string that is one of six values; ALL, NONE, SINGLE or\n"
            "ALL|ANYONECANPAY, NONE|ANYONECANPAY, SINGLE|ANYONECANPAY.\n"
            "Returns json object with keys:\n"
            "  hex : raw transaction with signature(s) (hex-encoded string)\n"
            "  complete : 1 if transaction has a complete set of signature (0 if not)" +
            PassphraseHelpNote());
    // Without a key list the wallet signs, so its lock is the first thing that can refuse.
    const bool fGivenKeys = params.size() > 2;
    if (!fGivenKeys) RequireUnlockedWallet();
    CheckParamTypes(params, {JSON_STR, JSON_ARRAY, JSON_ARRAY});

    const std::vector<CTransaction> vVariants = ReadVariants(params[0].GetStr());
    CTransaction txMerged = vVariants.front();

    std::map<COutPoint, CScript> mapPrevOut;
    AddKnownPrevOutputs(txMerged, mapPrevOut);
    if (params.size() > 1) AddGivenPrevOutputs(params[1].GetArray(), mapPrevOut);

    CBasicKeyStore keystoreGiven;
    if (fGivenKeys) AddGivenKeys(params[2].GetArray(), keystoreGiven);
    const CKeyStore& keystore = fGivenKeys ? static_cast<const CKeyStore&>(keystoreGiven) : GetMainWallet();

    const int nHashType = params.size() > 3 ? HashTypeFromName(params[3].GetStr()) : SIGHASH_ALL;

    bool fComplete = true;
    for (unsigned int i = 0; i < txMerged.vin.size(); i++) {
        const auto it = mapPrevOut.find(txMerged.vin[i].prevout);
        if (it == mapPrevOut.end()) {
            fComplete = false;
            continue;
        }
        const CScript& scriptPrev = it->second;
        CScript& scriptSig = txMerged.vin[i].scriptSig;
        scriptSig.clear();
        SignInput(keystore, scriptPrev, txMerged, i, nHashType);
        for (const CTransaction& txVariant : vVariants)
            if (i < txVariant.vin.size())
                scriptSig = MergeSignatures(scriptPrev, txMerged, i, scriptSig, txVariant.vin[i].scriptSig);
        if (!VerifyScriptPair(scriptSig, scriptPrev, txMerged, i, true, 0)) fComplete = false;
    }

    CJsonObject result;
    result.push_back("hex", EncodeRawTransaction(txMerged));
    result.push_back("complete", fComplete);
    return result;
}
