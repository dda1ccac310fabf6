// Constant declarations: the value and type of each expression, and every failure with its
// message and position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "codepage.h"
#include "compiler_fixture.h"

using namespace compiler_test;

namespace {

// "Type:value" of a constant, e.g. "S32:3", "String:'ab'", "Boolean:1".
std::string Render(const TIfRVariant& v) {
  // Reads only the union member that matches the base type; a missing type gives "null" and an
  // unlisted base type gives "bt" followed by its number.
  const TPSType* t = v.FType;
  if (!t) return "null";
  char buf[64];
  switch (t->FBaseType) {
    case btU8: return "U8:" + std::to_string(v.tu8);
    case btS8: return "S8:" + std::to_string(v.tS8);
    case btU16: return "U16:" + std::to_string(v.tu16);
    case btS16: return "S16:" + std::to_string(v.ts16);
    case btU32: return "U32:" + std::to_string(v.tu32);
    case btS32: return "S32:" + std::to_string(v.ts32);
    case btS64: return "S64:" + std::to_string(v.ts64);
    case btCurrency: return "Currency:" + std::to_string(v.tcurrency);
    // The Char goes through unsigned char, so bytes of 128 or more print as 128 to 255 and not as
    // negative numbers.
    case btChar: return "Char:" + std::to_string(static_cast<unsigned char>(v.tchar));
    case btWideChar: return "WideChar:" + std::to_string(static_cast<unsigned>(v.twidechar));
    case btString: return "String:'" + v.tstring + "'";
    case btUnicodeString: return "UnicodeString:'" + codepage::Utf16ToUtf8(v.tunistring) + "'";
    case btSingle: std::snprintf(buf, sizeof buf, "Single:%g", static_cast<double>(v.tsingle)); return buf;
    case btDouble: std::snprintf(buf, sizeof buf, "Double:%g", v.tdouble); return buf;
    case btExtended: std::snprintf(buf, sizeof buf, "Extended:%Lg", v.textended); return buf;
    // An enumeration value renders as its type's declared name and its ordinal, e.g. TE:2 for
    // Blue.
    case btEnum: return t->FOriginalName + ":" + std::to_string(v.tu32);
    default: return "bt" + std::to_string(t->FBaseType);
  }
}

// Compiles "const C = <expr>;" (after an optional prefix of declarations) and returns the
// rendered value of C, or the compiler messages.
std::string ConstResult(const std::string& expr, const std::string& prefix = "") {
  TPSPascalCompiler c;
  std::string value;
  // The hook records C's value during the compile; when Compile fails, the compiler messages are
  // returned instead, and "missing" means no constant named C was found.
  c.OnBeforeOutput = [&](TPSPascalCompiler& comp) {
    TPSConstant* k = nullptr;
    // If several constants are named C, the last one found is kept.
    for (uint32_t i = 0; i < comp.GetConstCount(); ++i)
      if (comp.GetConst(i)->FName == "C") k = comp.GetConst(i);
    value = k ? Render(*k->FValue) : "missing";
    return true;
  };
  const bool ok = c.Compile(prefix + "const C = " + expr + ";\nbegin end.");
  return ok ? value : Messages(c);
}

}  // namespace

// Integer literals take the first of S32, U32 and S64 that holds them: 2147483647 stays S32,
// 2147483648 is U32, 4294967296 is S64, and a literal beyond 64 bits ends as S32:0. Negating a U32
// keeps it U32 and wraps: -(2147483648) is 2^32 - 2147483648 = 2147483648.
TEST(CompilerConstants, ValuesAndTypes) {
  // Arithmetic wraps in the operand's type instead of failing: 2147483647 + 1 gives -2147483648,
  // and Byte(200) + 100 is 300 - 256 = 44. div truncates toward zero (-7 div 2 = -3), mod takes
  // the dividend's sign (-7 mod 2 = -1), and / on integers divides like div (10 / 4 = 2).
  const struct {
    const char* expr;
    // Shifts work on the unsigned bits: (-2) shr 1 is $7FFFFFFF = 2147483647, while -2 shr 1
    // negates 2 shr 1 = 1 and so gives -1. 5 shl 33 gives 10, the same as 5 shl 1.
    const char* expected;
  } cases[] = {
      // Literals and their types.
      {"5", "S32:5"},
      {"-5", "S32:-5"},
      {"2147483647", "S32:2147483647"},
      {"2147483648", "U32:2147483648"},
      {"$FFFFFFFF", "U32:4294967295"},
      {"4294967296", "S64:4294967296"},
      {"99999999999999999999", "S32:0"},
      {"$10000000000000000", "S32:0"},
      {"-(2147483648)", "U32:2147483648"},
      {"1.5", "Extended:1.5"},
      {"1.", "Extended:1"},
      {"3.14e-2", "Extended:0.0314"},
      {"1e5000", "Extended:inf"},
      {"1e-5000", "Extended:0"},
      {"'It''s'", "String:'It's'"},
      {"'A'", "Char:65"},
      {"''", "String:''"},
      {"#65", "Char:65"},
      {"#$41", "Char:65"},
      {"'a'#13#10'b'", "String:'a\r\nb'"},
      {"#8364", "WideChar:8364"},
      {"'x'#8364", "UnicodeString:'x\xE2\x82\xAC'"},
      // Operators, precedence and associativity.
      {"1 + 2 * 3", "S32:7"},
      {"(1 + 2) * 3", "S32:9"},
      {"-2 * 3", "S32:-6"},
      {"-2 + 3", "S32:1"},
      {"10 - 4 - 3", "S32:3"},
      {"10 / 4", "S32:2"},
      {"-7 div 2", "S32:-3"},
      {"-7 mod 2", "S32:-1"},
      {"7 mod -2", "S32:1"},
      {"not 0", "S32:-1"},
      {"6 and 3", "S32:2"},
      {"6 or 3", "S32:7"},
      {"6 xor 3", "S32:5"},
      {"1 shl 4", "S32:16"},
      {"5 shl 33", "S32:10"},
      {"(-2) shr 1", "S32:2147483647"},
      {"-2 shr 1", "S32:-1"},  // minus applies to the whole term
      {"2147483647 + 1", "S32:-2147483648"},
      {"$FFFFFFFF + 1", "U32:0"},
      {"Int64(1) shl 40", "S64:1099511627776"},
      {"9223372036854775807 + 1", "S64:-9223372036854775808"},
      {"(-9223372036854775807 - 1) div -1", "S64:-9223372036854775808"},
      {"(-2147483647 - 1) div -1", "S32:-2147483648"},
      // Mixed integer and real: the integer becomes the real's type.
      {"1 + 2.5", "Extended:3.5"},
      {"2.5 + 1", "Extended:3.5"},
      {"7.0 / 0", "Extended:inf"},
      {"1.5 * 2", "Extended:3"},
      // Casts, Chr and Ord.
      {"Byte(200) + 100", "U8:44"},
      {"-(Byte(1))", "U8:255"},
      {"not Byte(5)", "U8:250"},
      {"ShortInt(-128) shr 1", "S8:-64"},
      {"Word(-1)", "U16:65535"},
      {"SmallInt(Byte(255))", "S16:255"},
      {"LongInt(ShortInt(-1))", "S32:-1"},
      {"Int64(-1)", "S64:-1"},
      {"Int64(Cardinal(-1))", "S64:4294967295"},
      {"Chr(65)", "Char:65"},
      {"Ord('A')", "U32:65"},
      {"Ord('A') + 1", "U32:66"},
      // Strings, characters and comparisons.
      {"'abc' + 'def'", "String:'abcdef'"},
      {"'a' + 'b'", "String:'ab'"},
      {"'a' + #8364", "String:'a\xE2\x82\xAC'"},  // a Char on the left makes 8-bit text
      {"1 = 1", "Boolean:1"},
      {"1 <> 1", "Boolean:0"},
      {"2 > 1.5", "Boolean:1"},
      {"Cardinal(-1) > 1", "Boolean:1"},
      {"-1 > 1", "Boolean:0"},
      {"'a' = 'a'", "Boolean:1"},
      {"'ab' <> 'a'", "Boolean:1"},
      {"True and False", "Boolean:0"},
      {"True or False", "Boolean:1"},
      {"True = True", "Boolean:1"},
  };
  // SCOPED_TRACE names the expression in any failure; each case compiles on its own, so one error
  // cannot affect the next case.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.expr);
    EXPECT_EQ(ConstResult(t.expr), t.expected);
  }
}

TEST(CompilerConstants, NamedConstantsAndEnumerations) {
  const std::string prefix = "type TE = (Red, Green, Blue);\nconst A = 1; S = 'x';\n";
  // A = 1, so A * 2 + 1 = 3; Blue is the third enumeration value, so its ordinal is 2.
  EXPECT_EQ(ConstResult("A * 2 + 1", prefix), "S32:3");
  EXPECT_EQ(ConstResult("Blue", prefix), "TE:2");
  EXPECT_EQ(ConstResult("Red = Red", prefix), "Boolean:1");
  EXPECT_EQ(ConstResult("S + S", prefix), "String:'xx'");
  // Without a host registration MB_OK is unknown; column 11 is where the expression starts, after
  // the 10 characters of "const C = ".
  EXPECT_EQ(ConstResult("MB_OK", ""), "[Error] (1:11): Unknown identifier 'MB_OK'\n");
  // Host constants are constants like any other.
  TPSPascalCompiler c;
  std::string value;
  // The constants registered in OnUses can be used in the script's constant expression.
  c.OnUses = [](TPSPascalCompiler& comp, const tbtString&) {
    comp.AddConstantN("MB_OK", "LongWord")->SetUInt(0);
    comp.AddConstantN("MB_ICONINFORMATION", "LongWord")->SetUInt(64);
    return true;
  };
  c.OnBeforeOutput = [&](TPSPascalCompiler& comp) {
    value = Render(*comp.GetConstant("C")->FValue);
    return true;
  };
  ASSERT_TRUE(c.Compile("const C = MB_OK or MB_ICONINFORMATION; begin end.")) << Messages(c);
  // 0 or 64 is 64, and or on two LongWord constants keeps the type U32.
  EXPECT_EQ(value, "U32:64");
}

// Positions are line:column, and a failing operation is reported where the expression ends: in
// "const C = 7 div 0;" the semicolon is at column 18.
TEST(CompilerConstants, Errors) {
  const struct {
    const char* script;
    const char* messages;
  } cases[] = {
      {"const C = 7 div 0;", "[Error] (1:18): Divide by Zero\n"},
      {"const C = 7 mod (2 - 2) + 1;", "[Error] (1:28): Divide by Zero\n"},
      {"const C = 'a' < 'b';", "[Error] (1:20): Type mismatch\n"},
      {"const C = 'a' + 1;", "[Error] (1:18): Type mismatch\n"},
      {"const C = 1.5 mod 2;", "[Error] (1:20): Type mismatch\n"},
      {"const C = not True;", "[Error] (1:19): Type mismatch\n"},
      {"const C = -True;", "[Error] (1:16): Type mismatch\n"},
      {"const C = Ord(True);", "[Error] (1:20): Type mismatch\n"},
      {"const C = Byte(True);", "[Error] (1:21): Type mismatch\n"},
      {"const C = Double(5);", "[Error] (1:20): Type mismatch\n"},
      {"const C = WideChar('a');", "[Error] (1:24): Type mismatch\n"},
      // A syntax error after a failing operation wins: the whole expression is read first.
      {"const C = 1 div 0 + ;", "[Error] (1:21): Syntax error\n"},
      {"const C = 'abc' 'def';", "[Error] (1:17): Syntax error\n"},
      {"const C = +1;", "[Error] (1:11): Syntax error\n"},
      {"const C = (1 + 2;", "[Error] (1:17): Closing parenthesis expected\n"},
      {"const C = Undefined;", "[Error] (1:11): Unknown identifier 'Undefined'\n"},
      {"const C = Integer;", "[Error] (1:11): Unknown identifier 'Integer'\n"},
      {"const C = Chr 65;", "[Error] (1:15): opening parenthesis ('(')expected\n"},
      {"const C: Integer = 1;", "[Error] (1:8): is ('=') expected\n"},
      {"const C = 1 2;", "[Error] (1:13): Semicolon (';') expected\n"},
      {"const C = 1; C = 2;", "[Error] (1:14): Duplicate identifier 'C'\n"},
      {"var v: Integer; const V = 1;", "[Error] (1:23): Duplicate identifier 'V'\n"},
      {"const Result = 1;", "[Error] (1:7): Duplicate identifier 'Result'\n"},
      {"procedure P; begin end; const P = 1;", "[Error] (1:31): Duplicate identifier 'P'\n"},
      {"procedure P; const C = 1; begin end;", "[Error] (1:14): 'BEGIN' expected\n"},
      {"const C = 'abc", "[Error] (1:11): String error\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.script);
    TPSPascalCompiler c;
    EXPECT_FALSE(c.Compile(std::string(t.script) + "\nbegin end."));
    EXPECT_EQ(Messages(c), t.messages);
  }
}

TEST(CompilerConstants, TypesAreNotNamesOfConstants) {
  // Constant declarations do not check type names.
  TPSPascalCompiler c;
  EXPECT_TRUE(c.Compile("const Byte = 1; begin end.")) << Messages(c);
}

TEST(CompilerConstants, HugeAndDeepExpressionsEndWithAResult) {
  std::string sum = "1";
  // A flat sum of 20001 terms folds to its value, so length alone does not reach a limit.
  for (int i = 0; i < 20000; ++i) sum += " + 1";
  EXPECT_EQ(ConstResult(sum), "S32:20001");
  // 5000 nested parentheses end in a nesting error message; a chain of 5000 unary minus signs
  // nests in the same way, because each sign applies to everything after it.
  std::string deep(5000, '(');
  deep += "1" + std::string(5000, ')');
  EXPECT_EQ(ConstResult(deep), "[Error] (1:268): Constant expression nested too deeply\n");
  std::string minus(5000, '-');
  EXPECT_NE(ConstResult(minus + "1").find("nested too deeply"), std::string::npos);
}
