// The built-in routines as scripts call them: each script compiled, run, its printed lines
// and its run-time error checked.
#include <gtest/gtest.h>

#include "ScriptCases.h"
#include "ScriptRunner.h"

using scriptrunner::RunScript;

namespace {

using Case = scriptrunner::ScriptCase;
constexpr auto RunCases = scriptrunner::ExpectScriptCases;

// Pos with an empty substring gives 0. Copy treats a start of 0 as 1 and cuts a count that runs
// past the end. Insert beyond the end appends. UpperCase and LowerCase change only the ASCII
// letters, while AnsiUpperCase and AnsiLowerCase also change the non-ASCII ones. StrToInt('')
// gives -1.
TEST(BuiltinScripts, Strings) {
  // Each case holds the script source, the exact printed lines, and the run-time error text. The
  // error text is empty when the run must finish cleanly. The last two cases index before the
  // first and after the last character, so the error stops the run before anything prints.
  RunCases({
      {"var s: string;\n"
       "begin\n"
       "  s := 'Hello World';\n"
       "  PrintI(Pos('World', s)); PrintI(Pos('', s)); PrintS(Copy(s, 7, 100)); PrintS(Copy(s, 0, 2));\n"
       "  PrintS(UpperCase(s)); PrintS(LowerCase(s));\n"
       "  Delete(s, 1, 6); PrintS(s); Insert('Big ', s, 1); PrintS(s); Insert('!', s, 100); PrintS(s);\n"
       "  PrintI(Length(s)); SetLength(s, 3); PrintS(s);\n"
       "  s[1] := 'b'; PrintS(s); PrintS(s[2]);\n"
       "end.",
       "7\n0\nWorld\nHe\nHELLO WORLD\nhello world\nWorld\nBig World\nBig World!\n10\nBig\nbig\ni\n", ""},
      {"begin\n"
       "  PrintS(Trim('  x  ') + '|'); PrintS(PadL('abc', 5)); PrintS(PadZ('7', 3)); PrintS(PadR('abcdef', 3) + '|');\n"
       "  PrintS(PadR('ab', 4) + '|'); PrintS(StringOfChar('-', 3)); PrintS(Replicate('x', 0) + '|');\n"
       "  PrintI(StrToInt('')); PrintI(StrToInt('$1F')); PrintI(StrToIntDef('42x', 7)); PrintS(IntToStr(-5));\n"
       "  PrintS(AnsiUpperCase('\xc3\xa9t\xc3\xa9')); PrintS(AnsiLowerCase('\xc3\x89T\xc3\x89')); PrintS(UpperCase('\xc3\xa9t\xc3\xa9'));\n"
       "end.",
       "x|\n  abc\n007\nabcdef|\nab  |\n---\n|\n-1\n31\n7\n-5\n\xc3\x89T\xc3\x89\n\xc3\xa9t\xc3\xa9\n\xc3\xa9T\xc3\xa9\n", ""},
      {"var s: string; c: Char; begin s := 'abc'; c := s[0]; PrintS('not here'); end.", "",
       "Out of string range"},
      {"var s: string; begin s := 'abc'; s[4] := 'd'; PrintS('not here'); end.", "", "Out of string range"},
  });
}

// Round sends halves to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. FloatToStr
// writes twelve decimals. The lowest Int64 is written as -9223372036854775807 - 1 because
// 9223372036854775808 does not fit in an Int64 literal.
TEST(BuiltinScripts, Numbers) {
  // StrToFloat accepts '.' but rejects '1,5', and StrToInt64 rejects '12a'. Both failures end the
  // run with an "Exception: " text.
  RunCases({
      {"begin\n"
       "  PrintS(FloatToStr(0.1)); PrintI(Round(2.5)); PrintI(Round(3.5)); PrintI(Round(-2.5)); PrintI(Trunc(-1.7));\n"
       "  PrintS(FloatToStr(Int(-1.7))); PrintS(FloatToStr(Abs(-2))); PrintS(FloatToStr(Sqrt(2.25)));\n"
       "  PrintS(FloatToStr(Pi)); PrintF(Sin(0)); PrintF(Cos(0)); PrintF(StrToFloat('1.5e1'));\n"
       "  PrintI(StrToInt64('9223372036854775807')); PrintS(Int64ToStr(-9223372036854775807 - 1));\n"
       "  PrintI(StrToInt64Def('x', 3));\n"
       "end.",
       "0.100000000000\n2\n4\n-2\n-1\n-1.000000000000\n2.000000000000\n1.500000000000\n3.141592653590\n0\n1\n15\n"
       "9223372036854775807\n-9223372036854775808\n3\n",
       ""},
      {"var e: Extended; begin e := StrToFloat('1,5'); end.", "", "Exception: Invalid float"},
      {"var i: Int64; begin i := StrToInt64('12a'); end.", "", "Exception: '12a' is not a valid integer value"},
  });
}

// SetLength from 4 to 5 keeps a[3] = 7 and zero-fills a[4]. A Byte at 255 wraps to 0 on Inc and
// back on Dec. A ShortInt at -128 wraps to 127 on Dec. SizeOf(st) is 3 × 4 = 12.
TEST(BuiltinScripts, ArraysAndOrdinals) {
  // An empty dynamic array has Length 0 and High -1. High of a string is refused at run time, and
  // Length of an Integer fails with "Type Mismatch".
  RunCases({
      {"var a: array of Integer; st: array[1..3] of Integer; b: Byte; i: Integer; s: ShortInt;\n"
       "begin\n"
       "  PrintI(Length(a)); PrintI(High(a));\n"
       "  SetLength(a, 4); a[3] := 7; PrintI(Length(a)); PrintI(High(a)); PrintI(GetArrayLength(a));\n"
       "  SetLength(a, 5); PrintI(a[3]); PrintI(a[4]); SetArrayLength(a, 1); PrintI(Length(a));\n"
       "  PrintI(Low(st)); PrintI(High(st)); PrintI(Length(st));\n"
       "  b := 255; Inc(b); PrintI(b); Dec(b); PrintI(b); PrintI(High(b)); PrintI(Low(i)); PrintI(High(i));\n"
       "  s := -128; Dec(s); PrintI(s); PrintI(SizeOf(i)); PrintI(SizeOf(st));\n"
       "end.",
       "0\n-1\n4\n3\n4\n7\n0\n1\n1\n3\n3\n0\n255\n255\n-2147483648\n2147483647\n127\n4\n12\n", ""},
      {"var s: string; begin s := 'abc'; PrintI(High(s)); end.", "", "Could not call proc"},
      {"var i: Integer; begin PrintI(Length(i)); end.", "", "Type Mismatch"},
  });
}

// Null is not Empty, Unassigned is both Empty and Clear, VarType gives 1 for Null and 0 for
// Unassigned, and Length works on a variant holding a string.
TEST(BuiltinScripts, Variants) {
  RunCases({
      {"var v: Variant;\n"
       "begin\n"
       "  v := Null; PrintB(VarIsNull(v)); PrintB(VarIsEmpty(v)); PrintI(VarType(v));\n"
       "  v := Unassigned; PrintB(VarIsEmpty(v)); PrintB(VarIsClear(v)); PrintI(VarType(v));\n"
       "  v := 'abc'; PrintI(Length(v));\n"
       "end.",
       "True\nFalse\n1\nTrue\nTrue\n0\n3\n", ""},
  });
}

// ExceptionToString only formats text. RaiseException ends the run with its message, so 'no' is
// never printed.
TEST(BuiltinScripts, Exceptions) {
  RunCases({
      {"begin PrintS(ExceptionToString(ErDivideByZero, '')); RaiseException(erCustomError, 'boom'); PrintS('no'); end.",
       "divide by Zero\n", "boom"},
  });
}

// procedure P(var x) changing the array an element of which x refers to.
TEST(BuiltinScripts, VarParameterOutlivingItsArrayElement) {
  // In the first case SetLength(a, 0) drops the block x points into, so writing x is caught. In
  // the second case b still holds the old block: SetLength gives a a new 10-element block, x still
  // writes into the old one, and b[3] reads 5 while a[3] reads 0.
  RunCases({
      {"var a: array of Integer;\n"
       "procedure P(var x: Integer); begin SetLength(a, 0); x := 5; end;\n"
       "begin SetLength(a, 5); P(a[3]); PrintS('not here'); end.",
       "", "Invalid reference: the variable it refers to no longer exists"},
      {"var a, b: array of Integer;\n"
       "procedure P(var x: Integer); begin SetLength(a, 10); x := 5; end;\n"
       "begin SetLength(a, 5); b := a; P(a[3]); PrintI(b[3]); PrintI(a[3]); end.",
       "5\n0\n", ""},  // b kept the block alive: the write went there
  });
}

}  // namespace
