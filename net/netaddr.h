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

#include "core/serialize.h"

class CNetAddr {
public:
    // The unspecified address :: (16 zero bytes).
    CNetAddr();
    // The IPv6-mapped form of the four bytes of an IPv4 address.
    explicit CNetAddr(const struct in_addr& ipv4Addr);
    // The 16 bytes of an IPv6 address.
    explicit CNetAddr(const struct in6_addr& ipv6Addr);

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

    // Tor and I2P: the base32 text of bytes 6..15 with ".onion" or ".oc.b32.i2p". Otherwise the
    // system's numeric text ("203.0.113.5", "2001:db8::1"); should that fail, "%u.%u.%u.%u" for
    // IPv4 and eight "%x" groups for anything else.
    std::string ToStringIP() const;
    std::string ToString() const { return ToStringIP(); }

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
