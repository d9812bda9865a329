#pragma once
// How the layers below app/ ask the node to shut down. The shutdown routine lives in app/, above
// them all, so app/ installs its starter here at start-up (InstallShutdownHooks in app/shutdown.h);
// the chain's low-disk check, the message thread, the `stop` and "encryptwallet" commands and the
// RPC listener call RequestShutdown.

#include <functional>

// Starts the shutdown on a thread of its own and returns at once: true when it was started,
// false when the thread could not be created (the starter has logged why; the node runs on).
using ShutdownStarter = std::function<bool()>;

// Installs the starter; an empty one removes it. Any thread.
void SetShutdownStarter(ShutdownStarter fnStarter);

// Installs a starter that can't fail (RequestShutdown then answers true); empty removes it.
void SetShutdownRequestHandler(std::function<void()> fnHandler);

// Why the node is asked to stop. A fault is a condition the node can't run on with (a disk too
// full to write to, wallet keys left in the clear): the process then ends with exit code 1, so a
// service manager can tell it from an orderly stop.
enum class ShutdownCause { Requested, Fault };

// Records a fault (it is never forgotten in the run), then runs the installed starter and returns
// its answer. Without a starter, only sets fShuttingDown (every thread loop obeys it) and returns
// true. Any thread; the starter runs without a lock held here.
bool RequestShutdown(ShutdownCause cause = ShutdownCause::Requested);

// Whether some request named a fault. Any thread; the shutdown routine reads it for the exit code.
bool IsShutdownForFault();
// For tests: forgets a recorded fault.
void ClearShutdownFaultForTest();
