#pragma once
// Options: every setting of the node is a name with a leading dash ("-datadir") and a text value,
// read from the command line and the configuration file into two process-wide maps.
//
// Precedence: on the command line the last occurrence of a name wins; a configuration-file line is
// taken only when its name is not set yet (so the command line and earlier lines win); an option
// "-noX" sets "-X" to "0" (to "1" when its own value is false) unless "-X" was given. The list map
// keeps every value, command line first.
//
// Locking: both maps are guarded by cs_mapOptions. They are filled on the main thread at start-up,
// but a few RPC commands rewrite entries at run time ("-gen", "-genproclimit", ...) while other
// threads read, so every getter and setter below takes the lock for the moment it touches a map,
// and run-time writers must go through SetOption. Code that reads the maps directly once other
// threads run must hold cs_mapOptions (LOCK(cs_mapOptions)) while it does; HasOption and
// GetOptionList do that for the common cases. Hold it only briefly: it is taken inside the
// data-directory lock, so never log or look up the data directory while holding it.
//
// The maps and their lock are never destroyed (detached threads may read them while the process
// exits), so they are usable from the start of main until the process has ended, but not from
// other static initialisers.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/sync.h"

using OptionMap = std::map<std::string, std::string>;
using OptionListMap = std::map<std::string, std::vector<std::string>>;

// Name -> the one value that won by the precedence rules. Guarded by cs_mapOptions.
extern OptionMap& mapOptions;
// Name -> every value given, in reading order. Guarded by cs_mapOptions.
extern OptionListMap& mapOptionLists;
extern CRecursiveMutex& cs_mapOptions;

// Empties both maps, then reads the options of argv[1..argc-1]. Names are lower-cased and a
// leading "/" becomes "-"; reading stops at the first argument that begins with neither (start-up
// reads it and the rest as an RPC command). Afterwards every "--name" is also stored as "-name"
// when that is not set, and the negation rule is applied.
void ParseCommandLine(int argc, const char* const argv[]);

// Reads the configuration file named by GetConfigFilePath() into the two given maps (start-up
// passes mapOptions and mapOptionLists). A missing or unreadable file is no error. A line the
// parser rejects raises boost::program_options::error; the lines before it stay in the maps.
void LoadConfigFile(OptionMap& mapSettings, OptionListMap& mapLists);

// For a name beginning with "-no": sets the target ("-noirc" -> "-irc") in mapSettings to "0" when
// the name's own value is true and to "1" otherwise, unless the target is present. Other names
// are left alone. The caller holds cs_mapOptions when mapSettings is mapOptions.
void ApplyNegatedOption(const std::string& strName, OptionMap& mapSettings);

// The value of strName, or strDefault when it is absent.
std::string GetOption(const std::string& strName, const std::string& strDefault);

// The value read as a base-10 integer like strtoll: leading blanks, optional sign, digits up to
// the first non-digit; no digits give 0; out of range gives the nearest limit. nDefault when
// absent.
int64_t GetIntOption(const std::string& strName, int64_t nDefault);

// Absent gives fDefault; present with an empty value gives true; otherwise the value read as a
// decimal integer is tested for non-zero ("-gen=true" is false).
bool GetBoolOption(const std::string& strName, bool fDefault);

// Whether strName is present in mapOptions.
bool HasOption(const std::string& strName);

// A copy of every value given for strName (empty when none).
std::vector<std::string> GetOptionList(const std::string& strName);

// Stores strValue only when strName is absent. True when stored; false leaves the existing value.
bool SetOptionDefault(const std::string& strName, const std::string& strValue);
// SetOptionDefault with "1" for true and "0" for false.
bool SetBoolOptionDefault(const std::string& strName, bool fValue);

// Stores strValue under strName, replacing any value: the writer for run-time changes (the
// mining and fee RPC commands). The list map is not touched.
void SetOption(const std::string& strName, const std::string& strValue);
