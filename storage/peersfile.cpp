#include "storage/peersfile.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/datadir.h"
#include "core/hash.h"
#include "core/random.h"
#include "core/uint256.h"
#include "platform/files.h"

namespace fs = boost::filesystem;

namespace {

// The file is read in steps of this size, so a length that the file does not really have (a
// file cut while it is read, a special file) costs at most one step of memory beyond its data.
constexpr size_t nReadStep = 1 << 20;

void RemoveQuietly(const fs::path& path) {
    boost::system::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

CPeersFile::CPeersFile(const unsigned char (&pchMessageStartIn)[4])
    : CPeersFile(GetDataFolder(true) / "peers.dat", pchMessageStartIn) {}

CPeersFile::CPeersFile(const fs::path& pathPeersIn, const unsigned char (&pchMessageStartIn)[4])
    : pathPeers(pathPeersIn) {
    std::memcpy(pchMessageStart, pchMessageStartIn, sizeof(pchMessageStart));
}

bool CPeersFile::WriteImage(CDataStream& ssImage) const {
    const fs::path pathTmp =
        pathPeers.parent_path() / FormatString("peers.dat.%04x", static_cast<unsigned>(GetRandomBelow(0x10000)));

    const uint256 hash = Hash256(ssImage);
    ssImage << hash;

    std::FILE* file = platform::OpenFileOwnerOnly(pathTmp.string(), "wb");
    if (file == nullptr) return LogError("CAddrman::Write() : open failed");
    CAutoFile fileout(file, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    try {
        fileout.write(ssImage.data(), ssImage.size());
    } catch (const std::exception&) {
        fileout.fclose();
        RemoveQuietly(pathTmp);
        return LogError("CAddrman::Write() : I/O error");
    }
    // Only data that is on the disk may replace the old file.
    const bool fSynced = FlushFileToDisk(fileout.Get());
    const bool fClosed = std::fclose(fileout.release()) == 0;
    if (!fSynced || !fClosed) {
        RemoveQuietly(pathTmp);
        return LogError("CAddrman::Write() : I/O error");
    }

    if (!MoveFileReplacing(pathTmp, pathPeers)) {
        RemoveQuietly(pathTmp);
        return LogError("CAddrman::Write() : Rename-into-place failed");
    }
    return true;
}

bool CPeersFile::ReadCheckedBody(CDataStream& ssBody) const {
    std::FILE* file = platform::OpenFileOwnerOnly(pathPeers.string(), "rb");
    if (file == nullptr) return LogError("CAddrman::Read() : open failed");
    CAutoFile filein(file, SERIAL_DISK, CLIENT_VERSION_NUMBER);

    const long nFileLength = GetFileLength(file);
    if (nFileLength < static_cast<long>(uint256::size()))
        return LogError("CAddrman::Read() 2 : I/O error or stream data corrupted");
    const size_t nDataLength = static_cast<size_t>(nFileLength) - uint256::size();

    // The start bytes and the body, as the check sum covers them.
    CDataStream ssData(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    uint256 hashStored;
    try {
        for (size_t nDone = 0; nDone < nDataLength;) {
            const size_t nStep = std::min(nReadStep, nDataLength - nDone);
            ssData.resize(nDone + nStep);
            filein.read(ssData.data() + nDone, nStep);
            nDone += nStep;
        }
        filein >> hashStored;
    } catch (const std::exception&) {
        return LogError("CAddrman::Read() 2 : I/O error or stream data corrupted");
    }
    filein.fclose();

    if (Hash256(ssData) != hashStored) return LogError("CAddrman::Read() : checksum mismatch; data corrupted");

    // A file of the other network must not reach the decoder.
    if (ssData.size() < sizeof(pchMessageStart))
        return LogError("CAddrman::Read() : I/O error or stream data corrupted");
    if (std::memcmp(ssData.data(), pchMessageStart, sizeof(pchMessageStart)) != 0)
        return LogError("CAddrman::Read() : invalid network magic number");
    ssData.ignore(sizeof(pchMessageStart));

    ssBody = std::move(ssData);
    return true;
}
