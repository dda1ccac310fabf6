// Loads arbitrary bytes as a module and runs its main procedure with an instruction budget,
// then every other script procedure through RunProc. With MELODRIFT_FUZZ_WRITE_SEEDS=DIR set,
// it writes seed modules (the sample modules and small programs using every instruction) into
// DIR and exits instead.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "ModuleAssembler.h"
#include "uPSRuntime.h"

namespace {

// The countdown that FOnRunLine applies, reset before each procedure run so main and every other
// procedure get their own allowance.
constexpr int kBudget = 20000;  // instructions per run

// Stands in for each sample host procedure: leaves both stacks as they are and reports success, so
// the script keeps running.
bool HostStub(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }
// Multiplies in unsigned arithmetic so overflow wraps instead of overflowing a signed int:
// 1073741824 gives -2147483648.
int32_t Twice(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) * 2u); }
// Takes its string by reference; the seed module calls it as APPEND with a pointer to s pushed by
// sp.
void Append(std::u16string& s) { s += u"!"; }

// Calls of the built-in routines (which every executor registers), including a var
// parameter to an array element that outlives the element.
std::string BuiltinSeed() {
  ModuleAssembler m;
  const uint32_t u8 = m.AddType(btU8), s32 = m.AddType(btS32), str = m.AddType(btUnicodeString);
  const uint32_t ptr = m.AddType(btPointer), arr = m.AddArray(s32), set = m.AddSet(16), chr = m.AddType(btChar);
  const uint32_t s = m.AddVar(str), n = m.AddVar(s32), a = m.AddVar(arr), st = m.AddVar(set), c = m.AddVar(chr);
  const uint32_t copy = m.AddHostProc("COPY", std::string("\x01\x00\x00\x00", 4));
  const uint32_t length = m.AddHostProc("LENGTH", std::string("\x01\x00", 2));
  const uint32_t setLength = m.AddHostProc("SETLENGTH", std::string("\x00\x01\x00", 3));
  const uint32_t inc = m.AddHostProc("INC", std::string("\x00\x01", 2));
  const uint32_t include = m.AddHostProc("INCLUDE", std::string("\x00\x01\x00", 3));
  const uint32_t strGet = m.AddHostProc("STRGET", std::string("\x01\x01\x00", 3));
  // Pushes an s32 slot and assigns v to it; callers number the slots 0, 1, 2 in push order and
  // start again at 0 once the PO steps have popped them all.
  auto pushInt = [&](Code& k, uint32_t local, int32_t v) {
    k.Op(op::Pt).U32(s32).Op(op::A).Var(Code::Local(local)).Const(s32, bytes::S32(v));
  };
  // Pushes a pointer slot and points it at operand, so the routine receives a reference it can
  // write through.
  auto pushRef = [&](Code& k, uint32_t local, const Code& operand) {
    k.Op(op::Pt).U32(ptr).Op(op::sp).Var(Code::Local(local)).Raw(operand);
  };
  Code k;
  k.Op(op::A).Var(s).Const(str, bytes::WStr(u"Le grand bleu"));
  pushInt(k, 0, 4);
  pushInt(k, 1, 3);
  k.Op(op::Pt).U32(str).Op(op::A).Var(Code::Local(2)).Var(s).Op(op::PV).Var(s).Op(op::C).U32(copy);
  // One PO for each of the four pushes above, PV included, so the stack is empty before the next
  // call.
  k.Op(op::PO).Op(op::PO).Op(op::PO).Op(op::PO);
  k.Op(op::Pt).U32(str).Op(op::A).Var(Code::Local(0)).Var(s).Op(op::PV).Var(n).Op(op::C).U32(length).Op(op::PO).Op(op::PO);
  pushInt(k, 0, 5);
  // SETLENGTH gets 5 and a reference to a, before INC writes through a reference to element 2.
  pushRef(k, 1, Code().Var(a));
  k.Op(op::C).U32(setLength).Op(op::PO).Op(op::PO);
  pushRef(k, 0, Code().Elem(a, 2));
  k.Op(op::C).U32(inc).Op(op::PO);
  k.Op(op::Pt).U32(u8).Op(op::A).Var(Code::Local(0)).Const(u8, bytes::U8(9));
  pushRef(k, 1, Code().Var(st));
  k.Op(op::C).U32(include).Op(op::PO).Op(op::PO);
  pushInt(k, 0, 0);
  pushRef(k, 1, Code().Var(s));
  k.Op(op::PV).Var(c).Op(op::C).U32(strGet).Op(op::PO).Op(op::PO).Op(op::PO);
  m.SetMain(m.AddProc("!MAIN", k.Op(op::R)));
  // P(a[3]) shrinking a before writing through its parameter.
  Code body;
  pushInt(body, 0, 0);
  pushRef(body, 1, Code().Var(a));
  body.Op(op::C).U32(setLength).Op(op::PO).Op(op::PO);
  body.Op(op::A).Var(Code::Param(0)).Const(s32, bytes::S32(5)).Op(op::R);
  // Main never calls P; the fuzz target reaches it through RunProc with an empty argument list.
  const uint32_t p = m.AddProc("P", body, "-1");
  (void)p;
  return m.Build();
}

// Sample modules, plus one module with a counting loop, host calls by reference and by value, a
// pointer into a record, variant arithmetic, sets, an exception frame and a procedure pointer,
// plus BuiltinSeed's module.
std::vector<std::string> Seeds() {
  std::vector<std::string> out = SampleModules();
  ModuleAssembler m;
  const uint32_t u8 = m.AddType(btU8), s32 = m.AddType(btS32), str = m.AddType(btUnicodeString);
  const uint32_t ptr = m.AddType(btPointer), arr = m.AddArray(s32), rec = m.AddRecord({u8, str});
  const uint32_t var = m.AddType(btVariant), set = m.AddSet(16), pp = m.AddProcPtr(std::string(1, '\0'));
  const uint32_t i = m.AddVar(s32), b = m.AddVar(u8), s = m.AddVar(str), p = m.AddVar(ptr), a = m.AddVar(arr);
  const uint32_t r = m.AddVar(rec), v = m.AddVar(var), st = m.AddVar(set);
  const uint32_t twice = m.AddHostProc("TWICE", std::string("\x01\x00", 2));
  const uint32_t append = m.AddHostProc("APPEND", std::string("\x00\x01", 2));
  Code c;
  c.Op(op::A).Var(i).Const(s32, bytes::S32(0));
  c.Op(op::CA).U8(caAdd).Var(i).Const(s32, bytes::S32(1));
  c.Op(op::CO).U8(coLess).Var(b).Var(i).Const(s32, bytes::S32(5));
  c.Op(op::CG).S32(-47).Var(b);
  c.Op(op::A).Var(s).Const(str, bytes::WStr(u"ab"));
  c.Op(op::Pt).U32(ptr).Op(op::sp).Var(Code::Local(0)).Var(s).Op(op::C).U32(append).Op(op::PO);
  c.Op(op::Pt).U32(s32).Op(op::A).Var(Code::Local(0)).Var(i).Op(op::PV).Var(i).Op(op::C).U32(twice);
  c.Op(op::PO).Op(op::PO);
  // p is pointed at r, and field 1, the string in AddRecord order, is assigned s through p.
  c.Op(op::sp).Var(p).Var(r).Op(op::A).Elem(p, 1).Var(s).Op(op::spc).Var(p).Var(r);
  c.Op(op::A).Var(v).Var(i).Op(op::CA).U8(caMul).Var(v).Const(s32, bytes::S32(3));
  c.Op(op::CA).U8(caAdd).Var(st).Const(set, bytes::U16(6)).Op(op::CO).U8(coIn).Var(b).Const(u8, bytes::U8(1)).Var(st);
  // Opens an exception frame around the division by zero that follows; the two poexh steps leave
  // its body and its except part.
  c.Op(op::puexh).U32(InvalidVal).U32(18).U32(InvalidVal).U32(26);
  c.Op(op::CA).U8(caDiv).Var(i).Const(s32, bytes::S32(0)).Op(op::poexh).U8(tpBody).Op(op::inc).Var(i);
  c.Op(op::poexh).U8(tpExcept);
  c.Op(op::cv).Const(pp, bytes::U32(2)).Op(op::inc).ElemVar(a, i).Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c));
  m.AddProc("P", Code().Op(op::dec).Var(i).Op(op::vm).Var(i).Op(op::bn).Var(b).Op(op::R), "-1");
  out.push_back(m.Build());
  out.push_back(BuiltinSeed());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteSeedsIfAsked("run", Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPSExec exec;
  for (size_t i = 0; i < kSampleHostProcCount; ++i)
    exec.RegisterFunctionName(kSampleHostProcs[i], HostStub, nullptr, nullptr);
  exec.RegisterNativeFunction(Twice, "TWICE");
  exec.RegisterNativeFunction(Append, "APPEND");
  exec.FGlobalVars.SetMaxLength(size_t{16} << 20);
  exec.FStack.SetMaxLength(size_t{1} << 20);
  int budget = kBudget;
  // The lambda holds budget by reference, so the resets below reach the same callback; when the
  // count reaches 0 it stops the executor.
  exec.FOnRunLine = [&budget](TPSExec* x) {
    if (--budget <= 0) x->Stop();
  };
  if (!exec.LoadData(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  exec.RunScript();
  // Stop follows each run, whether it ended by itself or by the budget, before the next run
  // starts.
  exec.Stop();
  std::vector<TPSVariant*> none;
  // At most the first eight procedure numbers are tried, and main's is skipped since RunScript
  // already ran it.
  for (uint32_t p = 0; p < exec.GetProcCount() && p < 8; ++p) {
    budget = kBudget;
    if (p != exec.MainProcNo()) exec.RunProc(none, p);
    exec.Stop();
  }
  return 0;
}
