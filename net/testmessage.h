#pragma once
// For the network's unit tests only: messages framed as a peer sends them.

#include <string>

#include "core/streams.h"
#include "net/protocol.h"

namespace testmessage {

// Header (current start bytes, command, size, checksum) and payload; fBadChecksum flips the
// checksum's first byte.
inline std::string Frame(const std::string& strCommand, const std::string& strPayload,
                         bool fBadChecksum = false) {
    CMessageHeader hdr(strCommand.c_str(), static_cast<uint32_t>(strPayload.size()));
    hdr.nChecksum = MessageChecksum(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(strPayload.data()), strPayload.size()));
    if (fBadChecksum) hdr.nChecksum ^= 0xff;
    CDataStream ss(SERIAL_NETWORK, PEER_VERSION_MIN);
    ss << hdr;
    return ss.str() + strPayload;
}

}  // namespace testmessage
