// Compiler messages: their texts as the result pane shows them.
#include <gtest/gtest.h>

#include "ScriptRunner.h"
#include "compiler_fixture.h"

using namespace compiler_test;

// The first message of scripts that make a message happen. Most messages are made to happen by
// the tests of the feature that gives them (declarations, expressions, statements, constants);
// these are the ones no other test reaches.
TEST(CompilerMessages, ScriptsThatGiveThem) {
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"begin PrintS(#65a); end.", "[Error] (1:14): Char error"},
      {"var c: Char; begin c := #9x; end.", "[Error] (1:25): Char error"},
  };
  for (const auto& c : cases) {
    scriptrunner::ScriptOptions compileOnly;
    compileOnly.run = false;
    const auto r = scriptrunner::RunScript(c.script, compileOnly);
    ASSERT_FALSE(r.messages.empty()) << c.script;
    EXPECT_EQ(r.messages[0], c.message) << c.script;
  }
}

// Messages no script can give here (they belong to classes and properties, which this system
// does not register, to unused functions, which the compiler does not report, to hosts, or to
// faults of the compiler itself) and kinds beyond the known ones:
// their texts as a host that makes them would print them.
TEST(CompilerMessages, TextsOfMessagesNoScriptGives) {
  const struct {
    uint8_t kind;
    const char* text;
  } errors[] = {
      {ecInternalError, "Internal error (p)"},
      {ecOpenBlockExpected, "Opening square brackets ('[') expected"},
      {ecWriteOnlyProperty, "Write-only property"},
      {ecReadOnlyProperty, "Read-only property"},
      {ecMathError, "Math Error"},
      {ecCustomError, "p"},
      {ecUnClosedAttributes + 1, "Unknown error"},
      {255, "Unknown error"},
  };
  for (const auto& tc : errors) {
    TPSPascalCompilerError e(tc.kind);
    e.FParam = "p";
    EXPECT_EQ(e.ShortMessageToString(), tc.text) << int{tc.kind};
    EXPECT_EQ(e.ErrorType(), "Error");
  }
  const struct {
    bool hint;
    uint8_t kind;
    const char* text;
  } others[] = {
      {false, ewAbstractClass, "Abstract Class Construction"},
      {false, ewCustomWarning, "p"},
      {false, ewCustomWarning + 1, "Unknown warning"},
      {true, ehFunctionNotUsed, "Function 'p' never used"},
      {true, ehCustomHint, "p"},
      {true, ehCustomHint + 1, "Unknown hint"},
  };
  for (const auto& tc : others) {
    std::unique_ptr<TPSPascalCompilerMessage> m;
    if (tc.hint) m = std::make_unique<TPSPascalCompilerHint>(tc.kind);
    else m = std::make_unique<TPSPascalCompilerWarning>(tc.kind);
    m->FParam = "p";
    EXPECT_EQ(m->ShortMessageToString(), tc.text);
    EXPECT_EQ(m->ErrorType(), tc.hint ? "Hint" : "Warning");
  }
}

TEST(CompilerMessages, FullLines) {
  TPSPascalCompiler c;
  c.Compile("program P;\r\n  begin");
  TPSPascalCompilerMessage* m = c.MakeError("", ecUnknownIdentifier, "x");
  EXPECT_EQ(m->MessageToString(), "[Error] (2:8): Unknown identifier 'x'");
  EXPECT_EQ(m->Pos(), 19u);  // the end of the text
  m->SetCustomPos(4, 3, 5);
  EXPECT_EQ(m->MessageToString(), "[Error] (3:5): Unknown identifier 'x'");
  EXPECT_EQ(c.MakeError("", ecUnknownIdentifier, "")->ShortMessageToString(), "Unknown identifier ''");
  EXPECT_EQ(c.MakeHint("", ehVariableNotUsed, "I")->MessageToString(), "[Hint] (2:8): Variable 'I' never used");
  EXPECT_EQ(c.MakeWarning("Unit1", ewIsNotNeeded, "True")->MessageToString(), "[Warning] Unit1(2:8): True is not needed");
  EXPECT_EQ(c.GetMsgCount(), 5u);
  EXPECT_EQ(c.GetMsg(0)->ErrorType(), "Error");
  EXPECT_EQ(c.GetMsg(5), nullptr);
  // A new compile starts with an empty list.
  c.Compile("begin end.");
  EXPECT_EQ(c.GetMsgCount(), 0u);
}
