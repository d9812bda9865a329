#pragma once
// The node's clocks. Every reading of wall-clock time goes through here, so tests can step time
// with the override instead of sleeping.
//
// Time is whole seconds since 1970 (UTC) in 64 bits. The local clock (GetUnixTime) serves the log
// and the node's own timers; the adjusted time (GetNetworkTime) adds the median clock difference
// that peers reported and serves wherever a time is compared with other nodes' times or stored
// for them. The offset is maintained by AddTimeSample (net/timedata.h).

#include <atomic>
#include <cstdint>

// Seconds since 1970 (UTC): the override time when one is set, otherwise the system clock.
int64_t GetUnixTime();

// GetUnixTime() plus nTimeOffset. Any thread, no lock.
int64_t GetNetworkTime();

// Microseconds since 1970 (UTC): the override time in whole seconds when one is set, otherwise
// the system clock. For schedules kept finer than a second that tests must be able to step.
int64_t GetUnixTimeMicros();

// Milliseconds since 1970 (UTC) from the system clock; for durations and rates. Unaffected by
// the override.
int64_t GetUnixTimeMillis();

// Waits until GetUnixTime() reaches nUntil or fShuttingDown is set, looking every 50 ms. The long
// sleeps of the node's threads go through here, so tests step them with the override time.
// True when the time came, false when the shutdown ended the wait.
bool SleepUntil(int64_t nUntil);

// Sets the override time in seconds since 1970; 0 removes it. For tests; not an option.
void SetOverrideTime(int64_t nTime);

// Seconds added to the local clock for the adjusted time; 0 at start. Written only by the clock
// samples of peers, read from every thread as one whole value.
extern std::atomic<int64_t> nTimeOffset;
