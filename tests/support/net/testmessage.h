#pragma once
// Used by the net tests and the benchmarks: messages framed as a peer sends them.

#include <string>

#include "core/streams.h"
#include "net/p2pprotocol.h"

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

#include <cstring>

#include "core/clock.h"
#include "platform/socket.h"

namespace testmessage {

// Little-endian bytes of an integer.
template <typename T>
std::string LittleEndian(T n) {
    std::string str(sizeof(T), '\0');
    for (size_t i = 0; i < sizeof(T); i++) str[i] = static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff);
    return str;
}

// 26 bytes: services, the IPv4-mapped address, the port most significant byte first.
inline std::string AddressBytes(uint64_t nServices, const unsigned char (&pchIPv4)[4], unsigned short nPort) {
    return LittleEndian(nServices) + std::string(10, '\0') + "\xff\xff" +
           std::string(reinterpret_cast<const char*>(pchIPv4), 4) + static_cast<char>(nPort >> 8) +
           static_cast<char>(nPort & 0xff);
}

// A "version" written out field by field, as a full node at version 60003 and height 0 sends it
// to 127.0.0.1:nPortYou.
inline std::string VersionMessage(unsigned short nPortYou) {
    const unsigned char pchLoopback[4] = {127, 0, 0, 1};
    const unsigned char pchZero[4] = {0, 0, 0, 0};
    const std::string strAgent = "/scripted:1.0/";
    const std::string strPayload = LittleEndian(int32_t{60003}) + LittleEndian(uint64_t{1}) +
                                   LittleEndian(GetUnixTime()) + AddressBytes(1, pchLoopback, nPortYou) +
                                   AddressBytes(1, pchZero, 0) + LittleEndian(uint64_t{0x5c1e47ed5c1e47edULL}) +
                                   static_cast<char>(strAgent.size()) + strAgent + LittleEndian(int32_t{0});
    return Frame("version", strPayload);
}

// A message as the node sent it; an empty command when none came whole in time or its header
// was not one Frame would write.
struct CReceived {
    std::string strCommand;
    std::string strPayload;
};

inline CReceived Receive(platform::SOCKET hSocket, int64_t nTimeoutMillis = 10'000) {
    char pchHeader[CMessageHeader::HEADER_SIZE];
    if (!platform::RecvAll(hSocket, pchHeader, sizeof(pchHeader), nTimeoutMillis)) return {};
    uint32_t nSize = 0;
    std::memcpy(&nSize, pchHeader + 16, 4);
    if (nSize > 0x02000000) return {};
    std::string strPayload(nSize, '\0');
    if (nSize > 0 && !platform::RecvAll(hSocket, strPayload.data(), nSize, nTimeoutMillis)) return {};
    CReceived msg{std::string(pchHeader + 4, strnlen(pchHeader + 4, 12)), strPayload};
    if (Frame(msg.strCommand, strPayload).substr(0, sizeof(pchHeader)) != std::string(pchHeader, sizeof(pchHeader)))
        return {};
    return msg;
}

// Messages until one with strCommand arrives (returned); the others are skipped.
inline CReceived ReceiveUntil(platform::SOCKET hSocket, const std::string& strCommand) {
    for (;;) {
        CReceived msg = Receive(hSocket);
        if (msg.strCommand.empty() || msg.strCommand == strCommand) return msg;
    }
}

}  // namespace testmessage
