// What RPC clients (and the node's replies, for the command-line client) send: JSON text, HTTP
// messages, the authorization header, the client's parameter conversion and request objects.

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "rpc/clientparams.h"
#include "rpc/http.h"
#include "rpc/json.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "tests/fuzz/fuzz.h"

namespace {

bool HoldsReal(const CJsonValue& value) {
    switch (value.Type()) {
        case JSON_REAL: return true;
        case JSON_ARRAY:
            for (const CJsonValue& element : value.GetArray())
                if (HoldsReal(element)) return true;
            return false;
        case JSON_OBJ:
            for (const auto& [strName, member] : value.GetObj())
                if (HoldsReal(member)) return true;
            return false;
        default: return false;
    }
}

// The credentials the authorization target checks against.
void SetRPCAuth() { strRPCAuth = "fuzzuser:fuzzpassword"; }

}  // namespace

// Reader, writer, reader: the same value (reals only as far as the writer's eight decimals keep
// them), and the writer gives the same text for both, compact and indented.
FUZZ_TARGET(json) {
    CJsonValue value;
    if (!ReadJson(FuzzText(vData), value)) return;
    for (const bool fIndent : {false, true}) {
        const std::string strText = WriteJson(value, fIndent);
        CJsonValue valueBack;
        FUZZ_CHECK(ReadJson(strText, valueBack));
        if (!HoldsReal(value)) FUZZ_CHECK(valueBack == value);
        FUZZ_CHECK(WriteJson(valueBack, fIndent) == strText);
    }
}

// A whole message as the server or the client reads it, and the head and body in two steps as
// the server does; both ways read the same.
FUZZ_TARGET(http) {
    const std::string str = FuzzText(vData);
    HTTPHeaderMap mapHeaders;
    std::string strBody;
    std::istringstream stream(str);
    const int nStatus = ReadHTTPMessage(stream, mapHeaders, strBody);
    FUZZ_CHECK(strBody.size() <= nHTTPMaxBody);

    std::istringstream streamSplit(str);
    HTTPHeaderMap mapSplit;
    const CHTTPHead head = ReadHTTPHead(streamSplit, mapSplit);
    if (!head.fTooLarge) {
        std::string strBodySplit;
        FUZZ_CHECK(ReadHTTPBody(streamSplit, head, mapSplit, strBodySplit) == nStatus);
        FUZZ_CHECK(strBodySplit == strBody);
        FUZZ_CHECK(mapSplit == mapHeaders);
    }
    MakeHTTPReply(nStatus, strBody, mapHeaders["connection"] == "keep-alive");
}

FUZZ_TARGET_INIT(httpauth, SetRPCAuth) {
    const std::string str = FuzzText(vData);
    HTTPHeaderMap mapHeaders{{"authorization", str}};
    if (CheckHTTPAuth(mapHeaders)) FUZZ_CHECK(str.compare(0, 6, "Basic ") == 0);
    // The same text as base64 credentials: accepted exactly when it is the password line.
    mapHeaders["authorization"] = "Basic " + Base64Encode(str);
    FUZZ_CHECK(CheckHTTPAuth(mapHeaders) == (str == strRPCAuth));
}

// Zero bytes separate the method from the parameters and the parameters from each other.
FUZZ_TARGET(convertparams) {
    std::vector<std::string> vPieces;
    SplitString(FuzzText(vData), '\0', vPieces);
    if (vPieces.empty()) return;
    const std::string strMethod = vPieces.front();
    const std::vector<std::string> vParams(vPieces.begin() + 1, vPieces.end());
    try {
        const CJsonArray params = ConvertParams(strMethod, vParams);
        FUZZ_CHECK(params.size() == vParams.size());
        for (size_t i = 0; i < params.size(); i++)
            if (params[i].Type() == JSON_STR) FUZZ_CHECK(params[i].GetStr() == vParams[i]);
        WriteJson(CJsonValue(params));
    } catch (const std::runtime_error&) {
    }
}

// A request body as the server reads it, then the reply to it (an error when it isn't one).
FUZZ_TARGET(rpcrequest) {
    CJsonValue valRequest;
    if (!ReadJson(FuzzText(vData), valRequest)) return;
    const std::vector<CJsonValue> vRequests =
        valRequest.Type() == JSON_ARRAY ? valRequest.GetArray() : std::vector<CJsonValue>{valRequest};
    for (const CJsonValue& value : vRequests) {
        CRPCRequest request;
        try {
            request.Parse(value);
            FUZZ_CHECK(value.Type() == JSON_OBJ);
            MakeRPCReply(CJsonValue(request.params), nullptr, request.id);
        } catch (const CJsonObject& objError) {
            FUZZ_CHECK(objError["code"].GetInt() == RPCERR_INVALID_REQUEST);
            MakeRPCReply(nullptr, objError, request.id);
        }
    }
}
