// drift exec FILE: loads a compiled module and runs its main procedure, printing the result
// line of the result pane.
#include <iostream>

#include "drift.h"
#include "module_file.h"
#include "uPSRuntime.h"

namespace {

int RunExec(const std::vector<std::string>& args) {
  if (args.size() != 1) return drift::Fail("usage: drift exec FILE");
  TPSExec exec;
  int status;
  if (!drift::LoadModuleFile(exec, args[0], status)) return status;
  exec.RunScript();
  if (exec.ExEx == ErNoError) {
    std::cout << "Successfully executed\n";
    return 0;
  }
  std::cout << PSErrorToString(exec.ExEx, exec.ExParam);
  // An error outside every procedure (a main procedure that is a host procedure) has no place.
  if (exec.ExProc != InvalidVal) std::cout << " at " << exec.ExProc << "." << exec.ExPos;
  std::cout << "\n";
  return 1;
}

}  // namespace

DRIFT_COMMAND(exec, "exec FILE", "run a compiled module's main procedure", RunExec);
