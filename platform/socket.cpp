#include "platform/socket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool CloseSocket(SOCKET& hSocket) {
    if (hSocket == INVALID_SOCKET) return false;
    const int nResult = close(hSocket);
    hSocket = INVALID_SOCKET;
    return nResult == 0;
}

std::optional<std::string> FormatNumericHost(const void* pSockAddr, size_t nLength) {
    // NI_MAXHOST, the largest host text the system writes.
    char pszHost[1025];
    if (getnameinfo(static_cast<const struct sockaddr*>(pSockAddr), static_cast<socklen_t>(nLength), pszHost,
                    sizeof(pszHost), nullptr, 0, NI_NUMERICHOST) != 0)
        return std::nullopt;
    return std::string(pszHost);
}

}  // namespace platform
