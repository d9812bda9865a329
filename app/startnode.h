#pragma once
// The last steps of start-up: the address file, the disk check, the network and RPC threads,
// the verdict on the collected load errors and the re-offer of the wallet's unconfirmed
// transactions. Main thread; from the network start on, peer and RPC threads run beside it.

#include <string>

// Runs the steps. False when start-up failed: low disk space (the check has shown it and asked
// for the shutdown), or strErrors not empty (shown, after the network and RPC threads were
// started; the shutdown stops them). True when the node runs; the caller then idles.
bool StartNodeThreads(const std::string& strErrors);

// The shutdown's network step. Stops the network and writes "peers.dat" only when that file was
// read or the network was started, so a start-up that failed before (a second process on a
// locked data directory, say) never replaces the address file of the node that runs there.
void StopNodeIfStarted();
