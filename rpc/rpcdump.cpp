// dumpprivkey and importprivkey: private keys in and out of the main wallet as exported secrets.
// Revealing a key is the purpose of dumpprivkey; neither the secret given nor the one returned is
// ever written to the log.

#include <stdexcept>
#include <string>
#include <variant>

#include "chain/blockindex.h"
#include "core/sync.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"

CJsonValue dumpprivkey(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "dumpprivkey <tarmelonaddress>\nReveals the private key corresponding to <tarmelonaddress>.");
    const CWallet& wallet = GetMainWallet();

    const std::string& strAddress = params[0].GetStr();
    CPaymentAddress address;
    if (!address.SetString(strAddress)) throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address");
    const CDestination dest = address.GetDestination();
    const CKeyID* pkeyID = std::get_if<CKeyID>(&dest);
    if (!pkeyID) throw MakeRPCError(RPCERR_TYPE, "Address does not refer to a key");

    CKeySecret vchSecret;
    bool fCompressed = false;
    // A locked wallet yields no secret either.
    if (!wallet.GetSecret(*pkeyID, vchSecret, fCompressed))
        throw MakeRPCError(RPCERR_WALLET, "Private key for address " + strAddress + " is not known");
    return CExportedSecret(vchSecret, fCompressed).ToString();
}

CJsonValue importprivkey(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.empty() || params.size() > 2)
        throw std::runtime_error(
            "importprivkey <tarmelonprivkey> [label]\nAdds a private key (as returned by dumpprivkey) to your wallet.");
    CWallet& wallet = GetMainWallet();

    const std::string& strSecret = params[0].GetStr();
    const std::string strLabel = params.size() > 1 ? params[1].GetStr() : std::string();

    CExportedSecret secret;
    if (!secret.SetString(strSecret) || !secret.IsValid()) throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid private key");
    bool fCompressed = false;
    const CKeySecret vchSecret = secret.GetSecret(fCompressed);
    CKey key;
    key.SetSecret(vchSecret, fCompressed);  // key_error for a secret that is no scalar of the curve
    const CKeyID keyID = key.GetPubKey().ComputeKeyID();

    LOCK2(cs_main, wallet.cs_wallet);
    wallet.ClearCachedAmounts();
    wallet.SetAddressBookLabel(keyID, strLabel);
    // Refused for a locked wallet, and when the key's record is in the file already.
    if (!wallet.AddKey(key)) throw MakeRPCError(RPCERR_WALLET, "Error adding key to wallet");
    wallet.RescanBlockChain(pindexGenesis, true);
    wallet.ReacceptWalletTransactions();
    return CJsonValue();
}
