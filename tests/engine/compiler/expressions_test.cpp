// Scripts made of expressions, assignments and calls, compiled and run: what they print, or
// the message the compiler gives.
#include <gtest/gtest.h>

#include "ScriptRunner.h"

using scriptrunner::RunScript;

namespace {

struct RunCase {
  const char* script;
  const char* output;  // printed lines, each ended by a line break
};

void ExpectRuns(const RunCase& c) {
  const auto r = RunScript(c.script);
  ASSERT_TRUE(r.compiled) << c.script << "\n" << r.Messages();
  EXPECT_TRUE(r.ran) << c.script << "\n" << r.error;
  EXPECT_EQ(r.Output(), c.output) << c.script;
}

TEST(Expressions, CallsOfHostProceduresWithComputedArguments) {
  const RunCase cases[] = {
      {"begin PrintI(1 + 2 * 3); end.", "7\n"},
      {"begin PrintI((1 + 2) * 3); PrintI(7 div 2); PrintI(7 mod 3); PrintI(-2 * 3); end.", "9\n3\n1\n-6\n"},
      {"begin PrintS('a' + 'b'); PrintS('It''s' + #33); end.", "ab\nIt's!\n"},
      {"begin PrintF(1.5 * 2); PrintF(7 / 2.0); end.", "3\n3.5\n"},
      {"begin PrintB(1 < 2); PrintB(not (1 < 2)); PrintB((1 = 1) and (2 > 3)); end.", "True\nFalse\nFalse\n"},
  };
  for (const auto& c : cases) ExpectRuns(c);
}

}  // namespace
