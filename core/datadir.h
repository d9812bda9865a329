#pragma once
// The data directory and the few file services the storage code needs beyond the C library.
//
// The data directory holds every file of the node. Without "-datadir" it is the folder
// "Tarmelon" in the user's application-data folder, created on first use; with "-testnet" the
// network directory is its subfolder "testnet3". Every folder made here is owner-only (0700).

#include <boost/filesystem/path.hpp>

#include <cstdio>
#include <string>

// The identifier of the user's roaming application-data folder.
inline constexpr int SHELL_FOLDER_APPDATA = 26;

// The network directory (fNetSpecific) or the base directory. Computed on the first call and
// cached for the run; a missing folder is created (throws boost::filesystem::filesystem_error
// when that fails). Returns the empty path, without caching, when "-datadir" names no existing
// directory. Any thread may call it.
boost::filesystem::path GetDataFolder(bool fNetSpecific = true);

// The application-data folder joined with "Tarmelon"; the relative path "Tarmelon" when the
// application-data folder can't be found.
boost::filesystem::path GetDefaultDataFolder();

// The platform's special folder nFolder (only SHELL_FOLDER_APPDATA is known), created when
// fCreate. The empty path after logging the failure.
boost::filesystem::path GetShellFolderPath(int nFolder, bool fCreate);

// Forgets both cached directories, so the next GetDataFolder computes them from the options of
// that moment. Only while no other thread runs (start-up, tests).
void ClearDataFolderCache();

// The start-up test of the data directory, called after the command line has been read and
// again after LoadConfigFile: a "datadir=" line in the configuration file must take effect even
// though finding the configuration file already computed (and cached) the directory from the
// command line alone. So it forgets the cached directories and closes the debug log (whose next
// line then opens "debug.log" in the directory as it is now), then returns whether the base
// directory exists. False means "-datadir" names no existing directory; start-up then stops with
// "Error: Specified directory does not exist\n". Only while no other thread runs.
bool CheckDataFolderExists();

// "-conf" (default "tarmelon.conf"); a relative value is taken in the base directory, also on
// the test network.
boost::filesystem::path GetConfigFilePath();

// "-pid" (default "tarmelond.pid"); a relative value is taken in the network directory. The node
// never writes this file; the shutdown routine deletes it.
boost::filesystem::path GetPidFilePath();

// Renames pathFrom over pathTo, replacing an existing pathTo. True on success.
bool MoveFileReplacing(const boost::filesystem::path& pathFrom, const boost::filesystem::path& pathTo);

// The length of an open file in bytes, or -1 when seeking to its end fails. The file position is
// where it was before, in either case.
long GetFileLength(std::FILE* file);

// Flushes the C library's buffer of the file and commits its data to the disk. True only when
// both succeeded; a false result means written data may not be on the disk.
bool FlushFileToDisk(std::FILE* file);

// Runs strCommand through the shell (the operator's own "-blocknotify" command; callers insert
// only hex hashes into it). A non-zero result is logged as
// "runCommand error: system(%s) returned %d\n".
void runCommand(const std::string& strCommand);

// Names the calling thread as the system shows it (Linux keeps the first 15 characters). Every
// named thread calls it first.
void SetThreadName(const char* pszName);
