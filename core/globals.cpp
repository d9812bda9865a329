/*
 * Defines the process-wide run flags, which are all false at program start.
 */
#include "core/globals.h"

bool fTestNet = false;
bool fNoListen = false;
std::atomic<bool> fShuttingDown{false};
std::atomic<bool> fStopRequested{false};

static_assert(std::atomic<bool>::is_always_lock_free, "fStopRequested is written by a signal handler");
