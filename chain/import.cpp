#include "chain/import.h"

#include <cstring>
#include <exception>
#include <vector>

#include "chain/accept.h"
#include "chain/blockindex.h"
#include "chain/params.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/streams.h"

namespace {

constexpr size_t nScanBufferSize = 65536;
// The scan looks at all but the last 3 bytes of a read, so a start sequence cut by the end of
// one read is found whole at the start of the next.
constexpr size_t nScanOverlap = sizeof(pchMessageStart) - 1;
// A read this short holds no start bytes and length.
constexpr size_t nScanMinimum = 9;

// Moves nPos to the first byte after the next start sequence at or after it; false when the
// file ends (or a stop is requested) first.
bool ScanForMessageStart(std::FILE* file, long& nPos, std::vector<unsigned char>& vBuffer) {
    while (!fStopRequested) {
        if (std::fseek(file, nPos, SEEK_SET) != 0) return false;
        const size_t nRead = std::fread(vBuffer.data(), 1, vBuffer.size(), file);
        if (nRead < nScanMinimum) return false;
        const unsigned char* pBegin = vBuffer.data();
        const void* pFound = std::memchr(pBegin, pchMessageStart[0], nRead - nScanOverlap);
        if (pFound == nullptr) {
            nPos += static_cast<long>(nScanBufferSize - nScanOverlap);
            continue;
        }
        const long nOffset = static_cast<const unsigned char*>(pFound) - pBegin;
        if (std::memcmp(pFound, pchMessageStart, sizeof(pchMessageStart)) == 0) {
            nPos += nOffset + static_cast<long>(sizeof(pchMessageStart));
            return true;
        }
        nPos += nOffset + 1;
    }
    return false;
}

}  // namespace

bool LoadExternalBlockFile(std::FILE* fileIn) {
    int nLoaded = 0;
    if (fileIn != nullptr) {
        LOCK(cs_main);
        try {
            CAutoFile blkdat(fileIn, SERIAL_DISK, CLIENT_VERSION_NUMBER);
            std::vector<unsigned char> vBuffer(nScanBufferSize);
            long nPos = 0;
            while (!fStopRequested && blkdat.good()) {
                if (!ScanForMessageStart(blkdat.Get(), nPos, vBuffer)) break;
                if (std::fseek(blkdat.Get(), nPos, SEEK_SET) != 0) break;
                uint32_t nSize = 0;
                blkdat >> nSize;
                if (nSize > 0 && nSize <= BLOCK_SIZE_LIMIT) {
                    CBlock block;
                    blkdat >> block;
                    if (ProcessBlock(nullptr, &block)) {
                        nLoaded++;
                        nPos += 4 + static_cast<long>(nSize);
                    }
                }
            }
        } catch (const std::exception&) {
            DebugPrintf("%s() : Deserialize or I/O error caught during load\n",
                        "bool LoadExternalBlockFile(FILE*)");
        }
    }
    DebugPrintf("Loaded %i blocks from external file\n", nLoaded);
    return nLoaded > 0;
}
