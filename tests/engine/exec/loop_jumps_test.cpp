// break and continue leaving try statements inside a loop: every finally part between the jump
// and the loop runs exactly once, the handlers are discarded, then the jump is taken.
#include <map>

#include "exec_util.h"

using namespace exectest;

namespace {

// Code with named positions and forward or backward relative jumps to them.
class Asm {
 public:
  Asm& Raw(const std::string& b) {
    c_ += b;
    return *this;
  }
  Asm& Label(const std::string& name) {
    labels_[name] = c_.size();
    return *this;
  }
  // Cm_G, or a conditional jump whose operand follows the offset.
  Asm& Jump(uint8_t opcode, const std::string& target, const std::string& operand = "") {
    c_ += static_cast<char>(opcode);
    const size_t field = c_.size();
    c_ += std::string(4, '\0');
    c_ += operand;
    fix_.push_back({field, c_.size(), target});
    return *this;
  }
  // cm_puexh with the four parts named by label ("" for an absent part).
  Asm& Try(const std::string& fin, const std::string& exc, const std::string& fin2, const std::string& end) {
    c_ += static_cast<char>(op::puexh);
    const size_t first = c_.size();
    c_ += std::string(16, '\0');
    const std::string names[] = {fin, exc, fin2, end};
    for (int i = 0; i < 4; ++i) {
      if (names[i].empty()) Patch(first + 4 * i, InvalidVal);
      else fix_.push_back({first + 4 * i, first + 16, names[i]});
    }
    return *this;
  }
  Asm& Leave(uint8_t part) { return Raw(Code().Op(op::poexh).U8(part)); }
  std::string Done() {
    for (const auto& f : fix_) Patch(f.field, static_cast<uint32_t>(labels_.at(f.label) - f.end));
    return c_;
  }

 private:
  void Patch(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) c_[at + i] = static_cast<char>(v >> (8 * i));
  }
  struct Fix {
    size_t field, end;
    std::string label;
  };
  std::string c_;
  std::map<std::string, size_t> labels_;
  std::vector<Fix> fix_;
};

struct Fixture {
  ModuleAssembler m;
  uint32_t s32 = m.AddType(btS32);
  uint32_t u8 = m.AddType(btU8);
  uint32_t n = m.AddVar(s32);      // iterations started
  uint32_t trace = m.AddVar(s32);  // digits appended in execution order
  uint32_t flag = m.AddVar(u8);
  // trace := trace * 10 + d
  std::string Mark(int d) const {
    return Code().Op(op::CA).U8(caMul).Var(trace).Const(s32, bytes::S32(10))
        .Op(op::CA).U8(caAdd).Var(trace).Const(s32, bytes::S32(d));
  }
  std::string Fail() const { return Code().Op(op::CA).U8(caDiv).Var(n).Const(s32, bytes::S32(0)); }
  // Loop head: inc(n); leave for "end" once n reaches limit.
  void Head(Asm& a, int limit) const {
    a.Label("head").Raw(Code().Op(op::inc).Var(n));
    a.Raw(Code().Op(op::CO).U8(coLessEqual).Var(flag).Var(n).Const(s32, bytes::S32(limit)));
    a.Jump(op::CNG, "end", Code().Var(flag));
  }
  std::string Run(Asm& a, TPSExec& x) {
    m.SetMain(m.AddProc("!MAIN", a.Raw(Code().Op(op::R)).Done()));
    return Outcome(x, LoadAndRun(x, m.Build()));
  }
};

TEST(LoopJumps, BreakAndContinueLeaveTryStatements) {
  // while n <= 3 do try mark 1; break; mark 9 finally mark 2 end; mark 8
  {
    Fixture f;
    Asm a;
    f.Head(a, 3);
    a.Try("fin", "", "", "after").Raw(f.Mark(1)).Leave(tpLeftByJump + tpBody).Jump(op::G, "end").Raw(f.Mark(9));
    a.Leave(tpBody).Label("fin").Raw(f.Mark(2)).Leave(tpFinally).Label("after").Raw(f.Mark(8)).Jump(op::G, "head");
    a.Label("end").Raw(f.Mark(5));
    TPSExec x;
    EXPECT_EQ(f.Run(a, x), "ok");
    EXPECT_EQ(Show(x, f.trace), "125");
    EXPECT_EQ(Show(x, f.n), "1");
    EXPECT_TRUE(x.FExceptionStack.empty());
  }
  // The same with continue: the finally part runs on every iteration.
  {
    Fixture f;
    Asm a;
    f.Head(a, 3);
    a.Try("fin", "", "", "after").Raw(f.Mark(1)).Leave(tpLeftByJump + tpBody).Jump(op::G, "head").Raw(f.Mark(9));
    a.Leave(tpBody).Label("fin").Raw(f.Mark(2)).Leave(tpFinally).Label("after").Raw(f.Mark(8)).Jump(op::G, "head");
    a.Label("end").Raw(f.Mark(5));
    TPSExec x;
    EXPECT_EQ(f.Run(a, x), "ok");
    EXPECT_EQ(Show(x, f.trace), "1212125");
    EXPECT_EQ(Show(x, f.n), "4");
  }
}

TEST(LoopJumps, NestedTryStatementsRunEachFinallyOnceInnermostFirst) {
  // while .. do try try mark 1; [with a pushed slot] break finally mark 2 end
  //             finally mark 3 end
  Fixture f;
  Asm a;
  f.Head(a, 3);
  a.Try("fin1", "", "", "after1");
  a.Try("fin2", "", "", "after2").Raw(f.Mark(1)).Raw(Code().Op(op::Pt).U32(f.s32));
  // the jump's sequence: the slot, the inner statement, the outer one, the jump
  a.Raw(Code().Op(op::PO)).Leave(tpLeftByJump + tpBody).Leave(tpLeftByJump + tpBody).Jump(op::G, "end");
  a.Raw(Code().Op(op::PO)).Leave(tpBody).Label("fin2").Raw(f.Mark(2)).Leave(tpFinally).Label("after2");
  a.Leave(tpBody).Label("fin1").Raw(f.Mark(3)).Leave(tpFinally).Label("after1").Jump(op::G, "head");
  a.Label("end").Raw(f.Mark(5));
  TPSExec x;
  EXPECT_EQ(f.Run(a, x), "ok");
  EXPECT_EQ(Show(x, f.trace), "1235");
  EXPECT_EQ(x.FStack.Count(), 0u);
}

TEST(LoopJumps, BreakOutOfExceptAndFinallyParts) {
  // try fail except mark 1; break end finally mark 2 end   (try .. except .. finally)
  {
    Fixture f;
    Asm a;
    f.Head(a, 3);
    a.Try("", "exc", "fin", "after").Raw(f.Fail()).Leave(tpBody);
    a.Label("exc").Raw(f.Mark(1)).Leave(tpLeftByJump + tpExcept).Jump(op::G, "end").Leave(tpExcept);
    a.Label("fin").Raw(f.Mark(2)).Leave(tpFinally2).Label("after").Jump(op::G, "head");
    a.Label("end").Raw(f.Mark(5));
    TPSExec x;
    EXPECT_EQ(f.Run(a, x), "ok");
    EXPECT_EQ(Show(x, f.trace), "125");
    EXPECT_EQ(x.ExEx, ErNoError);
  }
  // A break inside a finally part that runs on the normal path leaves the loop.
  {
    Fixture f;
    Asm a;
    f.Head(a, 3);
    a.Try("fin", "", "", "after").Raw(f.Mark(1)).Leave(tpBody);
    a.Label("fin").Raw(f.Mark(2)).Leave(tpLeftByJump + tpFinally).Jump(op::G, "end").Leave(tpFinally);
    a.Label("after").Jump(op::G, "head").Label("end").Raw(f.Mark(5));
    TPSExec x;
    EXPECT_EQ(f.Run(a, x), "ok");
    EXPECT_EQ(Show(x, f.trace), "125");
  }
  // When the finally part runs because of an error, the break does not swallow it.
  {
    Fixture f;
    Asm a;
    f.Head(a, 3);
    a.Try("fin", "", "", "after").Raw(f.Fail()).Leave(tpBody);
    a.Label("fin").Raw(f.Mark(2)).Leave(tpLeftByJump + tpFinally).Jump(op::G, "end").Leave(tpFinally);
    a.Label("after").Jump(op::G, "head").Label("end").Raw(f.Mark(5));
    TPSExec x;
    EXPECT_EQ(f.Run(a, x).substr(0, 14), "divide by Zero");
    EXPECT_EQ(Show(x, f.trace), "2");
  }
}

TEST(LoopJumps, AnErrorInAFinallyPartRunByABreakPropagates) {
  // try while .. do try break finally mark 2; fail end; mark 7 except mark 3 end; mark 4
  Fixture f;
  Asm a;
  a.Try("", "oexc", "", "oafter");
  f.Head(a, 3);
  a.Try("fin", "", "", "after").Leave(tpLeftByJump + tpBody).Jump(op::G, "end").Leave(tpBody);
  a.Label("fin").Raw(f.Mark(2)).Raw(f.Fail()).Leave(tpFinally).Label("after").Jump(op::G, "head");
  a.Label("end").Raw(f.Mark(7)).Leave(tpBody);
  a.Label("oexc").Raw(f.Mark(3)).Leave(tpExcept).Label("oafter").Raw(f.Mark(4));
  TPSExec x;
  EXPECT_EQ(f.Run(a, x), "ok");
  EXPECT_EQ(Show(x, f.trace), "234");
  EXPECT_TRUE(x.FExceptionStack.empty());
}

TEST(LoopJumps, ACaughtErrorEndsAReturnInProgress) {
  // try exit finally fail except mark 3 end; mark 4  (one try .. finally .. except statement)
  Fixture f;
  Asm a;
  a.Try("fin", "exc", "", "after").Raw(Code().Op(op::R)).Leave(tpBody);
  a.Label("fin").Raw(f.Fail()).Leave(tpFinally).Label("exc").Raw(f.Mark(3)).Leave(tpExcept);
  a.Label("after").Raw(f.Mark(4)).Label("end");
  TPSExec x;
  EXPECT_EQ(f.Run(a, x), "ok");
  EXPECT_EQ(Show(x, f.trace), "34");
}

TEST(LoopJumps, AJumpOutWithoutAHandlerIsRefused) {
  Fixture f;
  Asm a;
  a.Leave(tpLeftByJump).Label("end");
  TPSExec x;
  EXPECT_EQ(f.Run(a, x).substr(0, 12), "Out Of Range");
}

}  // namespace
