// Compiled modules are the executor's input: what drift compile writes, drift load accepts
// and drift exec runs.
#include <gtest/gtest.h>

#include "run_drift.h"

TEST(CompileThenLoad, CompiledModulesLoadAndRun) {
  TempDir dir;
  for (const char* text : {"begin end.", "program Demo;\r\nbegin\r\nend.\r\n"}) {
    SCOPED_TRACE(text);
    const std::string module = dir.path() + "/out.ifps";
    const auto compiled = RunDrift({"compile", dir.Write("s.drift", text), "-o", module});
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    const auto loaded = RunDrift({"load", module});
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.out, "loaded: 29 types, 1 procedures, 0 variables, main 0\n");
    const auto run = RunDrift({"exec", module});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Successfully executed\n");
  }
}
