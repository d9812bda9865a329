/*
 * Builds and checks the header in front of each message, computes the payload checksum and maps
 * inventory types to their wire names and back. The constructors copy the global start bytes when
 * they run, and IsValid compares with that global later, so a header built before a network switch
 * fails after it. Both constructors leave the checksum at 0 for the caller to set, and IsValid
 * doesn't look at it.
 */
#include "net/p2pprotocol.h"

#include <cstring>
#include <stdexcept>

#include "chain/params.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/uint256.h"

namespace {

// Indexed by inventory type; index 0 is never returned.
constexpr const char* ppszTypeName[] = {"ERROR", "tx", "block"};

}  // namespace

CMessageHeader::CMessageHeader() {
    std::memcpy(pchMessageStart, ::pchMessageStart, sizeof(pchMessageStart));
    std::memset(pchCommand, 0, sizeof(pchCommand));
    // IsValid takes the zero before it as the end of the name and refuses this 1 as bad padding.
    pchCommand[1] = 1;
    nMessageSize = 0xFFFFFFFF;
    nChecksum = 0;
}

CMessageHeader::CMessageHeader(const char* pszCommand, uint32_t nMessageSizeIn) {
    std::memcpy(pchMessageStart, ::pchMessageStart, sizeof(pchMessageStart));
    std::memset(pchCommand, 0, sizeof(pchCommand));
    // Stops reading at 12 bytes even without a terminator; the memset already padded shorter
    // names.
    const size_t nLength = strnlen(pszCommand, COMMAND_SIZE);
    std::memcpy(pchCommand, pszCommand, nLength);
    nMessageSize = nMessageSizeIn;
    nChecksum = 0;
}

std::string CMessageHeader::GetCommand() const {
    const char* pch = reinterpret_cast<const char*>(pchCommand);
    return std::string(pch, strnlen(pch, COMMAND_SIZE));
}

bool CMessageHeader::IsValid() const {
    if (std::memcmp(pchMessageStart, ::pchMessageStart, sizeof(pchMessageStart)) != 0) return false;

    size_t i = 0;
    while (i < COMMAND_SIZE && pchCommand[i] != 0) {
        if (pchCommand[i] < 0x20 || pchCommand[i] > 0x7E) return false;
        i++;
    }
    // Goes on from the first zero; after a full 12-byte name it doesn't run.
    for (; i < COMMAND_SIZE; i++)
        if (pchCommand[i] != 0) return false;

    if (nMessageSize > MAX_SIZE) {
        DebugPrintf("CMessageHeader::IsValid() : (%s, %u bytes) nMessageSize > MAX_SIZE\n", GetCommand().c_str(),
                    nMessageSize);
        return false;
    }
    return true;
}

uint32_t MessageChecksum(std::span<const unsigned char> vchPayload) {
    const uint256 hash = Hash256(vchPayload);
    uint32_t nChecksum;
    std::memcpy(&nChecksum, hash.begin(), sizeof(nChecksum));
    return nChecksum;
}

CInv::CInv(const std::string& strType, const uint256& hashIn) {
    if (strType == ppszTypeName[INV_TX])
        type = INV_TX;
    else if (strType == ppszTypeName[INV_BLOCK])
        type = INV_BLOCK;
    else
        throw std::out_of_range(FormatString("CInv::CInv(string, uint256) : unknown type '%s'", strType.c_str()));
    hash = hashIn;
}

const char* CInv::GetCommand() const {
    // Must come before the lookup: a type read from a stream can be any int32, such as -5, outside
    // the table.
    if (!IsKnownType()) throw std::out_of_range(FormatString("CInv::GetCommand() : type=%d unknown type", type));
    return ppszTypeName[type];
}

std::string CInv::ToString() const {
    return FormatString("%s %s", GetCommand(), HashPrefix(hash, 20).c_str());
}

void CInv::Print() const { DebugPrintf("CInv(%s)\n", ToString().c_str()); }
