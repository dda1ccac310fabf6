// drift subcommands: each cmd_*.cpp registers itself with DRIFT_COMMAND.
#pragma once

#include <string>
#include <vector>

namespace drift {

// Receives the arguments after the subcommand name; returns the exit status.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* usage;    // e.g. "tokens FILE"
  const char* summary;  // one line for --help; lines after it only for `drift COMMAND --help`
  CommandFn run;
};

bool RegisterCommand(const Command& c);
const std::vector<Command>& Commands();

// Prints "drift: <message>" on standard error; returns the status to exit with.
int Fail(const std::string& message, int status = 2);

}  // namespace drift

#define DRIFT_COMMAND(id, usage, summary, fn) \
  static const bool drift_registered_##id = ::drift::RegisterCommand({#id, usage, summary, fn})
