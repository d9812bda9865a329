/*
 * Feeds the address manager from the built-in DNS seeds. The thread entry wraps the body, which
 * walks the seeds one by one: each is either queued as a one-shot connection or resolved, stamped
 * with an invented age and handed to addrman as one batch. The test network skips the seeds
 * altogether.
 */
#include "net/dnsseed.h"

#include <exception>
#include <vector>

#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/random.h"
#include "core/threads.h"
#include "net/addrman.h"
#include "net/netbase.h"
#include "net/outbound.h"
#include "net/p2pprotocol.h"
#include "net/peerlist.h"
#include "net/seeds.h"

namespace {
constexpr int64_t nThreeDays = 3 * 24 * 60 * 60;
constexpr int64_t nFourDays = 4 * 24 * 60 * 60;
}  // namespace

int ThreadDNSAddressSeedBody() {
    DebugPrintf("ThreadDNSAddressSeed started\n");
    int nFound = 0;
    if (!fTestNet) {
        DebugPrintf("Loading addresses from DNS seeds (could take a while)\n");
        for (const CDNSSeed& seed : vDNSSeeds) {
            // Asked anew for each seed. A seed queued here adds nothing to nFound, so a run wholly
            // behind the proxy returns 0.
            if (HasHostNameProxy()) {
                AddOneShot(seed.pszHost);
                continue;
            }
            std::vector<CNetAddr> vIPs;
            std::vector<CPeerAddress> vAdd;
            if (ResolveHost(seed.pszHost, vIPs, 0, fNameLookup)) {
                for (const CNetAddr& ip : vIPs) {
                    CPeerAddress addr(CService(ip, GetDefaultPort()), SERVICE_FULL_NODE);
                    // A DNS answer carries no last-seen time, so one is drawn: 259,200 seconds
                    // (three days) plus 0 to 345,599 more, always short of seven days.
                    addr.nTime = static_cast<uint32_t>(GetUnixTime() - nThreeDays -
                                                       static_cast<int64_t>(GetRandomBelow(nFourDays)));
                    vAdd.push_back(addr);
                    nFound++;
                }
            }
            // Also reached when the lookup failed, then with an empty batch.
            addrman.Add(vAdd, CNetAddr(seed.pszName, fNameLookup), 0);
        }
    }
    DebugPrintf("%d addresses found from DNS seeds\n", nFound);
    return nFound;
}

void ThreadDNSAddressSeed(void*) {
    RunThreadEntry("halvane-dnsseed", &vnThreadsRunning[THREAD_DNSSEED], "ThreadDNSAddressSeed()",
                   ThreadDNSAddressSeedBody);
    DebugPrintf("ThreadDNSAddressSeed exited\n");
}
