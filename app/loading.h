#pragma once
// The loading steps of start-up: the block index (with the diagnostic printouts that end
// start-up), the main wallet, its registration with the chain and the rescan of the blocks it has
// not seen, and the blocks of -loadblock files. Main thread, before the network threads exist.
//
// Load errors don't stop start-up where they happen: each is appended to strErrors with a line
// feed, and start-up fails at "Done loading" when strErrors is not empty.

#include <string>

class CWallet;

// The node's one wallet: created here, published before the RPC server starts, released by the
// shutdown (ReleaseMainWallet). Null before loading and after the release.
extern CWallet* pwalletMain;

// Starts the script-check pool (one thread per processor but one), then runs the loading steps,
// so that blocks connected while loading already verify on every core. False ends start-up now: a diagnostic option (-loadblockindextest,
// -printblockindex, -printblocktree, -printblock) has logged its output, a stop was requested
// before or during the loading (logged "Shutdown requested. Exiting.\n"; nothing reported),
// the block index database could not be opened or read (shown), or the wallet needs a rewrite
// (shown). True otherwise, load errors included: "Error loading <file>: <reason>".
bool LoadChainAndWallet(std::string& strErrors);

// Logs every indexed block whose hash text begins with strPattern (case-sensitive; an empty
// pattern matches all), each read from disk, then "No blocks matching %s were found\n" when
// none did. Requires cs_main or no other thread.
void PrintBlocksMatching(const std::string& strPattern);

// The shutdown's wallet step: stops handing the wallet to RPC handlers and to the threads they
// started (waiting for those that use it: UnregisterMainWallet), detaches it from the chain and
// deletes it. Nothing without a wallet.
void ReleaseMainWallet();
