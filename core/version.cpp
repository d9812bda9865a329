/*
 * Holds the node's name and build texts and turns a version number into dotted text, which the
 * user agent then embeds.
 */
#include "core/version.h"

#include "core/log.h"

// The extern declarations in the header give these constants external linkage; a namespace-level
// const would otherwise be private to its source file.
const std::string strClientName = "Vintaro";
const std::string strClientBuild = "v0.7.0.0-unk-beta";
const std::string strClientDate;

std::string GetBuildVersion() { return strClientBuild; }

std::string FormatVersionNumber(int nVersion) {
    if (nVersion % 100 == 0)
        return FormatString("%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100,
                            (nVersion / 100) % 100);
    return FormatString("%d.%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100,
                        (nVersion / 100) % 100, nVersion % 100);
}

std::string FormatUserAgent(const std::string& strName, int nVersion,
                            const std::vector<std::string>& vComments) {
    std::string str = "/" + strName + ":" + FormatVersionNumber(nVersion);
    // Looks at the number of comments, not their text, so one empty comment still yields "()".
    if (!vComments.empty()) {
        str += "(";
        for (size_t i = 0; i < vComments.size(); i++) {
            if (i > 0) str += "; ";
            str += vComments[i];
        }
        str += ")";
    }
    return str + "/";
}
