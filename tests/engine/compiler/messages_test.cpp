// Compiler messages: their texts as the result pane shows them.
#include <gtest/gtest.h>

#include "compiler_fixture.h"

using namespace compiler_test;

TEST(CompilerMessages, ErrorTexts) {
  const char* const texts[] = {
      "Unknown identifier 'p'",
      "Identifier expected",
      "Comment error",
      "String error",
      "Char error",
      "Syntax error",
      "Unexpected end of file",
      "Semicolon (';') expected",
      "'BEGIN' expected",
      "period ('.') expected",
      "Duplicate identifier 'p'",
      "colon (':') expected",
      "Unknown type 'p'",
      "Closing parenthesis expected",
      "Type mismatch",
      "Internal error (p)",
      "Assignment expected",
      "'THEN' expected",
      "'DO' expected",
      "No result",
      "opening parenthesis ('(')expected",
      "comma (',') expected",
      "'TO' expected",
      "is ('=') expected",
      "'OF' expected",
      "Closing square bracket (']') expected",
      "Variable Expected",
      "String Expected",
      "'END' expected",
      "Label 'p' not set",
      "Not in a loop",
      "Invalid jump",
      "Opening square brackets ('[') expected",
      "Write-only property",
      "Read-only property",
      "Class type expected",
      "p",
      "Divide by Zero",
      "Math Error",
      "Unsatisfied Forward p",
      "Forward Parameter Mismatch",
      "Invalid number of parameters",
      "Attributes not closed",
      "Unknown error",
      "Unknown error",
  };
  for (size_t kind = 0; kind < std::size(texts); ++kind) {
    TPSPascalCompilerError e(static_cast<uint8_t>(kind));
    e.FParam = "p";
    EXPECT_EQ(e.ShortMessageToString(), texts[kind]) << kind;
  }
  EXPECT_EQ(ecUnClosedAttributes, 42);
}

TEST(CompilerMessages, WarningAndHintTexts) {
  const struct {
    bool hint;
    uint8_t kind;
    const char* text;
  } cases[] = {
      {false, ewCalculationAlwaysEvaluatesTo, "Calculation always evaluates to p"},
      {false, ewIsNotNeeded, "p is not needed"},
      {false, ewAbstractClass, "Abstract Class Construction"},
      {false, ewCustomWarning, "p"},
      {false, 4, "Unknown warning"},
      {true, ehVariableNotUsed, "Variable 'p' never used"},
      {true, ehFunctionNotUsed, "Function 'p' never used"},
      {true, ehCustomHint, "p"},
      {true, 3, "Unknown hint"},
  };
  for (const auto& tc : cases) {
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
