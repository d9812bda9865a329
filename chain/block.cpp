/*
 * Hashes a block, builds its merkle tree and moves blocks between memory and the numbered block
 * files. The tree functions share vMerkleTree, one flat vector with the levels one after another,
 * leaves first and root last. WriteToDisk takes an open file from AppendBlockFile and hands back
 * the file number and the offset just past the entry's prefix; ReadFromDisk later opens that
 * number and seeks to that offset. The overload taking an index entry either rebuilds the header
 * from the entry or uses the positional read and then compares hashes.
 */
#include "chain/block.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "chain/blockindex.h"
#include "chain/download.h"
#include "chain/params.h"
#include "chain/pow.h"
#include "core/datadir.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/streams.h"
#include "keys/scrypt.h"
#include "platform/files.h"

uint32_t nBlockFileNumber = 1;

namespace {

constexpr uint32_t nNoFile = 0xFFFFFFFF;

uint256 HashPair(const uint256& a, const uint256& b) { return Hash256(a, b); }

}  // namespace

void CBlock::SetEmpty() { *this = CBlock(); }

std::array<unsigned char, CBlock::HEADER_SIZE> CBlock::GetHeaderBytes() const {
    std::array<unsigned char, HEADER_SIZE> header;
    unsigned char* p = header.data();
    // The integers are copied in the machine's own byte order, so the little-endian layout relies
    // on a little-endian host.
    std::memcpy(p, &nVersion, 4);
    std::memcpy(p + 4, hashPrevBlock.data(), 32);
    std::memcpy(p + 36, hashMerkleRoot.data(), 32);
    std::memcpy(p + 68, &nTime, 4);
    std::memcpy(p + 72, &nBits, 4);
    std::memcpy(p + 76, &nNonce, 4);
    return header;
}

uint256 CBlock::GetHash() const { return Hash256(GetHeaderBytes()); }

uint256 CBlock::GetProofHash() const {
    const auto header = GetHeaderBytes();
    return ScryptHash(header.data());
}

uint256 CBlock::ComputeMerkleTree() {
    std::vector<uint256> vIds;
    vIds.reserve(vtx.size());
    for (const CTransaction& tx : vtx) vIds.push_back(tx.GetId());
    return ComputeMerkleTreeFromIds(std::move(vIds));
}

uint256 CBlock::ComputeMerkleTreeFromIds(std::vector<uint256>&& vIds) {
    vMerkleTree = std::move(vIds);
    // A tree over n leaves has fewer than 2n + log2(n) nodes.
    vMerkleTree.reserve(vMerkleTree.size() * 2 + 32);
    // j is where the current level starts and n is its width. With three leaves, nodes 0 to 2 give
    // nodes 3 and 4 (node 2 hashed with itself), then j = 3 and n = 2 give node 5, the root.
    size_t j = 0;
    for (size_t n = vMerkleTree.size(); n > 1; n = (n + 1) / 2) {
        for (size_t i = 0; i < n; i += 2) {
            const size_t i2 = std::min(i + 1, n - 1);
            vMerkleTree.push_back(HashPair(vMerkleTree[j + i], vMerkleTree[j + i2]));
        }
        j += n;
    }
    return vMerkleTree.empty() ? uint256() : vMerkleTree.back();
}

std::vector<uint256> CBlock::MerkleBranchOf(int nIndex) {
    std::vector<uint256> vBranch;
    // A negative index would read before the tree.
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= vtx.size()) return vBranch;
    // A tree already present is used as it stands, so after changing vtx the caller must rebuild
    // or clear it before asking for a branch.
    if (vMerkleTree.empty()) ComputeMerkleTree();
    size_t nPos = static_cast<size_t>(nIndex);
    size_t j = 0;
    for (size_t n = vtx.size(); n > 1; n = (n + 1) / 2) {
        // nPos ^ 1 is the other node of the pair; min brings it back to the node itself at the end
        // of an odd level. Of three leaves, index 2 takes node 2 (3 cut to 2), then with nPos 1
        // and j 3 takes node 3.
        vBranch.push_back(vMerkleTree[j + std::min(nPos ^ 1, n - 1)]);
        nPos >>= 1;
        j += n;
    }
    return vBranch;
}

uint256 CBlock::RootFromBranch(uint256 hash, const std::vector<uint256>& vBranch, int nIndex) {
    if (nIndex == -1) return uint256();
    for (const uint256& hashSibling : vBranch) {
        // The low bit says whether the hash so far is the right-hand node. Index 2 goes left on
        // the first level and right on the second.
        hash = (nIndex & 1) ? HashPair(hashSibling, hash) : HashPair(hash, hashSibling);
        nIndex >>= 1;
    }
    return hash;
}

std::FILE* OpenBlockFile(uint32_t nFile, uint32_t nBlockPos, const char* pszMode) {
    if (nFile == 0 || nFile == nNoFile) return nullptr;
    const boost::filesystem::path path = GetDataFolder() / FormatString("blk%04u.dat", nFile);
    std::FILE* file = platform::OpenFileOwnerOnly(path.string(), pszMode);
    if (file == nullptr) return nullptr;
    if (nBlockPos != 0 && !std::strchr(pszMode, 'a') && !std::strchr(pszMode, 'w')) {
        if (std::fseek(file, static_cast<long>(nBlockPos), SEEK_SET) != 0) {
            std::fclose(file);
            return nullptr;
        }
    }
    return file;
}

std::FILE* AppendBlockFile(uint32_t& nFileRet) {
    nFileRet = 0;
    for (;;) {
        std::FILE* file = OpenBlockFile(nBlockFileNumber, 0, "ab");
        if (file == nullptr) return nullptr;
        // C leaves the initial position of an append stream to the implementation; without the
        // seek, ftell could give 0 for a full file.
        if (std::fseek(file, 0, SEEK_END) != 0) {
            std::fclose(file);
            return nullptr;
        }
        // Compared at full width: a file past 4 GiB must not wrap around to look empty.
        const long nPos = std::ftell(file);
        if (nPos >= 0 && static_cast<unsigned long>(nPos) < nBlockFileSizeLimit) {
            nFileRet = nBlockFileNumber;
            return file;
        }
        std::fclose(file);
        nBlockFileNumber++;
    }
}

bool CBlock::WriteToDisk(uint32_t& nFileRet, uint32_t& nBlockPosRet) {
    CAutoFile fileout(AppendBlockFile(nFileRet), SERIAL_DISK, CLIENT_VERSION_NUMBER);
    if (fileout.IsNull()) return LogError("CBlock::WriteToDisk() : AppendBlockFile failed");

    const uint32_t nSize = static_cast<uint32_t>(GetSerializedSize(*this, SERIAL_DISK, CLIENT_VERSION_NUMBER));
    fileout << pchMessageStart << nSize;

    // Taken after the eight prefix bytes and before the block, so the first entry of an empty file
    // gets 8. Both results are set before the write can still fail, so callers must go by the
    // return value.
    const long nPos = std::ftell(fileout.Get());
    if (nPos < 0) return LogError("CBlock::WriteToDisk() : ftell failed");
    nBlockPosRet = static_cast<uint32_t>(nPos);

    fileout << *this;

    // During the download a commit per block would cost more than the blocks; a block lost in
    // a crash there is fetched again.
    const bool fCommit = !IsDownloadingBlocks() || (nBestHeight + 1) % nDownloadCommitInterval == 0;
    if (fCommit) {
        if (!FlushFileToDisk(fileout.Get())) return LogError("CBlock::WriteToDisk() : FlushFileToDisk failed");
    } else if (std::fflush(fileout.Get()) != 0) {
        return LogError("CBlock::WriteToDisk() : fflush failed");
    }
    return true;
}

bool CBlock::ReadFromDisk(uint32_t nFile, uint32_t nBlockPos, bool fReadTransactions) {
    SetEmpty();
    const int nType = SERIAL_DISK | (fReadTransactions ? 0 : SERIAL_HEADER_ONLY);
    CAutoFile filein(OpenBlockFile(nFile, nBlockPos, "rb"), nType, CLIENT_VERSION_NUMBER);
    if (filein.IsNull()) return LogError("CBlock::ReadFromDisk() : OpenBlockFile failed");
    try {
        filein >> *this;
    } catch (const std::exception&) {
        return LogError("%s() : deserialize or I/O error", "bool CBlock::ReadFromDisk(unsigned int, unsigned int, bool)");
    }
    // The proof covers only the 80 header bytes, so it works for a header-only read too; the
    // transactions are not compared with the merkle root here.
    if (!CheckProofOfWork(GetProofHash(), nBits)) return LogError("CBlock::ReadFromDisk() : errors in block header");
    return true;
}

void CBlock::CopyHeaderTo(CBlockIndexEntry& entry) const {
    entry.nVersion = nVersion;
    entry.hashMerkleRoot = hashMerkleRoot;
    entry.nTime = nTime;
    entry.nBits = nBits;
    entry.nNonce = nNonce;
}

bool CBlock::ReadFromDisk(const CBlockIndexEntry* pindex, bool fReadTransactions) {
    if (!fReadTransactions) {
        SetEmpty();
        nVersion = pindex->nVersion;
        hashPrevBlock = pindex->GetPrevBlockHash();
        hashMerkleRoot = pindex->hashMerkleRoot;
        nTime = pindex->nTime;
        nBits = pindex->nBits;
        nNonce = pindex->nNonce;
        return true;
    }
    if (!ReadFromDisk(pindex->nFile, pindex->nBlockPos, true)) return false;
    // The proof of work does not say which block lies at that position; this comparison ties it to
    // the entry. On a mismatch the object still holds the block that was read.
    if (GetHash() != pindex->GetBlockHash()) return LogError("CBlock::ReadFromDisk() : GetHash() doesn't match index");
    return true;
}
