/*
 * Passes each CUPnPClient call on to miniupnpc and hands back the library's own result numbers.
 * FindGateway has to run first: it fills the control URL and service type that the address and
 * mapping calls send. The destructor releases what the discovery allocated.
 */
#include "net/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstring>

// The calls below are written against this interface version (upnpDiscover with its TTL,
// UPNP_GetValidIGD without the WAN address buffer).
static_assert(MINIUPNPC_API_VERSION >= 14 && MINIUPNPC_API_VERSION <= 17,
              "miniupnpc interface version not supported");

namespace {

class CMiniUPnPClient : public CUPnPClient {
public:
    // Zeroed, so the pointers inside are null until FindGateway fills them.
    CMiniUPnPClient() {
        std::memset(&urls, 0, sizeof(urls));
        std::memset(&data, 0, sizeof(data));
    }
    ~CMiniUPnPClient() override {
        if (fHaveUrls) FreeUPNPUrls(&urls);
        if (pDevList) freeUPNPDevlist(pDevList);
    }

    int FindGateway(std::string& strLanAddr) override {
        int nError = 0;
        pDevList = upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, &nError);
        char pchLanAddr[64] = {};
        const int nResult = UPNP_GetValidIGD(pDevList, &urls, &data, pchLanAddr, sizeof(pchLanAddr));
        // 0 is the library's answer for no gateway at all, which leaves no URLs for the destructor
        // to free.
        fHaveUrls = nResult != 0;
        strLanAddr = pchLanAddr;
        return nResult;
    }

    int GetExternalIPAddress(std::string& strAddr) override {
        // Zeroed, so strAddr comes out empty when the library writes no address.
        char pchExternalIP[40] = {};
        const int nResult = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, pchExternalIP);
        strAddr = pchExternalIP;
        return nResult;
    }

    int AddPortMapping(const std::string& strPort, const std::string& strLanAddr,
                       const std::string& strDescription) override {
        // The port is the same on both sides: "1234" outside leads to strLanAddr port 1234. The
        // null remote host admits any sender.
        return UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, strPort.c_str(), strPort.c_str(),
                                   strLanAddr.c_str(), strDescription.c_str(), "TCP", nullptr, "0");
    }

    int DeletePortMapping(const std::string& strPort) override {
        return UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, strPort.c_str(), "TCP", nullptr);
    }

    std::string ErrorText(int nCode) override {
        // A std::string can't be built from a null pointer, so a missing text becomes an empty
        // one.
        const char* psz = strupnperror(nCode);
        return psz ? psz : "";
    }

private:
    UPNPDev* pDevList = nullptr;
    UPNPUrls urls;
    IGDdatas data;
    bool fHaveUrls = false;
};

}  // namespace

std::unique_ptr<CUPnPClient> MakeUPnPClient() {
    return std::make_unique<CMiniUPnPClient>();
}
