#pragma once
// How the node names itself: the build text people read (start-up banner, usage text, HTTP
// headers, the UPnP mapping) and the user agent that peers see in "version" messages and that
// alerts can be aimed at. The client version number itself (70000) is CLIENT_VERSION_NUMBER.

#include <string>
#include <vector>

// "Vintaro": the name in the user agent.
extern const std::string strClientName;
// "v0.7.0.0-unk-beta": the build text.
extern const std::string strClientBuild;
// The build date text; empty in this release.
extern const std::string strClientDate;

// A copy of strClientBuild.
std::string GetBuildVersion();

// A version number read as major * 1,000,000 + minor * 10,000 + revision * 100 + build:
// "0.7.0" for 70000, "1.2.3.5" for 1020305 (the build part only when it is not 0).
std::string FormatVersionNumber(int nVersion);

// "/name:version/", with "(c1; c2)" before the last slash when there are comments:
// "/Vintaro:0.7.0/", "/Vintaro:0.7.0(first; second)/".
std::string FormatUserAgent(const std::string& strName, int nVersion,
                            const std::vector<std::string>& vComments);
