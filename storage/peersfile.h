#pragma once
// "peers.dat": the known peer addresses across restarts. The file is the network's 4 start
// bytes, the body (the address manager's own serialization, a disk stream of the client
// version) and the double SHA-256 of everything before it. It is only ever replaced whole, by
// renaming a complete, synced temporary file over it, so a reader never sees half a file.
//
// The start bytes are pchMessageStart of chain/params.h; storage sits below the chain, so the
// caller (the network, start-up) hands them in.

#include <boost/filesystem/path.hpp>

#include <concepts>
#include <exception>
#include <type_traits>
#include <utility>

#include "core/log.h"
#include "core/serialize.h"
#include "core/streams.h"

// What can be a body: default-constructible (the empty state), move-assignable (a fully read
// body is installed in one step) and serializable into and out of a CDataStream.
template <typename Body>
concept PeersFileBody = std::default_initializable<Body> && std::is_move_assignable_v<Body> &&
                        requires(const Body& cb, Body& b, CDataStream& s) {
                            SerializeTo(s, cb, SERIAL_DISK, CLIENT_VERSION_NUMBER);
                            DeserializeFrom(s, b, SERIAL_DISK, CLIENT_VERSION_NUMBER);
                        };

// A short-lived reader and writer of one address file; keeps nothing between calls and takes no
// lock (the body's serialization takes the address manager's own). Failures return false after
// LogError; nothing is thrown, except std::runtime_error by Write when the random generator fails.
class CPeersFile {
public:
    // "peers.dat" in the network data directory.
    explicit CPeersFile(const unsigned char (&pchMessageStartIn)[4]);
    // Any file path; the temporary file goes beside it.
    CPeersFile(const boost::filesystem::path& pathPeersIn, const unsigned char (&pchMessageStartIn)[4]);

    const boost::filesystem::path& GetPath() const { return pathPeers; }

    // Replaces the file by a new image of body. The image goes to "peers.dat.%04x" (16 random
    // bits), created owner-only, is synced to the disk and then renamed over the file. On any
    // failure the old file stays as it was and the temporary file is removed.
    template <PeersFileBody Body>
    bool Write(const Body& body) const {
        CDataStream ssImage(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ssImage.write(reinterpret_cast<const char*>(pchMessageStart), sizeof(pchMessageStart));
        ssImage << body;
        return WriteImage(ssImage);
    }

    // Fills body from the file. The check sum and then the start bytes are tested before any
    // body is decoded; the body is decoded into a fresh object and installed only when all of
    // it was read. After any failure body is empty (Body()), as start-up then assumes.
    template <PeersFileBody Body>
    bool Read(Body& body) const {
        body = Body();
        CDataStream ssBody(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        if (!ReadCheckedBody(ssBody)) return false;
        Body bodyRead;
        try {
            ssBody >> bodyRead;
        } catch (const std::exception&) {
            return LogError("CAddrman::Read() : I/O error or stream data corrupted");
        }
        body = std::move(bodyRead);
        return true;
    }

private:
    // Appends the check sum to the image (start bytes and body) and puts it in place.
    bool WriteImage(CDataStream& ssImage) const;
    // The body bytes after the start bytes, once the check sum and the start bytes are right.
    bool ReadCheckedBody(CDataStream& ssBody) const;

    boost::filesystem::path pathPeers;
    unsigned char pchMessageStart[4];
};
