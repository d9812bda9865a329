#pragma once
// Free space on the volume of a folder, as the file system reports it to this process.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The bytes available to an unprivileged writer on the volume that holds strPath (an existing
// file or folder); nullopt when the system can't tell (a missing path, an unreadable volume).
// While an override is set it is returned instead, whatever the path.
std::optional<uint64_t> GetFreeDiskSpace(const std::string& strPath);

// Makes GetFreeDiskSpace report nBytes (nullopt: the real figure again). For tests, so that
// thresholds can be checked to the byte. Set it only while no other thread asks.
void SetFreeDiskSpaceOverride(std::optional<uint64_t> nBytes);

}  // namespace platform
