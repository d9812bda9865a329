#pragma once
// The port-mapping thread "halvane-UPnP": finds the Internet gateway of the local network, takes
// its external address as an own address (with fDiscover), maps the listening port to this
// computer, renews the mapping every 20 minutes and removes it when the node stops or UPnP is
// switched off. Every failure is logged and tolerated.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CUPnPClient;

// UPnP mapping wanted ("-upnp"); start-up writes it before the network starts. The thread reads
// it at every step and ends, removing its mapping, once it is cleared.
extern std::atomic<bool> fUseUPnP;

// One step of the thread's life, 2 seconds of GetUnixTime; the mapping is renewed every 600 steps.
inline constexpr int64_t nMapPortStepSeconds = 2;
inline constexpr int64_t nMapPortRenewSteps = 600;

// The thread's work with a given client: "ThreadMapPort started", discovery, the external
// address, the mapping ("UPnP Port Mapping successful." or "AddPortMapping(<port>, <port>,
// <lan>) failed with code <n> (<text>)"), its renewal, and its removal ("UPNP_DeletePortMapping()
// returned : <n>") at the end. Without a connected gateway ("No valid UPnP IGDs found") it idles
// until the shutdown or fUseUPnP is cleared. Returns then.
void ThreadMapPortBody(CUPnPClient& client);

// Thread entry (argument ignored): the random-depth prologue, the name "halvane-UPnP", the
// THREAD_MAPPORT slot raised around the body (run with the client of MakeUPnPClient) and
// "ThreadMapPort exited"; an exception is reported as "ThreadMapPort()" and passed on.
void ThreadMapPort(void* pArg);

// Starts ThreadMapPort when fUseUPnP is set and none runs (its THREAD_MAPPORT slot is 0); a thread
// that can't be made is logged "Error: ThreadMapPort(ThreadMapPort) failed".
void StartMapPort();

// For tests only: makes the client the thread entry uses instead of the library's; empty restores.
void SetUPnPClientFactoryForTests(std::function<std::unique_ptr<CUPnPClient>()> factory);
