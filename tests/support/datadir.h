#pragma once
// A data directory of its own for one test: "-datadir" points at a fresh temporary folder, the
// data-directory cache is cleared and the debug log closed, so the log lines a test provokes can
// be read back from its "debug.log". Undone (log closed, cache cleared) when the object goes away.

#include <boost/filesystem/path.hpp>
#include <string>

#include "tests/support/testutil.h"

namespace testutil {

class CTestDataDir {
public:
    CTestDataDir();
    ~CTestDataDir();
    CTestDataDir(const CTestDataDir&) = delete;
    CTestDataDir& operator=(const CTestDataDir&) = delete;

    const boost::filesystem::path& Path() const { return dir.Path(); }
    std::string Str() const { return dir.Str(); }

    // Everything logged so far, and forgetting it.
    std::string Log() const;
    void ClearLog() const;

private:
    CTempDir dir;
};

}  // namespace testutil
