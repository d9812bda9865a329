#include "core/options.h"

#include <boost/program_options/detail/config_file.hpp>

#include <cstdlib>
#include <fstream>
#include <set>

#include "core/datadir.h"

// Deliberately never deleted: detached threads may read options while the process exits, after
// static destructors have run.
OptionMap& mapOptions = *new OptionMap;
OptionListMap& mapOptionLists = *new OptionListMap;
CRecursiveMutex& cs_mapOptions = *new CRecursiveMutex;

namespace {

// Longest argument kept; the rest is cut.
constexpr size_t MAX_ARGUMENT_LENGTH = 9999;

int64_t ParseInt64(const std::string& str) {
    // strtoll saturates at the limits, which is the rule we want.
    return static_cast<int64_t>(std::strtoll(str.c_str(), nullptr, 10));
}

bool IsTrueValue(const std::string& strValue) {
    if (strValue.empty()) return true;
    // Read at full width so a huge value can't wrap around to zero.
    return ParseInt64(strValue) != 0;
}

bool GetBoolFrom(const OptionMap& mapSettings, const std::string& strName, bool fDefault) {
    const auto it = mapSettings.find(strName);
    if (it == mapSettings.end()) return fDefault;
    return IsTrueValue(it->second);
}

}  // namespace

void ApplyNegatedOption(const std::string& strName, OptionMap& mapSettings) {
    if (strName.compare(0, 3, "-no") != 0) return;
    const std::string strTarget = "-" + strName.substr(3);
    if (mapSettings.count(strTarget)) return;
    // The "-noX" entry's own value is judged in the map being built, so the rule gives the same
    // answer whichever map it is applied to.
    mapSettings[strTarget] = GetBoolFrom(mapSettings, strName, false) ? "0" : "1";
}

void ParseCommandLine(int argc, const char* const argv[]) {
    LOCK(cs_mapOptions);
    mapOptions.clear();
    mapOptionLists.clear();

    for (int i = 1; i < argc; i++) {
        std::string strArgument(argv[i]);
        if (strArgument.size() > MAX_ARGUMENT_LENGTH) strArgument.resize(MAX_ARGUMENT_LENGTH);

        std::string strName = strArgument;
        std::string strValue;
        const size_t nEquals = strArgument.find('=');
        if (nEquals != std::string::npos) {
            strName = strArgument.substr(0, nEquals);
            strValue = strArgument.substr(nEquals + 1);
        }
        for (char& c : strName) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (!strName.empty() && strName[0] == '/') {
            strName[0] = '-';
        } else if (strName.empty() || strName[0] != '-') {
            break;
        }

        mapOptions[strName] = strValue;
        mapOptionLists[strName].push_back(strValue);
    }

    // std::map iterators stay valid across insertion, so the walk may add entries as it goes.
    for (auto it = mapOptions.begin(); it != mapOptions.end(); ++it) {
        std::string strName = it->first;
        if (strName.compare(0, 2, "--") == 0) {
            strName = strName.substr(1);
            if (!mapOptions.count(strName)) mapOptions[strName] = it->second;
        }
        ApplyNegatedOption(strName, mapOptions);
    }
}

void LoadConfigFile(OptionMap& mapSettings, OptionListMap& mapLists) {
    // The path is found before the option lock is taken: finding it takes the data-directory
    // lock, which itself reads options.
    const boost::filesystem::path pathConfig = GetConfigFilePath();
    std::ifstream streamConfig(pathConfig.string());
    if (!streamConfig.good()) return;

    const std::set<std::string> setAllowed{"*"};
    LOCK(cs_mapOptions);
    for (boost::program_options::detail::config_file_iterator it(streamConfig, setAllowed), end; it != end; ++it) {
        const std::string strKey = "-" + it->string_key;
        const std::string strValue = it->value.empty() ? std::string() : it->value[0];
        if (!mapSettings.count(strKey)) {
            mapSettings[strKey] = strValue;
            ApplyNegatedOption(strKey, mapSettings);
        }
        mapLists[strKey].push_back(strValue);
    }
}

std::string GetOption(const std::string& strName, const std::string& strDefault) {
    LOCK(cs_mapOptions);
    const auto it = mapOptions.find(strName);
    return it == mapOptions.end() ? strDefault : it->second;
}

int64_t GetIntOption(const std::string& strName, int64_t nDefault) {
    LOCK(cs_mapOptions);
    const auto it = mapOptions.find(strName);
    return it == mapOptions.end() ? nDefault : ParseInt64(it->second);
}

bool GetBoolOption(const std::string& strName, bool fDefault) {
    LOCK(cs_mapOptions);
    return GetBoolFrom(mapOptions, strName, fDefault);
}

bool HasOption(const std::string& strName) {
    LOCK(cs_mapOptions);
    return mapOptions.count(strName) != 0;
}

std::vector<std::string> GetOptionList(const std::string& strName) {
    LOCK(cs_mapOptions);
    const auto it = mapOptionLists.find(strName);
    return it == mapOptionLists.end() ? std::vector<std::string>() : it->second;
}

bool SetOptionDefault(const std::string& strName, const std::string& strValue) {
    LOCK(cs_mapOptions);
    return mapOptions.emplace(strName, strValue).second;
}

bool SetBoolOptionDefault(const std::string& strName, bool fValue) {
    return SetOptionDefault(strName, fValue ? "1" : "0");
}

void SetOption(const std::string& strName, const std::string& strValue) {
    LOCK(cs_mapOptions);
    mapOptions[strName] = strValue;
}
