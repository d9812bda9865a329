/*
 * Construction points the process's data directory at a new temporary folder and destruction
 * deletes it, with the debug log closed and the cached folder dropped at both ends.
 */
#pragma once
// For the benchmarks only: a data directory of their own, removed afterwards.

#include <boost/filesystem.hpp>

#include <string>

#include "core/datadir.h"
#include "core/log.h"
#include "core/options.h"

namespace benchutil {

class CBenchDataDir {
public:
    CBenchDataDir()
        : path(boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("tarmelon-bench-%%%%-%%%%")) {
        boost::filesystem::create_directories(path);
        const std::string strArg = "-datadir=" + path.string();
        const char* argv[] = {"tarmelon_bench", strArg.c_str()};
        // This sets the options anew, so a benchmark sets its own options after constructing the
        // object.
        ParseCommandLine(2, argv);
        ClearDataFolderCache();
        CloseDebugLog();
    }
    ~CBenchDataDir() {
        CloseDebugLog();
        ClearDataFolderCache();
        // With an error_code, a failed removal does not throw out of the destructor.
        boost::system::error_code ec;
        boost::filesystem::remove_all(path, ec);
    }
    CBenchDataDir(const CBenchDataDir&) = delete;
    CBenchDataDir& operator=(const CBenchDataDir&) = delete;

private:
    boost::filesystem::path path;
};

}  // namespace benchutil
