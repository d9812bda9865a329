#pragma once
// The value types of the peer-to-peer wire protocol: the 24-byte header in front of every
// message, a peer's endpoint with its services and last-seen time, and an inventory item.
// Plain values: copyable, no locks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/serialize.h"
#include "core/uint256.h"
#include "net/netaddr.h"

// Byte offset of nChecksum inside a serialized header.
inline constexpr size_t CHECKSUM_OFFSET = 20;

// Services bit: the node keeps and serves the full block chain.
inline constexpr uint64_t SERVICE_FULL_NODE = 1;

// Peer protocol versions. PEER_VERSION_MIN is the lowest accepted and the version every new
// peer's streams start with; from PEER_VERSION_ADDR_TIME on, addresses on the wire carry their
// time; a peer above PEER_VERSION_PING_NONCE gets a nonce in "ping".
inline constexpr int PEER_VERSION_MIN = 209;
inline constexpr int PEER_VERSION_ADDR_TIME = 31402;
inline constexpr int PEER_VERSION_PING_NONCE = 60000;

// The header of a message, the same 24 bytes in memory and on the wire (integers little-endian):
// the network's start bytes, the command name padded with zeros (a 12-character name has no
// terminating zero), the payload size and the first four bytes of the payload's double SHA-256.
class CMessageHeader {
public:
    static constexpr size_t MESSAGE_START_SIZE = 4;
    static constexpr size_t COMMAND_SIZE = 12;
    static constexpr size_t HEADER_SIZE = MESSAGE_START_SIZE + COMMAND_SIZE + 4 + 4;

    // Current start bytes, a command of a zero byte followed by 1 and size 0xFFFFFFFF: never
    // valid, so a header that was not read or built is never taken for one.
    CMessageHeader();
    // Current start bytes; the command copied as by a bounded string copy of 12 bytes (a longer
    // name is cut); checksum 0.
    CMessageHeader(const char* pszCommand, uint32_t nMessageSizeIn);

    // All 12 bytes when the last one is not zero; otherwise the bytes before the first zero.
    std::string GetCommand() const;

    // The start bytes are the current network's, the command is printable ASCII (0x20..0x7E)
    // up to its first zero and only zeros after it, and the size is at most MAX_SIZE. Only an
    // oversized size is logged.
    bool IsValid() const;

    SERIALIZE_METHODS(CMessageHeader, obj, ser) {
        ser(obj.pchMessageStart, obj.pchCommand, obj.nMessageSize, obj.nChecksum);
    }

    unsigned char pchMessageStart[MESSAGE_START_SIZE];
    // Bytes of text; unsigned so that the raw-byte serialization and the range test apply as is.
    unsigned char pchCommand[COMMAND_SIZE];
    uint32_t nMessageSize;
    uint32_t nChecksum;
};

// The header's checksum of a payload: the first four bytes of its double SHA-256 (of the empty
// string for an empty payload) read as a little-endian u32, so that the checksum bytes on the
// wire are the first four hash bytes.
uint32_t MessageChecksum(std::span<const unsigned char> vchPayload);

// An endpoint as exchanged in "addr" and "version" and kept by the address manager.
// Serialized: on disk the stream version (int32) and nTime; on the network nTime only from
// PEER_VERSION_ADDR_TIME on and never for hashing; then nServices, the 16 address bytes and
// the port, most significant byte first. So 26 bytes on an old network stream, 30 on a current
// one and 34 on disk. nLastTry is never serialized.
class CPeerAddress : public CService {
public:
    CPeerAddress() { Init(); }
    CPeerAddress(const CService& service, uint64_t nServicesIn) : CService(service) {
        Init();
        nServices = nServicesIn;
    }

    // Services SERVICE_FULL_NODE, time 100000000, never tried.
    void Init() {
        nServices = SERVICE_FULL_NODE;
        nTime = 100000000;
        nLastTry = 0;
    }

    SERIALIZE_METHODS(CPeerAddress, obj, ser) {
        if constexpr (SerAction::fRead) obj.Init();
        if (ser.nSerialType & SERIAL_DISK) {
            int32_t nVersion = ser.nSerialVersion;
            ser(nVersion);
        }
        if ((ser.nSerialType & SERIAL_DISK) ||
            (ser.nSerialVersion >= PEER_VERSION_ADDR_TIME && !(ser.nSerialType & SERIAL_HASH)))
            ser(obj.nTime);
        ser(obj.nServices, AsBase<CService>(obj));
    }

    uint64_t nServices;
    uint32_t nTime;
    // In memory only: when we last tried to connect.
    int64_t nLastTry;
};

// Inventory types and their command names.
enum : int32_t {
    INV_TX = 1,
    INV_BLOCK = 2,
};

// An inventory item: a transaction or block named by its hash, as in "inv" and "getdata".
// Serialized as the type (int32) and the 32 hash bytes. Ordered by type (signed), then by hash
// as a 256-bit number; that order keys the known-inventory sets and the relay map.
class CInv {
public:
    CInv() : type(0) {}
    CInv(int32_t typeIn, const uint256& hashIn) : type(typeIn), hash(hashIn) {}
    // "tx" or "block", compared exactly; any other name throws std::out_of_range.
    CInv(const std::string& strType, const uint256& hashIn);

    bool IsKnownType() const { return type == INV_TX || type == INV_BLOCK; }
    // "tx" or "block"; any other type throws std::out_of_range.
    const char* GetCommand() const;
    // The command and the first 20 hex digits of the hash; throws as GetCommand does.
    std::string ToString() const;
    // Logs "CInv(<ToString>)".
    void Print() const;

    friend bool operator==(const CInv&, const CInv&) = default;
    friend std::strong_ordering operator<=>(const CInv&, const CInv&) = default;

    SERIALIZE_METHODS(CInv, obj, ser) { ser(obj.type, obj.hash); }

    int32_t type;
    uint256 hash;
};
