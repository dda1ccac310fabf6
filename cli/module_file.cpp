/*
 * Reads the whole file in 64 KiB chunks and hands the bytes to TPSExec::LoadData, turning each
 * failure into the exit status the caller returns.
 */
#include "module_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "drift.h"
#include "uPSRuntime.h"

namespace drift {

bool LoadModuleFile(TPSExec& exec, const std::string& path, int& status) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  bool ok = f != nullptr;
  if (ok) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    // fread returns 0 both at end of file and on error, so ferror tells the two apart.
    ok = !std::ferror(f);
    std::fclose(f);
  }
  if (!ok) {
    status = Fail("cannot read " + path + ": " + std::strerror(errno));
    return false;
  }
  if (!exec.LoadData(bytes)) {
    std::cout << "load failed: " << PSErrorToString(exec.ExEx, exec.ExParam) << "\n";
    status = 1;
    return false;
  }
  return true;
}

}  // namespace drift
