#pragma once
// Process-wide run flags shared by every subsystem.

#include <atomic>

// The test-network switch, from "-testnet". Written by start-up before any other thread runs and
// only read afterwards.
extern bool fTestNet;

// The node accepts no connections (-listen off). Written by start-up before any other thread runs
// and only read afterwards.
extern bool fNoListen;

// Set by the shutdown routine (and again when the network stops); every thread loop ends when it
// sees it. Read from all threads.
extern std::atomic<bool> fShuttingDown;

// Set by the termination-signal handler (lock-free, so safe there); the message thread starts the
// shutdown when it sees it.
extern std::atomic<bool> fStopRequested;
