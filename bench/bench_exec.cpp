// The instruction loop on hand-assembled loops: an integer counter, string concatenation, a
// script procedure, a native host function and built-in routines called in a loop.
#include <benchmark/benchmark.h>

#include <functional>

#include "ModuleAssembler.h"
#include "codepage.h"
#include "uPSRuntime.h"

namespace {

constexpr int32_t kIterations = 100000;

struct Loop {
  ModuleAssembler m;
  uint32_t u8 = m.AddType(btU8);
  uint32_t s32 = m.AddType(btS32);
  uint32_t ptr = m.AddType(btPointer);
  uint32_t str = m.AddType(btUnicodeString);
  uint32_t i = m.AddVar(s32);
  uint32_t flag = m.AddVar(u8);

  // i := 0; repeat <body>; i := i + 1 until not (i < n), as procedure 0 (after host
  // procedures added before), then what `more` adds. Returns the module.
  std::string Build(const Code& body, const std::function<void(ModuleAssembler&)>& more = nullptr,
                    int32_t n = kIterations) {
    Code c;
    c.Op(op::A).Var(i).Const(s32, bytes::S32(0));
    const size_t top = c.size();
    c.Raw(body);
    c.Op(op::CA).U8(caAdd).Var(i).Const(s32, bytes::S32(1));
    c.Op(op::CO).U8(coLess).Var(flag).Var(i).Const(s32, bytes::S32(n));
    const int32_t back = static_cast<int32_t>(top) - static_cast<int32_t>(c.size() + 10);
    c.Op(op::CG).S32(back).Var(flag);
    c.Op(op::R);
    m.SetMain(m.AddProc("!MAIN", c));
    if (more) more(m);
    return m.Build();
  }
};

void Run(benchmark::State& state, const std::string& module, int instructionsPerIteration, TPSExec& x) {
  if (!x.LoadData(module)) {
    state.SkipWithError("module does not load");
    return;
  }
  for (auto _ : state) {
    if (!x.RunScript()) {
      state.SkipWithError((PSErrorToString(x.ExEx, x.ExParam) + " at " + std::to_string(x.ExProc) + "." + std::to_string(x.ExPos)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kIterations * instructionsPerIteration);
  state.counters["iterations/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kIterations, benchmark::Counter::kIsRate);
}

// items/s = instructions/s.
void BM_IntegerCounter(benchmark::State& state) {
  Loop l;
  TPSExec x;
  Run(state, l.Build(Code()), 3, x);
}
BENCHMARK(BM_IntegerCounter)->Unit(benchmark::kMillisecond);

// The same loop with a host poll assigned at the default interval, as the desktop program
// runs scripts (its poll processes window events so STOP works in any loop). Compare with
// BM_IntegerCounter: the countdown behind the poll runs in every run, assigned or not.
void BM_IntegerCounterPolled(benchmark::State& state) {
  Loop l;
  TPSExec x;
  uint64_t polls = 0;
  x.FOnPoll = [&](TPSExec*) { ++polls; };
  Run(state, l.Build(Code()), 3, x);
  state.counters["polls/run"] = static_cast<double>(polls) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_IntegerCounterPolled)->Unit(benchmark::kMillisecond);

void BM_StringConcatenation(benchmark::State& state) {
  Loop l;
  const uint32_t s = l.m.AddVar(l.str);
  Code body;
  body.Op(op::A).Var(s).Const(l.str, bytes::WStr(u"Le grand "));
  body.Op(op::CA).U8(caAdd).Var(s).Const(l.str, bytes::WStr(u"bleu.mp3"));
  TPSExec x;
  Run(state, l.Build(body), 5, x);
}
BENCHMARK(BM_StringConcatenation)->Unit(benchmark::kMillisecond);

// iterations/s = calls/s.
void BM_ScriptProcedureCall(benchmark::State& state) {
  Loop l;
  const uint32_t g = l.m.AddVar(l.s32);
  Code body;
  body.Op(op::Pt).U32(l.s32).Op(op::A).Var(Code::Local(0)).Var(l.i);  // one parameter
  body.Op(op::C).U32(1).Op(op::PO);
  TPSExec x;
  Run(state, l.Build(body, [&](ModuleAssembler& m) {
    m.AddProc("P", Code().Op(op::A).Var(g).Var(Code::Param(0)).Op(op::R), "-1 @1");
  }), 9, x);
}
BENCHMARK(BM_ScriptProcedureCall)->Unit(benchmark::kMillisecond);

int32_t Twice(int32_t n) { return n * 2; }

void BM_HostFunctionCall(benchmark::State& state) {
  Loop l;
  const uint32_t host = l.m.AddHostProc("TWICE", std::string("\x01\x00", 2));
  const uint32_t g = l.m.AddVar(l.s32);
  Code body;
  body.Op(op::Pt).U32(l.s32).Op(op::A).Var(Code::Local(0)).Var(l.i);
  body.Op(op::PV).Var(g).Op(op::C).U32(host).Op(op::PO).Op(op::PO);
  TPSExec x;
  x.RegisterNativeFunction(Twice, "Twice");
  Run(state, l.Build(body), 9, x);
}
BENCHMARK(BM_HostFunctionCall)->Unit(benchmark::kMillisecond);

// Built-in routines called in a loop the way compiled code calls them (arguments pushed,
// a pointer to the result, the call, the pops). iterations/s = calls/s.
struct Builtin {
  Loop l;
  uint32_t i64 = l.m.AddType(btS64);
  uint32_t arr = l.m.AddArray(l.s32);
  uint32_t s = l.m.AddVar(l.str), n = l.m.AddVar(l.s32), r = l.m.AddVar(l.str), a = l.m.AddVar(arr);

  // Calls NAME with the given argument pushes (last argument first), result into `result`.
  Code Call(uint32_t proc, const Code& pushes, uint32_t args, uint32_t result) const {
    Code c(pushes);
    if (result != InvalidVal) c.Op(op::PV).Var(result);
    c.Op(op::C).U32(proc);
    if (result != InvalidVal) c.Op(op::PO);
    for (uint32_t k = 0; k < args; ++k) c.Op(op::PO);
    return c;
  }
  Code PushStr(uint32_t local) const { return Code().Op(op::Pt).U32(l.str).Op(op::A).Var(Code::Local(local)).Var(s); }
  Code PushInt(uint32_t local, int32_t v) const {
    return Code().Op(op::Pt).U32(l.s32).Op(op::A).Var(Code::Local(local)).Const(l.s32, bytes::S32(v));
  }
};

void RunBuiltin(benchmark::State& state, Builtin& b, const std::string& initial, const Code& call) {
  const std::string module = b.l.Build(call);
  TPSExec x;
  if (!x.LoadData(module)) {
    state.SkipWithError("module does not load");
    return;
  }
  PSUnicodeString::Store(TPSStack::ItemValue(x.GetVarNo(b.s)), PSUnicodeString(codepage::AnsiToUtf16(initial)));
  PSDynArraySetLength(TPSStack::ItemValue(x.GetVarNo(b.a)), TPSStack::ItemType(x.GetVarNo(b.a)), 10);
  for (auto _ : state) {
    if (!x.RunScript()) {
      state.SkipWithError(PSErrorToString(x.ExEx, x.ExParam).c_str());
      return;
    }
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kIterations, benchmark::Counter::kIsRate);
}

void BM_BuiltinLength(benchmark::State& state) {
  Builtin b;
  const uint32_t p = b.l.m.AddHostProc("LENGTH", std::string("\x01\x00", 2));
  RunBuiltin(state, b, "Le grand bleu.mp3", b.Call(p, b.PushStr(0), 1, b.n));
}
BENCHMARK(BM_BuiltinLength)->Unit(benchmark::kMillisecond);

void BM_BuiltinCopy(benchmark::State& state) {
  Builtin b;
  const uint32_t p = b.l.m.AddHostProc("COPY", std::string("\x01\x00\x00\x00", 4));
  const Code pushes = Code(b.PushInt(0, 10)).Raw(b.PushInt(1, 4)).Raw(b.PushStr(2));
  RunBuiltin(state, b, "Le grand bleu.mp3", b.Call(p, pushes, 3, b.r));
}
BENCHMARK(BM_BuiltinCopy)->Unit(benchmark::kMillisecond);

// Copy of 10 characters out of a 10 MB text costs what the 10 characters cost.
void BM_BuiltinCopyFromHugeText(benchmark::State& state) {
  Builtin b;
  const uint32_t p = b.l.m.AddHostProc("COPY", std::string("\x01\x00\x00\x00", 4));
  const Code pushes = Code(b.PushInt(0, 10)).Raw(b.PushInt(1, 5000000)).Raw(b.PushStr(2));
  RunBuiltin(state, b, std::string(10 << 20, 'x'), b.Call(p, pushes, 3, b.r));
}
BENCHMARK(BM_BuiltinCopyFromHugeText)->Unit(benchmark::kMillisecond);

void BM_BuiltinIntToStr(benchmark::State& state) {
  Builtin b;
  const uint32_t p = b.l.m.AddHostProc("INTTOSTR", std::string("\x01\x00", 2));
  const Code pushes = Code().Op(op::Pt).U32(b.i64).Op(op::A).Var(Code::Local(0)).Var(b.l.i);
  RunBuiltin(state, b, "", b.Call(p, pushes, 1, b.r));
}
BENCHMARK(BM_BuiltinIntToStr)->Unit(benchmark::kMillisecond);

// Inc of a variable and of an array element: a var parameter each time.
void BM_BuiltinInc(benchmark::State& state) {
  Builtin b;
  const uint32_t p = b.l.m.AddHostProc("INC", std::string("\x00\x01", 2));
  const Code pushes = Code().Op(op::Pt).U32(b.l.ptr).Op(op::sp).Var(Code::Local(0)).Var(b.n);
  RunBuiltin(state, b, "", b.Call(p, pushes, 1, InvalidVal));
}
BENCHMARK(BM_BuiltinInc)->Unit(benchmark::kMillisecond);

void BM_BuiltinIncArrayElement(benchmark::State& state) {
  Builtin b;
  const uint32_t p = b.l.m.AddHostProc("INC", std::string("\x00\x01", 2));
  const Code pushes = Code().Op(op::Pt).U32(b.l.ptr).Op(op::sp).Var(Code::Local(0)).Elem(b.a, 3);
  RunBuiltin(state, b, "", b.Call(p, pushes, 1, InvalidVal));
}
BENCHMARK(BM_BuiltinIncArrayElement)->Unit(benchmark::kMillisecond);

}  // namespace
