#pragma once
// The usage text printed for "-?" or "--help": a heading with the version and the command-line
// forms, then the option help. Descriptions pass through Translate; option columns, forms,
// blanks and line breaks never do. Built anew on every call; no state.

#include <string>

// The option help: "Options:", the general rows (description at column 26), the TLS heading and
// its rows (description at column 44), each line ended by "\n".
std::string BuildHelpText();

// The version line, the command-line forms (explanations at column 43), an empty line, then
// BuildHelpText: what start-up writes to standard error in one write.
std::string BuildUsageText();
