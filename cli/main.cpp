#include <algorithm>
#include <cstring>
#include <iostream>

#include "drift.h"

namespace drift {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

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

void PrintHelp(std::ostream& out) {
  auto commands = drift::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const drift::Command& a, const drift::Command& b) { return std::strcmp(a.name, b.name) < 0; });
  out << "Usage: drift COMMAND [ARGS]\n"
         "Melodrift's command-line runner and developer tool.\n\n"
         "Commands:\n";
  size_t width = 0;
  for (const auto& c : commands) width = std::max(width, std::strlen(c.usage));
  for (const auto& c : commands)
    out << "  " << c.usage << std::string(width - std::strlen(c.usage) + 2, ' ') << c.summary << "\n";
  out << "  --help" << std::string(width > 6 ? width - 6 + 2 : 2, ' ') << "show this help\n";
}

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
  for (const auto& c : drift::Commands()) {
    if (name == c.name) {
      try {
        return c.run(std::vector<std::string>(argv + 2, argv + argc));
      } catch (const std::exception& e) {
        return drift::Fail(e.what());
      }
    }
  }
  return drift::Fail("unknown command '" + name + "' (see drift --help)");
}
