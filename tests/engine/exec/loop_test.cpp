// The instruction loop: jumps, calls and returns, pointers, run control, and malformed code
// ending with the right error at the right place.
#include "exec_util.h"

using namespace exectest;

namespace {

// A module with the types most tests need.
struct Fixture {
  // The type and global numbers come from the order of the calls below, so tests that name them as
  // literals, such as SUB's declaration "2 @2 @2", depend on this order; adding a type before s32
  // changes what those literals mean.
  ModuleAssembler m;
  uint32_t u8 = m.AddType(btU8);
  uint32_t s8 = m.AddType(btS8);
  uint32_t s32 = m.AddType(btS32);
  uint32_t str = m.AddType(btString);
  uint32_t ptr = m.AddType(btPointer);
  uint32_t arr = m.AddArray(s32);
  uint32_t rec = m.AddRecord({u8, s32});
  uint32_t recArr = m.AddStaticArray(rec, 2);
  uint32_t g = m.AddVar(s32);  // global 0
  uint32_t b = m.AddVar(u8);   // global 1
};

TEST(ExecLoop, SingleReturnEndsTheRun) {
  Fixture f;
  f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::R)));
  TPSExec x;
  EXPECT_TRUE(LoadAndRun(x, f.m.Build()));
  EXPECT_EQ(x.Status(), isLoaded);
  EXPECT_EQ(x.ExEx, ErNoError);
}

TEST(ExecLoop, CountingLoopWithJumps) {
  Fixture f;
  Code c;
  // The loop below adds 1 to g and jumps back while g < 10, so g ends at 10.
  c.Op(op::A).Var(f.g).Const(f.s32, bytes::S32(0));
  const size_t top = c.size();
  c.Op(op::CA).U8(caAdd).Var(f.g).Const(f.s32, bytes::S32(1));
  c.Op(op::CO).U8(coLess).Var(f.b).Var(f.g).Const(f.s32, bytes::S32(10));  // b := g < 10
  // CG's displacement counts from the end of the whole instruction: one opcode byte, four
  // displacement bytes and the five-byte Var(b) operand (a kind byte and a 32-bit number), so it
  // is measured from c.size() + 10.
  const int32_t back = static_cast<int32_t>(top) - static_cast<int32_t>(c.size() + 1 + 4 + 5);
  c.Op(op::CG).S32(back).Var(f.b);
  c.Op(op::G).S32(0);  // displacement 0: the next instruction
  c.Op(op::R);
  f.m.SetMain(f.m.AddProc("!MAIN", c));
  TPSExec x;
  EXPECT_TRUE(LoadAndRun(x, f.m.Build()));
  EXPECT_EQ(Show(x, f.g), "10");
}

TEST(ExecLoop, FlagJumpsIncAndDec) {
  Fixture f;
  Code c;
  c.Op(op::A).Var(f.b).Const(f.u8, bytes::U8(255));
  c.Op(op::inc).Var(f.b);                    // wraps to 0
  c.Op(op::sf).Var(f.b).U8(1);               // flag := not (b <> 0) = true
  // The displacement 6 is the length of one dec instruction: one opcode byte plus its five-byte
  // Var operand. The set flag therefore skips exactly the first dec, and g ends at -2.
  c.Op(op::fg).S32(6).Op(op::dec).Var(f.g);  // skipped
  c.Op(op::dec).Var(f.g).Op(op::dec).Var(f.g);
  c.Op(op::R);
  f.m.SetMain(f.m.AddProc("!MAIN", c));
  TPSExec x;
  EXPECT_TRUE(LoadAndRun(x, f.m.Build()));
  EXPECT_EQ(Show(x, f.b), "0");
  EXPECT_EQ(Show(x, f.g), "-2");
}

TEST(ExecLoop, CallWithParametersAndResult) {
  // function Sub(a, b: Integer): Integer, called as g := Sub(4, 3) with the compiler's
  // frame: result slot, parameters last first, a pointer to the result.
  Fixture f;
  Code main;
  main.Op(op::Pt).U32(f.s32);                                                  // local 0: result
  main.Op(op::Pt).U32(f.s32).Op(op::A).Var(Code::Local(1)).Const(f.s32, bytes::S32(3));  // b
  main.Op(op::Pt).U32(f.s32).Op(op::A).Var(Code::Local(2)).Const(f.s32, bytes::S32(4));  // a
  // The pointer to the result slot is pushed last, so it becomes the callee's Param(0); Param(1)
  // is a (4, pushed after b) and Param(2) is b (3).
  main.Op(op::PV).Var(Code::Local(0));
  main.Op(op::C).U32(1);
  // These pops remove the pointer and both parameters but keep local 0, so the result can still be
  // read; the last pop empties the stack, which the count check below relies on.
  main.Op(op::PO).Op(op::PO).Op(op::PO);
  main.Op(op::A).Var(f.g).Var(Code::Local(0));
  main.Op(op::PO).Op(op::R);
  Code sub;
  // Result := a, then Result := Result - b, which gives 4 - 3 = 1 through the result pointer.
  sub.Op(op::A).Var(Code::Param(0)).Var(Code::Param(1));
  sub.Op(op::CA).U8(caSub).Var(Code::Param(0)).Var(Code::Param(2));
  sub.Op(op::R);
  f.m.SetMain(f.m.AddProc("!MAIN", main));
  f.m.AddProc("SUB", sub, "2 @2 @2");
  TPSExec x;
  EXPECT_TRUE(LoadAndRun(x, f.m.Build()));
  EXPECT_EQ(Show(x, f.g), "1");
  EXPECT_EQ(x.FStack.Count(), 0u);
}

TEST(ExecLoop, PointerWalkAndOwnedCopies) {
  // arr2[1].f1 := 9 through a pointer temporary, as the compiler walks selectors; then a
  // pointer owning a copy of the record.
  Fixture f;
  const uint32_t ra = f.m.AddVar(f.recArr);  // global 2
  const uint32_t p = f.m.AddVar(f.ptr);      // global 3
  Code c;
  // Each sp aims p at a selector reached through p itself: first the whole array, then its second
  // record, then that record's integer field. The assignment of 9 therefore lands in ra[1].
  c.Op(op::sp).Var(p).Var(ra);
  c.Op(op::sp).Var(p).Elem(p, 1);
  c.Op(op::sp).Var(p).Elem(p, 1);
  c.Op(op::A).Var(p).Const(f.s32, bytes::S32(9));
  c.Op(op::spc).Var(p).Elem(ra, 1);  // p owns a copy of ra[1]
  c.Op(op::A).Elem(p, 1).Const(f.s32, bytes::S32(5));
  c.Op(op::A).Var(f.g).Elem(p, 1);
  c.Op(op::R);
  f.m.SetMain(f.m.AddProc("!MAIN", c));
  TPSExec x;
  EXPECT_TRUE(LoadAndRun(x, f.m.Build())) << Outcome(x, false);
  EXPECT_EQ(Show(x, f.g), "5");
  // The second record starts one record size into ra, and FRealFieldOffsets[1] finds its integer
  // field there.
  auto* st = static_cast<TPSTypeRec_StaticArray*>(GlobalType(x, ra));
  const auto* rt = static_cast<TPSTypeRec_Record*>(st->FArrayType);
  const uint8_t* second = static_cast<uint8_t*>(GlobalValue(x, ra)) + rt->RealSize();
  EXPECT_EQ(PSRead<int32_t>(second + rt->FRealFieldOffsets[1]), 9);  // the copy changed, not ra
}

// A host procedure for the tests below: records calls and does what its data says.
struct HostLog {
  // The registration passes &log as FExt1, which is how HostProc finds this record.
  int calls = 0;
  bool result = true;
  std::function<void(TPSExec*)> action;
};

bool HostProc(TPSExec* x, TPSExternalProcRec* p, TPSStack*, TPSStack*) {
  auto* log = static_cast<HostLog*>(p->FExt1);
  ++log->calls;
  if (log->action) log->action(x);
  // Returning false makes the call fail with "Could not call proc" unless an error has already
  // been set.
  return log->result;
}

TEST(ExecLoop, HostCallsPauseAndResume) {
  Fixture f;
  HostLog log;
  // The host procedure is added first, so main becomes procedure 1; this is why the errors below
  // are placed at 1.5, the end of main's five-byte first call.
  const uint32_t host = f.m.AddHostProc("HOST", std::string(1, '\0'));
  Code c;
  c.Op(op::C).U32(host).Op(op::inc).Var(f.g).Op(op::C).U32(host).Op(op::R);
  f.m.SetMain(f.m.AddProc("!MAIN", c));
  TPSExec x;
  // It is registered in lower case, and the call still resolves, so the lookup ignores case.
  x.RegisterFunctionName("host", HostProc, &log, nullptr);
  log.action = [](TPSExec* e) { e->Pause(); };
  EXPECT_TRUE(LoadAndRun(x, f.m.Build()));
  EXPECT_EQ(x.Status(), isPaused);
  EXPECT_EQ(Show(x, f.g), "0");
  log.action = nullptr;
  // The run goes on from the instruction after the paused call: it increments g, makes the second
  // call and returns.
  EXPECT_TRUE(x.RunScript());  // continues after the call
  EXPECT_EQ(x.Status(), isLoaded);
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(Show(x, f.g), "1");

  log.result = false;  // a host procedure failing without an error of its own
  EXPECT_EQ(Outcome(x, x.RunScript()), "Could not call proc at 1.5");
  // A failed run leaves the exec paused. Stop is called first so that the next RunScript starts
  // main again.
  x.Stop();
  log.result = true;
  log.action = [](TPSExec*) { throw std::runtime_error("boom"); };
  EXPECT_EQ(Outcome(x, x.RunScript()), "Exception: boom at 1.5");
  x.Stop();
  // The EPSException carries its own procedure (7) and position (42), and these replace the place
  // of the call in the outcome.
  log.action = [](TPSExec*) { throw EPSException("placed", nullptr, 7, 42); };
  EXPECT_EQ(Outcome(x, x.RunScript()), "placed at 7.42");
}

TEST(ExecLoop, StopFromRunLineEndsAnEndlessLoop) {
  Fixture f;
  // The displacement -5 is the length of the G instruction itself, so the jump lands on itself and
  // loops forever until FOnRunLine stops it.
  f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::G).S32(-5)));
  TPSExec x;
  int lines = 0;
  x.FOnRunLine = [&](TPSExec* e) {
    if (++lines == 1000) e->Stop();
  };
  EXPECT_TRUE(LoadAndRun(x, f.m.Build()));
  EXPECT_EQ(lines, 1000);
  EXPECT_EQ(x.Status(), isLoaded);
}

TEST(ExecLoop, ProcedurePointerCalls) {
  Fixture f;
  const uint32_t pp = f.m.AddProcPtr(std::string(1, '\0'));
  Code c;
  // The cv argument is a procedure number: 1 is P, which increments g once; 0 is the main
  // procedure, which cv refuses. Both cv instructions have the same length, so the error's
  // position 20 is the end of the second one.
  c.Op(op::cv).Const(pp, bytes::U32(1));
  c.Op(op::cv).Const(pp, bytes::U32(0));  // the main procedure: refused
  c.Op(op::R);
  f.m.SetMain(f.m.AddProc("!MAIN", c));
  f.m.AddProc("P", Code().Op(op::inc).Var(f.g).Op(op::R));
  TPSExec x;
  EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), "Out of Proc Range at 0.20");
  EXPECT_EQ(Show(x, f.g), "1");
}

TEST(ExecLoop, MalformedCodeEndsWithTheRightError) {
  struct Case {
    const char* what;
    Code code;
    std::string outcome;
  };
  Fixture f;
  // Each position is where reading stopped. For example, "jump past the end" is 5 + 100 = 105.
  // "Jump before the start" is 5 - 100 = -95, which wraps in 32 bits to 4294967296 - 95 =
  // 4294967201.
  const Case cases[] = {
      {"no return at the end", Code().Op(op::nop), "Out Of Range at 0.1"},
      {"truncated operand", Code().Op(op::A).U8(0).U8(1), "Out Of Range at 0.1"},
      {"truncated jump", Code().Op(op::G).U8(1), "Out Of Range at 0.1"},
      {"jump past the end", Code().Op(op::G).S32(100), "Out Of Range at 0.105"},
      {"jump before the start", Code().Op(op::G).S32(-100), "Out Of Range at 0.4294967201"},
      {"unknown opcode", Code().Op(200), "Invalid Opcode at 0.1"},
      {"Cm_ST", Code().Op(op::ST), "Invalid Opcode at 0.1"},
      {"operand kind 7", Code().Op(op::inc).U8(7).U32(0), "Invalid Opcode Parameter at 0.6"},
      {"global out of range", Code().Op(op::inc).Var(9), "Out of Global Vars range at 0.6"},
      {"local out of range", Code().Op(op::inc).Var(Code::Local(0)), "Out Of Stack Range at 0.6"},
      {"parameter of the main procedure", Code().Op(op::inc).Var(Code::Param(0)), "Out Of Stack Range at 0.6"},
      {"constant destination", Code().Op(op::A).Const(f.s32, bytes::S32(1)).Var(f.g), "Invalid Opcode Parameter at 0.10"},
      {"constant of an unknown type", Code().Op(op::P).Const(99, ""), "Invalid Type at 0.6"},
      {"string constant too long", Code().Op(op::P).Const(f.str, bytes::U32(1000) + "ab"), "Out Of Range at 0.10"},
      {"null pointer", Code().Op(op::Pt).U32(f.ptr).Op(op::inc).Var(Code::Local(0)), "Null Pointer Exception at 0.11"},
      {"pop of an empty stack", Code().Op(op::PO), "Out Of Stack Range at 0.1"},
      {"pop two of one", Code().Op(op::Pt).U32(f.u8).Op(op::P2G).S32(0), "Out Of Stack Range at 0.10"},
      {"call out of range", Code().Op(op::C).U32(99), "Out of Proc Range at 0.5"},
      {"push of an unknown type", Code().Op(op::Pt).U32(99), "Invalid Type at 0.5"},
      {"condition of a string", Code().Op(op::CG).S32(0).Const(f.str, bytes::Str("")), "Invalid Type at 0.14"},
      {"field out of range", Code().Op(op::Pt).U32(f.rec).Op(op::inc).Elem(Code::Local(0), 2), "Out Of Range at 0.15"},
      {"element of an integer", Code().Op(op::inc).Elem(f.g, 0), "Invalid Type at 0.10"},
      {"index variable of a string", Code().Op(op::Pt).U32(f.str).Op(op::inc).ElemVar(f.g, Code::Local(0)),
       "Type Mismatch at 0.15"},
      {"dynamic array element", Code().Op(op::Pt).U32(f.arr).Op(op::inc).Elem(Code::Local(0), 3),
       "Out Of Range! Element index is out of Array range: Element Index is 3, Array length = 0 at 0.15"},
      {"negative index variable",
       Code().Op(op::Pt).U32(f.s8).Op(op::A).Var(Code::Local(0)).Const(f.s8, bytes::U8(0xFF))
           .Op(op::Pt).U32(f.recArr).Op(op::inc).ElemVar(Code::Local(1), Code::Local(0)),
       "Out Of Range! Element index is out of Array range: Element Index is -1, Array length = 2 at 0.32"},
      {"pointer into the copy it owns",
       Code().Op(op::Pt).U32(f.ptr).Op(op::spc).Var(Code::Local(0)).Var(f.g).Op(op::sp).Var(Code::Local(0)).Var(Code::Local(0)),
       "Invalid Opcode Parameter at 0.27"},
      {"pointer to a constant", Code().Op(op::Pt).U32(f.ptr).Op(op::sp).Var(Code::Local(0)).Const(f.s32, bytes::S32(1)),
       "Invalid Opcode Parameter at 0.20"},
      {"unbalanced try end", Code().Op(op::poexh).U8(tpBody), "Out Of Range at 0.2"},
      {"try handler past the end", Code().Op(op::puexh).U32(50).U32(InvalidVal).U32(InvalidVal).U32(InvalidVal),
       "Out Of Range at 0.17"},
  };
  for (const auto& tc : cases) {
    // Each case works on its own copy of the fixture's module, so the cases' main procedures never
    // collect in one module. Every case still sees the same types and globals.
    ModuleAssembler m = f.m;
    m.SetMain(m.AddProc("!MAIN", tc.code));
    TPSExec x;
    EXPECT_EQ(Outcome(x, LoadAndRun(x, m.Build())), tc.outcome) << tc.what;
    // Every error leaves the exec paused rather than loaded.
    EXPECT_EQ(x.Status(), isPaused) << tc.what;
  }
}

TEST(ExecLoop, CorruptedFramesAreRefused) {
  Fixture f;
  // The callee pops its own return address (Cm_PG) and returns.
  Code callee = Code().Op(op::PG).S32(0).Op(op::R);
  Code main = Code().Op(op::C).U32(1).Op(op::R);
  f.m.SetMain(f.m.AddProc("!MAIN", main));
  f.m.AddProc("BAD", callee);
  f.m.AddProc("POPPER", Code().Op(op::PO).Op(op::R));
  TPSExec x;
  EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), "Out Of Stack Range at 1.5");
}

TEST(ExecLoop, EndlessRecursionIsStopped) {
  Fixture f;
  f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::C).U32(1).Op(op::R)));
  f.m.AddProc("R", Code().Op(op::Pt).U32(f.s32).Op(op::C).U32(1).Op(op::R));
  TPSExec x;
  // The stack limit bounds the recursion. Each level pushes one slot and then calls itself, and
  // the error lands at 1.10, the end of the recursive C.
  x.FStack.SetMaxLength(1 << 20);
  EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), "Out Of Stack Range at 1.10");
  // Stop discards the frames that are left, which leaves an empty stack.
  x.Stop();
  EXPECT_EQ(x.FStack.Count(), 0u);
}

}  // namespace

namespace {

// Each free procedure appends its resource's number here, so the test can check which resources
// were freed and in what order.
std::vector<int> freedOrder;
void FreeA(TPSExec*, void* p) { freedOrder.push_back(*static_cast<int*>(p)); }
// FreeB behaves like FreeA but is a different function pointer, which shows that resources are
// matched by procedure as well as by data.
void FreeB(TPSExec* x, void* p) { FreeA(x, p); }

TEST(ExecLoop, ResourcesAreFoundAndReleasedLastFirst) {
  freedOrder.clear();
  int r1 = 1, r2 = 2, r3 = 3;
  TPSExec x;
  x.AddResource(FreeA, &r1);
  x.AddResource(FreeB, &r2);
  x.AddResource(FreeA, &r3);
  // Searching starts from the most recently added resource, so r3 is found before r1.
  EXPECT_EQ(x.FindProcResource(FreeA), &r3);
  uint32_t at = InvalidVal;
  // Starting from InvalidVal searches from the end. Each hit leaves "at" on the found entry, so
  // the next call finds r1, and after the last match "at" is InvalidVal again.
  EXPECT_EQ(x.FindProcResource2(FreeA, at), &r3);
  EXPECT_EQ(x.FindProcResource2(FreeA, at), &r1);
  EXPECT_EQ(at, InvalidVal);
  EXPECT_TRUE(x.IsValidResource(FreeB, &r2));
  EXPECT_FALSE(x.IsValidResource(FreeA, &r2));
  // Deleting a resource removes it without calling its free procedure, so 2 never appears in
  // freedOrder.
  x.DeleteResource(&r2);
  EXPECT_FALSE(x.IsValidResource(FreeB, &r2));
  // Clear frees the remaining resources last first: r3, then r1.
  x.Clear();
  EXPECT_EQ(freedOrder, (std::vector<int>{3, 1}));
}

}  // namespace
