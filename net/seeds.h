#pragma once
// The built-in places where the node looks for peers and for its own address. No public network
// of this coin exists yet, so every address lies in the documentation range 192.0.2.0/24 and every
// host name under ".invalid": nothing here can reach a real host. Peers are given with "-connect",
// "-addnode" or "-seednode" instead.

#include <cstdint>

// Added to an empty address manager by the outbound-connection thread (main network only);
// 4 bytes each, in network order.
inline constexpr unsigned char vSeedAddresses[3][4] = {{192, 0, 2, 1}, {192, 0, 2, 2}, {192, 0, 2, 3}};

// The DNS seeds: a display name (the source of what the entry yields) and the host to resolve.
struct CDNSSeed {
    const char* pszName;
    const char* pszHost;
};
inline constexpr CDNSSeed vDNSSeeds[2] = {{"192.0.2.10", "192.0.2.10"}, {"192.0.2.11", "192.0.2.11"}};

// The IRC meeting point: its host name (resolved only with "-dns") and the fallback address.
inline constexpr const char* pszIRCServerHost = "irc.tarmelon.invalid";
inline constexpr const char* pszIRCServerFallback = "192.0.2.20";
inline constexpr unsigned short nIRCServerPort = 6667;

// The two HTTP services that tell a client the address it is seen from, tried in this order.
struct CExternalIPService {
    const char* pszHost;      // sent as "Host:", resolved only with "-dns"
    const char* pszFallback;  // dotted IPv4, tried first
    const char* pszRequestLine;
    const char* pszKeyword;  // the text before the address in the body; null: the body is the address
};
inline constexpr unsigned short nExternalIPServicePort = 80;
inline constexpr CExternalIPService vExternalIPServices[2] = {
    {"checkip.tarmelon.invalid", "192.0.2.30", "GET / HTTP/1.1", "Address:"},
    {"ip.tarmelon.invalid", "192.0.2.31", "GET /simple/ HTTP/1.1", nullptr},
};
