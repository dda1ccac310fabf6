// Builds compiled-module byte strings for tests, benchmarks and fuzz seeds, so that a module
// reads as a few lines:
//
//   ModuleAssembler m;
//   uint32_t s32 = m.AddType(btS32);
//   uint32_t g = m.AddVar(s32);
//   m.SetMain(m.AddProc("!MAIN", Code().Op(op::A).Var(g).Const(s32, bytes::S32(5)).Op(op::R)));
//   std::string module = m.Build();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uPSBytecode.h"
#include "uPSUtils.h"

// Little-endian pieces of a module.
namespace bytes {
std::string U8(uint8_t v);
std::string U16(uint16_t v);
std::string U32(uint32_t v);
std::string S32(int32_t v);
std::string S64(int64_t v);
std::string Single(float v);
std::string Double(double v);
std::string Extended(long double v);  // the 10 significant bytes
std::string Str(const std::string& s);      // uint32 length + bytes
std::string WStr(const std::u16string& s);  // uint32 length in characters + UTF-16 bytes
}  // namespace bytes

// Instruction codes of the executor by their short names (op::A is CM_A, op::puexh is
// cm_puexh), from the instruction table.
namespace op {
#define PS_ASSEMBLER_MNEMONIC(name, code, mnemonic, ...) mnemonic = code,
enum : uint8_t { PS_INSTRUCTIONS(PS_ASSEMBLER_MNEMONIC) };
#undef PS_ASSEMBLER_MNEMONIC
}  // namespace op

// The code of one procedure: opcodes, raw operands and operand encodings.
class Code {
 public:
  Code& Op(uint8_t opcode) { return Raw(bytes::U8(opcode)); }
  Code& U8(uint8_t v) { return Raw(bytes::U8(v)); }
  Code& U32(uint32_t v) { return Raw(bytes::U32(v)); }
  Code& S32(int32_t v) { return Raw(bytes::S32(v)); }
  Code& Raw(const std::string& b) {
    code_ += b;
    return *this;
  }
  // Operands: a variable; an inline constant (its bytes as the module carries them); a field
  // or element with a constant index; a field or element indexed by a variable.
  Code& Var(uint32_t address) { return U8(okVariable).U32(address); }
  Code& Const(uint32_t type, const std::string& value) { return U8(okConstant).U32(type).Raw(value); }
  Code& Elem(uint32_t address, uint32_t index) { return U8(okElement).U32(address).U32(index); }
  Code& ElemVar(uint32_t address, uint32_t indexAddress) {
    return U8(okElementByVar).U32(address).U32(indexAddress);
  }

  // Operand addresses.
  static uint32_t Global(uint32_t n) { return n; }
  static uint32_t Local(uint32_t n) { return PSAddrStackStart + 1 + n; }  // n-th local of the frame
  static uint32_t Param(uint32_t n) { return PSAddrStackStart - 1 - n; }  // n-th slot below the frame

  size_t size() const { return code_.size(); }
  const std::string& str() const { return code_; }
  operator const std::string&() const { return code_; }

 private:
  std::string code_;
};

class ModuleAssembler {
 public:
  struct AttrValue {
    uint32_t type;
    std::string data;  // as the module carries it, e.g. bytes::U32(7) or bytes::Str("x")
  };
  struct Attr {
    std::string name;
    std::vector<AttrValue> values;
  };

  uint32_t build = 23;
  uint32_t mainProc = InvalidVal;
  // Header counts to write instead of the real ones.
  std::optional<uint32_t> typeCount, procCount, varCount;

  // Types; each returns the new type's number.
  uint32_t AddType(uint8_t baseType, const std::string& exportName = "");
  uint32_t AddRecord(const std::vector<uint32_t>& fieldTypes, const std::string& exportName = "");
  uint32_t AddArray(uint32_t elementType, const std::string& exportName = "");
  uint32_t AddStaticArray(uint32_t elementType, uint32_t count, int32_t low = 0, const std::string& exportName = "");
  uint32_t AddSet(uint32_t bits, const std::string& exportName = "");
  uint32_t AddProcPtr(const std::string& paramInfo, const std::string& exportName = "");
  uint32_t AddClass(const std::string& className, const std::string& exportName = "");
  uint32_t AddInterface(const std::string& guid16, const std::string& exportName = "");
  // A type record written exactly as given (kind byte, payload, name); its attribute block is
  // still added from build 21 on unless withAttributes is false.
  uint32_t AddRawType(const std::string& record, bool withAttributes = true);

  // Procedures; each returns the new procedure's number. Script procedures carry their
  // export name (upper-cased here) and declaration.
  uint32_t AddProc(const std::string& name, const std::string& code, const std::string& decl = "");
  uint32_t AddHostProc(const std::string& name, const std::string& decl = "");
  // Overrides the code range written for a script procedure.
  void SetCodeRange(uint32_t proc, uint32_t offset, uint32_t length);
  void SetMain(uint32_t proc) { mainProc = proc; }

  uint32_t AddVar(uint32_t type, const std::string& exportName = "");

  void AttachToType(uint32_t type, Attr a);
  void AttachToProc(uint32_t proc, Attr a);

  std::string Build() const;

 private:
  struct Type {
    std::string record;
    bool attributesBlock;
    std::vector<Attr> attrs;
  };
  struct Proc {
    bool host;
    std::string name, decl, code;
    std::optional<uint32_t> offset, length;
    std::vector<Attr> attrs;
  };
  struct Var {
    uint32_t type;
    std::string exportName;
  };
  uint32_t PushType(uint8_t baseType, const std::string& payload, const std::string& exportName);
  static std::string AttributeBlock(const std::vector<Attr>& attrs);
  std::string ProcTable(uint32_t codeBase) const;

  std::vector<Type> types_;
  std::vector<Proc> procs_;
  std::vector<Var> vars_;
};

// Host procedure names the sample modules import.
extern const char* const kSampleHostProcs[];
extern const size_t kSampleHostProcCount;
// Well-formed modules covering every kind of type, procedure, variable and attribute value;
// they load into an executor that has registered kSampleHostProcs.
std::vector<std::string> SampleModules();
// A module of n script procedures (each a single return) and a few types and variables.
std::string ManyProcsModule(uint32_t n);
