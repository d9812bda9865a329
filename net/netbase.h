#pragma once
// Turning texts into addresses and addresses into connected TCP sockets: the proxy table (one
// SOCKS proxy per network, and one SOCKS 5 proxy for host names that are not resolved here), the
// resolver wrappers, host-and-port splitting, the time-limited direct connect, the SOCKS 4 and
// SOCKS 5 client handshakes, and connecting by name.
//
// Start-up fills the proxy table, nConnectTimeout and fNameLookup before any network thread
// runs; afterwards they are only read, without a lock. Every operation runs on the calling thread
// and blocks it: a direct connect for at most its time limit, and each send and receive of a SOCKS
// exchange for at most nConnectTimeout.
//
// Sockets handed out are connected, blocking TCP sockets that the caller owns; a failing
// operation leaves no socket open and hands none out.

#include <cstdint>
#include <string>
#include <vector>

#include "net/netaddr.h"
#include "platform/socket.h"

// A SOCKS proxy: its address and port, and the protocol version (0 no proxy, 4 or 5).
struct ProxySetting {
    CService addrProxy;
    int nSocksVersion = 0;
};

// The proxy of each network (indexed by Network), and the proxy that host names are handed to
// unresolved; the latter's version is only ever 0 or 5. No proxy at start.
extern ProxySetting proxyByNet[NET_MAX];
extern ProxySetting proxyHostName;

// Milliseconds a direct connect may take, and the limit of every send and receive of a SOCKS
// exchange; set by start-up from -timeout.
inline constexpr int DEFAULT_CONNECT_TIMEOUT = 5000;
extern int nConnectTimeout;

// Host names may be resolved through the name service (-dns); off by default.
extern bool fNameLookup;

// Sets the proxy of a network. Version 0 switches it off (always true); version 4 or 5 needs a
// valid address, else false and the setting stays. Any other version: false. A network outside
// 0..NET_MAX-1 is a programming error and ends the process.
bool SetNetworkProxy(Network net, const CService& addrProxy, int nSocksVersion = 5);
// The proxy of a network; false when it has none. Same check of the network.
bool GetNetworkProxy(Network net, CService& addrProxy);
// Sets the host-name proxy: version 0 always, version 5 with a valid address; else false.
bool SetHostNameProxy(const CService& addrProxy, int nSocksVersion = 5);
bool HasHostNameProxy();
// Whether some network's proxy (port ignored) is this address.
bool IsProxyAddress(const CNetAddr& addr);

// Resolution. Each empties its result and returns false when nothing was found. A Tor or I2P
// name gives its address without asking the resolver; without fAllowLookup the resolver only
// parses address literals. nMaxSolutions 0 means no limit.
//
// ResolveHost cuts the text to 255 characters and takes off enclosing square brackets.
bool ResolveHost(const std::string& strName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions = 0,
                 bool fAllowLookup = true);
bool ResolveHostNumeric(const std::string& strName, std::vector<CNetAddr>& vIP,
                        unsigned int nMaxSolutions = 0);
// A host, optionally followed by ":port" (IPv6 literals in square brackets for that); every
// address found gets the port, portDefault when the text has none.
bool ResolveServices(const std::string& strName, std::vector<CService>& vAddr, int portDefault = 0,
                     bool fAllowLookup = true, unsigned int nMaxSolutions = 0);
// The first result of ResolveServices.
bool ResolveService(const std::string& strName, CService& addr, int portDefault = 0,
                    bool fAllowLookup = true);
bool ResolveServiceNumeric(const std::string& strName, CService& addr, int portDefault = 0);

// Splits "host:port", "[v6]:port", "[v6]", "host". A port suffix that reads as a non-negative
// number (the way strtol reads it) is cut off, and becomes portOut when it lies in 1..65535;
// otherwise portOut keeps its value. A bare IPv6 literal (several colons, no brackets) stays whole.
void SplitHostAndPort(const std::string& strIn, int& portOut, std::string& hostOut);

// Connects to the address directly, waiting at most nTimeout milliseconds. Logs why it failed
// ("connection timeout", "connect() failed after select(): <reason>", ...).
bool ConnectDirect(const CService& addrConnect, platform::SOCKET& hSocketRet, int nTimeout);
// Connects directly or through the proxy of the address's network (SOCKS 4 for IPv4
// destinations only, or SOCKS 5 by the address's text).
bool ConnectSocket(const CService& addrDest, platform::SOCKET& hSocketRet, int nTimeout = nConnectTimeout);
// The SOCKS 5 request to connect to strDest (at most 255 bytes) at port, on a socket already
// connected to the proxy. On failure the socket is closed and set to INVALID_SOCKET, and the
// reason is logged as an error.
bool ConnectSocks5(const std::string& strDest, uint16_t port, platform::SOCKET& hSocket);
// Connects to "host[:port]": to its address when it resolves (lookups only with fNameLookup and
// no host-name proxy), else through the host-name proxy by name, reporting 0.0.0.0:0 as addr.
bool ConnectByName(CService& addr, platform::SOCKET& hSocketRet, const std::string& strDest,
                   int portDefault = 0, int nTimeout = nConnectTimeout);

// An endpoint in the form the platform's socket calls take, and back. False for Tor and I2P
// addresses, and for a socket address of a family other than IPv4 and IPv6.
bool ToPlatformAddress(const CService& addr, platform::CSockAddr& sockAddr);
bool FromPlatformAddress(const platform::CSockAddr& sockAddr, CService& addr);

// The resolver asked for every text that is no Tor or I2P name. Tests put one in its place that
// records what it was asked; nullptr restores the system's.
using ResolverFunction = bool (*)(const std::string& strHost, bool fAllowLookup, unsigned int nMaxSolutions,
                                  std::vector<platform::CResolvedAddress>& vAddresses);
void SetResolverForTests(ResolverFunction pfnResolver);
