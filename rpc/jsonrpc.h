#pragma once
// The JSON-RPC 1.0 message objects: requests, replies and error objects, the error codes, the
// builders the server and every handler use, and the handler signature.
//
// A handler fails by throwing the error object of MakeRPCError itself (a CJsonObject, not a
// standard exception); the server catches it and puts it into the reply. Nothing here holds
// state or takes a lock.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rpc/json.h"

enum RPCErrorCode {
    RPCERR_MISC = -1,
    RPCERR_SAFE_MODE = -2,
    RPCERR_TYPE = -3,
    RPCERR_WALLET = -4,
    RPCERR_ADDRESS_OR_KEY = -5,
    RPCERR_INSUFFICIENT_FUNDS = -6,
    RPCERR_OUT_OF_MEMORY = -7,
    RPCERR_PARAMETER = -8,
    RPCERR_NOT_CONNECTED = -9,
    RPCERR_DOWNLOADING = -10,
    RPCERR_ACCOUNT_NAME = -11,
    RPCERR_KEYPOOL_EMPTY = -12,
    RPCERR_UNLOCK_NEEDED = -13,
    RPCERR_PASSPHRASE = -14,
    RPCERR_ENCRYPTION_STATE = -15,
    RPCERR_ENCRYPTION_FAILED = -16,
    RPCERR_ALREADY_UNLOCKED = -17,
    RPCERR_DATABASE = -20,
    RPCERR_DECODE = -22,
    RPCERR_INVALID_REQUEST = -32600,
    RPCERR_METHOD_NOT_FOUND = -32601,
    RPCERR_PARSE = -32700,
};

// A command handler: takes the positional parameters and the help flag, returns the result.
// With fHelp, or a parameter count the command does not accept, it throws std::runtime_error
// with its help text, whose first line is the usage line; otherwise it checks its parameters and
// works, failing with a thrown MakeRPCError object or a standard exception.
using RPCHandler = CJsonValue (*)(const CJsonArray& params, bool fHelp);

// {"code": nCode, "message": strMessage}.
CJsonObject MakeRPCError(int nCode, const std::string& strMessage);

// {"result": result (null when error is not null), "error": error, "id": id}.
CJsonObject MakeRPCReplyObject(const CJsonValue& result, const CJsonValue& error, const CJsonValue& id);

// The compact text of MakeRPCReplyObject followed by "\n".
std::string MakeRPCReply(const CJsonValue& result, const CJsonValue& error, const CJsonValue& id);

// The real nAmount / 100000000.0: base units as coins.
CJsonValue AmountToValue(int64_t nAmount);

// Parameter i must have type vExpected[i] for every i below both sizes; missing and surplus
// parameters are not looked at. Throws MakeRPCError(RPCERR_TYPE, "Expected type <wanted>, got
// <held>") for the first mismatch.
void CheckParamTypes(const CJsonArray& params, const std::vector<JsonType>& vExpected);

// Visits mapExpected in name order: a member absent or null throws MakeRPCError(RPCERR_TYPE,
// "Missing <name>"), one of another type "Expected type <wanted> for <name>, got <held>".
void CheckFieldTypes(const CJsonObject& obj, const std::map<std::string, JsonType>& mapExpected);

// One request as the server runs it.
class CRPCRequest {
public:
    CJsonValue id;  // null until Parse has read it
    std::string strMethod;
    CJsonArray params;

    // Fills the fields from a request object. Throws MakeRPCError(RPCERR_INVALID_REQUEST, ...)
    // with "Invalid Request object" (not an object), "Missing method" (absent or null), "Method
    // must be a string", "Params must be an array" (neither absent, null nor an array). id is
    // taken first, so every later error can carry it. Logs "ThreadRPCServer method=%s\n" for
    // every method but getwork and getblocktemplate.
    void Parse(const CJsonValue& valRequest);
};
