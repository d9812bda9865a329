#include "net/netaddr.h"

#include <cstring>

namespace {

constexpr unsigned char pchIPv4Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr unsigned char pchTorPrefix[6] = {0xfd, 0x87, 0xd8, 0x7e, 0xeb, 0x43};
constexpr unsigned char pchI2PPrefix[6] = {0xfd, 0x60, 0xdb, 0x4d, 0xdd, 0xb5};

}  // namespace

CNetAddr::CNetAddr() { std::memset(ip, 0, sizeof(ip)); }

CNetAddr::CNetAddr(const struct in_addr& ipv4Addr) {
    std::memcpy(ip, pchIPv4Prefix, sizeof(pchIPv4Prefix));
    std::memcpy(ip + 12, &ipv4Addr, 4);
}

CNetAddr::CNetAddr(const struct in6_addr& ipv6Addr) { std::memcpy(ip, &ipv6Addr, 16); }

bool CNetAddr::IsIPv4() const { return std::memcmp(ip, pchIPv4Prefix, sizeof(pchIPv4Prefix)) == 0; }

bool CNetAddr::IsTor() const { return std::memcmp(ip, pchTorPrefix, sizeof(pchTorPrefix)) == 0; }

bool CNetAddr::IsI2P() const { return std::memcmp(ip, pchI2PPrefix, sizeof(pchI2PPrefix)) == 0; }

bool CNetAddr::IsIPv6() const { return !IsIPv4() && !IsTor() && !IsI2P(); }
