// Shared by the fuzz targets: with MELODRIFT_FUZZ_WRITE_SEEDS=DIR set, a target writes its
// starting corpus into DIR (files PREFIX-seed-N) and exits instead of fuzzing.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

inline void WriteSeedsIfAsked(const char* prefix, const std::vector<std::string>& seeds) {
  const char* dir = std::getenv("MELODRIFT_FUZZ_WRITE_SEEDS");
  if (!dir) return;
  int n = 0;
  for (const std::string& s : seeds)
    std::ofstream(std::string(dir) + "/" + prefix + "-seed-" + std::to_string(n++), std::ios::binary) << s;
  std::exit(0);
}
