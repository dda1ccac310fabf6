// The compile pipeline as a host sees it: programs that compile to modules (checked byte for
// byte), programs that fail with messages, and what registrations put into the module.
#include <gtest/gtest.h>

#include "compiler_fixture.h"

using namespace compiler_test;

TEST(CompilerModule, EmptyProgramBytes) {
  TPSPascalCompiler c;
  ASSERT_TRUE(c.Compile("begin end."));
  EXPECT_EQ(c.GetMsgCount(), 0u);
  EXPECT_EQ(Output(c), EmptyModule());

  // The program header changes nothing; neither does what follows the final period.
  ASSERT_TRUE(c.Compile("program Melodrift;\r\nbegin\r\nend.\r\nanything \"at all"));
  EXPECT_EQ(Output(c), EmptyModule());
  ASSERT_TRUE(c.Compile("Begin ;; END."));
  EXPECT_EQ(Output(c), EmptyModule());
}

TEST(CompilerModule, TopLevelErrors) {
  const struct {
    const char* script;
    const char* messages;
  } cases[] = {
      {"", "[Error] (1:1): Unexpected end of file\n"},
      {"program P;\r\n", "[Error] (2:1): Unexpected end of file\n"},
      {"begin", "[Error] (1:6): Unexpected end of file\n"},
      {"program; begin end.", "[Error] (1:8): Identifier expected\n"},
      {"program P begin end.", "[Error] (1:11): Semicolon (';') expected\n"},
      {"begin end", "[Error] (1:10): period ('.') expected\n"},
      {"begin end;", "[Error] (1:10): period ('.') expected\n"},
      {"program P; program Q; begin end.", "[Error] (1:12): 'BEGIN' expected\n"},
      {"unit U; begin end.", "[Error] (1:1): 'BEGIN' expected\n"},
      {"end.", "[Error] (1:1): 'BEGIN' expected\n"},
      {"x", "[Error] (1:1): 'BEGIN' expected\n"},
      // A lexical error is reported once, without a further end-of-file error.
      {"program P;\r\n{ never closed", "[Error] (2:1): Comment error\n"},
      {"begin 'abc\r\nend.", "[Error] (1:7): String error\n"},
      {"\x80", "[Error] (1:1): Syntax error\n"},
  };
  TPSPascalCompiler c;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.script);
    EXPECT_FALSE(c.Compile(tc.script));
    EXPECT_EQ(Messages(c), tc.messages);
    std::string module;
    EXPECT_FALSE(c.GetOutput(module));
  }
}

TEST(CompilerModule, CompilerIsReusableAfterFailure) {
  TPSPascalCompiler c;
  EXPECT_FALSE(c.Compile("begin"));
  EXPECT_TRUE(c.Compile("begin end."));
  EXPECT_EQ(c.GetMsgCount(), 0u);
  EXPECT_EQ(Output(c), EmptyModule());
}

TEST(CompilerModule, RegisteredTypesReachTheModuleOnlyWhenUsed) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    comp.AddTypeS("TUnused", "(A, B)");
    comp.AddType("TUnusedToo", btU8);
    comp.at2ut(comp.AddTypeS("TColor", "(Red, Green, Blue)"));  // 29: named, 0x80
    comp.at2ut(comp.AddType("TPlain", btU8));                  // 30: no name
    TPSType* wide = comp.AddType("TWide", btEnum);              // 31: 257 members do not fit a byte
    static_cast<TPSEnumType*>(wide)->FHighValue = 256;
    comp.at2ut(wide);
    comp.at2ut(comp.AddTypeS("TRec", "record a: Byte; b: array of string; end"));
  }));
  // The record's fields are numbered before it: Byte already is (28), the anonymous array
  // becomes 32 and the record 33.
  std::string expected = Header(34, 1, 0, 0) + StandardTypeRecords();
  expected += U8(btU8 | PSTypeExportFlag) + LStr("TCOLOR") + U32(0);                                 // 29
  expected += U8(btU8) + U32(0);                                                                     // 30
  expected += U8(btU16) + U32(0);                                                                    // 31
  expected += U8(btArray) + U32(18) + U32(0);                                                        // 32
  expected += U8(btRecord | PSTypeExportFlag) + U32(2) + U32(28) + U32(32) + LStr("TREC") + U32(0);  // 33
  const std::string out = Output(c);
  ASSERT_EQ(out.substr(0, expected.size()), expected);
}

TEST(CompilerModule, HostVariablesAndProcedures) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    comp.AddUsedVariableN("pwd", "string");
    comp.AddVariableN("unused", "Integer");
    comp.AddUsedPtrVariableN("ptr", "Byte");
    comp.AddFunction("procedure NeverCalled;");
    // A host function under a built-in name enters the built-in into the module.
    comp.AddNativeFunction("function Copy(S: string; Index, Count: Integer): string;");
  }));
  EXPECT_EQ(Messages(c), "[Hint] (0:0): Variable 'UNUSED' never used\n");
  const std::string out = Output(c);
  std::string expected = Header(29, 2, 3, 0) + StandardTypeRecords();
  expected += U8(pfExportInfo) + U32(0) + U32(1) + LStr("!MAIN") + LStr("-1");
  expected += U8(pfExternal | pfExportInfo) + U8(4) + "COPY" + LStr(std::string("\1\0\0\0", 4));
  expected += U32(18) + U8(vfExported) + LStr("PWD");
  expected += U32(11) + U8(vfExported) + LStr("UNUSED");
  expected += U32(0) + U8(vfExported) + LStr("PTR");  // saved as the untyped pointer
  const uint32_t codeOffset = static_cast<uint32_t>(expected.size());
  expected += U8(Cm_R);
  expected.replace(PSHeaderSize + StandardTypeRecords().size() + 1, 4, U32(codeOffset));
  EXPECT_EQ(out, expected);
}

TEST(CompilerModule, HostRegistrationErrorBecomesMessage) {
  TPSPascalCompiler c;
  EXPECT_FALSE(CompileWith(c, [](TPSPascalCompiler& comp) { comp.AddFunction("function F(a: Nothing): Integer;"); }));
  EXPECT_EQ(Messages(c), "[Error] (1:1): Unable to register function F\n");

  c.OnUses = [](TPSPascalCompiler&, const tbtString&) -> bool { throw std::runtime_error("host failure"); };
  EXPECT_FALSE(c.Compile("begin end."));
  EXPECT_EQ(Messages(c), "[Error] (1:1): host failure\n");

  // A hook that refuses fails the compile with only its own messages.
  c.OnUses = [](TPSPascalCompiler&, const tbtString&) { return false; };
  EXPECT_FALSE(c.Compile("begin end."));
  EXPECT_EQ(c.GetMsgCount(), 0u);
}

TEST(CompilerModule, HooksAroundOutput) {
  TPSPascalCompiler c;
  tbtString checked;
  c.OnExportCheck = [&](TPSPascalCompiler&, TPSInternalProcedure& p, const tbtString& decl) {
    checked += p.FName + ":" + decl;
    return true;
  };
  int cleanups = 0;
  c.OnBeforeCleanup = [&](TPSPascalCompiler&) { ++cleanups; };
  ASSERT_TRUE(c.Compile("begin end."));
  EXPECT_EQ(checked, "!MAIN:0");
  EXPECT_EQ(cleanups, 1);

  c.OnBeforeOutput = [](TPSPascalCompiler&) { return false; };
  EXPECT_FALSE(c.Compile("begin end."));
  EXPECT_EQ(c.GetMsgCount(), 0u);
  EXPECT_EQ(cleanups, 2);
  std::string module;
  EXPECT_FALSE(c.GetOutput(module));
}

TEST(CompilerModule, BadInputEndsInMessages) {
  TPSPascalCompiler c;
  // Every single byte, then pseudo-random byte strings.
  for (int b = 0; b < 256; ++b) {
    c.Compile(std::string(1, static_cast<char>(b)) + " begin end.");
    EXPECT_GT(c.GetMsgCount() + (Output(c).empty() ? 0 : 1), 0u);
  }
  uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const int n = i % 64;
    for (int j = 0; j < n; ++j) {
      seed = seed * 1103515245 + 12345;
      text.push_back(static_cast<char>(seed >> 16));
    }
    const bool ok = c.Compile(text);
    EXPECT_EQ(ok, !Output(c).empty());
    if (!ok) {
      EXPECT_GT(c.GetMsgCount(), 0u);
    }
  }

  // A 10 MB script: a long comment before the program, and a long run of empty statements.
  std::string big = "{" + std::string(5 << 20, 'x') + "}begin" + std::string(5 << 20, ';') + "end.";
  EXPECT_TRUE(c.Compile(big));
  big.back() = ';';
  EXPECT_FALSE(c.Compile(big));
  EXPECT_EQ(c.GetMsgCount(), 1u);
}
