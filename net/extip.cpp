/*
 * Finds the node's outside address by asking two web services in turn. ThreadGetMyExternalIP calls
 * GetMyExternalIP, which picks an endpoint for each try and leaves the exchange and the parsing to
 * QueryExternalIP; the first routable answer ends the search and becomes an own address. The only
 * state kept here is the pair of test endpoints, guarded by its own mutex.
 */
#include "net/extip.h"

#include <cctype>
#include <mutex>

#include "core/datadir.h"
#include "core/log.h"
#include "net/irc.h"
#include "net/localaddr.h"
#include "net/netbase.h"
#include "net/seeds.h"
#include "platform/socket.h"

namespace {

std::mutex csServicesForTests;
CService vServicesForTests[2];

// The endpoint of a service for one pass; false to use the built-in one.
bool ServiceForTests(int nService, CService& addr) {
    // The endpoint is copied out under the lock, so no network exchange ever runs while it is
    // held.
    std::lock_guard<std::mutex> lock(csServicesForTests);
    addr = vServicesForTests[nService];
    return addr.IsValid();
}

bool CloseAndFail(platform::SOCKET& hSocket) {
    platform::CloseSocket(hSocket);
    return false;
}

}  // namespace

// "Connection: close" matters to the reader of the answer: when the keyword never comes, the
// closing connection ends the search instead of a 30-second wait.
std::string ExternalIPRequest(const std::string& strRequestLine, const std::string& strHost) {
    return strRequestLine + "\r\n" + "Host: " + strHost + "\r\n" +
           "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\r\n" + "Connection: close\r\n" + "\r\n";
}

bool QueryExternalIP(const CService& addrConnect, const std::string& strRequest, const char* pszKeyword,
                     CNetAddr& ipRet) {
    platform::SOCKET hSocket = platform::INVALID_SOCKET;
    if (!ConnectSocket(addrConnect, hSocket, nConnectTimeout))
        return LogError("GetMyExternalIP() : connection to %s failed", addrConnect.ToString().c_str());

    platform::SendSocket(hSocket, strRequest.data(), strRequest.size());

    std::string strLine;
    // The status line and headers are read and dropped; the first empty line ends them. The status
    // code is not looked at.
    do {
        if (!ReadSocketLine(hSocket, strLine, nExternalIPLineTimeoutSeconds)) {
            platform::CloseSocket(hSocket);
            return LogError("GetMyExternalIP() : connection closed");
        }
    } while (!strLine.empty());

    if (pszKeyword == nullptr) {
        if (!ReadSocketLine(hSocket, strLine, nExternalIPLineTimeoutSeconds)) return CloseAndFail(hSocket);
    } else {
        size_t nKeyword;
        // Lines without the keyword are skipped until one has it or the read fails. That failure
        // is not logged, unlike one within the header.
        do {
            if (!ReadSocketLine(hSocket, strLine, nExternalIPLineTimeoutSeconds)) return CloseAndFail(hSocket);
            nKeyword = strLine.find(pszKeyword);
        } while (nKeyword == std::string::npos);
        strLine = strLine.substr(nKeyword + std::string(pszKeyword).size());
    }
    platform::CloseSocket(hSocket);

    const size_t nMarkup = strLine.find('<');
    if (nMarkup != std::string::npos) strLine.resize(nMarkup);
    const size_t nFirst = strLine.find_first_not_of(" \t\n\r");
    // A line of blanks alone has to be handled apart, since substr(npos) would throw.
    strLine = nFirst == std::string::npos ? std::string() : strLine.substr(nFirst);
    while (!strLine.empty() && std::isspace(static_cast<unsigned char>(strLine.back()))) strLine.pop_back();

    const CService addr(strLine, 0, false);
    DebugPrintf("GetMyExternalIP() received [%s] %s\n", strLine.c_str(), addr.ToString().c_str());
    // ipRet is written only after this check, so a failed query leaves the caller's value as it
    // was.
    if (!addr.IsValid() || !addr.IsRoutable()) return false;
    ipRet = addr;
    return true;
}

bool GetMyExternalIP(CNetAddr& ipRet) {
    // At most four exchanges: both services are tried on the first pass before either is tried by
    // name.
    for (int nPass = 0; nPass < 2; nPass++) {
        for (int nService = 0; nService < 2; nService++) {
            const CExternalIPService& service = vExternalIPServices[nService];
            CService addrConnect;
            if (!ServiceForTests(nService, addrConnect)) {
                // The fallback stays in place on the second pass too when the name doesn't
                // resolve, so that service is simply asked again.
                addrConnect = CService(service.pszFallback, nExternalIPServicePort);
                if (nPass == 1) {
                    const CService addrByName(service.pszHost, nExternalIPServicePort, fNameLookup);
                    if (addrByName.IsValid()) addrConnect = addrByName;
                }
            }
            if (QueryExternalIP(addrConnect, ExternalIPRequest(service.pszRequestLine, service.pszHost),
                                service.pszKeyword, ipRet))
                return true;
        }
    }
    return false;
}

void ThreadGetMyExternalIP(void*) {
    SetThreadName("halvane-ext-ip");
    CNetAddr addrLocalHost;
    if (GetMyExternalIP(addrLocalHost)) {
        DebugPrintf("GetMyExternalIP() returned %s\n", addrLocalHost.ToStringIP().c_str());
        AddLocal(addrLocalHost, LOCAL_SCORE_HTTP);
    }
}

void SetExternalIPServicesForTests(const CService& addrService1, const CService& addrService2) {
    std::lock_guard<std::mutex> lock(csServicesForTests);
    vServicesForTests[0] = addrService1;
    vServicesForTests[1] = addrService2;
}
