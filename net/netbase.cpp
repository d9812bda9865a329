/*
 * Turns host texts into addresses and addresses into connected TCP sockets, directly or through a
 * SOCKS proxy. A text is split by SplitHostAndPort and resolved by ResolveIntern, which tries
 * overlay names before it asks the function behind pfnResolve. An address goes to ConnectSocket,
 * which picks a route from proxyByNet by the address's network. Both proxy routes open their
 * socket with ConnectDirect and then run a handshake on that same socket, so a handshake that
 * fails closes it itself. The proxy settings, the timeout and the lookup switch are globals that
 * these functions share.
 */
#include "net/netbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

ProxySetting proxyByNet[NET_MAX];
ProxySetting proxyHostName;
int nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;
bool fNameLookup = false;

namespace {

// Stays non-null: SetResolverForTests puts the platform's function back when it is given nullptr,
// so ResolveIntern calls it unchecked.
ResolverFunction pfnResolve = platform::ResolveHostAddresses;

// Kept in every build: an index outside the table would write past it.
void CheckNetwork(Network net) {
    if (net >= 0 && net < NET_MAX) return;
    std::fprintf(stderr, "netbase: assertion \"net >= 0 && net < NET_MAX\" failed\n");
    std::abort();
}

// Takes every family other than IPv4 as 16 bytes of IPv6, so the caller has to drop Unknown
// entries first, as ResolveIntern does.
CNetAddr FromResolved(const platform::CResolvedAddress& resolved) {
    if (resolved.family == platform::SocketFamily::IPv4) {
        struct in_addr ipv4Addr;
        std::memcpy(&ipv4Addr, resolved.vch, 4);
        return CNetAddr(ipv4Addr);
    }
    struct in6_addr ipv6Addr;
    std::memcpy(&ipv6Addr, resolved.vch, 16);
    return CNetAddr(ipv6Addr);
}

// True means that vIP holds at least one address; ResolveService relies on this when it takes
// element 0.
bool ResolveIntern(const std::string& strName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions,
                   bool fAllowLookup) {
    vIP.clear();
    {
        CNetAddr addr;
        if (addr.SetFromOverlayName(strName)) {
            vIP.push_back(addr);
            return true;
        }
    }
    std::vector<platform::CResolvedAddress> vResolved;
    if (!pfnResolve(strName, fAllowLookup, nMaxSolutions, vResolved)) return false;
    for (const platform::CResolvedAddress& resolved : vResolved) {
        // Holds the limit even if the resolver returns more. Skipped entries don't count: with a
        // limit of 1, the answers Unknown, IPv4, IPv6 give the IPv4 address.
        if (nMaxSolutions > 0 && vIP.size() >= nMaxSolutions) break;
        if (resolved.family == platform::SocketFamily::Unknown) continue;
        vIP.push_back(FromResolved(resolved));
    }
    return !vIP.empty();
}

// One SOCKS exchange step: the whole buffer out or in within nConnectTimeout.
bool SendToProxy(platform::SOCKET hSocket, const void* pData, size_t nLength) {
    return platform::SendAll(hSocket, pData, nLength, nConnectTimeout);
}
bool RecvFromProxy(platform::SOCKET hSocket, void* pBuffer, size_t nLength) {
    return platform::RecvAll(hSocket, pBuffer, nLength, nConnectTimeout);
}

// Closes the proxy socket and reports the failure as an error.
bool FailProxy(platform::SOCKET& hSocket, const char* pszError) {
    // The handle is passed by reference, so the caller's own variable is reset along with the
    // close.
    platform::CloseSocket(hSocket);
    return LogError("%s", pszError);
}

// Code 0, success, doesn't get here because ConnectSocks5 tests for it first.
const char* Socks5ReplyText(unsigned char nReply) {
    switch (nReply) {
        case 0x01:
            return "Proxy error: general failure";
        case 0x02:
            return "Proxy error: connection not allowed";
        case 0x03:
            return "Proxy error: network unreachable";
        case 0x04:
            return "Proxy error: host unreachable";
        case 0x05:
            return "Proxy error: connection refused";
        case 0x06:
            return "Proxy error: TTL expired";
        case 0x07:
            return "Proxy error: protocol error";
        case 0x08:
            return "Proxy error: address type not supported";
        default:
            return "Proxy error: unknown";
    }
}

// Expects a socket already connected to the proxy. On success the socket stays open, with the
// whole reply consumed; each failure closes it.
bool ConnectSocks4(const CService& addrDest, platform::SOCKET& hSocket) {
    DebugPrintf("SOCKS4 connecting %s\n", addrDest.ToString().c_str());
    // The request has room for just four address bytes, so other destinations are turned away
    // before anything is sent.
    if (!addrDest.IsIPv4()) return FailProxy(hSocket, "Proxy destination is not IPv4");
    platform::CSockAddr sockAddr;
    // Only the success of the conversion matters here; the request takes its bytes from addrDest.
    if (!ToPlatformAddress(addrDest, sockAddr))
        return FailProxy(hSocket, "Cannot get proxy destination address");
    const unsigned short port = addrDest.GetPort();
    unsigned char pchRequest[13] = {0x04, 0x01};  // version 4, connect
    // The port goes out high byte first: 8333 is 0x208d, sent as 0x20, 0x8d.
    pchRequest[2] = static_cast<unsigned char>(port >> 8);
    pchRequest[3] = static_cast<unsigned char>(port & 0xff);
    for (int i = 0; i < 4; i++) pchRequest[4 + i] = static_cast<unsigned char>(addrDest.GetByte(3 - i));
    // These five bytes fill positions 8 to 12, the end of the array; a user id of another length
    // needs another array size.
    std::memcpy(pchRequest + 8, "user", 5);  // the user id with its closing zero
    if (!SendToProxy(hSocket, pchRequest, sizeof(pchRequest)))
        return FailProxy(hSocket, "Error sending to proxy");
    unsigned char pchReply[8];
    // All eight bytes are read although only the second is examined; any left over would reach the
    // caller as data from the destination.
    if (!RecvFromProxy(hSocket, pchReply, sizeof(pchReply)))
        return FailProxy(hSocket, "Error reading proxy response");
    if (pchReply[1] != 0x5a) {
        platform::CloseSocket(hSocket);
        // 0x5b, a plain refusal, is not worth a line.
        if (pchReply[1] != 0x5b) DebugPrintf("ERROR: Proxy returned error %d\n", pchReply[1]);
        return false;
    }
    DebugPrintf("SOCKS4 connected %s\n", addrDest.ToString().c_str());
    return true;
}

}  // namespace

bool ToPlatformAddress(const CService& addr, platform::CSockAddr& sockAddr) {
    socklen_t nLength = sizeof(sockAddr.data);
    // nLength goes in as the room in the buffer and comes back as the length of the address
    // written.
    if (!addr.ToSockAddr(reinterpret_cast<struct sockaddr*>(sockAddr.data), &nLength)) return false;
    sockAddr.nLength = nLength;
    return true;
}

bool FromPlatformAddress(const platform::CSockAddr& sockAddr, CService& addr) {
    // Tested before addr is touched, so an unknown family leaves the caller's value as it was.
    if (sockAddr.Family() == platform::SocketFamily::Unknown) return false;
    return addr.FromSockAddr(reinterpret_cast<const struct sockaddr*>(sockAddr.data));
}

void SetResolverForTests(ResolverFunction pfnResolver) {
    pfnResolve = pfnResolver ? pfnResolver : platform::ResolveHostAddresses;
}

bool SetNetworkProxy(Network net, const CService& addrProxy, int nSocksVersion) {
    CheckNetwork(net);
    // Both tests come before the single assignment, so a refused call leaves the old address and
    // version together.
    if (nSocksVersion != 0 && nSocksVersion != 4 && nSocksVersion != 5) return false;
    if (nSocksVersion != 0 && !addrProxy.IsValid()) return false;
    proxyByNet[net] = ProxySetting{addrProxy, nSocksVersion};
    return true;
}

bool GetNetworkProxy(Network net, CService& addrProxy) {
    CheckNetwork(net);
    // The version decides, not the address: an entry that is switched off may still hold one.
    if (proxyByNet[net].nSocksVersion == 0) return false;
    addrProxy = proxyByNet[net].addrProxy;
    return true;
}

bool SetHostNameProxy(const CService& addrProxy, int nSocksVersion) {
    // ConnectByName runs ConnectSocks5 on this proxy without looking at the version, so 4 must not
    // get in.
    if (nSocksVersion != 0 && nSocksVersion != 5) return false;
    if (nSocksVersion != 0 && !addrProxy.IsValid()) return false;
    proxyHostName = ProxySetting{addrProxy, nSocksVersion};
    return true;
}

bool HasHostNameProxy() {
    return proxyHostName.nSocksVersion != 0;
}

bool IsProxyAddress(const CNetAddr& addr) {
    for (const ProxySetting& proxy : proxyByNet)
        if (proxy.nSocksVersion != 0 && static_cast<const CNetAddr&>(proxy.addrProxy) == addr) return true;
    return false;
}

bool ResolveHost(const std::string& strName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions,
                 bool fAllowLookup) {
    // Emptied before the first return, so a false result never leaves older addresses behind.
    vIP.clear();
    if (strName.empty()) return false;
    std::string strHost = strName.substr(0, 255);
    if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
        strHost = strHost.substr(1, strHost.size() - 2);
    return ResolveIntern(strHost, vIP, nMaxSolutions, fAllowLookup);
}

bool ResolveHostNumeric(const std::string& strName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions) {
    return ResolveHost(strName, vIP, nMaxSolutions, false);
}

void SplitHostAndPort(const std::string& strIn, int& portOut, std::string& hostOut) {
    std::string strHost = strIn;
    const size_t nColon = strHost.rfind(':');
    // The last colon starts a port if it is the first character, follows the "]" of a bracketed
    // host, or is the only colon. In "[::1]:80" it follows "]"; in "::1" another colon precedes
    // it, so the text stays whole. Position 0 is tested first because nColon - 1 would wrap around
    // there.
    if (nColon != std::string::npos && (nColon == 0 || (strHost[0] == '[' && strHost[nColon - 1] == ']') ||
                                        strHost.rfind(':', nColon - 1) == std::string::npos)) {
        const char* pszRest = strHost.c_str() + nColon + 1;
        char* pszEnd = nullptr;
        const long n = std::strtol(pszRest, &pszEnd, 10);
        // The number must run to the end of the text, so "12x" is no port. An empty suffix passes
        // as 0: "host:" loses its colon and portOut stays.
        if (pszEnd == strHost.c_str() + strHost.size() && n >= 0) {
            strHost.resize(nColon);
            // 0x10000 is 65536, so 65535 is taken, while 70000 is cut off without changing
            // portOut.
            if (n > 0 && n < 0x10000) portOut = static_cast<int>(n);
        }
    }
    // The size test also protects front() and back() from an empty host, which is what ":33"
    // leaves.
    if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
        hostOut = strHost.substr(1, strHost.size() - 2);
    else
        hostOut = strHost;
}

bool ResolveServices(const std::string& strName, std::vector<CService>& vAddr, int portDefault,
                     bool fAllowLookup, unsigned int nMaxSolutions) {
    vAddr.clear();
    if (strName.empty()) return false;
    int port = portDefault;
    std::string strHost;
    SplitHostAndPort(strName, port, strHost);
    std::vector<CNetAddr> vIP;
    if (!ResolveIntern(strHost, vIP, nMaxSolutions, fAllowLookup)) return false;
    for (const CNetAddr& ip : vIP) vAddr.emplace_back(ip, static_cast<unsigned short>(port));
    return true;
}

bool ResolveService(const std::string& strName, CService& addr, int portDefault, bool fAllowLookup) {
    std::vector<CService> vService;
    if (!ResolveServices(strName, vService, portDefault, fAllowLookup, 1)) return false;
    addr = vService[0];
    return true;
}

bool ResolveServiceNumeric(const std::string& strName, CService& addr, int portDefault) {
    return ResolveService(strName, addr, portDefault, false);
}

// Starts a non-blocking connect, waits for its outcome and then makes the socket blocking again.
// hSocketRet is set only at the very end, so each early return just has to close the local
// hSocket.
bool ConnectDirect(const CService& addrConnect, platform::SOCKET& hSocketRet, int nTimeout) {
    hSocketRet = platform::INVALID_SOCKET;

    platform::CSockAddr sockAddr;
    if (!ToPlatformAddress(addrConnect, sockAddr)) {
        DebugPrintf("Cannot connect to %s: unsupported network\n", addrConnect.ToString().c_str());
        return false;
    }
    platform::SOCKET hSocket = platform::CreateTcpSocket(sockAddr.Family());
    if (hSocket == platform::INVALID_SOCKET) return false;
    // A blocking connect would wait as long as the system likes, not nTimeout.
    if (!platform::SetSocketNonBlocking(hSocket, true)) {
        platform::CloseSocket(hSocket);
        return false;
    }

    const int nConnect = platform::StartConnect(hSocket, sockAddr);
    if (nConnect == platform::SOCKET_EINPROGRESS || nConnect == platform::SOCKET_EWOULDBLOCK ||
        nConnect == platform::SOCKET_EALREADY || nConnect == platform::SOCKET_EINVAL) {
        // Reached when the connect is still pending; results 0 and SOCKET_EISCONN skip the wait. A
        // negative time limit counts as 0.
        const platform::SocketWait wait = platform::WaitForSocket(hSocket, true, nTimeout < 0 ? 0 : nTimeout);
        if (wait == platform::SocketWait::Timeout) {
            DebugPrintf("connection timeout\n");
            platform::CloseSocket(hSocket);
            return false;
        }
        if (wait == platform::SocketWait::Failed) {
            DebugPrintf("select() for connection failed: %i\n", platform::GetLastSocketError());
            platform::CloseSocket(hSocket);
            return false;
        }
        int nError = 0;
        // A ready socket shows only that the attempt has ended. A refused connection wakes the
        // wait too, and the pending socket error tells the two apart.
        if (!platform::TakeSocketError(hSocket, &nError)) {
            DebugPrintf("getsockopt() for connection failed: %i\n", platform::GetLastSocketError());
            platform::CloseSocket(hSocket);
            return false;
        }
        if (nError != 0) {
            DebugPrintf("connect() failed after select(): %s\n", platform::SocketErrorText(nError).c_str());
            platform::CloseSocket(hSocket);
            return false;
        }
    } else if (nConnect != 0 && nConnect != platform::SOCKET_EISCONN) {
        DebugPrintf("connect() failed: %i\n", nConnect);
        platform::CloseSocket(hSocket);
        return false;
    }

    if (!platform::SetSocketNonBlocking(hSocket, false)) {
        platform::CloseSocket(hSocket);
        return false;
    }
    hSocketRet = hSocket;
    return true;
}

// Sends a greeting and then the request, and reads the replies in exact amounts, so that the next
// byte on the socket is the destination's.
bool ConnectSocks5(const std::string& strDest, uint16_t port, platform::SOCKET& hSocket) {
    DebugPrintf("SOCKS5 connecting %s\n", strDest.c_str());
    // The length travels in one byte, so 255 is the most the request can state.
    if (strDest.size() > 255) return FailProxy(hSocket, "Hostname too long");

    // Version 5, one method offered, method 0 (no authentication); hence only 0 is accepted as the
    // proxy's choice.
    const unsigned char pchInit[3] = {0x05, 0x01, 0x00};
    if (!SendToProxy(hSocket, pchInit, sizeof(pchInit))) return FailProxy(hSocket, "Error sending to proxy");
    unsigned char pchMethod[2];
    if (!RecvFromProxy(hSocket, pchMethod, sizeof(pchMethod)))
        return FailProxy(hSocket, "Error reading proxy response");
    if (pchMethod[0] != 0x05 || pchMethod[1] != 0x00) return FailProxy(hSocket, "Proxy failed to initialize");

    // The zero is appended separately because a string built from a literal would end at it. The
    // name "d" at port 8333 gives 05 01 00 03 01, 'd', 20 8d.
    std::string strRequest("\5\1");
    strRequest += '\0';
    strRequest += '\3';
    strRequest += static_cast<char>(strDest.size());
    strRequest += strDest;
    strRequest += static_cast<char>(port >> 8);
    strRequest += static_cast<char>(port & 0xff);
    if (!SendToProxy(hSocket, strRequest.data(), strRequest.size()))
        return FailProxy(hSocket, "Error sending to proxy");

    unsigned char pchReply[4];
    if (!RecvFromProxy(hSocket, pchReply, sizeof(pchReply)))
        return FailProxy(hSocket, "Error reading proxy response");
    if (pchReply[0] != 0x05) return FailProxy(hSocket, "Proxy failed to accept request");
    if (pchReply[1] != 0x00) return FailProxy(hSocket, Socks5ReplyText(pchReply[1]));
    if (pchReply[2] != 0x00) return FailProxy(hSocket, "Error: malformed proxy response");

    // The bound address and port: read to keep the stream in step, otherwise unused.
    unsigned char pchBound[256];
    // At most 255, from the name's length byte, so pchBound holds each of the three forms.
    size_t nBound = 0;
    switch (pchReply[3]) {
        case 0x01:
            nBound = 4;
            break;
        case 0x04:
            nBound = 16;
            break;
        case 0x03: {
            unsigned char nNameLength;
            if (!RecvFromProxy(hSocket, &nNameLength, 1))
                return FailProxy(hSocket, "Error reading from proxy");
            nBound = nNameLength;
            break;
        }
        default:
            return FailProxy(hSocket, "Error: malformed proxy response");
    }
    if (!RecvFromProxy(hSocket, pchBound, nBound)) return FailProxy(hSocket, "Error reading from proxy");
    // Two port bytes follow every address type; left unread, they would become the first data the
    // caller sees.
    if (!RecvFromProxy(hSocket, pchBound, 2)) return FailProxy(hSocket, "Error reading from proxy");
    DebugPrintf("SOCKS5 connected %s\n", strDest.c_str());
    return true;
}

bool ConnectSocket(const CService& addrDest, platform::SOCKET& hSocketRet, int nTimeout) {
    hSocketRet = platform::INVALID_SOCKET;
    const ProxySetting& proxy = proxyByNet[addrDest.GetNetwork()];
    if (proxy.nSocksVersion == 0) return ConnectDirect(addrDest, hSocketRet, nTimeout);

    platform::SOCKET hSocket;
    // nTimeout limits only the connection to the proxy; the handshake steps after it go by
    // nConnectTimeout.
    if (!ConnectDirect(proxy.addrProxy, hSocket, nTimeout)) return false;
    if (proxy.nSocksVersion == 4) {
        if (!ConnectSocks4(addrDest, hSocket)) return false;
    } else if (!ConnectSocks5(addrDest.ToStringIP(), addrDest.GetPort(), hSocket)) {
        return false;
    }
    hSocketRet = hSocket;
    return true;
}

bool ConnectByName(CService& addr, platform::SOCKET& hSocketRet, const std::string& strDest, int portDefault,
                   int nTimeout) {
    hSocketRet = platform::INVALID_SOCKET;
    int port = portDefault;
    std::string strHost;
    SplitHostAndPort(strDest, port, strHost);

    // A host-name proxy turns lookups off whatever fNameLookup says, so the name goes to the proxy
    // and not to the name service. Literals and overlay names still give a valid address and take
    // their network's own route.
    const CService addrResolved(CNetAddr(strHost, fNameLookup && !HasHostNameProxy()),
                                static_cast<unsigned short>(port));
    if (addrResolved.IsValid()) {
        addr = addrResolved;
        return ConnectSocket(addr, hSocketRet, nTimeout);
    }

    addr = CService("0.0.0.0:0");
    if (!HasHostNameProxy()) return false;
    platform::SOCKET hSocket;
    if (!ConnectDirect(proxyHostName.addrProxy, hSocket, nTimeout)) return false;
    if (!ConnectSocks5(strHost, static_cast<uint16_t>(port), hSocket)) return false;
    hSocketRet = hSocket;
    return true;
}
