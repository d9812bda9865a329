#include "storage/dbfilecheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "platform/files.h"

namespace {

// The library's on-disk layout (B-tree access method, files without page checksums or
// encryption): every page starts with a 26-byte header, a meta page continues with the file's
// description.
constexpr size_t PAGE_PGNO = 8;
constexpr size_t PAGE_ENTRIES = 20;
constexpr size_t PAGE_LEVEL = 24;
constexpr size_t PAGE_TYPE = 25;
constexpr size_t PAGE_HEADER_SIZE = 26;
constexpr size_t META_MAGIC = 12;
constexpr size_t META_PAGESIZE = 20;
constexpr size_t META_FLAGS_BYTE = 26;
constexpr size_t META_LAST_PGNO = 32;
constexpr size_t META_FLAGS = 48;
constexpr size_t META_ROOT = 88;
constexpr size_t META_SIZE = 512;

constexpr uint32_t BTREE_MAGIC = 0x053162;
constexpr uint32_t META_FLAG_CHECKSUM = 0x01;  // in the meta-only flags byte
constexpr uint32_t BTREE_FLAG_SUBDB = 0x20;    // the file is a directory of named databases
constexpr uint8_t TYPE_INTERNAL = 3;
constexpr uint8_t TYPE_LEAF = 5;
constexpr uint8_t TYPE_OVERFLOW = 7;
constexpr uint8_t TYPE_META = 9;
constexpr uint8_t ITEM_KEYDATA = 1;
constexpr uint8_t ITEM_DUPLICATE = 2;
constexpr uint8_t ITEM_OVERFLOW = 3;
constexpr size_t PAGE_HF_OFFSET = 22;     // an overflow page: the bytes of data it holds
constexpr size_t ITEM_KEYDATA_HEADER = 3;  // length (2), type (1), then the bytes
constexpr size_t ITEM_OVERFLOW_SIZE = 12;  // a reference to overflow pages or duplicates
constexpr size_t ITEM_INTERNAL_HEADER = 12;  // length (2), type, unused, child page, count
// Pages read at a time by the scan of every page.
constexpr size_t SCAN_PAGES_PER_READ = 256;
constexpr uint32_t MIN_PAGESIZE = 512;
constexpr uint32_t MAX_PAGESIZE = 65536;

class CPageReader {
public:
    CPageReader(int fdIn, bool fSwapIn) : fd(fdIn), fSwap(fSwapIn) {}

    uint32_t nPageSize = 0;
    uint64_t nPages = 0;
    size_t nPagesRead = 0;
    std::string strReason;

    // Reads page nPgno into vchPage; false (with the reason) when it can't be read, is beyond
    // the file or the check's bound, or doesn't carry its own number.
    bool Read(uint32_t nPgno, std::vector<unsigned char>& vchPage) {
        if (nPgno >= nPages) return Fail(FormatString("is damaged: page %u is named but the file has %llu pages", nPgno,
                                                      static_cast<unsigned long long>(nPages)));
        if (nPagesRead >= MAX_CHECKED_PAGES) return true;  // the bound: later pages are left to the reads
        vchPage.assign(nPageSize, 0);
        const ssize_t nRead = pread(fd, vchPage.data(), nPageSize, static_cast<off_t>(nPgno) * nPageSize);
        if (nRead < 0) return Fail(FormatString("cannot be read: %s", std::strerror(errno)));
        if (static_cast<size_t>(nRead) != nPageSize) return Fail(FormatString("is cut short in page %u", nPgno));
        nPagesRead++;
        if (U32(vchPage, PAGE_PGNO) != nPgno) return Fail(FormatString("is damaged: page %u", nPgno));
        return true;
    }

    uint32_t U32(const unsigned char* pch, size_t nOffset) const {
        uint32_t n;
        std::memcpy(&n, pch + nOffset, sizeof(n));
        return fSwap ? __builtin_bswap32(n) : n;
    }
    uint16_t U16(const unsigned char* pch, size_t nOffset) const {
        uint16_t n;
        std::memcpy(&n, pch + nOffset, sizeof(n));
        return fSwap ? __builtin_bswap16(n) : n;
    }
    uint32_t U32(const std::vector<unsigned char>& vch, size_t nOffset) const { return U32(vch.data(), nOffset); }
    uint16_t U16(const std::vector<unsigned char>& vch, size_t nOffset) const { return U16(vch.data(), nOffset); }

    // Whether a B-tree page's items, as the library will read them, lie inside the page: the
    // entry count, each item's offset and each item's length. The library trusts them and
    // copies what they describe, however far past the page that reaches.
    bool TreePageLayoutSound(const unsigned char* pchPage) const {
        const uint8_t nType = pchPage[PAGE_TYPE];
        if (nType == TYPE_OVERFLOW) return PAGE_HEADER_SIZE + U16(pchPage, PAGE_HF_OFFSET) <= nPageSize;
        const size_t nEntries = U16(pchPage, PAGE_ENTRIES);
        if (pchPage[PAGE_LEVEL] < 1 || PAGE_HEADER_SIZE + 2 * nEntries > nPageSize) return false;
        for (size_t i = 0; i < nEntries; i++) {
            const size_t nOffset = U16(pchPage, PAGE_HEADER_SIZE + 2 * i);
            if (nOffset < PAGE_HEADER_SIZE + 2 * nEntries || nOffset + ITEM_KEYDATA_HEADER > nPageSize) return false;
            const size_t nLength = U16(pchPage, nOffset);
            const uint8_t nItemType = pchPage[nOffset + 2] & 0x7f;
            size_t nEnd;
            if (nType == TYPE_INTERNAL)
                nEnd = nOffset + ITEM_INTERNAL_HEADER + nLength;
            else if (nItemType == ITEM_KEYDATA)
                nEnd = nOffset + ITEM_KEYDATA_HEADER + nLength;
            else if (nItemType == ITEM_OVERFLOW || nItemType == ITEM_DUPLICATE)
                nEnd = nOffset + ITEM_OVERFLOW_SIZE;
            else
                return false;
            if (nEnd > nPageSize) return false;
        }
        return true;
    }

    // Every B-tree and overflow page of the file, read in order: each carries its own number and
    // a sound layout (TreePageLayoutSound). Pages of other kinds (free pages among them) are
    // the library's to judge; it refuses a page of the wrong kind where it expects a tree page.
    bool CheckEveryTreePage() {
        std::vector<unsigned char> vchPages(SCAN_PAGES_PER_READ * nPageSize);
        for (uint64_t nFirst = 1; nFirst < nPages; nFirst += SCAN_PAGES_PER_READ) {
            const uint64_t nCount = std::min<uint64_t>(SCAN_PAGES_PER_READ, nPages - nFirst);
            const size_t nBytes = static_cast<size_t>(nCount) * nPageSize;
            const ssize_t nRead = pread(fd, vchPages.data(), nBytes, static_cast<off_t>(nFirst * nPageSize));
            if (nRead < 0) return Fail(FormatString("cannot be read: %s", std::strerror(errno)));
            if (static_cast<size_t>(nRead) != nBytes) return Fail("is cut short while it is read");
            for (uint64_t i = 0; i < nCount; i++) {
                const unsigned char* pchPage = vchPages.data() + i * nPageSize;
                const uint8_t nType = pchPage[PAGE_TYPE];
                if (nType != TYPE_LEAF && nType != TYPE_INTERNAL && nType != TYPE_OVERFLOW) continue;
                const uint64_t nPgno = nFirst + i;
                if (U32(pchPage, PAGE_PGNO) != nPgno || !TreePageLayoutSound(pchPage))
                    return Fail(FormatString("is damaged: page %llu", static_cast<unsigned long long>(nPgno)));
            }
        }
        return true;
    }

    bool Fail(const std::string& strWhy) {
        strReason = strWhy;
        return false;
    }

    // A meta page of a B-tree whose root is a B-tree page in place; the root's number in nRoot.
    bool CheckMeta(uint32_t nPgno, uint32_t& nRoot) {
        std::vector<unsigned char> vchMeta;
        if (!Read(nPgno, vchMeta)) return false;
        if (vchMeta.empty()) return true;
        if (vchMeta[PAGE_TYPE] != TYPE_META || U32(vchMeta, META_MAGIC) != BTREE_MAGIC ||
            U32(vchMeta, META_PAGESIZE) != nPageSize)
            return Fail(FormatString("is damaged: page %u", nPgno));
        nRoot = U32(vchMeta, META_ROOT);
        return CheckTreePage(nRoot, nullptr);
    }

    // A B-tree page (inner or leaf) whose item offsets all lie inside the page; a leaf's copy in
    // pvchLeaf when asked for.
    bool CheckTreePage(uint32_t nPgno, std::vector<unsigned char>* pvchLeaf) {
        if (nPgno == 0) return Fail("is damaged: a database has no root");
        std::vector<unsigned char> vchPage;
        if (!Read(nPgno, vchPage)) return false;
        if (vchPage.empty()) return true;
        const uint8_t nType = vchPage[PAGE_TYPE];
        if ((nType != TYPE_LEAF && nType != TYPE_INTERNAL) || !TreePageLayoutSound(vchPage.data()))
            return Fail(FormatString("is damaged: page %u", nPgno));
        if (pvchLeaf && nType == TYPE_LEAF) *pvchLeaf = std::move(vchPage);
        return true;
    }

    // The named databases of a directory leaf: each key's data is the number of its meta page.
    bool CheckDirectory(const std::vector<unsigned char>& vchLeaf) {
        const size_t nEntries = U16(vchLeaf, PAGE_ENTRIES);
        for (size_t i = 1; i < nEntries; i += 2) {
            const size_t nOffset = U16(vchLeaf, PAGE_HEADER_SIZE + 2 * i);
            const size_t nLength = U16(vchLeaf, nOffset);
            if ((vchLeaf[nOffset + 2] & 0x7f) != ITEM_KEYDATA || nLength != 4 || nOffset + 3 + 4 > nPageSize)
                return Fail("is damaged: its directory of databases");
            // The library stores a database's meta page number in network byte order.
            const unsigned char* pch = vchLeaf.data() + nOffset + 3;
            const uint32_t nMeta = (uint32_t{pch[0]} << 24) | (uint32_t{pch[1]} << 16) | (uint32_t{pch[2]} << 8) | pch[3];
            uint32_t nRoot = 0;
            if (!CheckMeta(nMeta, nRoot)) return false;
        }
        return true;
    }

private:
    const int fd;
    const bool fSwap;
};

class CFileCloser {
public:
    explicit CFileCloser(int fdIn) : fd(fdIn) {}
    ~CFileCloser() { close(fd); }
    CFileCloser(const CFileCloser&) = delete;
    CFileCloser& operator=(const CFileCloser&) = delete;

private:
    const int fd;
};

std::string CheckOpenFile(int fd, uint64_t nSize) {
    if (nSize == 0) return "is empty";
    if (nSize < META_SIZE) return "is cut short: it ends inside its first page";
    std::vector<unsigned char> vchMeta(META_SIZE);
    const ssize_t nRead = pread(fd, vchMeta.data(), META_SIZE, 0);
    if (nRead < 0) return FormatString("cannot be read: %s", std::strerror(errno));
    if (static_cast<size_t>(nRead) != META_SIZE) return "is cut short: it ends inside its first page";

    uint32_t nMagic;
    std::memcpy(&nMagic, vchMeta.data() + META_MAGIC, sizeof(nMagic));
    if (nMagic != BTREE_MAGIC && __builtin_bswap32(nMagic) != BTREE_MAGIC) return "is not a database file";
    CPageReader reader(fd, nMagic != BTREE_MAGIC);

    const uint32_t nPageSize = reader.U32(vchMeta, META_PAGESIZE);
    if (vchMeta[PAGE_TYPE] != TYPE_META || reader.U32(vchMeta, PAGE_PGNO) != 0 || nPageSize < MIN_PAGESIZE ||
        nPageSize > MAX_PAGESIZE || (nPageSize & (nPageSize - 1)) != 0)
        return "is damaged: page 0";
    if (nSize % nPageSize != 0)
        return FormatString("is cut short: %llu bytes are not a whole number of %u-byte pages",
                            static_cast<unsigned long long>(nSize), nPageSize);
    reader.nPageSize = nPageSize;
    reader.nPages = nSize / nPageSize;
    const uint32_t nLastPgno = reader.U32(vchMeta, META_LAST_PGNO);
    if (nLastPgno >= reader.nPages)
        return FormatString("is cut short: it holds %llu pages of the %llu it counts",
                            static_cast<unsigned long long>(reader.nPages),
                            static_cast<unsigned long long>(nLastPgno) + 1);
    // Pages with checksums have a longer header: their directory is left to the library.
    if (vchMeta[META_FLAGS_BYTE] & META_FLAG_CHECKSUM) return "";

    std::vector<unsigned char> vchLeaf;
    const uint32_t nRoot = reader.U32(vchMeta, META_ROOT);
    const bool fDirectory = reader.U32(vchMeta, META_FLAGS) & BTREE_FLAG_SUBDB;
    if (!reader.CheckTreePage(nRoot, fDirectory ? &vchLeaf : nullptr)) return reader.strReason;
    if (!vchLeaf.empty() && !reader.CheckDirectory(vchLeaf)) return reader.strReason;
    if (!reader.CheckEveryTreePage()) return reader.strReason;
    return "";
}

}  // namespace

std::string CheckDatabaseFileStructure(const std::string& strPath) {
    if (!DatabaseFileNameTaken(strPath)) return "does not exist";
    // The same words the wallet's message gives for a file that can't be opened.
    std::string strProblem = platform::DescribeFileAccessProblem(strPath);
    if (!strProblem.empty()) return strProblem;
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FormatString("cannot be read: %s", std::strerror(errno));
    const CFileCloser closer(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) return FormatString("cannot be read: %s", std::strerror(errno));
    return CheckOpenFile(fd, static_cast<uint64_t>(st.st_size));
}

bool DatabaseFileNameTaken(const std::string& strPath) {
    struct stat st {};
    return lstat(strPath.c_str(), &st) == 0;
}
