// Importing block files: the node's own block file, a file with other bytes between its entries
// (a start sequence across the 64 KiB read boundary, lengths out of range), a second import, a
// file too short to hold anything, and a stop request.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "chain/import.h"
#include "chain/params.h"
#include "tests/support/chain/testnode.h"

namespace {

using testnode::CNodeTest;

class ImportTest : public CNodeTest {
protected:
    bool Import(const boost::filesystem::path& path) {
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        EXPECT_NE(file, nullptr) << path;
        return LoadExternalBlockFile(file);
    }
    std::string Entry(int nHeight) const {
        const testnode::CFixtureBlock& line = fixtures.Get("main", nHeight);
        const std::string strFile = testutil::ReadFile(testnode::pathChains / line.strFile);
        const size_t nSize = GetSerializedSize(line.block, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        return strFile.substr(line.nPos - 8, nSize + 8);
    }
    static std::string MessageStart() {
        return std::string(reinterpret_cast<const char*>(pchMessageStart), 4);
    }
};

TEST_F(ImportTest, TheNodesOwnBlockFileImportsEveryBlockOnce) {
    StartNode();
    ClearLog();
    EXPECT_TRUE(Import(testnode::pathChains / "testnet.dat"));
    EXPECT_NE(Log().find("Loaded 45 blocks from external file\n"), std::string::npos);
    EXPECT_EQ(hashBestChain, fixtures.Main(45).GetHash());
    ExpectIndexAgreesWithChain();

    ClearLog();
    EXPECT_FALSE(Import(testnode::pathChains / "testnet.dat"));
    EXPECT_NE(Log().find("Loaded 0 blocks from external file\n"), std::string::npos);

    // A fresh node takes this node's own block file: everything but the genesis block it has.
    const boost::filesystem::path pathOwn = dir.Path() / "own.dat";
    boost::filesystem::copy_file(GetDataFolder() / "blk0001.dat", pathOwn);
    StopNode();
    UseFreshDataDir();
    StartNode();
    ClearLog();
    EXPECT_TRUE(Import(pathOwn));
    EXPECT_NE(Log().find("Loaded 45 blocks from external file\n"), std::string::npos);
    EXPECT_EQ(hashBestChain, fixtures.Main(45).GetHash());
    ExpectIndexAgreesWithChain();
}

TEST_F(ImportTest, BytesBetweenEntriesAreSkipped) {
    UseTestNet(true);
    // Stray first start bytes, and a start sequence whose last byte differs.
    std::string strNoise;
    for (int i = 0; strNoise.size() < 100; i++)
        strNoise += (i % 5 == 0) ? std::string("\xfc\xc1\xb7\x00", 4) : std::string(1, char(i * 7));
    // No candidate in the first 64 KiB read, whose end cuts the first entry's start bytes in two.
    std::string strFile(65534, 'x');
    for (int nHeight = 1; nHeight <= 45; nHeight++) {
        if (nHeight == 20) strFile += MessageStart() + std::string("\0\0\0\0", 4);          // length 0
        if (nHeight == 30) strFile += MessageStart() + std::string("\x41\x42\x0f\x00", 4);  // 1,000,001
        strFile += Entry(nHeight) + strNoise.substr(0, nHeight % 7 * 13);
    }
    ASSERT_EQ(strFile.substr(65534, 4), MessageStart());
    const boost::filesystem::path path = dir.Path() / "noisy.dat";
    testutil::WriteFile(path, strFile);

    StartNode();
    ClearLog();
    EXPECT_TRUE(Import(path));
    EXPECT_NE(Log().find("Loaded 45 blocks from external file\n"), std::string::npos) << Log();
    EXPECT_EQ(hashBestChain, fixtures.Main(45).GetHash());
}

TEST_F(ImportTest, OrphansInTheFileFollowTheirParents) {
    UseTestNet(true);
    std::string strFile;
    for (int nHeight = 10; nHeight >= 1; nHeight--) strFile += Entry(nHeight);
    const boost::filesystem::path path = dir.Path() / "reversed.dat";
    testutil::WriteFile(path, strFile);
    StartNode();
    ClearLog();
    EXPECT_TRUE(Import(path));
    EXPECT_NE(Log().find("Loaded 10 blocks from external file\n"), std::string::npos);
    EXPECT_EQ(nBestHeight, 10);
    EXPECT_TRUE(mapOrphanBlocksByHash.empty());
}

TEST_F(ImportTest, ShortOrTruncatedFilesImportWhatTheyHold) {
    StartNode();
    const boost::filesystem::path pathShort = dir.Path() / "short.dat";
    testutil::WriteFile(pathShort, MessageStart() + std::string("\x10\0\0\0", 4));
    ClearLog();
    EXPECT_FALSE(Import(pathShort));
    EXPECT_EQ(Log(), "Loaded 0 blocks from external file\n");

    // An entry cut short by the end of the file ends the import; the blocks before it stay.
    const std::string strEntry3 = Entry(3);
    const boost::filesystem::path pathCut = dir.Path() / "cut.dat";
    testutil::WriteFile(pathCut, Entry(1) + Entry(2) + strEntry3.substr(0, strEntry3.size() - 20));
    ClearLog();
    EXPECT_TRUE(Import(pathCut));
    EXPECT_NE(
        Log().find("bool LoadExternalBlockFile(FILE*)() : Deserialize or I/O error caught during load\n"),
        std::string::npos)
        << Log();
    EXPECT_NE(Log().find("Loaded 2 blocks from external file\n"), std::string::npos);
    EXPECT_EQ(nBestHeight, 2);

    EXPECT_FALSE(LoadExternalBlockFile(nullptr));
}

TEST_F(ImportTest, StopRequestEndsTheImport) {
    StartNode();
    network.fnOnAnnounce = [] {
        if (nBestHeight == 10) fStopRequested = true;
    };
    ClearLog();
    EXPECT_TRUE(Import(testnode::pathChains / "testnet.dat"));
    EXPECT_NE(Log().find("Loaded 10 blocks from external file\n"), std::string::npos);
    EXPECT_EQ(nBestHeight, 10);
}

}  // namespace
