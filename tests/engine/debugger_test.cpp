// The debug executor: reading debug data, mapping bytecode offsets to source positions,
// following the source position while running, stepping and the call-stack text.
#include <gtest/gtest.h>

#include "ModuleAssembler.h"
#include "uPSDebugger.h"

namespace {

// Debug records as the compiler writes them.
struct DebugData {
  std::string s;
  // Each name is followed by '\1', and the whole list ends with '\0'.
  static std::string Names(const std::vector<std::string>& names) {
    std::string r;
    for (const auto& n : names) r += n + '\1';
    return r + '\0';
  }
  // Each record starts with a tag byte: 0 for procedure names, 1 for global variable names, 2 for
  // a procedure's parameters and 3 for its locals, each of the last two followed by the procedure
  // number.
  DebugData& ProcNames(const std::vector<std::string>& n) { return Add('\0' + Names(n)); }
  DebugData& VarNames(const std::vector<std::string>& n) { return Add('\1' + Names(n)); }
  DebugData& Params(uint32_t proc, const std::vector<std::string>& n) { return Add('\2' + bytes::U32(proc) + Names(n)); }
  DebugData& Locals(uint32_t proc, const std::vector<std::string>& n) { return Add('\3' + bytes::U32(proc) + Names(n)); }
  // A mark is tag 4 then 1, followed by five 32-bit values: procedure, bytecode offset, source
  // position, row and column.
  DebugData& Mark(uint32_t proc, uint32_t offset, uint32_t pos, uint32_t row, uint32_t col) {
    return Add(std::string("\4\1", 2) + bytes::U32(proc) + bytes::U32(offset) + bytes::U32(pos) + bytes::U32(row) +
               bytes::U32(col));
  }
  DebugData& Add(const std::string& r) {
    s += r;
    return *this;
  }
};

// main: inc(g); inc(g); P(1, 'x'); inc(g)     P(a, b): SEE; inc(g)
struct Sample {
  ModuleAssembler m;
  uint32_t s32 = m.AddType(btS32);
  uint32_t str = m.AddType(btString);
  uint32_t g = m.AddVar(s32);
  Code inc = Code().Op(op::inc).Var(g);  // 6 bytes
  // Main's marked statements start at offsets 0, 6, 12, 44 and 50. Everything from 12 to 43 (the
  // two argument pushes, the call to P and the pops) forms the single statement marked at 12.
  uint32_t main = m.AddProc("!MAIN", Code(inc).Raw(inc)                                       // 0, 6
                                         .Op(op::P).Const(str, bytes::Str("it's\n"))           // 12
                                         .Op(op::P).Const(s32, bytes::S32(1))                  // 27
                                         .Op(op::C).U32(1).Op(op::PO).Op(op::PO)               // 37
                                         .Raw(inc).Op(op::R));                                 // 44, 50
  // P's statements are the call to SEE at 0, the increment at 5 and the return at 11, matching its
  // three marks.
  uint32_t p = m.AddProc("P", Code().Op(op::C).U32(2).Raw(inc).Op(op::R), "-1 @0 @1");          // 0, 5, 11
  // Procedures are numbered in the order they are added: main 0, P 1 and the host procedure SEE 2.
  // This is why the marks use 0 and 1, and P calls procedure 2.
  uint32_t see = m.AddHostProc("SEE", std::string(1, '\0'));
  // Sets the main procedure during member initialisation, after both procedures exist and before
  // the debug data is built.
  bool mainSet = (m.SetMain(main), true);
  DebugData d = DebugData()
                    .Params(1, {"a", "b"})
                    .Locals(1, {})
                    .Mark(1, 0, 100, 10, 3)
                    .Mark(1, 5, 110, 11, 3)
                    .Mark(1, 11, 120, 12, 1)
                    .Mark(0, 0, 200, 20, 3)
                    .Mark(0, 6, 210, 21, 3)
                    .Mark(0, 12, 220, 22, 3)
                    .Mark(0, 44, 230, 23, 3)
                    .Mark(0, 50, 240, 24, 1)
                    .ProcNames({"", "P", "SEE"})
                    .VarNames({"g"});
};

std::string Translate(const TPSCustomDebugExec& x, uint32_t proc, uint32_t at) {
  // Starts the outputs at 7 so a result of zeros proves the call wrote them.
  uint32_t pos = 7, row = 7, col = 7;
  tbtString fn;
  if (!x.TranslatePositionEx(proc, at, pos, row, col, fn)) return "none";
  return std::to_string(pos) + "@" + std::to_string(row) + ":" + std::to_string(col);
}

TEST(DebugExec, TranslatesBytecodeOffsetsToTheStatementThere) {
  Sample s;
  TPSDebugExec x;
  x.RegisterFunctionName("SEE", [](TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }, nullptr,
                         nullptr);
  ASSERT_TRUE(x.LoadData(s.m.Build()));
  x.LoadDebugData(s.d.s);
  // An offset maps to the last mark at or before it in the same procedure. An offset past every
  // mark keeps the last one. Host and unknown procedures give no position.
  EXPECT_EQ(Translate(x, 0, 6), "210@21:3");    // exactly at a mark
  EXPECT_EQ(Translate(x, 0, 9), "210@21:3");    // inside the statement
  EXPECT_EQ(Translate(x, 0, 99), "240@24:1");   // after the last mark
  EXPECT_EQ(Translate(x, 1, 11), "120@12:1");
  EXPECT_EQ(Translate(x, 2, 0), "none");        // a host procedure
  EXPECT_EQ(Translate(x, 9, 0), "none");
  // Offset 13 falls in the statement marked at 12, so the position is 220.
  EXPECT_EQ(x.TranslatePosition(0, 13), 220u);
  EXPECT_EQ(x.ProcNames().GetItem(1), "P");
  EXPECT_EQ(x.GlobalVarNames().GetItem(0), "g");

  // A procedure with names but no marks answers zeros.
  x.LoadDebugData(DebugData().Params(1, {"a"}).s);
  EXPECT_EQ(Translate(x, 1, 5), "0@0:0");
  // Data of another kind is dropped as a whole; truncated data keeps what was read.
  x.LoadDebugData(std::string("\7") + s.d.s);
  EXPECT_EQ(Translate(x, 0, 6), "none");
  EXPECT_EQ(x.ProcNames().Count(), 0u);
  // Cutting 3 bytes truncates the final variable-name record, while the marks and procedure names
  // read before it remain.
  x.LoadDebugData(s.d.s.substr(0, s.d.s.size() - 3));
  EXPECT_EQ(Translate(x, 0, 6), "210@21:3");
  EXPECT_EQ(x.GlobalVarNames().Count(), 0u);
  // A mark of a procedure that is not in the module ends the loading.
  x.LoadDebugData(DebugData().Mark(0, 0, 1, 1, 1).Mark(5, 0, 2, 2, 2).Mark(0, 6, 3, 3, 3).s);
  EXPECT_EQ(Translate(x, 0, 6), "1@1:1");
}

TEST(DebugExec, FollowsTheSourceLineAndSteps) {
  Sample s;
  TPSDebugExec x;
  x.RegisterFunctionName("SEE", [](TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }, nullptr,
                         nullptr);
  ASSERT_TRUE(x.LoadData(s.m.Build()));
  x.LoadDebugData(s.d.s);
  std::vector<uint32_t> rows;
  // The callback fires each time execution reaches a new marked statement. Its rows follow main
  // into P (10 to 12) and back.
  x.FOnSourceLine = [&](TPSDebugExec&, const tbtString&, uint32_t, uint32_t row, uint32_t) { rows.push_back(row); };
  ASSERT_TRUE(x.RunScript()) << PSErrorToString(x.ExEx, x.ExParam) << " " << x.ExProc << "." << x.ExPos;
  EXPECT_EQ(rows, (std::vector<uint32_t>{20, 21, 22, 10, 11, 12, 23, 24}));

  // Step over from the call's line: the next pause is on the line after it, not inside P.
  rows.clear();
  std::vector<uint32_t> paused;
  // Called at each pause. From the row-22 call statement it steps over P; after 20 pauses it runs
  // freely so a wrong stepping mode cannot loop forever.
  x.FOnIdleCall = [&](TPSDebugExec& e) {
    paused.push_back(e.CurrentRow());
    if (e.CurrentRow() == 22) e.StepOver();
    else if (paused.size() > 20) e.Run();
    else e.StepInto();
  };
  // Stepping before the run starts makes the first statement pause.
  x.StepInto();
  ASSERT_TRUE(x.RunScript());
  // Rows 10 to 12 are absent because stepping over from 22 runs P without pausing.
  EXPECT_EQ(paused, (std::vector<uint32_t>{20, 21, 22, 23, 24}));

  // Debugging off: the position stays where it was.
  x.SetDebugEnabled(false);
  x.FOnIdleCall = nullptr;
  rows.clear();
  ASSERT_TRUE(x.RunScript());
  EXPECT_TRUE(rows.empty());
  // With debugging off, no line callbacks fire and the row stays at 24, where the previous run
  // ended.
  EXPECT_EQ(x.CurrentRow(), 24u);
}

TEST(DebugExec, CallStackShowsEachFrameWithItsParameters) {
  Sample s;
  TPSDebugExec x;
  std::string stack;
  uint32_t count = 0;
  // SEE runs inside P and writes the call-stack text and frame count into the pair passed as its
  // first extra pointer.
  x.RegisterFunctionName("SEE", [](TPSExec* e, TPSExternalProcRec* p, TPSStack*, TPSStack*) {
    auto& out = *static_cast<std::pair<std::string*, uint32_t*>*>(p->FExt1);
    *out.first = static_cast<TPSDebugExec*>(e)->GetCallStack(*out.second);
    return true;
  }, new std::pair<std::string*, uint32_t*>(&stack, &count), nullptr);
  ASSERT_TRUE(x.LoadData(s.m.Build()));
  x.LoadDebugData(s.d.s);
  ASSERT_TRUE(x.RunScript());
  // Frames are listed innermost first, separated by CRLF. String arguments are quoted with the
  // apostrophe doubled and the newline written as #10.
  EXPECT_EQ(stack, "P(a: 1; b: 'it''s'#10)\r\n!MAIN()");
  EXPECT_EQ(count, 2u);
  // The pair was allocated with new at registration; it is freed through the last registered
  // procedure's Ext1.
  delete static_cast<std::pair<std::string*, uint32_t*>*>(x.RegisteredProc(x.RegisteredProcCount() - 1)->Ext1);
}

TEST(DebugExec, ValueText) {
  ModuleAssembler m;
  m.AddType(btS32);
  TPSExec x;
  struct Case {
    uint8_t bt;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {btS32, bytes::S32(-5), "-5"},
      {btDouble, bytes::Double(1.5), " 1.50000000000000E+0000"},
      {btSingle, bytes::Single(-2), "-2.0000000E+0000"},
      {btPointer, std::string(20, '\0'), "Nil"},
      {btSet, std::string(4, '\0'), "[Invalid]"},
  };
  for (const Case& c : cases) {
    TPSTypeRec t(&x, c.bt);
    // The size must be calculated before PSValueToText can read a value of this type.
    t.CalcSize();
    EXPECT_EQ(PSValueToText(c.bytes.data(), &t), c.text) << int(c.bt);
  }
}

}  // namespace
