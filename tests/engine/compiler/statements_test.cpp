// Statement lists, try statements, exit, the end of the program text and the debug data the
// compiler writes beside the module.
#include <gtest/gtest.h>

#include "compiler_fixture.h"
#include "uPSBytecode.h"
#include "uPSDebugger.h"

using namespace compiler_test;

namespace {

struct Case {
  std::string script;
  std::string messages;  // empty: compiles
};

TEST(Statements, StructureAndItsErrors) {
  const Case cases[] = {
      {"begin ; ; end.", ""},
      {"begin begin end; begin ; end end.", ""},
      {"begin exit; exit end.", ""},
      // Nothing after the final period is read, not even a broken token.
      {"begin end. {", ""},
      {"begin end.'abc", ""},
      {"begin end. garbage (", ""},
      {"begin try except end; try finally end; try except finally end; try finally except end end.", ""},
      {"begin try end end.", "[Error] (1:11): Identifier expected\n"},
      {"begin try finally end", "[Error] (1:22): Unexpected end of file\n"},
      {"begin try except finally except end end.", "[Error] (1:26): 'END' expected\n"},
      {"begin break end.", "[Error] (1:7): Not in a loop\n"},
      {"begin else end.", "[Error] (1:7): Identifier expected\n"},
      {"begin until end.", "[Error] (1:7): Identifier expected\n"},
      {"begin finally end.", "[Error] (1:7): 'END' expected\n"},
      {"begin end end.", "[Error] (1:11): period ('.') expected\n"},
      {"begin begin end.", "[Error] (1:16): Identifier expected\n"},
  };
  for (const Case& c : cases) {
    TPSPascalCompiler comp;
    const bool ok = comp.Compile(c.script);
    EXPECT_EQ(Messages(comp), c.messages) << c.script;
    EXPECT_EQ(ok, c.messages.empty()) << c.script;
  }
}

TEST(Statements, DeepNestingIsRefusedNotOverflowed) {
  std::string s;
  for (int i = 0; i < 200000; ++i) s += "begin ";
  TPSPascalCompiler comp;
  EXPECT_FALSE(comp.Compile(s));
  EXPECT_NE(Messages(comp).find("Statements nested too deeply"), std::string::npos);
  std::string t = "begin ";
  for (int i = 0; i < 100000; ++i) t += "try ";
  EXPECT_FALSE(comp.Compile(t));
  EXPECT_NE(Messages(comp).find("Statements nested too deeply"), std::string::npos);
}

// The main procedure's code of a compiled module.
std::string MainCode(const TPSPascalCompiler& c) {
  const std::string m = Output(c);
  const std::string empty = EmptyModule();
  const size_t table = empty.size() - 1 - (1 + 4 + 4 + 4 + 5 + 4 + 2);
  uint32_t offset = 0, length = 0;
  std::memcpy(&offset, m.data() + table + 1, 4);
  std::memcpy(&length, m.data() + table + 5, 4);
  return m.substr(offset, length);
}

TEST(Statements, TryShapesLayOutTheirParts) {
  TPSPascalCompiler c;
  ASSERT_TRUE(c.Compile("begin try exit finally exit except end end."));
  const std::string none = U32(InvalidVal);
  // guarded part: Cm_R, cm_poexh (3 bytes), finally at 3: Cm_R, cm_poexh, except at 6:
  // cm_poexh, end at 8.
  EXPECT_EQ(MainCode(c), U8(cm_puexh) + U32(3) + U32(6) + none + U32(8) + U8(Cm_R) + U8(cm_poexh) + U8(tpBody) +
                             U8(Cm_R) + U8(cm_poexh) + U8(tpFinally) + U8(cm_poexh) + U8(tpExcept) + U8(Cm_R));
  ASSERT_TRUE(c.Compile("begin try except finally end end."));
  EXPECT_EQ(MainCode(c), U8(cm_puexh) + none + U32(2) + U32(4) + U32(6) + U8(cm_poexh) + U8(tpBody) + U8(cm_poexh) +
                             U8(tpExcept) + U8(cm_poexh) + U8(tpFinally2) + U8(Cm_R));
}

TEST(Statements, DebugDataMarksStatementsAndNames) {
  TPSPascalCompiler c;
  ASSERT_TRUE(c.Compile("begin\r\n  exit;\r\n  try\r\n  exit\r\n  finally end\r\nend."));
  std::string d;
  ASSERT_TRUE(c.GetDebugOutput(d));
  auto mark = [](uint32_t offset, uint32_t pos, uint32_t row, uint32_t col) {
    return U8(4) + U8(1) + U32(0) + U32(offset) + U32(pos) + U32(row) + U32(col);
  };
  // exit at 0, the exit inside the try at 18 (after Cm_R and the 17-byte cm_puexh), the final
  // end at 23; then the procedure names (the main one is empty) and no variables.
  EXPECT_EQ(d, mark(0, 9, 2, 3) + mark(18, 25, 4, 3) + mark(23, 46, 6, 1) + U8(0) + U8(1) + U8(0) + U8(1) + U8(0));

  // Loaded into the debug executor: the exit's position is found again.
  TPSDebugExec x;
  ASSERT_TRUE(x.LoadData(Output(c)));
  x.LoadDebugData(d);
  uint32_t pos = 0, row = 0, col = 0;
  tbtString fn;
  ASSERT_TRUE(x.TranslatePositionEx(0, 19, pos, row, col, fn));
  EXPECT_EQ(row, 4u);
  EXPECT_EQ(col, 3u);
}

}  // namespace
