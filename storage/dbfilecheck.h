#pragma once
// The bounded check of a database file's structure, made before the library first opens it.
//
// The library trusts its files: a file cut short or with a damaged first page can make its open
// read past what is there and crash the process, and a damaged page of the file's directory of
// databases can make the open find no database and create an empty one. This check reads the
// file's kind and size and at most MAX_CHECKED_PAGES pages (the file's meta page, the root of
// its directory of databases and the meta page and root of each database it names), so its cost
// does not grow with the file. A later page that is damaged is found by the read that meets it.

#include <cstddef>
#include <string>

// The pages the check reads at most: the file's meta page and directory root, then a meta page
// and a root per named database, for the few databases a file of this node holds.
constexpr size_t MAX_CHECKED_PAGES = 10;

// Empty when strPath is a regular file whose size is a whole number of pages, whose meta page is
// that of a B-tree file counting no page beyond the file's end, and whose directory and database
// roots are B-tree pages in place; otherwise the reason, in words for the user ("is empty",
// "cannot be read: Is a directory", "cannot be written: Permission denied", "is cut short: ...",
// "is damaged: ...", as platform::DescribeFileAccessProblem words what keeps a file closed).
// A missing file gives "does not exist". Reads the file only; touches no environment.
std::string CheckDatabaseFileStructure(const std::string& strPath);

// Whether anything (a file, a directory, a broken link) has the name strPath.
bool DatabaseFileNameTaken(const std::string& strPath);
