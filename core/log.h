#pragma once
// The debug log and the failure conventions every subsystem uses.

#include <cstdarg>
#include <exception>
#include <string>

// Log switches; set by start-up from the options of the same meaning.
extern bool fPrintToConsole;
extern bool fPrintToDebugger;
extern bool fLogTimestamps;
extern bool fDebug;
extern bool fDebugNet;

// Writes one printf-formatted piece of text to "debug.log" (or standard output with
// fPrintToConsole). Returns the C library's result of the write, 0 when the file can't be opened.
int DebugPrintf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting into a text of any length.
std::string FormatStringV(const char* pszFormat, va_list args) __attribute__((format(printf, 1, 0)));
std::string FormatString(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Logs "ERROR: <text>\n" and returns false, so callers can `return LogError(...)`.
bool LogError(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
