// Native C++ functions called from scripts: argument location, marshalling of parameters and
// results, by-reference parameters, failures and exceptions.
#include "exec_util.h"

using namespace exectest;

namespace {

int32_t Sub(int32_t a, int32_t b) { return a - b; }
void Bump(int32_t& v) { v += 10; }
std::u16string Tag(const std::u16string& s, int32_t n) { return u"<" + s + u":" + std::u16string(size_t(n), u'!') + u">"; }
void Upper(std::u16string& s) {
  // Only ASCII a to z are shifted by 32; any other unit is left as it is.
  for (auto& ch : s) ch = ch >= u'a' && ch <= u'z' ? char16_t(ch - 32) : ch;
}
double Half(double d) { return d / 2; }
bool IsEmpty(std::u16string_view s) noexcept { return s.empty(); }
char16_t Letter() { return u'Z'; }
// Mixes three widths: 200 + (-1) + 1 = 200 in the test below.
int64_t Big(uint8_t a, int16_t b, int64_t c) { return a + b + c; }
PSVariant Echo(const PSVariant& v) { return v; }
// Registered under the names Currency and WideChar so that calls passing those parameter kinds can
// be tested.
int32_t TakesCurrency(int64_t c) { return static_cast<int32_t>(c); }
int32_t Fails(int32_t) { throw std::runtime_error("native failure"); }
int32_t Divides(int32_t) { throw EPSDivByZero(); }
int32_t Count(const std::vector<PSVariant>& items) { return static_cast<int32_t>(items.size()); }
int32_t Older() { return 1; }
int32_t Newer() { return 2; }

// Gives RegisterNativeMethod an object with state. Next adds step to n and returns the running
// total.
struct Counter {
  int32_t n = 0;
  int32_t Next(int32_t step) { return n += step; }
};

// Describes one call argument. It is a constant when var is InvalidVal; otherwise it is global
// var, passed by pointer when byRef is set and copied when it is not.
struct Arg {
  uint32_t type;
  std::string bytes;          // a constant by value...
  uint32_t var = InvalidVal;  // ...or a global, by reference or (byRef false) copied
  bool byRef = true;
};

// The compiler's call sequence: parameter slots last first, a pointer to the result, the
// call, then the pops.
Code CallCode(uint32_t proc, uint32_t ptrType, const std::vector<Arg>& args, uint32_t result) {
  Code c;
  uint32_t local = 0;
  // The i-- > 0 test visits indices from last to first without unsigned underflow. local counts
  // up, so the last argument lands in Local(0).
  for (size_t i = args.size(); i-- > 0; ++local) {
    const Arg& a = args[i];
    if (a.var != InvalidVal && a.byRef) {
      // For a by-reference argument, a pointer slot is pushed and sp sets it to point at the
      // global.
      c.Op(op::Pt).U32(ptrType).Op(op::sp).Var(Code::Local(local)).Var(a.var);
    } else if (a.var != InvalidVal) {
      c.Op(op::Pt).U32(a.type).Op(op::A).Var(Code::Local(local)).Var(a.var);
    } else {
      c.Op(op::Pt).U32(a.type).Op(op::A).Var(Code::Local(local)).Const(a.type, a.bytes);
    }
  }
  // The result pointer is pushed after the argument slots and popped first after the call.
  if (result != InvalidVal) c.Op(op::PV).Var(result);
  c.Op(op::C).U32(proc);
  if (result != InvalidVal) c.Op(op::PO);
  for (size_t i = 0; i < args.size(); ++i) c.Op(op::PO);
  return c;
}

struct Fixture {
  ModuleAssembler m;
  // The type numbers follow the order of these AddType calls, so each name holds its type's module
  // index.
  uint32_t u8 = m.AddType(btU8), s16 = m.AddType(btS16), s32 = m.AddType(btS32), s64 = m.AddType(btS64);
  uint32_t dbl = m.AddType(btDouble), ext = m.AddType(btExtended), chr = m.AddType(btChar);
  uint32_t str = m.AddType(btString), ustr = m.AddType(btUnicodeString), var = m.AddType(btVariant);
  uint32_t cur = m.AddType(btCurrency), wch = m.AddType(btWideChar), ptr = m.AddType(btPointer);
  uint32_t open = m.AddArray(var, "!OPENARRAYOFVARIANT");
  Code main;

  // Declares host procedure `name` with its parameter description and calls it.
  void Call(const std::string& name, const std::string& decl, const std::vector<Arg>& args, uint32_t result) {
    // Each call adds a fresh host-procedure entry, even for a name used before.
    main.Raw(CallCode(m.AddHostProc(name, decl), ptr, args, result));
  }
  std::string Run(TPSExec& x) {
    m.SetMain(m.AddProc("!MAIN", Code(main).Op(op::R)));
    // Appends the return, makes that the main procedure, and reports the outcome of loading and
    // running as text.
    return Outcome(x, LoadAndRun(x, m.Build()));
  }
};

// Builds a parameter description: the first byte is 1 when there is a result, then one byte per
// parameter, 1 meaning var.
std::string D(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(Bridge, ParametersAndResults) {
  Fixture f;
  const uint32_t gi = f.m.AddVar(f.s32), gs = f.m.AddVar(f.ustr), ga = f.m.AddVar(f.str), gd = f.m.AddVar(f.ext);
  const uint32_t gb = f.m.AddVar(f.u8), gc = f.m.AddVar(f.chr), g64 = f.m.AddVar(f.s64);
  // SUB(10, 3) puts 7 in gi, and BUMP then adds 10 through the var parameter, giving 17.
  f.Call("SUB", D({1, 0, 0}), {{f.s32, bytes::S32(10)}, {f.s32, bytes::S32(3)}}, gi);
  f.Call("BUMP", D({0, 1}), {{f.s32, "", gi}}, InvalidVal);
  f.Call("TAG", D({1, 0, 0}), {{f.ustr, bytes::WStr(u"\u0416")}, {f.s32, bytes::S32(2)}}, gs);
  // An 8-bit string argument with count 0; the later UPPER call leaves \xe9 unchanged because it
  // only maps a to z.
  f.Call("TAG", D({1, 0, 0}), {{f.str, bytes::Str("\xe9")}, {f.s32, bytes::S32(0)}}, ga);
  f.Call("UPPER", D({0, 1}), {{f.str, "", ga}}, InvalidVal);
  f.Call("HALF", D({1, 0}), {{f.dbl, bytes::Double(5)}}, gd);
  f.Call("ISEMPTY", D({1, 0}), {{f.ustr, bytes::WStr(u"")}}, gb);
  f.Call("LETTER", D({1}), {}, gc);
  // U16(0xFFFF) read as a 16-bit signed value is -1, so 200 - 1 + 1 = 200.
  f.Call("BIG", D({1, 0, 0, 0}), {{f.u8, bytes::U8(200)}, {f.s16, bytes::U16(0xFFFF)}, {f.s64, bytes::S64(1)}}, g64);
  TPSExec x;
  x.RegisterNativeFunction(Sub, "Sub");
  x.RegisterNativeFunction(Bump, "Bump");
  x.RegisterNativeFunction(Tag, "Tag");
  x.RegisterNativeFunction(Upper, "Upper");
  x.RegisterNativeFunction(Half, "Half", cdStdCall);
  x.RegisterNativeFunction(IsEmpty, "IsEmpty");
  x.RegisterNativeFunction(Letter, "Letter");
  x.RegisterNativeFunction(Big, "Big", cdCdecl);
  EXPECT_EQ(f.Run(x), "ok");
  EXPECT_EQ(Show(x, gi), "17");  // 10 - 3, then bumped through the var parameter
  EXPECT_EQ(PSGetUnicodeString(GlobalValue(x, gs), GlobalType(x, gs)), u"<\u0416:!!>");
  EXPECT_EQ(Show(x, ga), "<\xe9:>");  // through UTF-16 and back into the 8-bit code page
  EXPECT_EQ(Show(x, gd), "2.5");
  EXPECT_EQ(Show(x, gb), "1");
  // The character 'Z' is shown as its code, 90.
  EXPECT_EQ(Show(x, gc), "90");
  EXPECT_EQ(Show(x, g64), "200");
}

TEST(Bridge, MethodsVariantsAndOpenArrays) {
  Fixture f;
  const uint32_t gv = f.m.AddVar(f.var), gm = f.m.AddVar(f.s32), gn = f.m.AddVar(f.s32), gk = f.m.AddVar(f.s32);
  const uint32_t arr = f.m.AddVar(f.open);
  // gv first receives the string "v"; ECHO takes a copy of it and writes the same value back into
  // gv.
  f.main.Op(op::A).Var(gv).Const(f.str, bytes::Str("v"));
  f.Call("ECHO", D({1, 0}), {{f.var, "", gv, false}}, gv);
  // Both NEXT calls reach the same Counter, so they return 5 and then 10.
  f.Call("NEXT", D({1, 0}), {{f.s32, bytes::S32(5)}}, gm);
  f.Call("NEXT", D({1, 0}), {{f.s32, bytes::S32(5)}}, gn);
  f.Call("COUNT", D({1, 0}), {{f.open, "", arr, false}}, gk);
  TPSExec x;
  Counter counter;
  x.RegisterNativeFunction(Echo, "Echo");
  x.RegisterNativeMethod(&counter, &Counter::Next, cdPascal, "Next");
  x.RegisterNativeFunction(Count, "Count");
  // Loads without running so the open-array global's length can be set to 3 before COUNT reads it.
  ASSERT_TRUE(x.LoadData((f.m.SetMain(f.m.AddProc("!MAIN", Code(f.main).Op(op::R))), f.m.Build())));
  PSDynArraySetLength(GlobalValue(x, arr), GlobalType(x, arr), 3);
  EXPECT_EQ(Outcome(x, x.RunScript()), "ok");
  EXPECT_EQ(Show(x, gv), "v");
  EXPECT_EQ(Show(x, gm), "5");
  EXPECT_EQ(Show(x, gn), "10");
  EXPECT_EQ(Show(x, gk), "3");
  EXPECT_EQ(counter.n, 10);
}

TEST(Bridge, FailuresAndExceptions) {
  struct Case {
    const char* name;
    std::string decl;
    Arg arg;
    std::string outcome;
  };
  Fixture f;
  // Positions are procedure.offset. Main is procedure 1 because the host procedure is added first.
  // The failing call sits at 31 after a 4-byte constant, at 35 after an 8-byte one and at 29 after
  // a 2-byte one. NORESULT has no result-pointer push, which puts its call at 25.
  const Case cases[] = {
      {"CURRENCY", D({1, 0}), {f.cur, bytes::S64(1)}, "Could not call proc at 1.35"},
      {"WIDECHAR", D({1, 0}), {f.wch, bytes::U16(1)}, "Could not call proc at 1.29"},
      {"FAILS", D({1, 0}), {f.s32, bytes::S32(1)}, "Exception: native failure at 1.31"},
      {"DIVIDES", D({1, 0}), {f.s32, bytes::S32(1)}, "divide by Zero at 1.31"},
      {"BYREF", D({1, 1}), {f.s32, bytes::S32(1)}, "Could not call proc at 1.31"},   // not a var parameter
      {"NORESULT", D({0, 0}), {f.s32, bytes::S32(1)}, "Exception: native failure at 1.25"},  // called all the same
      {"TOOMANY", D({1, 0, 0}), {f.s32, bytes::S32(1)}, "Could not call proc at 1.31"},
  };
  for (const auto& tc : cases) {
    Fixture g;
    const uint32_t r = g.m.AddVar(g.s32);
    // The first byte of the description decides whether a result variable is passed.
    g.Call(tc.name, tc.decl, {tc.arg}, tc.decl[0] ? r : InvalidVal);
    TPSExec x;
    x.RegisterNativeFunction(TakesCurrency, "Currency");
    x.RegisterNativeFunction(TakesCurrency, "WideChar");
    x.RegisterNativeFunction(Fails, "Fails");
    x.RegisterNativeFunction(Divides, "Divides");
    x.RegisterNativeFunction(Sub, "ByRef");
    x.RegisterNativeFunction(Fails, "NoResult");
    x.RegisterNativeFunction(Half, "TooMany");
    EXPECT_EQ(g.Run(x), tc.outcome) << tc.name;
  }
  TPSExec x;
  // An out-of-range calling convention makes registration return null.
  EXPECT_EQ(x.RegisterNativeFunction(Sub, "Sub", static_cast<TPSCallingConvention>(5)), nullptr);
}

TEST(Bridge, NewestRegistrationWinsAndUnknownNamesDoNotLoad) {
  Fixture f;
  const uint32_t r = f.m.AddVar(f.s32);
  f.Call("COPY", D({1}), {}, r);
  TPSExec x;
  x.RegisterNativeFunction(Older, "Copy");
  // Names compare without case, and the newer registration wins, so the call returns 2.
  x.RegisterNativeFunction(Newer, "copy");
  EXPECT_EQ(f.Run(x), "ok");
  EXPECT_EQ(Show(x, r), "2");
  TPSExec y;
  Fixture g;
  g.Call("MISSING", D({0}), {}, InvalidVal);
  g.m.SetMain(g.m.AddProc("!MAIN", Code(g.main).Op(op::R)));
  // A host procedure with no registration makes LoadData fail with an import error naming it.
  EXPECT_FALSE(y.LoadData(g.m.Build()));
  EXPECT_EQ(PSErrorToString(y.ExEx, y.ExParam), "Cannot Import MISSING");
}

}  // namespace

namespace {

TEST(Bridge, HostMethodThroughAProcedureVariable) {
  // A procedure variable holding a host method (object + code) is called like any other.
  Fixture f;
  const uint32_t pt = f.m.AddProcPtr(D({1, 0}));
  const uint32_t pv = f.m.AddVar(pt), r = f.m.AddVar(f.s32);
  // Pushes one 32-bit slot holding 4, then the result pointer. It calls through pv and pops both.
  f.main.Op(op::Pt).U32(f.s32).Op(op::A).Var(Code::Local(0)).Const(f.s32, bytes::S32(4));
  f.main.Op(op::PV).Var(r).Op(op::cv).Var(pv).Op(op::PO).Op(op::PO);
  TPSExec x;
  Counter counter;
  TProcRec* reg = x.RegisterNativeMethod(&counter, &Counter::Next, cdRegister, "Next");
  ASSERT_TRUE(x.LoadData((f.m.SetMain(f.m.AddProc("!MAIN", Code(f.main).Op(op::R))), f.m.Build())));
  // Written after LoadData creates the global; the value is built from the registration's Ext2 and
  // Ext1.
  PSWrite(GlobalValue(x, pv), TPSProcPtrRec{0, reg->Ext2, reg->Ext1});
  EXPECT_EQ(Outcome(x, x.RunScript()), "ok");
  EXPECT_EQ(Show(x, r), "4");
  // A code address that is no registered native function is refused.
  x.Stop();
  int notAnEntry = 0;
  PSWrite(GlobalValue(x, pv), TPSProcPtrRec{0, nullptr, &notAnEntry});
  // Main is procedure 0 here because no host procedure was added.
  EXPECT_EQ(Outcome(x, x.RunScript()), "Could not call proc at 0.32");
}

}  // namespace
