/*
 * Drives the process-wide environment through short-lived CDB handles and judges it by what it
 * leaves behind: debug log text, file modes, use counts and the log number stored in each database
 * file. Closing a handle only drops its file's use count to 0; the library handle stays open until
 * a flush or an explicit close. Most tests therefore create idle files first, then flush or remove
 * logs, and last read the files or maps. The maps are shared state, so they are mostly read under
 * cs_db.
 */
#include "storage/dbenv.h"

#include <gtest/gtest.h>

#include <cstring>

#include "storage/db.h"
#include "tests/support/storage/db_testutil.h"

namespace {

class DbEnvironment : public CDataDirTest {
protected:
    // Creates the file with one record and closes its handle, so its use count is 0.
    void MakeIdleFile(const std::string& strFile) {
        CDB db(strFile, "cr+");
        ASSERT_TRUE(db.Write(std::string("name"), std::string("value")));
    }

    // The log file number in the log sequence number of the file's first page: 0 ("not
    // logged") once the file is detached from the environment's log, which numbers from 1.
    uint32_t FirstPageLogFile(const std::string& strFile) const {
        const std::string strData = testutil::ReadFile(Path(strFile));
        // A file too short to hold the number yields 4294967295, so it can't pass for a detached
        // one, which reads 0.
        uint32_t nLogFile = ~0u;
        if (strData.size() >= 4) std::memcpy(&nLogFile, strData.data(), 4);
        return nLogFile;
    }
};

}  // namespace

TEST_F(DbEnvironment, FlushBeforeAnyHandleLogsOnlyItsFirstLine) {
    // With the environment closed, both calls return before taking cs_db. Comparing the whole log
    // shows that nothing ran after the first line, not even the closing step of Flush(true).
    dbEnvironment.Flush(false);
    dbEnvironment.Flush(true);
    EXPECT_EQ(Log(), "Flush(false) db not started\nFlush(true) db not started\n");
    EXPECT_FALSE(Exists("database"));
    EXPECT_FALSE(dbEnvironment.fEnvOpen);
}

TEST_F(DbEnvironment, FirstHandleCreatesOwnerOnlyEnvironment) {
    {
        CDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("secret"), std::string("key material")));
    }
    // The handle is gone by now, but the environment stays open until a final flush or Close.
    EXPECT_TRUE(dbEnvironment.fEnvOpen);
    EXPECT_EQ(dbEnvironment.strEnvPath, dir.Str());
    EXPECT_NE(Log().find("dbenv.open LogDir=" + Path("database").string() + " ErrorFile=" + Path("db.log").string() +
                         "\n"),
              std::string::npos);
    ASSERT_TRUE(boost::filesystem::is_directory(Path("database")));
    EXPECT_EQ(Mode("database"), 0700u);
    EXPECT_EQ(Mode("db.log"), 0600u);
    EXPECT_EQ(Mode("wallet.dat"), 0600u);
    int nLogFiles = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(Path("database"))) {
        ++nLogFiles;
        EXPECT_EQ(Mode("database/" + entry.path().filename().string()), 0600u) << entry.path();
    }
    // Without this count an empty folder would pass the mode checks above unnoticed.
    EXPECT_GT(nLogFiles, 0);
}

TEST_F(DbEnvironment, PrivateRegionsByDefaultRegionFilesWithPrivdbOff) {
    struct Case {
        const char* pszPrivdb;  // null: option absent
        bool fPrivate;
    };
    // The default case has to come first, while no earlier round has set the option.
    for (const Case& c : {Case{nullptr, true}, Case{"0", false}, Case{"1", true}}) {
        SCOPED_TRACE(c.pszPrivdb ? c.pszPrivdb : "(default)");
        if (c.pszPrivdb) SetOption("-privdb", c.pszPrivdb);
        { CDB db("wallet.dat", "cr+"); }
        u_int32_t nFlags = 0;
        // Read before Close, which replaces the handle with a fresh, unopened one that no longer
        // carries these flags.
        dbEnvironment.dbenv->get_open_flags(&nFlags);
        const u_int32_t nExpected = DB_CREATE | DB_RECOVER | DB_THREAD | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL |
                                    DB_INIT_TXN | (c.fPrivate ? DB_PRIVATE : 0);
        EXPECT_EQ(nFlags, nExpected);
        // DB_PRIVATE keeps the regions in process memory, so region files appear only without it.
        EXPECT_EQ(Exists("__db.001"), !c.fPrivate);
        if (!c.fPrivate) {
            EXPECT_EQ(Mode("__db.001"), 0600u);
        }

        // Closing removes the region files, and the environment opens again afterwards.
        dbEnvironment.Close();
        EXPECT_FALSE(dbEnvironment.fEnvOpen);
        EXPECT_FALSE(Exists("__db.001"));
    }
}

TEST(DbCacheSize, MegabytesSplitIntoGigabytesAndBytes) {
    struct Case {
        int32_t nMegabytes;
        uint32_t nGBytes, nBytes;
    };
    // 1025 MB gives 1025 / 1024 = 1 gigabyte and a remainder of 1 MB, 1048576 bytes; 25 MB stays
    // below a gigabyte and gives 25 * 1048576 = 26214400 bytes.
    for (const Case& c : {Case{25, 0, 26214400}, Case{2048, 2, 0}, Case{1025, 1, 1048576}, Case{0, 0, 0}}) {
        EXPECT_EQ(GetDbCacheSize(c.nMegabytes), std::make_pair(c.nGBytes, c.nBytes)) << c.nMegabytes;
    }
}

TEST_F(DbEnvironment, FlushDetachesIdleFilesAndKeepsFilesInUse) {
    MakeIdleFile("blkindex.dat");
    MakeIdleFile("wallet.dat");
    // Stays open across the flushes below, which holds its use count at 1.
    CDB dbBusy("busy.dat", "cr+");
    ASSERT_TRUE(dbBusy.Write(std::string("a"), 1));
    // The log starts afresh here so that the comparison below sees only the flush's own lines.
    CloseDebugLog();
    boost::filesystem::remove(Path("debug.log"));

    dbEnvironment.Flush(false);

    const std::string strLog = Log();
    // The files come in the map's name order. "blkindex.dat" has no detach line because
    // fDetachFiles is off, and the busy file gets nothing beyond its count.
    const std::string strExpectedStart =
        "Flush(false)\n"
        "blkindex.dat refcount=0\nblkindex.dat checkpoint\nblkindex.dat closed\n"
        "busy.dat refcount=1\n"
        "wallet.dat refcount=0\nwallet.dat checkpoint\nwallet.dat detach\nwallet.dat closed\n"
        "DBFlush(false) ended ";
    ASSERT_EQ(strLog.substr(0, strExpectedStart.size()), strExpectedStart) << strLog;
    // The duration is right-aligned in 15 characters.
    const std::string strDuration = strLog.substr(strExpectedStart.size());
    // Fifteen characters of number plus "ms" and the newline; 7 ms, for example, is 14 spaces and
    // a 7.
    ASSERT_EQ(strDuration.size(), 15u + 3u) << strLog;
    EXPECT_EQ(strDuration.substr(15), "ms\n");
    EXPECT_EQ(strDuration.find_first_not_of(' '), strDuration.find_first_of("0123456789"));
    EXPECT_EQ(strDuration.find_first_not_of("0123456789", strDuration.find_first_of("0123456789")), 15u);

    {
        LOCK(dbEnvironment.cs_db);
        ASSERT_EQ(dbEnvironment.mapUseCount.size(), 1u);
        EXPECT_EQ(dbEnvironment.mapUseCount.at("busy.dat"), 1);
        EXPECT_NE(dbEnvironment.mapDbHandles["busy.dat"], nullptr);
        // Flush erases the use count but leaves a null entry in the handle map; indexing would
        // also add a null for a missing name.
        EXPECT_EQ(dbEnvironment.mapDbHandles["wallet.dat"], nullptr);
        EXPECT_EQ(dbEnvironment.mapDbHandles["blkindex.dat"], nullptr);
    }
    // Only the detached file stands free of the log.
    EXPECT_EQ(FirstPageLogFile("wallet.dat"), 0u);
    // It was checkpointed and closed, yet its page still names a log file, so it still depends on
    // the log.
    EXPECT_NE(FirstPageLogFile("blkindex.dat"), 0u);

    // A file still in use keeps the environment open at the final flush.
    dbEnvironment.Flush(true);
    EXPECT_TRUE(dbEnvironment.fEnvOpen);
    int nValue = 0;
    EXPECT_TRUE(dbBusy.Read(std::string("a"), nValue));
    EXPECT_EQ(nValue, 1);

    // Drops the last use count to 0, so the next flush can empty the map, the condition for
    // closing the environment.
    dbBusy.Close();
    dbEnvironment.Flush(true);
    EXPECT_FALSE(dbEnvironment.fEnvOpen);
    EXPECT_TRUE(dbEnvironment.mapUseCount.empty());
    // A second shutdown does nothing.
    dbEnvironment.EnvShutdown();
    EXPECT_FALSE(dbEnvironment.fEnvOpen);
}

TEST_F(DbEnvironment, DetachSwitchAlsoDetachesBlockIndex) {
    dbEnvironment.fDetachFiles = true;
    MakeIdleFile("blkindex.dat");
    dbEnvironment.Flush(false);
    EXPECT_NE(Log().find("blkindex.dat checkpoint\nblkindex.dat detach\nblkindex.dat closed\n"), std::string::npos);
    EXPECT_EQ(FirstPageLogFile("blkindex.dat"), 0u);
}

TEST_F(DbEnvironment, FinalFlushClosesEnvironmentAndShutdownKeepsItClosed) {
    MakeIdleFile("wallet.dat");
    // Open tests fEnvOpen before fShuttingDown, so the flag blocks only a new opening.
    fShuttingDown = true;
    // Still open: it keeps serving handles until the final flush.
    {
        CDB db("wallet.dat", "r");
        EXPECT_TRUE(db.Exists(std::string("name")));
    }
    dbEnvironment.Flush(true);
    EXPECT_FALSE(dbEnvironment.fEnvOpen);
    EXPECT_FALSE(dbEnvironment.Open(dir.Str()));
    try {
        CDB db("wallet.dat", "r");
        FAIL() << "opened during shutdown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "env open failed");
    }
    LOCK(dbEnvironment.cs_db);
    // The final flush erased the idle entry, and the handle that failed to open must not leave a
    // new one behind.
    EXPECT_TRUE(dbEnvironment.mapUseCount.empty());
}

TEST_F(DbEnvironment, CloseDatabaseFileAndResetLeaveFileSelfContained) {
    MakeIdleFile("wallet.dat");
    {
        // ResetFileLsn needs the lock held by its caller; CloseDatabaseFile takes it again, which
        // the recursive mutex allows.
        LOCK(dbEnvironment.cs_db);
        ASSERT_NE(dbEnvironment.mapDbHandles["wallet.dat"], nullptr);
        dbEnvironment.CloseDatabaseFile("wallet.dat");
        EXPECT_EQ(dbEnvironment.mapDbHandles["wallet.dat"], nullptr);
        // A file without a handle is left alone.
        dbEnvironment.CloseDatabaseFile("wallet.dat");
        dbEnvironment.CloseDatabaseFile("never-opened.dat");
        dbEnvironment.ResetFileLsn("wallet.dat");
        // Forgets the idle file as Flush does once it has detached one.
        dbEnvironment.mapUseCount.erase("wallet.dat");
    }
    EXPECT_EQ(FirstPageLogFile("wallet.dat"), 0u);

    // The file is readable after the environment and its logs are gone.
    dbEnvironment.Close();
    // The next handle starts a new log. A file still tied to the removed one would not open.
    boost::filesystem::remove_all(Path("database"));
    CDB db("wallet.dat", "r");
    std::string strValue;
    EXPECT_TRUE(db.Read(std::string("name"), strValue));
    EXPECT_EQ(strValue, "value");
}

TEST_F(DbEnvironment, RemovingAllLogsWaitsForIdleFilesAndLeavesEveryFileReadable) {
    MakeIdleFile("wallet.dat");
    MakeIdleFile("blkindex.dat");
    bool fInUse = false;
    {
        CDB db("wallet.dat", "r");
        EXPECT_FALSE(dbEnvironment.RemoveAllLogs(fInUse));
        EXPECT_TRUE(fInUse);
    }
    // The refused call must have left the logs in place; this also gives the emptiness check below
    // something to prove.
    ASSERT_FALSE(boost::filesystem::is_empty(Path("database")));
    ASSERT_TRUE(dbEnvironment.RemoveAllLogs(fInUse));
    EXPECT_FALSE(fInUse);
    EXPECT_FALSE(dbEnvironment.fEnvOpen);
    EXPECT_TRUE(boost::filesystem::is_empty(Path("database")));
    EXPECT_EQ(FirstPageLogFile("wallet.dat"), 0u);
    // RemoveAllLogs detaches this file too, whatever fDetachFiles says, since no log remains for
    // it to rely on.
    EXPECT_EQ(FirstPageLogFile("blkindex.dat"), 0u);

    // A fresh log: both files open, read and take writes again, across a restart too.
    for (int nRun = 0; nRun < 2; nRun++) {
        for (const char* pszFile : {"wallet.dat", "blkindex.dat"}) {
            CDB db(pszFile, "r+");
            std::string strValue;
            EXPECT_TRUE(db.Read(std::string("name"), strValue)) << pszFile;
            EXPECT_EQ(strValue, "value");
            EXPECT_TRUE(db.Write(std::string("more"), nRun));
        }
        // The first flush empties the use counts, so the second has only the closing left to do.
        dbEnvironment.Flush(false);
        dbEnvironment.Flush(true);
    }
}
