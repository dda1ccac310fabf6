// The host functions that stand in for built-ins taking any string kind are called with what
// those built-ins accept: single characters and 8-bit strings arrive as UTF-16 text, and the
// result fits the slot the call site gave (a character slot gets the first character).
#include <gtest/gtest.h>

#include "HostLibrary.h"
#include "ModuleAssembler.h"
#include "uPSRuntime.h"

namespace {

struct Arg {
  uint32_t type;
  std::string bytes;
};

// Pushes the arguments (last first) and the result pointer, calls, pops: as compiled code does.
Code CallCode(uint32_t proc, const std::vector<Arg>& args, uint32_t result) {
  Code c;
  uint32_t local = 0;
  for (size_t i = args.size(); i-- > 0; ++local)
    c.Op(op::Pt).U32(args[i].type).Op(op::A).Var(Code::Local(local)).Const(args[i].type, args[i].bytes);
  c.Op(op::PV).Var(result).Op(op::C).U32(proc).Op(op::PO);
  for (size_t i = 0; i < args.size(); ++i) c.Op(op::PO);
  return c;
}

TEST(ShadowBridge, CharactersAndAnsiStringsReachStringParameters) {
  ModuleAssembler m;
  const uint32_t s32 = m.AddType(btS32), chr = m.AddType(btChar), wch = m.AddType(btWideChar);
  const uint32_t str = m.AddType(btString), ustr = m.AddType(btUnicodeString);
  const uint32_t pos = m.AddHostProc("POS", std::string("\1\0\0", 3));
  const uint32_t copy = m.AddHostProc("COPY", std::string("\1\0\0\0", 4));
  const uint32_t trim = m.AddHostProc("TRIM", std::string("\1\0", 2));
  const uint32_t gPos = m.AddVar(s32), gPosW = m.AddVar(s32), gCopy = m.AddVar(chr), gCopyW = m.AddVar(wch);
  const uint32_t gTrim = m.AddVar(str), gCopyS = m.AddVar(ustr);
  Code main;
  main.Raw(CallCode(pos, {{chr, "n"}, {str, bytes::Str("banana")}}, gPos));
  main.Raw(CallCode(pos, {{wch, bytes::U16(u'\u00e9')}, {ustr, bytes::WStr(u"caf\u00e9")}}, gPosW));
  main.Raw(CallCode(copy, {{chr, "c"}, {s32, bytes::S32(1)}, {s32, bytes::S32(1)}}, gCopy));
  main.Raw(CallCode(copy, {{wch, bytes::U16(u'\u0416')}, {s32, bytes::S32(1)}, {s32, bytes::S32(1)}}, gCopyW));
  main.Raw(CallCode(copy, {{chr, "x"}, {s32, bytes::S32(1)}, {s32, bytes::S32(1)}}, gCopyS));
  main.Raw(CallCode(trim, {{str, bytes::Str("  caf\xe9 \t")}}, gTrim));
  m.SetMain(m.AddProc("!MAIN", main.Op(op::R)));

  TPSExec x;
  x.RegisterNativeFunction(&hostlib::PosPS, "Pos");
  x.RegisterNativeFunction(&hostlib::CopyPS, "Copy");
  x.RegisterNativeFunction(&hostlib::TrimPS, "Trim");
  ASSERT_TRUE(x.LoadData(m.Build())) << PSErrorToString(x.ExEx, x.ExParam);
  ASSERT_TRUE(x.RunScript()) << PSErrorToString(x.ExEx, x.ExParam);
  auto value = [&](uint32_t n) { return TPSStack::ItemValue(x.GetVarNo(n)); };
  auto type = [&](uint32_t n) { return TPSStack::ItemType(x.GetVarNo(n)); };
  EXPECT_EQ(PSGetInt(value(gPos), type(gPos)), 3);
  EXPECT_EQ(PSGetInt(value(gPosW), type(gPosW)), 4);
  EXPECT_EQ(PSRead<char>(value(gCopy)), 'c');
  EXPECT_EQ(PSRead<char16_t>(value(gCopyW)), u'\u0416');
  EXPECT_EQ(PSGetUnicodeString(value(gCopyS), type(gCopyS)), u"x");
  EXPECT_EQ(PSGetAnsiString(value(gTrim), type(gTrim)), "caf\xe9");
}

}  // namespace
