/*
 * Builds JSON-RPC error and reply objects, checks argument types and turns a parsed JSON value
 * into a request. A failed check throws the CJsonObject made by MakeRPCError, so whoever catches
 * it can pass it on unchanged as the error of MakeRPCReplyObject or MakeRPCReply.
 * CRPCRequest::Parse stores the id before it looks at the method and the parameters, and the error
 * reply depends on that order.
 */
#include "rpc/jsonrpc.h"

#include "core/encoding.h"
#include "core/log.h"
#include "rpc/jsontext.h"

namespace {

// The method as the log may show it: a byte outside printable ASCII, and the backslash that
// would make such an escape ambiguous, as "\xHH", so no method text can start a log line of its
// own or put raw bytes into the log.
std::string EscapeForLog(const std::string& str) {
    std::string strEscaped;
    for (const char c : str) {
        // Plain char may be signed: without the cast, byte 0xff would be -1 and print as ffffffff
        // instead of ff.
        const auto n = static_cast<unsigned char>(c);
        if (n < 0x20 || n >= 0x7f || c == '\\') {
            strEscaped += FormatString("\\x%02x", n);
        } else {
            strEscaped += c;
        }
    }
    return strEscaped;
}

}  // namespace

CJsonObject MakeRPCError(int nCode, const std::string& strMessage) {
    CJsonObject error;
    error.push_back("code", nCode);
    error.push_back("message", strMessage);
    return error;
}

CJsonObject MakeRPCReplyObject(const CJsonValue& result, const CJsonValue& error, const CJsonValue& id) {
    CJsonObject reply;
    reply.push_back("result", error.IsNull() ? result : CJsonValue());
    reply.push_back("error", error);
    reply.push_back("id", id);
    return reply;
}

std::string MakeRPCReply(const CJsonValue& result, const CJsonValue& error, const CJsonValue& id) {
    std::string strReply = WriteJson(MakeRPCReplyObject(result, error, id));
    strReply += '\n';
    return strReply;
}

// Both sides become double before the division, which keeps the fraction: 250000000 gives 2.5,
// where integer division would give 2.
CJsonValue AmountToValue(int64_t nAmount) { return static_cast<double>(nAmount) / static_cast<double>(COIN); }

void CheckParamTypes(const CJsonArray& params, const std::vector<JsonType>& vExpected) {
    for (size_t i = 0; i < vExpected.size() && i < params.size(); i++) {
        const JsonType type = params[i].Type();
        if (type != vExpected[i])
            throw MakeRPCError(RPCERR_TYPE, FormatString("Expected type %s, got %s", JsonTypeName(vExpected[i]),
                                                         JsonTypeName(type)));
    }
}

void CheckFieldTypes(const CJsonObject& obj, const std::map<std::string, JsonType>& mapExpected) {
    for (const auto& [strName, typeExpected] : mapExpected) {
        // An absent name reads as null here, so one test covers both cases. It has to come before
        // the type comparison, which would otherwise report "got null".
        const CJsonValue& value = obj[strName];
        if (value.IsNull()) throw MakeRPCError(RPCERR_TYPE, FormatString("Missing %s", strName.c_str()));
        if (value.Type() != typeExpected)
            throw MakeRPCError(RPCERR_TYPE, FormatString("Expected type %s for %s, got %s", JsonTypeName(typeExpected),
                                                         strName.c_str(), JsonTypeName(value.Type())));
    }
}

void CRPCRequest::Parse(const CJsonValue& valRequest) {
    if (valRequest.Type() != JSON_OBJ) throw MakeRPCError(RPCERR_INVALID_REQUEST, "Invalid Request object");
    const CJsonObject& request = valRequest.GetObj();

    id = request["id"];

    const CJsonValue& valMethod = request["method"];
    if (valMethod.IsNull()) throw MakeRPCError(RPCERR_INVALID_REQUEST, "Missing method");
    if (valMethod.Type() != JSON_STR) throw MakeRPCError(RPCERR_INVALID_REQUEST, "Method must be a string");
    strMethod = valMethod.GetStr();
    // The match is exact, so a longer name such as getworkex is still logged. Only the logged copy
    // is escaped; strMethod keeps its bytes for the lookup of the command.
    if (strMethod != "getwork" && strMethod != "getblocktemplate")
        DebugPrintf("ThreadRPCServer method=%s\n", EscapeForLog(strMethod).c_str());

    const CJsonValue& valParams = request["params"];
    // The null branch assigns an empty array, so an object that is parsed a second time does not
    // keep the parameters of the first request.
    if (valParams.Type() == JSON_ARRAY)
        params = valParams.GetArray();
    else if (valParams.IsNull())
        params = CJsonArray();
    else
        throw MakeRPCError(RPCERR_INVALID_REQUEST, "Params must be an array");
}
