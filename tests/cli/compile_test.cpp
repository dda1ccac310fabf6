/*
 * Runs drift compile as a child process and checks its exit status, standard output, standard
 * error and the bytes it writes. A good script prints one line and writes a module equal to the
 * compiler fixture's empty module. A script with a compile error prints the message with its
 * row:column and exits 1. A file that is not text, bad arguments and unusable paths exit 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../engine/compiler/compiler_fixture.h"
#include "run_drift.h"

TEST(DriftCompile, WritesTheModule) {
  TempDir dir;
  const std::string script = dir.Write("empty.drift", "program Empty;\r\nbegin\r\nend.\r\n");
  const std::string out = dir.path() + "/empty.ifps";
  const auto r = RunDrift({"compile", script, "-o", out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Compiled successfully\n");
  EXPECT_EQ(r.err, "");
  // The written module must equal compiler_test::EmptyModule byte for byte, so any change in
  // module layout shows here.
  EXPECT_EQ(ReadFileBytes(out), compiler_test::EmptyModule());

  // Without -o nothing is written.
  const auto plain = RunDrift({"compile", script});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "Compiled successfully\n");
}

TEST(DriftCompile, PrintsMessagesOnFailure) {
  TempDir dir;
  const std::string out = dir.path() + "/never.ifps";
  const struct {
    std::string file;
    std::string printed;
  } cases[] = {
      {"program P;\r\nvar", "Compiler: [Error] (2:4): Identifier expected\nCompiling failed\n"},
      {"begin\n  end", "Compiler: [Error] (2:6): period ('.') expected\nCompiling failed\n"},
      {"begin\r\n  x := 'caf\xC3\xA9';\r\nend.", "Compiler: [Error] (2:3): Unknown identifier 'x'\nCompiling failed\n"},
      // A NUL would end the compiled text: the file is refused instead of compiled shortened.
      {std::string("\0\xFF\x01garbage", 10), ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.file);
    const auto r = RunDrift({"compile", dir.Write("bad.drift", tc.file), "-o", out});
    // An empty printed text marks the file that is refused before compiling, which exits 2; a
    // script that was read but failed to compile exits 1.
    EXPECT_EQ(r.status, tc.printed.empty() ? 2 : 1);
    EXPECT_EQ(r.out, tc.printed);
    if (tc.printed.empty()) {
      // Only the refused file explains itself on standard error; compile errors go to standard
      // output.
      EXPECT_NE(r.err.find("not a text file"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    // In every failure case the -o path must read back empty: a failed compile writes no module.
    EXPECT_EQ(ReadFileBytes(out), "");
  }
}

TEST(DriftCompile, BadArgumentsAndFiles) {
  TempDir dir;
  const std::string script = dir.Write("ok.drift", "begin end.");
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"compile"}},
      {{"compile", script, "-o"}},
      {{"compile", script, script}},
      {{"compile", dir.path() + "/missing.drift"}},
      {{"compile", script, "-o", dir.path() + "/no/such/folder/out.ifps"}},
  };
  for (const auto& tc : cases) {
    const auto r = RunDrift(tc.args);
    EXPECT_EQ(r.status, 2);
    // Each refusal is exactly one line on standard error, whatever went wrong.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}
