#pragma once
// The mining status and control commands (getgenerate, setgenerate, gethashespersec,
// getmininginfo, getnetworkhashps, getdifficulty) and the network hash-rate estimate.

#include <cstdint>

// The hashes per second of the whole network over the last nLookup blocks of the best chain:
// the tip's difficulty times 2^32 over the mean block time of that window. nLookup 0 or below
// means since the last multiple of 2016 blocks (height % 2016 + 1 blocks); a window longer than
// the chain is cut to the tip's height. A tip earlier than the window's start gives a negative
// rate. 0 without a tip, for a window of no blocks or no time, and whenever the estimate is not a
// finite number within the 64-bit range. Requires cs_main.
int64_t GetNetworkHashPS(int nLookup);
