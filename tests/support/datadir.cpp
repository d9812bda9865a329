/*
 * Redirects the process-wide data folder and debug log to one test's folder; Log and ClearLog find
 * the file through GetDataFolder.
 */
#include "tests/support/datadir.h"

#include "core/datadir.h"
#include "core/log.h"
#include "core/options.h"

namespace testutil {

CTestDataDir::CTestDataDir() {
    const std::string strArg = "-datadir=" + dir.Str();
    const char* argv[] = {"tarmelond", strArg.c_str()};
    ParseCommandLine(2, argv);
    ClearDataFolderCache();
    CloseDebugLog();
    fPrintToConsole = false;
}

CTestDataDir::~CTestDataDir() {
    // Runs before the member dir is destroyed, so the log closes while its folder object still
    // exists.
    CloseDebugLog();
    ClearDataFolderCache();
}

std::string CTestDataDir::Log() const { return ReadFile(GetDataFolder() / "debug.log"); }

void CTestDataDir::ClearLog() const {
    CloseDebugLog();
    WriteFile(GetDataFolder() / "debug.log", "");
}

}  // namespace testutil
