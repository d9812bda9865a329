#pragma once
// Files and folders on the host operating system. Everything the node creates is owner-only:
// folders 0700, files 0600 (wallets and logs hold private material).

#include <cstdio>
#include <string>

namespace platform {

// The user's application-data folder: $XDG_DATA_HOME, else $HOME/.local/share.
// With fCreate the folder (and missing parents) is created owner-only.
// Returns the empty text when neither variable names a folder or creation failed.
std::string GetApplicationDataFolder(bool fCreate);

// Creates one folder level with mode 0700. True when it was created or already is a directory.
bool CreateFolderOwnerOnly(const std::string& strPath);

// fopen() for files the node creates: a file that does not yet exist is created with mode 0600.
// pszMode is an fopen mode ("r", "rb", "a", "w", "wb", "r+b", "ab", ...). Null on failure (errno set).
std::FILE* OpenFileOwnerOnly(const std::string& strPath, const char* pszMode);

// Renames strFrom over strTo, replacing an existing strTo atomically. True on success.
bool RenameReplacing(const std::string& strFrom, const std::string& strTo);

// Copies strFrom into a new file strTo created owner-only (0600) and exclusively: an existing
// strTo, also a symbolic link (never followed), makes the copy fail. The copy is written to the
// disk before it counts as made; a failed copy removes the file it created. 0 on success, else
// the system's error number.
int CopyFileExclusive(const std::string& strFrom, const std::string& strTo);

// What keeps this process from opening the file at strPath for reading and writing, as a phrase
// for a message: "cannot be read: " or "cannot be written: " with the system's error text
// ("Permission denied", "Is a directory", "Too many levels of symbolic links", ...), or "is not
// a regular file" for a pipe, socket or device (never opened, so nothing blocks). Empty when it
// opens, and when nothing is at the path (a new file may be made there).
std::string DescribeFileAccessProblem(const std::string& strPath);

// Flushes the C library's buffer of the file and asks the system to commit its data to the
// disk. True only when both succeeded.
bool SyncFileToDisk(std::FILE* file);

// Full path of the running executable; empty when the system does not tell.
std::string GetExecutablePath();

// The debugger-output channel. Linux has none: the text is accepted and dropped.
void WriteToDebugger(const char* pszText);

}  // namespace platform
