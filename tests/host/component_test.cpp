// The script component: compile, load, run, host declarations and its error readers.
#include <gtest/gtest.h>

#include "HostLibrary.h"
#include "uPSComponent.h"

namespace {

int32_t Twice(int32_t n) { return 2 * n; }

std::vector<std::u16string> Lines(std::initializer_list<const char16_t*> lines) {
  return std::vector<std::u16string>(lines.begin(), lines.end());
}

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
    constants = c.GetConstCount() - before;
  };
  s.OnCompile = [&](TPSScript& sender) {
    ++compiles;
    const uint32_t before = sender.Comp().GetRegProcCount();
    EXPECT_TRUE(RegisterHostFunctions(sender));
    regProcs = sender.Comp().GetRegProcCount() - before;
    // Constants keep their values.
    const TPSConstant* k = sender.Comp().GetConstant("MB_SYSTEMMODAL");
    ASSERT_TRUE(k && k->FValue);
    EXPECT_EQ(k->FValue->ts32, 4096);
  };
  s.SetScript(Lines({u"program t;", u"begin", u"end."}));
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
  EXPECT_EQ(HostFunctionHeaders().size(), 47u);
  EXPECT_EQ(HostFunctionHeaders()[11].back(), ')');  // listFiles' header has no final semicolon
  EXPECT_FALSE(s.GetCompiled().empty());
}

TEST(Component, DeclarationsOutsideACompileAreRefused) {
  TPSScript s;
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
