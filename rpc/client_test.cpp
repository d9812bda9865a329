/*
 * Checks the command-line client from the bytes it sends to the text and exit code it ends with.
 * The fixture builds a command line, parses it into the shared option map and runs the client
 * in-process against a loopback server that follows a script of reads, writes and closes. A server
 * is created before the client runs, since its port goes into the options, and is joined before
 * its received bytes are compared. The expected requests come from the client's own builders, so
 * one separate test pins those builders to literal bytes.
 */
#include "rpc/client.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/options.h"
#include "rpc/clientparams.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testserver.h"

namespace {

// The literals here keep the builders honest, as the other tests use them to compute what they
// expect. The body is 47 bytes with its line feed; getinfo without parameters saves 3 bytes of
// name and 4 of parameters, which gives 40.
TEST(ClientRequestTest, BodyAndPostBytes) {
    const std::string strBody = MakeRPCRequest("getbalance", CJsonArray{"", 6}, 1);
    EXPECT_EQ(strBody, "{\"method\":\"getbalance\",\"params\":[\"\",6],\"id\":1}\n");
    EXPECT_EQ(strBody.size(), 47u);
    EXPECT_EQ(MakeRPCRequest("getinfo", CJsonArray{}, 1).size(), 40u);

    // Listed out of order on purpose of the check below: the map sorts A-First before
    // Authorization, because a dash compares lower than a letter. The three bytes of ":pw" encode
    // to four characters, OnB3, without padding.
    const RPCRequestHeaders mapHeaders{{"Authorization", "Basic " + Base64Encode(std::string(":pw"))},
                                       {"A-First", "x"}};
    // The user agent line spells out the build version, so a new version needs a change here as
    // well.
    EXPECT_EQ(MakeHTTPPost(strBody, mapHeaders),
              "POST / HTTP/1.1\r\n"
              "User-Agent: tarmelon-json-rpc/v0.7.0.0-unk-beta\r\n"
              "Host: 127.0.0.1\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 47\r\n"
              "Connection: close\r\n"
              "Accept: application/json\r\n"
              "A-First: x\r\n"
              "Authorization: Basic OnB3\r\n"
              "\r\n" +
                  strBody);
}

// The client against a loopback server that reads the exact request and plays a canned reply.
class ClientTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so a directory is shared by the runs within
    // one test but not between tests.
    testutil::CTestDataDir dataDir;

    // Runs the client with the options and the command line vArgs (after the options).
    CClientOutcome Run(const std::vector<std::string>& vOptions, const std::vector<std::string>& vCommand) {
        // The first entry takes the place of the program name, which the client skips.
        std::vector<std::string> vArgs{"tarmelond", "-datadir=" + dataDir.Str()};
        vArgs.insert(vArgs.end(), vOptions.begin(), vOptions.end());
        vArgs.insert(vArgs.end(), vCommand.begin(), vCommand.end());
        // These pointers refer into the strings of vArgs, so they are collected only once vArgs is
        // complete; a later insertion could move the strings.
        std::vector<const char*> vpsz;
        for (const std::string& str : vArgs) vpsz.push_back(str.c_str());
        // The client reads its options from the map this call fills and only skips them in argv,
        // so parsing has to come first.
        ParseCommandLine(static_cast<int>(vpsz.size()), vpsz.data());
        return RunCommandLineRPC(static_cast<int>(vpsz.size()), vpsz.data());
    }

    // The request the client must send for these credentials and this command.
    static std::string ExpectedRequest(const std::string& strAuth, const std::string& strMethod,
                                       const std::vector<std::string>& vParams) {
        // Parameters go through the same conversion as in the client, so "6" is expected as the
        // number 6 and not as a string.
        return MakeHTTPPost(MakeRPCRequest(strMethod, ConvertParams(strMethod, vParams), 1),
                            {{"Authorization", "Basic " + Base64Encode(strAuth)}});
    }

    // The reason phrase is a mere X, as the outcome depends on the status number and the body. The
    // length is the true size of the body, so the client can tell where the reply ends without a
    // close.
    static std::string Reply(int nStatus, const std::string& strBody) {
        return "HTTP/1.1 " + std::to_string(nStatus) + " X\r\nContent-Length: " + std::to_string(strBody.size()) +
               "\r\n\r\n" + strBody;
    }
};

// One canned reply and the outcome it must lead to. The exit code is the full value the client
// returns, before the system cuts it to 8 bits: 32601 would leave a process status of 89.
struct CReplyCase {
    int nStatus;
    std::string strBody;
    std::string strPrint;
    int nExitCode;
};

TEST_F(ClientTest, RepliesAndTheirOutput) {
    // The rows follow the client's checks: results by type, a reply without result or error, error
    // replies with their codes, errors of the wrong shape, then statuses and bodies that fail
    // before a reply object exists. A row with 87 means that an exception ended the call, even
    // where the server did send an error.
    const CReplyCase vCases[] = {
        {200, R"({"result":"abc","error":null,"id":1})", "abc", 0},
        {200, R"({"result":null,"error":null,"id":1})", "", 0},
        {200, R"({"result":"","error":null,"id":1})", "", 0},
        {200, R"({"result":0.5,"error":null,"id":1})", "0.50000000", 0},
        {200, R"({"result":{"a":[1,true]},"error":null,"id":1})",
         "{\n    \"a\" : [\n        1,\n        true\n    ]\n}", 0},
        {200, R"({"id":1})", "", 0},
        {404, R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":1})",
         R"(error: {"code":-32601,"message":"Method not found"})", 32601},
        {500, R"({"result":null,"error":{"code":-5,"message":"Invalid"},"id":1})",
         R"(error: {"code":-5,"message":"Invalid"})", 5},
        // The process keeps the low 8 bits of the exit code: where they would all be zero, 1.
        {200, R"({"result":null,"error":{"code":0,"message":"odd"},"id":1})", R"(error: {"code":0,"message":"odd"})",
         1},
        {200, R"({"result":null,"error":{"code":-256,"message":"m"},"id":1})", R"(error: {"code":-256,"message":"m"})",
         1},
        {200, R"({"result":null,"error":{"code":512,"message":"m"},"id":1})", R"(error: {"code":512,"message":"m"})",
         1},
        {200, R"({"result":null,"error":{"code":-257,"message":"m"},"id":1})", R"(error: {"code":-257,"message":"m"})",
         257},
        {200, R"({"result":null,"error":"text","id":1})", "error: value is type str, expected obj", 87},
        {200, R"({"result":null,"error":{"message":"no code"},"id":1})", "error: value is type null, expected int",
         87},
        {401, "", "error: incorrect rpcuser or rpcpassword (authorization failed)", 87},
        {403, R"({"result":1})", "error: server returned HTTP error 403", 87},
        {200, "", "error: no response from server", 87},
        {200, "not json", "error: couldn't parse reply from server", 87},
        {200, "[1,2]", "error: value is type array, expected obj", 87},
        {200, "{}", "error: expected reply to have result, error and id properties", 87},
    };
    for (const CReplyCase& c : vCases) {
        // The empty first parameter shows that an empty argument after the command is kept and
        // sent.
        const std::string strRequest = ExpectedRequest("alice:pw", "getbalance", {"", "6"});
        testserver::CScriptedServer server(
            {testserver::Read(strRequest.size()), testserver::Write(Reply(c.nStatus, c.strBody))});
        const CClientOutcome outcome =
            Run({"-rpcuser=alice", "-rpcpassword=pw", "-rpcport=" + std::to_string(server.Port())},
                {"getbalance", "", "6"});
        // Received is read only after the join, when the script has run to its end.
        server.Join();
        EXPECT_EQ(server.Received(), strRequest) << c.strBody;
        EXPECT_EQ(outcome.strPrint, c.strPrint) << c.strBody;
        EXPECT_EQ(outcome.nExitCode, c.nExitCode) << c.strBody;
    }
}

// Covers both sides of the low-byte rule. -255 keeps 255, while -256, 256 and -32768 (128 times
// 256) would end in a zero byte and give 1. INT_MIN has no positive int counterpart, and INT_MAX
// passes unchanged because its low byte is 255.
TEST(ClientExitCode, NoErrorCodeExitsZero) {
    const struct {
        int nCode;
        int nExit;
    } cases[] = {
        {-1, 1},       {-5, 5},          {-255, 255},       {-32601, 32601}, {-32700, 32700}, {7, 7},
        {0, 1},        {-256, 1},        {256, 1},          {-32768, 1},     {-65536, 1},     {-257, 257},
        {INT_MIN, 1},  {INT_MAX, INT_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorExitCode(c.nCode), c.nExit) << c.nCode;
        // Repeats the rule on the byte that the process status keeps, independently of the
        // expected value in the table.
        EXPECT_NE(ErrorExitCode(c.nCode) & 0xff, 0) << c.nCode;
    }
}

// A reply that announces more bytes than it sends before the server closes: the JSON value that
// came is read and printed.
TEST_F(ClientTest, ReplyShorterThanItsLengthIsReadUpToTheEnd) {
    const std::string strBody = R"({"result":"abc","error":null,"id":1})";
    // 0 is the control case with a correct length. The body has 36 bytes, so with 10 the header
    // announces 46 and the last 10 never come.
    for (const size_t nShort : {size_t{0}, size_t{1}, size_t{10}}) {
        const std::string strRequest = ExpectedRequest("u:p", "getinfo", {});
        // The close at the end of the script is what ends the client's read here, since the
        // announced length is not reached in the last two cases.
        testserver::CScriptedServer server(
            {testserver::Read(strRequest.size()),
             testserver::Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strBody.size() + nShort) +
                               "\r\n\r\n" + strBody),
             testserver::Close()});
        const CClientOutcome outcome =
            Run({"-rpcuser=u", "-rpcpassword=p", "-rpcport=" + std::to_string(server.Port())}, {"getinfo"});
        server.Join();
        EXPECT_EQ(outcome.strPrint, "abc") << nShort;
        EXPECT_EQ(outcome.nExitCode, 0) << nShort;
    }
}

TEST_F(ClientTest, OptionsAfterTheCommandAreParametersAndOnlyAPasswordIsEnough) {
    // Without a user name the credentials are an empty name, the colon and the password. The "-1"
    // stands after the command, where the client no longer skips arguments with a dash.
    const std::string strRequest = ExpectedRequest(":pw", "getblockhash", {"-1"});
    // The reply has no id, which the client accepts because it doesn't compare it with the
    // request's.
    testserver::CScriptedServer server(
        {testserver::Read(strRequest.size()), testserver::Write(Reply(200, R"({"result":"ok","error":null})"))});
    const CClientOutcome outcome =
        Run({"-rpcpassword=pw", "-rpcport=" + std::to_string(server.Port())}, {"getblockhash", "-1"});
    server.Join();
    EXPECT_EQ(server.Received(), strRequest);
    EXPECT_EQ(outcome.strPrint, "ok");
    EXPECT_EQ(outcome.nExitCode, 0);
}

TEST_F(ClientTest, CallFailuresBeforeAndAtTheConnection) {
    // Closed without an answer.
    {
        const std::string strRequest = ExpectedRequest("u:p", "getinfo", {});
        // The whole request is read before the close, so this covers a server that goes away while
        // the client waits for the reply. No body arrives, and the check for an empty one gives
        // the text.
        testserver::CScriptedServer server({testserver::Read(strRequest.size()), testserver::Close()});
        const CClientOutcome outcome =
            Run({"-rpcuser=u", "-rpcpassword=p", "-rpcport=" + std::to_string(server.Port())}, {"getinfo"});
        server.Join();
        EXPECT_EQ(outcome.strPrint, "error: no response from server");
        EXPECT_EQ(outcome.nExitCode, 87);
    }
    // Nothing listens.
    const testserver::CClosedPort closed;
    // The runs below share this port, so a usable number is required before going on.
    ASSERT_NE(closed.Port(), 0);
    const std::string strPort = std::to_string(closed.Port());
    CClientOutcome outcome = Run({"-rpcuser=u", "-rpcpassword=p", "-rpcport=" + strPort}, {"getinfo"});
    EXPECT_EQ(outcome.strPrint, "error: couldn't connect to server");
    EXPECT_EQ(outcome.nExitCode, 87);

    // Nothing is sent (no server at all) for these.
    outcome = Run({"-rpcport=" + strPort}, {"getinfo"});
    // This holds only if parsing again has dropped the user and password of the run before. The
    // path in the text also shows that the -datadir option was applied.
    EXPECT_EQ(outcome.strPrint, "error: You must set rpcpassword=<password> in the configuration file:\n" +
                                    (dataDir.Path() / "tarmelon.conf").string() +
                                    "\nIf the file does not exist, create it with owner-readable-only file "
                                    "permissions.");
    EXPECT_EQ(outcome.nExitCode, 87);

    outcome = Run({"-rpcuser=u", "-rpcpassword=p", "-rpcport=" + strPort}, {});
    // Every argument starts with a dash, so the search for the command runs to the end of argv.
    EXPECT_EQ(outcome.strPrint, "error: too few parameters");
    EXPECT_EQ(outcome.nExitCode, 87);

    outcome = Run({"-rpcuser=u", "-rpcpassword=p", "-rpcport=" + strPort}, {"setgenerate", "1"});
    // "1" is read as an integer where setgenerate takes a boolean. The conversion fails before any
    // connection; an attempt to connect to this closed port would have given the other error text.
    EXPECT_EQ(outcome.strPrint, "error: value is type int, expected bool");
    EXPECT_EQ(outcome.nExitCode, 87);
}

// A server that accepts and closes at once: the handshake of a TLS client fails, and neither
// client waits on the dead connection (the buffered request isn't flushed into it again).
TEST_F(ClientTest, AServerThatClosesAtOnceGivesNoResponsePlainAndTls) {
    for (const char* pszSSL : {"-rpcssl=0", "-rpcssl=1"}) {
        // Names the mode in a failure message, as both passes share the same checks.
        SCOPED_TRACE(pszSSL);
        testserver::CScriptedServer server({testserver::Close()});
        const CClientOutcome outcome =
            Run({"-rpcuser=u", "-rpcpassword=p", pszSSL, "-rpcport=" + std::to_string(server.Port())},
                {"getinfo"});
        server.Join();
        // The same text in both modes: no byte of a reply arrives, so the body stays empty.
        EXPECT_EQ(outcome.strPrint, "error: no response from server");
        EXPECT_EQ(outcome.nExitCode, 87);
    }
}

// Calls CommandLineRPC itself, since the fixture's Run stops at the outcome and prints nothing.
TEST_F(ClientTest, PrintsToStdoutOnSuccessAndStderrOtherwise) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> vArgs{"tarmelond", "-datadir=" + dataDir.Str(), "-rpcuser=u", "-rpcpassword=p"};
    std::vector<const char*> vpsz;
    for (const std::string& str : vArgs) vpsz.push_back(str.c_str());
    ParseCommandLine(static_cast<int>(vpsz.size()), vpsz.data());
    EXPECT_EQ(CommandLineRPC(static_cast<int>(vpsz.size()), vpsz.data()), 87);
    // Fetching the text also ends the capture; gtest allows one capture per stream at a time, so
    // this has to happen before the second one starts.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: too few parameters\n");

    const std::string strRequest = ExpectedRequest("u:p", "help", {});
    testserver::CScriptedServer server(
        {testserver::Read(strRequest.size()), testserver::Write(Reply(200, R"({"result":"stop","error":null})"))});
    vArgs.push_back("-rpcport=" + std::to_string(server.Port()));
    vArgs.push_back("help");
    // Adding the two arguments may have moved the strings, which leaves the old pointers invalid,
    // so the list is built anew.
    vpsz.clear();
    for (const std::string& str : vArgs) vpsz.push_back(str.c_str());
    ParseCommandLine(static_cast<int>(vpsz.size()), vpsz.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CommandLineRPC(static_cast<int>(vpsz.size()), vpsz.data()), 0);
    server.Join();
    // The string result appears without quotes and with the line feed that CommandLineRPC adds.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stop\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
