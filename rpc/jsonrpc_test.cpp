/*
 * Tests the reply builders, the type checks and CRPCRequest::Parse by comparing compact JSON text
 * and log content. ThrownError turns a thrown error object into text, so code and message are
 * checked together, and Read supplies parsed input from literals. The log tests create a
 * CTestDataDir before they parse and read the log back through it.
 */
#include "rpc/jsonrpc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rpc/jsontext.h"
#include "tests/support/datadir.h"

namespace {

// The error object that f throws, as compact text; "(nothing thrown)" when it returns.
std::string ThrownError(const std::function<void()>& f) {
    // Only a CJsonObject is caught. An exception of another type leaves this function and fails
    // the test, so it can't pass for an RPC error.
    try {
        f();
    } catch (const CJsonObject& error) {
        return WriteJson(error);
    }
    return "(nothing thrown)";
}

CJsonValue Read(const std::string& str) {
    CJsonValue value;
    // EXPECT_TRUE records a failure together with the text and carries on, so the caller still
    // gets a value back.
    EXPECT_TRUE(ReadJson(str, value)) << str;
    return value;
}

TEST(RPCProtocol, Replies) {
    // 5000000000 base units divided by 100000000 are 50, which the writer shows with eight
    // decimals. The id stays the integer 1, without decimals.
    EXPECT_EQ(MakeRPCReply(AmountToValue(5000000000), CJsonValue(), 1), "{\"result\":50.00000000,\"error\":null,\"id\":1}\n");
    // A failed call never carries a result, even one that was computed.
    EXPECT_EQ(MakeRPCReply("computed", MakeRPCError(RPCERR_TYPE, "Invalid amount"), "x"),
              "{\"result\":null,\"error\":{\"code\":-3,\"message\":\"Invalid amount\"},\"id\":\"x\"}\n");
    EXPECT_EQ(WriteJson(MakeRPCReplyObject(CJsonArray{1}, CJsonValue(), CJsonValue())),
              "{\"result\":[1],\"error\":null,\"id\":null}");
}

TEST(RPCProtocol, AmountsAsCoins) {
    struct Case {
        int64_t nAmount;
        std::string strText;
    };
    // The cases cover the smallest unit, a negative amount, zero and a sixteen-digit amount, which
    // must survive the conversion to double with its last decimals intact.
    const Case vCases[] = {
        {1, "0.00000001"},
        {-250000000, "-2.50000000"},
        {0, "0.00000000"},
        {2099999997690000, "20999999.97690000"},
        {123456789, "1.23456789"},
    };
    for (const Case& c : vCases) EXPECT_EQ(WriteJson(AmountToValue(c.nAmount)), c.strText) << c.nAmount;
    // One base unit is a real like any other amount; the kind is checked apart from the text.
    EXPECT_EQ(AmountToValue(1).Type(), JSON_REAL);
}

TEST(RPCProtocol, CheckParamTypes) {
    const CJsonArray params{"txid", 1};
    // Two parameters meet four expected types: the comparison stops after the second, so optional
    // trailing parameters may be left out.
    EXPECT_EQ(ThrownError([&] { CheckParamTypes(params, {JSON_STR, JSON_INT, JSON_OBJ, JSON_ARRAY}); }), "(nothing thrown)");
    // One expected type meets three parameters, and the two surplus ones go unchecked.
    EXPECT_EQ(ThrownError([&] { CheckParamTypes(CJsonArray{"a", 1, 2}, {JSON_STR}); }), "(nothing thrown)");
    // An integer is not widened: 1 is refused where a real is wanted.
    EXPECT_EQ(ThrownError([&] { CheckParamTypes(params, {JSON_STR, JSON_REAL}); }),
              "{\"code\":-3,\"message\":\"Expected type real, got int\"}");
    // A null parameter is a type mismatch here, whereas CheckFieldTypes reports a null member as
    // missing.
    EXPECT_EQ(ThrownError([&] { CheckParamTypes(CJsonArray{CJsonValue()}, {JSON_ARRAY, JSON_OBJ}); }),
              "{\"code\":-3,\"message\":\"Expected type array, got null\"}");
}

TEST(RPCProtocol, CheckFieldTypes) {
    const CJsonObject obj{{"txid", "ab"}, {"vout", 1}, {"scriptPubKey", CJsonValue()}};
    EXPECT_EQ(ThrownError([&] { CheckFieldTypes(obj, {{"txid", JSON_STR}, {"vout", JSON_INT}}); }), "(nothing thrown)");
    // Present but null counts as missing.
    EXPECT_EQ(ThrownError([&] { CheckFieldTypes(obj, {{"txid", JSON_STR}, {"scriptPubKey", JSON_STR}}); }),
              "{\"code\":-3,\"message\":\"Missing scriptPubKey\"}");
    // Visited in name order: "scriptPubKey" sorts before "txid" and "vout".
    EXPECT_EQ(ThrownError([&] { CheckFieldTypes(obj, {{"vout", JSON_STR}, {"scriptPubKey", JSON_STR}}); }),
              "{\"code\":-3,\"message\":\"Missing scriptPubKey\"}");
    // "txid" is visited first and matches, so the error names "vout" although the list gives it
    // first.
    EXPECT_EQ(ThrownError([&] { CheckFieldTypes(obj, {{"vout", JSON_STR}, {"txid", JSON_STR}}); }),
              "{\"code\":-3,\"message\":\"Expected type str for vout, got int\"}");
}

TEST(RPCProtocol, ParseRequests) {
    struct Case {
        std::string strRequest;
        std::string strError;  // empty: parsed
        std::string strId;     // the id kept, as text
    };
    // Where the request is an object, the id is expected back even if parsing fails later. The two
    // requests that are no objects leave it null, as does the one without an id.
    const Case vCases[] = {
        {"{\"method\":\"getinfo\",\"params\":[1,\"a\"],\"id\":7}", "", "7"},
        {"{\"method\":\"getinfo\",\"id\":{\"k\":[1]}}", "", "{\"k\":[1]}"},
        {"{\"method\":\"getinfo\",\"params\":null}", "", "null"},
        {"[]", "{\"code\":-32600,\"message\":\"Invalid Request object\"}", "null"},
        {"\"getinfo\"", "{\"code\":-32600,\"message\":\"Invalid Request object\"}", "null"},
        {"{\"params\":[],\"id\":3}", "{\"code\":-32600,\"message\":\"Missing method\"}", "3"},
        {"{\"method\":null,\"id\":3}", "{\"code\":-32600,\"message\":\"Missing method\"}", "3"},
        {"{\"method\":5,\"id\":\"a\"}", "{\"code\":-32600,\"message\":\"Method must be a string\"}", "\"a\""},
        {"{\"method\":\"getinfo\",\"params\":{},\"id\":9}", "{\"code\":-32600,\"message\":\"Params must be an array\"}", "9"},
        {"{\"method\":\"getinfo\",\"params\":\"x\",\"id\":9}", "{\"code\":-32600,\"message\":\"Params must be an array\"}", "9"},
    };
    for (const Case& c : vCases) {
        // A new request for each case starts with a null id, so an id left by the case before
        // can't satisfy the check.
        CRPCRequest request;
        const std::string strError = ThrownError([&] { request.Parse(Read(c.strRequest)); });
        EXPECT_EQ(strError, c.strError.empty() ? "(nothing thrown)" : c.strError) << c.strRequest;
        EXPECT_EQ(WriteJson(request.id), c.strId) << c.strRequest;
    }
    // With two members named "method" the lookup finds the first, so the later "ignored" has no
    // effect.
    CRPCRequest request;
    request.Parse(Read("{\"id\":1,\"method\":\"listunspent\",\"params\":[0,9],\"method\":\"ignored\"}"));
    EXPECT_EQ(request.strMethod, "listunspent");
    EXPECT_EQ(request.params, (CJsonArray{0, 9}));
}

TEST(RPCProtocol, ParseLogsMethodsButMiningPolls) {
    testutil::CTestDataDir datadir;
    // "getworkex" begins like a silenced name and must still be logged, which rules out a prefix
    // match.
    for (const char* pszMethod : {"getinfo", "getwork", "getblocktemplate", "getworkex"}) {
        CRPCRequest request;
        request.Parse(CJsonObject{{"method", pszMethod}});
    }
    EXPECT_EQ(datadir.Log(), "ThreadRPCServer method=getinfo\nThreadRPCServer method=getworkex\n");
}

// A method's bytes can neither forge a log line nor put raw bytes into the log.
TEST(RPCProtocol, LoggedMethodsHaveTheirUnprintableBytesEscaped) {
    testutil::CTestDataDir datadir;
    // The third text holds a typed backslash followed by x0a. Its backslash is logged as \x5c, so
    // the result can't be mistaken for an escaped line feed, which the first text shows as \x0a.
    for (const char* pszMethod : {"getinfo\n2026-01-01 00:00:00 forged", "\xff\xfe", "a\\x0ab\tc\x7f"}) {
        CRPCRequest request;
        request.Parse(CJsonObject{{"method", pszMethod}});
    }
    EXPECT_EQ(datadir.Log(),
              "ThreadRPCServer method=getinfo\\x0a2026-01-01 00:00:00 forged\n"
              "ThreadRPCServer method=\\xff\\xfe\n"
              "ThreadRPCServer method=a\\x5cx0ab\\x09c\\x7f\n");
}

}  // namespace
