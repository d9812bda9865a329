#pragma once
// The network-adjusted clock: peers report their time in their "version" messages, and the
// median of the differences to the local clock becomes nTimeOffset (core/clock.h) while it is
// small. When the peers agree among themselves but not with the local clock, the user is warned
// once.
//
// This lives with the network rather than with the clock because it keys its samples by peer
// address; the clock itself only reads the resulting offset.

#include <cstddef>
#include <cstdint>
#include <set>

#include "core/median.h"
#include "core/sync.h"
#include "net/netaddr.h"

// Values the window holds, the initial 0 included.
inline constexpr size_t TIME_SAMPLE_WINDOW = 200;
// A median farther than this from the local clock (seconds, either way) is not adopted.
inline constexpr int64_t MAX_TIME_OFFSET = 2099;
// A sample this close to the local clock (and not 0) shows that the local clock agrees with some
// peer, so the clock warning is held back.
inline constexpr int64_t MAX_AGREEING_SAMPLE = 299;
// Addresses remembered as having given their sample. The window freezes long before; the bound
// keeps a stream of new addresses from growing the set without end.
inline constexpr size_t MAX_TIME_SAMPLE_ADDRESSES = 5000;

// The state behind AddTimeSample: the window of clock differences (starting with one 0), the
// addresses whose sample was taken, and the warned flag. Guarded by its own lock; the network
// calls it on the message thread with cs_main held. Tests use instances of their own.
class CTimeOffsetSamples {
public:
    CTimeOffsetSamples();
    CTimeOffsetSamples(const CTimeOffsetSamples&) = delete;
    CTimeOffsetSamples& operator=(const CTimeOffsetSamples&) = delete;

    // Takes the difference nPeerTime - GetUnixTime() as the sample of addr, once per address
    // (and only while fewer than MAX_TIME_SAMPLE_ADDRESSES are known); at odd window counts from
    // 5 on, sets nTimeOffset to the median when it is within MAX_TIME_OFFSET, otherwise to 0,
    // with the one-time clock warning when no peer agrees with the local clock.
    void Add(const CNetAddr& addr, int64_t nPeerTime);

    size_t CountAddresses() const;
    size_t CountSamples() const;

private:
    mutable CRecursiveMutex cs_samples;
    CRunningMedian window;
    std::set<CNetAddr> setAddresses;
    bool fWarned;
};

// The node's samples: called by the peer message processing for each "version" message with
// the sender's address and the time it sent.
void AddTimeSample(const CNetAddr& addr, int64_t nPeerTime);
