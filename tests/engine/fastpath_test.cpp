// The executor's quick ways: appending to strings in place and the translated execution of
// procedures. Each case is a script whose printed output shows that the quick way gives the
// same values as the plain one.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BoundedRun.h"
#include "ScriptCases.h"
#include "ScriptRunner.h"
#include "uPSRuntime.h"

using scriptrunner::RunScript;
using scriptrunner::ScriptOptions;

namespace {

using Case = scriptrunner::ScriptCase;
constexpr auto RunCases = scriptrunner::ExpectScriptCases;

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

// Runs a script normally and with the general routines only; both runs must print the same lines and end
// with the same error at the same procedure and position.
bool ExpectSameBothWays(const std::string& script, size_t maxStack = 0) {
  ScriptOptions slow, fast;
  slow.typedHandlers = false;
  slow.maxStack = fast.maxStack = maxStack;
  const auto a = RunScript(script, slow);
  const auto b = RunScript(script, fast);
  EXPECT_TRUE(a.compiled) << script << "\n" << a.Messages();
  EXPECT_EQ(b.Output(), a.Output()) << script;
  EXPECT_EQ(b.error, a.error) << script;
  EXPECT_EQ(b.errorProc, a.errorProc) << script;
  EXPECT_EQ(b.errorPos, a.errorPos) << script;
  return a.ran;
}

// Programs whose loops the typed handlers take, and the failures they must leave to the
// general routines at the right instruction.
TEST(FastPath, SameResultsAsTheGeneralRoutines) {
  const char* scripts[] = {
      // integer widths, wrapping, signed and unsigned division, shifts
      "var b: Byte; s: ShortInt; w: Word; m: SmallInt; c: Cardinal; i: Integer; q: Int64; k: Integer;\n"
      "begin\n"
      "  b := 250; s := 120; w := 65530; m := 32760; c := 4294967290; i := 2147483640; q := 9223372036854775800;\n"
      "  for k := 1 to 10 do begin\n"
      "    b := b + 3; s := s + 3; w := w + 3; m := m + 3; c := c + 3; i := i + 3; q := q + 3;\n"
      "    PrintI(b); PrintI(s); PrintI(w); PrintI(m); PrintI(c); PrintI(i); PrintI(q);\n"
      "    i := i div (k - 11); c := c mod k; s := s shr 1; m := m shl 3; b := b xor k; w := w and $FF0F; q := q or k;\n"
      "    PrintI(b); PrintI(s); PrintI(w); PrintI(m); PrintI(c); PrintI(i); PrintI(q);\n"
      "    if (i < c) and (s >= b) or (q <> k) then PrintI(1) else PrintI(0);\n"
      "  end;\n"
      "end.",
      // division by zero inside a loop stops at the same instruction
      "var i, s: Integer; begin s := 0; for i := 5 downto -5 do s := s + 100 div i; PrintI(s); end.",
      "var i: Integer; c: Cardinal; begin c := 7; for i := 3 downto 0 do c := c mod i; PrintI(c); end.",
      // arrays: in range, then one past the end
      "var a: array of Integer; i, s: Integer;\n"
      "begin SetLength(a, 10); for i := 0 to 9 do a[i] := i * i; s := 0; for i := 0 to 10 do s := s + a[i]; PrintI(s); end.",
      "var a: array[1..5] of Byte; r: record x: Integer; y: Byte; end; i: Integer;\n"
      "begin for i := 1 to 5 do a[i] := i * 60; r.x := a[5]; r.y := a[4]; PrintI(r.x); PrintI(r.y); end.",
      // recursion, var parameters, results
      "function F(n: Integer): Integer; begin if n < 2 then Result := n else Result := F(n - 1) + F(n - 2); end;\n"
      "procedure P(var x: Integer; y: Integer); begin x := x * 10 + y; end;\n"
      "var i, t: Integer; begin t := 0; for i := 1 to 5 do P(t, i); PrintI(t); PrintI(F(15)); end.",
      "function D(n: Integer): Integer; begin Result := 10 div n; if n > -3 then Result := Result + D(n - 1); end;\n"
      "begin PrintI(D(3)); end.",
      // strings and characters
      "var s: string; a: AnsiString; c: Char; i: Integer;\n"
      "begin s := ''; a := ''; for i := 1 to 300 do begin c := Chr(32 + i mod 90); s := s + c; a := a + c; end;\n"
      "  PrintI(Length(s)); PrintS(Copy(s, 100, 20)); PrintS(Copy(a, 280, 21)); if s = a then PrintI(1); end.",
      "var s: string; i: Integer; begin s := 'x'; for i := 1 to 5 do s := s + s + Chr(200 + i); PrintS(Copy(s, 1, 12)); PrintI(Length(s)); end.",
      // try blocks around loops, exit from inside them
      "procedure Q; var i: Integer; begin try for i := 1 to 10 do if i = 4 then Exit; finally PrintS('finally'); end; end;\n"
      "var i, k: Integer; begin\n"
      "  for i := 1 to 3 do begin try k := 10 div (2 - i); PrintI(k); except PrintS('caught'); end; end; Q;\n"
      "end.",
      // division by constants (done by multiplication) at the extremes of the dividend and divisor
      "var x, q, r, k: Integer; begin\n"
      "  for k := 1 to 10 do begin\n"
      "    case k of 1: x := -2147483647 - 1; 2: x := 2147483647; 3: x := -7; 4: x := 7; 5: x := 0; 6: x := -1000003;\n"
      "      7: x := 123456789; 8: x := -2147483647; 9: x := 1; else x := -1000002; end;\n"
      "    q := x; q := q div 1000003; r := x; r := r mod 1000003; PrintI(q); PrintI(r);\n"
      "    q := x; q := q div -3; r := x; r := r mod -3; PrintI(q); PrintI(r);\n"
      "    q := x; q := q div 2; r := x; r := r mod -2; PrintI(q); PrintI(r);\n"
      "    q := x; q := q div 2147483647; r := x; r := r mod 2147483647; PrintI(q); PrintI(r);\n"
      "    q := x; q := q div (-2147483647 - 1); r := x; r := r mod (-2147483647 - 1); PrintI(q); PrintI(r);\n"
      "  end;\n"
      "end.",
      // a var parameter made by a pointer walk outlives the array it points into
      "type TRec = record n: Integer; s: string; end; var list: array of TRec; grid: array of array of TRec; i: Integer;\n"
      "procedure Touch(var x: Integer; cut: Integer); begin x := x + 1; if cut = 1 then SetLength(list, 0);\n"
      "  if cut = 2 then SetLength(grid[1], 0); x := x + 10; end;\n"
      "begin SetLength(list, 3); SetLength(grid, 3); for i := 0 to 2 do SetLength(grid[i], 3);\n"
      "  i := 1; Touch(list[i].n, 0); Touch(list[i + 1].n, 0); Touch(grid[i][i + 1].n, 0); PrintI(list[1].n);\n"
      "  Touch(grid[i][i - 1].n, 2); PrintI(grid[1][0].n); Touch(list[i - 1].n, 1); PrintI(Length(list)); end.",
      // characters between the widths, inside and outside the 8-bit code page
      "var c: Char; w: WideChar; s: string; a: AnsiString; i: Integer;\n"
      "begin s := 'a' + #233 + #8364 + 'z' + #200 + #127 + #0; a := '';\n"
      "  for i := 1 to Length(s) do begin c := s[i]; w := c; a := a + c; PrintI(Ord(c)); PrintI(Ord(w)); end;\n"
      "  for i := 1 to Length(a) do begin w := a[i]; c := w; PrintI(Ord(w) * 1000 + Ord(c)); end; end.",
      // while, repeat, break and continue
      "var i, n: Integer; begin i := 0; n := 0; while True do begin i := i + 1; if i mod 3 = 0 then continue;\n"
      "  if i > 40 then break; n := n + i; end; repeat n := n - 7 until n < 0; PrintI(n); end.",
  };
  for (const char* s : scripts) ExpectSameBothWays(s);
}

// Calls pass their temporaries (a parameter computed as n - 1, the Boolean of a condition)
// through fused instructions: with parameters of every integer width, var parameters, and
// recursion until the value stack is full, the results and the error stay the same.
TEST(FastPath, CallsAndConditionsOnTemporaries) {
  const char* scripts[] = {
      "function F(n: Integer): Integer; begin if n < 2 then Result := n else Result := F(n - 1) + F(n - 2); end;\n"
      "function G(n: Byte): Int64; begin if n <= 1 then Result := 1 else Result := n * G(n - 1); end;\n"
      "function H(n: Int64): Integer; begin if n > 0 then Result := H(n - 3) + 1 else Result := -n; end;\n"
      "procedure V(var n: Integer; k: Integer); begin if n < k then begin n := n + 1; V(n, k - 1); end; end;\n"
      "function W(var x: Integer; y: Integer): Integer; begin if x >= y then Result := x - y else Result := W(x, y - x); end;\n"
      "var t: Integer; begin PrintI(F(20)); PrintI(G(20)); PrintI(H(100)); t := 3; V(t, 20); PrintI(t);\n"
      "  t := 5; PrintI(W(t, 47)); end.",
      "function D(n, k: Integer): Integer; begin if n = 0 then Result := 100 div k else Result := D(n - 1, k - 1); end;\n"
      "begin PrintI(D(5, 7)); PrintI(D(5, 5)); end.",
  };
  for (const char* s : scripts) ExpectSameBothWays(s);
  // Endless recursion: the push that finds the stack full fails in both paths at one place.
  ExpectSameBothWays(
      "function R(n: Integer): Integer; begin if n < 0 then Result := 0 else Result := R(n + 1) + 1; end;\n"
      "begin PrintI(R(0)); end.",
      size_t{1} << 16);
}

// Random integer programs: every operator on every integer width, in loops, with divisors
// that may be zero and array indexes that may be out of range.
TEST(FastPath, RandomIntegerProgramsRunTheSameBothWays) {
  const char* types[] = {"Byte", "ShortInt", "Word", "SmallInt", "Cardinal", "Integer", "Int64"};
  const char* ops[] = {"+", "-", "*", "div", "mod", "shl", "shr", "and", "or", "xor"};
  const char* cmps[] = {"<", "<=", ">", ">=", "=", "<>"};
  std::mt19937 rng(16);
  int completed = 0;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int prog = 0; prog < 60; ++prog) {
    std::string s = "var a: array of Integer; k: Integer;\n";
    for (int v = 0; v < 6; ++v) s += "  v" + std::to_string(v) + ": " + types[pick(7)] + ";\n";
    s += "begin\n  SetLength(a, 7);\n";
    for (int v = 0; v < 6; ++v) s += "  v" + std::to_string(v) + " := " + std::to_string(static_cast<int>(rng() % 2001) - 1000) + ";\n";
    s += "  for k := 1 to " + std::to_string(1 + pick(30)) + " do begin\n";
    for (int st = 0; st < 8; ++st) {
      const std::string d = "v" + std::to_string(pick(6)), x = "v" + std::to_string(pick(6)), y = "v" + std::to_string(pick(6));
      switch (pick(6)) {
        case 0: s += "    " + d + " := " + x + " " + ops[pick(10)] + " " + y + ";\n"; break;
        case 1: s += "    " + d + " := " + d + " " + ops[pick(10)] + " " + std::to_string(pick(9) - 2) + ";\n"; break;
        case 2: s += "    if " + x + " " + cmps[pick(6)] + " " + y + " then " + d + " := k else Inc(" + d + ");\n"; break;
        case 3: s += "    a[" + x + " mod 8] := " + y + "; " + d + " := a[k mod 7];\n"; break;
        case 4: s += "    while " + d + " > 100 do " + d + " := " + d + " div 3;\n"; break;
        default: s += "    PrintI(" + x + ");\n"; break;
      }
    }
    s += "  end;\n";
    for (int v = 0; v < 6; ++v) s += "  PrintI(v" + std::to_string(v) + ");\n";
    s += "end.";
    completed += ExpectSameBothWays(s);
  }
  EXPECT_GT(completed, 10);  // most programs run to their end, not into an early error
}

// Random programs over computed indexes and selector chains (arrays of records, arrays of
// arrays, static arrays inside records) with indexes of every integer type that may fall
// outside, and real fields updated from integers and reals of every width: the pointer walks,
// fused or not, and the real operations must end the same both ways.
TEST(FastPath, RandomPointerWalksAndRealsRunTheSameBothWays) {
  const char* itypes[] = {"Byte", "ShortInt", "Word", "Integer", "Cardinal", "Int64"};
  const char* rtypes[] = {"Single", "Double", "Extended"};
  const char* iops[] = {"+", "-", "*", "and", "xor", "mod"};
  const char* rops[] = {"+", "-", "*", "/"};
  const char* cmps[] = {"<", "<=", ">", ">=", "=", "<>"};
  std::mt19937 rng(2026);
  int completed = 0;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int prog = 0; prog < 60; ++prog) {
    std::string s = "type TRec = record n: Integer; r: " + std::string(rtypes[pick(3)]) +
                    "; tags: array[0..3] of Byte; end;\n"
                    "var list: array of TRec; grid: array of array of Integer; k: Integer;\n";
    for (int v = 0; v < 4; ++v) s += "  i" + std::to_string(v) + ": " + itypes[pick(6)] + ";\n";
    for (int v = 0; v < 3; ++v) s += "  x" + std::to_string(v) + ": " + rtypes[pick(3)] + ";\n";
    s += "begin\n  SetLength(list, 16); SetLength(grid, 8);\n"
         "  for k := 0 to 7 do SetLength(grid[k], k + 8);\n";
    for (int v = 0; v < 4; ++v) s += "  i" + std::to_string(v) + " := " + std::to_string(pick(7)) + ";\n";
    for (int v = 0; v < 3; ++v) s += "  x" + std::to_string(v) + " := " + std::to_string(pick(19) - 9) + ".5;\n";
    s += "  for k := 0 to " + std::to_string(2 + pick(5)) + " do begin\n";
    auto ivar = [&] { return "i" + std::to_string(pick(4)); };
    auto rvar = [&] { return "x" + std::to_string(pick(3)); };
    auto index = [&] {
      switch (pick(4)) {
        case 0: return ivar();
        case 1: return std::string("k");
        case 2: return std::string("k ") + iops[pick(6)] + " " + std::to_string(1 + pick(3));
        default: return ivar() + " " + iops[pick(5)] + " " + ivar();
      }
    };
    for (int st = 0; st < 7; ++st) {
      const std::string a = index(), b = index();
      switch (pick(7)) {
        case 0: s += "    list[" + a + "].n := list[" + b + "].n + " + ivar() + ";\n"; break;
        case 1: s += "    list[" + a + "].r := list[" + b + "].r " + rops[pick(4)] + " " + rvar() + ";\n"; break;
        case 2: s += "    list[" + a + "].tags[" + b + "] := list[" + a + "].tags[k mod 4] + 1;\n"; break;
        case 3: s += "    grid[" + a + "][" + b + "] := grid[k mod 8][" + ivar() + " mod 8] - " + ivar() + ";\n"; break;
        case 4: s += "    " + rvar() + " := " + rvar() + " " + rops[pick(4)] + " " + (pick(2) ? rvar() : ivar()) + ";\n"; break;
        case 5:
          s += "    if " + rvar() + " " + cmps[pick(6)] + " " + (pick(2) ? rvar() : ivar()) + " then " + ivar() +
               " := k else " + rvar() + " := -" + rvar() + ";\n";
          break;
        default: s += "    " + ivar() + " := (k " + iops[pick(5)] + " " + ivar() + ") mod 9;\n"; break;
      }
    }
    s += "  end;\n  for k := 0 to 15 do begin PrintI(list[k].n); PrintF(list[k].r); PrintI(list[k].tags[k mod 4]); end;\n"
         "  for k := 0 to 7 do PrintI(grid[k][k]);\n";
    for (int v = 0; v < 3; ++v) s += "  PrintF(x" + std::to_string(v) + ");\n";
    s += "end.";
    completed += ExpectSameBothWays(s);
  }
  EXPECT_GT(completed, 10);  // many programs run to their end, not into an early error
}

// Random programs whose output the generator knows (it evaluates them itself), over what
// differential testing found wrong against Free Pascal: fields of records returned by functions (in
// conditions, as arguments of calls whose own arguments are such fields, in operations, nested
// records), casts to narrower integers (passed on directly, assigned), and sets of Char changed
// by Include and Exclude with variables. Both paths must print exactly the expected lines.
TEST(FastPath, RandomProgramsOnRecordResultsCastsAndCharSetsPrintTheKnownValues) {
  std::mt19937 rng(2511);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto num = [](int64_t v) { return v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v); };
  struct R {
    int32_t a;
    int64_t b;
    uint8_t c;
    std::string s;
    int32_t x;
  };
  for (int prog = 0; prog < 40; ++prog) {
    const int k1 = 1 + pick(9), k2 = pick(101) - 50, k3 = pick(401);
    auto mk = [&](int32_t n) {
      return R{n * k1 + k2, int64_t{n} * 1000000007, static_cast<uint8_t>(n), "r" + std::to_string(n), n - k3};
    };
    std::string s =
        "type TIn = record x: Integer; end;\n"
        "  TR = record a: Integer; b: Int64; c: Byte; s: string; inner: TIn; end;\n"
        "function Mk(n: Integer): TR;\n"
        "begin\n"
        "  Result.a := n * " + std::to_string(k1) + " + " + num(k2) + "; Result.b := n * Int64(1000000007);\n"
        "  Result.c := n; Result.s := 'r' + IntToStr(n); Result.inner.x := n - " + std::to_string(k3) + ";\n"
        "end;\n"
        "var cs: set of Char; bs: set of Byte; ch: Char; x, q: Int64; i, n: Integer; t: string;\n"
        "begin\n  cs := []; bs := [];\n";
    std::string out;
    std::vector<bool> chars(256, false), bytesIn(256, false);
    // An Integer expression and its value: a constant, or a field of a result, nested.
    std::function<std::pair<std::string, int32_t>(int)> intExpr = [&](int depth) -> std::pair<std::string, int32_t> {
      const int32_t c = pick(201) - 100;
      if (depth == 0 || pick(3) == 0) return {num(c), c};
      auto [e, v] = intExpr(depth - 1);
      const R r = mk(v);
      switch (pick(3)) {
        case 0: return {"Mk(" + e + ").a", r.a};
        case 1: return {"Mk(" + e + ").inner.x", r.x};
        default: return {"Mk(" + e + ").c", r.c};
      }
    };
    const char* casts[] = {"Byte", "ShortInt", "Word", "SmallInt", "Cardinal", "Integer", "Int64"};
    auto castOf = [](int k, int64_t v) -> int64_t {
      switch (k) {
        case 0: return static_cast<uint8_t>(v);
        case 1: return static_cast<int8_t>(v);
        case 2: return static_cast<uint16_t>(v);
        case 3: return static_cast<int16_t>(v);
        case 4: return static_cast<uint32_t>(v);
        case 5: return static_cast<int32_t>(v);
        default: return v;
      }
    };
    for (int st = 0; st < 12; ++st) {
      switch (pick(8)) {
        case 0: {
          auto [e, v] = intExpr(3);
          const R r = mk(v);
          const int f = pick(4);
          const char* field[] = {"a", "b", "c", "inner.x"};
          s += "  PrintI(Mk(" + e + ")." + field[f] + ");\n";
          out += std::to_string(f == 0 ? r.a : f == 1 ? r.b : f == 2 ? int64_t{r.c} : int64_t{r.x}) + "\n";
          break;
        }
        case 1: {
          auto [e, v] = intExpr(2);
          const int32_t limit = pick(201) - 100;
          s += "  if Mk(" + e + ").a > " + num(limit) + " then PrintS('yes') else PrintS('no');\n";
          out += mk(v).a > limit ? "yes\n" : "no\n";
          break;
        }
        case 2: {
          auto [e1, v1] = intExpr(2);
          auto [e2, v2] = intExpr(2);
          s += "  n := Mk(" + e1 + ").a + Mk(" + e2 + ").c; PrintI(n);\n";
          out += std::to_string(mk(v1).a + int32_t{mk(v2).c}) + "\n";
          break;
        }
        case 3: {
          auto [e1, v1] = intExpr(2);
          auto [e2, v2] = intExpr(1);
          s += "  PrintS(Mk(" + e1 + ").s + Mk(" + e2 + ").s);\n";
          out += mk(v1).s + mk(v2).s + "\n";
          break;
        }
        case 4: {
          const int64_t v = static_cast<int64_t>(rng() % 2000000000001ULL) - 1000000000000LL;
          const int k = pick(7);
          // A negative value is negated at run time (a literal between 2^31 and 2^32 is a
          // Cardinal, whose constant negation wraps at 32 bits).
          s += "  x := " + std::to_string(v < 0 ? -v : v) + ";" + (v < 0 ? " x := -x;" : "");
          if (pick(2) == 0) s += std::string(" PrintI(") + casts[k] + "(x));\n";
          else s += std::string(" q := ") + casts[k] + "(x); PrintI(q);\n";
          out += std::to_string(castOf(k, v)) + "\n";
          break;
        }
        case 5: {
          const int32_t v = static_cast<int32_t>(rng());
          const int k = pick(6);
          s += "  i := " + num(v) + "; PrintI(" + casts[k] + "(i));\n";
          out += std::to_string(castOf(k, v)) + "\n";
          break;
        }
        case 6: {
          const int c = 'a' + pick(26);
          const bool include = pick(3) != 0;
          if (pick(2) == 0) s += std::string("  ch := '") + static_cast<char>(c) + "'; " + (include ? "Include" : "Exclude") + "(cs, ch);\n";
          else s += std::string("  ") + (include ? "Include" : "Exclude") + "(cs, '" + static_cast<char>(c) + "');\n";
          chars[c] = include;
          const int b = pick(600);
          s += "  i := " + std::to_string(b) + "; Include(bs, Byte(i));\n";
          bytesIn[b & 0xFF] = true;
          break;
        }
        default: {
          const int c = 'a' + pick(26);
          s += std::string("  ch := '") + static_cast<char>(c) + "'; PrintB(ch in cs);\n";
          out += chars[c] ? "True\n" : "False\n";
          break;
        }
      }
    }
    s += "  t := ''; for i := 0 to 255 do if Chr(i) in cs then t := t + Chr(i); PrintS(t);\n";
    s += "  n := 0; for i := 0 to 255 do if i in bs then n := n + i; PrintI(n);\nend.";
    std::string members;
    int64_t sum = 0;
    for (int c = 0; c < 256; ++c) {
      if (chars[c]) members += static_cast<char>(c);
      if (bytesIn[c]) sum += c;
    }
    out += members + "\n" + std::to_string(sum) + "\n";
    for (const bool fast : {false, true}) {
      ScriptOptions o;
      o.typedHandlers = fast;
      const auto r = RunScript(s, o);
      ASSERT_TRUE(r.compiled) << s << "\n" << r.Messages();
      EXPECT_EQ(r.Output(), out) << s;
      EXPECT_EQ(r.error, "") << s;
    }
  }
}

bool Stub(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }

RunRecord RunModule(const std::string& module, bool fast) {
  return RunBounded(module, fast, 16, 100, [](TPSExec& x) {
    for (const char* name : {"PRINTS", "PRINTI", "PRINTF", "PRINTB"}) x.RegisterFunctionName(name, Stub, nullptr, nullptr);
  });
}

// Compiled programs with random bytes of their code replaced: whatever the damage (odd
// opcodes, operands of the wrong kind or type, jumps anywhere), both paths end the same way.
TEST(FastPath, DamagedModulesEndTheSameBothWays) {
  const char* scripts[] = {
      "var i, s: Integer; b: Byte; begin s := 0; for i := 1 to 50 do begin s := (s + i) mod 7; b := b + s; end; end.",
      "var a: array of Integer; i: Integer; t: string; begin SetLength(a, 5); for i := 0 to 4 do a[i] := i * 3;\n"
      "  t := ''; for i := 0 to 20 do t := t + Chr(65 + i); end.",
      "function F(n: Integer): Integer; begin if n < 2 then Result := n else Result := F(n - 1) + F(n - 2); end;\n"
      "var r: Integer; begin r := F(6); end.",
      "procedure V(var n: Integer; k: Integer); begin if n < k then begin n := n + 1; V(n, k - 1); end; end;\n"
      "function W(var x: Integer; y: Integer): Integer; begin if x >= y then Result := x - y else Result := W(x, y - x); end;\n"
      "var t, r: Integer; begin t := 3; V(t, 40); t := 5; r := W(t, 147); end.",
  };
  std::mt19937 rng(1616);
  int runs = 0;
  for (const char* script : scripts) {
    ScriptOptions compileOnly;
    compileOnly.run = false;
    const auto compiled = RunScript(script, compileOnly);
    ASSERT_TRUE(compiled.compiled) << compiled.Messages();
    const std::string& module = compiled.module;
    EXPECT_EQ(RunModule(module, true), RunModule(module, false)) << script;
    for (int n = 0; n < 300; ++n) {
      std::string m = module;
      // The code area follows the tables: damage bytes in the module's last third.
      const size_t from = m.size() * 2 / 3;
      for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k)
        m[from + rng() % (m.size() - from)] = static_cast<char>(rng() % 4 == 0 ? rng() % 32 : rng() & 0xFF);
      const RunRecord slow = RunModule(m, false), fast = RunModule(m, true);
      EXPECT_TRUE(fast == slow) << script << " damage " << n << ": " << int(fast.ex) << " " << fast.proc << "." << fast.pos
                                << " vs " << int(slow.ex) << " " << slow.proc << "." << slow.pos;
      runs += slow.loaded;
    }
  }
  EXPECT_GT(runs, 100);
}

// An executor whose line hook a host switches on in the middle of a run (from the poll):
// the hook must see the same instructions, in the same procedures at the same positions,
// whichever path ran the instructions before.
class HookedExec : public TPSExec {
 public:
  void Install() { SetRunLineHook(true); }
  void RunLine() override { seen.push_back(std::to_string(CurrentProcNo()) + "." + std::to_string(FCurrentPosition)); }
  std::vector<std::string> seen;
};

std::vector<std::string> HookedRun(const std::string& module, bool fast) {
  HookedExec x;
  x.FTypedHandlers = fast;
  for (const char* name : {"PRINTS", "PRINTI", "PRINTF", "PRINTB"}) x.RegisterFunctionName(name, Stub, nullptr, nullptr);
  x.FPollInterval = 50;
  int polls = 0;
  x.FOnPoll = [&](TPSExec*) {
    if (++polls == 3) x.Install();
  };
  EXPECT_TRUE(x.LoadData(module));
  EXPECT_TRUE(x.RunScript());
  return x.seen;
}

TEST(FastPath, ALineHookInstalledDuringTheRunSeesEveryLaterInstruction) {
  ScriptOptions compileOnly;
  compileOnly.run = false;
  const auto compiled = RunScript(
      "function F(n: Integer): Integer; begin if n < 2 then Result := n else Result := F(n - 1) + F(n - 2); end;\n"
      "var i, s: Integer; begin s := 0; for i := 1 to 100 do s := s + i; s := s + F(8); end.",
      compileOnly);
  ASSERT_TRUE(compiled.compiled) << compiled.Messages();
  const auto slow = HookedRun(compiled.module, false);
  EXPECT_GT(slow.size(), 100u);
  EXPECT_EQ(HookedRun(compiled.module, true), slow);
}

}  // namespace
