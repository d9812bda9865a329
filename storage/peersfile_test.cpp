/*
 * Drives CPeersFile against real files in a temporary data directory and compares the bytes on
 * disk, the body read back, the exact log line and the names left in the folder. Expected files
 * are built by Serialized and Image, so the layout is checked without going through the reader.
 * The logged errors pin the order inside Read: size, checksum, start bytes, then decoding, and a
 * failure at any of these leaves the target empty. Because the log is compared as a whole,
 * ClearLog has to run between steps that each log something.
 */
#include "storage/peersfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "core/datadir.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/options.h"
#include "tests/support/testutil.h"

namespace fs = boost::filesystem;

namespace {

const unsigned char pchMain[4] = {0xc0, 0xc0, 0xc0, 0xc0};
const unsigned char pchTest[4] = {0xfc, 0xc1, 0xb7, 0xdc};

// Stands in for the address manager: a list of texts, and a count of decodes so a test can tell
// whether a body ever reached the decoder.
struct CTestBody {
    std::vector<std::string> vEntries;
    // Static, so decodes into any instance count. The total carries over between tests; a test
    // that relies on it sets it to 0 first.
    static inline int nDecodes = 0;

    template <typename Stream>
    void Serialize(Stream& s, int nSerialType, int nSerialVersion) const {
        SerializeTo(s, vEntries, nSerialType, nSerialVersion);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nSerialType, int nSerialVersion) {
        // Counted before parsing, so a decode that fails halfway still shows.
        nDecodes++;
        DeserializeFrom(s, vEntries, nSerialType, nSerialVersion);
    }
};

std::string Serialized(const CTestBody& body) {
    CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ss << body;
    return ss.str();
}

// The bytes followed by their check sum.
std::string WithChecksum(const std::string& strData) {
    const uint256 hash = Hash256(strData);
    // The explicit length keeps zero bytes in the hash from ending the string early.
    return strData + std::string(reinterpret_cast<const char*>(hash.begin()), hash.size());
}

// A whole file: start bytes, body, check sum.
std::string Image(const unsigned char (&pch)[4], const std::string& strBody) {
    // The sum covers the start bytes as well as the body, so damage to either shows up as a
    // checksum mismatch.
    return WithChecksum(std::string(reinterpret_cast<const char*>(pch), 4) + strBody);
}

class PeersFileTest : public ::testing::Test {
protected:
    // The option is set before the cache is cleared, so the next folder lookup resolves to this
    // test's directory. Closing the log keeps later lines out of a file opened for an earlier
    // test.
    void SetUp() override {
        SetOption("-datadir", dir.Str());
        ClearDataFolderCache();
        CloseDebugLog();
        bodyFull.vEntries = {"10.0.0.1:33112", "[2001:db8::1]:33112", std::string(300, 'x')};
    }
    // Runs before the fixture's members are destroyed, so the log is closed while dir still
    // exists.
    void TearDown() override {
        CloseDebugLog();
        ClearDataFolderCache();
    }

    fs::path PeersPath() const { return dir.Path() / "peers.dat"; }
    std::string Log() const { return testutil::ReadFile(dir.Path() / "debug.log"); }
    void ClearLog() const {
        // Closed before the file is emptied, so no handle from earlier logging stays open across
        // the rewrite.
        CloseDebugLog();
        testutil::WriteFile(dir.Path() / "debug.log", "");
    }
    // The names in the data directory other than the log.
    std::vector<std::string> Files() const {
        std::vector<std::string> v;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
            if (entry.path().filename() != "debug.log") v.push_back(entry.path().filename().string());
        // Directory iteration has no defined order; sorting makes the result comparable.
        std::sort(v.begin(), v.end());
        return v;
    }

    testutil::CTempDir dir;
    CTestBody bodyFull;
};

TEST_F(PeersFileTest, WriteFramesTheBodyAndReadGivesItBack) {
    CPeersFile file(pchMain);
    EXPECT_EQ(file.GetPath(), GetDataFolder(true) / "peers.dat");
    ASSERT_TRUE(file.Write(bodyFull));

    const std::string strFile = testutil::ReadFile(PeersPath());
    EXPECT_EQ(strFile, Image(pchMain, Serialized(bodyFull)));
    EXPECT_EQ(strFile.size(), 4 + Serialized(bodyFull).size() + 32);
    EXPECT_EQ(Files(), std::vector<std::string>{"peers.dat"}) << "no temporary file stays";
    // The mask drops everything but the permission bits; 0600 means only the owner may read or
    // write.
    EXPECT_EQ(static_cast<unsigned>(fs::status(PeersPath()).permissions()) & 0777, 0600u);

    CTestBody bodyRead;
    // Proves that Read replaces the target's entries instead of adding to them.
    bodyRead.vEntries = {"stale"};
    ASSERT_TRUE(CPeersFile(pchMain).Read(bodyRead));
    EXPECT_EQ(bodyRead.vEntries, bodyFull.vEntries);

    // A second write replaces the whole file.
    CTestBody bodyEmpty;
    // The empty body is shorter than the first, so bytes left over from the old file would break
    // the comparison below.
    ASSERT_TRUE(file.Write(bodyEmpty));
    EXPECT_EQ(testutil::ReadFile(PeersPath()), Image(pchMain, Serialized(bodyEmpty)));
    ASSERT_TRUE(file.Read(bodyRead));
    EXPECT_TRUE(bodyRead.vEntries.empty());
    EXPECT_EQ(Files(), std::vector<std::string>{"peers.dat"});
    EXPECT_EQ(Log(), "");
}

TEST_F(PeersFileTest, AnyChangedByteIsAChecksumMismatch) {
    ASSERT_TRUE(CPeersFile(pchMain).Write(bodyFull));
    const std::string strGood = testutil::ReadFile(PeersPath());
    CTestBody::nDecodes = 0;
    for (size_t i = 0; i < strGood.size(); i++) {
        std::string strBad = strGood;
        // Flips one bit, moving through the bit positions: byte 10 has bit 2 flipped (10 % 8), an
        // XOR with 4. The loop also covers the start bytes and the stored sum, and even a damaged
        // start byte must be reported as a checksum mismatch, not as a wrong network.
        strBad[i] ^= static_cast<char>(1 << (i % 8));
        testutil::WriteFile(PeersPath(), strBad);
        ClearLog();
        CTestBody body = bodyFull;
        EXPECT_FALSE(CPeersFile(pchMain).Read(body)) << "byte " << i;
        EXPECT_TRUE(body.vEntries.empty()) << "byte " << i;
        EXPECT_EQ(Log(), "ERROR: CAddrman::Read() : checksum mismatch; data corrupted\n") << "byte " << i;
    }
    EXPECT_EQ(CTestBody::nDecodes, 0);
}

TEST_F(PeersFileTest, FileOfTheOtherNetworkIsRefusedBeforeDecoding) {
    // Written by CPeersFile itself, so the checksum is right and only the start bytes can cause
    // the refusal.
    ASSERT_TRUE(CPeersFile(pchTest).Write(bodyFull));
    CTestBody::nDecodes = 0;
    CTestBody body;
    body.vEntries = {"kept from before?"};
    EXPECT_FALSE(CPeersFile(pchMain).Read(body));
    EXPECT_EQ(Log(), "ERROR: CAddrman::Read() : invalid network magic number\n");
    EXPECT_TRUE(body.vEntries.empty());
    EXPECT_EQ(CTestBody::nDecodes, 0);

    // The same file is right for the test network.
    EXPECT_TRUE(CPeersFile(pchTest).Read(body));
    EXPECT_EQ(body.vEntries, bodyFull.vEntries);
}

TEST_F(PeersFileTest, ShortTruncatedAndMalformedFiles) {
    const std::string strGood = Image(pchMain, Serialized(bodyFull));
    std::string strBrokenBody = Serialized(bodyFull);
    // The first byte is the entry count. The sum is computed after this change, so the error
    // appears only in decoding.
    strBrokenBody[0] = 5;  // announces five entries, holds three
    const char* const pszOpen = "ERROR: CAddrman::Read() : open failed\n";
    const char* const pszShort = "ERROR: CAddrman::Read() 2 : I/O error or stream data corrupted\n";
    const char* const pszChecksum = "ERROR: CAddrman::Read() : checksum mismatch; data corrupted\n";
    const char* const pszDecode = "ERROR: CAddrman::Read() : I/O error or stream data corrupted\n";

    struct Case {
        const char* pszName;
        bool fExists;
        std::string strContent;
        const char* pszLogged;
    };
    // A file under 32 bytes can't hold a sum, hence the short-read error at 31. At exactly 32 the
    // body is empty and its hash doesn't match. With the last byte cut off, the final 32 bytes
    // start one byte too early. The three-byte case passes the checksum and then runs out inside
    // the four start bytes, which is logged as a decode error.
    const Case vCases[] = {
        {"missing", false, "", pszOpen},
        {"empty", true, "", pszShort},
        {"31 bytes", true, strGood.substr(strGood.size() - 31), pszShort},
        {"last byte cut off", true, strGood.substr(0, strGood.size() - 1), pszChecksum},
        {"check sum only", true, strGood.substr(strGood.size() - 32), pszChecksum},
        {"three bytes with their check sum", true, WithChecksum("\xc0\xc0\xc0"), pszDecode},
        {"body cut short, check sum right", true, Image(pchMain, Serialized(bodyFull).substr(0, 20)), pszDecode},
        {"body announcing more entries", true, Image(pchMain, strBrokenBody), pszDecode},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Removes the previous case's file, so "missing" holds wherever it stands in the table;
        // removing an absent file is no error.
        fs::remove(PeersPath());
        if (c.fExists) testutil::WriteFile(PeersPath(), c.strContent);
        ClearLog();
        CTestBody body = bodyFull;
        EXPECT_FALSE(CPeersFile(pchMain).Read(body));
        EXPECT_TRUE(body.vEntries.empty()) << "a failed read leaves an empty target";
        EXPECT_EQ(Log(), c.pszLogged);
    }
}

// A "peers.dat" that is a folder can't be read and can't be replaced; neither step leaves
// anything behind.
TEST_F(PeersFileTest, FolderInTheWayOfReadAndRename) {
    // The inner folder makes "peers.dat" non-empty, and its survival is checked at the end.
    // Opening a folder for reading succeeds on Linux and the read then fails, so the log shows an
    // I/O error, not "open failed".
    fs::create_directories(PeersPath() / "inside");
    CTestBody body = bodyFull;
    EXPECT_FALSE(CPeersFile(pchMain).Read(body));
    EXPECT_TRUE(body.vEntries.empty());
    EXPECT_EQ(Log(), "ERROR: CAddrman::Read() 2 : I/O error or stream data corrupted\n");

    ClearLog();
    EXPECT_FALSE(CPeersFile(pchMain).Write(bodyFull));
    EXPECT_EQ(Log(), "ERROR: CAddrman::Write() : Rename-into-place failed\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"peers.dat"});
    EXPECT_TRUE(fs::is_directory(PeersPath() / "inside"));
}

TEST_F(PeersFileTest, OpenFailureForAMissingFolder) {
    // This constructor takes the path as given; Write must fail without creating the parent
    // folder.
    CPeersFile file(dir.Path() / "missing" / "peers.dat", pchMain);
    EXPECT_FALSE(file.Write(bodyFull));
    EXPECT_EQ(Log(), "ERROR: CAddrman::Write() : open failed\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "missing"));
}

// A write that the file system cuts short (here: the process's file-size limit, which also
// binds root) leaves the old file as it was and no temporary file.
TEST_F(PeersFileTest, FailedWriteKeepsTheOldFile) {
    ASSERT_TRUE(CPeersFile(pchMain).Write(bodyFull));
    const std::string strOld = testutil::ReadFile(PeersPath());

    CTestBody bodyLarge;
    bodyLarge.vEntries.assign(64, std::string(16384, 'y'));  // 1 MiB
    // By default this signal kills the process when a write passes the limit; ignored, the write
    // returns an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limitOld {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limitOld), 0);
    struct rlimit limitSmall = limitOld;
    // 262144 bytes, a quarter of the large body, so the write fails partway. Only the soft limit
    // is lowered, since an unprivileged process can raise it again up to the unchanged hard limit.
    limitSmall.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limitSmall), 0);
    // The result is kept and checked only after the limit is restored, so the checks and the test
    // runner's own output aren't held to it.
    const bool fWritten = CPeersFile(pchMain).Write(bodyLarge);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limitOld), 0);

    EXPECT_FALSE(fWritten);
    EXPECT_EQ(Log(), "ERROR: CAddrman::Write() : I/O error\n");
    EXPECT_EQ(testutil::ReadFile(PeersPath()), strOld);
    EXPECT_EQ(Files(), std::vector<std::string>{"peers.dat"});
    CTestBody body;
    EXPECT_TRUE(CPeersFile(pchMain).Read(body));
    EXPECT_EQ(body.vEntries, bodyFull.vEntries);
}

}  // namespace
