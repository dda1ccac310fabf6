// drift load FILE: loads a compiled module and reports its tables or the load error.
#include <iostream>

#include "drift.h"
#include "module_file.h"
#include "uPSRuntime.h"

namespace {

int RunLoad(const std::vector<std::string>& args) {
  if (args.size() != 1) return drift::Fail("usage: drift load FILE");
  TPSExec exec;
  int status;
  if (!drift::LoadModuleFile(exec, args[0], status)) return status;
  std::cout << "loaded: " << exec.GetTypeCount() << " types, " << exec.GetProcCount() << " procedures, "
            << exec.GetVarCount() << " variables, main " << exec.MainProcNo() << "\n";
  return 0;
}

}  // namespace

DRIFT_COMMAND(load, "load FILE", "load a compiled module and report its tables", RunLoad);
