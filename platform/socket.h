#pragma once
// Sockets of the host operating system, as far as the network's value types and peer objects
// need them: the handle type with its invalid value, closing, and the numeric text of an
// address. Nothing here logs.

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// A socket handle. The invalid value has all bits set, as on the platforms this node came from.
using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// Closes the socket when it is valid and sets it to INVALID_SOCKET in any case. True when a valid
// socket was closed without error.
bool CloseSocket(SOCKET& hSocket);

// The address of a socket address structure (IPv4 or IPv6, nLength bytes) as the system writes
// it in digits, without any name lookup ("203.0.113.5", "2001:db8::1"). nullopt when the system
// can't format it.
std::optional<std::string> FormatNumericHost(const void* pSockAddr, size_t nLength);

}  // namespace platform
