#pragma once
// Used by the storage tests: a fresh data directory named by "-datadir", the real environment
// opened in it on demand, and the debug log written there.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>

#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "storage/dbenv.h"
#include "tests/support/testutil.h"

class CDataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        fPrintToConsole = false;
        fShuttingDown = false;
        SetOption("-datadir", dir.Str());
        ClearDataFolderCache();
        CloseDebugLog();
    }

    void TearDown() override {
        fShuttingDown = false;
        dbEnvironment.Close();
        CloseDebugLog();
    }

    boost::filesystem::path Path(const std::string& strName) const { return dir.Path() / strName; }
    std::string Log() const { return testutil::ReadFile(Path("debug.log")); }
    bool Exists(const std::string& strName) const { return boost::filesystem::exists(Path(strName)); }

    // The permission bits of a file or folder in the data directory.
    unsigned Mode(const std::string& strName) const {
        boost::system::error_code ec;
        return static_cast<unsigned>(boost::filesystem::status(Path(strName), ec).permissions()) & 0777;
    }

    testutil::CTempDir dir;
};
