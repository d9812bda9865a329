/*
 * Keeps addresses of four networks in one 16-byte form: IPv6 as it stands, IPv4 behind a fixed
 * 12-byte prefix, and Tor and I2P names behind six-byte prefixes of their own. Telling them apart
 * is therefore a matter of comparing leading bytes. Those tests feed IsValid, then IsRoutable,
 * then GetNetwork, and the grouping and partner scoring build on the result. CService adds a port
 * in host byte order and converts to and from socket structures and text. Text constructors go
 * through the resolver and keep the default value when it fails.
 */
#include "net/netaddr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/encoding.h"
#include "core/hash.h"
#include "core/log.h"
#include "net/netbase.h"
#include "platform/socket.h"

namespace {

constexpr unsigned char pchIPv4Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
// This prefix and the I2P one must stay equally long, because SetFromOverlayName uses this one's
// size for both. Each leaves ten bytes for the decoded name.
constexpr unsigned char pchTorPrefix[6] = {0xfd, 0x87, 0xd8, 0x7e, 0xeb, 0x43};
constexpr unsigned char pchI2PPrefix[6] = {0xfd, 0x60, 0xdb, 0x4d, 0xdd, 0xb5};

constexpr char pszTorSuffix[] = ".onion";
constexpr char pszI2PSuffix[] = ".oc.b32.i2p";

// Partner classes beyond the networks, for GetReachScore only.
constexpr int NET_PARTNER_UNKNOWN = NET_MAX;
// Both extra classes index rows of vvnScore just after the networks, so a new network moves them
// down and needs its own row there.
constexpr int NET_TEREDO_TUNNEL = NET_MAX + 1;

// Teredo has to be tested first, since GetNetwork would report such an address as plain NET_IPV6.
int GetPartnerClass(const CNetAddr* paddr) {
    if (paddr == nullptr) return NET_PARTNER_UNKNOWN;
    if (paddr->IsTeredo()) return NET_TEREDO_TUNNEL;
    return paddr->GetNetwork();
}

// Works whether or not assert is compiled in. The message goes to the log and to stderr, flushed
// because abort need not flush streams.
[[noreturn]] void FailFamilyAssertion(const char* pszExpression) {
    DebugPrintf("Assertion failed: %s, file netbase\n", pszExpression);
    std::fprintf(stderr, "Assertion failed: %s, file netbase\n", pszExpression);
    std::fflush(stderr);
    std::abort();
}

// The size test comes first so that the subtraction cannot wrap round. A string equal to the
// suffix also matches, which is why SetFromOverlayName asks for a longer name separately.
bool EndsWith(const std::string& str, const char* pszSuffix) {
    const size_t nSuffix = std::strlen(pszSuffix);
    return str.size() >= nSuffix && str.compare(str.size() - nSuffix, nSuffix, pszSuffix) == 0;
}

}  // namespace

// Folds ASCII capitals only, independent of the locale. An unknown name gives NET_UNROUTABLE, not
// an error.
Network ParseNetworkName(const std::string& strNet) {
    std::string str = strNet;
    for (char& c : str)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (str == "ipv4") return NET_IPV4;
    if (str == "ipv6") return NET_IPV6;
    if (str == "tor") return NET_TOR;
    if (str == "i2p") return NET_I2P;
    return NET_UNROUTABLE;
}

CNetAddr::CNetAddr() { std::memset(ip, 0, sizeof(ip)); }

// The structure already holds the address in network order, so a plain copy puts the first octet
// in ip[12].
CNetAddr::CNetAddr(const struct in_addr& ipv4Addr) {
    std::memcpy(ip, pchIPv4Prefix, sizeof(pchIPv4Prefix));
    std::memcpy(ip + 12, &ipv4Addr, 4);
}

CNetAddr::CNetAddr(const struct in6_addr& ipv6Addr) { std::memcpy(ip, &ipv6Addr, 16); }

// Delegating to the default constructor first leaves the address all zero, and so not IsValid,
// when the lookup fails. Reading vIP[0] relies on ResolveHost supplying an entry whenever it
// returns true.
CNetAddr::CNetAddr(const std::string& strIp, bool fAllowLookup) : CNetAddr() {
    std::vector<CNetAddr> vIP;
    if (ResolveHost(strIp, vIP, 1, fAllowLookup)) *this = vIP[0];
}

CNetAddr::CNetAddr(const char* pszIp, bool fAllowLookup) : CNetAddr(std::string(pszIp), fAllowLookup) {}

bool CNetAddr::IsIPv4() const { return std::memcmp(ip, pchIPv4Prefix, sizeof(pchIPv4Prefix)) == 0; }

bool CNetAddr::IsTor() const { return std::memcmp(ip, pchTorPrefix, sizeof(pchTorPrefix)) == 0; }

bool CNetAddr::IsI2P() const { return std::memcmp(ip, pchI2PPrefix, sizeof(pchI2PPrefix)) == 0; }

// Defined by exclusion, so anything without one of the three prefixes counts, even the all-zero
// address.
bool CNetAddr::IsIPv6() const { return !IsIPv4() && !IsTor() && !IsI2P(); }

bool CNetAddr::IsLocalHost() const {
    if (IsIPv4() && (GetByte(3) == 127 || GetByte(3) == 0)) return true;
    static constexpr unsigned char pchLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip, pchLoopback, sizeof(pchLoopback)) == 0;
}

bool CNetAddr::IsPrivateIPv4() const {
    return IsIPv4() && (GetByte(3) == 10 || (GetByte(3) == 192 && GetByte(2) == 168) ||
                        (GetByte(3) == 172 && GetByte(2) >= 16 && GetByte(2) <= 31));
}

bool CNetAddr::IsLinkLocalIPv4() const { return IsIPv4() && GetByte(3) == 169 && GetByte(2) == 254; }

bool CNetAddr::IsDocumentationPrefix() const {
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x0d && ip[3] == 0xb8;
}

bool CNetAddr::Is6to4() const { return ip[0] == 0x20 && ip[1] == 0x02; }

bool CNetAddr::IsTeredo() const { return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0 && ip[3] == 0; }

// Only the upper half of the fourth byte is compared: 2001:10 to 2001:1f match, 2001:20 does not.
bool CNetAddr::IsOrchid() const { return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0 && (ip[3] & 0xf0) == 0x10; }

// The mask ignores the lowest bit, so both fc and fd match. The Tor and I2P prefixes begin with fd
// and match too, which IsRoutable has to allow for.
bool CNetAddr::IsUniqueLocal() const { return (ip[0] & 0xfe) == 0xfc; }

// The ffff pair sits two bytes earlier than in the IPv4 prefix, so IsIPv4 is false for these
// addresses.
bool CNetAddr::IsIPv4Translated() const {
    static constexpr unsigned char pchTranslated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};
    return std::memcmp(ip, pchTranslated, sizeof(pchTranslated)) == 0;
}

bool CNetAddr::IsNat64() const {
    static constexpr unsigned char pchNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    return std::memcmp(ip, pchNat64, sizeof(pchNat64)) == 0;
}

bool CNetAddr::IsLinkLocalIPv6() const {
    static constexpr unsigned char pchLinkLocal[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
    return std::memcmp(ip, pchLinkLocal, sizeof(pchLinkLocal)) == 0;
}

bool CNetAddr::IsMulticast() const { return (IsIPv4() && (GetByte(3) & 0xf0) == 0xe0) || ip[0] == 0xff; }

bool CNetAddr::IsValid() const {
    // The IPv4 prefix three bytes early: what an IPv4 address read into a misaligned buffer
    // looks like.
    static constexpr unsigned char pchShiftedIPv4[9] = {0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip, pchShiftedIPv4, sizeof(pchShiftedIPv4)) == 0) return false;
    static constexpr unsigned char pchZero[16] = {};
    if (std::memcmp(ip, pchZero, sizeof(pchZero)) == 0) return false;
    if (IsDocumentationPrefix()) return false;
    if (IsIPv4()) {
        const uint32_t nIPv4 = static_cast<uint32_t>(ip[12]) << 24 | ip[13] << 16 | ip[14] << 8 | ip[15];
        return nIPv4 != 0 && nIPv4 != 0xffffffff;
    }
    return true;
}

bool CNetAddr::IsRoutable() const {
    return IsValid() && !(IsPrivateIPv4() || IsLinkLocalIPv4() || IsLinkLocalIPv6() || IsOrchid() || IsLocalHost() ||
                          (IsUniqueLocal() && !IsTor() && !IsI2P()));
}

// Routability is decided first, so a private IPv4 address yields NET_UNROUTABLE although IsIPv4
// holds for it.
Network CNetAddr::GetNetwork() const {
    if (!IsRoutable()) return NET_UNROUTABLE;
    if (IsIPv4()) return NET_IPV4;
    if (IsTor()) return NET_TOR;
    if (IsI2P()) return NET_I2P;
    return NET_IPV6;
}

std::vector<unsigned char> CNetAddr::GetAddressGroup() const {
    std::vector<unsigned char> vchRet;
    int nClass = NET_IPV6;
    int nStartByte = 0;
    int nBits = 16;
    if (!IsRoutable()) {
        nClass = NET_UNROUTABLE;
        nBits = 0;
    } else if (IsIPv4() || IsIPv4Translated() || IsNat64()) {
        nClass = NET_IPV4;
        nStartByte = 12;
    } else if (Is6to4()) {
        nClass = NET_IPV4;
        nStartByte = 2;
    } else if (IsTeredo()) {
        // The client's IPv4 address sits inverted in the last four bytes.
        return {NET_IPV4, static_cast<unsigned char>(ip[12] ^ 0xff), static_cast<unsigned char>(ip[13] ^ 0xff)};
    } else if (IsTor() || IsI2P()) {
        nClass = IsTor() ? NET_TOR : NET_I2P;
        // Skips the six prefix bytes, which are the same for the whole network. Four bits of the
        // name then give at most 16 groups per network.
        nStartByte = 6;
        nBits = 4;
    } else if (ip[0] == 0x20 && ip[1] == 0x11 && ip[2] == 0x04 && ip[3] == 0x70) {
        nBits = 36;
    } else {
        nBits = 32;
    }

    vchRet.push_back(static_cast<unsigned char>(nClass));
    for (; nBits >= 8; nBits -= 8, nStartByte++) vchRet.push_back(ip[nStartByte]);
    // The leftover bits are kept and the rest of the byte is set to ones: with 4 bits, 0x5a
    // becomes 0x5f. The mask sets nBits low bits, which suits a leftover of 4, the only one the
    // branches above produce.
    if (nBits > 0) vchRet.push_back(static_cast<unsigned char>(ip[nStartByte] | ((1 << nBits) - 1)));
    return vchRet;
}

// Looks up a score by the partner's class (row) and our own (column): a Tor address of ours and an
// IPv4 partner give row 1, column 2, which is 1. Leaving early when we are unroutable also keeps
// the column from going negative.
int CNetAddr::GetReachScore(const CNetAddr* paddrPartner) const {
    if (!IsRoutable()) return REACHABILITY_NONE;
    const int nOurs = GetPartnerClass(this);
    // Teredo is left out here because it has a row and a column of its own.
    const bool fTunnel = Is6to4() || IsNat64() || IsIPv4Translated();
    // Columns: ours IPv4, IPv6, Tor, I2P, Teredo.
    static constexpr int vvnScore[NET_TEREDO_TUNNEL + 1][5] = {
        /* unroutable */ {4, 3, 6, 6, 2},
        /* IPv4 */ {4, 1, 1, 1, 1},
        /* IPv6 */ {4, 5, 1, 1, 2},
        /* Tor */ {4, 1, 6, 1, 1},
        /* I2P */ {1, 1, 1, 6, 1},
        /* unknown */ {4, 3, 6, 6, 2},
        /* Teredo */ {4, 3, 1, 1, 2},
    };
    // A null partner selects the unknown row, which holds the same scores as the unroutable one.
    const int nTheirs = GetPartnerClass(paddrPartner);
    // Relies on IPv4, IPv6, Tor and I2P being consecutive in Network, in the order of the columns.
    const int nColumn = nOurs == NET_TEREDO_TUNNEL ? 4 : nOurs - NET_IPV4;
    // Replaces the table's 5 for IPv6 to IPv6 when our own address is a tunnelled or translated
    // one.
    if (nTheirs == NET_IPV6 && nOurs == NET_IPV6 && fTunnel) return REACHABILITY_IPV6_TUNNEL;
    return vvnScore[nTheirs][nColumn];
}

// Covers the 16 address bytes, prefix included, but no port.
uint64_t CNetAddr::GetHash() const { return Hash256(std::span<const unsigned char>(ip, sizeof(ip))).Low64Bits(); }

bool CNetAddr::GetInAddr(struct in_addr* pipv4Addr) const {
    if (!IsIPv4()) return false;
    std::memcpy(pipv4Addr, ip + 12, 4);
    return true;
}

// Returns false with the address unchanged unless the name has a known suffix, in lower case, with
// something before it.
bool CNetAddr::SetFromOverlayName(const std::string& strName) {
    const unsigned char* pchPrefix;
    size_t nSuffix;
    if (strName.size() > std::strlen(pszTorSuffix) && EndsWith(strName, pszTorSuffix)) {
        pchPrefix = pchTorPrefix;
        nSuffix = std::strlen(pszTorSuffix);
    } else if (strName.size() > std::strlen(pszI2PSuffix) && EndsWith(strName, pszI2PSuffix)) {
        pchPrefix = pchI2PPrefix;
        nSuffix = std::strlen(pszI2PSuffix);
    } else {
        return false;
    }
    const std::vector<unsigned char> vch = Base32Decode(strName.substr(0, strName.size() - nSuffix).c_str());
    // Ten bytes must come out, which is 16 base32 characters at 5 bits each. Longer names, such as
    // 56-character onion ones, are refused.
    if (vch.size() != 16 - sizeof(pchTorPrefix)) return false;
    std::memcpy(ip, pchPrefix, sizeof(pchTorPrefix));
    std::memcpy(ip + sizeof(pchTorPrefix), vch.data(), vch.size());
    return true;
}

// Overlay names are handled first because ToSockAddr refuses them. The port 0 is a filler, as only
// the host is formatted.
std::string CNetAddr::ToStringIP() const {
    if (IsTor()) return Base32Encode(&ip[6], 10) + pszTorSuffix;
    if (IsI2P()) return Base32Encode(&ip[6], 10) + pszI2PSuffix;
    struct sockaddr_storage sockaddr;
    socklen_t socklen = sizeof(sockaddr);
    if (CService(*this, 0).ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &socklen)) {
        if (auto strHost = platform::FormatNumericHost(&sockaddr, socklen)) return *strHost;
    }
    if (IsIPv4()) return FormatString("%u.%u.%u.%u", GetByte(3), GetByte(2), GetByte(1), GetByte(0));
    // Fallback for when the platform gives no text: eight hex groups with no shortening, so ::1
    // comes out as 0:0:0:0:0:0:0:1.
    return FormatString("%x:%x:%x:%x:%x:%x:%x:%x", GetByte(15) << 8 | GetByte(14), GetByte(13) << 8 | GetByte(12),
                        GetByte(11) << 8 | GetByte(10), GetByte(9) << 8 | GetByte(8), GetByte(7) << 8 | GetByte(6),
                        GetByte(5) << 8 | GetByte(4), GetByte(3) << 8 | GetByte(2), GetByte(1) << 8 | GetByte(0));
}

void CNetAddr::Print() const { DebugPrintf("CNetAddr(%s)\n", ToString().c_str()); }

// The members are filled before the family is checked, but a wrong family aborts the process, so
// no such object is ever used.
CService::CService(const struct sockaddr_in& addr) : CNetAddr(addr.sin_addr), port(ntohs(addr.sin_port)) {
    if (addr.sin_family != AF_INET) FailFamilyAssertion("addr.sin_family == AF_INET");
}

CService::CService(const struct sockaddr_in6& addr) : CNetAddr(addr.sin6_addr), port(ntohs(addr.sin6_port)) {
    if (addr.sin6_family != AF_INET6) FailFamilyAssertion("addr.sin6_family == AF_INET6");
}

CService::CService(const std::string& strIpPort, int portDefault, bool fAllowLookup) {
    CService service;
    if (ResolveService(strIpPort, service, portDefault, fAllowLookup)) *this = service;
}

CService::CService(const char* pszIpPort, int portDefault, bool fAllowLookup)
    : CService(std::string(pszIpPort), portDefault, fAllowLookup) {}

CService::CService(const std::string& strIpPort, bool fAllowLookup) : CService(strIpPort, 0, fAllowLookup) {}

CService::CService(const char* pszIpPort, bool fAllowLookup) : CService(std::string(pszIpPort), 0, fAllowLookup) {}

// Returns false and changes nothing for other families. The caller's buffer must hold the full
// structure that sa_family announces, since all of it is read through the cast.
bool CService::FromSockAddr(const struct sockaddr* paddr) {
    if (paddr->sa_family == AF_INET) {
        *this = CService(*reinterpret_cast<const struct sockaddr_in*>(paddr));
        return true;
    }
    if (paddr->sa_family == AF_INET6) {
        *this = CService(*reinterpret_cast<const struct sockaddr_in6*>(paddr));
        return true;
    }
    return false;
}

// Makes 18 bytes: the address, then the port with its high byte first, so 443 ends in 0x01, 0xbb
// whatever the machine's byte order.
std::vector<unsigned char> CService::GetKeyBytes() const {
    std::vector<unsigned char> vchKey(ip, ip + sizeof(ip));
    vchKey.push_back(static_cast<unsigned char>(port >> 8));
    vchKey.push_back(static_cast<unsigned char>(port & 0xff));
    return vchKey;
}

// On entry paddrlen holds the buffer's capacity, on success the size used. A short buffer, or a
// Tor or I2P address, returns false with nothing written.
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
        // Clearing the whole structure also leaves the flow label and scope id at zero, as neither
        // is stored here.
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
    // IPv6 text contains colons itself, so brackets are needed to set the port apart, as in
    // [::1]:80.
    return "[" + ToStringIP() + "]:" + ToStringPort();
}

void CService::Print() const { DebugPrintf("CService(%s)\n", ToString().c_str()); }
