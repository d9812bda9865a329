#pragma once
// The built-in miner: SetGeneration switches mining on or off and starts one miner thread per
// processor (fewer under "-genproclimit"). Each thread builds a block template, searches nonces
// with the scrypt hash at the lowest thread priority, hands a solved block to CheckMinedBlock and
// rebuilds its template when the tip, the memory pool or the nonce range calls for it. The threads
// meter their common hash rate in dHashesPerSec.
//
// The running miners are counted in the network's miner-thread slot (CChainNetwork::
// MinerThreadCount), which the shutdown waits on. Miners hash without any chain lock and read
// the flags, the tip, nUpdateCounter and the peer count lock-free.

#include <atomic>
#include <cstdint>

class CBlock;
class CKeyPoolWallet;
class uint256;

// Mining is on; every miner thread ends soon after it turns false.
extern std::atomic<bool> fGenerate;
// "-genproclimit" at the last SetGeneration; -1 means no limit. fGenProcLimit: it is not -1.
extern std::atomic<int> nGenProcLimit;
extern std::atomic<bool> fGenProcLimit;
// Hashes per second of all miners together over the last window of more than 4 seconds; 0 when
// no miner runs.
extern std::atomic<double> dHashesPerSec;
// Start of the current meter window in milliseconds since 1970; 0 while none is open.
extern std::atomic<int64_t> nHashMeterStart;

// Sets fGenerate and reads "-genproclimit" (0 switches mining off). With fGenerateIn starts the
// miners that are missing up to the processor count or the limit, logging "%d processors\n" and
// "Starting %d HalvaneMiner threads\n" (the number may be 0 or negative: nothing is started), each
// on pwallet (whose key pool pays the coinbases and which counts peer requests for found blocks;
// it must outlive the miners). Switching off stops nothing directly: the miners see fGenerate and
// end. A thread that can't be created is logged and the others are still tried. Any thread.
void SetGeneration(bool fGenerateIn, CKeyPoolWallet* pwallet);

// Entry routine of a miner thread (parg: the CKeyPoolWallet). Its slot in the miner-thread count
// is taken by the starter before the thread starts (so a SetGeneration right after another sees
// it) and given back here. Runs HalvaneMiner; after a normal end closes the meter window, sets
// dHashesPerSec to 0 when it was the last miner and logs "ThreadHalvaneMiner exiting, %d threads
// remaining\n". An exception is reported as from "ThreadHalvaneMiner()" and passed on, which
// ends the process.
void ThreadHalvaneMiner(void* parg);

// The miner loop on the calling thread: at the lowest priority, named "halvane-miner", with one
// reserved key on pwallet. Waits in 1-second steps while there are no peers or the chain is still
// downloading; returns on shutdown, when mining is switched off, or when more miners run than the
// limit allows. The reserved key goes back to the pool at the end unless the node shuts down.
void HalvaneMiner(CKeyPoolWallet* pwallet);

// One round of the nonce search, the hot loop of the miner: hashes block's header from
// block.nNonce upwards until a hash is at most hashTarget or the nonce's low 8 bits come round to
// 0 (256 nonces from a round's start). The nonces of a round share many-lane hash calls
// (ScryptHashBytesMany), yet they are tried in order and the round ends where a one-at-a-time
// search would.
// True with block.nNonce the nonce that met the target; false with block.nNonce the next nonce
// to try. nHashesDone grows by one for every nonce that failed. pScratchpad: at least
// ScryptManyScratchpadSize() bytes, reused for every hash. Allocates nothing.
bool ScanNonceRound(CBlock& block, const uint256& hashTarget, void* pScratchpad, int64_t& nHashesDone);

// Adds one round's failed hashes to the meter: opens a window when none is open (the round's
// hashes then don't count), and once the window is more than 4 seconds old sets dHashesPerSec
// from it and starts the next; then, at most every 30 minutes, logs "%s " with the UTC time as
// "%x %H:%M" and "hashmeter %3d CPUs %6.0f khash/s\n". Any number of miners at once.
void UpdateHashMeter(int64_t nHashesDone);
