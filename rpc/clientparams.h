#pragma once
// The command-line client's parameter conversion: every parameter arrives as text, and a fixed
// table names, per command, the positions that the node's handlers expect as a boolean, an
// integer, a real, an object or an array. The text at such a position is read as JSON text and
// must give a value of that type; every other parameter goes to the node as the string itself.
// No state, no lock.

#include <string>
#include <vector>

#include "rpc/json.h"

// The JSON parameter array for strMethod (compared exactly). Throws std::runtime_error
// "Error parsing JSON:<text>" for a converted text that is no JSON text, and "value is type
// <held>, expected <wanted>" for one of the wrong type; the first failing position ends it.
CJsonArray ConvertParams(const std::string& strMethod, const std::vector<std::string>& vParams);
