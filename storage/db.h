#pragma once
// The handle on one database file of the environment, and the framing of its records.
//
// Every record of every file is one key and one value, each the serialization of a value into a
// disk stream (SERIAL_DISK, CLIENT_VERSION_NUMBER). Keys are a string tag alone ("version") or a
// pair of a tag and a key value (("tx", hash)); the library orders keys byte-wise, so all
// records of one tag are adjacent. Each file holds one B-tree database named "main". Serialized
// keys and values and every buffer the library returns are overwritten with zeros before they
// are released.

#include <db_cxx.h>

#include <exception>
#include <string>

#include "core/cleanse.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "storage/dbenv.h"

// Whether the chain is still catching up with the network (the initial block download). The
// storage layer sits below the chain, so the chain installs its IsDownloadingBlocks here at
// start-up. Until then (and in programs without a chain) the answer is false, which only makes
// block-index checkpoints more frequent. Install it before other threads open handles.
using DownloadingBlocksHook = bool (*)();
void SetDownloadingBlocksHook(DownloadingBlocksHook pfnHook);

// The limits CDB::Close passes to the library's checkpoint: (kilobytes of log, minutes since the
// last checkpoint); (0, 0) checkpoints whenever anything was logged. Writable handles always
// checkpoint, read-only ones at most once a minute, "blkindex.dat" every 2 minutes (5 during the
// initial download) unless "-dblogsize" megabytes (default 100) of log accumulated.
struct CCheckpointLimits {
    uint32_t nKilobytes;
    uint32_t nMinutes;
};
CCheckpointLimits GetCloseCheckpointLimits(const std::string& strFile, bool fReadOnly);

// A handle on one file of dbEnvironment for the length of one operation: a local object of the
// function that uses it, never shared between threads. While it lives it counts 1 in its file's
// use count. Every CDB on a file shares the file's one library handle. Reads, writes and cursors
// run without cs_db (the library locks for itself); callers that keep chain state consistent
// with a file hold cs_main around the handle. Library failures other than those described
// below raise DbException.
class CDB {
public:
    // Opens the handle on pszFile (relative to the environment directory), opening the
    // environment first if needed. Mode letters: without '+' or 'w' the handle is read-only;
    // 'c' creates a missing file and writes the "version" record (CLIENT_VERSION_NUMBER) when
    // the file has none. A null pszFile gives a handle whose every operation fails.
    // Throws std::runtime_error "env open failed" when the environment can't be opened (always
    // once shutdown has closed it) and "CDB() : can't open database file %s, error %d" when the
    // file can't be opened; the use count is then restored. Takes cs_db.
    explicit CDB(const char* pszFile, const char* pszMode = "r+");
    explicit CDB(const std::string& strFilename, const char* pszMode = "r+") : CDB(strFilename.c_str(), pszMode) {}
    // Closes; a library failure is logged, never thrown from here.
    virtual ~CDB();
    CDB(const CDB&) = delete;
    CDB& operator=(const CDB&) = delete;

    // Aborts an open transaction, asks the library for a checkpoint (GetCloseCheckpointLimits)
    // and lowers the file's use count (also when the library fails and DbException passes on).
    // The file stays open in the library until Flush or CloseDatabaseFile. Closing again does
    // nothing.
    void Close();

    // True when the record exists and its value decodes into value.
    template <typename K, typename T>
    bool Read(const K& key, T& value) {
        if (!pDbHandle) return false;
        CDataStream ssKey = SerializeKey(key);
        CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        if (!GetRecord(ssKey, ssValue)) return false;
        try {
            ssValue >> value;
        } catch (const std::exception&) {
            MemoryCleanse(ssValue.data(), ssValue.size());
            return false;
        }
        MemoryCleanse(ssValue.data(), ssValue.size());
        return true;
    }

    // Stores the record; with fOverwrite false an existing key is left alone and the result is
    // false. A write through a read-only handle ends the program.
    template <typename K, typename T>
    bool Write(const K& key, const T& value, bool fOverwrite = true) {
        if (!pDbHandle) return false;
        if (fReadOnly) FailReadOnly("Write called on database in read-only mode");
        CDataStream ssKey = SerializeKey(key);
        CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ssValue.reserve(GetSerializedSize(value, SERIAL_DISK, CLIENT_VERSION_NUMBER));
        ssValue << value;
        return PutRecord(ssKey, ssValue, fOverwrite);
    }

    // Deletes the record; true also when there was none. Through a read-only handle it ends
    // the program.
    template <typename K>
    bool Erase(const K& key) {
        if (!pDbHandle) return false;
        if (fReadOnly) FailReadOnly("Erase called on database in read-only mode");
        CDataStream ssKey = SerializeKey(key);
        return DeleteRecord(ssKey);
    }

    template <typename K>
    bool Exists(const K& key) {
        if (!pDbHandle) return false;
        CDataStream ssKey = SerializeKey(key);
        return RecordExists(ssKey);
    }

    // A cursor over the whole file, outside any transaction; null without a database. The
    // caller closes it (Dbc::close).
    Dbc* OpenCursor();

    // Reads the record at the cursor into the two streams (both emptied first, type set to
    // SERIAL_DISK). With DB_SET, DB_SET_RANGE, DB_GET_BOTH and DB_GET_BOTH_RANGE the key
    // stream's unread bytes say where to go (DB_SET_RANGE: the smallest key not below them);
    // with the two DB_GET_BOTH forms the value stream's too. Returns 0, the library's error
    // number (DB_NOTFOUND at the end; the streams are then untouched) or 99999 when the library
    // gave no key or value.
    int ReadCursorRecord(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int nFlags = DB_NEXT);

    // One transaction per handle at a time; its reads and writes go through it. TxnBegin is
    // false without a database or with a transaction already active; TxnCommit and TxnAbort
    // are false without a database or an active transaction, or when the library refuses. The
    // transaction is forgotten in any case.
    bool TxnBegin();
    bool TxnCommit();
    bool TxnAbort();

    bool WriteVersion(int nVersion) { return Write(std::string("version"), nVersion); }

    // Copies strFile into a fresh file without the records whose key starts with pszSkip
    // (compared over the shorter of key and prefix; null copies everything), with "version"
    // set to CLIENT_VERSION_NUMBER, and puts the copy in the file's place. Waits in 100 ms steps
    // until no handle uses the file; false when shutdown begins meanwhile. Holds cs_db for the
    // whole copy. Succeeds only after every record was copied into "<file>.rewrite" and that
    // copy was written to the disk: only then is the copy renamed over the file in one step, so
    // the name always carries either the old or the new complete file. On failure (logged as
    // "Rewriting of %s FAILED!\n") the file is untouched and a copy this call created is
    // removed; an existing "<file>.rewrite" is never touched (the rewrite then fails).
    static bool Rewrite(const std::string& strFile, const char* pszSkip = nullptr);

    // Checks every page of strFile through the library's verifier before the file is first
    // opened: a damaged page can make reading it panic the environment or loop for ever. First
    // the structure check (CheckFileStructure), so the verifier never meets a file it could
    // crash on. True for a sound file, for a missing one and for one already open in the
    // library (it has been read); false, with the library's findings in "db.log", for a damaged
    // one. Opens the environment like the constructor (and throws as it does). Takes cs_db.
    static bool VerifyFile(const std::string& strFile);

    // The bounded check of strFile's kind, size and first pages (storage/dbfilecheck.h) before
    // the library first opens it: a file cut short or with a damaged first page can crash the
    // library's open. Its cost does not grow with the file, so a large file may take it at
    // every start. Empty for a sound file, a missing one and one already open in the library;
    // otherwise the reason, also logged. Opens the environment first (and throws as the
    // constructor does), so recovery has brought the file up to date. Takes cs_db.
    static std::string CheckFileStructure(const std::string& strFile);

protected:
    Db* pDbHandle = nullptr;  // shared, owned by dbEnvironment.mapDbHandles
    std::string strFile;
    DbTxn* pActiveTxn = nullptr;
    bool fReadOnly = true;

private:
    template <typename K>
    static CDataStream SerializeKey(const K& key) {
        CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ssKey.reserve(GetSerializedSize(key, SERIAL_DISK, CLIENT_VERSION_NUMBER));
        ssKey << key;
        return ssKey;
    }

    // The raw operations; each wipes the serialized bytes it was given.
    bool GetRecord(CDataStream& ssKey, CDataStream& ssValue);
    bool PutRecord(CDataStream& ssKey, CDataStream& ssValue, bool fOverwrite);
    bool DeleteRecord(CDataStream& ssKey);
    bool RecordExists(CDataStream& ssKey);

    // A write through a read-only handle is a programming error: reports it and aborts, also in
    // builds without assertions.
    [[noreturn]] static void FailReadOnly(const char* pszMessage);

    static bool RewriteIdleFile(const std::string& strFile, const char* pszSkip);
};
