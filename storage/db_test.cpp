/*
 * Exercises CDB end to end: records go in through typed handles and are mostly compared as raw
 * bytes walked by a cursor, so the stored format is checked as well as what Read decodes. The
 * tests share the global dbEnvironment, which the first handle opens and Flush(true) closes, and
 * some look straight at its use counts and checkpoint position. DbRewrite adds a wallet of known
 * records and a snapshot to compare with after a rewrite. A handle must be closed before the same
 * thread calls Rewrite on its file, since Rewrite waits for the use count to drop. The crash test
 * forks before the parent has opened the environment, kills the child and lets the parent recover.
 */
#include "storage/db.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/uint256.h"
#include "tests/support/storage/db_testutil.h"

namespace {

using Records = std::map<std::string, std::string>;

// Fixture for the handle tests. Its helpers work on raw serialized bytes, so an expected record is
// written either as literal bytes or through Bytes.
class DbHandle : public CDataDirTest {
protected:
    // Every record of the file as raw key and value bytes, walked with a cursor.
    Records ReadAll(const std::string& strFile) {
        // Mode "r" keeps the walk from changing what it looks at: without 'c' a missing "version"
        // record is not added.
        CDB db(strFile, "r");
        Records records;
        Dbc* pcursor = db.OpenCursor();
        // A non-fatal check, because ASSERT_NE can't be used in a function that returns a value;
        // the return after it keeps the loop off a null cursor.
        EXPECT_NE(pcursor, nullptr);
        if (!pcursor) return records;
        CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        // A new cursor has no position, so the first DB_NEXT (the default flag) lands on the first
        // record. The result is kept to tell the normal end from an error after the loop.
        int nRet;
        while ((nRet = db.ReadCursorRecord(pcursor, ssKey, ssValue)) == 0) records[ssKey.str()] = ssValue.str();
        // The loop stops on any nonzero result; only DB_NOTFOUND means that the whole file was
        // seen.
        EXPECT_EQ(nRet, DB_NOTFOUND);
        // The cursor belongs to the caller and has to be closed while the handle and its database
        // are still open.
        pcursor->close();
        return records;
    }

    // Serializes with the same type and version as CDB does, so the result equals the bytes stored
    // for that key or value.
    template <typename T>
    static std::string Bytes(const T& value) {
        CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ss << value;
        return ss.str();
    }

    // A transaction-log checkpoint marker of the environment; it moves when a checkpoint is taken.
    static std::pair<u_int32_t, u_int32_t> LastCheckpoint() {
        DB_TXN_STAT* pstat = nullptr;
        dbEnvironment.dbenv->txn_stat(&pstat, 0);
        const std::pair<u_int32_t, u_int32_t> lsn{pstat->st_last_ckp.file, pstat->st_last_ckp.offset};
        // The library allocates the statistics with malloc and leaves them to the caller, hence
        // free and not delete.
        free(pstat);
        return lsn;
    }
};

// A serialized string is its length and then its characters: 7 for "version", 8 bytes together.
// The length is passed explicitly to match that count.
const std::string VERSION_KEY("\x07version", 8);
// 70000 is 0x00011170, stored lowest byte first as 70 11 01 00. The explicit length keeps the
// final zero byte, at which a plain C string would end.
const std::string VERSION_70000("\x70\x11\x01\x00", 4);

}  // namespace

// Even "cr+" creates nothing without a file name. The last two checks show that such a handle
// neither opens the environment nor counts as a user of a file, and that closing it twice is
// harmless.
TEST_F(DbHandle, NullFileHandleFailsEveryOperation) {
    CDB db(nullptr, "cr+");
    int n = 0;
    EXPECT_FALSE(db.Read(std::string("version"), n));
    EXPECT_FALSE(db.Write(std::string("version"), 1));
    EXPECT_FALSE(db.Exists(std::string("version")));
    EXPECT_FALSE(db.Erase(std::string("version")));
    EXPECT_EQ(db.OpenCursor(), nullptr);
    EXPECT_FALSE(db.TxnBegin());
    EXPECT_FALSE(db.TxnCommit());
    EXPECT_FALSE(db.TxnAbort());
    db.Close();
    db.Close();
    EXPECT_FALSE(dbEnvironment.fEnvOpen);
    EXPECT_TRUE(dbEnvironment.mapUseCount.empty());
}

TEST_F(DbHandle, CreatedFileHoldsRawVersionRecord) {
    {
        // "cr" has no '+', so this handle is read-only, yet the record is there: the constructor
        // writes it, not a call to Write.
        CDB db("blkindex.dat", "cr");
        int nVersion = 0;
        EXPECT_TRUE(db.Read(std::string("version"), nVersion));
        EXPECT_EQ(nVersion, 70000);
    }
    EXPECT_EQ(ReadAll("blkindex.dat"), (Records{{VERSION_KEY, VERSION_70000}}));
}

// Runs each mode against a missing file first and then against an existing one. Writing and
// creating are separate rights: "w" may write but not create, "c" creates but gives a read-only
// handle.
TEST_F(DbHandle, ModeLetters) {
    struct Case {
        const char* pszMode;
        bool fCreates;
        bool fReadOnly;
    };
    const Case cases[] = {
        {"r", false, true}, {"r+", false, false}, {"w", false, false},
        {"c", true, true},  {"cr", true, true},   {"cr+", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMode);
        const std::string strFile = std::string("mode-") + c.pszMode + ".dat";
        if (!c.fCreates) {
            try {
                CDB db(strFile, c.pszMode);
                ADD_FAILURE() << "a missing file was opened";
            } catch (const std::runtime_error& e) {
                // Error 2 is ENOENT, the system's number for a missing file.
                EXPECT_EQ(std::string(e.what()), "CDB() : can't open database file " + strFile + ", error 2");
            }
            EXPECT_FALSE(Exists(strFile));
            // The lock lasts to the end of the block, so the constructor of dbCreate takes cs_db a
            // second time on this thread; this works only while cs_db is a recursive lock.
            LOCK(dbEnvironment.cs_db);
            EXPECT_EQ(dbEnvironment.mapUseCount[strFile], 0);
            // Create it for the read-only test below.
            CDB dbCreate(strFile, "cr+");
        }
        CDB db(strFile, c.pszMode);
        EXPECT_TRUE(Exists(strFile));
        EXPECT_TRUE(db.Exists(std::string("version")));
        if (c.fReadOnly) {
            // EXPECT_DEATH runs the statement in a child process and matches its error output, so
            // the abort leaves this process and its open handle running.
            EXPECT_DEATH(db.Write(std::string("x"), 1), "Write called on database in read-only mode");
            EXPECT_DEATH(db.Erase(std::string("x")), "Erase called on database in read-only mode");
        } else {
            EXPECT_TRUE(db.Write(std::string("x"), 1));
            EXPECT_TRUE(db.Erase(std::string("x")));
        }
    }
}

// Follows one file without a "version" record through three opens. The record returns only when a
// create mode makes the library really open the file, not when the handle merely joins one already
// open.
TEST_F(DbHandle, VersionRecordOnlyAddedWhenCreateModeOpensTheFile) {
    {
        CDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.Erase(std::string("version")));
    }
    // Closing a handle leaves the file open in the library. The flush closes the idle file, so
    // that the next handle opens it anew.
    dbEnvironment.Flush(false);
    {
        CDB db("wallet.dat", "r+");
        EXPECT_FALSE(db.Exists(std::string("version")));
    }
    {
        // The file is still open in the library: a create mode then adds nothing.
        CDB db("wallet.dat", "cr");
        EXPECT_FALSE(db.Exists(std::string("version")));
    }
    dbEnvironment.Flush(false);
    {
        CDB db("wallet.dat", "cr");
        EXPECT_TRUE(db.Exists(std::string("version")));
    }
}

TEST_F(DbHandle, KeyedReadWriteEraseExists) {
    CDB db("wallet.dat", "cr+");
    const std::pair<std::string, uint256> key{"tx", uint256(7)};
    EXPECT_TRUE(db.Write(key, std::string("first")));
    // With fOverwrite false the existing key wins: the result is false and the next read still
    // gives "first".
    EXPECT_FALSE(db.Write(key, std::string("second"), false));
    std::string strValue;
    EXPECT_TRUE(db.Read(key, strValue));
    EXPECT_EQ(strValue, "first");
    EXPECT_TRUE(db.Write(key, std::string("third")));
    EXPECT_TRUE(db.Read(key, strValue));
    EXPECT_EQ(strValue, "third");

    // A value that does not decode into the asked type reads as false.
    EXPECT_TRUE(db.Write(std::string("short"), uint8_t{1}));
    // The stored value is 1 byte and a uint64_t needs 8, so decoding throws inside Read, which
    // turns that into false.
    uint64_t nWide = 0;
    EXPECT_FALSE(db.Read(std::string("short"), nWide));

    EXPECT_TRUE(db.Exists(key));
    EXPECT_TRUE(db.Erase(key));
    EXPECT_FALSE(db.Exists(key));
    EXPECT_FALSE(db.Read(key, strValue));
    EXPECT_TRUE(db.Erase(key));  // missing: still true
    EXPECT_TRUE(db.Erase(std::string("never written")));
}

TEST_F(DbHandle, CursorWalksInKeyByteOrderFromSetRange) {
    // Keys sort by their bytes, not by value: hashHigh is the larger number, but its first stored
    // byte (0x01) sorts before hashLow's (0x05).
    uint256 hashLow(5), hashHigh(1);
    // Byte 31 is the most significant one, which makes hashHigh the larger number while its byte 0
    // stays 0x01.
    hashHigh.begin()[31] = 0x80;
    {
        CDB db("blkindex.dat", "cr+");
        // A key begins with the length of its tag, and that byte decides the order between tags:
        // "tx" (2), "version" (7), "blockindex" (10), "hashBestChain" (13). The walk below
        // therefore meets "hashBestChain" right after the block index records.
        ASSERT_TRUE(db.Write(std::string("hashBestChain"), hashLow));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("blockindex"), hashLow), 50));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("blockindex"), hashHigh), 10));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("tx"), hashLow), 3));
    }
    CDB db("blkindex.dat", "r");
    Dbc* pcursor = db.OpenCursor();
    ASSERT_NE(pcursor, nullptr);
    CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    // An all-zero hash is the smallest key the tag can have, so DB_SET_RANGE stops at the first
    // "blockindex" record whatever its hash is.
    ssKey << std::make_pair(std::string("blockindex"), uint256(0));
    ASSERT_EQ(db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_SET_RANGE), 0);

    std::vector<std::pair<std::string, int>> vSeen;
    // The seek has already read the first record into the streams, so the body runs before the
    // cursor moves on.
    do {
        std::string strTag;
        ssKey >> strTag;
        // Nothing in the cursor limits it to one tag; without this check the loop would decode the
        // "hashBestChain" record as a block index entry.
        if (strTag != "blockindex") break;
        uint256 hash;
        int nValue = 0;
        ssKey >> hash;
        ssValue >> nValue;
        vSeen.emplace_back(hash == hashHigh ? "high" : "low", nValue);
    } while (db.ReadCursorRecord(pcursor, ssKey, ssValue) == 0);
    EXPECT_EQ(vSeen, (std::vector<std::pair<std::string, int>>{{"high", 10}, {"low", 50}}));

    // The exact-key form hands the caller's key back; the streams still hold the record.
    ssKey.clear();
    // Writing to a stream appends, so it is emptied first; leftover bytes would become part of the
    // key searched for.
    ssKey << std::string("hashBestChain");
    ASSERT_EQ(db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_SET), 0);
    EXPECT_EQ(ssKey.str(), Bytes(std::string("hashBestChain")));
    EXPECT_EQ(ssValue.str(), Bytes(hashLow));

    // Past the last record: not found, streams untouched.
    ssKey.clear();
    // 0xff is above the length byte of every tag in the file, so no key is at or after it.
    ssKey.write("\xff", 1);
    ssValue.clear();
    EXPECT_EQ(db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_SET_RANGE), DB_NOTFOUND);
    EXPECT_EQ(ssKey.str(), "\xff");
    pcursor->close();
}

// Takes one handle through an abort, a commit and a close with a transaction still open, then
// reads the outcome through a new handle.
TEST_F(DbHandle, TransactionsCommitAbortAndCloseAborts) {
    {
        CDB db("wallet.dat", "cr+");
        EXPECT_FALSE(db.TxnCommit());
        EXPECT_FALSE(db.TxnAbort());

        ASSERT_TRUE(db.TxnBegin());
        EXPECT_FALSE(db.TxnBegin());
        ASSERT_TRUE(db.Write(std::string("aborted"), 1));
        int n = 0;
        EXPECT_TRUE(db.Read(std::string("aborted"), n));  // visible inside its transaction
        EXPECT_TRUE(db.TxnAbort());
        // The handle has no transaction any more, so this looks at the file itself and finds the
        // write undone.
        EXPECT_FALSE(db.Exists(std::string("aborted")));

        ASSERT_TRUE(db.TxnBegin());
        ASSERT_TRUE(db.Write(std::string("committed"), 2));
        ASSERT_TRUE(db.Erase(std::string("version")));
        EXPECT_TRUE(db.TxnCommit());
        EXPECT_FALSE(db.TxnCommit());

        // Left open on purpose: the end of the block destroys the handle, and Close aborts the
        // transaction.
        ASSERT_TRUE(db.TxnBegin());
        ASSERT_TRUE(db.Write(std::string("open at close"), 3));
    }
    // A mode without 'c', so the "version" record erased in the committed transaction is not
    // written again on opening.
    CDB db("wallet.dat", "r");
    int n = 0;
    EXPECT_TRUE(db.Read(std::string("committed"), n));
    EXPECT_EQ(n, 2);
    EXPECT_FALSE(db.Exists(std::string("version")));
    EXPECT_FALSE(db.Exists(std::string("open at close")));
    EXPECT_FALSE(db.Exists(std::string("aborted")));
}

// Counts the calls of the hook, so the test can tell when the limits depend on the download state
// at all.
int nDownloadingCalls = 0;
bool DownloadingForTest() {
    ++nDownloadingCalls;
    return true;
}

TEST_F(DbHandle, CheckpointLimitsAtClose) {
    struct Case {
        const char* pszFile;
        bool fReadOnly;
        bool fDownloading;
        uint32_t nKilobytes, nMinutes;
    };
    // 102400 kilobytes are the default 100 megabytes times 1024. The pair (0, 0) belongs to a
    // writable handle on a file other than "blkindex.dat".
    const Case cases[] = {
        {"wallet.dat", false, false, 0, 0},       {"wallet.dat", true, false, 102400, 1},
        {"blkindex.dat", false, false, 102400, 2}, {"blkindex.dat", true, false, 102400, 2},
        {"blkindex.dat", false, true, 102400, 5}, {"wallet.dat", false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszFile) + (c.fReadOnly ? " r" : " r+") + (c.fDownloading ? " downloading" : ""));
        SetDownloadingBlocksHook(c.fDownloading ? DownloadingForTest : nullptr);
        const CCheckpointLimits limits = GetCloseCheckpointLimits(c.pszFile, c.fReadOnly);
        EXPECT_EQ(limits.nKilobytes, c.nKilobytes);
        EXPECT_EQ(limits.nMinutes, c.nMinutes);
    }
    // Two cases install the hook but only the "blkindex.dat" one asks it; "wallet.dat" has the
    // same limits either way. The count is compared here because the call below asks the hook
    // again.
    EXPECT_EQ(nDownloadingCalls, 1);
    SetOption("-dblogsize", "7");
    EXPECT_EQ(GetCloseCheckpointLimits("blkindex.dat", false).nKilobytes, 7u * 1024);
}

TEST_F(DbHandle, WritableCloseCheckpointsReadOnlyCloseWaits) {
    { CDB db("wallet.dat", "cr+"); }
    // The handle closed just above took a checkpoint, so less than a minute has passed when the
    // reader closes and its limit of one minute is not reached.
    CDB dbWriter("wallet.dat", "r+");
    ASSERT_TRUE(dbWriter.Write(std::string("a"), 1));
    const auto lsnBefore = LastCheckpoint();
    {
        CDB dbReader("wallet.dat", "r");
        EXPECT_TRUE(dbReader.Exists(std::string("a")));
    }
    // The write above is logged but not yet checkpointed, so an unmoved marker shows that the
    // reader's close held back although there was something to do.
    EXPECT_EQ(LastCheckpoint(), lsnBefore);
    // Closed by hand, not by the end of the scope, so that the marker can be compared afterwards.
    dbWriter.Close();
    EXPECT_NE(LastCheckpoint(), lsnBefore);
    LOCK(dbEnvironment.cs_db);
    EXPECT_EQ(dbEnvironment.mapUseCount["wallet.dat"], 0);
}

//
// Rewrite
//

namespace {

// Starts each rewrite test from a closed wallet of eight records, four of them under the tag
// "pool", and keeps their raw bytes in original.
class DbRewrite : public DbHandle {
protected:
    void SetUp() override {
        DbHandle::SetUp();
        CDB db("wallet.dat", "cr+");
        // Any version other than 70000 will do: it makes the stamp that Rewrite puts on the copy
        // visible.
        ASSERT_TRUE(db.WriteVersion(60000));
        for (int64_t n = 1; n <= 3; ++n) ASSERT_TRUE(db.Write(std::make_pair(std::string("pool"), n), n * 10));
        ASSERT_TRUE(db.Write(std::string("pool"), 4));      // the tag alone: also skipped
        ASSERT_TRUE(db.Write(std::string("pooler"), 5));    // "\x06pooler": kept
        ASSERT_TRUE(db.Write(std::make_pair(std::string("key"), std::string("pub")), std::string("priv")));
        ASSERT_TRUE(db.Write(std::make_pair(std::string("name"), std::string("addr")), std::string("label")));
        // ReadAll opens its own handle, and the tests call Rewrite on this thread, which would
        // wait for ever if a handle stayed open here.
        db.Close();
        original = ReadAll("wallet.dat");
        // One version, three numbered "pool" records, the bare "pool", "pooler", "key" and "name".
        ASSERT_EQ(original.size(), 8u);
    }

    // Computes the expected outcome without Rewrite. It keeps a key shorter than the prefix, while
    // Rewrite compares over the shorter of the two; they agree here because the shortest key, the
    // bare "pool", has exactly the 5 bytes of the prefix.
    static Records WithoutPrefix(Records records, const std::string& strPrefix) {
        std::erase_if(records, [&](const auto& kv) { return kv.first.compare(0, strPrefix.size(), strPrefix) == 0; });
        return records;
    }

    Records original;
};

}  // namespace

TEST_F(DbRewrite, DropsSkippedPrefixAndStampsVersion) {
    // The prefix includes the length byte 4. "pooler" is stored with length 6, so it differs in
    // the first byte and stays.
    ASSERT_TRUE(CDB::Rewrite("wallet.dat", "\x04pool"));

    Records expected = WithoutPrefix(original, "\x04pool");
    ASSERT_EQ(expected.size(), 4u);
    expected[VERSION_KEY] = VERSION_70000;
    EXPECT_EQ(ReadAll("wallet.dat"), expected);
    EXPECT_NE(Log().find("Rewriting wallet.dat...\n"), std::string::npos);
    EXPECT_EQ(Log().find("FAILED"), std::string::npos);
    EXPECT_FALSE(Exists("wallet.dat.rewrite"));
    // Readable and writable by the owner only; the copy has to end up with this mode after it
    // takes the place of the wallet.
    EXPECT_EQ(Mode("wallet.dat"), 0600u);

    // The new file works like any other: writable, and it survives a restart of the environment.
    {
        CDB db("wallet.dat", "r+");
        EXPECT_TRUE(db.Write(std::string("after"), 1));
    }
    // Closes the environment too, so the ReadAll below starts it again and reads the renamed file
    // from the disk.
    dbEnvironment.Flush(true);
    ASSERT_FALSE(dbEnvironment.fEnvOpen);
    expected[Bytes(std::string("after"))] = Bytes(1);
    EXPECT_EQ(ReadAll("wallet.dat"), expected);
    EXPECT_EQ(testutil::ReadFile(Path("db.log")), "");
}

TEST_F(DbRewrite, WithoutPrefixCopiesEverything) {
    ASSERT_TRUE(CDB::Rewrite("wallet.dat"));
    Records expected = original;
    expected[VERSION_KEY] = VERSION_70000;
    EXPECT_EQ(ReadAll("wallet.dat"), expected);
}

// Rewrite must not write over or delete anything it did not create, whether the name is taken by a
// file or by a directory.
TEST_F(DbRewrite, OccupiedTargetNameFailsAndTouchesNothing) {
    struct Case {
        const char* pszLabel;
        bool fDirectory;
    };
    for (const Case& c : {Case{"leftover file", false}, Case{"directory", true}}) {
        SCOPED_TRACE(c.pszLabel);
        if (c.fDirectory) {
            boost::filesystem::create_directory(Path("wallet.dat.rewrite"));
        } else {
            testutil::WriteFile(Path("wallet.dat.rewrite"), "not a database, maybe someone's only copy");
        }

        EXPECT_FALSE(CDB::Rewrite("wallet.dat", "\x04pool"));

        EXPECT_NE(Log().find("Cannot create database file wallet.dat.rewrite\n"), std::string::npos);
        // The message names the copy, not the wallet it was made from.
        EXPECT_NE(Log().find("Rewriting of wallet.dat.rewrite FAILED!\n"), std::string::npos);
        EXPECT_EQ(ReadAll("wallet.dat"), original);
        if (c.fDirectory) {
            EXPECT_TRUE(boost::filesystem::is_directory(Path("wallet.dat.rewrite")));
        } else {
            EXPECT_EQ(testutil::ReadFile(Path("wallet.dat.rewrite")), "not a database, maybe someone's only copy");
        }
        boost::filesystem::remove_all(Path("wallet.dat.rewrite"));
    }
    // The original is still usable for writing.
    CDB db("wallet.dat", "r+");
    EXPECT_TRUE(db.Write(std::string("after"), 1));
}

// A missing source must not be created as an empty database either, neither under its own name nor
// as a copy.
TEST_F(DbRewrite, MissingFileFailsWithoutLeavingACopy) {
    EXPECT_FALSE(CDB::Rewrite("absent.dat"));
    EXPECT_NE(Log().find("Rewriting of absent.dat.rewrite FAILED!\n"), std::string::npos);
    EXPECT_FALSE(Exists("absent.dat"));
    EXPECT_FALSE(Exists("absent.dat.rewrite"));
}

TEST_F(DbRewrite, WaitsForTheFileToBeFree) {
    // Held by pointer so that the test can close it at a chosen moment while the other thread is
    // running.
    auto pBusy = std::make_unique<CDB>("wallet.dat", "r");
    // The async policy forces a thread of its own; a deferred call would start only in get, after
    // the handle is gone.
    auto result = std::async(std::launch::async, [] { return CDB::Rewrite("wallet.dat", "\x04pool"); });
    // Whether the rewrite saw the handle or not, it copies once the file is free.
    pBusy.reset();
    // Waits for the rewrite to end before the wallet is opened again.
    EXPECT_TRUE(result.get());
    EXPECT_EQ(ReadAll("wallet.dat").size(), 4u);
}

// The open handle keeps the use count above zero, so Rewrite can only leave its wait through the
// shutdown flag. It then returns before logging or copying anything.
TEST_F(DbRewrite, FileInUseAtShutdownIsLeftAlone) {
    CDB dbBusy("wallet.dat", "r");
    fShuttingDown = true;
    EXPECT_FALSE(CDB::Rewrite("wallet.dat", "\x04pool"));
    EXPECT_EQ(Log().find("Rewriting"), std::string::npos);
    // The flag is global, so it is put back before the test goes on.
    fShuttingDown = false;
    dbBusy.Close();
    EXPECT_EQ(ReadAll("wallet.dat"), original);
}

// Threads share the library's handle but each makes its own CDB, one per write, so opening and
// closing run against each other as much as the writes do.
TEST_F(DbHandle, ThreadsShareOneFile) {
    { CDB db("wallet.dat", "cr+"); }
    std::vector<std::thread> vThreads;
    for (int nThread = 0; nThread < 4; ++nThread) {
        vThreads.emplace_back([nThread] {
            for (int n = 0; n < 50; ++n) {
                CDB db("wallet.dat", "r+");
                EXPECT_TRUE(db.Write(std::make_pair(nThread, n), n));
            }
        });
    }
    for (std::thread& thread : vThreads) thread.join();
    // The pair (thread, n) is different for every write, so a lost one shows in the count: 200
    // records and the version make 201.
    EXPECT_EQ(ReadAll("wallet.dat").size(), 1u + 4 * 50);
    LOCK(dbEnvironment.cs_db);
    // Every open must have been matched by one close, also when they overlapped.
    EXPECT_EQ(dbEnvironment.mapUseCount["wallet.dat"], 0);
}

//
// Crash recovery
//

namespace {

// Runs fnChild in a forked child that reports readiness through a pipe and then waits to be
// killed with SIGKILL, as a power cut or a crash would stop the node. True when the child got
// to the point of readiness.
template <typename Fn>
bool RunAndKill(Fn fnChild) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Each process keeps only the end of the pipe it uses.
        close(fds[0]);
        bool fOk = false;
        try {
            // Exceptions are caught here so that the child can't unwind into the test runner it
            // inherited from the parent.
            fOk = fnChild();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        const char c = fOk ? '1' : '0';
        // _exit skips the destructors and exit handlers inherited from the parent, which would
        // shut the environment down in an orderly way.
        if (write(fds[1], &c, 1) != 1) _exit(2);
        for (;;) pause();
    }
    // While the parent held its own copy of the write end, read would block for ever if the child
    // died before reporting.
    close(fds[1]);
    char c = 0;
    // read gives 0 when the child ended without a word and '0' arrives when fnChild failed; both
    // count as not ready.
    const bool fReady = read(fds[0], &c, 1) == 1 && c == '1';
    close(fds[0]);
    // Sent also when the child was not ready, since it would otherwise stay in pause for ever.
    kill(pid, SIGKILL);
    int nStatus = 0;
    // Besides collecting the child, this makes sure it is gone before the caller opens the same
    // environment.
    waitpid(pid, &nStatus, 0);
    // A child that ended by itself, as through _exit(2), is not a crash test and gives false.
    return fReady && WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL;
}

}  // namespace

TEST_F(DbHandle, KilledProcessLeavesEveryCommittedRecord) {
    // The parent must not have opened the environment: the child's is the only one.
    ASSERT_FALSE(dbEnvironment.fEnvOpen);
    // Failures are returned and not asserted: a gtest failure recorded in the child would never
    // reach the parent's result.
    const bool fKilled = RunAndKill([] {
        CDB db("wallet.dat", "cr+");
        if (!db.TxnBegin()) return false;
        for (int n = 0; n < 500; ++n) {
            if (!db.Write(std::make_pair(std::string("tx"), n), std::string(200, 'a' + n % 26))) return false;
        }
        if (!db.TxnCommit()) return false;
        // No transaction is active here, so each of these 20 writes stands on its own, unlike the
        // 500 above that share one commit.
        for (int n = 500; n < 520; ++n) {
            if (!db.Write(std::make_pair(std::string("tx"), n), std::string(200, 'z'))) return false;
        }
        // A rewrite in the middle of the run, then more work on the new file.
        db.Close();
        if (!CDB::Rewrite("wallet.dat")) return false;
        CDB dbAfter("wallet.dat", "r+");
        if (!dbAfter.Write(std::string("after rewrite"), 1)) return false;
        if (!dbAfter.Erase(std::make_pair(std::string("tx"), 0))) return false;
        // Left uncommitted at the kill.
        if (!dbAfter.TxnBegin()) return false;
        if (!dbAfter.Write(std::string("uncommitted"), 1)) return false;
        // Returning closes dbAfter, which aborts its open transaction, before the parent hears of
        // readiness. The environment stays open until the kill.
        return true;
    });
    ASSERT_TRUE(fKilled);

    // The parent's first use of the environment, so opening it runs the recovery over the files
    // and logs the child left behind.
    CDB db("wallet.dat", "r");
    std::string strValue;
    EXPECT_FALSE(db.Exists(std::make_pair(std::string("tx"), 0)));
    for (int n = 1; n < 520; ++n) {
        ASSERT_TRUE(db.Read(std::make_pair(std::string("tx"), n), strValue)) << n;
        // The letter follows from n: 27 gives 'b' since 27 % 26 is 1, and the single writes from
        // 500 on hold 'z'.
        EXPECT_EQ(strValue, std::string(200, n < 500 ? 'a' + n % 26 : 'z')) << n;
    }
    int nValue = 0;
    EXPECT_TRUE(db.Read(std::string("after rewrite"), nValue));
    EXPECT_TRUE(db.Read(std::string("version"), nValue));
    EXPECT_EQ(nValue, 70000);
    EXPECT_FALSE(db.Exists(std::string("uncommitted")));
    EXPECT_EQ(testutil::ReadFile(Path("db.log")), "");
}
