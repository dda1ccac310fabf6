// Helpers for compiler tests: little-endian byte builders, the module every empty program
// compiles to, and a way to run checks inside a compile (from the uses hook).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "uPSBytecode.h"
#include "uPSCompiler.h"

namespace compiler_test {

inline std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }

inline std::string U32(uint32_t v) {
  std::string s;
  PSPutLE(s, v);
  return s;
}

inline std::string LStr(const std::string& s) { return U32(static_cast<uint32_t>(s.size())) + s; }

// The type table every module starts with: 29 records, numbered 0 to 28.
inline std::string StandardTypeRecords() {
  const uint32_t noAttributes = 0;
  std::string s;
  auto plain = [&](uint8_t bt) { s += U8(bt) + U32(noAttributes); };
  plain(btPointer);        //  0 ___Pointer
  plain(btU32);            //  1 !NotificationVariant, written as btU32
  plain(btVariant);        //  2 Variant
  plain(btPChar);          //  3 PChar
  plain(btCurrency);       //  4 Currency
  plain(btExtended);       //  5 Extended
  plain(btDouble);         //  6 Double
  plain(btSingle);         //  7 Single
  plain(btS64);            //  8 Int64
  plain(btString);         //  9 tbtString
  plain(btU32);            // 10 LongWord
  plain(btS32);            // 11 LongInt
  plain(btS16);            // 12 SmallInt
  plain(btU16);            // 13 Word
  plain(btS8);             // 14 ShortInt
  // 15 AnyMethod: procedural type, export name, mode string "no result, no parameters"
  s += U8(btProcPtr | PSTypeExportFlag) + LStr(std::string(1, '\0')) + LStr("ANYMETHOD") + U32(noAttributes);
  plain(btString);         // 16 AnyString
  plain(btUnicodeString);  // 17 NativeString
  plain(btUnicodeString);  // 18 string
  plain(btString);         // 19 AnsiString
  plain(btUnicodeString);  // 20 UnicodeString
  plain(btWideString);     // 21 WideString
  plain(btWideChar);       // 22 WideChar
  plain(btChar);           // 23 Char
  plain(btU8);             // 24 ByteBool (high value 255)
  plain(btU16);            // 25 WordBool (high value 65535)
  plain(btU32);            // 26 LongBool
  s += U8(btU8 | PSTypeExportFlag) + LStr("BOOLEAN") + U32(noAttributes);  // 27 Boolean
  plain(btU8);             // 28 Byte
  return s;
}

inline std::string Header(uint32_t types, uint32_t procs, uint32_t vars, uint32_t mainProc) {
  return U32(PSValidHeader) + U32(PSCurrentBuildNo) + U32(types) + U32(procs) + U32(vars) + U32(mainProc) + U32(0);
}

// The module of "begin end." with no host registrations.
inline std::string EmptyModule() {
  std::string m = Header(29, 1, 0, 0) + StandardTypeRecords();
  const uint32_t codeOffset = static_cast<uint32_t>(m.size()) + 1 + 4 + 4 + 4 + 5 + 4 + 2;
  m += U8(pfExportInfo) + U32(codeOffset) + U32(1) + LStr("!MAIN") + LStr("-1");
  m += U8(Cm_R);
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
