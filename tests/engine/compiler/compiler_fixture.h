// Helpers for compiler tests: little-endian byte builders, the module every empty program
// compiles to, and a way to run checks inside a compile (from the uses hook).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "uPSCompiler.h"

namespace compiler_test {

inline std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }

inline std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

inline std::string LStr(const std::string& s) { return U32(static_cast<uint32_t>(s.size())) + s; }

// The type table every module starts with: 29 records, numbered 0 to 28.
inline std::string StandardTypeRecords() {
  const uint32_t noAttributes = 0;
  std::string s;
  auto plain = [&](uint8_t bt) { s += U8(bt) + U32(noAttributes); };
  plain(13);  //  0 ___Pointer
  plain(5);   //  1 !NotificationVariant, written as btU32
  plain(16);  //  2 Variant
  plain(14);  //  3 PChar
  plain(24);  //  4 Currency
  plain(9);   //  5 Extended
  plain(8);   //  6 Double
  plain(7);   //  7 Single
  plain(17);  //  8 Int64
  plain(10);  //  9 tbtString
  plain(5);   // 10 LongWord
  plain(6);   // 11 LongInt
  plain(4);   // 12 SmallInt
  plain(3);   // 13 Word
  plain(2);   // 14 ShortInt
  // 15 AnyMethod: procedural type, export name, mode string "no result, no parameters"
  s += U8(21 | 0x80) + LStr(std::string(1, '\0')) + LStr("ANYMETHOD") + U32(noAttributes);
  plain(10);  // 16 AnyString
  plain(28);  // 17 NativeString
  plain(28);  // 18 string
  plain(10);  // 19 AnsiString
  plain(28);  // 20 UnicodeString
  plain(19);  // 21 WideString
  plain(20);  // 22 WideChar
  plain(18);  // 23 Char
  plain(1);   // 24 ByteBool (high value 255)
  plain(3);   // 25 WordBool (high value 65535)
  plain(5);   // 26 LongBool
  s += U8(1 | 0x80) + LStr("BOOLEAN") + U32(noAttributes);  // 27 Boolean
  plain(1);   // 28 Byte
  return s;
}

inline std::string Header(uint32_t types, uint32_t procs, uint32_t vars, uint32_t mainProc) {
  return "IFPS" + U32(23) + U32(types) + U32(procs) + U32(vars) + U32(mainProc) + U32(0);
}

// The module of "begin end." with no host registrations.
inline std::string EmptyModule() {
  std::string m = Header(29, 1, 0, 0) + StandardTypeRecords();
  const uint32_t codeOffset = static_cast<uint32_t>(m.size()) + 1 + 4 + 4 + 4 + 5 + 4 + 2;
  m += U8(2) + U32(codeOffset) + U32(1) + LStr("!MAIN") + LStr("-1");
  m += U8(9);  // return
  return m;
}

// Compiles script; fn runs inside the compile, after the standard declarations.
inline bool CompileWith(TPSPascalCompiler& c, const std::function<void(TPSPascalCompiler&)>& fn,
                        const std::string& script = "begin end.") {
  c.OnUses = [&fn](TPSPascalCompiler& comp, const tbtString&) {
    fn(comp);
    return true;
  };
  return c.Compile(script);
}

inline std::string Output(const TPSPascalCompiler& c) {
  std::string s;
  c.GetOutput(s);
  return s;
}

inline std::string Messages(const TPSPascalCompiler& c) {
  std::string s;
  for (uint32_t i = 0; i < c.GetMsgCount(); ++i) s += c.GetMsg(i)->MessageToString() + "\n";
  return s;
}

}  // namespace compiler_test
