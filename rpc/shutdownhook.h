#pragma once
// How the RPC layer asks the node to shut down. The shutdown routine lives in app/, above rpc/,
// so app/ installs its starter here at start-up (InstallShutdownHooks in app/shutdown.h); the
// `stop` command and the RPC listener call RequestNodeShutdown.

// Starts the shutdown on a thread of its own and returns at once: true when it was started,
// false when the thread could not be created (the starter has logged why; the node runs on).
using ShutdownStarter = bool (*)();

// Installs the starter; nullptr removes it. Any thread.
void SetShutdownStarter(ShutdownStarter pfnStarter);

// Runs the installed starter and returns its answer. Without one, only sets fShuttingDown (every
// thread loop obeys it) and returns true.
bool RequestNodeShutdown();
