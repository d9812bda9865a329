#pragma once
// The node's clocks. Every reading of wall-clock time goes through here, so tests can step time
// with the override instead of sleeping.

#include <cstdint>

// Seconds since 1970 (UTC): the override time when one is set, otherwise the system clock.
int64_t GetUnixTime();

// Milliseconds since 1970 (UTC) from the system clock; for durations and rates. Unaffected by
// the override.
int64_t GetUnixTimeMillis();

// Sets the override time in seconds since 1970; 0 removes it. For tests; not an option.
void SetOverrideTime(int64_t nTime);
