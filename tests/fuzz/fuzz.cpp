/*
 * Keeps the table of targets, which static initialisers fill before main and the entry point then
 * searches by name. It also turns a failed check into a message and an abort, and moves the
 * process to a scratch data directory. That move changes global state: the network, the cached
 * folder and the open log.
 */
#include "tests/fuzz/fuzz.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "chain/params.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "tests/support/datadir.h"

namespace {

// Built on first use, because registrations in other source files may run before this file's own
// statics.
std::map<std::string, CFuzzTarget>& Targets() {
    static std::map<std::string, CFuzzTarget> mapTargets;
    return mapTargets;
}

}  // namespace

bool RegisterFuzzTarget(const char* pszName, CFuzzTarget target) {
    Targets()[pszName] = target;
    return true;
}

const CFuzzTarget* FindFuzzTarget(const std::string& strName) {
    const auto it = Targets().find(strName);
    return it == Targets().end() ? nullptr : &it->second;
}

void FuzzFailure(const char* pszExpr, const char* pszFile, int nLine) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", pszFile, nLine, pszExpr);
    std::abort();
}

void UseFuzzDataDir(bool fTestNetwork) {
    // Destroyed (the folder removed) by the normal exit at the end of a run.
    static std::unique_ptr<testutil::CTestDataDir> pdir;
    // On a second call, such as the one from StartChain, the new folder is made before the old one
    // is destroyed.
    pdir = std::make_unique<testutil::CTestDataDir>();
    fTestNet = fTestNetwork;
    SelectNetworkParams(fTestNetwork);
    // Must follow the network choice, so that the lookup below gives that network's folder.
    ClearDataFolderCache();
    const boost::filesystem::path pathNet = GetDataFolder(true);
    boost::filesystem::create_directories(pathNet);
    boost::filesystem::create_symlink("/dev/null", pathNet / "debug.log");
    CloseDebugLog();
}
