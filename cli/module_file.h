// Reading a compiled module from a file for the developer subcommands.
#pragma once

#include <string>

namespace drift {

// The whole file as bytes; false with a message ("cannot read PATH: reason") when it cannot
// be read, directories included.
bool ReadModuleFile(const std::string& path, std::string& bytes, std::string& error);

}  // namespace drift
