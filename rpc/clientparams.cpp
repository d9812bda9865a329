/*
 * Turns the command-line client's text parameters into the JSON array it sends. ConvertParams
 * first makes a string value of each parameter, then walks vConversions and hands the positions
 * named for the method to ConvertParamTo, which parses the text and lets TakeAs enforce the type.
 * A failure leaves as an exception, so no partly converted array reaches the caller.
 */
#include "rpc/clientparams.h"

#include <stdexcept>

#include "rpc/jsontext.h"

namespace {

// The target types a converted position may name, as the JSON type that must come out.
struct CConversion {
    const char* pszMethod;
    // Counted from 0, so 1 for sendmany names its second parameter.
    size_t nPosition;
    JsonType type;
};

// A position without a row stays a string. The rows of one method stand in ascending order of
// position, so the failure reported is the one at the lowest position.
constexpr CConversion vConversions[] = {
    {"setgenerate", 0, JSON_BOOL},
    {"setgenerate", 1, JSON_INT},
    {"sendtoaddress", 1, JSON_REAL},
    {"settxfee", 0, JSON_REAL},
    {"setmininput", 0, JSON_REAL},
    {"getreceivedbyaddress", 1, JSON_INT},
    {"getreceivedbyaccount", 1, JSON_INT},
    {"listreceivedbyaddress", 0, JSON_INT},
    {"listreceivedbyaddress", 1, JSON_BOOL},
    {"listreceivedbyaccount", 0, JSON_INT},
    {"listreceivedbyaccount", 1, JSON_BOOL},
    {"getbalance", 1, JSON_INT},
    {"getblockhash", 0, JSON_INT},
    {"move", 2, JSON_REAL},
    {"move", 3, JSON_INT},
    {"sendfrom", 2, JSON_REAL},
    {"sendfrom", 3, JSON_INT},
    {"listtransactions", 1, JSON_INT},
    {"listtransactions", 2, JSON_INT},
    {"listaccounts", 0, JSON_INT},
    {"walletpassphrase", 1, JSON_INT},
    {"getblocktemplate", 0, JSON_OBJ},
    {"listsinceblock", 1, JSON_INT},
    {"sendmany", 1, JSON_OBJ},
    {"sendmany", 2, JSON_INT},
    {"addmultisigaddress", 0, JSON_INT},
    {"addmultisigaddress", 1, JSON_ARRAY},
    {"listunspent", 0, JSON_INT},
    {"listunspent", 1, JSON_INT},
    {"getrawtransaction", 1, JSON_INT},
    {"createrawtransaction", 0, JSON_ARRAY},
    {"createrawtransaction", 1, JSON_OBJ},
    {"signrawtransaction", 1, JSON_ARRAY},
    {"signrawtransaction", 2, JSON_ARRAY},
};

// The value taken as the target type: the typed getters throw the type failure for any other
// type, and a real target also takes an integer.
CJsonValue TakeAs(const CJsonValue& value, JsonType type) {
    switch (type) {
    case JSON_BOOL: return value.GetBool();
    case JSON_INT: return value.GetInt64();
    case JSON_REAL: return value.GetReal();
    case JSON_OBJ: return value.GetObj();
    case JSON_ARRAY: return value.GetArray();
    // A std::logic_error, unlike the std::runtime_error for unreadable text: it means a table row
    // names a type without a case here.
    default: throw std::logic_error("ConvertParams() : no such target type");
    }
}

void ConvertParamTo(CJsonValue& value, JsonType type) {
    if (value.Type() == JSON_STR) {
        CJsonValue valueRead;
        // Parsing into a separate value keeps the original text in place for the message.
        if (!ReadJson(value.GetStr(), valueRead)) throw std::runtime_error("Error parsing JSON:" + value.GetStr());
        value = TakeAs(valueRead, type);
    } else {
        value = TakeAs(value, type);
    }
}

}  // namespace

CJsonArray ConvertParams(const std::string& strMethod, const std::vector<std::string>& vParams) {
    CJsonArray params(vParams.begin(), vParams.end());
    const size_t nParams = params.size();
    for (const CConversion& conversion : vConversions) {
        // Parameters left out are skipped: getbalance with one parameter has nParams 1, and 1 > 1
        // is false for its row at position 1.
        if (strMethod == conversion.pszMethod && nParams > conversion.nPosition)
            ConvertParamTo(params[conversion.nPosition], conversion.type);
    }
    return params;
}
