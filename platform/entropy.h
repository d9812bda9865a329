#pragma once
// Entropy sources of the host operating system that feed the node's random generator. Nothing
// here is secret or complete on its own; callers mix it into the generator and wipe it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// A 64-bit monotonic reading in nanoseconds, changing faster than any caller can ask.
int64_t GetPerformanceCounter();

// Fills the front of buffer with the current contents of a few fast-changing system statistics
// (processor and memory counters, this process's own counters), at most buffer.size() bytes in
// all; a file that does not fit is cut off. Returns the number of bytes filled; 0 when nothing
// could be read.
size_t ReadPerformanceData(std::span<unsigned char> buffer);

}  // namespace platform
