/*
 * Runs drift load on modules built with ModuleAssembler and on paths that cannot be read. A module
 * that loads prints its type, procedure and variable counts and its main index, and exits 0. A
 * module that fails to load prints "load failed:" with the reason and exits 1. A bad path exits 2
 * with a single error line that names it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ModuleAssembler.h"
#include "run_drift.h"

namespace {

TEST(DriftLoad, PrintsTablesOrTheLoadError) {
  TempDir dir;
  ModuleAssembler unknownHost;
  unknownHost.AddHostProc("NOSUCHPROC");
  // The same three-procedure module, shortened by its last byte, must fail with Unexpected End Of
  // File.
  const std::string many = ManyProcsModule(3);
  const struct {
    std::string module;
    int status;
    std::string out;
  } cases[] = {
      {ModuleAssembler().Build(), 0, "loaded: 0 types, 0 procedures, 0 variables, main 4294967295\n"},
      {many, 0, "loaded: 2 types, 3 procedures, 2 variables, main 0\n"},
      {unknownHost.Build(), 1, "load failed: Cannot Import NOSUCHPROC\n"},
      {"IFPS", 1, "load failed: Invalid Header\n"},
      {many.substr(0, many.size() - 1), 1, "load failed: Unexpected End Of File\n"},
  };
  for (const auto& c : cases) {
    const DriftResult r = RunDrift({"load", dir.Write("m.bin", c.module)});
    EXPECT_EQ(r.status, c.status) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(DriftLoad, UnreadableFile) {
  TempDir dir;
  // A folder given as the module is refused in the same way as a missing file.
  for (const std::string& path : {dir.path() + "/missing.bin", dir.path()}) {
    const DriftResult r = RunDrift({"load", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(RunDrift({"load"}).status, 2);
}

}  // namespace
