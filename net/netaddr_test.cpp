/*
 * Checks CNetAddr, CService and ParseNetworkName against fixed tables of byte patterns and
 * expected answers. Addresses are given as four octets or as 32 hex digits, so each row shows the
 * exact 16 bytes under test. From there the tests go outward: layout and order, prefix predicates,
 * the routability, group and score built on them, then hash, text, socket structures, key bytes
 * and log output. Each test builds its own values, so they share no variables and need no order
 * among themselves, but inside a test some checks rely on what the step before left in a variable.
 */
#include "net/netaddr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/encoding.h"
#include "core/hex.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace {

using testaddr::IPv4;
using testaddr::IPv6;

// Groups and keys are compared as hex text, so the expected values can be written as literals and
// a failure prints readable bytes on both sides.
std::string Hex(const std::vector<unsigned char>& vch) { return HexEncode(vch); }

TEST(NetAddr, LayoutAndKinds) {
    const CNetAddr addr4 = IPv4(203, 0, 113, 5);
    EXPECT_EQ(addr4, IPv6("00000000000000000000ffffcb007105"));  // held in the mapped form
    // GetByte counts from the end while the array counts from the front: GetByte(3) reads ip[12],
    // which is cb or 203, GetByte(0) reads ip[15], the last octet, and GetByte(15) reads ip[0], a
    // zero of the mapped prefix.
    EXPECT_EQ(addr4.GetByte(3), 203u);
    EXPECT_EQ(addr4.GetByte(0), 5u);
    EXPECT_EQ(addr4.GetByte(15), 0u);

    // The four kinds exclude one another and leave no gap, so every row has exactly one true flag.
    // Near misses fall back to IPv6: ff fe in place of ff ff at bytes 10 and 11, or 42 in place of
    // 43 as the last byte of the Tor prefix.
    const struct {
        CNetAddr addr;
        bool fIPv4, fIPv6, fTor, fI2P;
    } cases[] = {
        {addr4, true, false, false, false},
        {CNetAddr(), false, true, false, false},
        {IPv6("20010db8000000000000000000000001"), false, true, false, false},
        {IPv6("00000000000000000000fffe01020304"), false, true, false, false},
        {IPv6("0000000000000000ffff000001020304"), false, true, false, false},  // translated, not mapped
        {IPv6("fd87d87eeb430102030405060708090a"), false, false, true, false},
        {IPv6("fd60db4dddb50102030405060708090a"), false, false, false, true},
        {IPv6("fd87d87eeb420102030405060708090a"), false, true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.addr.IsIPv4(), c.fIPv4);
        EXPECT_EQ(c.addr.IsIPv6(), c.fIPv6);
        EXPECT_EQ(c.addr.IsTor(), c.fTor);
        EXPECT_EQ(c.addr.IsI2P(), c.fI2P);
    }
}

TEST(NetAddr, OrderIsByteWiseUnsigned) {
    // Listed in ascending order; a signed byte comparison would put the 0x80 and 0xff ones first.
    const CNetAddr vAddr[] = {
        CNetAddr(),
        IPv6("00000000000000000000000000000001"),
        IPv4(1, 2, 3, 4),
        IPv4(1, 2, 3, 5),
        IPv4(128, 0, 0, 0),
        IPv4(255, 255, 255, 255),
        IPv6("20010db8000000000000000000000001"),
        IPv6("80000000000000000000000000000000"),
        IPv6("ff020000000000000000000000000001"),
    };
    // All 81 ordered pairs of the nine addresses are compared, the pairs with i == j included, so
    // the loop also shows that no address is less than itself and that < and == never hold
    // together.
    const size_t n = std::size(vAddr);
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) {
            EXPECT_EQ(vAddr[i] < vAddr[j], i < j) << i << " " << j;
            EXPECT_EQ(vAddr[i] == vAddr[j], i == j) << i << " " << j;
            EXPECT_EQ(vAddr[i] != vAddr[j], i != j) << i << " " << j;
        }
    }
    std::set<CNetAddr> setAddr(std::begin(vAddr), std::end(vAddr));
    // The set finds duplicates through < alone: neither value is less than the other, so the
    // insert changes nothing and the size stays at n.
    setAddr.insert(IPv4(1, 2, 3, 4));  // equal values are one key
    EXPECT_EQ(setAddr.size(), n);
    CNetAddr copy;
    copy = vAddr[3];
    EXPECT_EQ(copy, IPv4(1, 2, 3, 5));
}

TEST(NetAddr, ValidityRoutabilityAndNetwork) {
    const struct {
        CNetAddr addr;
        // Routable implies valid, so false followed by true can't occur in a row. The middle case,
        // valid but not routable, holds the private, link-local, loopback, unique-local and ORCHID
        // addresses.
        bool fValid, fRoutable;
        Network net;
    } cases[] = {
        {IPv4(0, 0, 0, 0), false, false, NET_UNROUTABLE},
        {IPv4(255, 255, 255, 255), false, false, NET_UNROUTABLE},
        {CNetAddr(), false, false, NET_UNROUTABLE},                                          // ::
        {IPv6("20010db8000000000000000000000001"), false, false, NET_UNROUTABLE},            // documentation
        {IPv6("00000000000000ffff01020304050607"), false, false, NET_UNROUTABLE},            // IPv4 prefix 3 bytes early
        {IPv6("00000000000000ffff00000000000000"), false, false, NET_UNROUTABLE},
        {IPv4(203, 0, 113, 5), true, true, NET_IPV4},
        {IPv4(255, 255, 255, 254), true, true, NET_IPV4},
        {IPv4(10, 1, 2, 3), true, false, NET_UNROUTABLE},
        {IPv4(172, 16, 0, 1), true, false, NET_UNROUTABLE},
        {IPv4(172, 31, 255, 255), true, false, NET_UNROUTABLE},
        {IPv4(172, 15, 255, 255), true, true, NET_IPV4},
        {IPv4(172, 32, 0, 1), true, true, NET_IPV4},
        {IPv4(192, 168, 1, 1), true, false, NET_UNROUTABLE},
        {IPv4(192, 169, 0, 1), true, true, NET_IPV4},
        {IPv4(169, 254, 1, 1), true, false, NET_UNROUTABLE},
        {IPv4(169, 253, 1, 1), true, true, NET_IPV4},
        {IPv4(127, 0, 0, 1), true, false, NET_UNROUTABLE},
        {IPv4(0, 1, 2, 3), true, false, NET_UNROUTABLE},
        {IPv6("00000000000000000000000000000001"), true, false, NET_UNROUTABLE},            // ::1
        {IPv6("fe800000000000000000000000000001"), true, false, NET_UNROUTABLE},            // link-local
        {IPv6("fe800000000000010000000000000001"), true, true, NET_IPV6},                   // fe80:0:0:1:: is outside /64
        {IPv6("fc000000000000000000000000000001"), true, false, NET_UNROUTABLE},            // unique local
        {IPv6("fd000000000000000000000000000001"), true, false, NET_UNROUTABLE},
        {IPv6("fe000000000000000000000000000001"), true, true, NET_IPV6},
        {IPv6("20010010000000000000000000000001"), true, false, NET_UNROUTABLE},            // ORCHID
        {IPv6("2001001f000000000000000000000001"), true, false, NET_UNROUTABLE},
        {IPv6("20010020000000000000000000000001"), true, true, NET_IPV6},
        {IPv6("fd87d87eeb430102030405060708090a"), true, true, NET_TOR},                    // inside fc00::/7
        {IPv6("fd60db4dddb50102030405060708090a"), true, true, NET_I2P},
        {IPv6("20010000000000000000000000000001"), true, true, NET_IPV6},                   // Teredo
        {IPv6("20020000000000000000000000000001"), true, true, NET_IPV6},                   // 6to4
        {IPv6("0064ff9b0000000000000000cb007105"), true, true, NET_IPV6},                   // NAT64
        {IPv6("0000000000000000ffff0000cb007105"), true, true, NET_IPV6},                   // translated
        {IPv6("20014860000000000000000000008888"), true, true, NET_IPV6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.addr.IsValid(), c.fValid) << c.addr.ToString();
        EXPECT_EQ(c.addr.IsRoutable(), c.fRoutable) << c.addr.ToString();
        EXPECT_EQ(c.addr.GetNetwork(), c.net) << c.addr.ToString();
    }
}

TEST(NetAddr, ClassificationPrefixes) {
    // Each predicate at the edges of its prefix; the names pick the predicates that must hold.
    const struct {
        CNetAddr addr;
        // Names of the predicates that hold, separated by single spaces in the order of the Add
        // calls below; empty when none of the listed predicates holds.
        std::string strTrue;
    } cases[] = {
        {IPv4(10, 0, 0, 0), "private"},
        {IPv4(11, 0, 0, 0), ""},
        {IPv4(172, 16, 0, 0), "private"},
        {IPv4(192, 168, 255, 255), "private"},
        {IPv4(169, 254, 0, 0), "ll4"},
        {IPv4(224, 0, 0, 1), "multicast"},
        {IPv4(239, 255, 255, 255), "multicast"},
        {IPv4(240, 0, 0, 0), ""},
        {IPv6("ff020000000000000000000000000001"), "multicast"},
        {IPv6("20010db8ffffffffffffffffffffffff"), "doc"},
        {IPv6("20010db9000000000000000000000000"), ""},
        {IPv6("2002ffff000000000000000000000000"), "6to4"},
        {IPv6("2003ffff000000000000000000000000"), ""},
        {IPv6("20010000ffffffffffffffffffffffff"), "teredo"},
        {IPv6("20010001000000000000000000000000"), ""},
        {IPv6("20010010000000000000000000000000"), "orchid"},
        {IPv6("2001001fffffffffffffffffffffffff"), "orchid"},
        {IPv6("fc000000000000000000000000000000"), "ula"},
        {IPv6("fdffffffffffffffffffffffffffffff"), "ula"},
        {IPv6("fd87d87eeb4300000000000000000000"), "ula"},  // Tor, and still unique local
        {IPv6("0000000000000000ffff000001020304"), "translated"},
        {IPv6("0000000000000000ffff000101020304"), ""},
        {IPv6("0064ff9b000000000000000001020304"), "nat64"},
        {IPv6("0064ff9b000000000000000101020304"), ""},
        {IPv6("fe800000000000000000000000000000"), "ll6"},
        {IPv6("fe80000000000000ffffffffffffffff"), "ll6"},
        {IPv6("fe810000000000000000000000000000"), ""},
    };
    for (const auto& c : cases) {
        std::string strTrue;
        // Joins the names of the predicates that returned true. A predicate that wrongly matches
        // adds its name too, so comparing the whole text checks the false answers as well as the
        // true one: an ORCHID address also taken for Teredo would give "teredo orchid" and fail.
        const auto Add = [&](bool f, const char* psz) {
            if (f) strTrue += (strTrue.empty() ? "" : " ") + std::string(psz);
        };
        Add(c.addr.IsPrivateIPv4(), "private");
        Add(c.addr.IsLinkLocalIPv4(), "ll4");
        Add(c.addr.IsMulticast(), "multicast");
        Add(c.addr.IsDocumentationPrefix(), "doc");
        Add(c.addr.Is6to4(), "6to4");
        Add(c.addr.IsTeredo(), "teredo");
        Add(c.addr.IsOrchid(), "orchid");
        // The Tor row expects this to be true. IsUniqueLocal looks at the /7 only, so the
        // exception for overlay addresses has to be made by IsRoutable and not here.
        Add(c.addr.IsUniqueLocal(), "ula");
        Add(c.addr.IsIPv4Translated(), "translated");
        Add(c.addr.IsNat64(), "nat64");
        Add(c.addr.IsLinkLocalIPv6(), "ll6");
        EXPECT_EQ(strTrue, c.strTrue) << c.addr.ToString();
    }
}

TEST(NetAddr, AddressGroup) {
    const struct {
        CNetAddr addr;
        // The group in hex: one byte for the network, then the prefix bytes. When the prefix ends
        // inside a byte, its unused low bits are set to one, so a Tor name starting with 01 or 08
        // gives 0f and one starting with 10 gives 1f.
        std::string strGroup;
    } cases[] = {
        {IPv4(203, 0, 113, 5), "01cb00"},
        {IPv4(203, 0, 200, 200), "01cb00"},
        {IPv4(203, 1, 113, 5), "01cb01"},
        {IPv4(10, 1, 2, 3), "00"},                                           // every unroutable one
        {IPv4(127, 0, 0, 1), "00"},
        {IPv6("00000000000000000000000000000001"), "00"},
        {IPv6("fc000000000000000000000000000001"), "00"},
        {CNetAddr(), "00"},
        {IPv6("0000000000000000ffff0000cb007105"), "01cb00"},                // translated
        {IPv6("0064ff9b0000000000000000cb007105"), "01cb00"},                // NAT64
        {IPv6("20020102030400000000000000000000"), "010102"},                // 6to4
        {IPv6("200100004136e37800000000fefdfcfb"), "010102"},                // Teredo, inverted
        {IPv6("fd87d87eeb430102030405060708090a"), "030f"},                  // top 4 bits of the name
        {IPv6("fd87d87eeb4308ffffffffffffffffff"), "030f"},
        {IPv6("fd87d87eeb4310000000000000000000"), "031f"},
        {IPv6("fd60db4dddb5f102030405060708090a"), "04ff"},
        {IPv6("20010db9000100000000000000000000"), "0220010db9"},
        {IPv6("20010db9000200000000000000000000"), "0220010db9"},
        {IPv6("2001047000000000000000000000000f"), "0220010470"},            // 2001:470 is a plain /32
        {IPv6("20010470100000000000000000000000"), "0220010470"},
        {IPv6("20110470000000010000000000000000"), "02201104700f"},          // 2011:470 keeps 36 bits
        {IPv6("20110470100000000000000000000000"), "02201104701f"},
        {IPv6("20110470f00000000000000000000000"), "0220110470ff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.addr.GetAddressGroup()), c.strGroup) << c.addr.ToString();
        EXPECT_EQ(Hex(CService(c.addr, 33112).GetAddressGroup()), c.strGroup);  // the port plays no part
    }
}

TEST(NetAddr, ReachScore) {
    const CNetAddr addrIPv4 = IPv4(203, 0, 113, 5);
    const CNetAddr addrIPv6 = IPv6("20014860000000000000000000008888");
    const CNetAddr addrTor = IPv6("fd87d87eeb430102030405060708090a");
    const CNetAddr addrI2P = IPv6("fd60db4dddb50102030405060708090a");
    const CNetAddr addrTeredo = IPv6("200100004136e37800000000fefdfcfb");
    // Serves both as a partner and as an address of ours. As a partner it scores like a null one,
    // while as our own address it scores 0 towards everybody.
    const CNetAddr addrUnroutable = IPv4(10, 0, 0, 1);
    // Partners, in the column order of the expected digits; the last one is no partner at all.
    const CNetAddr* vpPartner[] = {&addrIPv4, &addrIPv6, &addrTor, &addrI2P, &addrTeredo, &addrUnroutable, nullptr};
    // Each score is a single digit, as the highest is 6, so one character stands for one partner.
    // For the native IPv6 address "1511333" reads: 1 to IPv4, 5 to IPv6, 1 to Tor and to I2P, and
    // 3 to Teredo, unroutable and absent partners.
    const struct {
        CNetAddr addr;
        std::string strScores;  // towards IPv4, IPv6, Tor, I2P, Teredo, unroutable, none
    } cases[] = {
        {addrIPv4, "4441444"},
        {addrIPv6, "1511333"},
        {IPv6("20020102030400000000000000000000"), "1311333"},                // 6to4 tunnel
        {IPv6("0064ff9b0000000000000000cb007105"), "1311333"},                // NAT64 tunnel
        {IPv6("0000000000000000ffff0000cb007105"), "1311333"},                // translated tunnel
        {addrTor, "1161166"},
        {addrI2P, "1116166"},
        {addrTeredo, "1211222"},
        {addrUnroutable, "0000000"},
        {IPv4(127, 0, 0, 1), "0000000"},
        {CNetAddr(), "0000000"},
    };
    for (const auto& c : cases) {
        std::string strScores;
        // The digits are appended in the order of vpPartner, so adding or moving a partner means
        // changing the strings of all rows.
        for (const CNetAddr* pPartner : vpPartner) strScores += std::to_string(c.addr.GetReachScore(pPartner));
        EXPECT_EQ(strScores, c.strScores) << c.addr.ToString();
    }
}

TEST(NetAddr, Hash) {
    // First 8 bytes, little-endian, of the double SHA-256 of the 16 address bytes.
    EXPECT_EQ(IPv4(203, 0, 113, 5).GetHash(), 0x160deac4387eb2deULL);
    // The prefix is hashed along with the name, as all 16 bytes go in. A fixed result also catches
    // a change of byte order, which comparing two computed hashes would miss.
    EXPECT_EQ(IPv6("fd87d87eeb430102030405060708090a").GetHash(), 0x2e2abf3d92073283ULL);
    // GetHash is inherited and sees only the address bytes, so endpoints that differ just in port
    // have the same hash.
    EXPECT_EQ(CService(IPv4(203, 0, 113, 5), 33112).GetHash(), 0x160deac4387eb2deULL);
}

TEST(NetAddr, OverlayNames) {
    const CNetAddr addrTor = IPv6("fd87d87eeb430102030405060708090a");
    const CNetAddr addrI2P = IPv6("fd60db4dddb50102030405060708090a");
    // A valid address that none of the names decodes to, so a rejected name that still wrote some
    // bytes would show up as a difference.
    const CNetAddr addrBefore = IPv4(203, 0, 113, 5);
    // A base32 character carries 5 bits and only whole bytes count: 16 characters are 80 bits or
    // 10 bytes, 15 give 75 bits or 9 bytes, 17 give 85 bits and still 10 bytes, 18 give 90 bits or
    // 11 bytes. The accepted range is therefore 16 or 17 characters.
    const struct {
        std::string strName;
        bool fAccepted;
        CNetAddr addr;          // when accepted
        std::string strPrinted;  // when accepted
    } cases[] = {
        {"aebagbafaydqqcik.onion", true, addrTor, "aebagbafaydqqcik.onion"},
        {"AEBAGBAFAYDQQCIK.onion", true, addrTor, "aebagbafaydqqcik.onion"},
        {"aebagbafaydqqcika.onion", true, addrTor, "aebagbafaydqqcik.onion"},  // 85 bits: still 10 bytes
        {"7777777777777777.onion", true, IPv6("fd87d87eeb43ffffffffffffffffffff"), "7777777777777777.onion"},
        {"aaaaaaaaaaaaaaaa.onion", true, IPv6("fd87d87eeb4300000000000000000000"), "aaaaaaaaaaaaaaaa.onion"},
        {"aebagbafaydqqcik.oc.b32.i2p", true, addrI2P, "aebagbafaydqqcik.oc.b32.i2p"},
        {"AebagbafaydqqciK.oc.b32.i2p", true, addrI2P, "aebagbafaydqqcik.oc.b32.i2p"},
        {"abc.onion", false, {}, ""},                      // too few bytes
        {"aebagbafaydqqci.onion", false, {}, ""},          // 9 bytes
        {"aebagbafaydqqcikaa.onion", false, {}, ""},       // 11 bytes
        {"aebagbafaydqqci8.onion", false, {}, ""},         // decoding stops at the 8
        {".onion", false, {}, ""},
        {".oc.b32.i2p", false, {}, ""},
        {"aebagbafaydqqcik.ONION", false, {}, ""},         // suffixes are exact
        {"aebagbafaydqqcik.OC.B32.I2P", false, {}, ""},
        {"aebagbafaydqqcik.b32.i2p", false, {}, ""},
        {"aebagbafaydqqcik", false, {}, ""},
        {"", false, {}, ""},
    };
    for (const auto& c : cases) {
        // Starts afresh for each row, so an address accepted in one row can't hide a wrong write
        // in the next.
        CNetAddr addr = addrBefore;
        EXPECT_EQ(addr.SetFromOverlayName(c.strName), c.fAccepted) << c.strName;
        EXPECT_EQ(addr, c.fAccepted ? c.addr : addrBefore) << c.strName;
        if (c.fAccepted) {
            // The text is made from the stored bytes and not from the input, so upper case and a
            // spare 17th character are gone: accepted spellings of one name print alike.
            EXPECT_EQ(addr.ToStringIP(), c.strPrinted);
        }
    }

    // Every Tor and I2P address comes back from its own text.
    for (const char* pszHex : {"fd87d87eeb43ffeeddccbbaa99887766", "fd60db4dddb5000102fdfeff80817f7e"}) {
        const CNetAddr addr = IPv6(pszHex);
        CNetAddr addrBack;
        // ToStringIP picks the suffix from the prefix bytes and SetFromOverlayName picks the
        // prefix from the suffix, so the two have to stay in step. The bytes above 7f in both
        // samples would expose sign extension while bits are packed.
        EXPECT_TRUE(addrBack.SetFromOverlayName(addr.ToStringIP())) << addr.ToStringIP();
        EXPECT_EQ(addrBack, addr);
    }
}

TEST(NetAddr, ParseNetworkName) {
    const struct {
        const char* pszName;
        Network net;
    } cases[] = {
        {"ipv4", NET_IPV4}, {"IPv4", NET_IPV4},  {"ipv6", NET_IPV6},        {"IPV6", NET_IPV6},
        {"tor", NET_TOR},   {"ToR", NET_TOR},    {"i2p", NET_I2P},          {"I2P", NET_I2P},
        {"onion", NET_UNROUTABLE}, {"", NET_UNROUTABLE}, {"ipv", NET_UNROUTABLE}, {"ipv4 ", NET_UNROUTABLE},
        {"unroutable", NET_UNROUTABLE},
    };
    // The whole text has to match apart from case, so "ipv" and "ipv4 " with its trailing space
    // are unknown. The text "unroutable" gives the same value as an unknown name, and a caller
    // can't tell them apart.
    for (const auto& c : cases) EXPECT_EQ(ParseNetworkName(c.pszName), c.net) << c.pszName;
    // Tables indexed by network have this many slots, for the values 0 to 4; a new network needs a
    // look at each of them.
    EXPECT_EQ(NET_MAX, 5);
}

TEST(NetAddr, PlatformAddressStructures) {
    struct sockaddr_in addrIn = {};
    addrIn.sin_family = AF_INET;
    // Written as raw bytes so that the test doesn't depend on the byte order of the host: 0x81 *
    // 256 + 0x58 = 33024 + 88 = 33112.
    const unsigned char pchIn[6] = {0x81, 0x58, 203, 0, 113, 5};  // port 33112 in network order, address
    std::memcpy(&addrIn.sin_port, pchIn, 2);
    std::memcpy(&addrIn.sin_addr, pchIn + 2, 4);
    EXPECT_EQ(CService(addrIn), CService(IPv4(203, 0, 113, 5), 33112));

    struct sockaddr_in6 addrIn6 = {};
    addrIn6.sin6_family = AF_INET6;
    std::memcpy(&addrIn6.sin6_port, pchIn, 2);
    const CNetAddr addr6 = IPv6("20010db8000000000000000000000001");
    // The decoded bytes are a temporary that lives until the end of this statement, long enough
    // for the copy.
    std::memcpy(&addrIn6.sin6_addr, HexDecode("20010db8000000000000000000000001").data(), 16);
    EXPECT_EQ(CService(addrIn6), CService(addr6, 33112));

    // One object takes all the structures in turn, each replacing the endpoint before it. The
    // AF_UNIX check further down relies on this order, as it expects the IPv6 endpoint still in
    // place.
    CService service;
    EXPECT_TRUE(service.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&addrIn)));
    EXPECT_EQ(service.ToString(), "203.0.113.5:33112");
    EXPECT_TRUE(service.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&addrIn6)));
    EXPECT_EQ(service.ToString(), "[2001:db8::1]:33112");
    struct sockaddr_storage addrOther = {};
    addrOther.ss_family = AF_UNIX;
    EXPECT_FALSE(service.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&addrOther)));
    EXPECT_EQ(service, CService(addr6, 33112));

    // The round trip through ToSockAddr.
    struct sockaddr_storage addrOut;
    // In and out: the call reads the room available here and writes back the length used.
    // sockaddr_storage is large enough for either family.
    socklen_t nLen = sizeof(addrOut);
    // ASSERT and not EXPECT: addrOut has no initial value, so after a failed call the next lines
    // would read indeterminate bytes. Port 1 makes a missing byte swap visible, as it would come
    // back as 256.
    ASSERT_TRUE(CService(IPv4(198, 51, 100, 7), 1).ToSockAddr(reinterpret_cast<struct sockaddr*>(&addrOut), &nLen));
    EXPECT_TRUE(service.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&addrOut)));
    EXPECT_EQ(service, CService(IPv4(198, 51, 100, 7), 1));

    struct in_addr ipv4 = {};
    EXPECT_TRUE(IPv4(198, 51, 100, 7).GetInAddr(&ipv4));
    EXPECT_EQ(CNetAddr(ipv4), IPv4(198, 51, 100, 7));
    // Cleared again so that the check for zero after the two refused calls proves that neither
    // wrote anything.
    ipv4 = {};
    EXPECT_FALSE(addr6.GetInAddr(&ipv4));
    EXPECT_FALSE(IPv6("0000000000000000ffff0000cb007105").GetInAddr(&ipv4));  // translated is not IPv4
    EXPECT_EQ(ipv4.s_addr, 0u);

    // A structure of the wrong family stops the program.
    addrIn.sin_family = AF_INET6;
    // The statement runs in a child process, so the test goes on after the abort, and the text is
    // matched as a pattern against its error output. The braces matter: CService(addrIn) as a
    // statement would declare a new variable named addrIn instead of converting the structure.
    EXPECT_DEATH(CService{addrIn}, "Assertion failed: addr.sin_family == AF_INET, file netbase");
    addrIn6.sin6_family = AF_INET;
    EXPECT_DEATH(CService{addrIn6}, "Assertion failed: addr.sin6_family == AF_INET6, file netbase");
}

TEST(NetAddr, KeyBytesAndPrint) {
    // The two literals join into one, split to show the 16 address bytes and the 2 port bytes;
    // 33112 is 8158 in hex, high byte first.
    EXPECT_EQ(Hex(CService(IPv4(203, 0, 113, 5), 33112).GetKeyBytes()), "00000000000000000000ffffcb007105" "8158");
    EXPECT_EQ(Hex(CService(IPv6("fd87d87eeb430102030405060708090a"), 1).GetKeyBytes()),
              "fd87d87eeb430102030405060708090a" "0001");
    // 18 zero bytes make 36 hex digits, which also shows that a default endpoint starts with port
    // 0.
    EXPECT_EQ(Hex(CService().GetKeyBytes()), std::string(36, '0'));

    testutil::CTestDataDir dir;
    IPv4(203, 0, 113, 5).Print();
    CService(IPv6("00000000000000000000000000000001"), 8).Print();
    // The whole log is compared, so both the order of the two lines and the absence of any other
    // line count. CService hides the Print of its base class, which is why the second line carries
    // its own name and the port.
    EXPECT_EQ(dir.Log(), "CNetAddr(203.0.113.5)\nCService([::1]:8)\n");
}

}  // namespace
