// Try handlers (try/except/finally as the compiler lays them out) and host-started calls.
#include "exec_util.h"

using namespace exectest;

namespace {

// A try statement: the body, then the parts that are not empty, with the handler's offsets
// counted from the end of cm_puexh.
Code Try(const Code& body, const Code* fin, const Code* exc, bool excFirst = false, const Code* fin2 = nullptr) {
  std::string rest = body.str() + Code().Op(op::poexh).U8(tpBody).str();
  uint32_t finOff = InvalidVal, excOff = InvalidVal, fin2Off = InvalidVal;
  auto add = [&](const Code* part, uint8_t closing, uint32_t& off) {
    if (!part) return;
    off = static_cast<uint32_t>(rest.size());
    rest += part->str() + Code().Op(op::poexh).U8(closing).str();
  };
  if (excFirst) {
    add(exc, 2, excOff);
    add(fin2, 3, fin2Off);
  } else {
    add(fin, 1, finOff);
    add(exc, 2, excOff);
  }
  Code c;
  c.Op(op::puexh).U32(finOff).U32(excOff).U32(fin2Off).U32(static_cast<uint32_t>(rest.size()));
  return c.Raw(rest);
}

struct Fixture {
  ModuleAssembler m;
  uint32_t s32 = m.AddType(btS32);
  uint32_t a = m.AddVar(s32), b = m.AddVar(s32), c = m.AddVar(s32);
  Code Inc(uint32_t v) const { return Code().Op(op::inc).Var(v); }
  // An instruction that fails with "divide by Zero".
  Code Fail() const { return Code().Op(op::CA).U8(caDiv).Var(a).Const(s32, bytes::S32(0)); }
  Code Fail2() const { return Code().Op(op::Pt).U32(99); }  // Invalid Type
};

std::string RunMain(ModuleAssembler& m, const Code& main, TPSExec& x) {
  m.SetMain(m.AddProc("!MAIN", Code(main).Op(op::R)));
  return Outcome(x, LoadAndRun(x, m.Build()));
}

TEST(TryHandlers, ExceptCatchesAndClearsTheError) {
  Fixture f;
  TPSExec x;
  TPSError seen = ErNoError;
  const uint32_t host = f.m.AddHostProc("SEE", std::string(1, '\0'));
  x.RegisterFunctionName("SEE", [](TPSExec* e, TPSExternalProcRec* p, TPSStack*, TPSStack*) {
    *static_cast<TPSError*>(p->FExt1) = e->LastEx();
    return true;
  }, &seen, nullptr);
  const Code exc = f.Inc(f.b).Op(op::C).U32(host);
  const Code main = Try(f.Fail().Raw(f.Inc(f.c)), nullptr, &exc).Raw(f.Inc(f.c).Raw(f.Inc(f.c)));
  EXPECT_EQ(RunMain(f.m, main, x), "ok");
  EXPECT_EQ(Show(x, f.b), "1");
  EXPECT_EQ(Show(x, f.c), "2");  // the rest of the body is skipped, the code after runs
  EXPECT_EQ(seen, ErDivideByZero);
  EXPECT_EQ(x.ExEx, ErNoError);
}

TEST(TryHandlers, FinallyRunsThenTheErrorGoesOn) {
  Fixture f;
  TPSExec x;
  const Code fin = f.Inc(f.b);
  const Code main = Try(f.Fail(), &fin, nullptr).Raw(f.Inc(f.c));
  // The error keeps its first place: the end of the failing CA inside the body.
  EXPECT_EQ(RunMain(f.m, main, x), "divide by Zero at 0.33");
  EXPECT_EQ(Show(x, f.b), "1");
  EXPECT_EQ(Show(x, f.c), "0");
  EXPECT_EQ(x.Status(), isPaused);
}

TEST(TryHandlers, NormalFlowRunsEachPartOnce) {
  Fixture f;
  TPSExec x;
  const Code fin = f.Inc(f.b), exc = f.Inc(f.c), fin2 = f.Inc(f.b);
  Code main = Try(f.Inc(f.a), &fin, &exc);                     // try finally except
  main.Raw(Try(f.Inc(f.a), nullptr, &exc, true, &fin2));       // try except finally
  main.Raw(Try(f.Fail(), nullptr, &exc, true, &fin2));         // caught, then finally
  EXPECT_EQ(RunMain(f.m, main, x), "ok");
  EXPECT_EQ(Show(x, f.b), "3");
  EXPECT_EQ(Show(x, f.c), "1");
}

TEST(TryHandlers, ErrorsReraisedFromFinallyReachTheOuterExcept) {
  Fixture f;
  TPSExec x;
  const Code fin = f.Inc(f.b), exc = f.Inc(f.c);
  const Code inner = Try(f.Fail(), &fin, nullptr);
  EXPECT_EQ(RunMain(f.m, Try(inner, nullptr, &exc), x), "ok");
  EXPECT_EQ(Show(x, f.b), "1");
  EXPECT_EQ(Show(x, f.c), "1");

  // An error raised inside a finally part replaces the pending one.
  Fixture g;
  TPSExec y;
  const Code badFin = g.Fail2();
  const Code exc2 = g.Inc(g.c);
  EXPECT_EQ(RunMain(g.m, Try(Try(g.Fail(), &badFin, nullptr), nullptr, &exc2), y), "ok");
  EXPECT_EQ(y.ExProc, 0u);
  EXPECT_EQ(Show(y, g.c), "1");
  Fixture h;
  TPSExec z;
  EXPECT_EQ(RunMain(h.m, Try(h.Fail(), &badFin, nullptr), z), "Invalid Type at 0.40");
}

TEST(TryHandlers, ReturnInsideAFinallyProtectedBlock) {
  // procedure P: try inc(a); exit; inc(c) finally inc(b) end; inc(c)
  Fixture f;
  TPSExec x;
  const Code fin = f.Inc(f.b);
  Code p = Try(f.Inc(f.a).Op(op::R).Raw(f.Inc(f.c)), &fin, nullptr).Raw(f.Inc(f.c)).Op(op::R);
  // The same with two nested finally parts and an inner try statement inside the finally.
  const Code innerFin = f.Inc(f.b);
  const Code fin2 = Try(f.Inc(f.b), &innerFin, nullptr).Raw(f.Inc(f.b));
  Code q = Try(Try(Code().Op(op::R), &fin, nullptr), &fin2, nullptr).Op(op::R);
  f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::C).U32(1).Op(op::C).U32(2).Raw(f.Inc(f.a)).Op(op::R)));
  f.m.AddProc("P", p);
  f.m.AddProc("Q", q);
  EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), "ok");
  EXPECT_EQ(Show(x, f.a), "2");  // the caller went on after each call
  EXPECT_EQ(Show(x, f.b), "5");  // P's finally, Q's two finally parts and the inner one
  EXPECT_EQ(Show(x, f.c), "0");
  EXPECT_EQ(x.FStack.Count(), 0u);
  EXPECT_TRUE(x.FExceptionStack.empty());
}

TEST(TryHandlers, ErrorInACalleeUnwindsToTheCallersHandler) {
  Fixture f;
  TPSExec x;
  const Code exc = f.Inc(f.b);
  Code main = Code().Op(op::Pt).U32(f.s32);
  main.Raw(Try(Code().Op(op::Pt).U32(f.s32).Op(op::C).U32(1).Op(op::PO), nullptr, &exc));
  main.Op(op::PO);
  f.m.SetMain(f.m.AddProc("!MAIN", main.Op(op::R)));
  f.m.AddProc("P", Code().Op(op::Pt).U32(f.s32).Raw(f.Fail()).Op(op::R));
  EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), "ok");
  EXPECT_EQ(Show(x, f.b), "1");
  EXPECT_EQ(x.ExProc, 1u);  // the caught error keeps its place
  EXPECT_EQ(x.FStack.Count(), 0u);
}

// function Twice(n: Integer): Integer; begin Result := n * 2 end;
void AddTwice(Fixture& f) {
  f.m.AddProc("TWICE",
              Code().Op(op::A).Var(Code::Param(0)).Var(Code::Param(1))
                  .Op(op::CA).U8(caMul).Var(Code::Param(0)).Const(f.s32, bytes::S32(2)).Op(op::R),
              std::to_string(f.s32) + " @" + std::to_string(f.s32));
}

TEST(HostStartedCalls, RunProcWithParameterAndResult) {
  Fixture f;
  f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::R)));
  AddTwice(f);
  f.m.AddProc("BAD", f.Fail().Op(op::R), "-1");
  f.m.AddProc("ADD2", Code().Op(op::CA).U8(caAdd).Var(Code::Param(0)).Const(f.s32, bytes::S32(2)).Op(op::R),
              "-1 !" + std::to_string(f.s32));
  TPSExec x;
  ASSERT_TRUE(x.LoadData(f.m.Build()));
  TPSTypeRec* t = x.GetTypeNo(f.s32);
  std::vector<TPSVariant*> params{CreateHeapVariant(t), CreateHeapVariant(t)};
  PSWrite<int32_t>(params[0]->Value(), 21);
  EXPECT_TRUE(x.RunProc(params, 1));
  EXPECT_EQ(PSRead<int32_t>(params[1]->Value()), 42);
  EXPECT_EQ(x.FStack.Count(), 0u);
  EXPECT_EQ(x.Status(), isLoaded);
  FreePSVariantList(params);

  PSVariant result;
  x.RunProcP({PSVariant::FromInt(5)}, result, 1);
  EXPECT_EQ(result.AsInteger(), 10);
  x.RunProcPN({PSVariant::FromAnsi("7")}, result, "twice");
  EXPECT_EQ(result.AsInteger(), 14);
  EXPECT_EQ(x.GetProcAsMethodN<int32_t(int32_t)>("Twice")(8), 16);
  EXPECT_FALSE(x.GetProcAsMethodN<int32_t(int32_t)>("nothing"));
  std::vector<PSVariant> inout{PSVariant::FromInt(5)};
  x.RunProcPVar(inout, result, 3);  // var parameter: the new value comes back
  EXPECT_EQ(inout[0].AsInteger(), 7);
  EXPECT_TRUE(result.IsNull());

  auto message = [&](auto&& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] { x.RunProcPN({}, result, "nothing"); }), "Unknown procedure");
  EXPECT_EQ(message([&] { x.RunProcP({}, result, 1); }), "Not enough parameters");
  EXPECT_EQ(message([&] { x.RunProcP({PSVariant::FromInt(1), PSVariant::FromInt(2)}, result, 1); }),
            "Too many parameters");
  EXPECT_EQ(message([&] { x.RunProcP({}, result, 2); }), "Division by zero");
  EXPECT_EQ(x.FStack.Count(), 0u);
  std::vector<TPSVariant*> none;
  EXPECT_FALSE(x.RunProc(none, 99));
  EXPECT_EQ(x.ExEx, erOutOfProcRange);
}

TEST(HostStartedCalls, NestedRunFromAHostProcedure) {
  // The main procedure calls a host procedure that runs TWICE, and BAD inside a try block
  // whose except part must not receive BAD's error.
  Fixture f;
  const uint32_t host = f.m.AddHostProc("HOST", std::string(1, '\0'));
  const Code exc = f.Inc(f.c);
  f.m.SetMain(f.m.AddProc("!MAIN", Try(Code().Op(op::C).U32(host), nullptr, &exc).Raw(f.Inc(f.a)).Op(op::R)));
  AddTwice(f);
  f.m.AddProc("BAD", f.Fail().Op(op::R), "-1");
  TPSExec x;
  struct State {
    int twice = 0;
    bool badResult = true;
  } state;
  x.RegisterFunctionName("HOST", [](TPSExec* e, TPSExternalProcRec* p, TPSStack*, TPSStack*) {
    auto* s = static_cast<State*>(p->FExt1);
    s->twice = e->GetProcAsMethodN<int32_t(int32_t)>("TWICE")(4);
    std::vector<TPSVariant*> none;
    s->badResult = e->RunProc(none, e->GetProc("BAD"));
    e->RaiseCurrentException();  // hands BAD's error to the running script
    return true;
  }, &state, nullptr);
  EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), "ok");
  EXPECT_EQ(state.twice, 8);
  EXPECT_FALSE(state.badResult);
  EXPECT_EQ(Show(x, f.c), "1");  // caught by the script as raised by the host
  EXPECT_EQ(Show(x, f.a), "1");
  EXPECT_EQ(x.FStack.Count(), 0u);
}

}  // namespace

namespace {

TEST(HostStartedCalls, EndlessNestingIsStopped) {
  // The main procedure calls a host procedure that runs the main procedure's helper, which
  // calls the host procedure again, and so on.
  Fixture f;
  const uint32_t host = f.m.AddHostProc("AGAIN", std::string(1, '\0'));
  f.m.SetMain(f.m.AddProc("!MAIN", Code().Op(op::C).U32(host).Op(op::R)));
  f.m.AddProc("HELPER", Code().Op(op::inc).Var(f.a).Op(op::C).U32(host).Op(op::R), "-1");
  TPSExec x;
  x.RegisterFunctionName("AGAIN", [](TPSExec* e, TPSExternalProcRec*, TPSStack*, TPSStack*) {
    std::vector<TPSVariant*> none;
    if (!e->RunProc(none, 2)) e->RaiseCurrentException();
    return true;
  }, nullptr, nullptr);
  EXPECT_EQ(Outcome(x, LoadAndRun(x, f.m.Build())), "Out Of Stack Range at 2.11");
  EXPECT_EQ(Show(x, f.a), std::to_string(PSMaxNestedRuns));
}

}  // namespace
