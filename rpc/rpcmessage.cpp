// signmessage and verifymessage: compact recoverable signatures over a prefixed message, proving
// control of an address's key without a transaction.

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "chain/params.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"

namespace {

// The prefix keeps a signed message from ever being a valid signature of a transaction.
uint256 SignedMessageHash(const std::string& strMessage) {
    // Each string is serialized with its CompactSize length in front, so the boundary between
    // prefix and message is part of what is hashed. Signing and verifying both hash here and so
    // can't disagree on the bytes.
    CHashingStream hasher(SERIAL_HASH, NETWORK_PROTOCOL_VERSION);
    hasher << strSignedMessagePrefix << strMessage;
    return hasher.GetDigest();
}

// The key id behind a key address of this network; throws the -3 errors of both commands.
CKeyID KeyIDFromAddress(const std::string& strAddress) {
    const CPaymentAddress address(strAddress);
    if (!address.IsValid()) throw MakeRPCError(RPCERR_TYPE, "Invalid address");
    const CDestination dest = address.GetDestination();
    // A script address is valid too but holds another alternative of the variant, which makes
    // get_if return null. The pointer leads into dest, so the id is returned by value.
    const CKeyID* pkeyID = std::get_if<CKeyID>(&dest);
    if (!pkeyID) throw MakeRPCError(RPCERR_TYPE, "Address does not refer to key");
    return *pkeyID;
}

}  // namespace

CJsonValue signmessage(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 2)
        throw std::runtime_error("signmessage <tarmelonaddress> <message>\nSign a message with the private key of an address");
    // Comes before any parameter is read: a locked wallet gives the unlock error even for a
    // malformed address.
    RequireUnlockedWallet();
    const CWallet& wallet = GetMainWallet();

    const std::string& strAddress = params[0].GetStr();
    const std::string& strMessage = params[1].GetStr();
    const CKeyID keyID = KeyIDFromAddress(strAddress);

    CKey key;
    if (!wallet.GetKey(keyID, key)) throw MakeRPCError(RPCERR_WALLET, "Private key not available");
    std::vector<unsigned char> vchSig;
    if (!key.SignCompact(SignedMessageHash(strMessage), vchSig))
        throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Sign failed");
    return Base64Encode(vchSig.data(), vchSig.size());
}

CJsonValue verifymessage(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 3)
        throw std::runtime_error("verifymessage <tarmelonaddress> <signature> <message>\nVerify a signed message");

    const std::string& strAddress = params[0].GetStr();
    const std::string& strSignature = params[1].GetStr();
    const std::string& strMessage = params[2].GetStr();
    const CKeyID keyID = KeyIDFromAddress(strAddress);

    bool fInvalid = false;
    const std::vector<unsigned char> vchSig = Base64Decode(strSignature.c_str(), &fInvalid);
    // Text that isn't base64 is an error, while well-formed base64 holding an unusable or foreign
    // signature is answered with false below.
    if (fInvalid) throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Malformed base64 encoding");

    CKey key;
    // The signature holds no public key: one is recovered from it and the hash. Recovery can
    // succeed for a changed message as well, yielding an unrelated key, so the comparison of key
    // ids below is what ties the signature to the address.
    if (!key.SetFromCompactSignature(SignedMessageHash(strMessage), vchSig)) return false;
    return key.GetPubKey().ComputeKeyID() == keyID;
}
