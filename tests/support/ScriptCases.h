// Tables of scripts for GoogleTest suites: each script runs through ScriptRunner and must print
// the given lines and end with the given run-time error (empty: the run succeeds).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ScriptRunner.h"

namespace scriptrunner {

struct ScriptCase {
  const char* script;
  const char* output;  // the printed lines, each ended by a line break
  const char* error;   // the run-time error, empty when the run succeeds
};

// Each script runs twice: normally, and with every instruction through its general routine
// only (the executor's definition), so a typed handler that strays from it shows here.
inline void ExpectScriptCases(const std::vector<ScriptCase>& cases) {
  for (const ScriptCase& c : cases) {
    for (const bool typed : {true, false}) {
      ScriptOptions options;
      options.typedHandlers = typed;
      const auto r = RunScript(c.script, options);
      EXPECT_TRUE(r.compiled) << c.script << "\n" << r.Messages();
      EXPECT_EQ(r.Output(), c.output) << c.script << (typed ? "" : "\n(general routines only)");
      EXPECT_EQ(r.error, c.error) << c.script << (typed ? "" : "\n(general routines only)");
    }
  }
}

}  // namespace scriptrunner
