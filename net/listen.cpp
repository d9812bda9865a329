/*
 * Opens the sockets on which the node accepts connections and works out its default port.
 * BindListenSocket takes one address through conversion, creation, options, bind and listen, and
 * each step that can fail leaves through Refuse, which reports and closes in one place. Only a
 * socket that passed them all enters vhListenSocket, and only then may its address be recorded as
 * our own.
 */
#include "net/listen.h"

#include <cstdint>

#include "chain/params.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/ui_signals.h"
#include "net/localaddr.h"
#include "net/netbase.h"

std::vector<platform::SOCKET> vhListenSocket;

// The cast keeps the low 16 bits: "-port=70000" gives 70000 - 65536 = 4464.
unsigned short GetListenPort() {
    return static_cast<unsigned short>(GetIntOption("-port", fTestNet ? nDefaultPortTest : nDefaultPortMain));
}

namespace {

// Sets the reason, logs it and closes the socket; always false.
bool Refuse(std::string& strError, const std::string& strReason, platform::SOCKET& hSocket) {
    // Callers build strReason first, so the error number in it was read before CloseSocket could
    // change it.
    strError = strReason;
    DebugPrintf("%s\n", strError.c_str());
    platform::CloseSocket(hSocket);
    return false;
}

}  // namespace

bool BindListenSocket(const CService& addrBind, std::string& strError) {
    // Clears what an earlier failure left, so the text is empty after success.
    strError = "";
    platform::SOCKET hSocket = platform::INVALID_SOCKET;
    const std::string strAddr = addrBind.ToString();

    platform::CSockAddr sockaddr;
    if (!ToPlatformAddress(addrBind, sockaddr))
        return Refuse(strError, FormatString("Error: bind address family for %s not supported", strAddr.c_str()), hSocket);

    hSocket = platform::CreateTcpSocket(sockaddr.Family());
    if (hSocket == platform::INVALID_SOCKET)
        return Refuse(strError,
                      FormatString("Error: Couldn't open socket for incoming connections (socket returned error %d)",
                                   platform::GetLastSocketError()),
                      hSocket);
    if (!platform::SetSocketNonBlocking(hSocket, true))
        return Refuse(strError,
                      FormatString("Error: Couldn't set properties on socket for incoming connections (error %d)",
                                   platform::GetLastSocketError()),
                      hSocket);
    // Both are comforts: a listener works without them, so a refusal is not an error.
    platform::SetSocketReuseAddress(hSocket);
    // Has to precede the bind, which is where the two families would otherwise compete for the
    // port.
    if (addrBind.IsIPv6()) platform::SetSocketIPv6Only(hSocket);

    if (!platform::BindSocket(hSocket, sockaddr)) {
        // Saved at once, because the calls that build the message could overwrite the system's
        // last error.
        const int nError = platform::GetLastSocketError();
        if (nError == platform::SOCKET_EADDRINUSE)
            return Refuse(strError,
                          FormatString(Translate("Unable to bind to %s on this computer. Tarmelon is probably already running.").c_str(),
                                       strAddr.c_str()),
                          hSocket);
        // Translated before the values go in, so a translation must keep the same placeholders in
        // the same order.
        return Refuse(strError,
                      FormatString(Translate("Unable to bind to %s on this computer (bind returned error %d, %s)").c_str(),
                                   strAddr.c_str(), nError, platform::SocketErrorText(nError).c_str()),
                      hSocket);
    }
    DebugPrintf("Bound to %s\n", strAddr.c_str());

    if (!platform::ListenSocket(hSocket, platform::MaxListenBacklog()))
        return Refuse(strError,
                      FormatString("Error: Listening for incoming connections failed (listen returned error %d)",
                                   platform::GetLastSocketError()),
                      hSocket);

    // From here the list owns the socket, so it is not closed on return.
    vhListenSocket.push_back(hSocket);
    if (addrBind.IsRoutable() && fDiscover) AddLocal(addrBind, LOCAL_SCORE_BIND);
    return true;
}
