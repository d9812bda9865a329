// The structure check of a database file before the library opens it: a file the node wrote
// passes, every damaged form the library's open could crash on or mistake for a new file fails
// with its reason, and the check is what CDB runs before the verifier.

#include "storage/dbfilecheck.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/db.h"
#include "tests/support/storage/db_testutil.h"

namespace {

constexpr size_t PAGE = 4096;

class DbFileCheck : public CDataDirTest {
protected:
    // A file of the node's own making, large enough for inner pages, closed with the environment.
    std::string MakeFile(const std::string& strName) {
        {
            CDB db(strName, "cr+");
            for (int i = 0; i < 3000; i++) EXPECT_TRUE(db.Write(std::make_pair(std::string("record"), i), std::string(100, 'x')));
        }
        dbEnvironment.Close();
        return testutil::ReadFile(Path(strName));
    }
    std::string Check(const std::string& strName) const { return CheckDatabaseFileStructure(Path(strName).string()); }
};

TEST_F(DbFileCheck, SoundFilePassesAndEveryDamagedFormGivesItsReason) {
    const std::string strSound = MakeFile("sound.dat");
    ASSERT_GE(strSound.size(), 20 * PAGE);
    EXPECT_EQ(Check("sound.dat"), "");
    EXPECT_EQ(Check("missing.dat"), "does not exist");

    const auto Flip = [&](size_t nOffset) {
        std::string str = strSound;
        str[nOffset] = static_cast<char>(str[nOffset] ^ 0xff);
        return str;
    };
    struct CCase {
        const char* pszName;
        std::string strContent;
        const char* pszReasonStart;
    };
    const std::vector<CCase> vCases = {
        {"empty", "", "is empty"},
        {"inside-first-page", strSound.substr(0, 100), "is cut short"},
        {"first-page-only", strSound.substr(0, PAGE), "is cut short"},
        {"two-pages", strSound.substr(0, 2 * PAGE), "is cut short"},
        {"all-but-last-page", strSound.substr(0, strSound.size() - PAGE), "is cut short"},
        {"not-whole-pages", strSound.substr(0, PAGE + 100), "is cut short"},
        {"magic", Flip(12), "is not a database file"},
        {"page-size", Flip(22), "is damaged"},
        {"meta-type", Flip(25), "is damaged"},
        {"last-page-number", Flip(35), "is cut short"},
        {"root-page-number", Flip(91), "is damaged"},
        {"directory-page-number", Flip(PAGE + 8), "is damaged"},
        {"directory-entries", Flip(PAGE + 20), "is damaged"},
        {"directory-type", Flip(PAGE + 25), "is damaged"},
        {"garbage-page-1", strSound.substr(0, PAGE) + std::string(PAGE, '\x5a') + strSound.substr(2 * PAGE),
         "is damaged"},
    };
    for (const CCase& c : vCases) {
        SCOPED_TRACE(c.pszName);
        testutil::WriteFile(Path(c.pszName), c.strContent);
        const std::string strReason = Check(c.pszName);
        EXPECT_EQ(strReason.rfind(c.pszReasonStart, 0), 0u) << strReason;
    }

    boost::filesystem::create_directory(Path("folder.dat"));
    EXPECT_EQ(Check("folder.dat"), "cannot be read: Is a directory");
    // Unreadable also to root: a link to itself.
    ASSERT_EQ(symlink(Path("loop.dat").c_str(), Path("loop.dat").c_str()), 0);
    EXPECT_EQ(Check("loop.dat"), "cannot be read: Too many levels of symbolic links");
    EXPECT_TRUE(DatabaseFileNameTaken(Path("loop.dat").string()));
    EXPECT_FALSE(DatabaseFileNameTaken(Path("missing.dat").string()));
    if (geteuid() != 0) {
        testutil::WriteFile(Path("locked.dat"), strSound);
        ASSERT_EQ(chmod(Path("locked.dat").c_str(), 0), 0);
        EXPECT_EQ(Check("locked.dat"), "cannot be read: Permission denied");
    }
}

// The check is bounded: a damaged page beyond the file's directory and database roots is left to
// the reads that meet it.
TEST_F(DbFileCheck, EveryPageIsCheckedForItsLayoutAndOnlyForIt) {
    const std::string strSound = MakeFile("large.dat");
    const size_t nPages = strSound.size() / PAGE;
    ASSERT_GT(nPages, MAX_CHECKED_PAGES + 4);
    // A changed byte inside a record keeps every page's layout: left to the reads of the records.
    std::string str = strSound;
    for (size_t nPage = MAX_CHECKED_PAGES; nPage < nPages; nPage++) str[(nPage + 1) * PAGE - 1] ^= 0x01;
    testutil::WriteFile(Path("large.dat"), str);
    EXPECT_EQ(Check("large.dat"), "");

    // The page's number, its item count (whose damage made the library copy 60 kB past a page),
    // an item's offset and an item's length, in a page past those read by number.
    const size_t nPage = nPages - 2;
    const size_t nFirstItem = static_cast<unsigned char>(strSound[nPage * PAGE + 26]) |
                              static_cast<unsigned char>(strSound[nPage * PAGE + 27]) << 8;
    for (const size_t nOffset : {size_t{8}, size_t{20}, size_t{21}, size_t{27}, nFirstItem + 1}) {
        SCOPED_TRACE(nOffset);
        str = strSound;
        str[nPage * PAGE + nOffset] ^= 0xff;
        testutil::WriteFile(Path("large.dat"), str);
        EXPECT_EQ(Check("large.dat"), "is damaged: page " + std::to_string(nPage));
    }
}

TEST_F(DbFileCheck, VerifyFileRunsTheStructureCheckFirst) {
    const std::string strSound = MakeFile("wallet.dat");
    EXPECT_TRUE(CDB::VerifyFile("wallet.dat"));
    EXPECT_EQ(CDB::CheckFileStructure("wallet.dat"), "");
    dbEnvironment.Close();
    testutil::WriteFile(Path("wallet.dat"), strSound.substr(0, PAGE));
    EXPECT_EQ(CDB::CheckFileStructure("wallet.dat").rfind("is cut short", 0), 0u);
    EXPECT_FALSE(CDB::VerifyFile("wallet.dat"));
    EXPECT_NE(Log().find("CDB::CheckFileStructure : wallet.dat is cut short"), std::string::npos) << Log();
    // A file already open in the library has been read: it isn't checked again.
    dbEnvironment.Close();
    testutil::WriteFile(Path("wallet.dat"), strSound);
    { CDB db("wallet.dat", "r"); }
    EXPECT_EQ(CDB::CheckFileStructure("wallet.dat"), "");
}

}  // namespace
