#pragma once
// The command-line client: the same executable, given a command, sends one JSON-RPC request to
// the node named by -rpcconnect and -rpcport (defaults "127.0.0.1" and "33111", also on the test
// network) with the Basic credentials of -rpcuser and -rpcpassword, over TLS with -rpcssl, and
// prints the reply. Options come from the command line and the configuration file alike; the
// client writes nothing to the data directory. Main thread only, no lock.

#include <cstdint>
#include <map>
#include <string>

#include "rpc/json.h"

// Every step of the call is bounded: connecting, the TLS handshake, sending the request and each
// read of the reply after the first by RPC_CLIENT_STEP_TIMEOUT_MILLIS; the wait for the reply to
// begin, which lasts as long as the command runs on the node, by RPC_CLIENT_REPLY_TIMEOUT_MILLIS.
inline constexpr int64_t RPC_CLIENT_STEP_TIMEOUT_MILLIS = 30000;
inline constexpr int64_t RPC_CLIENT_REPLY_TIMEOUT_MILLIS = 900000;

// Header name -> value, written in name order after the fixed headers of MakeHTTPPost.
using RPCRequestHeaders = std::map<std::string, std::string>;

// The compact text of {"method": strMethod, "params": params, "id": id} and a line feed.
std::string MakeRPCRequest(const std::string& strMethod, const CJsonArray& params, const CJsonValue& id);

// The complete HTTP/1.1 POST of strBody: the fixed headers (Host is always 127.0.0.1, Connection
// close), mapHeaders in name order, an empty line, the body.
std::string MakeHTTPPost(const std::string& strBody, const RPCRequestHeaders& mapHeaders);

// Connects, posts one request (id 1) and returns the reply object. Every failure is a
// std::runtime_error: the missing-password text with the configuration file's path; "couldn't
// connect to server" (or the resolver's own failure); "incorrect rpcuser or rpcpassword
// (authorization failed)" for 401; "server returned HTTP error <n>" for another status above 400
// but 404 and 500; "no response from server" for an empty body; "couldn't parse reply from
// server" (also when the connection fails or a step runs out of time before a reply, a failed TLS
// handshake included); the JSON type failure for a reply that is no object; "expected reply to have result,
// error and id properties" for an empty object.
CJsonObject SendRPCRequest(const std::string& strMethod, const CJsonArray& params);

// The exit code of an error reply with code nCode: its absolute value, of which the process
// status keeps the low 8 bits. So that no error reply reads as success, a code whose low 8 bits
// are all zero (0, -256, -512, ...) gives 1 instead, the exit of the generic error -1.
int ErrorExitCode(int nCode);

// What one client run prints and the code it ends with.
struct CClientOutcome {
    std::string strPrint;  // printed with a line feed unless empty
    int nExitCode = 0;     // 0, ErrorExitCode of the reply's error, or 87 when the call failed
    // stdout for exit code 0, stderr otherwise.
    bool ToStdout() const { return nExitCode == 0; }
};

// The client run behind CommandLineRPC without its output: skips the leading options of
// argv[1..], takes the first other argument as the command and every later one as a parameter
// text, converts (ConvertParams), sends and reads the reply. Standard exceptions become "error: "
// and their text with code 87; any other exception passes.
CClientOutcome RunCommandLineRPC(int argc, const char* const argv[]);

// RunCommandLineRPC, prints its text ("%s\n" to stdout on success, stderr otherwise) and returns
// the exit code. An exception that is not a standard exception is reported for
// "CommandLineRPC()" and passed on.
int CommandLineRPC(int argc, const char* const argv[]);
