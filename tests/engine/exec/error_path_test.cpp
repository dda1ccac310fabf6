// The executor's error path: exceptions from the per-instruction hook and from nested runs,
// the state host-started calls leave behind, the hook's cost, and failures that must be
// reported with their own error (large constants, allocation failures, deep types).
#include <stdexcept>

#include "exec_util.h"

using namespace exectest;

namespace {

struct Fixture {
  ModuleAssembler m;
  uint32_t u8 = m.AddType(btU8);
  uint32_t s32 = m.AddType(btS32);
  uint32_t g = m.AddVar(s32);
  Code Inc() const { return Code().Op(op::inc).Var(g); }
};

TEST(ErrorPath, AnExceptionFromTheLineHookIsARunTimeError) {
  // Before, it escaped the loop and left the executor running, so that the next RunScript
  // refused to start without saying why.
  Fixture f;
  f.m.SetMain(f.m.AddProc("!MAIN", f.Inc().Raw(f.Inc()).Raw(f.Inc()).Op(op::R)));
  TPSExec x;
  int lines = 0;
  x.FOnRunLine = [&](TPSExec*) {
    if (++lines == 2) throw std::runtime_error("hook failed");
  };
  EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), "Exception: hook failed at 0.6");
  EXPECT_EQ(x.Status(), isPaused);
  EXPECT_EQ(Show(x, f.g), "1");
  // The run resumes where it stopped: the failing instruction had not started.
  EXPECT_TRUE(x.RunScript());
  EXPECT_EQ(Show(x, f.g), "3");
  EXPECT_EQ(x.Status(), isLoaded);
}

TEST(ErrorPath, AnExceptionPassingThroughANestedRunRestoresItsState) {
  // The hook fails inside a run that a host procedure started; the host hands the error on.
  // Before, the nested run's count and frame stayed behind: later runs left their locals on
  // the value stack.
  Fixture f;
  const uint32_t host = f.m.AddHostProc("HOST", std::string(1, '\0'));
  f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::Pt).U32(f.s32).Op(op::C).U32(host).Op(op::R)));
  const uint32_t helper = f.m.AddProc("HELPER", f.Inc().Op(op::R), "-1");
  TPSExec x;
  struct State {
    bool failNested = true;
    uint32_t helper;
  } state{true, helper};
  x.RegisterFunctionName("HOST", [](TPSExec* e, TPSExternalProcRec* p, TPSStack*, TPSStack*) {
    auto* s = static_cast<State*>(p->FExt1);
    std::vector<TPSVariant*> none;
    if (!e->RunProc(none, s->helper)) e->RaiseCurrentException();
    return true;
  }, &state, nullptr);
  x.FOnRunLine = [&](TPSExec* e) {
    if (state.failNested && e->FCurrProc == e->GetProcNo(helper)) throw std::runtime_error("nested");
  };
  EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), "Exception: nested at 1.10");
  EXPECT_EQ(x.Status(), isPaused);
  EXPECT_EQ(x.FStack.Count(), 1u);  // the main block's local; nothing of the nested run
  EXPECT_EQ(x.FExceptionStack.size(), 0u);
  x.Stop();
  state.failNested = false;
  for (int run = 0; run < 3; ++run) {
    EXPECT_TRUE(x.RunScript());
    EXPECT_EQ(x.FStack.Count(), 0u) << "run " << run;
  }
  EXPECT_EQ(Show(x, f.g), "3");
}

TEST(ErrorPath, AnExceptionFromTheErrorCallbackEndsTheRunSoundly) {
  // A host callback that raises while an error is recorded: the exception reaches the caller
  // of RunScript, the run ends paused as after an error, and the executor runs again.
  Fixture f;
  f.m.SetMain(f.m.AddProc("!MAIN", f.Inc().Op(op::Pt).U32(99).Raw(f.Inc()).Op(op::R)));
  TPSExec x;
  ASSERT_TRUE(x.LoadData(f.m.Build()));
  x.FOnException = [](TPSExec*, TPSError, const tbtString&, std::exception_ptr, uint32_t, uint32_t) {
    throw std::runtime_error("callback");
  };
  EXPECT_THROW(x.RunScript(), std::runtime_error);
  EXPECT_EQ(x.Status(), isPaused);
  x.Stop();
  x.FOnException = nullptr;
  EXPECT_EQ(Outcome(x, x.RunScript()), "Invalid Type at 0.11");
  EXPECT_EQ(Show(x, f.g), "2");
}

TEST(ErrorPath, RunProcLeavesTheExecutorAsItFoundIt) {
  Fixture f;
  f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::R)));
  const uint32_t setG = f.m.AddProc(
      "SETG", Code().Op(op::A).Var(f.g).Var(Code::Param(0)).Op(op::R), "-1 @" + std::to_string(f.s32));
  const uint32_t bad = f.m.AddProc("BAD", Code().Op(op::Pt).U32(99).Op(op::R), "-1");
  TPSExec x;
  ASSERT_TRUE(x.LoadData(f.m.Build()));
  PSVariant result;
  // A parameter that does not convert: raised to the caller only (before, the executor was
  // left paused with the conversion error recorded).
  try {
    x.RunProcP({PSVariant::FromAnsi("not a number")}, result, setG);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid parameter");
  }
  EXPECT_EQ(x.Status(), isLoaded);
  EXPECT_EQ(x.ExEx, ErNoError);
  EXPECT_EQ(x.FStack.Count(), 0u);
  x.RunProcP({PSVariant::FromInt(12)}, result, setG);
  EXPECT_EQ(Show(x, f.g), "12");
  // A run-time error: raised, and the executor is idle again with an empty stack.
  EXPECT_THROW(x.RunProcP({}, result, bad), EPSException);
  EXPECT_EQ(x.Status(), isLoaded);
  EXPECT_EQ(x.FStack.Count(), 0u);
  EXPECT_EQ(x.FExceptionStack.size(), 0u);
}

// A subclass that overrides RunLine and counts the calls.
class CountingExec : public TPSExec {
 public:
  void RunLine() override { ++calls; }
  void Hook(bool on) { SetRunLineHook(on); }
  int calls = 0;
};

TEST(ErrorPath, TheLineHookCostsNothingUntilInstalled) {
  // Before, every subclass paid a virtual call per instruction whether it wanted one or not.
  Fixture f;
  f.m.SetMain(f.m.AddProc("!MAIN", f.Inc().Raw(f.Inc()).Op(op::R)));
  CountingExec x;
  ASSERT_TRUE(x.LoadData(f.m.Build()));
  EXPECT_FALSE(x.RunLineHookInstalled());
  EXPECT_TRUE(x.RunScript());
  EXPECT_EQ(x.calls, 0);
  x.Hook(true);
  EXPECT_TRUE(x.RunLineHookInstalled());
  EXPECT_TRUE(x.RunScript());
  EXPECT_EQ(x.calls, 3);
}

TEST(ErrorPath, ConstantsOfKindsNoConstantHasAreRefusedBeforeAnyTemporary) {
  // Before, the temporary was allocated and zeroed first: a large record type cost its whole
  // size, and one beyond the temporaries' bound even reported a stack overflow.
  struct Case {
    uint32_t elements;
    std::string outcome;
  };
  for (const Case& c : {Case{16u << 20, "Invalid Type at 0.11"}, Case{300u << 20, "Invalid Type at 0.11"}}) {
    Fixture f;
    const uint32_t big = f.m.AddRecord({f.m.AddStaticArray(f.u8, c.elements)});
    f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::A).Var(f.g).Const(big, "").Op(op::R)));
    TPSExec x;
    EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), c.outcome) << c.elements;
    EXPECT_LT(x.FTempVars.Capacity(), size_t{1} << 20) << c.elements;
  }
}

TEST(ErrorPath, AnAllocationFailureWhileCopyingAnArrayIsOutOfMemory) {
  // A wide string claiming more characters than a string may hold: its copy cannot be made.
  // Before, the copy's failure was reported as a type mismatch.
  Fixture f;
  const uint32_t wide = f.m.AddType(btWideString);
  const uint32_t arr = f.m.AddStaticArray(wide, 2);
  const uint32_t a = f.m.AddVar(arr), b = f.m.AddVar(arr);
  f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::A).Var(b).Var(a).Op(op::R)));
  TPSExec x;
  ASSERT_TRUE(x.LoadData(f.m.Build()));
  // Never released (negative count), never read beyond its header.
  alignas(8) static PSStrHeader huge[2] = {{-1, 0x40000000, 0x40000000}, {0, 0, 0}};
  PSWrite<PSStrHeader*>(static_cast<uint8_t*>(GlobalValue(x, a)) + PSRefSize, &huge[0]);
  EXPECT_EQ(Outcome(x, x.RunScript()), "Out Of Memory at 0.11");
}

TEST(ErrorPath, TypesNestedTooDeeplyAreRefusedByTheLoader) {
  // Records of records around a string: releasing a value recurses once per level, so a
  // module nesting 200,000 of them crashed when its variable was released.
  struct Case {
    uint32_t depth;
    bool loads;
  };
  for (const Case& c : {Case{PSMaxTypeNesting, true}, Case{PSMaxTypeNesting + 1, false}, Case{200000, false}}) {
    ModuleAssembler m;
    uint32_t t = m.AddType(btString);
    for (uint32_t i = 0; i < c.depth; ++i) t = m.AddRecord({t});
    m.AddVar(t);
    m.SetMain(m.AddProc("!MAIN", Code().Op(op::R)));
    TPSExec x;
    EXPECT_EQ(x.LoadData(m.Build()), c.loads) << c.depth;
    if (c.loads) {
      EXPECT_TRUE(x.RunScript());
    } else {
      EXPECT_EQ(x.ExEx, erInvalidType) << c.depth;
    }
  }
}

TEST(ErrorPath, CurrencyFromAnInt64OutOfRangeIsAMathError) {
  TPSExec x;
  TPSTypeRec cur(&x, btCurrency);
  cur.CalcSize();
  int64_t slot = 0;
  bool ok = false;
  PSSetInt64(&slot, &cur, ok, 5);
  EXPECT_TRUE(ok);
  EXPECT_EQ(slot, 50000);
  EXPECT_THROW(PSSetInt64(&slot, &cur, ok, int64_t{1} << 62), EPSMathError);
  EXPECT_EQ(slot, 50000);
  EXPECT_THROW(PSVariant::FromInt64(-(int64_t{1} << 62)).AsCurrency(), EPSMathError);
  EXPECT_EQ(PSVariant::FromInt64(922337203685477).AsCurrency(), 9223372036854770000);
}

}  // namespace
