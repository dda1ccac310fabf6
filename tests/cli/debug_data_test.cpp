#include <gtest/gtest.h>

#include <string>

#include "run_drift.h"

// drift compile --debug writes the debug data; drift disasm --debug shows the script's names
// and the source row:column of each instruction.
TEST(DriftDebugData, CompileWritesItAndDisasmShowsIt) {
  TempDir dir;
  const std::string script = dir.Write(
      "p.drift", "var Count: Integer;\r\nprocedure Bump(Step: Integer);\r\nbegin\r\n  Count := Count + Step\r\nend;\r\n"
                 "begin\r\n  Bump(2)\r\nend.");
  const std::string module = dir.path() + "/p.ifps", debug = dir.path() + "/p.dbg";
  const auto c = RunDrift({"compile", script, "-o", module, "--debug", debug});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_FALSE(ReadFileBytes(debug).empty());

  const auto d = RunDrift({"disasm", module, "--debug", debug});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.out.find("G0: S32#11  \"Count\""), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("procedure 1 BUMP \"Bump\" (Step)"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("; 4:3"), std::string::npos) << d.out;  // Count := Count + Step
  EXPECT_NE(d.out.find("; 7:3"), std::string::npos) << d.out;  // Bump(2)

  // Without the debug data nothing of it shows; unreadable debug data is an error.
  const auto plain = RunDrift({"disasm", module});
  EXPECT_EQ(plain.out.find("\"Count\""), std::string::npos);
  EXPECT_EQ(RunDrift({"disasm", module, "--debug", dir.path() + "/none"}).status, 2);
  // Debug data that is not ours is ignored.
  const auto junk = RunDrift({"disasm", module, "--debug", dir.Write("junk", "\x07zzz")});
  EXPECT_EQ(junk.status, 0);
  EXPECT_EQ(junk.out.find("; 4:3"), std::string::npos);
}
