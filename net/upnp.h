#pragma once
// A thin wrapper over the UPnP client library, so that the port-mapping logic can be driven by a
// stand-in gateway in tests and never reaches the real discovery there. One object serves one
// mapping thread and owns the library's device list, URLs and gateway data.

#include <memory>
#include <string>

class CUPnPClient {
public:
    virtual ~CUPnPClient() = default;

    // Discovers gateways (2 seconds) and looks for a valid one: the library's result (1: a
    // connected gateway, strLanAddr then this computer's address on its network).
    virtual int FindGateway(std::string& strLanAddr) = 0;
    // The gateway's external address; 0 on success (strAddr may still be empty).
    virtual int GetExternalIPAddress(std::string& strAddr) = 0;
    // Maps the TCP port to strLanAddr for good (lease "0"); 0 on success, else an error code.
    virtual int AddPortMapping(const std::string& strPort, const std::string& strLanAddr,
                               const std::string& strDescription) = 0;
    // Removes the TCP mapping of the port; the library's result.
    virtual int DeletePortMapping(const std::string& strPort) = 0;
    // The library's text for an error code.
    virtual std::string ErrorText(int nCode) = 0;
};

// The client over the miniupnpc library.
std::unique_ptr<CUPnPClient> MakeUPnPClient();
