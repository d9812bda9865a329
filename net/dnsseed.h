#pragma once
// The DNS seed thread "halvane-dnsseed": once per run turns the built-in seed hosts into
// addresses for addrman, or, behind a host-name proxy, queues them as one-shot connections.

// "ThreadDNSAddressSeed started", then (main network only) each seed resolved (lookups only with
// fNameLookup) into addresses of the default port, between three and seven days old, added as a
// batch from the seed's name; ends with "<n> addresses found from DNS seeds". Returns the count.
int ThreadDNSAddressSeedBody();

// Thread entry (argument ignored): the random-depth prologue, the name "halvane-dnsseed", the
// THREAD_DNSSEED slot raised around the body, "ThreadDNSAddressSeed exited". A standard exception
// is reported as "ThreadDNSAddressSeed()" and passed on, any other passes on unreported.
void ThreadDNSAddressSeed(void* pArg);
