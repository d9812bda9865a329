#include "core/log.h"

#include <cstdio>
#include <vector>

bool fPrintToConsole = false;
bool fPrintToDebugger = false;
bool fLogTimestamps = false;
bool fDebug = false;
bool fDebugNet = false;

std::string FormatStringV(const char* pszFormat, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), pszFormat, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string FormatString(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::string str = FormatStringV(pszFormat, args);
    va_end(args);
    return str;
}

int DebugPrintf(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vprintf(pszFormat, args);
    va_end(args);
    return n;
}

bool LogError(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    const std::string str = FormatStringV(pszFormat, args);
    va_end(args);
    DebugPrintf("ERROR: %s\n", str.c_str());
    return false;
}
