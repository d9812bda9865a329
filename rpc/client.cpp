/*
 * Turns a command line into one JSON-RPC call over HTTP and the reply into a text and an exit
 * code. The command and its converted parameters become a JSON body, then a POST, which goes out
 * on a plain or TLS stream; the answer passes status, body and JSON checks before its result or
 * error is formatted. Failures on the way are thrown as exceptions and become an outcome in one
 * place, RunCommandLineRPC. The options must have been parsed into the option map before the call.
 */
#include "rpc/client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/iostreams/stream.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

#include "core/datadir.h"
#include "core/encoding.h"
#include "core/log.h"
#include "core/options.h"
#include "core/ui_signals.h"
#include "core/version.h"
#include "rpc/clientparams.h"
#include "rpc/http.h"
#include "rpc/jsontext.h"
#include "rpc/sslstream.h"

namespace {

constexpr int EXIT_CALL_FAILED = 87;

// The credentials as the option map holds them: an absent option counts as empty.
std::string GetRawOption(const std::string& strName) {
    // The value is copied out under the lock, so the caller keeps no reference into the map.
    LOCK(cs_mapOptions);
    const auto it = mapOptions.find(strName);
    return it == mapOptions.end() ? std::string() : it->second;
}

}  // namespace

std::string MakeRPCRequest(const std::string& strMethod, const CJsonArray& params, const CJsonValue& id) {
    CJsonObject request;
    request.push_back("method", strMethod);
    request.push_back("params", params);
    request.push_back("id", id);
    // The line feed is part of the body and so counts in the Content-Length that MakeHTTPPost
    // writes.
    return WriteJson(request) + "\n";
}

std::string MakeHTTPPost(const std::string& strBody, const RPCRequestHeaders& mapHeaders) {
    std::string strPost = "POST / HTTP/1.1\r\n"
                          "User-Agent: tarmelon-json-rpc/" +
                          GetBuildVersion() +
                          "\r\n"
                          "Host: 127.0.0.1\r\n"
                          "Content-Type: application/json\r\n"
                          "Content-Length: " +
                          std::to_string(strBody.size()) +
                          "\r\n"
                          "Connection: close\r\n"
                          "Accept: application/json\r\n";
    for (const auto& [strName, strValue] : mapHeaders) strPost += strName + ": " + strValue + "\r\n";
    return strPost + "\r\n" + strBody;
}

CJsonObject SendRPCRequest(const std::string& strMethod, const CJsonArray& params) {
    const std::string strUser = GetRawOption("-rpcuser");
    const std::string strPassword = GetRawOption("-rpcpassword");
    // Either one alone is enough; only when both are empty does the call end here, before a socket
    // exists.
    if (strUser.empty() && strPassword.empty()) {
        throw std::runtime_error(FormatString(
            Translate("You must set rpcpassword=<password> in the configuration file:\n%s\n"
                      "If the file does not exist, create it with owner-readable-only file permissions.")
                .c_str(),
            GetConfigFilePath().string().c_str()));
    }

    const bool fUseSSL = GetBoolOption("-rpcssl", false);
    boost::asio::io_context ioContext;
    // Despite its name, sslv23_client negotiates the protocol version with the server; the option
    // below rules out SSL 2. The context is built for plain connections too, because the stream
    // type needs one.
    boost::asio::ssl::context context(boost::asio::ssl::context::sslv23_client);
    context.set_options(boost::asio::ssl::context::no_sslv2);
    SSLStream sslStream(ioContext, context);
    SSLIOStreamDevice device(ioContext, sslStream, fUseSSL, RPC_CLIENT_STEP_TIMEOUT_MILLIS);
    // The stream works on its own copy of the device, so connecting and later timeout changes go
    // through stream-> and not through device. It is declared last and so destroyed before the
    // objects it uses.
    boost::iostreams::stream<SSLIOStreamDevice> stream(device);
    if (!stream->Connect(GetOption("-rpcconnect", "127.0.0.1"), GetOption("-rpcport", "33111")))
        throw std::runtime_error("couldn't connect to server");

    RPCRequestHeaders mapHeaders;
    mapHeaders["Authorization"] = "Basic " + Base64Encode(strUser + ":" + strPassword);
    // Without the flush the request could stay in the stream's buffer while the client waits for
    // an answer.
    stream << MakeHTTPPost(MakeRPCRequest(strMethod, params, 1), mapHeaders) << std::flush;

    HTTPHeaderMap mapReplyHeaders;
    std::string strReply;
    // The long limit is set only after the request is out, so it covers the wait and not the
    // sending. peek blocks for the first byte without consuming it, which leaves the status line
    // whole for ReadHTTPMessage.
    stream->SetTimeoutMillis(RPC_CLIENT_REPLY_TIMEOUT_MILLIS);
    // The first byte of the reply comes when the command is done; the rest follows at once.
    if (stream.peek() != std::char_traits<char>::eof())
        stream->SetTimeoutMillis(RPC_CLIENT_STEP_TIMEOUT_MILLIS);
    const int nStatus = ReadHTTPMessage(stream, mapReplyHeaders, strReply);
    if (nStatus == 401) throw std::runtime_error("incorrect rpcuser or rpcpassword (authorization failed)");
    // 404 and 500 go on because their bodies can hold a JSON-RPC error object, which tells the
    // user more than the status.
    if (nStatus > 400 && nStatus != 404 && nStatus != 500)
        throw std::runtime_error(FormatString("server returned HTTP error %d", nStatus));
    if (strReply.empty()) throw std::runtime_error("no response from server");

    CJsonValue valReply;
    if (!ReadJson(strReply, valReply)) throw std::runtime_error("couldn't parse reply from server");
    // GetObj throws for an array or a plain value. The object is returned by value, as valReply
    // ends with this function.
    const CJsonObject& reply = valReply.GetObj();
    if (reply.empty()) throw std::runtime_error("expected reply to have result, error and id properties");
    return reply;
}

int ErrorExitCode(int nCode) {
    // Widened first because the absolute value of INT_MIN doesn't fit an int. As 2147483648 its
    // low 8 bits are zero, so it gives 1 and never reaches the narrowing cast. -257 gives 257,
    // whose low byte is 1.
    const long long nAbs = std::llabs(static_cast<long long>(nCode));
    return (nAbs & 0xff) == 0 ? 1 : static_cast<int>(nAbs);
}

CClientOutcome RunCommandLineRPC(int argc, const char* const argv[]) {
    CClientOutcome outcome;
    try {
        // Starts past the program name. The scan stops at the first argument without a leading
        // dash or slash, an empty one included.
        int nArg = 1;
        while (nArg < argc && (argv[nArg][0] == '-' || argv[nArg][0] == '/')) nArg++;
        if (nArg >= argc) throw std::runtime_error("too few parameters");
        const std::string strMethod = argv[nArg];
        const std::vector<std::string> vParams(argv + nArg + 1, argv + argc);

        // The parameters are converted before SendRPCRequest is entered, so a bad parameter text
        // is reported without looking at credentials or connecting.
        const CJsonObject reply = SendRPCRequest(strMethod, ConvertParams(strMethod, vParams));
        const CJsonValue& result = reply["result"];
        const CJsonValue& error = reply["error"];
        // A non-null error wins over a result.
        if (!error.IsNull()) {
            outcome.strPrint = "error: " + WriteJson(error);
            // Throws when the error is no object or has no integer code; the handler below then
            // replaces the text already set and the exit code becomes 87.
            const int nCode = error.GetObj()["code"].GetInt();
            outcome.nExitCode = ErrorExitCode(nCode);
        } else if (result.Type() == JSON_STR) {
            // A string is printed raw, without JSON quotes; other values are written as indented
            // JSON, and a null result prints nothing.
            outcome.strPrint = result.GetStr();
        } else if (!result.IsNull()) {
            outcome.strPrint = WriteJson(result, true);
        }
    } catch (const std::exception& e) {
        outcome.strPrint = std::string("error: ") + e.what();
        outcome.nExitCode = EXIT_CALL_FAILED;
    }
    return outcome;
}

int CommandLineRPC(int argc, const char* const argv[]) {
    CClientOutcome outcome;
    try {
        outcome = RunCommandLineRPC(argc, argv);
    } catch (...) {
        ReportExceptionAndRethrow(nullptr, "CommandLineRPC()");
    }
    if (!outcome.strPrint.empty())
        std::fprintf(outcome.ToStdout() ? stdout : stderr, "%s\n", outcome.strPrint.c_str());
    return outcome.nExitCode;
}
