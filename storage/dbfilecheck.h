#pragma once
// The bounded check of a database file's structure, made before the library first opens it.
//
// The library trusts its files: a file cut short or with a damaged first page can make its open
// read past what is there and crash the process, and a damaged page of the file's directory of
// databases can make the open find no database and create an empty one, and an item count or
// length damaged in any tree page makes a read copy far past the page. This check reads the
// file's kind and size, at most MAX_CHECKED_PAGES pages by number (the file's meta page, the root
// of its directory of databases and the meta page and root of each database it names), then
// every page once in order for the layout of each tree page: its own number, its item count and
// each item's offset and length inside the page. That costs one sequential read of the file,
// which loading the index makes anyway; no record is parsed or compared, as a full verification
// would. Damage that keeps a page's layout (a changed byte inside a record) is left to the
// reads of the records.

#include <cstddef>
#include <string>

// The pages the check reads at most: the file's meta page and directory root, then a meta page
// and a root per named database, for the few databases a file of this node holds.
constexpr size_t MAX_CHECKED_PAGES = 10;

// Empty when strPath is a regular file whose size is a whole number of pages, whose meta page is
// that of a B-tree file counting no page beyond the file's end, whose directory and database
// roots are B-tree pages in place and whose tree pages all have a sound layout; otherwise the reason, in words for the user ("is empty",
// "cannot be read: Is a directory", "cannot be written: Permission denied", "is cut short: ...",
// "is damaged: ...", as platform::DescribeFileAccessProblem words what keeps a file closed).
// A missing file gives "does not exist". Reads the file only; touches no environment.
std::string CheckDatabaseFileStructure(const std::string& strPath);

// Whether anything (a file, a directory, a broken link) has the name strPath.
bool DatabaseFileNameTaken(const std::string& strPath);
