/*
 * Plays the web services with local scripted servers and checks the request, the parsing of
 * answers and the step from one service to the next. Most tests call QueryExternalIP on one
 * endpoint; the last runs GetMyExternalIP with both endpoints replaced, so no outside host is
 * contacted. Log lines are read from a temporary data directory, which must exist before the call
 * that writes them.
 */
#include "net/extip.h"

#include <gtest/gtest.h>

#include <string>

#include "net/localaddr.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testserver.h"

namespace {

using testaddr::IPv4;

// Shared by the tests that need some well-formed request; its length also tells the scripted
// server how many bytes to read.
const std::string strRequest = ExternalIPRequest("GET / HTTP/1.1", "checkip.tarmelon.invalid");

TEST(ExternalIPTest, RequestIsSentAsWritten) {
    EXPECT_EQ(strRequest,
              "GET / HTTP/1.1\r\n"
              "Host: checkip.tarmelon.invalid\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\r\n"
              "Connection: close\r\n"
              "\r\n");
}

TEST(ExternalIPTest, AnswersOfTheLookupServer) {
    struct Case {
        const char* pszName;
        const char* pszKeyword;
        std::string strReply;
        bool fResult;
        CNetAddr addr;
        const char* pszLog;  // a line the failure leaves
    };
    const std::string strHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
    const Case vCases[] = {
        {"keyword in markup", "Address:",
         strHeader + "<html><head><title>IP</title></head>\r\n<body>Current IP Address: 198.51.100.23</body></html>\r\n",
         true, IPv4(198, 51, 100, 23), nullptr},
        {"bare body", nullptr, strHeader + " \t198.51.100.24 \r\n", true, IPv4(198, 51, 100, 24), nullptr},
        {"keyword never comes", "Address:", strHeader + "<html>nothing here</html>\r\n", false, CNetAddr(), nullptr},
        {"header never ends", nullptr, "HTTP/1.1 200 OK\r\nServer: fake\r\n", false, CNetAddr(),
         "GetMyExternalIP() : connection closed"},
        {"private answer", nullptr, strHeader + "10.1.2.3\r\n", false, CNetAddr(),
         "GetMyExternalIP() received [10.1.2.3] 10.1.2.3:0"},
        {"a name is not resolved", nullptr, strHeader + "localhost\r\n", false, CNetAddr(),
         "GetMyExternalIP() received [localhost] "},
    };
    for (const Case& c : vCases) {
        testutil::CTestDataDir dir;
        // The script waits for the whole request before it answers, so a request cut short would
        // leave it incomplete.
        testserver::CScriptedServer server({testserver::Read(strRequest.size()), testserver::Write(c.strReply)});
        CNetAddr addr;
        EXPECT_EQ(QueryExternalIP(server.Address(), strRequest, c.pszKeyword, addr), c.fResult) << c.pszName;
        // The server is joined first, so that its record is final when it is compared.
        server.Join();
        EXPECT_TRUE(server.Completed()) << c.pszName;
        EXPECT_EQ(server.Received(), strRequest) << c.pszName;
        // The failing cases expect a default CNetAddr, which shows that the output is left
        // untouched.
        EXPECT_EQ(addr, c.addr) << c.pszName;
        if (c.pszLog) {
            EXPECT_NE(dir.Log().find(c.pszLog), std::string::npos) << c.pszName;
        }
    }
}

TEST(ExternalIPTest, ConnectionFailureIsLogged) {
    testutil::CTestDataDir dir;
    const testserver::CClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    const CService addrClosed = closed.Address();
    CNetAddr addr;
    // The connection fails before anything is sent or read, so neither the request nor the null
    // keyword plays a part.
    EXPECT_FALSE(QueryExternalIP(addrClosed, strRequest, nullptr, addr));
    EXPECT_NE(dir.Log().find("GetMyExternalIP() : connection to " + addrClosed.ToString() + " failed"),
              std::string::npos);
}

TEST(ExternalIPTest, SecondServiceAnswersWhenTheFirstGivesAPrivateAddress) {
    testutil::CTestDataDir dir;
    // Both requests are spelled out here and must equal those built from the service table, as the
    // servers compare what they receive.
    const std::string strRequest1 = ExternalIPRequest("GET / HTTP/1.1", "checkip.tarmelon.invalid");
    const std::string strRequest2 = ExternalIPRequest("GET /simple/ HTTP/1.1", "ip.tarmelon.invalid");
    testserver::CScriptedServer server1(
        {testserver::Read(strRequest1.size()), testserver::Write("HTTP/1.1 200 OK\r\n\r\nAddress: 192.168.1.9\r\n")});
    testserver::CScriptedServer server2(
        {testserver::Read(strRequest2.size()), testserver::Write("HTTP/1.1 200 OK\r\n\r\n198.51.100.40\r\n")});
    SetExternalIPServicesForTests(server1.Address(), server2.Address());
    CNetAddr addr;
    const bool fFound = GetMyExternalIP(addr);
    // The endpoints are process-wide; invalid ones bring the built-in services back for later
    // tests.
    SetExternalIPServicesForTests(CService(), CService());
    server1.Join();
    server2.Join();
    EXPECT_TRUE(fFound);
    EXPECT_EQ(addr, IPv4(198, 51, 100, 40));
    EXPECT_EQ(server1.Received(), strRequest1);
    EXPECT_EQ(server2.Received(), strRequest2);
}

}  // namespace
