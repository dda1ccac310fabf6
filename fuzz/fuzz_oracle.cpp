// Runs every input twice, once with each instruction through its general routine only and once
// normally (typed handlers, fused forms, native frames), and traps when the two runs differ:
// result, error record (code, text, procedure, position), status, stack depth and the value of
// every global variable (BoundedRun.h). An input that compiles as a script runs as its module;
// any other input is loaded as module bytes itself.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "BoundedRun.h"
#include "fuzz_seeds.h"
#include "ModuleAssembler.h"
#include "ScriptRunner.h"
#include "uPSRuntime.h"

namespace {

// Ordinary programs: recursion, a loop dividing by a constant, reals, texts and computed
// indexes into arrays of records.
const char* const kScripts[] = {
    "function F(n: Integer): Integer; begin if n < 2 then Result := n else Result := F(n - 1) + F(n - 2); end;\n"
    "var r: Integer; begin r := F(7); PrintI(r); end.",
    "var i, s: Integer; begin s := 0; for i := 1 to 300 do s := (s + i) mod 1000003; PrintI(s); end.",
    "type T = record x: Double; n: Integer; s: string; end; var a: array of T; i: Integer; d: Single;\n"
    "begin SetLength(a, 4); d := 1; for i := 0 to 4 do begin a[i + 1].x := a[i].x + i / 3; d := d * a[i].x;\n"
    "  if a[i].s < 'b' then a[i].s := a[i].s + 'a'; a[i].n := a[i].n + Length(a[i].s); end; end.",
    "var s, w: string; c: Char; i, n: Integer; m: array[0..3] of array of Byte;\n"
    "begin s := 'ab, cd ef'; n := 0; for i := 1 to Length(s) do begin c := s[i];\n"
    "  if (c >= 'a') and (c <= 'z') then w := w + UpperCase(c) else try n := n div (i - 3); except n := n + 1; end;\n"
    "  end; SetLength(m[n mod 4], 3); m[n mod 4][2] := Ord(c); PrintS(w); PrintI(n); end.",
};

constexpr uint32_t kPollInterval = 64;
constexpr int kPolls = 300;  // at most kPollInterval * kPolls jumps and calls per run

bool HostStub(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }
int32_t Twice(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) * 2u); }

RunRecord RunOnce(const std::string& module, bool fast) {
  return RunBounded(module, fast, kPollInterval, kPolls, [](TPSExec& exec) {
    for (size_t i = 0; i < kSampleHostProcCount; ++i)
      exec.RegisterFunctionName(kSampleHostProcs[i], HostStub, nullptr, nullptr);
    for (const char* name : {"PRINTS", "PRINTI", "PRINTF", "PRINTB"}) exec.RegisterFunctionName(name, HostStub, nullptr, nullptr);
    exec.RegisterNativeFunction(Twice, "TWICE");
    exec.FGlobalVars.SetMaxLength(size_t{16} << 20);
  });
}

// Loops over integers, strings and arrays: the instructions with typed handlers.
std::vector<std::string> Seeds() {
  std::vector<std::string> out = SampleModules();
  ModuleAssembler m;
  const uint32_t u8 = m.AddType(btU8), s32 = m.AddType(btS32), str = m.AddType(btUnicodeString);
  const uint32_t chr = m.AddType(btChar), arr = m.AddArray(s32), s64 = m.AddType(btS64);
  const uint32_t i = m.AddVar(s32), b = m.AddVar(u8), s = m.AddVar(str), a = m.AddVar(arr), q = m.AddVar(s64);
  (void)chr;
  Code c;
  c.Op(op::A).Var(i).Const(s32, bytes::S32(0));
  c.Op(op::CA).U8(caAdd).Var(i).Const(s32, bytes::S32(1));
  c.Op(op::CA).U8(caAdd).Var(q).Var(i);
  c.Op(op::CA).U8(caMod).Var(q).Const(s32, bytes::S32(7));
  c.Op(op::CA).U8(caAdd).Var(s).Const(str, bytes::WStr(u"ab"));
  c.Op(op::CO).U8(coLess).Var(b).Var(i).Const(s32, bytes::S32(50));
  c.Op(op::CG).S32(-85).Var(b);
  c.Op(op::inc).ElemVar(a, i).Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c));
  out.push_back(m.Build());
  // The scripts compiled: the fused forms of calls, conditions and loops among them.
  scriptrunner::ScriptOptions compileOnly;
  compileOnly.run = false;
  for (const char* script : kScripts) {
    const auto compiled = scriptrunner::RunScript(script, compileOnly);
    if (compiled.compiled) out.push_back(compiled.module);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::string> seeds = Seeds();
  seeds.insert(seeds.end(), std::begin(kScripts), std::end(kScripts));
  WriteSeedsIfAsked("oracle", seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string module(reinterpret_cast<const char*>(data), size);
  if (size < 4096 && std::memchr(data, 0, size) == nullptr) {
    scriptrunner::ScriptOptions compileOnly;
    compileOnly.run = false;
    const auto compiled = scriptrunner::RunScript(module, compileOnly);
    if (compiled.compiled) module = compiled.module;
  }
  if (!(RunOnce(module, false) == RunOnce(module, true))) __builtin_trap();
  return 0;
}
