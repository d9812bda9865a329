#include "net/netaddr.h"

#include <cstring>

#include "core/encoding.h"
#include "core/log.h"
#include "platform/socket.h"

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

bool CNetAddr::IsLocalHost() const {
    if (IsIPv4() && (GetByte(3) == 127 || GetByte(3) == 0)) return true;
    static constexpr unsigned char pchLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip, pchLoopback, sizeof(pchLoopback)) == 0;
}

std::string CNetAddr::ToStringIP() const {
    if (IsTor()) return Base32Encode(&ip[6], 10) + ".onion";
    if (IsI2P()) return Base32Encode(&ip[6], 10) + ".oc.b32.i2p";
    struct sockaddr_storage sockaddr;
    socklen_t socklen = sizeof(sockaddr);
    if (CService(*this, 0).ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &socklen)) {
        if (auto strHost = platform::FormatNumericHost(&sockaddr, socklen)) return *strHost;
    }
    if (IsIPv4()) return FormatString("%u.%u.%u.%u", GetByte(3), GetByte(2), GetByte(1), GetByte(0));
    return FormatString("%x:%x:%x:%x:%x:%x:%x:%x", GetByte(15) << 8 | GetByte(14), GetByte(13) << 8 | GetByte(12),
                        GetByte(11) << 8 | GetByte(10), GetByte(9) << 8 | GetByte(8), GetByte(7) << 8 | GetByte(6),
                        GetByte(5) << 8 | GetByte(4), GetByte(3) << 8 | GetByte(2), GetByte(1) << 8 | GetByte(0));
}

bool CService::ToSockAddr(struct sockaddr* paddr, socklen_t* paddrlen) const {
    if (IsIPv4()) {
        if (*paddrlen < static_cast<socklen_t>(sizeof(struct sockaddr_in))) return false;
        *paddrlen = sizeof(struct sockaddr_in);
        struct sockaddr_in* paddrin = reinterpret_cast<struct sockaddr_in*>(paddr);
        std::memset(paddrin, 0, *paddrlen);
        paddrin->sin_family = AF_INET;
        std::memcpy(&paddrin->sin_addr, ip + 12, 4);
        paddrin->sin_port = htons(port);
        return true;
    }
    if (IsIPv6()) {
        if (*paddrlen < static_cast<socklen_t>(sizeof(struct sockaddr_in6))) return false;
        *paddrlen = sizeof(struct sockaddr_in6);
        struct sockaddr_in6* paddrin6 = reinterpret_cast<struct sockaddr_in6*>(paddr);
        std::memset(paddrin6, 0, *paddrlen);
        paddrin6->sin6_family = AF_INET6;
        std::memcpy(&paddrin6->sin6_addr, ip, 16);
        paddrin6->sin6_port = htons(port);
        return true;
    }
    return false;
}

std::string CService::ToStringPort() const { return FormatString("%i", port); }

std::string CService::ToStringIPPort() const {
    if (IsIPv4() || IsTor() || IsI2P()) return ToStringIP() + ":" + ToStringPort();
    return "[" + ToStringIP() + "]:" + ToStringPort();
}
