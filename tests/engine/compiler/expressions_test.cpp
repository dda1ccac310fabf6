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

// ASSERT_TRUE returns at once when the compile fails, so the run and output checks never report on
// a script that never compiled.
void ExpectRuns(const RunCase& c, const scriptrunner::ScriptOptions& options = {}) {
  const auto r = RunScript(c.script, options);
  ASSERT_TRUE(r.compiled) << c.script << "\n" << r.Messages();
  EXPECT_TRUE(r.ran) << c.script << "\n" << r.error;
  EXPECT_EQ(r.Output(), c.output) << c.script;
}

struct MessageCase {
  const char* script;
  const char* message;  // the first compiler message, as printed
};

// Compile only, with no run. Only the first message is compared, so any later messages do not
// matter.
void ExpectMessage(const MessageCase& c) {
  scriptrunner::ScriptOptions compileOnly;
  compileOnly.run = false;
  const auto r = RunScript(c.script, compileOnly);
  ASSERT_FALSE(r.messages.empty()) << c.script;
  EXPECT_EQ(r.messages[0], c.message) << c.script;
}

// Each script works only on literals, so the values are computed before the run. A real with no
// fraction prints without decimals, so 1.5 * 2 prints as 3.
TEST(Expressions, ConstantOperandsFoldToPrintedValues) {
  const RunCase cases[] = {
      {"begin PrintI(1 + 2 * 3); end.", "7\n"},
      {"begin PrintI((1 + 2) * 3); PrintI(7 div 2); PrintI(7 mod 3); PrintI(-2 * 3); end.", "9\n3\n1\n-6\n"},
      {"begin PrintS('a' + 'b'); PrintS('It''s' + #33); end.", "ab\nIt's!\n"},
      {"begin PrintF(1.5 * 2); PrintF(7 / 2.0); end.", "3\n3.5\n"},
      {"begin PrintB(1 < 2); PrintB(not (1 < 2)); PrintB((1 = 1) and (2 > 3)); end.", "True\nFalse\nFalse\n"},
  };
  for (const auto& c : cases) ExpectRuns(c);
}

TEST(Expressions, OperatorsOnVariables) {
  // The trace for i starts at i := 5, then i := i + 1 gives 6 and 1 + i gives 7. After that, 7 / 2
  // prints 3 because both operands are integers. Then 7 shl 2 = 28 and 7 xor 5 = 2. i64 is 7 to
  // the 12th power, 13841287201.
  const RunCase cases[] = {
      // in place, through a temporary, integer division of two integers by "/"
      {"var i, j: Integer; begin i := 5; j := i * 2 + 1; PrintI(j); i := i + 1; PrintI(i); i := 1 + i; PrintI(i);"
       " PrintI(i / 2); PrintI(-i); PrintI(i mod 4); PrintI(i shl 2); PrintI(i xor 5); end.",
       "11\n6\n7\n3\n-7\n3\n28\n2\n"},
      // reals, widening, mixed integer and real
      {"var i: Integer; d: Double; i64: Int64; begin i := 7; d := i; d := d / 4; PrintF(d); d := i * 0.5; PrintF(d);"
       " i64 := i; i64 := i64 * i64 * i64 * i64 * i64 * i64 * i64 * i64 * i64 * i64 * i64 * i64; PrintI(i64);"
       " i64 := i + i; PrintI(i64); end.",
       "1.75\n3.5\n13841287201\n14\n"},
      // comparisons and Boolean operators
      {"var i: Integer; b: Boolean; begin i := 4; b := i > 3; PrintB(b); b := not b; PrintB(b);"
       " PrintB((i = 4) or b); PrintB((i >= 5) xor (i <= 4)); PrintB(i <> 4); end.",
       "True\nFalse\nTrue\nTrue\nFalse\n"},
      // strings and characters
      {"var s: string; a: AnsiString; c: Char; begin s := 'abc'; s := s + 'd'; PrintS(s); c := 'x'; a := c + 'y';"
       " PrintS(a); s := a + s + c; PrintS(s); PrintB(s > 'b'); PrintB(c = 'x'); end.",
       "abcd\nxy\nxyabcdx\nTrue\nTrue\n"},
      // Chr and Ord of values known at run time
      {"var i: Integer; c: Char; b: Byte; begin i := 72; c := Chr(i); PrintS(c); c := Chr(i + 1 + 256); PrintS(c);"
       " i := Ord(c); PrintI(i); b := 65; c := Chr(b); PrintS(c); PrintS(Chr(Ord(c) + 32)); end.",
       "H\nI\n73\nA\na\n"},
  };
  for (const auto& c : cases) ExpectRuns(c);
}

TEST(Expressions, SelectorsOfRecordsArraysAndEnumerations) {
  // Array indices may be constants, variables or expressions. Selectors chain through arrays of
  // records holding records.
  const RunCase cases[] = {
      {"type TR = record a: Integer; s: string; inner: record x, y: Byte; end; end;"
       "var r: TR; begin r.a := 3; r.s := 'hi'; r.inner.x := 7; r.inner.y := r.inner.x + 1;"
       " PrintI(r.a); PrintS(r.s); PrintI(r.inner.y); end.",
       "3\nhi\n8\n"},
      {"type TA = array[1..5] of Integer; var a: TA; i: Integer;"
       "begin a[1] := 10; i := 2; a[i] := 20; a[i + 1] := a[1] + a[i]; PrintI(a[3]); i := 1; a[5] := a[i] * 2;"
       " PrintI(a[5]); end.",
       "30\n20\n"},
      {"type TR = record a: Integer; s: string; inner: record x: Byte; end; end; TRA = array[0..2] of TR;"
       "var ra: TRA; i: Integer; begin ra[1].a := 42; i := 1; ra[i].s := 'z'; ra[i].inner.x := ra[1].a;"
       " PrintI(ra[i].inner.x); PrintS(ra[1].s); end.",
       "42\nz\n"},
      {"type TE = (Red, Green, Blue); var e: TE; i: Integer;"
       "begin e := Green; e := Succ(e); PrintI(Ord(e)); e := Pred(e); PrintB(e = Green); i := Integer(e);"
       " PrintI(i); i := 2; e := TE(i); PrintI(Ord(e)); PrintI(Succ(5)); end.",
       "2\nTrue\n1\n2\n6\n"},
      {"type TE = (Red, Green, Blue); TS = set of TE; TB = set of Byte; var st: TS; sb: TB; i: Integer;"
       "begin st := [Red, Blue]; PrintB(Blue in st); PrintB(Green in st); sb := [1, 3, 200]; PrintB(200 in sb);"
       " i := 3; PrintB(i in sb); st := st + [Green]; PrintB(Green in st); st := st - [Red]; PrintB(Red in st);"
       " end.",
       "True\nFalse\nTrue\nTrue\nTrue\nFalse\n"},
  };
  for (const auto& c : cases) ExpectRuns(c);
}

TEST(Expressions, CallsOfScriptProceduresAndProceduralValues) {
  // Each case is appended to these shared declarations. Every script is therefore compiled with
  // the same routines and globals.
  const char* decls =
      "type TR = record a, b: Integer; end;\n"
      "  TP = function(x: Integer): Integer;\n"
      "  TQ = procedure(s: string);\n"
      "var g: Integer; p: TP; q: TQ; r: TR;\n"
      "function Sq(x: Integer): Integer; begin Result := x * x; end;\n"
      "procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t; end;\n"
      "function MakeR(a: Integer): TR; begin Result.a := a; Result.b := a * 10; end;\n"
      "procedure Say(s: string); begin PrintS('say ' + s); end;\n"
      "procedure SetOut(out v: Integer; k: Integer); begin v := k + 1; end;\n"
      "function Twice(const s: string; n: Integer): string; var k: Integer;\n"
      "begin Result := s + s; k := n; Result := Result + Chr(k + 48); end;\n"
      "function Order(a, b: Integer): Integer; begin Result := a * 10 + b; end;\n"
      "function Next: Integer; begin g := g + 1; Result := g; end;\n"
      "var i, j: Integer;\n";
  const RunCase cases[] = {
      {"begin PrintI(Sq(7)); PrintI(Sq(Sq(2)) + Sq(3)); i := 3; i := Sq(i); PrintI(i); end.", "49\n25\n9\n"},
      {"begin i := 1; j := 2; Swap(i, j); PrintI(i); PrintI(j); r.a := 5; r.b := 6; Swap(r.a, r.b); PrintI(r.a);"
       " SetOut(g, 41); PrintI(g); end.",
       "2\n1\n6\n42\n"},
      {"begin p := @Sq; PrintI(p(5)); q := @Say; q('hi'); Say('direct'); end.", "25\nsay hi\nsay direct\n"},
      {"begin PrintI(MakeR(4).b); r := MakeR(3); PrintI(r.a + r.b); PrintS(Twice('ab', 3)); end.", "40\n33\nabab3\n"},
      // actual parameters are evaluated from the last to the first
      {"begin g := 0; PrintI(Order(Next, Next)); end.", "21\n"},
  };
  // The joined string is a temporary of this full expression, so its c_str stays usable until
  // ExpectRuns returns.
  for (const auto& c : cases) ExpectRuns({(std::string(decls) + c.script).c_str(), c.output});
}

TEST(Expressions, StringCharactersArraysAndBuiltIns) {
  // String indices start at 1: s[2] of 'hello' is 'e'. A dynamic array starts at 0, so Low is 0
  // and High is Length - 1, which is 2.
  const RunCase cases[] = {
      // string characters read and written, wide and 8-bit
      {"var s: string; a: AnsiString; c: Char; i: Integer; begin s := 'hello'; c := s[2]; PrintS(c); s[1] := 'J';"
       " i := 5; s[i] := 'y'; PrintS(s); a := 'ansi'; a[1] := 'A'; PrintS(a); PrintS(a[2]); end.",
       "e\nJelly\nAnsi\nn\n"},
      // dynamic and static arrays, constructors, the any-argument built-ins
      {"type TIA = array of Integer; var arr: TIA; i: Integer; sa: array[1..3] of string;"
       "begin SetLength(arr, 3); arr[0] := 5; arr[2] := arr[0] * 2; PrintI(Length(arr)); PrintI(arr[2]);"
       " i := 2; arr[i] := arr[i] + 1; PrintI(arr[2]); PrintI(Low(arr)); PrintI(High(arr));"
       " arr := [7, 8, 9]; PrintI(arr[1]); sa[2] := 'two'; PrintS(sa[2] + IntToStr(Length(sa[2]))); end.",
       "3\n10\n11\n0\n2\n8\ntwo3\n"},
      {"var i: Integer; begin i := 1; Inc(i); Inc(i); Dec(i); PrintI(i); PrintB(i in [1, 2, 3]);"
       " PrintB(i in [5, 6]); end.",
       "2\nTrue\nFalse\n"},
      // a character where any string is expected gives a string result
      {"var c: Char; s: string; begin PrintS(PadL('7', 3)); c := 'x'; PrintS(Trim(c) + '|'); PrintS(Copy(c, 1, 1));"
       " s := PadR(c, 2) + '|'; PrintS(s); PrintS(UpperCase('abc')); end.",
       "  7\nx|\nx\nx |\nABC\n"},
      // Include and Exclude with integer members of sets of Byte and of enumerations
      {"type TE = (Red, Green, Blue); TS = set of TE; TB = set of Byte; var st: TS; sb: TB; i: Integer;"
       "begin sb := []; Include(sb, 3); i := 7; Include(sb, i); PrintB(3 in sb); PrintB(7 in sb); Exclude(sb, 3);"
       " PrintB(3 in sb); st := []; Include(st, Green); i := 2; Include(st, i); PrintB(Blue in st);"
       " Exclude(st, Green); PrintB(Green in st); end.",
       "True\nTrue\nFalse\nTrue\nFalse\n"},
  };
  for (const auto& c : cases) ExpectRuns(c);
}

// Each message is the first one of a compile-only run. Include needs a set variable and a member
// that fits the set's element type.
TEST(Expressions, BuiltInArgumentMessages) {
  const MessageCase cases[] = {
      {"type TE = (Red, Green); TS = set of TE; var st: TS; begin Include(st, 5); end.",
       "[Error] (1:72): Type mismatch"},
      {"var i: Integer; begin Include(i, 1); end.", "[Error] (1:36): Type mismatch"},
      {"type TB = set of Byte; var sb: TB; begin Include(sb, 'a'); end.", "[Error] (1:58): Type mismatch"},
  };
  for (const auto& c : cases) ExpectMessage(c);
}

TEST(Expressions, ShortCircuitSkipsTheRightOperand) {
  // With the option, a False left operand of "and" (a True one of "or") leaves the right one
  // unevaluated: the division by zero is never reached.
  const RunCase c = {"var i, z: Integer; b: Boolean; begin i := 0; z := 0;"
                     " b := (i > 0) and (10 div z > 1); PrintB(b); b := (i = 0) or (10 div z > 1); PrintB(b); end.",
                     "False\nTrue\n"};
  // With booleanShortCircuit on, the script runs to the end and prints False and True.
  scriptrunner::ScriptOptions on;
  on.booleanShortCircuit = true;
  ExpectRuns(c, on);
  // With default options, both operands are evaluated. The first 10 div z stops the run with this
  // error, so nothing after it is checked.
  const auto off = RunScript(c.script);
  EXPECT_FALSE(off.ran);
  EXPECT_EQ(off.error, "divide by Zero");
}

// Each case checks only the first message of a compile-only run. A constant 7 div 0 is already
// refused by the compiler, before any run.
TEST(Expressions, MessagesAtTheirPlace) {
  const MessageCase cases[] = {
      {"var x: Integer; begin x := 1 + ; end.", "[Error] (1:32): Syntax error"},
      {"var x: Integer; begin x := (1 + 2; end.", "[Error] (1:34): Closing parenthesis expected"},
      {"var x: Integer; begin x := Succ(1.5); end.", "[Error] (1:36): Type mismatch"},
      {"var x: Integer; begin x := Succ 1; end.", "[Error] (1:33): opening parenthesis ('(')expected"},
      {"var c: Char; begin c := Chr('a'); end.", "[Error] (1:33): Type mismatch"},
      {"var x: Integer; begin x := Ord(1.5); end.", "[Error] (1:36): Type mismatch"},
      {"var x: Integer; begin x := y; end.", "[Error] (1:28): Unknown identifier 'y'"},
      {"var x: Integer; begin x := Result; end.", "[Error] (1:28): Unknown identifier 'Result'"},
      {"var x: Integer; begin x; end.", "[Error] (1:24): Assignment expected"},
      {"var x: Integer; begin x := 'a' + 1; end.", "[Error] (1:35): Type mismatch"},
      {"var s: string; begin s[1] := 'ab'; end.", "[Error] (1:34): Type mismatch"},
      {"var s: string; c: Char; begin c := s[1); end.", "[Error] (1:39): Closing square bracket (']') expected"},
      {"var x: Integer; begin x := IntToStr(1, 2); end.", "[Error] (1:42): Invalid number of parameters"},
      {"var x: Integer; begin x := StrToInt(); end.", "[Error] (1:38): Invalid number of parameters"},
      {"var x: Integer; begin x := StrToInt('1' 2); end.", "[Error] (1:41): comma (',') expected"},
      {"begin Inc(5); end.", "[Error] (1:12): Variable Expected"},
      {"var x: Integer; begin x := @IntToStr; end.", "[Error] (1:29): Unknown identifier 'IntToStr'"},
      {"var x: Integer; begin x := @5; end.", "[Error] (1:29): Identifier expected"},
      {"var c: Char; begin c := Char(65); end.", "[Error] (1:32): Type mismatch"},
      {"var x: Integer; c: Char; begin x := Integer(c); end.", "[Error] (1:46): Type mismatch"},
      {"type TE = (A1, B1); var e: TE; b: Boolean; begin b := e < e; end.", "[Error] (1:60): Type mismatch"},
      {"var x: Integer; begin x := x.y; end.", "[Error] (1:30): Semicolon (';') expected"},
      {"var x: Integer; begin x := x[1]; end.", "[Error] (1:29): Semicolon (';') expected"},
      {"type TR = record a: Byte; end; var r: TR; begin r.b := 1; end.", "[Error] (1:51): Unknown identifier 'B'"},
      {"var x: Integer; begin x := 7 div 0; end.", "[Error] (1:35): Divide by Zero"},
      {"var x: Integer; begin x := Integer.Foo; end.", "[Error] (1:35): Class type expected"},
      {"var x: Integer; begin IntToStr(1) := x; end.", "[Error] (1:35): Variable Expected"},
      {"var s: string; begin s := nil; end.", "[Error] (1:30): Type mismatch"},
      {"var x: Integer; begin x := Pi(1); end.", "[Error] (1:33): Invalid number of parameters"},
      {"type TB = set of Byte; var s: TB; begin s := [1, 300]; end.", "[Error] (1:50): Type mismatch"},
      {"var x: Integer; begin x := [1]; end.", "[Error] (1:31): Type mismatch"},
      {"begin PrintI; end.", "[Error] (1:13): Invalid number of parameters"},
      {"var x: Integer; procedure P; begin end; begin x := P; end.", "[Error] (1:53): No result"},
      {"procedure P; begin end; begin PrintI(P); end.", "[Error] (1:40): No result"},
      {"var x: Integer; begin x := x (1); end.", "[Error] (1:30): Type mismatch"},
  };
  for (const auto& c : cases) ExpectMessage(c);
}

TEST(Expressions, BooleanConstantOperandsWarn) {
  scriptrunner::ScriptOptions compileOnly;
  compileOnly.run = false;
  // "c and True" and "False or c" warn that a constant is not needed. "c or True" always gives
  // True, and "False and c" always gives False. "c xor True" draws no warning.
  const auto r = RunScript(
      "var b, c: Boolean;\nbegin\n b := c and True; b := False or c; b := c or True; b := False and c;\n"
      " b := c xor True;\nend.",
      compileOnly);
  EXPECT_TRUE(r.compiled) << r.Messages();
  EXPECT_EQ(r.Messages(),
            // a named constant is placed at the token after its name
            "[Warning] (3:17): \"and True\" is not needed\n"
            "[Warning] (3:30): \"False or\" is not needed\n"
            "[Warning] (3:50): Calculation always evaluates to True\n"
            "[Warning] (3:63): Calculation always evaluates to False\n");
}

TEST(Expressions, DeepAndLongExpressionsAreRefusedCleanly) {
  // 5000 nested parentheses must end in a message saying the expression is too complex, rather
  // than failing in some other way.
  const std::string deep = "var x: Integer; begin x := " + std::string(5000, '(') + "1" + std::string(5000, ')') + "; end.";
  auto r = RunScript(deep);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_NE(r.messages[0].find("Expression too complex"), std::string::npos) << r.messages[0];

  std::string longExpr = "var x: Integer; begin x := 0";
  // 5000 chained additions are refused with the same message as deep nesting.
  for (int i = 0; i < 5000; ++i) longExpr += " + x";
  r = RunScript(longExpr + "; end.");
  ASSERT_FALSE(r.messages.empty());
  EXPECT_NE(r.messages[0].find("Expression too complex"), std::string::npos) << r.messages[0];

  // A long but reasonable one compiles and runs.
  std::string sum = "var x: Integer; begin x := 1; x := 1";
  for (int i = 0; i < 500; ++i) sum += " + x";
  r = RunScript(sum + "; PrintI(x); end.");
  EXPECT_TRUE(r.ran) << r.Messages() << r.error;
  // x is 1 before the statement runs, so 1 plus 500 copies of x gives 501.
  EXPECT_EQ(r.Output(), "501\n");
}

}  // namespace
