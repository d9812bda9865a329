#pragma once
// Used by the net and rpc tests and the benchmarks: addresses written as their bytes.

#include <netinet/in.h>

#include <cstring>
#include <string>

#include "net/netaddr.h"
#include "net/p2pprotocol.h"

namespace testaddr {

inline CNetAddr IPv4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char pch[4] = {a, b, c, d};
    struct in_addr addr;
    std::memcpy(&addr, pch, 4);
    return CNetAddr(addr);
}

// The address of 16 bytes given as 32 hex digits.
inline CNetAddr IPv6(const std::string& strHex) {
    struct in6_addr addr;
    unsigned char* pch = reinterpret_cast<unsigned char*>(&addr);
    for (int i = 0; i < 16; i++) pch[i] = static_cast<unsigned char>(std::stoi(strHex.substr(2 * i, 2), nullptr, 16));
    return CNetAddr(addr);
}

// A full node's endpoint, as peers are made with.
inline CPeerAddress PeerAddress(const CNetAddr& addr, unsigned short port) {
    return CPeerAddress(CService(addr, port), SERVICE_FULL_NODE);
}

}  // namespace testaddr
