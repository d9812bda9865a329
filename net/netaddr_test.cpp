#include "net/netaddr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "net/testaddr.h"

namespace {

using testaddr::IPv4;
using testaddr::IPv6;

TEST(NetAddr, LayoutAndKinds) {
    const CNetAddr addr4 = IPv4(203, 0, 113, 5);
    EXPECT_EQ(addr4, IPv6("00000000000000000000ffffcb007105"));  // held in the mapped form
    EXPECT_EQ(addr4.GetByte(3), 203u);
    EXPECT_EQ(addr4.GetByte(0), 5u);
    EXPECT_EQ(addr4.GetByte(15), 0u);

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
    const size_t n = std::size(vAddr);
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) {
            EXPECT_EQ(vAddr[i] < vAddr[j], i < j) << i << " " << j;
            EXPECT_EQ(vAddr[i] == vAddr[j], i == j) << i << " " << j;
            EXPECT_EQ(vAddr[i] != vAddr[j], i != j) << i << " " << j;
        }
    }
    std::set<CNetAddr> setAddr(std::begin(vAddr), std::end(vAddr));
    setAddr.insert(IPv4(1, 2, 3, 4));  // equal values are one key
    EXPECT_EQ(setAddr.size(), n);
    CNetAddr copy;
    copy = vAddr[3];
    EXPECT_EQ(copy, IPv4(1, 2, 3, 5));
}

}  // namespace
