// validateaddress and addmultisigaddress: what the wallet knows of an address, and multisignature
// script addresses built from addresses and public keys.

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/encoding.h"
#include "core/hex.h"
#include "core/log.h"
#include "keys/base58.h"
#include "keys/ismine.h"
#include "keys/standard.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"

namespace {

// The small-number opcodes that count keys and signatures in a multisignature script end here.
constexpr size_t nMaxMultisigKeys = 16;

// The members validateaddress adds for a destination the wallet holds.
class CAddressInfoVisitor {
public:
    CAddressInfoVisitor(const CWallet& walletIn, CJsonObject& resultIn) : wallet(walletIn), result(resultIn) {}

    void operator()(const CNoDestination&) const {}

    void operator()(const CKeyID& keyID) const {
        CPublicKey vchPubKey;
        wallet.GetPubKey(keyID, vchPubKey);
        result.push_back("isscript", false);
        result.push_back("pubkey", HexEncode(vchPubKey.Raw()));
        result.push_back("iscompressed", vchPubKey.Raw().size() == 33);
    }

    void operator()(const CScriptID& scriptID) const {
        result.push_back("isscript", true);
        CScript redeemScript;
        wallet.GetCScript(scriptID, redeemScript);
        OutputScriptType type = OUTPUT_NONSTANDARD;
        std::vector<CDestination> vDest;
        int nRequired = 0;
        if (!DestinationsFromScript(redeemScript, type, vDest, nRequired)) {
            // A multisignature shape with impossible counts reports its kind; it is no template.
            type = OUTPUT_NONSTANDARD;
            vDest.clear();
        }
        result.push_back("script", GetOutputTypeName(type));
        CJsonArray addresses;
        for (const CDestination& dest : vDest) addresses.push_back(CPaymentAddress(dest).ToString());
        result.push_back("addresses", std::move(addresses));
        if (type == OUTPUT_MULTISIG) result.push_back("sigsrequired", nRequired);
    }

private:
    const CWallet& wallet;
    CJsonObject& result;
};

// The public key that list element strKey names: a key address the wallet has the public key
// of, or the hex of an encoded key that is a point on the curve. Throws the handler's runtime
// errors otherwise.
CKey KeyFromElement(const CWallet& wallet, const std::string& strKey) {
    CPublicKey vchPubKey;
    const CPaymentAddress address(strKey);
    if (address.IsValid()) {
        const CDestination dest = address.GetDestination();
        const CKeyID* pkeyID = std::get_if<CKeyID>(&dest);
        if (!pkeyID) throw std::runtime_error(FormatString("%s does not refer to a key", strKey.c_str()));
        if (!wallet.GetPubKey(*pkeyID, vchPubKey))
            throw std::runtime_error(FormatString("no full public key for address %s", strKey.c_str()));
    } else if (IsHexString(strKey)) {
        vchPubKey = CPublicKey(HexDecode(strKey));
    } else {
        throw std::runtime_error(" Invalid public key: " + strKey);
    }
    CKey key;
    if (!vchPubKey.IsValid() || !key.SetPubKey(vchPubKey)) throw std::runtime_error(" Invalid public key: " + strKey);
    return key;
}

}  // namespace

CJsonValue validateaddress(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error("validateaddress <tarmelonaddress>\nReturn information about <tarmelonaddress>.");
    const CWallet& wallet = GetMainWallet();

    const CPaymentAddress address(params[0].GetStr());
    CJsonObject result;
    const bool fValid = address.IsValid();
    result.push_back("isvalid", fValid);
    if (!fValid) return result;

    const CDestination dest = address.GetDestination();
    result.push_back("address", address.ToString());
    const bool fMine = IsMine(wallet, dest);
    result.push_back("ismine", fMine);
    if (fMine) std::visit(CAddressInfoVisitor(wallet, result), dest);
    const auto it = wallet.mapAddressBook.find(dest);
    if (it != wallet.mapAddressBook.end()) result.push_back("account", it->second);
    return result;
}

CJsonValue addmultisigaddress(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() < 2 || params.size() > 3)
        throw std::runtime_error(
            "addmultisigaddress <nrequired> <'[\"key\",\"key\"]'> [account]\nAdd a nrequired-to-sign multisignature "
            "address to the wallet\"\neach key is a Tarmelon address or hex-encoded public key\nIf [account] is "
            "specified, assign address to [account].");
    CWallet& wallet = GetMainWallet();

    const int nRequired = params[0].GetInt();
    const CJsonArray& keys = params[1].GetArray();
    const std::string strAccount = params.size() > 2 ? AccountNameFromValue(params[2]) : std::string();

    if (nRequired < 1) throw std::runtime_error("a multisignature address must require at least one key to redeem");
    if (keys.size() < static_cast<size_t>(nRequired))
        throw std::runtime_error(
            FormatString("not enough keys supplied (got %d keys, but need at least %d to redeem)",
                         static_cast<int>(keys.size()), nRequired));
    // The script could not count more; a required count above 16 already failed the test above.
    if (keys.size() > nMaxMultisigKeys)
        throw std::runtime_error(FormatString("a multisignature address can have at most %d keys (got %d keys)",
                                              static_cast<int>(nMaxMultisigKeys), static_cast<int>(keys.size())));

    std::vector<CKey> vKeys;
    vKeys.reserve(keys.size());
    for (const CJsonValue& key : keys) vKeys.push_back(KeyFromElement(wallet, key.GetStr()));

    CScript redeemScript;
    AssignMultisig(redeemScript, nRequired, vKeys);
    const CScriptID scriptID(redeemScript);
    wallet.AddCScript(redeemScript);
    wallet.SetAddressBookLabel(scriptID, strAccount);
    return CPaymentAddress(scriptID).ToString();
}
