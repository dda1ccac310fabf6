// Compiles a script text and runs it in the executor, for tests that check what a script
// prints. The script sees the standard declarations plus four test-only host procedures, each
// appending one line to the result:
//   procedure PrintS(S: string);    the text (UTF-8)
//   procedure PrintI(I: Int64);     the number in decimal
//   procedure PrintF(D: Double);    the number as printf's %g writes it
//   procedure PrintB(B: Boolean);   True or False
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scriptrunner {

struct ScriptResult {
  bool compiled = false;              // the compile succeeded (and the module loaded)
  std::vector<std::string> messages;  // every compiler message, "[Error] (row:col): text"
  std::vector<std::string> lines;     // printed lines, in order
  bool ran = false;                   // the run ended without a run-time error
  std::string error;                  // the run-time error text, empty when none
  uint32_t errorProc = 0xFFFFFFFF;     // where the run-time error occurred
  uint32_t errorPos = 0xFFFFFFFF;
  std::string module;                 // the compiled module

  // The messages joined with line breaks (handy in test failure output).
  std::string Messages() const;
  // The printed lines, each followed by a line break.
  std::string Output() const;
};

struct ScriptOptions {
  bool run = true;                    // false: compile only
  bool booleanShortCircuit = false;   // the compiler's short-circuit option
  bool typedHandlers = true;          // false: every instruction through its general routine
  size_t maxStack = 0;                // the value stack's bound in bytes; 0: the default
};

// Compiles script (8-bit text, lines separated by any line break) and, when it compiles and
// options.run is set, runs its main block.
ScriptResult RunScript(const std::string& script, const ScriptOptions& options = {});

}  // namespace scriptrunner
