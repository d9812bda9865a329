/*
 * Exercises splitting, resolving, the proxy table and both SOCKS handshakes over real sockets. The
 * fixture replaces the system's resolver with GuardedResolver and puts the shared globals back
 * after each test, so that no proxy, timeout or lookup setting carries over. In the handshake
 * tests a CScriptedServer plays the proxy: it reads a given number of bytes and writes prepared
 * replies, while the code under test runs as the client. Afterwards the tests compare the bytes
 * the proxy received, the state of the socket handle and the log text. Expected messages are put
 * together byte by byte, so a change in what is sent shows up.
 */
#include "net/netbase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testserver.h"

namespace {

using testserver::Close;
using testserver::CScriptedServer;
using testserver::Pause;
using testserver::Read;
using testserver::Write;

// Takes ints so that values above 127, such as 0x8d, can be listed without casts. Zeros are kept,
// which a string built from a literal would lose.
std::string Bytes(std::initializer_list<int> vn) {
    std::string str;
    for (int n : vn) str += static_cast<char>(n);
    return str;
}

// Every text the resolver was asked for in this test.
std::vector<std::string> vstrResolverAsked;

// Stands in for the system's resolver: records the question and passes on only what can't leave
// this machine (literals, "localhost"); a lookup of any other name fails the test.
bool GuardedResolver(const std::string& strHost, bool fAllowLookup, unsigned int nMaxSolutions,
                     std::vector<platform::CResolvedAddress>& vAddresses) {
    // Recorded before any check, so the list also holds questions that are then refused.
    vstrResolverAsked.push_back(strHost);
    if (fAllowLookup && strHost != "localhost" &&
        !platform::ResolveHostAddresses(strHost, false, nMaxSolutions, vAddresses)) {
        ADD_FAILURE() << "name lookup of " << strHost;
        return false;
    }
    return platform::ResolveHostAddresses(strHost, fAllowLookup, nMaxSolutions, vAddresses);
}

// A Tor name.
const std::string strOnion = "aaaaaaaaaaaaaaaa.onion";

class NetbaseTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;

    void SetUp() override {
        // The list is shared by the whole file, and some tests expect it to be empty at their end.
        vstrResolverAsked.clear();
        SetResolverForTests(GuardedResolver);
    }
    // Googletest runs this after a failed ASSERT as well, so the globals are restored even when a
    // test stops halfway.
    void TearDown() override {
        SetResolverForTests(nullptr);
        // A default ProxySetting has version 0, which means no proxy.
        for (int net = 0; net < NET_MAX; net++) proxyByNet[net] = ProxySetting();
        proxyHostName = ProxySetting();
        nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;
        fNameLookup = false;
    }

    std::string Log() const { return dir.Log(); }
};

// Needs no fixture, as SplitHostAndPort works on its arguments alone.
TEST(NetbaseSplit, HostAndPort) {
    struct Case {
        const char* pszIn;
        const char* pszHost;
        int nPort;
    };
    const Case vCases[] = {
        {"[::1]:33112", "::1", 33112},
        {"::1", "::1", 7},
        {"[::1]", "::1", 7},
        {"2001:db8::1:80", "2001:db8::1:80", 7},  // a bare IPv6 literal stays whole
        {"203.0.113.5:8333", "203.0.113.5", 8333},
        {"203.0.113.5", "203.0.113.5", 7},
        {"host:0", "host", 7},      // cut off, but no port
        {"host:70000", "host", 7},  // cut off, out of range
        {"host:65535", "host", 65535},
        {"host:", "host", 7},
        {"host:abc", "host:abc", 7},  // not a number: stays whole
        {"host:-1", "host:-1", 7},    // negative: stays whole
        {"host:12x", "host:12x", 7},
        {"host: +12", "host", 12},  // strtol takes blanks and a sign
        {":33", "", 33},
        {"[::1]:", "::1", 7},
        {"[::1]x:5", "[::1]x:5", 7},  // several colons, no "]" before the last
        {"a:b:5", "a:b:5", 7},
        {"", "", 7},
    };
    for (const Case& c : vCases) {
        // Both outputs start with marker values. A 7 in the table therefore means that portOut
        // wasn't written, and the empty host expected for "" shows that hostOut is written even
        // then.
        int nPort = 7;
        std::string strHost = "unchanged";
        SplitHostAndPort(c.pszIn, nPort, strHost);
        EXPECT_EQ(strHost, c.pszHost) << c.pszIn;
        EXPECT_EQ(nPort, c.nPort) << c.pszIn;
    }
}

TEST_F(NetbaseTest, ProxyTable) {
    const CService proxyA(testaddr::IPv4(127, 0, 0, 1), 9050);
    const CService proxyB(testaddr::IPv4(127, 0, 0, 2), 9050);
    CService addr;
    EXPECT_FALSE(GetNetworkProxy(NET_IPV4, addr));
    EXPECT_TRUE(SetNetworkProxy(NET_IPV4, proxyA, 5));
    EXPECT_FALSE(SetNetworkProxy(NET_IPV4, CService(), 4));  // invalid address: refused, kept
    EXPECT_FALSE(SetNetworkProxy(NET_IPV4, CService(), 5));
    EXPECT_FALSE(SetNetworkProxy(NET_IPV4, proxyB, 3));  // no such version
    // After three refusals the first setting must still be there, address and version alike.
    ASSERT_TRUE(GetNetworkProxy(NET_IPV4, addr));
    EXPECT_EQ(addr, proxyA);
    EXPECT_EQ(proxyByNet[NET_IPV4].nSocksVersion, 5);

    // Only networks with a proxy count, and the port plays no part.
    EXPECT_TRUE(IsProxyAddress(testaddr::IPv4(127, 0, 0, 1)));
    EXPECT_FALSE(IsProxyAddress(testaddr::IPv4(127, 0, 0, 2)));
    // Version 0 is accepted and proxyB is stored with it, yet the address must not count as a
    // proxy: the version decides.
    EXPECT_TRUE(SetNetworkProxy(NET_TOR, proxyB, 0));
    EXPECT_FALSE(IsProxyAddress(testaddr::IPv4(127, 0, 0, 2)));

    EXPECT_TRUE(SetNetworkProxy(NET_IPV4, CService(), 0));  // off, whatever the address
    EXPECT_FALSE(GetNetworkProxy(NET_IPV4, addr));
    EXPECT_FALSE(IsProxyAddress(testaddr::IPv4(127, 0, 0, 1)));

    EXPECT_FALSE(HasHostNameProxy());
    // The address is valid here, so the refusal comes from version 4 alone.
    EXPECT_FALSE(SetHostNameProxy(proxyA, 4));
    EXPECT_FALSE(SetHostNameProxy(CService(), 5));
    EXPECT_FALSE(HasHostNameProxy());
    EXPECT_TRUE(SetHostNameProxy(proxyA, 5));
    EXPECT_TRUE(HasHostNameProxy());
    EXPECT_TRUE(SetHostNameProxy(CService(), 0));
    EXPECT_FALSE(HasHostNameProxy());
}

// EXPECT_DEATH runs the call in a child process and matches what that prints to stderr, so the
// pattern depends on the message CheckNetwork writes. The two calls cover both ends: NET_MAX is
// the first index past the table and -1 the first below it.
TEST(NetbaseDeathTest, ProxyOfNoNetworkEndsTheProcess) {
    // For a real network, version 0 with an empty address would be accepted, so only the check of
    // the index can end the process.
    EXPECT_DEATH(SetNetworkProxy(static_cast<Network>(NET_MAX), CService(), 0), "net >= 0 && net < NET_MAX");
    CService addr;
    EXPECT_DEATH(GetNetworkProxy(static_cast<Network>(-1), addr), "net >= 0 && net < NET_MAX");
}

TEST_F(NetbaseTest, ResolvesLiteralsAndLocalhost) {
    std::vector<CNetAddr> vIP;
    ASSERT_TRUE(ResolveHost("127.0.0.1", vIP));
    ASSERT_EQ(vIP.size(), 1u);
    EXPECT_EQ(vIP[0], testaddr::IPv4(127, 0, 0, 1));
    ASSERT_TRUE(ResolveHostNumeric("[::1]", vIP));
    EXPECT_EQ(vIP[0], testaddr::IPv6("00000000000000000000000000000001"));

    // Without lookups a name gives nothing; with them, a limit of 1 keeps the first answer.
    EXPECT_FALSE(ResolveHostNumeric("localhost", vIP));
    // vIP still held ::1 from the call before, so this shows that a failing call empties its
    // result.
    EXPECT_TRUE(vIP.empty());
    ASSERT_TRUE(ResolveHost("localhost", vIP, 1, true));
    EXPECT_EQ(vIP.size(), 1u);
    EXPECT_TRUE(vIP[0].IsLocalHost());
    EXPECT_FALSE(ResolveHost("", vIP));

    // Only the first 255 characters are asked for.
    EXPECT_FALSE(ResolveHostNumeric(std::string(300, 'a'), vIP));
    // Lookups are off in that call, so the guard records the long name and passes it on without
    // failing the test.
    ASSERT_FALSE(vstrResolverAsked.empty());
    EXPECT_EQ(vstrResolverAsked.back(), std::string(255, 'a'));

    CService service;
    ASSERT_TRUE(ResolveService("127.0.0.1:33112", service));
    EXPECT_EQ(service, CService(testaddr::IPv4(127, 0, 0, 1), 33112));
    // The port in the text, 80, wins over the default of 1; the bare "::1" below has none and gets
    // the default.
    ASSERT_TRUE(ResolveServiceNumeric("[::1]:80", service, 1));
    EXPECT_EQ(service, CService(testaddr::IPv6("00000000000000000000000000000001"), 80));
    ASSERT_TRUE(ResolveServiceNumeric("::1", service, 33112));
    EXPECT_EQ(service.GetPort(), 33112);
    EXPECT_FALSE(ResolveServiceNumeric("", service, 1));

    std::vector<CService> vService;
    ASSERT_TRUE(ResolveServices("localhost:5", vService, 1, true, 0));
    // "localhost" may give an IPv4 address, an IPv6 address or both, so each result is checked and
    // their number is left open.
    for (const CService& each : vService) {
        EXPECT_TRUE(each.IsLocalHost());
        EXPECT_EQ(each.GetPort(), 5);
    }
}

// Lookups are allowed throughout, so nothing but the early overlay check keeps these names from
// the resolver. The constructors of CNetAddr and CService that take a text are held to the same
// rule.
TEST_F(NetbaseTest, OverlayNamesNeverReachTheResolver) {
    CService service;
    ASSERT_TRUE(ResolveService(strOnion + ":8333", service, 1, true));
    EXPECT_TRUE(service.IsTor());
    EXPECT_EQ(service.GetPort(), 8333);
    EXPECT_EQ(service.ToStringIP(), strOnion);
    std::vector<CNetAddr> vIP;
    // The brackets have to be off before the overlay check, or the name would not be recognised.
    ASSERT_TRUE(ResolveHost("[" + strOnion + "]", vIP, 0, true));
    EXPECT_TRUE(vIP[0].IsTor());
    ASSERT_TRUE(ResolveHost("aaaaaaaaaaaaaaaa.oc.b32.i2p", vIP, 0, true));
    EXPECT_TRUE(vIP[0].IsI2P());
    EXPECT_TRUE(CNetAddr(strOnion, true).IsTor());
    EXPECT_EQ(CService(strOnion + ":9", 1, true).GetPort(), 9);
    // One check at the end covers every call above, because SetUp emptied the list.
    EXPECT_TRUE(vstrResolverAsked.empty());
}

TEST_F(NetbaseTest, ConnectDirectSucceedsAndHandsOutABlockingSocket) {
    CScriptedServer server({Read(2), Write("ok")});
    platform::SOCKET hSocket;
    ASSERT_TRUE(ConnectDirect(server.Address(), hSocket, 5000));
    ASSERT_NE(hSocket, platform::INVALID_SOCKET);
    EXPECT_EQ(platform::SendSocket(hSocket, "hi", 2), 2);
    char pch[2];
    EXPECT_EQ(platform::RecvSocket(hSocket, pch, 2), 2);  // blocking: waits for the reply
    EXPECT_EQ(std::string(pch, 2), "ok");
    // Join comes before Received so that the script has ended when its record is read.
    server.Join();
    EXPECT_EQ(server.Received(), "hi");
    platform::CloseSocket(hSocket);
}

TEST_F(NetbaseTest, PlatformAddressesRoundTrip) {
    // Port 65535 sets both port bytes; 8333 has two different ones, so swapped bytes would show.
    const CService vAddrs[] = {CService(testaddr::IPv4(203, 0, 113, 5), 8333),
                               CService(testaddr::IPv6("20010db9000000000000000000000001"), 65535)};
    for (const CService& addr : vAddrs) {
        platform::CSockAddr sockAddr;
        ASSERT_TRUE(ToPlatformAddress(addr, sockAddr));
        EXPECT_EQ(sockAddr.Port(), addr.GetPort());
        CService back;
        ASSERT_TRUE(FromPlatformAddress(sockAddr, back));
        EXPECT_EQ(back, addr);
    }
    const CService onion(strOnion + ":8333");
    platform::CSockAddr sockAddr;
    EXPECT_FALSE(ToPlatformAddress(onion, sockAddr));
    CService unchanged = vAddrs[0];
    // A default socket address has no usable family; the call must fail and leave its target as it
    // was.
    EXPECT_FALSE(FromPlatformAddress(platform::CSockAddr(), unchanged));
    EXPECT_EQ(unchanged, vAddrs[0]);

    // An accepted connection reports the connecting side's endpoint.
    testserver::CListener listener;
    platform::SOCKET hSocket;
    // The system completes the connection while it waits in the listener's queue, so one thread
    // can connect first and accept afterwards.
    ASSERT_TRUE(ConnectDirect(listener.Address(), hSocket, 5000));
    platform::SOCKET hAccepted = platform::INVALID_SOCKET;
    if (platform::WaitForSocket(listener.Socket(), false, 5000) == platform::SocketWait::Ready)
        hAccepted = platform::AcceptSocket(listener.Socket(), &sockAddr);
    ASSERT_NE(hAccepted, platform::INVALID_SOCKET);
    platform::CSockAddr sockAddrLocal;
    // The system chose the client's port, so it is read from the connecting socket and then
    // compared with what the accepting side saw.
    ASSERT_TRUE(platform::GetSocketLocalAddress(hSocket, sockAddrLocal));
    CService remote;
    ASSERT_TRUE(FromPlatformAddress(sockAddr, remote));
    EXPECT_EQ(remote, CService(testaddr::IPv4(127, 0, 0, 1), sockAddrLocal.Port()));
    platform::CloseSocket(hAccepted);
    platform::CloseSocket(hSocket);
}

TEST_F(NetbaseTest, ConnectDirectFailures) {
    {
        // The script is empty: a listening port is all that a successful connect needs.
        CScriptedServer server({});
        platform::SOCKET hSocket;
        ASSERT_TRUE(ConnectDirect(server.Address(), hSocket, 5000));
        platform::CloseSocket(hSocket);
    }
    const testserver::CClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    // Starts with a value other than INVALID_SOCKET, so the check below proves that a failing call
    // overwrites the handle.
    platform::SOCKET hSocket = 12345;
    EXPECT_FALSE(ConnectDirect(closed.Address(), hSocket, 5000));
    EXPECT_EQ(hSocket, platform::INVALID_SOCKET);
    // This text is logged only after the wait, so the refusal was read with TakeSocketError and
    // not returned by StartConnect.
    EXPECT_NE(Log().find("connect() failed after select(): Connection refused\n"), std::string::npos)
        << Log();

    const CService onion(strOnion + ":8333");
    EXPECT_FALSE(ConnectDirect(onion, hSocket, 5000));
    EXPECT_NE(Log().find("Cannot connect to " + strOnion + ":8333: unsupported network\n"),
              std::string::npos);
}

TEST_F(NetbaseTest, ConnectDirectTimesOutAgainstAFullBacklog) {
    // A listener with backlog 0 that accepts nothing queues one connection and then drops
    // further requests, so the next connect neither completes nor fails.
    testserver::CListener server(0);
    std::vector<platform::SOCKET> vhFilling;
    for (int i = 0; i < 2; i++) {
        platform::SOCKET h = platform::INVALID_SOCKET;
        // The result is ignored: the attempt either takes a place in the queue or runs into its
        // 200 ms limit, and both are fine for filling up.
        ConnectDirect(server.Address(), h, 200);
        vhFilling.push_back(h);
    }
    // The filling attempts may have logged timeouts of their own; without this the exact
    // comparison below could fail.
    dir.ClearLog();
    platform::SOCKET hSocket;
    EXPECT_FALSE(ConnectDirect(server.Address(), hSocket, 100));
    EXPECT_EQ(hSocket, platform::INVALID_SOCKET);
    EXPECT_EQ(Log(), "connection timeout\n");
    for (platform::SOCKET& h : vhFilling) platform::CloseSocket(h);
}

// The 13 bytes of a SOCKS 4 request for 203.0.113.5:8333.
const std::string strSocks4Request = Bytes({4, 1, 0x20, 0x8d, 203, 0, 113, 5}) + "user" + Bytes({0});
const CService addrSocks4Dest(testaddr::IPv4(203, 0, 113, 5), 8333);

TEST_F(NetbaseTest, Socks4ConnectsAndPassesTheSocketOn) {
    // The reply comes in two segments.
    CScriptedServer proxy(
        {Read(13), Write(Bytes({0, 0x5a, 0, 0})), Pause(), Write(Bytes({0, 0, 0, 0})), Read(4)});
    ASSERT_TRUE(SetNetworkProxy(NET_IPV4, proxy.Address(), 4));
    platform::SOCKET hSocket;
    // The first segment already holds the 0x5a that means success. The handshake still has to wait
    // for the other four bytes, or they would be left in the stream.
    ASSERT_TRUE(ConnectSocket(addrSocks4Dest, hSocket, nConnectTimeout));
    // The script's last step reads these four bytes, which shows that the socket handed out is the
    // one that went through the handshake.
    EXPECT_TRUE(platform::SendAll(hSocket, "data", 4, 5000));
    proxy.Join();
    EXPECT_EQ(proxy.Received(), strSocks4Request + "data");
    EXPECT_NE(Log().find("SOCKS4 connecting 203.0.113.5:8333\nSOCKS4 connected 203.0.113.5:8333\n"),
              std::string::npos)
        << Log();
    platform::CloseSocket(hSocket);
}

// Each script makes the handshake fail at the proxy's reply. In the "silent" case the proxy waits
// for a byte that the client doesn't send, so the client's own time limit has to end the exchange.
// Code 0x5c is 92 in the log line, while 0x5b, the plain refusal, must log no error.
TEST_F(NetbaseTest, Socks4Failures) {
    nConnectTimeout = 100;  // for the proxy that never answers
    struct Case {
        const char* pszWhat;
        std::vector<testserver::CStep> vScript;
        const char* pszLog;  // nullptr: no error line at all
    };
    const std::vector<Case> vCases = {
        {"refused", {Read(13), Write(Bytes({0, 0x5b, 0, 0, 0, 0, 0, 0}))}, nullptr},
        {"other code",
         {Read(13), Write(Bytes({0, 0x5c, 0, 0, 0, 0, 0, 0}))},
         "ERROR: Proxy returned error 92\n"},
        {"short reply", {Read(13), Write(Bytes({0, 0x5a, 0, 0}))}, "ERROR: Error reading proxy response\n"},
        {"silent", {Read(13), Read(1)}, "ERROR: Error reading proxy response\n"},
    };
    for (const Case& c : vCases) {
        // The searches below go through the whole log, so lines of the previous case have to be
        // gone.
        dir.ClearLog();
        CScriptedServer proxy(c.vScript);
        ASSERT_TRUE(SetNetworkProxy(NET_IPV4, proxy.Address(), 4));
        platform::SOCKET hSocket = 12345;
        // The 5000 limits only the connect to the proxy; the wait for the reply goes by
        // nConnectTimeout, which is 100 here.
        EXPECT_FALSE(ConnectSocket(addrSocks4Dest, hSocket, 5000)) << c.pszWhat;
        EXPECT_EQ(hSocket, platform::INVALID_SOCKET) << c.pszWhat;
        proxy.Join();
        // The request must have gone out complete in each case, since all of them fail only after
        // it.
        EXPECT_EQ(proxy.Received().substr(0, 13), strSocks4Request) << c.pszWhat;
        const std::string strLog = Log();
        if (c.pszLog)
            EXPECT_NE(strLog.find(c.pszLog), std::string::npos) << c.pszWhat << ": " << strLog;
        else
            EXPECT_EQ(strLog.find("ERROR"), std::string::npos) << c.pszWhat << ": " << strLog;
        EXPECT_EQ(strLog.find("SOCKS4 connected"), std::string::npos) << c.pszWhat;
    }
}

TEST_F(NetbaseTest, Socks4RefusesDestinationsOtherThanIPv4) {
    const CService onion(strOnion + ":8333");
    const CService destinations[] = {CService(testaddr::IPv6("20010db9000000000000000000000001"), 8333),
                                     onion};
    for (const CService& dest : destinations) {
        dir.ClearLog();
        CScriptedServer proxy({Read(1)});
        // Stored under the destination's own network, the key by which ConnectSocket looks it up,
        // so both destinations get as far as the SOCKS 4 code.
        ASSERT_TRUE(SetNetworkProxy(dest.GetNetwork(), proxy.Address(), 4));
        platform::SOCKET hSocket;
        EXPECT_FALSE(ConnectSocket(dest, hSocket, 5000));
        proxy.Join();
        EXPECT_TRUE(proxy.Connected());  // opened and closed again without a byte
        EXPECT_EQ(proxy.Received(), "");
        EXPECT_NE(Log().find("ERROR: Proxy destination is not IPv4\n"), std::string::npos) << Log();
    }
}

// A SOCKS 5 request to connect to strDest at port 8333 (0x208d).
std::string Socks5Request(const std::string& strDest) {
    // For "d" this gives 5, 1, 0, 3, 1, 'd', 0x20, 0x8d, eight bytes. Scripts use the size of the
    // result as the number of bytes to read, so the proxy answers only after the full request.
    return Bytes({5, 1, 0, 3, static_cast<int>(strDest.size())}) + strDest + Bytes({0x20, 0x8d});
}
const std::string strGreeting = Bytes({5, 1, 0});

TEST_F(NetbaseTest, Socks5ReadsABoundDomainNameInFull) {
    // The 200-byte bound name comes in two segments; the byte after the reply must be the first
    // one the caller reads.
    const std::string strName(200, 'n');
    const std::string strDest = "peer.example";
    // The length byte 200 lies above 127, so it also shows that the length is read as unsigned; as
    // a signed byte it would be -56.
    CScriptedServer proxy({Read(3), Write(Bytes({5, 0})), Read(Socks5Request(strDest).size()),
                           Write(Bytes({5, 0, 0, 3, 200}) + strName.substr(0, 100)), Pause(),
                           Write(strName.substr(100) + Bytes({0x12, 0x34}) + "X")});
    platform::SOCKET hSocket;
    ASSERT_TRUE(ConnectDirect(proxy.Address(), hSocket, 5000));
    ASSERT_TRUE(ConnectSocks5(strDest, 8333, hSocket));
    // The 'X' was sent directly behind the bound port. Reading too little would give a leftover
    // byte here, and reading too much would swallow it.
    char ch = 0;
    EXPECT_TRUE(platform::RecvAll(hSocket, &ch, 1, 5000));
    EXPECT_EQ(ch, 'X');
    proxy.Join();
    EXPECT_EQ(proxy.Received(), strGreeting + Socks5Request(strDest));
    EXPECT_NE(Log().find("SOCKS5 connecting peer.example\nSOCKS5 connected peer.example\n"),
              std::string::npos)
        << Log();
    platform::CloseSocket(hSocket);
}

TEST_F(NetbaseTest, Socks5BoundAddressesOfEachType) {
    // The replies are 10, 22 and 7 bytes long: four fixed bytes, then 4 or 16 address bytes or a
    // length byte of 0, then the port. The 'X' after each shows that exactly this much was
    // consumed.
    const std::string vReplies[] = {
        Bytes({5, 0, 0, 1, 10, 0, 0, 1, 0, 80}), Bytes({5, 0, 0, 4}) + std::string(16, '\1') + Bytes({0, 80}),
        Bytes({5, 0, 0, 3, 0, 0, 80}),  // an empty name
    };
    for (const std::string& strReply : vReplies) {
        CScriptedServer proxy(
            {Read(3), Write(Bytes({5, 0})), Read(Socks5Request("d").size()), Write(strReply + "X")});
        platform::SOCKET hSocket;
        ASSERT_TRUE(ConnectDirect(proxy.Address(), hSocket, 5000));
        ASSERT_TRUE(ConnectSocks5("d", 8333, hSocket));
        char ch = 0;
        EXPECT_TRUE(platform::RecvAll(hSocket, &ch, 1, 5000));
        EXPECT_EQ(ch, 'X');
        platform::CloseSocket(hSocket);
    }
}

TEST_F(NetbaseTest, Socks5Failures) {
    nConnectTimeout = 100;  // for the proxies that never answer
    const std::string strRequest = Socks5Request("d");
    // The proxy's reply to the request, after a good greeting.
    auto Replying = [&](const std::string& strReply) {
        return std::vector<testserver::CStep>{Read(3), Write(Bytes({5, 0})), Read(strRequest.size()),
                                              Write(strReply)};
    };
    struct Case {
        std::vector<testserver::CStep> vScript;
        std::string strError;
    };
    // The cases follow the order of the exchange: the greeting's answer, the four fixed bytes of
    // the reply, the bound address and at last the port. Each breaks one step and expects the
    // error of that step.
    std::vector<Case> vCases = {
        {{Read(3), Read(1)}, "Error reading proxy response"},                // no answer to the greeting
        {{Read(3), Write(Bytes({5}))}, "Error reading proxy response"},      // half an answer
        {{Read(3), Write(Bytes({5, 0xff}))}, "Proxy failed to initialize"},  // no acceptable method
        {{Read(3), Write(Bytes({4, 0}))}, "Proxy failed to initialize"},
        {{Read(3), Write(Bytes({5, 0})), Read(strRequest.size()), Read(1)}, "Error reading proxy response"},
        {Replying(Bytes({5, 0, 0})), "Error reading proxy response"},
        {Replying(Bytes({4, 0, 0, 1})), "Proxy failed to accept request"},
        {Replying(Bytes({5, 0, 1, 1})), "Error: malformed proxy response"},
        {Replying(Bytes({5, 0, 0, 2})), "Error: malformed proxy response"},
        {Replying(Bytes({5, 0, 0, 1, 1, 2, 3})), "Error reading from proxy"},
        {Replying(Bytes({5, 0, 0, 3})), "Error reading from proxy"},
        {Replying(Bytes({5, 0, 0, 3, 5, 'a', 'b'})), "Error reading from proxy"},
        {Replying(Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0})), "Error reading from proxy"},  // half a port
    };
    const char* vpszCodes[] = {"general failure",  "connection not allowed",    "network unreachable",
                               "host unreachable", "connection refused",        "TTL expired",
                               "protocol error",   "address type not supported"};
    // Codes start at 1 and the table at 0, hence nCode - 1. The replies are complete, so the code
    // is the only thing wrong with them.
    for (int nCode = 1; nCode <= 8; nCode++)
        vCases.push_back({Replying(Bytes({5, nCode, 0, 1, 1, 2, 3, 4, 0, 80})),
                          std::string("Proxy error: ") + vpszCodes[nCode - 1]});
    // 9 is the first code past the known ones and 0xff the largest a byte can hold; both get the
    // general text.
    vCases.push_back({Replying(Bytes({5, 9, 0, 1, 1, 2, 3, 4, 0, 80})), "Proxy error: unknown"});
    vCases.push_back({Replying(Bytes({5, 0xff, 0, 1, 1, 2, 3, 4, 0, 80})), "Proxy error: unknown"});

    for (size_t i = 0; i < vCases.size(); i++) {
        const Case& c = vCases[i];
        dir.ClearLog();
        CScriptedServer proxy(c.vScript);
        platform::SOCKET hSocket;
        ASSERT_TRUE(ConnectDirect(proxy.Address(), hSocket, 5000));
        EXPECT_FALSE(ConnectSocks5("d", 8333, hSocket)) << i;
        EXPECT_EQ(hSocket, platform::INVALID_SOCKET) << i;
        // Compares the whole log: the direct connect must add no line, and a failure exactly one
        // error line.
        EXPECT_EQ(Log(), "SOCKS5 connecting d\nERROR: " + c.strError + "\n") << i;
    }
}

TEST_F(NetbaseTest, Socks5RefusesALongNameBeforeSendingAnything) {
    CScriptedServer proxy({Read(1)});
    platform::SOCKET hSocket;
    ASSERT_TRUE(ConnectDirect(proxy.Address(), hSocket, 5000));
    // A length of 256 would become 0 in the single length byte, so the name has to be refused
    // before the greeting.
    EXPECT_FALSE(ConnectSocks5(std::string(256, 'h'), 8333, hSocket));
    EXPECT_EQ(hSocket, platform::INVALID_SOCKET);
    proxy.Join();
    EXPECT_EQ(proxy.Received(), "");
    EXPECT_NE(Log().find("ERROR: Hostname too long\n"), std::string::npos);

    // 255 bytes still fit in the request's length byte.
    const std::string strLongest(255, 'h');
    // The proxy reads the greeting and then the full request, 4 + 1 + 255 + 2 = 262 bytes, before
    // it answers.
    CScriptedServer proxyLongest({Read(3), Write(Bytes({5, 0})), Read(Socks5Request(strLongest).size()),
                                  Write(Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}))});
    ASSERT_TRUE(ConnectDirect(proxyLongest.Address(), hSocket, 5000));
    EXPECT_TRUE(ConnectSocks5(strLongest, 8333, hSocket));
    proxyLongest.Join();
    EXPECT_EQ(proxyLongest.Received(), strGreeting + Socks5Request(strLongest));
    platform::CloseSocket(hSocket);
}

TEST_F(NetbaseTest, ConnectSocketGoesThroughTheNetworksSocks5Proxy) {
    const CService onion(strOnion + ":8333");
    CScriptedServer proxy({Read(3), Write(Bytes({5, 0})), Read(Socks5Request(strOnion).size()),
                           Write(Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}))});
    // The onion address belongs to NET_TOR, so ConnectSocket finds this entry and passes the
    // address's text to ConnectSocks5.
    ASSERT_TRUE(SetNetworkProxy(NET_TOR, proxy.Address(), 5));
    platform::SOCKET hSocket;
    ASSERT_TRUE(ConnectSocket(onion, hSocket, 5000));
    proxy.Join();
    EXPECT_EQ(proxy.Received(), strGreeting + Socks5Request(strOnion));
    // The name reached the proxy as text, without a question to the resolver on the way.
    EXPECT_TRUE(vstrResolverAsked.empty());
    platform::CloseSocket(hSocket);
}

TEST_F(NetbaseTest, ConnectByName) {
    {
        CScriptedServer server({});
        CService addr;
        platform::SOCKET hSocket;
        // No proxy is set yet, so this connects directly. The port in the text must win over the
        // default of 1, or the connect would miss the server.
        ASSERT_TRUE(ConnectByName(addr, hSocket, "127.0.0.1:" + std::to_string(server.Port()), 1, 5000));
        EXPECT_EQ(addr, server.Address());
        platform::CloseSocket(hSocket);
    }

    // A name that doesn't resolve without lookups: nowhere to go without a host-name proxy...
    CService addr;
    platform::SOCKET hSocket = 12345;
    // Lookups are off here, so the guard only tries to parse the name and doesn't fail the test.
    EXPECT_FALSE(ConnectByName(addr, hSocket, "peer.invalid:8333", 1, 5000));
    EXPECT_EQ(hSocket, platform::INVALID_SOCKET);

    // ...and with one the name goes to it unresolved, lookups being off then.
    CScriptedServer proxy({Read(3), Write(Bytes({5, 0})), Read(Socks5Request("peer.invalid").size()),
                           Write(Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}))});
    ASSERT_TRUE(SetHostNameProxy(proxy.Address(), 5));
    fNameLookup = true;  // the guarded resolver fails the test should it be asked to look up
    // The text has no port this time, so the default of 8333 must appear in the request as 0x20,
    // 0x8d.
    ASSERT_TRUE(ConnectByName(addr, hSocket, "peer.invalid", 8333, 5000));
    // The name was never resolved on this side, so the address reported is the placeholder and not
    // the peer's.
    EXPECT_EQ(addr.ToString(), "0.0.0.0:0");
    proxy.Join();
    EXPECT_EQ(proxy.Received(), strGreeting + Socks5Request("peer.invalid"));
    platform::CloseSocket(hSocket);
}

}  // namespace
