#pragma once
// CNetAddr: a network address without a port, the key of every set and map of addresses.
// IPv4, IPv6, Tor and I2P addresses share one 16-byte layout in network byte order (byte 0
// most significant):
//   IPv4 a.b.c.d  10 zero bytes, ff ff, a, b, c, d (the IPv6-mapped form ::ffff:a.b.c.d)
//   IPv6          the 16 address bytes as they are
//   Tor           fd 87 d8 7e eb 43, then the 10 bytes of the decoded name
//   I2P           fd 60 db 4d dd b5, then the 10 bytes of the decoded name
//   default       16 zero bytes (::)
// A plain value: copyable, no locks. Addresses compare by their 16 bytes as unsigned bytes,
// lexicographically; that order is the key order of the containers keyed by addresses.
//
// CService: a CNetAddr with a TCP port (host order in memory), compared by address and then
// by port.
//
// Wire and disk form: a CNetAddr is its 16 raw bytes; a CService the 16 bytes followed by the
// port as 2 bytes, most significant first. No length prefix.

#include <netinet/in.h>
#include <sys/socket.h>

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "core/serialize.h"

// The kind of network of an address; the values are fixed, and tables indexed by network have
// NET_MAX slots.
enum Network {
    NET_UNROUTABLE = 0,
    NET_IPV4 = 1,
    NET_IPV6 = 2,
    NET_TOR = 3,
    NET_I2P = 4,
    NET_MAX = 5,
};

// How well a partner can reach one of our addresses (GetReachScore); higher is better.
enum Reachability {
    REACHABILITY_NONE = 0,
    REACHABILITY_FALLBACK = 1,
    REACHABILITY_TEREDO = 2,
    REACHABILITY_IPV6_TUNNEL = 3,
    REACHABILITY_IPV4 = 4,
    REACHABILITY_IPV6_NATIVE = 5,
    REACHABILITY_OVERLAY = 6,
};

// "ipv4", "ipv6", "tor" or "i2p" in any mix of case; NET_UNROUTABLE for every other text, which
// callers take as an unknown network name.
Network ParseNetworkName(const std::string& strNet);

class CNetAddr {
public:
    // The unspecified address :: (16 zero bytes).
    CNetAddr();
    // The IPv6-mapped form of the four bytes of an IPv4 address.
    explicit CNetAddr(const struct in_addr& ipv4Addr);
    // The 16 bytes of an IPv6 address.
    explicit CNetAddr(const struct in6_addr& ipv6Addr);
    // The first address ResolveHost finds for the text (a literal, possibly in square brackets,
    // a Tor or I2P name, or with fAllowLookup a host name); the zero address, which is not valid,
    // when there is none.
    explicit CNetAddr(const std::string& strIp, bool fAllowLookup = false);
    explicit CNetAddr(const char* pszIp, bool fAllowLookup = false);

    // Byte 15 - n, counting from the end: GetByte(3) is the first IPv4 octet, GetByte(15) the
    // first byte of the address.
    unsigned int GetByte(int n) const { return ip[15 - n]; }

    // Bytes 0..11 are the IPv4-mapped prefix ::ffff:0:0/96.
    bool IsIPv4() const;
    // Bytes 0..5 are the Tor prefix fd87:d87e:eb43::/48.
    bool IsTor() const;
    // Bytes 0..5 are the I2P prefix fd60:db4d:ddb5::/48.
    bool IsI2P() const;
    // Neither IPv4, Tor nor I2P.
    bool IsIPv6() const;
    // 127.0.0.0/8 and 0.0.0.0/8 (IPv4), or ::1.
    bool IsLocalHost() const;
    // 10/8, 172.16/12, 192.168/16.
    bool IsPrivateIPv4() const;
    // 169.254/16.
    bool IsLinkLocalIPv4() const;
    // 2001:db8::/32.
    bool IsDocumentationPrefix() const;
    // 2002::/16.
    bool Is6to4() const;
    // 2001::/32.
    bool IsTeredo() const;
    // 2001:10::/28.
    bool IsOrchid() const;
    // fc00::/7; Tor and I2P addresses lie inside it.
    bool IsUniqueLocal() const;
    // ::ffff:0:0:0/96.
    bool IsIPv4Translated() const;
    // 64:ff9b::/96.
    bool IsNat64() const;
    // fe80::/64.
    bool IsLinkLocalIPv6() const;
    // 224/4 or ff00::/8.
    bool IsMulticast() const;

    // False for ::, 2001:db8::/32, 0.0.0.0, 255.255.255.255 and any address beginning with the
    // IPv4 prefix shifted by three bytes (00 00 00 00 00 00 00 ff ff).
    bool IsValid() const;
    // Valid and none of private, link-local, ORCHID, local host or unique-local (Tor and I2P
    // excepted). Teredo, 6to4, NAT64 and translated addresses are routable.
    bool IsRoutable() const;
    // NET_UNROUTABLE for an address that is not routable, else its own network.
    Network GetNetwork() const;

    // Equal for the addresses of one group, the unit over which connections and the address
    // manager's buckets are spread: 00 for every unroutable address, 01 and a /16 for IPv4 (also
    // when embedded in a translated, NAT64, 6to4 or Teredo address), 03 or 04 and the top four
    // bits of the name for Tor and I2P, 02 and a /32 for other IPv6 (a /36 in 2011:470::/32).
    std::vector<unsigned char> GetAddressGroup() const;
    // A REACHABILITY_* value: how well a node at paddrPartner (may be null, for a partner of
    // unknown kind) reaches this address of ours. REACHABILITY_NONE when this is not routable.
    int GetReachScore(const CNetAddr* paddrPartner) const;
    // The first 8 bytes of the double SHA-256 of the 16 bytes, little-endian.
    uint64_t GetHash() const;

    // Copies the four IPv4 bytes; false, nothing written, when the address is not IPv4.
    bool GetInAddr(struct in_addr* pipv4Addr) const;

    // Takes a Tor ("<base32>.onion") or I2P ("<base32>.oc.b32.i2p") name whose base32 part (either
    // case, read up to its first character outside the alphabet) decodes to exactly 10 bytes.
    // The suffixes are compared exactly. False, address unchanged, for any other text.
    bool SetFromOverlayName(const std::string& strName);

    // Tor and I2P: the base32 text of bytes 6..15 with ".onion" or ".oc.b32.i2p". Otherwise the
    // system's numeric text ("203.0.113.5", "2001:db8::1"); should that fail, "%u.%u.%u.%u" for
    // IPv4 and eight "%x" groups for anything else.
    std::string ToStringIP() const;
    std::string ToString() const { return ToStringIP(); }
    // Logs "CNetAddr(<text>)".
    void Print() const;

    friend bool operator==(const CNetAddr&, const CNetAddr&) = default;
    friend std::strong_ordering operator<=>(const CNetAddr&, const CNetAddr&) = default;

    SERIALIZE_METHODS(CNetAddr, obj, ser) { ser(obj.ip); }

protected:
    unsigned char ip[16];
};

class CService : public CNetAddr {
public:
    // The zero address, port 0.
    CService() = default;
    CService(const CNetAddr& addr, unsigned short portIn) : CNetAddr(addr), port(portIn) {}
    CService(const struct in_addr& ipv4Addr, unsigned short portIn) : CNetAddr(ipv4Addr), port(portIn) {}
    CService(const struct in6_addr& ipv6Addr, unsigned short portIn) : CNetAddr(ipv6Addr), port(portIn) {}
    // Address and port of the structure. Its family must be AF_INET or AF_INET6 respectively, or
    // the program stops; FromSockAddr checks the family first.
    explicit CService(const struct sockaddr_in& addr);
    explicit CService(const struct sockaddr_in6& addr);
    // The first endpoint ResolveService finds for "host[:port]" ("[v6]:port" for IPv6), with
    // portDefault (0 when omitted) where the text has no port; the zero endpoint when there is none.
    CService(const std::string& strIpPort, int portDefault, bool fAllowLookup = false);
    CService(const char* pszIpPort, int portDefault, bool fAllowLookup = false);
    explicit CService(const std::string& strIpPort, bool fAllowLookup = false);
    explicit CService(const char* pszIpPort, bool fAllowLookup = false);

    // AF_INET or AF_INET6: takes address and port, true. Any other family: false, unchanged.
    bool FromSockAddr(const struct sockaddr* paddr);

    unsigned short GetPort() const { return port; }
    void SetPort(unsigned short portIn) { port = portIn; }

    // Fills paddr with the address and the port (network order). IPv4 needs *paddrlen >= 16 and
    // sets it to 16; IPv6 needs >= 28 and sets 28; the rest of the structure is zero. False for
    // Tor and I2P addresses and for a short buffer (nothing written).
    bool ToSockAddr(struct sockaddr* paddr, socklen_t* paddrlen) const;

    // "%i" of the port.
    std::string ToStringPort() const;
    // "a.b.c.d:port" for IPv4, Tor and I2P; "[address]:port" for every other address.
    std::string ToStringIPPort() const;
    std::string ToString() const { return ToStringIPPort(); }
    // Logs "CService(<text>)".
    void Print() const;

    // The address manager's key of an endpoint: the 16 address bytes, then the port's high and
    // low byte.
    std::vector<unsigned char> GetKeyBytes() const;

    friend bool operator==(const CService&, const CService&) = default;
    friend std::strong_ordering operator<=>(const CService&, const CService&) = default;

    SERIALIZE_METHODS(CService, obj, ser) {
        ser(AsBase<CNetAddr>(obj));
        unsigned char pchPort[2] = {static_cast<unsigned char>(obj.port >> 8),
                                    static_cast<unsigned char>(obj.port & 0xff)};
        ser(pchPort);
        if constexpr (SerAction::fRead) obj.port = static_cast<unsigned short>(pchPort[0] << 8 | pchPort[1]);
    }

protected:
    unsigned short port = 0;
};
