// The executor's fast paths: appending to strings in place and the translated execution of
// procedures. Each case is a script whose printed output shows that the quick way gives the
// same values as the plain one.
#include <gtest/gtest.h>

#include "ScriptRunner.h"

using scriptrunner::RunScript;

namespace {

struct Case {
  const char* script;
  const char* output;  // the printed lines, each ended by a line break
  const char* error;   // the run-time error, empty when the run succeeds
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto r = RunScript(c.script);
    EXPECT_TRUE(r.compiled) << c.script << "\n" << r.Messages();
    EXPECT_EQ(r.Output(), c.output) << c.script;
    EXPECT_EQ(r.error, c.error) << c.script;
  }
}

// Appending grows a string nobody else holds in place; a string shared with another variable
// (or appended to itself) must keep every other holder's value.
TEST(FastPath, StringAppend) {
  RunCases({
      {"var s, t: string; a, b: AnsiString; w: WideString; i: Integer;\n"
       "begin\n"
       "  s := ''; for i := 1 to 1000 do s := s + Chr(65 + i mod 26); PrintI(Length(s)); PrintS(Copy(s, 995, 6));\n"
       "  t := s; s := s + '!'; PrintI(Length(t)); PrintI(Length(s)); PrintS(Copy(t, 999, 5)); PrintS(Copy(s, 999, 5));\n"
       "  s := 'ab'; s := s + s; s := s + s; PrintS(s);\n"
       "  a := 'x'; b := a; a := a + 'y'; b := b + 'z'; PrintS(a); PrintS(b); a := a + a; PrintS(a);\n"
       "  w := 'p'; w := w + 'q'; w := w + w; PrintS(w);\n"
       "  t := ''; t := t + ''; PrintI(Length(t)); t := t + 'k'; PrintS(t);\n"
       "end.",
       "1000\nHIJKLM\n1000\n1001\nLM\nLM!\nabababab\nxy\nxz\nxyxy\npqpq\n0\nk\n", ""},
  });
}

}  // namespace
