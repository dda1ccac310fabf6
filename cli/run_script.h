// The run cycle of `drift run`, shared with `drift debug`: reads FILE, sets up the host library,
// the console dialogs, the player and Ctrl+C, compiles the script printing the result pane's
// lines, runs its main block and prints the result line.
#pragma once

#include <functional>
#include <string>

class TPSScript;
class TConsoleHostUI;

namespace drift {

// Called once the script has compiled, just before its main block runs, with the script and
// the console dialogs (whose ProcessMessages turns a Ctrl+C into the stop request). Returning
// false ends the cycle without running the script.
using BeforeRun = std::function<bool(TPSScript& script, TConsoleHostUI& ui)>;

// The whole cycle for FILE; returns the exit status (0 success or no run, 1 compile or run-time
// error, 2 a file that cannot be read).
int RunScriptFile(const std::string& file, const BeforeRun& beforeRun = nullptr);

}  // namespace drift
