// CService and the parts of CNetAddr that peers and bans use: the local-host test, the text
// forms and the wire form.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/hex.h"
#include "core/streams.h"
#include "net/netaddr.h"
#include "tests/support/net/testaddr.h"

namespace {

using testaddr::IPv4;
using testaddr::IPv6;

TEST(Service, LocalHost) {
    const struct {
        CNetAddr addr;
        bool fLocalHost;
    } cases[] = {
        {IPv4(127, 0, 0, 1), true},
        {IPv4(127, 255, 1, 2), true},
        {IPv4(0, 1, 2, 3), true},
        {IPv4(0, 0, 0, 0), true},
        {IPv6("00000000000000000000000000000001"), true},
        {IPv4(128, 0, 0, 1), false},
        {IPv4(10, 0, 0, 1), false},
        {IPv4(203, 0, 113, 5), false},
        {CNetAddr(), false},                                 // ::
        {IPv6("00000000000000000000000000000002"), false},
        {IPv6("0000000000000000000000007f000001"), false},  // 127.0.0.1 IPv4-compatible, not mapped
        {IPv6("fe800000000000000000000000000001"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.addr.IsLocalHost(), c.fLocalHost) << c.addr.ToString();
}

// An IPv6 address gets brackets once a port follows, so that the port's colon stands apart. In the
// overlay rows the first 6 bytes select the suffix and the other 10 become 16 base32 characters:
// 01 02 03 04 05 gives "aebagbaf".
TEST(Service, TextForms) {
    const struct {
        CNetAddr addr;
        unsigned short port;
        std::string strIP;
        std::string strIPPort;
    } cases[] = {
        {IPv4(203, 0, 113, 5), 33112, "203.0.113.5", "203.0.113.5:33112"},
        {IPv4(0, 0, 0, 0), 0, "0.0.0.0", "0.0.0.0:0"},
        {IPv6("00000000000000000000000000000001"), 8333, "::1", "[::1]:8333"},
        {IPv6("20010db8000000000000000000000001"), 65535, "2001:db8::1", "[2001:db8::1]:65535"},
        {CNetAddr(), 1, "::", "[::]:1"},
        {IPv6("fd87d87eeb430102030405060708090a"), 9050, "aebagbafaydqqcik.onion", "aebagbafaydqqcik.onion:9050"},
        {IPv6("fd60db4dddb50102030405060708090a"), 1, "aebagbafaydqqcik.oc.b32.i2p", "aebagbafaydqqcik.oc.b32.i2p:1"},
    };
    for (const auto& c : cases) {
        const CService service(c.addr, c.port);
        EXPECT_EQ(c.addr.ToStringIP(), c.strIP);
        EXPECT_EQ(c.addr.ToString(), c.strIP);
        EXPECT_EQ(service.ToStringIPPort(), c.strIPPort);
        EXPECT_EQ(service.ToString(), c.strIPPort);
        EXPECT_EQ(service.ToStringPort(), std::to_string(c.port));
    }
}

TEST(Service, SocketAddress) {
    struct sockaddr_storage sockaddr;
    // Goes in as the room available and comes back as the size used, here 16 for IPv4.
    socklen_t socklen = sizeof(sockaddr);
    ASSERT_TRUE(CService(IPv4(203, 0, 113, 5), 0x8158).ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &socklen));
    EXPECT_EQ(socklen, 16u);
    const auto* paddrin = reinterpret_cast<const struct sockaddr_in*>(&sockaddr);
    EXPECT_EQ(paddrin->sin_family, AF_INET);
    // Port 0x8158 is 33112; the bytes in memory must read 81 58, network order, whatever the
    // host's byte order.
    EXPECT_EQ(HexEncode(std::span(reinterpret_cast<const unsigned char*>(&paddrin->sin_port), 2)), "8158");
    EXPECT_EQ(HexEncode(std::span(reinterpret_cast<const unsigned char*>(&paddrin->sin_addr), 4)), "cb007105");

    // One byte less than the 28 an IPv6 socket address takes; the refusal must leave the length as
    // it was.
    socklen = 27;  // too short for IPv6
    EXPECT_FALSE(CService(IPv6("20010db8000000000000000000000001"), 1).ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &socklen));
    EXPECT_EQ(socklen, 27u);
    socklen = sizeof(sockaddr);
    EXPECT_TRUE(CService(IPv6("20010db8000000000000000000000001"), 1).ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &socklen));
    EXPECT_EQ(socklen, 28u);
    // An overlay address has no socket form. The length is still 28 from the call before, enough
    // for IPv6, so lack of room is not the reason for the refusal.
    EXPECT_FALSE(CService(IPv6("fd87d87eeb430102030405060708090a"), 1).ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &socklen));
}

TEST(Service, OrderAndWireForm) {
    // By address first, then by port; the port plays no part for the plain address.
    const CService vService[] = {
        CService(IPv4(1, 2, 3, 4), 0),
        CService(IPv4(1, 2, 3, 4), 1),
        CService(IPv4(1, 2, 3, 4), 65535),
        CService(IPv4(1, 2, 3, 5), 0),
        CService(IPv6("ff020000000000000000000000000001"), 0),
    };
    // The table is in ascending order, so comparing the indexes gives the expected answer for each
    // pair, including that no element is less than itself.
    for (size_t i = 0; i < std::size(vService); i++)
        for (size_t j = 0; j < std::size(vService); j++) {
            EXPECT_EQ(vService[i] < vService[j], i < j) << i << " " << j;
            EXPECT_EQ(vService[i] == vService[j], i == j) << i << " " << j;
        }
    // Ports 0 and 65535 differ, yet the base-class comparison sees equal addresses.
    EXPECT_EQ(static_cast<const CNetAddr&>(vService[0]), static_cast<const CNetAddr&>(vService[2]));

    CService service(IPv4(203, 0, 113, 5), 33112);
    EXPECT_EQ(service.GetPort(), 33112);
    CDataStream ss(SERIAL_NETWORK, 60003);
    // The cast writes the address alone, 16 bytes; the service adds its port for 18. IPv4 appears
    // as ten zero bytes, ffff and the four address bytes, and the port is big-endian.
    ss << static_cast<const CNetAddr&>(service) << service;
    EXPECT_EQ(HexEncode(ss), "00000000000000000000ffffcb007105" "00000000000000000000ffffcb007105" "8158");
    CNetAddr addrRead;
    CService serviceRead;
    ss >> addrRead >> serviceRead;
    // Nothing left over shows that reading takes exactly the 34 bytes written.
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(addrRead, IPv4(203, 0, 113, 5));
    EXPECT_EQ(serviceRead, service);

    service.SetPort(1);
    EXPECT_EQ(service.GetPort(), 1);
    EXPECT_EQ(CService().GetPort(), 0);
    EXPECT_EQ(static_cast<const CNetAddr&>(CService()), CNetAddr());
}

TEST(Service, FromText) {
    // Literals and overlay names only; without lookups a host name leaves the zero address.
    const struct {
        const char* pszText;
        int portDefault;
        std::string strService;  // "" for the zero endpoint
    } cases[] = {
        {"203.0.113.5", 33112, "203.0.113.5:33112"},
        {"203.0.113.5:8333", 33112, "203.0.113.5:8333"},
        {"[2001:4860::1]:1", 33112, "[2001:4860::1]:1"},
        {"[2001:4860::1]", 7, "[2001:4860::1]:7"},
        {"2001:4860::1", 7, "[2001:4860::1]:7"},  // a bare IPv6 literal keeps the default port
        {"::1", 0, "[::1]:0"},
        {"aebagbafaydqqcik.onion:9050", 1, "aebagbafaydqqcik.onion:9050"},
        {"aebagbafaydqqcik.oc.b32.i2p", 1, "aebagbafaydqqcik.oc.b32.i2p:1"},
        {"node.example.invalid", 1, ""},
        {"node.example.invalid:8333", 1, ""},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        const CService service(c.pszText, c.portDefault);
        if (c.strService.empty()) {
            // A name that is not resolved loses its port as well: "node.example.invalid:8333"
            // compares equal to the default service, whose port is 0, not 8333.
            EXPECT_EQ(service, CService()) << c.pszText;
        } else {
            EXPECT_EQ(service.ToString(), c.strService) << c.pszText;
        }
        // The std::string form with lookups switched off must agree with the pointer form that
        // leaves the flag out.
        EXPECT_EQ(CService(std::string(c.pszText), c.portDefault, false), service);
    }
    EXPECT_EQ(CService("203.0.113.5"), CService(IPv4(203, 0, 113, 5), 0));  // no default port: 0
    EXPECT_EQ(CService(std::string("203.0.113.5:1")), CService(IPv4(203, 0, 113, 5), 1));

    EXPECT_EQ(CNetAddr("203.0.113.5"), IPv4(203, 0, 113, 5));
    // Brackets are accepted around an address even with no port behind them.
    EXPECT_EQ(CNetAddr(std::string("[2001:db8::1]")), IPv6("20010db8000000000000000000000001"));
    EXPECT_EQ(CNetAddr("aebagbafaydqqcik.onion", false), IPv6("fd87d87eeb430102030405060708090a"));
    EXPECT_EQ(CNetAddr("203.0.113.5:1"), CNetAddr());  // a host, not an endpoint
    EXPECT_EQ(CNetAddr("localhost", false), CNetAddr());
    EXPECT_TRUE(CNetAddr("localhost", true).IsLocalHost());
    EXPECT_TRUE(CService("localhost:8333", 1, true).IsLocalHost());
    // The port in the text wins over the default of 1 for a resolved name too.
    EXPECT_EQ(CService("localhost:8333", 1, true).GetPort(), 8333);
}

}  // namespace
