#pragma once
// The node's warnings for people and for the RPC server's safe mode, and the guard that stops
// the node before its disk runs full.

#include <cstdint>
#include <string>

// The invalid-chain warning: the status-bar text and the safe-mode reason it sets.
inline constexpr const char* pszInvalidChainWarning =
    "WARNING: Displayed transactions may not be correct!  You may need to upgrade, or other nodes "
    "may need to upgrade.";

// The room kept free on the data directory's volume beyond what is about to be written.
inline constexpr uint64_t nMinDiskSpace = 52428800;

// strPurpose "statusbar": the most urgent of the serious warning (priority 1,000), the
// invalid-chain warning (2,000) and the alerts that apply to this node (their own nUrgency; the
// first in id order among equals); empty when there is none.
// strPurpose "rpc": the safe-mode reason, "test" under -testsafemode or the invalid-chain
// warning; empty when the node is not in safe mode.
// Any other purpose is a programming error: the program ends at an assertion. Takes
// cs_mapAlerts; callers hold cs_main (the chain state is read).
std::string GetWarnings(const std::string& strPurpose);

// True when the network data directory's volume has at least nMinDiskSpace plus nAdditionalBytes
// available. Otherwise sets fShuttingDown, makes "Warning: Disk space is low" the serious
// warning, logs and shows it, requests the shutdown as a fault (the process ends with exit code
// 1) and returns false. Called before a block is written (with its size, under cs_main), by the
// wallet's flush thread when a flush fails, and once at start-up (with 0). A volume whose free
// space can't be read is logged and passes: the write itself then reports any failure.
bool EnsureDiskSpace(uint64_t nAdditionalBytes = 0);
