// The script component: compile, load, run, host declarations and its error readers.
#include <gtest/gtest.h>

#include "HostLibrary.h"
#include "codepage.h"
#include "uPSComponent.h"

namespace {

int32_t Twice(int32_t n) { return 2 * n; }

std::vector<std::u16string> Lines(std::initializer_list<const char16_t*> lines) {
  return std::vector<std::u16string>(lines.begin(), lines.end());
}

// Renders every compiler message, for failure output and exact comparisons.
std::vector<std::string> Messages(const TPSScript& s) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < s.GetCompMsgCount(); ++i) out.push_back(s.CompilerErrorToStr(i));
  return out;
}

TEST(Component, DeclaresTheHostLibraryInEveryCompile) {
  TPSScript s;
  int imports = 0, compiles = 0;
  uint32_t regProcs = 0, constants = 0;
  s.OnCompImport = [&](TPSScript& sender, TPSPascalCompiler& c) {
    ++imports;
    EXPECT_EQ(compiles, imports - 1);  // OnCompImport comes first
    EXPECT_TRUE(sender.CanAdd());
    const uint32_t before = c.GetConstCount();
    RegisterHostConstants(c);
    // Counted by difference, so constants present before the import do not count.
    constants = c.GetConstCount() - before;
  };
  s.OnCompile = [&](TPSScript& sender) {
    ++compiles;
    // Registered procedures are counted the same way, before and after.
    const uint32_t before = sender.Comp().GetRegProcCount();
    EXPECT_TRUE(RegisterHostFunctions(sender));
    regProcs = sender.Comp().GetRegProcCount() - before;
    // Constants keep their values.
    const TPSConstant* k = sender.Comp().GetConstant("MB_SYSTEMMODAL");
    ASSERT_TRUE(k && k->FValue);
    EXPECT_EQ(k->FValue->ts32, 4096);
  };
  s.SetScript(Lines({u"program t;", u"begin", u"end."}));
  // Two rounds check that each Compile calls OnCompImport and then OnCompile again, declaring the
  // same 18 constants and 47 functions each time. CanAdd is false once a compile succeeds.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(s.Compile()) << testing::PrintToString(Messages(s));
    EXPECT_EQ(imports, round);
    EXPECT_EQ(compiles, round);
    EXPECT_EQ(constants, 18u);
    EXPECT_EQ(regProcs, 47u);
    EXPECT_FALSE(s.CanAdd());
    // Execute twice after one compile.
    EXPECT_TRUE(s.Execute());
    EXPECT_TRUE(s.Execute());
    EXPECT_EQ(s.GetExecErrorCode(), ErNoError);
  }
  // One header for each of the 47 registered host functions.
  EXPECT_EQ(HostFunctionHeaders().size(), 47u);
  EXPECT_EQ(HostFunctionHeaders()[11].back(), ')');  // listFiles' header has no final semicolon
  EXPECT_FALSE(s.GetCompiled().empty());
}

TEST(Component, DeclarationsOutsideACompileAreRefused) {
  TPSScript s;
  // No compile is in progress, so every declaration is refused with false.
  EXPECT_FALSE(s.AddFunction(&Twice, "function Twice(n: Integer): Integer;"));
  EXPECT_FALSE(s.AddRegisteredVariable("V", "Integer"));
  EXPECT_FALSE(s.AddRegisteredPTRVariable("P", "Integer"));
  EXPECT_FALSE(s.Running());
  try {
    s.Stop();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not running");
  }
  try {
    s.GetCompiled();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Script is not compiled");
  }
  try {
    s.SetPointerToData("NOPE", nullptr, nullptr);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to find variable");
  }
  EXPECT_FALSE(s.Execute());  // nothing loaded
}

TEST(Component, ABadHeaderBecomesACompilerMessage) {
  TPSScript s;
  bool added = true;
  s.OnCompile = [&](TPSScript& sender) {
    EXPECT_TRUE(sender.AddFunction(&Twice, "function Twice(n: Integer): Integer;"));
    // The nameless header ends OnCompile before the assignment, so added keeps its initial true
    // and the compile fails with one message.
    added = sender.AddFunction(&Twice, "function (n: Integer): Integer;");
  };
  s.SetScript(Lines({u"program t;", u"begin", u"end."}));
  EXPECT_FALSE(s.Compile());
  EXPECT_TRUE(added);  // never returned: the error ended the declarations
  ASSERT_EQ(s.GetCompMsgCount(), 1u);
  EXPECT_TRUE(s.CompMsgIsError(0));
  EXPECT_NE(s.CompilerErrorToStr(0).find("Unable to register function"), std::string::npos) << s.CompilerErrorToStr(0);
  EXPECT_TRUE(s.CanAdd());  // stays set after a failed compile
}

}  // namespace

namespace {

// Methods bound to this instance through AddMethod. Print converts the script's UTF-16 text to
// UTF-8 before recording it.
struct Recorder {
  std::vector<std::string> lines;
  void Print(const std::u16string& s) { lines.push_back(codepage::Utf16ToUtf8(s)); }
  void PrintI(int32_t i) { lines.push_back(std::to_string(i)); }
  int32_t Add(int32_t a, int32_t b) { return a + b; }
};

// Lets TryNested, called from inside a running script, try to start the same script again; the
// exception text lands in gNested.
TPSScript* gRunning = nullptr;
std::string gNested;
void TryNested() {
  try {
    gRunning->Execute();
    gNested = "no error";
  } catch (const std::runtime_error& e) {
    gNested = e.what();
  }
}

TEST(Component, RunsScriptsCallingHostFunctionsAndMethods) {
  TPSScript s;
  Recorder rec;
  s.OnCompile = [&](TPSScript& sender) {
    EXPECT_TRUE(sender.AddMethod(&rec, &Recorder::Print, "procedure Print(s: string);"));
    EXPECT_TRUE(sender.AddMethod(&rec, &Recorder::PrintI, "procedure PrintI(i: Integer);"));
    EXPECT_TRUE(sender.AddMethod(&rec, &Recorder::Add, "function Add(a, b: Integer): Integer;"));
    EXPECT_TRUE(sender.AddFunction(&TryNested, "procedure TryNested;"));
    EXPECT_TRUE(sender.AddFunction(&Twice, "function Twice(n: Integer): Integer;"));
    EXPECT_TRUE(sender.AddRegisteredVariable("Total", "Integer"));
  };
  s.SetScript(Lines({u"program t;", u"var g: Integer;", u"function Triple(n: Integer): Integer;", u"begin",
                     u"  Result := 3 * n;", u"end;", u"begin", u"  g := Add(g, Twice(1));",
                     u"  Print(IfThenPS(g));", u"  TryNested;", u"  Total := Total + g;", u"end."}));
  // IfThenPS is not declared: the compile fails with a message and nothing is loaded.
  EXPECT_FALSE(s.Compile());
  ASSERT_EQ(Messages(s).size(), 1u);
  // The message gives row 9 and column 9, where IfThenPS starts inside "  Print(IfThenPS(g));".
  EXPECT_EQ(Messages(s)[0], "[Error] (9:9): Unknown identifier 'IfThenPS'");

  auto lines = s.Script();
  // Index 8 is the ninth line, the one holding the undeclared call.
  lines[8] = u"  PrintI(g);";
  s.SetScript(lines);
  ASSERT_TRUE(s.Compile()) << testing::PrintToString(Messages(s)) << s.GetExecErrorString();
  gRunning = &s;
  // The globals keep the first run's values in the second run.
  EXPECT_TRUE(s.Execute());
  EXPECT_TRUE(s.Execute());
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(gNested, "Script engine already running");
  // The variable declared as "Total" is found by its upper-cased name.
  void* g = s.GetVariable("TOTAL");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(PSGetInt(TPSStack::ItemValue(g), TPSStack::ItemType(g)), 6);  // 2 + 4
  EXPECT_EQ(s.GetVariable("NOPE"), nullptr);
  // An exported script function runs on its own.
  EXPECT_EQ(s.ExecuteFunction({PSVariant::FromInt(5)}, "Triple").AsInt64(), 15);
  gRunning = nullptr;
}

// The thrown text becomes the script's exec error parameter.
int32_t Boom(int32_t) { throw std::runtime_error("native failure"); }

TEST(Component, RunTimeErrorsAreDescribed) {
  TPSScript s;
  s.OnCompile = [](TPSScript& sender) { sender.AddFunction(&Boom, "function Boom(n: Integer): Integer;"); };
  s.SetScript(Lines({u"program t;", u"var i: Integer;", u"begin", u"  i := 1;", u"  i := Boom(i);", u"end."}));
  ASSERT_TRUE(s.Compile()) << testing::PrintToString(Messages(s));
  EXPECT_FALSE(s.Execute());
  EXPECT_EQ(s.GetExecErrorCode(), erException);
  EXPECT_EQ(s.GetExecErrorParam(), "native failure");
  EXPECT_EQ(s.GetExecErrorString(), "Exception: native failure");
  EXPECT_EQ(s.GetExecErrorProcNo(), 0u);
  EXPECT_GT(s.GetExecErrorByteCodePosition(), 0u);
  // The debug data maps the failure to the statement "i := Boom(i)".
  EXPECT_EQ(s.GetExecErrorRow(), 5u);
  EXPECT_EQ(s.GetExecErrorCol(), 3u);
  // Lines of 10, 15, 5 and 9 bytes plus four CR LF pairs come to 47, and two blanks put the
  // statement at offset 49.
  EXPECT_EQ(s.GetExecErrorPosition(), 49u);
  EXPECT_FALSE(s.Running());
  // The debug data maps the error to the statement: row 5, column 3, after four lines and
  // their CR LF breaks.
  EXPECT_EQ(s.GetExecErrorRow(), 5u);
  EXPECT_EQ(s.GetExecErrorCol(), 3u);
  EXPECT_EQ(s.GetExecErrorPosition(), 49u);
  // Without debug information no position is known.
  s.SetUseDebugInfo(false);
  ASSERT_TRUE(s.Compile());
  EXPECT_FALSE(s.Execute());
  EXPECT_EQ(s.GetExecErrorString(), "Exception: native failure");
  EXPECT_EQ(s.GetExecErrorPosition(), 0u);
  EXPECT_EQ(s.GetExecErrorRow(), 0u);
}

}  // namespace

namespace {

TEST(Component, OnlyUnitSystemIsKnown) {
  TPSScript s;
  s.SetScript(Lines({u"program t;", u"uses SysUtils;", u"begin", u"end."}));
  EXPECT_FALSE(s.Compile());
  ASSERT_GE(s.GetCompMsgCount(), 1u);
  EXPECT_TRUE(s.CompMsgIsError(0));
  // The message names the unknown unit in upper case.
  EXPECT_NE(s.CompilerErrorToStr(0).find("SYSUTILS"), std::string::npos) << s.CompilerErrorToStr(0);
}

}  // namespace
