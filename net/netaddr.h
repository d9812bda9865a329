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

#include <netinet/in.h>

#include <compare>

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

    friend bool operator==(const CNetAddr&, const CNetAddr&) = default;
    friend std::strong_ordering operator<=>(const CNetAddr&, const CNetAddr&) = default;

protected:
    unsigned char ip[16];
};
