/*
 * Turns the network options into the state the network code reads: limits, proxies, listening
 * sockets, own addresses and one-shot peers. ApplyNetworkSettings runs the helpers in a fixed
 * order, since the limits set first decide which proxies and sockets follow, and -dns must be read
 * before -externalip values are looked up. The first helper that returns false ends the run; what
 * earlier steps set stays set.
 */
#include "app/netsettings.h"

#include <string>
#include <vector>

#include "app/settings.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/ui_signals.h"
#include "net/listen.h"
#include "net/localaddr.h"
#include "net/netaddr.h"
#include "net/netbase.h"
#include "net/mapport.h"
#include "net/outbound.h"

namespace {

constexpr int DEFAULT_PROXY_PORT = 9050;

// Translates before filling in the value, so a translation must keep the single %s. Returns
// ShowInitError's false, which callers pass on as their own result.
bool ShowInitErrorWith(const char* pszFormat, const std::string& strValue) {
    return ShowInitError(FormatString(Translate(pszFormat).c_str(), strValue.c_str()));
}

bool LimitNetworks() {
    if (!HasOption("-onlynet")) return true;
    bool vfNamed[NET_MAX] = {};
    for (const std::string& strNet : GetOptionList("-onlynet")) {
        const Network net = ParseNetworkName(strNet);
        if (net == NET_UNROUTABLE) return ShowInitErrorWith("Unknown network specified in -onlynet: '%s'", strNet);
        vfNamed[net] = true;
    }
    // Runs only after every name was recognised; a name given twice just sets its flag again.
    for (int n = 0; n < NET_MAX; n++) {
        if (!vfNamed[n]) SetNetLimited(static_cast<Network>(n), true);
    }
    return true;
}

// -proxy for IPv4, and with SOCKS 5 for IPv6 and host names; -tor (or the proxy) for Tor.
bool SetProxies(int nSocksVersion) {
    CService addrProxy;
    bool fProxy = false;
    if (HasOption("-proxy")) {
        const std::string strProxy = GetOption("-proxy", "");
        addrProxy = CService(strProxy, DEFAULT_PROXY_PORT, false);
        if (!addrProxy.IsValid()) return ShowInitErrorWith("Invalid -proxy address: '%s'", strProxy);
        if (!IsNetLimited(NET_IPV4)) SetNetworkProxy(NET_IPV4, addrProxy, nSocksVersion);
        // SOCKS 4 carries only IPv4 addresses, so it can serve neither IPv6 nor host names given
        // as such.
        if (nSocksVersion > 4) {
            if (!IsNetLimited(NET_IPV6)) SetNetworkProxy(NET_IPV6, addrProxy, nSocksVersion);
            SetHostNameProxy(addrProxy, nSocksVersion);
        }
        fProxy = true;
    }

    const bool fTorGiven = HasOption("-tor");
    const std::string strTor = GetOption("-tor", "");
    if ((fTorGiven && strTor == "0") || !(fProxy || fTorGiven)) return true;
    // A proxy reused here was already checked above, so a failure can only come from -tor.
    const CService addrTor = fTorGiven ? CService(strTor, DEFAULT_PROXY_PORT, false) : addrProxy;
    if (!addrTor.IsValid()) return ShowInitErrorWith("Invalid -tor address: '%s'", strTor);
    // Tor gets version 5 even under -socks=4.
    SetNetworkProxy(NET_TOR, addrTor, 5);
    SetNetReachable(NET_TOR);
    return true;
}

bool Listen() {
    bool fBound = false;
    if (HasOption("-bind")) {
        for (const std::string& strBind : GetOptionList("-bind")) {
            CService addrBind;
            if (!ResolveService(strBind, addrBind, GetListenPort(), false))
                return ShowInitErrorWith("Cannot resolve -bind address: '%s'", strBind);
            // The |= still calls BindAddress after an earlier success, so one bound address is
            // enough but the others are tried too.
            fBound |= BindAddress(addrBind, true);
        }
    } else {
        // The default address is the IPv6 any-address, all zero.
        if (!IsNetLimited(NET_IPV6)) fBound = BindAddress(CService(CNetAddr(), GetListenPort()), false);
        // With IPv6 bound, an IPv4 failure stays silent; without it, the error is shown before the
        // general message below.
        if (!IsNetLimited(NET_IPV4)) fBound |= BindAddress(CService("0.0.0.0", GetListenPort()), !fBound);
    }
    if (!fBound) return ShowInitError(Translate("Failed to listen on any port. Use -listen=0 if you want this."));
    return true;
}

bool AddExternalAddresses() {
    for (const std::string& strAddr : GetOptionList("-externalip")) {
        const CService addrLocal(strAddr, GetListenPort(), fNameLookup);
        if (!addrLocal.IsValid()) return ShowInitErrorWith("Cannot resolve -externalip address: '%s'", strAddr);
        AddLocal(CService(strAddr, GetListenPort(), fNameLookup), LOCAL_SCORE_MANUAL);
    }
    return true;
}

}  // namespace

bool BindAddress(const CService& addrBind, bool fReportErrors) {
    if (IsNetLimited(addrBind)) return false;
    std::string strError;
    if (BindListenSocket(addrBind, strError)) return true;
    if (fReportErrors) ShowInitError(strError);
    return false;
}

bool ApplyNetworkSettings() {
    const int nSocksVersion = static_cast<int32_t>(GetIntOption("-socks", 5));
    if (nSocksVersion != 4 && nSocksVersion != 5)
        return ShowInitError(
            FormatString(Translate("Unknown -socks proxy version requested: %i").c_str(), nSocksVersion));
    if (!LimitNetworks()) return false;
    if (!SetProxies(nSocksVersion)) return false;

    fNoListen = !GetBoolOption("-listen", true);
    fDiscover = GetBoolOption("-discover", true);
    fNameLookup = GetBoolOption("-dns", true);
    fUseUPnP = GetBoolOption("-upnp", true);
    if (!fNoListen && !Listen()) return false;
    if (!AddExternalAddresses()) return false;
    for (const std::string& strSeed : GetOptionList("-seednode")) AddOneShot(strSeed);
    return true;
}
