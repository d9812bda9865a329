#pragma once
// Bringing "wallet.dat" up to date on disk outside shutdown: the flush thread closes and
// checkpoints the wallet file once the wallet has changed and then stayed idle for 2 seconds
// while no database file is in use; a backup waits until no handle has the file open, does the
// same and copies it.

#include <cstdint>
#include <string>

class CWallet;

// One flush thread's state: the update count last seen and last flushed, and when the count was
// last seen to change (GetUnixTime seconds). Used by one thread.
class CWalletFlusher {
public:
    CWalletFlusher();
    // One pass (the thread makes one every 500 ms): notes a change of nWalletUpdateCount and,
    // when the count differs from the last flush and 2 whole seconds passed since the last
    // change, flushes strFile if cs_db is free, no database file is in use and the file was
    // opened since its last close. True when it flushed. A flush the library fails (a full disk)
    // is logged as "Flushing wallet.dat failed: <reason>" (once until a flush succeeds again),
    // runs the low-disk check (EnsureDiskSpace) and is tried again by the next pass.
    bool Pass(const std::string& strFile);

private:
    uint32_t nLastSeen;
    uint32_t nLastFlushed;
    int64_t nLastUpdateTime;
    bool fLastFlushFailed = false;
};

// Thread body (detached); pFileName is a std::string allocated with new, which the thread
// takes over: the shutdown may delete the wallet before the thread has seen the flag. Runs once
// per process (a later start ends at once) and only with -flushwallet (default on); ends when
// shutdown begins. Nothing it meets leaves the thread: an exception is reported for
// "ThreadFlushWallet()" and the thread ends.
void ThreadFlushWallet(void* pFileName);

// Waits in 100 ms steps until no handle uses the wallet file, closes and checkpoints it and
// copies it to strDest (into it when it names a directory): never over an existing file or
// through a symbolic link at the final component, the copy owner-only. False for a wallet
// without a file, during shutdown and when the copy fails (logged with the system's error text);
// pstrError, when given, then receives why. Holds cs_db for the copy. A file-system error while
// probing strDest (other than its absence) passes out as boost::filesystem::filesystem_error.
bool BackupWallet(const CWallet& wallet, const std::string& strDest, std::string* pstrError = nullptr);
