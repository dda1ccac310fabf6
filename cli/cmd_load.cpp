// drift load FILE: loads a compiled module and reports its tables or the load error.
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <iostream>

#include "drift.h"
#include "uPSRuntime.h"

namespace {

// The whole file as bytes; false (errno set) when it cannot be read, directories included.
bool ReadFile(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int RunLoad(const std::vector<std::string>& args) {
  if (args.size() != 1) return drift::Fail("usage: drift load FILE");
  std::string data;
  if (!ReadFile(args[0], data)) return drift::Fail("cannot read " + args[0] + ": " + std::strerror(errno));

  TPSExec exec;
  if (!exec.LoadData(data)) {
    std::cout << "load failed: " << PSErrorToString(exec.ExEx, exec.ExParam) << "\n";
    return 1;
  }
  std::cout << "loaded: " << exec.GetTypeCount() << " types, " << exec.GetProcCount() << " procedures, "
            << exec.GetVarCount() << " variables, main " << exec.MainProcNo() << "\n";
  return 0;
}

}  // namespace

DRIFT_COMMAND(load, "load FILE", "load a compiled module and report its tables", RunLoad);
