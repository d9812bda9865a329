/*
 * Reads the monotonic clock and a fixed list of /proc files, packed one after another into the
 * caller's buffer.
 */
#include "platform/entropy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {

int64_t GetPerformanceCounter() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 5 ns give 2000000005; the cast comes first so that the product is 64-bit.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

size_t ReadPerformanceData(std::span<unsigned char> buffer) {
    static const char* const vpszFiles[] = {"/proc/stat", "/proc/meminfo", "/proc/self/stat",
                                            "/proc/diskstats", "/proc/interrupts"};
    size_t nFilled = 0;
    for (const char* pszFile : vpszFiles) {
        if (nFilled == buffer.size()) break;
        const int fd = open(pszFile, O_RDONLY | O_CLOEXEC);
        // An unreadable file is skipped and leaves no gap in the buffer.
        if (fd < 0) continue;
        // /proc files are produced as they are read: loop until the end or the buffer is full.
        while (nFilled < buffer.size()) {
            const ssize_t n = read(fd, buffer.data() + nFilled, buffer.size() - nFilled);
            if (n < 0 && errno == EINTR) continue;
            // End of file or an error ends this file only; bytes already read still count.
            if (n <= 0) break;
            nFilled += static_cast<size_t>(n);
        }
        close(fd);
    }
    return nFilled;
}

}  // namespace platform
