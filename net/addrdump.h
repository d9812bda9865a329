#pragma once
// The address-dump thread "halvane-adrdump": writes the address manager to "peers.dat" when it
// starts and every 100 seconds until the shutdown. The network start creates it with
// CreateDetachedThread(ThreadDumpAddress, nullptr); the network stop calls DumpAddresses once more.

// Writes addrman to "peers.dat" of the network data directory (CPeersFile; a failure is logged
// there and not looked at here) and logs "Flushed <n> addresses to peers.dat  <ms>ms".
void DumpAddresses();

// DumpAddresses at once and then every 100 seconds of GetUnixTime, until fShuttingDown. Counted in
// vnThreadsRunning[THREAD_DUMPADDRESS] while it writes, not while it waits.
void ThreadDumpAddressBody();

// Thread entry (the argument is ignored): the random-depth prologue, the thread name, the body.
// A standard exception is reported as "ThreadDumpAddress()" and passed on, any other passes on
// unreported; logs "ThreadDumpAddress exited" when the body returns.
void ThreadDumpAddress(void* pArg);
