// Loading a compiled module from a file for the developer subcommands.
#pragma once

#include <string>

class TPSExec;

namespace drift {

// Reads the file at path as raw module bytes and loads it into exec. On failure it reports
// and returns false with the exit status: an unreadable file (directories included) gives one
// line on standard error and 2, a refused module prints "load failed: <error text>" and 1.
bool LoadModuleFile(TPSExec& exec, const std::string& path, int& status);

}  // namespace drift
