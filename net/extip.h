#pragma once
// The external-address lookup ("halvane-ext-ip"): asks two HTTP services once for the address
// the node is seen from and, when one answers with a routable address, makes it an own address
// (AddLocal with LOCAL_SCORE_HTTP). Runs on the calling thread; shares nothing but AddLocal.

#include <string>

#include "net/netaddr.h"

// How long each line of an answer may take to arrive.
inline constexpr int64_t nExternalIPLineTimeoutSeconds = 30;

// The whole request for a service: its request line, "Host:", "User-Agent:" and
// "Connection: close" headers and the empty line, each ended by CR LF.
std::string ExternalIPRequest(const std::string& strRequestLine, const std::string& strHost);

// One HTTP exchange with addrConnect (ConnectSocket: proxies apply): sends strRequest, skips the
// header, then takes the first body line (pszKeyword null) or the rest of the first line holding
// pszKeyword, cut at "<" and trimmed. The answer comes from outside, so only a numeric address is
// taken, never a host name to resolve. Logs "GetMyExternalIP() received [<answer>] <service>";
// true with a routable address only. Failures are logged ("connection to <x> failed",
// "connection closed") and return false.
bool QueryExternalIP(const CService& addrConnect, const std::string& strRequest, const char* pszKeyword,
                     CNetAddr& ipRet);

// Two passes over the two services, the first on their fallback addresses, the second on their
// host names where these resolve (only with fNameLookup); true with the first address found.
bool GetMyExternalIP(CNetAddr& ipRet);

// Thread entry (argument ignored): names the thread "halvane-ext-ip", runs GetMyExternalIP once
// and on success logs "GetMyExternalIP() returned <address>" and adds it as an own address.
void ThreadGetMyExternalIP(void* pArg);

// For tests only: the endpoints of the two services in place of the built-in ones (both passes;
// host names are then not resolved); invalid ones restore the built-in ones.
void SetExternalIPServicesForTests(const CService& addrService1, const CService& addrService2);
