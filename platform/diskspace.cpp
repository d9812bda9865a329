/*
 * Asks Boost for a volume's free space unless an override is set, which is one unlocked variable
 * for the whole process.
 */
#include "platform/diskspace.h"

#include <boost/filesystem/operations.hpp>

namespace platform {

namespace {
std::optional<uint64_t> nFreeSpaceOverride;
}

std::optional<uint64_t> GetFreeDiskSpace(const std::string& strPath) {
    if (nFreeSpaceOverride) return nFreeSpaceOverride;
    // With ec passed, a failure is reported there instead of thrown.
    boost::system::error_code ec;
    const boost::filesystem::space_info info = boost::filesystem::space(strPath, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(info.available);
}

void SetFreeDiskSpaceOverride(std::optional<uint64_t> nBytes) { nFreeSpaceOverride = nBytes; }

}  // namespace platform
