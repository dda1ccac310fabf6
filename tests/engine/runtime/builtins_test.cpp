// The built-in run-time library called from assembled modules the way compiled code calls
// it: parameter slots pushed last first (by-reference ones as pointers), a pointer to the
// result on top, the call, the pops.
#include <cmath>
#include <functional>
#include <map>

#include "../exec/exec_util.h"

using namespace exectest;

namespace {

// A try statement (offsets counted from the end of cm_puexh): body, then an except part.
Code TryExcept(const Code& body, const Code& exc) {
  // The body ends with poexh tpBody. excOff is taken at that point, so the except part starts
  // right after the body's closing instruction.
  std::string rest = body.str() + Code().Op(op::poexh).U8(tpBody).str();
  const auto excOff = static_cast<uint32_t>(rest.size());
  rest += exc.str() + Code().Op(op::poexh).U8(tpExcept).str();
  Code c;
  // Of the four offsets, the second marks where the except part starts and the fourth marks where
  // the whole statement ends. The first and third are InvalidVal. All of them are counted from the
  // end of this instruction.
  c.Op(op::puexh).U32(InvalidVal).U32(excOff).U32(InvalidVal).U32(static_cast<uint32_t>(rest.size()));
  return c.Raw(rest);
}

// Builds one module for one test. The types are declared up front, main grows with each Global and
// Call, built-ins are imported on first use, and Run adds the return, builds, loads and runs. Use
// a fresh Prog for each scenario, since globals, imports and main accumulate.
class Prog {
 public:
  // Must stay first: the type members below call m.AddType while they are initialised, in
  // declaration order.
  ModuleAssembler m;
  uint32_t u8 = m.AddType(btU8), s8 = m.AddType(btS8), u16 = m.AddType(btU16), s16 = m.AddType(btS16);
  uint32_t u32 = m.AddType(btU32), s32 = m.AddType(btS32), s64 = m.AddType(btS64);
  uint32_t dbl = m.AddType(btDouble), ext = m.AddType(btExtended), chr = m.AddType(btChar);
  uint32_t wch = m.AddType(btWideChar), str = m.AddType(btString), ustr = m.AddType(btUnicodeString);
  uint32_t wstr = m.AddType(btWideString), var = m.AddType(btVariant), ptr = m.AddType(btPointer);
  // sarr is a static array of three s32 elements whose low bound is 5. ArraysAndSets shows Low 5,
  // High 7 and a length of 3 for it.
  uint32_t set = m.AddSet(16), arr = m.AddArray(s32), sarr = m.AddStaticArray(s32, 3, 5);
  uint32_t rec = m.AddRecord({s32, ustr});

  // An argument: a constant, or a global passed by reference (Ref) or by value (copied).
  struct Arg {
    uint32_t type;
    std::string bytes;
    // InvalidVal marks a constant: CallCode then writes bytes rather than reading a global.
    uint32_t global = InvalidVal;
    bool byRef = false;
  };
  static Arg K(uint32_t type, std::string bytes) { return {type, std::move(bytes)}; }
  // types_.at throws std::out_of_range for an index that Global did not create, so Ref and Val
  // work only on globals made through Global.
  Arg Ref(uint32_t g) const { return {types_.at(g), "", g, true}; }
  Arg Val(uint32_t g) const { return {types_.at(g), "", g, false}; }

  // A global of the type, holding the constant when one is given.
  uint32_t Global(uint32_t type, const std::string& init = "") {
    const uint32_t g = m.AddVar(type);
    types_[g] = type;
    // An empty init means none is given, so no assignment is emitted and the global keeps whatever
    // the engine starts it with.
    if (!init.empty()) main.Op(op::A).Var(g).Const(type, init);
    return g;
  }

  // Calls the built-in NAME; its result, if any, goes into global `result`.
  Code CallCode(const std::string& name, const std::vector<Arg>& args, uint32_t result = InvalidVal) {
    // The declaration string has one character for the result, \1 if present and \0 if not, then
    // one character per parameter, \1 for by-reference. For example, StrToIntDef with a result and
    // two by-value arguments gives "\1\0\0".
    std::string decl(1, result != InvalidVal ? '\1' : '\0');
    for (const Arg& a : args) decl += a.byRef ? '\1' : '\0';
    const uint32_t proc = Import(name, decl);
    Code c;
    uint32_t local = 0;
    // Arguments are pushed last first. local counts the slots pushed so far, so each push fills
    // the slot it has just made. This relies on main's stack being empty before the call, which
    // holds because every call pops all it pushed.
    for (size_t i = args.size(); i-- > 0; ++local) {
      const Arg& a = args[i];
      // A by-reference argument gets a pointer-typed slot set to point at the global. A by-value
      // global gets a copy, and a constant gets its bytes.
      if (a.byRef) c.Op(op::Pt).U32(ptr).Op(op::sp).Var(Code::Local(local)).Var(a.global);
      else if (a.global != InvalidVal) c.Op(op::Pt).U32(a.type).Op(op::A).Var(Code::Local(local)).Var(a.global);
      else c.Op(op::Pt).U32(a.type).Op(op::A).Var(Code::Local(local)).Const(a.type, a.bytes);
    }
    // The result is passed as a pointer to the global, pushed after all arguments so it lies on
    // top.
    if (result != InvalidVal) c.Op(op::PV).Var(result);
    c.Op(op::C).U32(proc);
    // The result pointer is popped first, then one pop per argument. A call with a result and two
    // arguments ends with three pops.
    if (result != InvalidVal) c.Op(op::PO);
    for (size_t i = 0; i < args.size(); ++i) c.Op(op::PO);
    return c;
  }
  void Call(const std::string& name, const std::vector<Arg>& args, uint32_t result = InvalidVal) {
    main.Raw(CallCode(name, args, result));
  }

  // Outcome gives "ok" or the error text, which is followed by " at " and a position. The tables
  // cut the text at " at ".
  std::string Run() {
    m.SetMain(m.AddProc("!MAIN", Code(main).Op(op::R)));
    return Outcome(x, LoadAndRun(x, m.Build()));
  }
  std::string Show(uint32_t g) { return exectest::Show(x, g); }
  // Reads a unicode-string global back as UTF-16, so embedded zero characters survive.
  std::u16string Wide(uint32_t g) { return PSGetUnicodeString(GlobalValue(x, g), GlobalType(x, g)); }

  Code main;
  TPSExec x;

 private:
  // The key joins the upper-cased name and the declaration string. The same built-in called with a
  // different shape, for instance with or without a result, gets an import of its own, while
  // repeated identical calls share one.
  uint32_t Import(const std::string& name, const std::string& decl) {
    const std::string key = FastUpperCase(name) + '\0' + decl;
    auto it = procs_.find(key);
    if (it != procs_.end()) return it->second;
    return procs_[key] = m.AddHostProc(FastUpperCase(name), decl);
  }
  std::map<std::string, uint32_t> procs_;
  std::map<uint32_t, uint32_t> types_;
};

using Arg = Prog::Arg;
std::string S(const std::string& s) { return bytes::Str(s); }
std::string W(const std::u16string& s) { return bytes::WStr(s); }

// One call of a built-in with constant arguments: the result shown, or the error.
struct Case {
  // The built-in's name as it is imported. Import upper-cases it.
  const char* name;
  std::vector<std::pair<int, std::string>> args;  // (type slot in Prog, constant bytes)
  int result;                                     // type slot of the result
  // The Show text of the result, or the error text before " at ".
  std::string expected;
};

// Type slots for the tables (members of Prog, in order).
enum Slot { U8, S8, U16, S16, U32, S32, S64, DBL, EXT, CHR, WCH, STR, USTR, WSTR, VAR };
uint32_t TypeOf(const Prog& p, int slot) {
  // The order must match the Slot enumeration. Sets, arrays, pointers and records have no slot, so
  // table cases cannot use them.
  const uint32_t t[] = {p.u8, p.s8, p.u16, p.s16, p.u32, p.s32, p.s64, p.dbl, p.ext, p.chr, p.wch, p.str, p.ustr, p.wstr, p.var};
  return t[slot];
}

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A fresh Prog for each case keeps one case's imports and globals out of the next.
    Prog p;
    std::vector<Arg> args;
    for (const auto& [slot, b] : c.args) args.push_back(Prog::K(TypeOf(p, slot), b));
    const uint32_t r = p.Global(TypeOf(p, c.result));
    p.Call(c.name, args, r);
    const std::string outcome = p.Run();
    // For a failing case, only the text before " at " is compared, so the position does not
    // matter. The case index is printed to find the failing row.
    EXPECT_EQ(outcome == "ok" ? p.Show(r) : outcome.substr(0, outcome.find(" at ")), c.expected) << c.name << " case " << (&c - cases.data());
  }
}

// The largest 32-bit count, used to reach length limits. Copy and Delete cut it to the end, while
// PadL, Replicate and SetLength fail with "Out Of Memory".
const std::string MaxInt = bytes::S32(0x7FFFFFFF);

TEST(Builtins, StringFunctions) {
  // Copy treats a start of 0 or INT32_MIN as 1, and a negative count gives "". Copy from 3 with
  // MaxInt returns "cdef" without overflowing. StrGet returns a character code: 98 for 'b', and 63
  // for a character with no single byte in the code page. StrGet refuses wide strings and
  // integers. Length of a Char is 1.
  RunTable({
      {"IntToStr", {{S64, bytes::S64(-5)}}, USTR, "-5"},
      {"IntToStr", {{S32, bytes::S32(2147483647)}}, STR, "2147483647"},
      {"Int64ToStr", {{S64, bytes::S64(INT64_MIN)}}, USTR, "-9223372036854775808"},
      {"StrToInt", {{USTR, W(u"")}}, S32, "-1"},
      {"StrToInt", {{USTR, W(u"$1F")}}, S32, "31"},
      {"StrToIntDef", {{USTR, W(u" 42")}, {S32, bytes::S32(7)}}, S32, "42"},
      {"StrToIntDef", {{USTR, W(u"42x")}, {S32, bytes::S32(7)}}, S32, "7"},
      {"Pos", {{USTR, W(u"lo")}, {USTR, W(u"hello")}}, S32, "4"},
      {"Pos", {{STR, S("")}, {STR, S("abc")}}, S32, "0"},
      {"Pos", {{STR, S("z")}, {STR, S("abc")}}, S32, "0"},
      {"Pos", {{WSTR, W(u"c")}, {WSTR, W(u"abc")}}, S32, "3"},
      {"Copy", {{USTR, W(u"abc")}, {S32, bytes::S32(0)}, {S32, bytes::S32(2)}}, USTR, "ab"},
      {"Copy", {{USTR, W(u"abc")}, {S32, bytes::S32(4)}, {S32, bytes::S32(1)}}, USTR, ""},
      {"Copy", {{USTR, W(u"abc")}, {S32, bytes::S32(2)}, {S32, bytes::S32(-1)}}, USTR, ""},
      {"Copy", {{STR, S("abcdef")}, {S32, bytes::S32(3)}, {S32, MaxInt}}, STR, "cdef"},
      {"Copy", {{STR, S("abc")}, {S32, bytes::S32(INT32_MIN)}, {S32, bytes::S32(2)}}, STR, "ab"},
      {"Copy", {{WSTR, W(u"abc")}, {S32, bytes::S32(3)}, {S32, bytes::S32(1)}}, WSTR, "c"},
      {"UpperCase", {{USTR, W(u"a\u00e9z")}}, USTR, "A\xc3\xa9Z"},    // ASCII letters only
      {"UpperCase", {{WSTR, W(u"a\u00e9")}}, WSTR, "A\xc3\x89"},      // by the locale's letters
      {"LowerCase", {{STR, S("\xc0" "B")}}, STR, "\xc0" "b"},
      {"UpperCase", {{WSTR, W(u"\u0178\u00ff\u017e\u0161")}}, WSTR, "\xc5\xb8\xc5\xb8\xc5\xbd\xc5\xa0"},
      {"LowerCase", {{WSTR, W(u"\u0178\u017d\u0160")}}, WSTR, "\xc3\xbf\xc5\xbe\xc5\xa1"},
      {"AnsiUpperCase", {{USTR, W(u"\u00e9a\u0153")}}, USTR, "\xc3\x89" "A\xc5\x92"},
      {"AnsiLowerCase", {{STR, S("\xc3\x89\xc5\x92" "Z")}}, STR, "\xc3\xa9\xc5\x93" "z"},
      {"Trim", {{USTR, W(u"  a b \t\r\n")}}, USTR, "a b"},
      {"Trim", {{STR, S("\x01x ")}}, STR, "x"},
      {"Trim", {{STR, S("   ")}}, STR, ""},
      {"PadL", {{USTR, W(u"abc")}, {S32, bytes::S32(5)}}, USTR, "  abc"},
      {"PadZ", {{STR, S("7")}, {S32, bytes::S32(3)}}, STR, "007"},
      {"PadR", {{USTR, W(u"abcdef")}, {S32, bytes::S32(3)}}, USTR, "abcdef"},
      {"PadR", {{USTR, W(u"ab")}, {S32, bytes::S32(4)}}, USTR, "ab  "},
      {"PadL", {{USTR, W(u"ab")}, {S32, MaxInt}}, USTR, "Out Of Memory"},
      {"Replicate", {{CHR, bytes::U8('x')}, {S32, bytes::S32(3)}}, USTR, "xxx"},
      {"StringOfChar", {{CHR, bytes::U8('x')}, {S32, bytes::S32(-1)}}, USTR, ""},
      {"Replicate", {{CHR, bytes::U8('x')}, {S32, MaxInt}}, USTR, "Out Of Memory"},
      {"StrGet", {{USTR, W(u"abc")}, {S32, bytes::S32(2)}}, CHR, "98"},
      {"StrGet", {{USTR, W(u"\u20ac")}, {S32, bytes::S32(1)}}, CHR, "63"},  // not one byte in the code page
      {"StrGet", {{STR, S("abc")}, {S32, bytes::S32(0)}}, CHR, "Out of string range"},
      {"StrGet", {{STR, S("abc")}, {S32, bytes::S32(4)}}, CHR, "Out of string range"},
      {"StrGet", {{WSTR, W(u"abc")}, {S32, bytes::S32(1)}}, CHR, "Could not call proc"},
      {"StrGet", {{S32, bytes::S32(1)}, {S32, bytes::S32(1)}}, CHR, "Could not call proc"},
      {"WStrGet", {{USTR, W(u"a\u0416")}, {S32, bytes::S32(2)}}, WCH, "1046"},
      {"WStrGet", {{WSTR, W(u"")}, {S32, bytes::S32(1)}}, WCH, "Out of string range"},
      {"Length", {{USTR, W(u"h\u00e9llo")}}, S32, "5"},
      {"Length", {{WSTR, W(u"ab")}}, S32, "2"},
      {"Length", {{STR, S("")}}, S32, "0"},
      {"Length", {{CHR, bytes::U8('a')}}, S32, "1"},
      {"Length", {{S32, bytes::S32(1)}}, S32, "Type Mismatch"},
  });
}

TEST(Builtins, StringProceduresChangeTheirVariable) {
  struct VarCase {
    const char* name;
    int slot;
    std::string init;
    std::vector<std::pair<int, std::string>> before, after;  // by-value arguments around it
    std::string expected;
  };
  // A case lists the by-value arguments placed before and after the by-reference variable. Delete
  // and SetLength take the variable first, Insert takes it after the inserted text, and StrSet and
  // WStrSet take it last. Delete at 0 or past the end changes nothing. Insert at -3 prepends and
  // at 99 appends. Inc and Dec wrap at the type's width: U8 255 becomes 0, S8 -128 becomes 127,
  // S64 max becomes min, and U32 0 becomes 4294967295.
  const std::vector<VarCase> cases = {
      {"Delete", USTR, W(u"abcdef"), {}, {{S32, bytes::S32(2)}, {S32, bytes::S32(3)}}, "aef"},
      {"Delete", STR, S("abcdef"), {}, {{S32, bytes::S32(0)}, {S32, bytes::S32(3)}}, "abcdef"},
      {"Delete", STR, S("abcdef"), {}, {{S32, bytes::S32(5)}, {S32, MaxInt}}, "abcd"},
      {"Delete", WSTR, W(u"abcdef"), {}, {{S32, bytes::S32(7)}, {S32, bytes::S32(1)}}, "abcdef"},
      {"Delete", S32, bytes::S32(5), {}, {{S32, bytes::S32(1)}, {S32, bytes::S32(1)}}, "Could not call proc"},
      {"Insert", USTR, W(u"abc"), {{USTR, W(u"XY")}}, {{S32, bytes::S32(2)}}, "aXYbc"},
      {"Insert", STR, S("abc"), {{USTR, W(u"XY")}}, {{S32, bytes::S32(-3)}}, "XYabc"},
      {"Insert", WSTR, W(u"abc"), {{STR, S("XY")}}, {{S32, bytes::S32(99)}}, "abcXY"},
      {"StrSet", USTR, W(u"abc"), {{CHR, bytes::U8('Z')}, {S32, bytes::S32(1)}}, {}, "Zbc"},
      {"StrSet", STR, S("abc"), {{CHR, bytes::U8('Z')}, {S32, bytes::S32(4)}}, {}, "Out of string range"},
      {"WStrSet", USTR, W(u"abc"), {{WCH, bytes::U16(0x416)}, {S32, bytes::S32(3)}}, {}, "ab\xd0\x96"},
      {"SetLength", STR, S("abcdef"), {}, {{S32, bytes::S32(2)}}, "ab"},
      {"SetLength", USTR, W(u"ab"), {}, {{S32, bytes::S32(-4)}}, ""},
      {"SetLength", STR, S("ab"), {}, {{S32, MaxInt}}, "Out Of Memory"},
      {"SetLength", S32, bytes::S32(1), {}, {{S32, bytes::S32(2)}}, "Could not call proc"},
      {"Inc", U8, bytes::U8(255), {}, {}, "0"},
      {"Dec", S8, bytes::U8(0x80), {}, {}, "127"},
      {"Inc", S64, bytes::S64(INT64_MAX), {}, {}, "-9223372036854775808"},
      {"Dec", U32, bytes::U32(0), {}, {}, "4294967295"},
      {"Inc", USTR, W(u"a"), {}, {}, "Could not call proc"},
  };
  for (const VarCase& c : cases) {
    Prog p;
    const uint32_t g = p.Global(TypeOf(p, c.slot), c.init);
    std::vector<Arg> args;
    for (const auto& [slot, b] : c.before) args.push_back(Prog::K(TypeOf(p, slot), b));
    // The variable is passed by reference so the procedure can change it. Show then reads the
    // global after the run.
    args.push_back(p.Ref(g));
    for (const auto& [slot, b] : c.after) args.push_back(Prog::K(TypeOf(p, slot), b));
    p.Call(c.name, args);
    const std::string outcome = p.Run();
    const std::string shown = outcome == "ok" ? p.Show(g) : outcome.substr(0, outcome.find(" at "));
    EXPECT_EQ(shown, c.expected) << c.name << " case " << (&c - cases.data());
  }
}

TEST(Builtins, SetLengthOfAStringKeepsItsStartAndAddsZeros) {
  Prog p;
  const uint32_t s = p.Global(p.ustr, W(u"ab")), n = p.Global(p.s32);
  p.Call("SetLength", {p.Ref(s), Prog::K(p.s32, bytes::S32(4))});
  p.Call("Length", {p.Val(s)}, n);
  ASSERT_EQ(p.Run(), "ok");
  EXPECT_EQ(p.Show(n), "4");
  // Two characters grown to four must add two zero characters. The expected value uses the
  // length-taking constructor because a plain literal would stop at the first zero.
  EXPECT_EQ(p.Wide(s), std::u16string(u"ab\0\0", 4));
}

TEST(Builtins, StrSetChangesOnlyItsOwnCopyOfASharedString) {
  Prog p;
  const uint32_t a = p.Global(p.str, S("abc")), b = p.Global(p.str);
  // After b := a both globals share one text. StrSet must copy b's text before writing, so a keeps
  // "abc".
  p.main.Op(op::A).Var(b).Var(a);  // b shares a's text
  p.Call("StrSet", {Prog::K(p.chr, bytes::U8('Z')), Prog::K(p.s32, bytes::S32(2)), p.Ref(b)});
  ASSERT_EQ(p.Run(), "ok");
  EXPECT_EQ(p.Show(a), "abc");
  EXPECT_EQ(p.Show(b), "aZc");
}

TEST(Builtins, NumberFunctions) {
  // Round of 4294967301 (2^32 + 5) keeps the low 32 bits and gives 5, and 1e30 gives 0 the same
  // way. Trunc of 2^31 wraps to -2147483648. StrToInt64 accepts the exact Int64 limits and '$'
  // hex, but one past the maximum raises. SizeOf gives 10 for Extended and 8 for a unicode string.
  RunTable({
      {"Round", {{EXT, bytes::Extended(2.5L)}}, S32, "2"},
      {"Round", {{EXT, bytes::Extended(3.5L)}}, S32, "4"},
      {"Round", {{EXT, bytes::Extended(-2.5L)}}, S32, "-2"},
      {"Round", {{EXT, bytes::Extended(1e30L)}}, S32, "0"},
      {"Round", {{EXT, bytes::Extended(4294967301.0L)}}, S32, "5"},  // the low 32 bits
      {"Trunc", {{EXT, bytes::Extended(-1.7L)}}, S32, "-1"},
      {"Trunc", {{DBL, bytes::Double(2147483648.0)}}, S32, "-2147483648"},
      {"Int", {{EXT, bytes::Extended(-1.7L)}}, EXT, "-1"},
      {"Abs", {{S32, bytes::S32(-2)}}, EXT, "2"},
      {"Pi", {}, EXT, "3.14159"},
      {"Sin", {{EXT, bytes::Extended(0)}}, EXT, "0"},
      {"Cos", {{EXT, bytes::Extended(0)}}, DBL, "1"},
      {"Sqrt", {{EXT, bytes::Extended(2.25L)}}, EXT, "1.5"},
      {"FloatToStr", {{EXT, bytes::Extended(0.1L)}}, USTR, "0.100000000000"},
      {"FloatToStr", {{DBL, bytes::Double(-2.5)}}, STR, "-2.500000000000"},
      {"StrToFloat", {{USTR, W(u"1.5e1")}}, EXT, "15"},
      {"StrToFloat", {{USTR, W(u"abc")}}, EXT, "Exception: Invalid float"},
      {"StrToInt64", {{USTR, W(u"9223372036854775807")}}, S64, "9223372036854775807"},
      {"StrToInt64", {{USTR, W(u"-9223372036854775808")}}, S64, "-9223372036854775808"},
      {"StrToInt64", {{USTR, W(u"$10")}}, S64, "16"},
      {"StrToInt64", {{USTR, W(u"9223372036854775808")}}, S64,
       "Exception: '9223372036854775808' is not a valid integer value"},
      {"StrToInt64Def", {{USTR, W(u"x")}, {S64, bytes::S64(3)}}, S64, "3"},
      {"SizeOf", {{EXT, bytes::Extended(1)}}, S32, "10"},
      {"SizeOf", {{USTR, W(u"")}}, S32, "8"},
  });
  // Sqrt of -1 is not an error: the result is a NaN, checked straight from the global's memory.
  Prog p;
  const uint32_t r = p.Global(p.ext);
  p.Call("Sqrt", {Prog::K(p.ext, bytes::Extended(-1))}, r);
  ASSERT_EQ(p.Run(), "ok");  // no error: a NaN
  EXPECT_TRUE(std::isnan(PSGetReal(GlobalValue(p.x, r), GlobalType(p.x, r))));
}

TEST(Builtins, LowAndHigh) {
  // Low and High look only at the argument's type: the 7 passed is ignored, and the type's range
  // bounds come back. For a short string, High gives its length 3 and Low gives 1. For a unicode
  // string or a float the call is refused.
  RunTable({
      {"High", {{U8, bytes::U8(7)}}, S64, "255"},
      {"Low", {{S8, bytes::U8(7)}}, S64, "-128"},
      {"High", {{S16, bytes::U16(7)}}, S64, "32767"},
      {"Low", {{S32, bytes::S32(7)}}, S64, "-2147483648"},
      {"High", {{U32, bytes::U32(7)}}, S64, "4294967295"},
      {"Low", {{S64, bytes::S64(7)}}, S64, "-9223372036854775808"},
      {"High", {{STR, S("abc")}}, S64, "3"},
      {"Low", {{STR, S("abc")}}, S64, "1"},
      {"Low", {{USTR, W(u"abc")}}, S64, "Could not call proc"},
      {"High", {{EXT, bytes::Extended(1)}}, S64, "Could not call proc"},
  });
}

TEST(Builtins, ArraysAndSets) {
  Prog p;
  const uint32_t a = p.Global(p.arr), st = p.Global(p.sarr), s = p.Global(p.set);
  const uint32_t n1 = p.Global(p.s32), n2 = p.Global(p.s32), n3 = p.Global(p.s32), hi = p.Global(p.s64);
  const uint32_t lo = p.Global(p.s64), hs = p.Global(p.s64), h0 = p.Global(p.s64), sz = p.Global(p.s32);
  // Taken before SetLength, so it shows High of an empty array: -1.
  p.Call("High", {p.Val(a)}, h0);  // an empty array
  p.Call("SetLength", {p.Ref(a), Prog::K(p.s32, bytes::S32(3))});
  p.Call("Length", {p.Val(a)}, n1);
  p.Call("High", {p.Val(a)}, hi);
  p.Call("SetArrayLength", {p.Ref(a), Prog::K(p.s32, bytes::S32(5))});
  p.Call("GetArrayLength", {p.Ref(a)}, n2);
  p.Call("GetArrayLength", {p.Ref(st)}, n3);
  p.Call("Low", {p.Val(st)}, lo);
  p.Call("High", {p.Val(st)}, hs);
  p.Call("SizeOf", {p.Val(st)}, sz);
  p.Call("Include", {p.Ref(s), Prog::K(p.u8, bytes::U8(9))});
  p.Call("Include", {p.Ref(s), Prog::K(p.u8, bytes::U8(0))});
  // Element 9 is bit 1 of the second byte, so once 0 is excluded again the two set bytes show as
  // "0002".
  p.Call("Include", {p.Ref(s), Prog::K(p.u8, bytes::U8(200))});  // beyond the set: ignored
  p.Call("Exclude", {p.Ref(s), Prog::K(p.u8, bytes::U8(0))});
  ASSERT_EQ(p.Run(), "ok");
  EXPECT_EQ(p.Show(h0), "-1");
  EXPECT_EQ(p.Show(n1), "3");
  EXPECT_EQ(p.Show(hi), "2");
  EXPECT_EQ(p.Show(n2), "5");
  EXPECT_EQ(p.Show(n3), "3");
  EXPECT_EQ(p.Show(lo), "5");
  EXPECT_EQ(p.Show(hs), "7");
  EXPECT_EQ(p.Show(sz), "12");
  EXPECT_EQ(p.Show(s), "0002");
}

TEST(Builtins, ArrayAndSetFailures) {
  struct Bad {
    std::function<void(Prog&)> call;
    std::string expected;
  };
  const std::vector<Bad> cases = {
      {[](Prog& p) { p.Call("SetLength", {p.Ref(p.Global(p.arr)), Prog::K(p.s32, MaxInt)}); }, "Out Of Memory"},
      {[](Prog& p) { p.Call("SetArrayLength", {p.Ref(p.Global(p.sarr)), Prog::K(p.s32, bytes::S32(1))}); },
       "Could not call proc"},
      {[](Prog& p) { p.Call("GetArrayLength", {p.Ref(p.Global(p.s32))}, p.Global(p.s32)); }, "Could not call proc"},
      {[](Prog& p) { p.Call("Include", {p.Ref(p.Global(p.set)), Prog::K(p.s32, bytes::S32(1))}); },
       "Could not call proc"},
      {[](Prog& p) { p.Call("Exclude", {p.Ref(p.Global(p.s32)), Prog::K(p.u8, bytes::U8(1))}); },
       "Could not call proc"},
      {[](Prog& p) { p.Call("Inc", {}); }, "Could not call proc"},  // no argument at all
  };
  for (const Bad& c : cases) {
    Prog p;
    c.call(p);
    const std::string outcome = p.Run();
    EXPECT_EQ(outcome.substr(0, outcome.find(" at ")), c.expected) << (&c - cases.data());
  }
}

TEST(Builtins, SetLengthOfAnArrayKeepsElementsAndReleasesTheRest) {
  Prog p;
  const uint32_t strs = p.m.AddArray(p.ustr);
  const uint32_t a = p.Global(strs), b = p.Global(strs), n = p.Global(p.s32);
  p.Call("SetLength", {p.Ref(a), Prog::K(p.s32, bytes::S32(3))});
  p.main.Op(op::A).Elem(a, 0).Const(p.ustr, W(u"kept"));
  p.main.Op(op::A).Elem(a, 2).Const(p.ustr, W(u"dropped"));
  // a and b now share one 3-element block. SetLength to 1 must give a a copy of its own, so b
  // keeps length 3 while a keeps only "kept".
  p.main.Op(op::A).Var(b).Var(a);  // shared: SetLength gives a a copy of its own
  p.Call("SetLength", {p.Ref(a), Prog::K(p.s32, bytes::S32(1))});
  p.Call("Length", {p.Val(b)}, n);
  ASSERT_EQ(p.Run(), "ok");
  EXPECT_EQ(p.Show(n), "3");
  // The raw block of a is read directly: its header length must be 1, and its first element slot
  // must hold "kept".
  void* block = PSRead<void*>(GlobalValue(p.x, a));
  EXPECT_EQ(PSDynArrayHeader(block)->Length, 1);
  EXPECT_EQ(PSUnicodeString::View(block), u"kept");
}

TEST(Builtins, Assigned) {
  // The result is 1 for a non-empty string and 0 for an empty string or a zero integer. A float
  // argument is refused.
  RunTable({
      {"!ASSIGNED", {{STR, S("")}}, U8, "0"},
      {"!ASSIGNED", {{STR, S("a")}}, U8, "1"},
      {"!ASSIGNED", {{USTR, W(u"a")}}, U8, "1"},
      {"!ASSIGNED", {{WSTR, W(u"")}}, U8, "0"},
      {"!ASSIGNED", {{S32, bytes::S32(0)}}, U8, "0"},
      {"!ASSIGNED", {{EXT, bytes::Extended(1)}}, U8, "Could not call proc"},
  });
}

// Registered as a native function: it returns a variant array with low bound 1 holding 10 and "x".
PSVariant MakeArray() {
  PSVarArray a;
  a.LowBound = 1;
  a.Items = {PSVariant::FromInt(10), PSVariant::FromAnsi("x")};
  return PSVariant::FromArray(std::move(a));
}

TEST(Builtins, VariantArrays) {
  Prog p;
  p.x.RegisterNativeFunction(MakeArray, "MakeArray");
  const uint32_t arr = p.Global(p.var), got = p.Global(p.var);
  const uint32_t e1 = p.Global(p.u8), e2 = p.Global(p.u8), nl = p.Global(p.u8), t1 = p.Global(p.u16);
  const uint32_t t2 = p.Global(p.u16), n = p.Global(p.var);
  p.Call("Unassigned", {}, got);
  p.Call("VarIsEmpty", {p.Val(got)}, e1);
  p.Call("Null", {}, n);
  p.Call("VarIsEmpty", {p.Val(n)}, e2);
  p.Call("VarIsNull", {p.Val(n)}, nl);
  p.Call("VarType", {p.Val(n)}, t1);
  p.Call("MakeArray", {}, arr);
  p.Call("VarType", {p.Val(arr)}, t2);
  // VarArraySet takes the value, then the index, then the array variable. Index 2 with low bound 1
  // is Items[1], which the check below finds Null. VarArrayGet at index 1 reads Items[0], which is
  // 10.
  p.Call("VarArraySet", {p.Val(n), Prog::K(p.s32, bytes::S32(2)), p.Ref(arr)});
  p.Call("VarArrayGet", {p.Ref(arr), Prog::K(p.s32, bytes::S32(1))}, got);
  ASSERT_EQ(p.Run(), "ok");
  EXPECT_EQ(p.Show(e1), "1");
  EXPECT_EQ(p.Show(e2), "0");
  EXPECT_EQ(p.Show(nl), "1");
  EXPECT_EQ(p.Show(t1), "1");
  // 1 is the type of Null, and 8192 is the type of the array from MakeArray.
  EXPECT_EQ(p.Show(t2), "8192");
  EXPECT_EQ(p.Show(got), "10");
  const PSVariant a = PSVariant::Load(GlobalValue(p.x, arr));
  EXPECT_TRUE(a.Array()->Items[1].IsNull());

  Prog q;  // an index outside the array, and a variant that is no array
  const uint32_t w = q.Global(q.var), r = q.Global(q.var);
  q.Call("VarArrayGet", {q.Ref(w), Prog::K(q.s32, bytes::S32(0))}, r);
  // w was never assigned, so it holds no array. Only the first 34 characters are compared, exactly
  // the length of the message.
  EXPECT_EQ(q.Run().substr(0, 34), "Exception: Variant is not an array");
}

TEST(Builtins, IdispatchInvokeIsRefused) {
  Prog p;
  p.Call("IdispatchInvoke", {}, p.Global(p.var));
  // The whole text is compared, including its " at " position.
  EXPECT_EQ(p.Run(), "Exception: IdispatchInvoke is not supported: there are no automation objects at 1.11");
}

TEST(Builtins, StrGet2AndUnknownNamesCannotBeImported) {
  Prog p;
  p.Call("StrGet2", {Prog::K(p.ustr, W(u"a")), Prog::K(p.s32, bytes::S32(1))}, p.Global(p.chr));
  p.m.SetMain(p.m.AddProc("!MAIN", Code(p.main).Op(op::R)));
  // Built by hand rather than with Run so the load result itself can be checked: importing an
  // unknown name makes LoadData fail.
  EXPECT_FALSE(p.x.LoadData(p.m.Build()));
  EXPECT_EQ(PSErrorToString(p.x.ExEx, p.x.ExParam), "Cannot Import STRGET2");
}

TEST(Builtins, HostFunctionOfTheSameNameWins) {
  Prog p;
  // A native function registered under a built-in's name takes its place. Here Copy returns
  // "host:" plus the string instead of a substring.
  p.x.RegisterNativeFunction(+[](std::u16string s, int32_t, int32_t) { return u"host:" + s; }, "Copy");
  const uint32_t r = p.Global(p.ustr);
  p.Call("Copy", {Prog::K(p.ustr, W(u"abc")), Prog::K(p.s32, bytes::S32(1)), Prog::K(p.s32, bytes::S32(1))}, r);
  ASSERT_EQ(p.Run(), "ok");
  EXPECT_EQ(p.Show(r), "host:abc");
  // Clearing the table registers the built-ins again, before anything else.
  p.x.ClearFunctionList();
  // After clearing, the built-ins come back first: INTTOSTR is at index 2 and VARARRAYSET is the
  // last entry.
  EXPECT_EQ(p.x.RegisteredProc(2)->Name, "INTTOSTR");
  EXPECT_EQ(p.x.RegisteredProc(p.x.RegisteredProcCount() - 1)->Name, "VARARRAYSET");
}

TEST(Builtins, Exceptions) {
  Prog p;
  const uint32_t type = p.Global(p.u8), param = p.Global(p.ustr), text = p.Global(p.ustr), pos = p.Global(p.u32);
  const uint32_t after = p.Global(p.s32);
  // The except part reads the pending exception's type and parameter. The shown type is the
  // erCustomError value raised in the body.
  Code exc = p.CallCode("ExceptionType", {}, type);
  exc.Raw(p.CallCode("ExceptionParam", {}, param));
  exc.Raw(p.CallCode("ExceptionPos", {}, pos));
  p.main.Raw(TryExcept(p.CallCode("RaiseException", {Prog::K(p.u8, bytes::U8(erCustomError)), Prog::K(p.ustr, W(u"boom"))}),
                       exc));
  p.Call("ExceptionToString", {Prog::K(p.u8, bytes::U8(ErDivideByZero)), Prog::K(p.ustr, W(u""))}, text);
  // Reaching this increment, so after shows 1, proves that the run continued past the handled
  // exception.
  p.main.Op(op::inc).Var(after);
  ASSERT_EQ(p.Run(), "ok");
  EXPECT_EQ(p.Show(type), "24");
  EXPECT_EQ(p.Show(param), "boom");
  EXPECT_EQ(p.Show(text), "divide by Zero");
  EXPECT_EQ(p.Show(after), "1");
}

// A built-in that records an error inside a try statement is caught there, also when an
// earlier error was caught and cleared before it.
TEST(Builtins, ErrorsOfBuiltinsAreCaughtByExcept) {
  Prog p;
  const uint32_t s = p.Global(p.ustr, W(u"abc")), c = p.Global(p.chr), caught = p.Global(p.s32);
  const Code bad = p.CallCode("StrGet", {p.Ref(s), Prog::K(p.s32, bytes::S32(0))}, c);
  const Code count = Code().Op(op::inc).Var(caught);
  p.main.Raw(TryExcept(bad, count));
  // The second statement's body fails, its except part counts and then runs a nested try whose
  // body fails again and counts. That gives 3 in all, so a cleared earlier error does not stop a
  // later one from being caught.
  p.main.Raw(TryExcept(bad, Code(count).Raw(TryExcept(bad, count))));
  ASSERT_EQ(p.Run(), "ok");
  EXPECT_EQ(p.Show(caught), "3");
}

TEST(Builtins, RaiseLastExceptionRaisesAtTheFirstPlace) {
  Prog p;
  const Code raise = p.CallCode("RaiseException", {Prog::K(p.u8, bytes::U8(erCustomError)), Prog::K(p.ustr, W(u"first"))});
  p.main.Raw(TryExcept(raise, p.CallCode("RaiseLastException", {})));
  // The end of the call instruction in the body (two pops follow it).
  const uint32_t raisedAt = 17 + static_cast<uint32_t>(raise.size()) - 2;
  // RaiseLastException re-raises with the first exception's position, not the position in the
  // except part.
  EXPECT_EQ(p.Run(), "first at 2." + std::to_string(raisedAt));  // procedures 0, 1: the imports
  // Outside an except part it does nothing.
  Prog q;
  // No exception is pending here, so the call must leave the outcome "ok".
  q.Call("RaiseLastException", {});
  EXPECT_EQ(q.Run(), "ok");
}

}  // namespace
