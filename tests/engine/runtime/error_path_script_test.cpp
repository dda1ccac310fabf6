// Run-time errors as scripts meet them: one error per failing statement, so a try statement
// catches it; Currency against Int64 by value; PChar texts that live as long as their values;
// a return that waits for a try statement inside a finally part.
#include <gtest/gtest.h>

#include "ScriptCases.h"
#include "ScriptRunner.h"
#include "uPSCompiler.h"
#include "uPSComponent.h"
#include "uPSRuntime.h"

using scriptrunner::RunScript;

namespace {

using Case = scriptrunner::ScriptCase;
constexpr auto RunCases = scriptrunner::ExpectScriptCases;

TEST(ErrorPathScripts, AFailedVariantArrayAssignmentIsOneError) {
  // Before, the element's error was caught and then a second "Type Mismatch" escaped the
  // except part that had caught the first.
  RunCases({
      {"var s: array of string; v: Variant; n: array of Integer;\n"
       "begin\n"
       "  SetLength(s, 2); s[0] := '1'; s[1] := 'x';\n"
       "  v := s;\n"
       "  try\n"
       "    n := v;\n"
       "    PrintS('not here');\n"
       "  except\n"
       "    PrintS('caught');\n"
       "  end;\n"
       "  PrintS('after');\n"
       "end.",
       "caught\nafter\n", ""},
      {"var s: array of string; v: Variant; n: array of Integer;\n"
       "begin\n"
       "  SetLength(s, 1); s[0] := 'x'; v := s; n := v; PrintS('not here');\n"
       "end.",
       "", "Exception: Could not convert variant of type (UnicodeString) into type (Integer)"},
      {"var s: array of string; v: Variant; n: array of Integer;\n"
       "begin\n"
       "  SetLength(s, 2); s[0] := '4'; s[1] := '5'; v := s; n := v; PrintI(n[0] + n[1]);\n"
       "end.",
       "9\n", ""},
  });
}

TEST(ErrorPathScripts, CurrencyAndInt64) {
  // Before, the Int64 was scaled by 10000 with a signed overflow (undefined behaviour; the
  // release build said that 0 < 2^62 is false).
  RunCases({
      {"var c: Currency; i: Int64;\n"
       "begin\n"
       "  c := 0; i := 4611686018427387904;\n"
       "  PrintB(c < i); PrintB(c > i); PrintB(c = i);\n"
       "  i := -i; PrintB(c < i); PrintB(c > i);\n"
       "  c := 2.5; i := 2; PrintB(c > i); i := 3; PrintB(c < i);\n"
       "  i := 922337203685477; c := i; PrintS(FloatToStr(c));\n"
       "end.",
       "True\nFalse\nFalse\nFalse\nTrue\nTrue\nTrue\n922337203685477.000000000000\n", ""},
      {"var c: Currency; i: Int64;\n"
       "begin\n"
       "  i := 4611686018427387904; c := i; PrintS('not here');\n"
       "end.",
       "", "Math error"},
      {"var c: Currency; v: Variant; i: Int64;\n"
       "begin\n"
       "  i := 4611686018427387904; v := i; c := v; PrintS('not here');\n"
       "end.",
       "", "Math error"},
  });
}

TEST(ErrorPathScripts, AReturnWaitsForATryStatementInsideItsFinallyPart) {
  // The exit point belongs to the try statement whose finally part runs for the exit, so a
  // try statement inside that finally part completes before the return goes on.
  RunCases({
      {"procedure P;\n"
       "begin\n"
       "  try\n"
       "    PrintS('body');\n"
       "    exit;\n"
       "    PrintS('not here');\n"
       "  finally\n"
       "    try\n"
       "      PrintS('inner body');\n"
       "    finally\n"
       "      PrintS('inner finally');\n"
       "    end;\n"
       "    PrintS('rest of the finally part');\n"
       "  end;\n"
       "  PrintS('not here either');\n"
       "end;\n"
       "begin\n"
       "  P;\n"
       "  PrintS('back');\n"
       "end.",
       "body\ninner body\ninner finally\nrest of the finally part\nback\n", ""},
      {"function F: Integer;\n"
       "begin\n"
       "  Result := 1;\n"
       "  try\n"
       "    exit;\n"
       "  finally\n"
       "    try\n"
       "      Result := Result + 10;\n"
       "      Result := Result div 0;\n"
       "    except\n"
       "      Result := Result + 100;\n"
       "    end;\n"
       "    Result := Result + 1000;\n"
       "  end;\n"
       "end;\n"
       "begin\n"
       "  PrintI(F);\n"
       "end.",
       "1111\n", ""},
  });
}

// The PChar texts alive while a script runs, as a host procedure sees them.
class LiveTexts {
 public:
  void Record(int64_t) { counts.push_back(pspchar::LiveTexts()); }
  std::vector<size_t> counts;
};

TEST(ErrorPathScripts, PCharTextsLiveAsLongAsTheirValues) {
  // Before, every text a PChar was given stayed until the executor was cleared: sixteen
  // thousand one-character appends kept about 126 MiB.
  const auto r = RunScript(
      "var p: PChar; i: Integer;\n"
      "begin\n"
      "  PrintI(0);\n"
      "  p := 'a';\n"
      "  for i := 1 to 16000 do p := p + 'x';\n"
      "  PrintI(1);\n"
      "  p := '';\n"
      "  PrintI(2);\n"
      "end.",
      {.run = false});
  ASSERT_TRUE(r.compiled) << r.Messages();
  LiveTexts live;
  {
    TPSExec x;
    x.RegisterNativeMethod(&live, &LiveTexts::Record, cdRegister, "PRINTI");
    x.RegisterNativeMethod(&live, &LiveTexts::Record, cdRegister, "PRINTS");
    x.RegisterNativeMethod(&live, &LiveTexts::Record, cdRegister, "PRINTF");
    x.RegisterNativeMethod(&live, &LiveTexts::Record, cdRegister, "PRINTB");
    ASSERT_TRUE(x.LoadData(r.module));
    ASSERT_TRUE(x.RunScript()) << PSErrorToString(x.ExEx, x.ExParam);
    ASSERT_EQ(live.counts.size(), 3u);
    // One text for p (and at most one for a constant or temporary on its way).
    EXPECT_LE(live.counts[1], live.counts[0] + 2);
    EXPECT_LE(live.counts[2], live.counts[0] + 1);
    x.Clear();
  }
  live.counts.clear();
  live.Record(0);
  EXPECT_EQ(live.counts[0], 0u);
}

// What a host procedure sees of the per-instruction hook while the script runs.
TPSExec* gProbed = nullptr;
std::vector<bool> gHooked;
void Probe() { gHooked.push_back(gProbed->RunLineHookInstalled()); }

TEST(ErrorPathScripts, TheDebugExecutorHooksInstructionsOnlyWhileFollowingStatements) {
  TPSScript s;
  s.OnCompile = [](TPSScript& sender) { sender.AddFunction(&Probe, "procedure Probe;"); };
  s.SetScript({u"var i: Integer;", u"begin", u"  Probe;", u"  i := 0;", u"  i := 1 div i;", u"end."});
  ASSERT_TRUE(s.Compile());
  gProbed = &s.Exec();
  auto& debug = static_cast<TPSDebugExec&>(s.Exec());
  struct Case {
    const char* what;
    bool onLine, onSourceLine, hooked;
  };
  for (const Case& c : {Case{"running freely", false, false, false}, Case{"a line handler", true, false, true},
                        Case{"a source-line callback", false, true, true}}) {
    gHooked.clear();
    std::vector<uint32_t> rows;
    s.OnLine = nullptr;
    if (c.onLine) s.OnLine = [](TPSScript&) {};
    debug.FOnSourceLine = nullptr;
    if (c.onSourceLine) {
      debug.FOnSourceLine = [&](TPSDebugExec&, const tbtString&, uint32_t, uint32_t row, uint32_t) { rows.push_back(row); };
    }
    EXPECT_FALSE(s.Execute()) << c.what;
    EXPECT_EQ(s.GetExecErrorCode(), ErDivideByZero) << c.what;
    // The error's source position does not depend on the hook.
    EXPECT_EQ(s.GetExecErrorRow(), 5u) << c.what;
    EXPECT_EQ(gHooked, std::vector<bool>{c.hooked}) << c.what;
    if (c.onSourceLine) {
      EXPECT_EQ(rows, (std::vector<uint32_t>{3, 4, 5})) << c.what;
    }
    s.Stop();
  }
}

}  // namespace
