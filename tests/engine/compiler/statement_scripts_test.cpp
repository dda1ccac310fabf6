// Whole scripts built from every kind of statement, compiled and run: what they print, the
// messages of the faulty ones, and the source position of run-time errors.
#include <gtest/gtest.h>

#include "ScriptRunner.h"
#include "uPSCompiler.h"
#include "uPSDebugger.h"

using scriptrunner::RunScript;

namespace {

// One script paired with the exact text it must print when run.
struct ScriptCase {
  const char* script;
  const char* output;  // printed lines, each followed by a line break
};

// Each case must compile, finish with no run-time error text and print exactly the expected
// output. Compiler messages are added to the report of a compile failure.
void Check(const ScriptCase* begin, const ScriptCase* end) {
  for (const ScriptCase* r = begin; r != end; ++r) {
    const auto res = RunScript(r->script);
    EXPECT_TRUE(res.compiled) << r->script << "\n" << res.Messages();
    EXPECT_EQ(res.error, "") << r->script;
    EXPECT_EQ(res.Output(), r->output) << r->script;
  }
}

// After a normal finish a for variable is one past the final value: 1 to 3 leaves 4 and 3 downto 1
// leaves 0. A loop that never runs, such as 1 to 0, leaves the start value 1.
TEST(StatementScripts, ConditionsAndLoops) {
  // Two assignments compile without a semicolon between them, and an else binds to the nearest if.
  // A false while test runs the body zero times, while repeat runs at least once. A for loop over
  // an enumeration visits every member.
  const ScriptCase runs[] = {
      {"var a, b: Integer; begin a := 1 b := 2; PrintI(a + b) end.", "3\n"},
      {"var x: Integer; begin x := 5; if x > 3 then PrintI(1) else PrintI(2); if x < 3 then PrintI(3) else PrintI(4) end.",
       "1\n4\n"},
      {"var x: Integer; begin x := 1; if x = 1 then else PrintI(9); PrintI(x) end.", "1\n"},
      {"var b: Boolean; begin b := True; if b then if not b then PrintI(1) else PrintI(2) end.", "2\n"},
      {"var i: Integer; begin i := 0; while i < 3 do begin PrintI(i); i := i + 1 end; PrintI(i) end.", "0\n1\n2\n3\n"},
      {"var i: Integer; begin i := 7; while i < 3 do i := i + 1; PrintI(i) end.", "7\n"},
      {"var x: Integer; begin x := 0; repeat x := x + 1 until x > 3; PrintI(x) end.", "4\n"},
      {"var x: Integer; begin x := 10; repeat x := x + 1; PrintI(x) until True end.", "11\n"},
      {"var i: Integer; begin for i := 1 to 3 do PrintI(i); PrintI(i) end.", "1\n2\n3\n4\n"},
      {"var i: Integer; begin for i := 3 downto 1 do PrintI(i); PrintI(i) end.", "3\n2\n1\n0\n"},
      {"var i: Integer; begin for i := 1 to 0 do PrintI(99); PrintI(i) end.", "1\n"},
      // The final value is read again before every test.
      {"var i, n: Integer; begin n := 5; for i := 1 to n do begin n := 3; PrintI(i) end end.", "1\n2\n3\n"},
      {"type TE = (a, b, c); var e: TE; n: Integer; begin n := 0; for e := a to c do n := n + 1; PrintI(n) end.", "3\n"},
      // A loop up to the end of its variable's range stops there instead of wrapping.
      {"var i: Byte; begin for i := 254 to 255 do PrintI(i); PrintI(i) end.", "254\n255\n255\n"},
      {"var i: Byte; n: Integer; begin n := 0; for i := 1 downto 0 do n := n + 1; PrintI(n); PrintI(i) end.",
       "2\n0\n"},
      {"var i: Integer; begin for i := 2147483646 to 2147483647 do PrintI(i) end.", "2147483646\n2147483647\n"},
      {"var i: Byte; n: Integer; begin n := 0; for i := 0 to 1000 do n := n + 1; PrintI(n) end.", "256\n"},
      {"var i: Int64; begin for i := 1 to 2 do PrintI(i) end.", "1\n2\n"},
  };
  // The Byte loop from 0 to 1000 stops at 255 instead of wrapping, so it counts 256 passes. The
  // loop up to 2147483647 likewise ends after its last value.
  Check(std::begin(runs), std::end(runs));
}

// case accepts single labels, ranges and lists, with else for the rest, and a string selector
// compares text. A case with no match and no else does nothing. In "with r, q" the last record
// listed, q, supplies a, so 5 is printed.
TEST(StatementScripts, CaseWithGotoExit) {
  // The backward goto repeats until i is 3, and the forward goto skips PrintI(99). exit leaves
  // only the current procedure and ends the main program when used there. In a function it keeps
  // Result, so 4, 8, 12 stops at 12.
  const ScriptCase runs[] = {
      {"var i: Integer; begin for i := 0 to 8 do case i of 1: PrintI(1); 2..5, 7: PrintI(2); else PrintI(0); end end.",
       "0\n1\n2\n2\n2\n2\n0\n2\n0\n"},
      {"var s: string; begin s := 'b'; case s of 'a': PrintS('A'); 'b': PrintS('B') end end.", "B\n"},
      {"var x: Integer; begin x := 9; case x of 1: PrintI(1) end; PrintI(x) end.", "9\n"},
      {"type TR = record a, b: Integer; end; var r: TR; begin with r do begin a := 1; b := 2 end; PrintI(r.a + r.b) end.",
       "3\n"},
      {"type TR = record a: Integer; end; var r, q: TR; begin q.a := 5; with r, q do PrintI(a) end.", "5\n"},
      {"label l1, l2; var i: Integer; begin i := 0; l1: i := i + 1; if i < 3 then goto l1; PrintI(i); goto l2; "
       "PrintI(99); l2: end.",
       "3\n"},
      {"procedure P(x: Integer); begin if x > 1 then exit; PrintI(x) end; begin P(1); P(2); P(0) end.", "1\n0\n"},
      {"begin PrintI(1); exit; PrintI(2) end.", "1\n"},
      {"function F(x: Integer): Integer; begin Result := 0; while True do begin Result := Result + x; "
       "if Result > 10 then exit end end; begin PrintI(F(4)) end.",
       "12\n"},
  };
  Check(std::begin(runs), std::end(runs));
}

TEST(StatementScripts, BreakAndContinueLeaveCaseWithAndTry) {
  // With continue inside try, the finally part runs on every pass: i=1 prints 1 and f, i=2 goes
  // straight to f, and i=3 prints 3 and f. A break inside a finally part skips the rest of that
  // part, so i=2 prints 2 with no f and leaves i at 2. A break in an except part leaves after e is
  // printed twice.
  const ScriptCase runs[] = {
      {"var i: Integer; begin for i := 1 to 9 do begin if i = 3 then continue; if i = 5 then break; PrintI(i) end; "
       "PrintI(i) end.",
       "1\n2\n4\n5\n"},
      {"var i: Integer; begin i := 0; while True do begin i := i + 1; case i of 1: continue; 3: break; end; PrintI(i) "
       "end; PrintI(i) end.",
       "2\n3\n"},
      // break through two nested case statements pops both of their temporaries
      {"var i, j: Integer; begin j := 0; for i := 1 to 3 do begin case i of 2: case j of 0: break; end; end; "
       "PrintI(i) end; PrintI(i); PrintI(j) end.",
       "1\n2\n0\n"},
      {"var i, k: Integer; begin i := 0; repeat i := i + 1; case i of 1..2: case i of 2: begin k := 7; continue end; "
       "end; end; PrintI(i) until i >= 4; PrintI(k) end.",
       "1\n3\n4\n7\n"},
      {"type TR = record a: Integer; end; var r: TR; i: Integer; begin for i := 1 to 5 do with r do begin a := i; "
       "if a = 2 then break end; PrintI(r.a) end.",
       "2\n"},
      // break and continue inside try: every finally part runs once, then the jump is taken
      {"var i: Integer; begin for i := 1 to 3 do try PrintI(i); break; PrintI(99) finally PrintS('f') end; "
       "PrintI(i) end.",
       "1\nf\n1\n"},
      {"var i: Integer; begin for i := 1 to 3 do try if i = 2 then continue; PrintI(i) finally PrintS('f') end; "
       "PrintS('end') end.",
       "1\nf\nf\n3\nf\nend\n"},
      {"var i: Integer; begin i := 0; while i < 5 do begin i := i + 1; try try if i = 2 then break; finally "
       "PrintS('in') end finally PrintS('out') end end; PrintI(i) end.",
       "in\nout\nin\nout\n2\n"},
      {"var i: Integer; begin try for i := 1 to 3 do begin if i = 2 then break; PrintI(i) end; finally PrintS('f') "
       "end; PrintI(i) end.",
       "1\nf\n2\n"},
      {"var i, z: Integer; begin z := 0; for i := 1 to 3 do try PrintI(10 div z) except PrintS('e'); if i = 2 then "
       "break end; PrintI(i) end.",
       "e\ne\n2\n"},
      {"var i, z: Integer; begin z := 0; for i := 1 to 3 do try PrintI(i) finally if i = 2 then break; PrintS('f') "
       "end; PrintI(i) end.",
       "1\nf\n2\n2\n"},
  };
  Check(std::begin(runs), std::end(runs));
}

// Try parts run in the order written: except before finally prints e then f, and the reverse
// prints f then e. When nothing is raised the except part is skipped. An exception raised inside
// an except part goes to the enclosing handler, and exit inside try runs finally before returning
// to the caller.
TEST(StatementScripts, TryShapesCatchAndReraise) {
  const ScriptCase runs[] = {
      {"var z: Integer; begin z := 0; try PrintI(1 div z); PrintI(2) except PrintS('caught') end; PrintS('after') "
       "end.",
       "caught\nafter\n"},
      {"var z: Integer; begin z := 0; try try PrintI(1 div z) finally PrintS('fin') end except PrintS('caught') end "
       "end.",
       "fin\ncaught\n"},
      {"var z: Integer; begin z := 0; try PrintI(1 div z) except PrintS('e') finally PrintS('f') end end.", "e\nf\n"},
      {"var z: Integer; begin z := 0; try PrintI(1 div z) finally PrintS('f') except PrintS('e') end end.", "f\ne\n"},
      {"begin try PrintS('a') finally PrintS('f') except PrintS('e') end end.", "a\nf\n"},
      {"var z: Integer; begin z := 0; try try PrintI(1 div z) except PrintS('in'); PrintI(2 div z) end except "
       "PrintS('out') end end.",
       "in\nout\n"},
      {"procedure P; begin try exit finally PrintS('f') end; PrintS('no') end; begin P; PrintS('back') end.",
       "f\nback\n"},
  };
  Check(std::begin(runs), std::end(runs));
  // An unhandled exception still runs the finally part, then ends the run with the error text and
  // whatever was printed so far.
  const auto res = RunScript("var z: Integer; begin z := 0; try PrintI(1 div z) finally PrintS('f') end end.");
  EXPECT_EQ(res.Output(), "f\n");
  EXPECT_EQ(res.error, "divide by Zero");
}

// A script that must fail to compile, with the exact text, including row and column, of its first
// message.
struct Bad {
  const char* script;
  const char* message;  // the first message
};

// A semicolon before else, a missing keyword or separator, a Double for variable, with on an
// Integer and continue outside a loop are all refused. A goto may not jump out of or into a while
// body, nor into a try block. A label must be set, and set only once.
TEST(StatementScripts, FaultyStatements) {
  const Bad bad[] = {
      {"var c: Boolean; x: Integer; begin if c then x := 1; else x := 2; end.", "[Error] (1:53): Identifier expected"},
      {"var c, d: Boolean; x: Integer; begin repeat if c then x := 1 until d; end.",
       "[Error] (1:62): Semicolon (';') expected"},
      {"var x: Integer; begin case x of 1: x := 1; else x := 2; x := 3; end end.", "[Error] (1:57): 'END' expected"},
      {"var d: Double; begin for d := 1 to 2 do ; end.", "[Error] (1:28): Type mismatch"},
      {"var i: Integer; begin for i = 1 to 2 do ; end.", "[Error] (1:29): Assignment expected"},
      {"var i: Integer; begin for i := 1 do ; end.", "[Error] (1:34): 'TO' expected"},
      {"var i: Integer; begin while i < 2 i := 1; end.", "[Error] (1:35): 'DO' expected"},
      {"var i: Integer; begin if i < 2 i := 1; end.", "[Error] (1:32): 'THEN' expected"},
      {"var i: Integer; begin case i 1: ; end; end.", "[Error] (1:30): 'OF' expected"},
      {"var i: Integer; begin case i of 1 2: ; end; end.", "[Error] (1:35): colon (':') expected"},
      {"var i: Integer; begin with i do ; end.", "[Error] (1:30): Class type expected"},
      {"begin continue end.", "[Error] (1:7): Not in a loop"},
      {"label l; begin end.", "[Error] (1:19): Label 'L' not set"},
      {"label l; begin goto m; l: end.", "[Error] (1:21): Unknown identifier 'm'"},
      {"label l; var i: Integer; begin while i < 1 do goto l; l: end.", "[Error] (1:53): Invalid jump"},
      {"label l; var i: Integer; begin goto l; while i < 1 do begin l: i := 1 end end.",
       "[Error] (1:75): Invalid jump"},
      // into a loop body from after the loop
      {"label l; var i: Integer; begin while i < 1 do begin l: i := 1 end; goto l end.",
       "[Error] (1:78): Invalid jump"},
      {"label l; begin try l: finally end; goto l end.", "[Error] (1:46): Invalid jump"},
      {"label l; begin l: l: end.", "[Error] (1:19): Duplicate identifier 'l'"},
  };
  for (const Bad& b : bad) {
    // run = false only compiles. The first message, or empty text when there is none, is compared.
    const auto res = RunScript(b.script, {.run = false});
    EXPECT_FALSE(res.compiled) << b.script;
    EXPECT_EQ(res.messages.empty() ? "" : res.messages.front(), b.message) << b.script;
  }
}

TEST(StatementScripts, LongCaseListsAndDeepLoops) {
  // 3000 case labels, 0 to 2999, each set n to their own value. x is 777, so only label 777
  // matches and n ends as 777.
  std::string s = "var x, n: Integer; begin x := 777; n := 0; case x of ";
  for (int i = 0; i < 3000; ++i) s += std::to_string(i) + ": n := " + std::to_string(i) + "; ";
  s += "end; PrintI(n) end.";
  EXPECT_EQ(RunScript(s).Output(), "777\n");
  std::string t = "var i: Integer; begin ";
  // 300 while loops nested in one another, all testing i < 1, must compile and run. The innermost
  // assignment makes every test false.
  for (int k = 0; k < 300; ++k) t += "while i < 1 do ";
  t += "i := 1; PrintI(i) end.";
  EXPECT_EQ(RunScript(t).Output(), "1\n");
}

// A run-time error maps back to the statement that raised it.
TEST(StatementScripts, RunTimeErrorsMapToTheirStatement) {
  // The expected 1-based row and column of the statement that raises.
  struct Where {
    const char* script;
    uint32_t row, col;
  };
  const Where cases[] = {
      {"var z: Integer;\r\nbegin\r\n  z := 0;\r\n  z := 1 div z;\r\nend.", 4, 3},
      {"var z: Integer;\r\nprocedure P;\r\nbegin\r\n  z := 5 div z\r\nend;\r\nbegin\r\n  z := 0;\r\n  P\r\nend.", 4, 3},
      {"var z, i: Integer;\r\nbegin\r\n  for i := 1 to 2 do\r\n    if i = 2 then\r\n      z := i div z;\r\nend.", 5, 7},
  };
  for (const Where& w : cases) {
    TPSPascalCompiler comp;
    // Each script is compiled directly so that both the module and the debug data can be taken
    // from the compiler.
    ASSERT_TRUE(comp.Compile(w.script)) << w.script;
    std::string module, debug;
    comp.GetOutput(module);
    comp.GetDebugOutput(debug);
    TPSDebugExec x;
    ASSERT_TRUE(x.LoadData(module));
    // The debug data holds the marks linking code offsets to source positions, which
    // TranslatePositionEx looks up.
    x.LoadDebugData(debug);
    // The division by zero is not handled, so the run reports failure.
    EXPECT_FALSE(x.RunScript());
    uint32_t pos = 0, row = 0, col = 0;
    tbtString fn;
    // x.ExProc and x.ExPos, left by the failed run, are mapped back to a source row and column.
    ASSERT_TRUE(x.TranslatePositionEx(x.ExProc, x.ExPos, pos, row, col, fn));
    EXPECT_EQ(row, w.row) << w.script;
    EXPECT_EQ(col, w.col) << w.script;
  }
}

}  // namespace
