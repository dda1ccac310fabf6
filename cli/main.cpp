/*
 * Entry point of drift: each subcommand's DRIFT_COMMAND static initializer appends a Command to
 * the registry before main runs, and main matches argv[1] against it by name, passing the
 * remaining arguments to that command's run function. With no argument it prints help on standard
 * error and returns 2, and an exception escaping a command becomes a "drift: " line with status 2.
 */
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "drift.h"

namespace drift {

// A function-local static is constructed on first use, so a registration from another file's
// static initializer never reaches a vector that has not been constructed yet.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

// Returns true only so that DRIFT_COMMAND has a value to store in its static bool.
bool RegisterCommand(const Command& c) {
  Registry().push_back(c);
  return true;
}

const std::vector<Command>& Commands() { return Registry(); }

int Fail(const std::string& message, int status) {
  std::cerr << "drift: " << message << "\n";
  return status;
}

}  // namespace drift

namespace {

// Usage and the summary's first line in two columns; `drift COMMAND --help` shows the rest.
void PrintHelp(std::ostream& out) {
  // A copy, so sorting by name leaves the registry itself in registration order.
  auto commands = drift::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const drift::Command& a, const drift::Command& b) { return std::strcmp(a.name, b.name) < 0; });
  struct Row {
    std::string left, right;
  };
  std::vector<Row> rows;
  for (const auto& c : commands) {
    const std::string summary = c.summary;
    // For a one-line summary, find gives npos and substr keeps the whole string.
    rows.push_back({c.usage, summary.substr(0, summary.find('\n'))});
  }
  rows.push_back({"COMMAND --help", "show a command's usage and what it does"});
  rows.push_back({"--help", "show this help"});
  rows.push_back({"--version", "show the version"});
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  out << "Usage: drift COMMAND [ARGS]\n"
         "Melodrift's command-line runner and developer tool.\n\n"
         "Commands:\n";
  for (const auto& r : rows) out << "  " << r.left << std::string(width - r.left.size() + 2, ' ') << r.right << "\n";
}

void PrintCommandHelp(const drift::Command& c) { std::cout << "Usage: drift " << c.usage << "\n\n" << c.summary << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(std::cerr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintHelp(std::cout);
    return 0;
  }
  if (name == "--version") {
    std::cout << "drift (Melodrift) " MELODRIFT_VERSION "\n";
    return 0;
  }
  for (const auto& c : drift::Commands()) {
    if (name == c.name) {
      // Only a lone --help or -h after the name shows help; with any further argument, all of them
      // go to the command.
      if (argc == 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
        PrintCommandHelp(c);
        return 0;
      }
      try {
        return c.run(std::vector<std::string>(argv + 2, argv + argc));
      } catch (const std::exception& e) {
        return drift::Fail(e.what());
      }
    }
  }
  return drift::Fail("unknown command '" + name + "' (see drift --help)");
}
