/*
 * Asks the local gateway to forward the listening port to this computer and withdraws the request
 * at the end. StartMapPort launches ThreadMapPort, which obtains a client and hands it to
 * ThreadMapPortBody; that function finds the gateway, offers the external address to AddLocal,
 * maps the port and then loops in timed steps. Both of its loops depend on KeepMapping, so
 * clearing fUseUPnP or setting fShuttingDown ends them.
 */
#include "net/mapport.h"

#include <exception>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/threads.h"
#include "core/version.h"
#include "net/listen.h"
#include "net/localaddr.h"
#include "net/peerlist.h"
#include "net/upnp.h"
#include "platform/thread.h"

std::atomic<bool> fUseUPnP{true};

namespace {

constexpr int64_t nWaitStepMillis = 50;

std::mutex csFactoryForTests;
std::function<std::unique_ptr<CUPnPClient>()> factoryForTests;

bool KeepMapping() {
    return !fShuttingDown && fUseUPnP;
}

// Waits until GetUnixTime reaches nUntil; false as soon as the mapping is no longer wanted.
bool WaitWhileWanted(int64_t nUntil) {
    // The wish is tested before the time, so a stop wins even when the deadline has already
    // passed. Sleeping in 50 ms pieces keeps the reaction to a stop short.
    while (KeepMapping()) {
        if (GetUnixTime() >= nUntil) return true;
        platform::SleepMillis(nWaitStepMillis);
    }
    return false;
}

void MapPort(CUPnPClient& client, const std::string& strPort, const std::string& strLanAddr) {
    const int nResult = client.AddPortMapping(strPort, strLanAddr, "Tarmelon " + GetBuildVersion());
    // A failure is only logged; the next renewal tries again.
    if (nResult != 0)
        DebugPrintf("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", strPort.c_str(), strPort.c_str(),
                    strLanAddr.c_str(), nResult, client.ErrorText(nResult).c_str());
    else
        DebugPrintf("UPnP Port Mapping successful.\n");
}

}  // namespace

void ThreadMapPortBody(CUPnPClient& client) {
    DebugPrintf("ThreadMapPort started\n");
    const std::string strPort = FormatString("%d", GetListenPort());
    std::string strLanAddr;
    const int nGateway = client.FindGateway(strLanAddr);
    int64_t nTime = GetUnixTime();
    if (nGateway != 1) {
        DebugPrintf("No valid UPnP IGDs found\n");
        // The deadline advances from its previous value, not from the wake-up time, so delays
        // don't add up. After a forward clock jump, overdue steps return at once until the loop
        // has caught up.
        while (WaitWhileWanted(nTime += nMapPortStepSeconds)) {
        }
        return;
    }

    if (fDiscover) {
        std::string strExternalIP;
        const int nResult = client.GetExternalIPAddress(strExternalIP);
        if (nResult != 0) {
            DebugPrintf("UPnP: GetExternalIPAddress() returned %d\n", nResult);
        } else if (strExternalIP.empty()) {
            DebugPrintf("UPnP: GetExternalIPAddress failed.\n");
        } else {
            DebugPrintf("UPnP: ExternalIPAddress = %s\n", strExternalIP.c_str());
            // The result is ignored: a gateway behind another private network reports an
            // unroutable address, which AddLocal refuses, and the mapping still goes ahead.
            AddLocal(CNetAddr(strExternalIP, false), LOCAL_SCORE_UPNP);
        }
    }

    MapPort(client, strPort, strLanAddr);
    // Counting from 1 avoids a renewal right after the first mapping. Step 600 comes after 599
    // waits, 1,198 seconds in; later renewals are 1,200 seconds apart.
    for (int64_t i = 1;; i++) {
        if (!KeepMapping()) {
            const int nResult = client.DeletePortMapping(strPort);
            DebugPrintf("UPNP_DeletePortMapping() returned : %d\n", nResult);
            return;
        }
        if (i % nMapPortRenewSteps == 0) MapPort(client, strPort, strLanAddr);
        // The result can be dropped because the loop head tests KeepMapping again and holds the
        // only removal.
        WaitWhileWanted(nTime += nMapPortStepSeconds);
    }
}

void ThreadMapPort(void*) {
    RunThreadEntry("halvane-UPnP", &vnThreadsRunning[THREAD_MAPPORT], "ThreadMapPort()", [] {
        std::unique_ptr<CUPnPClient> pClient;
        {
            std::lock_guard<std::mutex> lock(csFactoryForTests);
            // Runs under the mutex, so a test factory must not call SetUPnPClientFactoryForTests
            // itself.
            pClient = factoryForTests ? factoryForTests() : MakeUPnPClient();
        }
        ThreadMapPortBody(*pClient);
    });
    DebugPrintf("ThreadMapPort exited\n");
}

void StartMapPort() {
    if (!fUseUPnP || vnThreadsRunning[THREAD_MAPPORT] >= 1) return;
    if (!CreateDetachedThread(ThreadMapPort, nullptr)) DebugPrintf("Error: ThreadMapPort(ThreadMapPort) failed\n");
}

void SetUPnPClientFactoryForTests(std::function<std::unique_ptr<CUPnPClient>()> factory) {
    std::lock_guard<std::mutex> lock(csFactoryForTests);
    factoryForTests = std::move(factory);
}
