#include "module_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace drift {

bool ReadModuleFile(const std::string& path, std::string& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  bool ok = f != nullptr;
  if (ok) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    ok = !std::ferror(f);
    std::fclose(f);
  }
  if (!ok) error = "cannot read " + path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace drift
