// What the compiler writes and the executor reads: the module header's constants, the flags of
// the module's tables, the instruction set (one table: opcode value, name, operand shape and
// disassembly text), the sub-codes that instructions carry, the encoded size of values by base
// type, and the one byte reader and integer writer that every side uses.
//
// Adding an instruction is one edit: a row of PS_INSTRUCTIONS. The opcode enum, the
// instruction table (and with it `drift disasm` and the decoders that walk code by the table)
// and the test module assembler's mnemonics are generated from it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "uPSUtils.h"

static_assert(std::endian::native == std::endian::little, "the module format is little-endian, read in place");

// ---------------------------------------------------------------------------------------
// Module header and table flags

constexpr uint32_t PSValidHeader = 0x53504649;  // "IFPS"
constexpr uint32_t PSLowBuildSupport = 12;
constexpr uint32_t PSCurrentBuildNo = 23;
constexpr uint32_t PSHeaderSize = 28;
// Type records carry an attribute block from this build on.
constexpr uint32_t PSAttributesBuild = 21;

// The kind byte of a type record: the base type code in bits 0-6, PSTypeExportFlag when an
// export name follows the payload.
constexpr uint8_t PSTypeBaseMask = 0x7F;
constexpr uint8_t PSTypeExportFlag = 0x80;
// Longest export name or declaration the loader accepts; longest class name, procedure-type
// description and host-procedure name.
constexpr uint32_t PSMaxLongString = 0x40000000;
constexpr uint32_t PSMaxShortString = 255;
// Largest bit count of a set type; largest element count of a static array.
constexpr uint32_t PSMaxSetBits = 256;
constexpr uint32_t PSMaxStaticArrayCount = 0x1FFFFFFF;

// The flags byte that starts a procedure record.
enum TPSProcFlag : uint8_t {
  pfExternal = 1,    // a host procedure (clear: a script procedure)
  pfExportInfo = 2,  // script procedure: export name and declaration follow; host: a declaration
  pfAttributes = 4,  // an attribute block follows the record
};
// The flags byte of a global variable record.
enum TPSVarFlag : uint8_t { vfExported = 1 };

// ---------------------------------------------------------------------------------------
// Operands and sub-codes

// The kind byte that starts an operand; a uint32 parameter follows it.
enum TPSOperandKind : uint8_t {
  okVariable = 0,      // parameter: an address
  okConstant = 1,      // parameter: a type number; the constant's encoded bytes follow
  okElement = 2,       // parameter: address of a record or array; a uint32 field or element index follows
  okElementByVar = 3,  // the same, followed by the address of the variable holding the index
};

// The operator byte of CM_CA (and of the Variant operations behind it).
enum TPSCalcOp : uint8_t {
  caAdd = 0, caSub = 1, caMul = 2, caDiv = 3, caMod = 4, caShl = 5, caShr = 6, caAnd = 7, caOr = 8, caXor = 9,
  caAs = 10,
};
constexpr uint8_t PSCalcOpCount = 11;

// The comparison byte of CM_CO.
enum TPSCompareOp : uint8_t {
  coGreaterEqual = 0, coLessEqual = 1, coGreater = 2, coLess = 3, coNotEqual = 4, coEqual = 5, coIn = 6, coIs = 7,
};
constexpr uint8_t PSCompareOpCount = 8;

// The sub-code of cm_poexh: which part of a try statement ends.
enum TPSTryPart : uint8_t { tpBody = 0, tpFinally = 1, tpExcept = 2, tpFinally2 = 3 };
// Added to a sub-code when break or continue leaves that part of a try statement: the part
// closes as at its end, and leaving the statement resumes after the instruction.
constexpr uint8_t tpLeftByJump = 4;

// The fields of cm_puexh, in order: where each part starts (relative to the end of the
// fields; InvalidVal for a part the statement does not have) and where the statement ends.
enum TPSHandlerField : uint8_t { hfFinally = 0, hfExcept = 1, hfFinally2 = 2, hfEnd = 3 };
constexpr uint8_t PSHandlerFieldCount = 4;

// Operator text of a CM_CA operator or CM_CO comparison; null for a byte that is none.
inline const char* PSCalcOpName(uint8_t op) {
  static constexpr const char* names[PSCalcOpCount] = {"+", "-", "*", "/", "mod", "shl", "shr", "and", "or", "xor", "as"};
  return op < PSCalcOpCount ? names[op] : nullptr;
}
inline const char* PSCompareOpName(uint8_t op) {
  static constexpr const char* names[PSCompareOpCount] = {">=", "<=", ">", "<", "<>", "=", "in", "is"};
  return op < PSCompareOpCount ? names[op] : nullptr;
}

// ---------------------------------------------------------------------------------------
// The instruction set

// One field of an instruction, after its opcode byte, in the order the bytes come.
enum TPSField : uint8_t {
  fdNone = 0,
  fdSrc,        // operand read following pointers
  fdDest,       // operand read following pointers; a constant is refused (erInvalidOpcodeParameter)
  fdRaw,        // operand read without following pointers
  fdRawVar,     // operand read without following pointers; a constant is refused
  fdPtrVar,     // operand read without following pointers; must be a btPointer variable
  fdCalcOp,     // uint8 TPSCalcOp
  fdCompareOp,  // uint8 TPSCompareOp
  fdInvert,     // uint8: non-zero inverts
  fdTryPart,    // uint8 TPSTryPart, plus tpLeftByJump when a jump leaves the part
  fdProcNo,     // uint32 procedure number
  fdTypeNo,     // uint32 type number
  fdJump,       // int32 displacement from the position after it
  fdJumpEnd,    // int32 displacement from the end of the instruction
  fdHandler,    // PSHandlerFieldCount x uint32, see TPSHandlerField
};

constexpr bool PSFieldIsOperand(TPSField f) { return f >= fdSrc && f <= fdPtrVar; }
// Whether an operand field follows pointer variables to their targets.
constexpr bool PSFieldFollowsPointers(TPSField f) { return f == fdSrc || f == fdDest; }
// Whether an operand field refuses a constant (kind okConstant).
constexpr bool PSFieldRefusesConstant(TPSField f) { return f == fdDest || f == fdRawVar || f == fdPtrVar; }

// The instructions: X(name, code, mnemonic, disassembly, fields...). The disassembly text
// puts field n (1-based) where %n stands; the mnemonic is the test assembler's short name.
#define PS_INSTRUCTIONS(X)                                                                                    \
  /* dest := src by the assignment rules */                                                                  \
  X(CM_A, 0, A, "%1 := %2", fdDest, fdSrc)                                                                    \
  /* dest := dest op src */                                                                                   \
  X(CM_CA, 1, CA, "%2 %1= %3", fdCalcOp, fdDest, fdSrc)                                                       \
  /* push a new item of src's type holding a copy of src */                                                   \
  X(CM_P, 2, P, "%1", fdSrc)                                                                                  \
  /* push a pointer to v */                                                                                   \
  X(CM_PV, 3, PV, "%1", fdDest)                                                                               \
  /* pop the top item */                                                                                      \
  X(CM_PO, 4, PO, "")                                                                                         \
  /* call a procedure */                                                                                      \
  X(Cm_C, 5, C, "%1", fdProcNo)                                                                               \
  /* jump */                                                                                                  \
  X(Cm_G, 6, G, "%1", fdJump)                                                                                 \
  /* jump when v <> 0 */                                                                                      \
  X(Cm_CG, 7, CG, "%1 if %2", fdJumpEnd, fdSrc)                                                               \
  /* jump when v = 0 */                                                                                       \
  X(Cm_CNG, 8, CNG, "%1 unless %2", fdJumpEnd, fdSrc)                                                         \
  /* return */                                                                                                \
  X(Cm_R, 9, R, "")                                                                                           \
  /* never executed (erInvalidOpcode) */                                                                      \
  X(Cm_ST, 10, ST, "")                                                                                        \
  /* push a new item of a type */                                                                             \
  X(Cm_Pt, 11, Pt, "%1", fdTypeNo)                                                                            \
  /* dest := left comparison right */                                                                         \
  X(CM_CO, 12, CO, "%2 := %3 %1 %4", fdCompareOp, fdDest, fdSrc, fdSrc)                                       \
  /* call through a procedure pointer */                                                                      \
  X(Cm_cv, 13, cv, "%1", fdSrc)                                                                               \
  /* point d at s */                                                                                          \
  X(cm_sp, 14, sp, "%1 -> %2", fdPtrVar, fdRawVar)                                                            \
  /* Boolean not in place */                                                                                  \
  X(cm_bn, 15, bn, "%1", fdSrc)                                                                               \
  /* arithmetic negation in place */                                                                          \
  X(cm_vm, 16, vm, "%1", fdSrc)                                                                               \
  /* set the jump flag from v, inverted when the byte is non-zero */                                          \
  X(cm_sf, 17, sf, "%1 %2", fdSrc, fdInvert)                                                                  \
  /* jump when the jump flag is set */                                                                        \
  X(cm_fg, 18, fg, "%1", fdJump)                                                                              \
  /* push a try handler */                                                                                    \
  X(cm_puexh, 19, puexh, "%1", fdHandler)                                                                     \
  /* end of a try-statement part */                                                                           \
  X(cm_poexh, 20, poexh, "%1", fdTryPart)                                                                     \
  /* bitwise not in place */                                                                                  \
  X(cm_in, 21, in, "%1", fdSrc)                                                                               \
  /* make d own a copy of s */                                                                                \
  X(cm_spc, 22, spc, "%1 -> %2", fdPtrVar, fdRaw)                                                             \
  /* v := v + 1 */                                                                                            \
  X(cm_inc, 23, inc, "%1", fdDest)                                                                            \
  /* v := v - 1 */                                                                                            \
  X(cm_dec, 24, dec, "%1", fdDest)                                                                            \
  /* pop, then jump */                                                                                        \
  X(Cm_PG, 25, PG, "%1", fdJump)                                                                              \
  /* pop two, then jump */                                                                                    \
  X(Cm_P2G, 26, P2G, "%1", fdJump)                                                                            \
  /* nothing */                                                                                               \
  X(cm_nop, 255, nop, "")

#define PS_OPCODE_ENUM(name, code, ...) name = code,
enum TPSOpcode : uint8_t { PS_INSTRUCTIONS(PS_OPCODE_ENUM) };
#undef PS_OPCODE_ENUM

constexpr size_t PSMaxInstructionFields = 4;

struct TPSInstructionInfo {
  TPSOpcode Code;
  const char* Name;
  const char* Disasm;
  std::array<TPSField, PSMaxInstructionFields> Fields;  // fdNone after the last

  constexpr size_t FieldCount() const {
    size_t n = 0;
    while (n < Fields.size() && Fields[n] != fdNone) ++n;
    return n;
  }
};

#define PS_INSTRUCTION_ROW(name, code, mnemonic, disasm, ...) \
  TPSInstructionInfo{name, #name, disasm, std::array<TPSField, PSMaxInstructionFields>{__VA_ARGS__}},
inline constexpr TPSInstructionInfo PSInstructionTable[] = {PS_INSTRUCTIONS(PS_INSTRUCTION_ROW)};
#undef PS_INSTRUCTION_ROW

namespace psbytecode_detail {
// Row of each opcode byte in PSInstructionTable; -1 for a byte that is no opcode.
inline constexpr std::array<int16_t, 256> kRowOf = [] {
  std::array<int16_t, 256> rows{};
  rows.fill(-1);
  for (size_t i = 0; i < std::size(PSInstructionTable); ++i) rows[PSInstructionTable[i].Code] = static_cast<int16_t>(i);
  return rows;
}();
}  // namespace psbytecode_detail

// The instruction with that opcode byte; null for a byte that is no opcode.
constexpr const TPSInstructionInfo* PSInstruction(uint8_t op) {
  const int16_t row = psbytecode_detail::kRowOf[op];
  return row < 0 ? nullptr : &PSInstructionTable[row];
}
// The opcode's name (CM_A, Cm_C, ...); null for a byte that is no opcode.
constexpr const char* PSOpcodeName(uint8_t op) {
  const TPSInstructionInfo* i = PSInstruction(op);
  return i ? i->Name : nullptr;
}

// ---------------------------------------------------------------------------------------
// Encoded values by base type (inline constants of okConstant operands, attribute values)

enum TPSValueEncoding : uint8_t {
  veNone = 0,  // no encoded form: refused (erInvalidType)
  veFixed,     // PSEncodedSize bytes
  veSet,       // the set type's byte size
  veAnsi,      // uint32 length, then that many bytes
  veWide,      // uint32 length in characters, then twice as many bytes (UTF-16)
  veProcNo,    // uint32 procedure number
};

struct TPSBaseTypeInfo {
  const char* Name;  // as `drift disasm` prints it
  TPSValueEncoding Encoding;
  uint8_t Size;  // bytes of a veFixed or veProcNo value
};

// By base type code btReturnAddress (0) .. btUnicodeString (28).
inline constexpr TPSBaseTypeInfo PSBaseTypeTable[] = {
    {"ReturnAddress", veNone, 0},    {"U8", veFixed, 1},         {"S8", veFixed, 1},
    {"U16", veFixed, 2},             {"S16", veFixed, 2},        {"U32", veFixed, 4},
    {"S32", veFixed, 4},             {"Single", veFixed, 4},     {"Double", veFixed, 8},
    {"Extended", veFixed, 10},       {"String", veAnsi, 0},      {"Record", veNone, 0},
    {"Array", veNone, 0},            {"Pointer", veNone, 0},     {"PChar", veAnsi, 0},
    {"ResourcePointer", veNone, 0},  {"Variant", veNone, 0},     {"S64", veFixed, 8},
    {"Char", veFixed, 1},            {"WideString", veWide, 0},  {"WideChar", veFixed, 2},
    {"ProcPtr", veProcNo, 4},        {"StaticArray", veNone, 0}, {"Set", veSet, 0},
    {"Currency", veFixed, 8},        {"Class", veNone, 0},       {"Interface", veNone, 0},
    {"NotificationVariant", veNone, 0}, {"UnicodeString", veWide, 0},
};
static_assert(std::size(PSBaseTypeTable) == btUnicodeString + 1);

constexpr const TPSBaseTypeInfo* PSBaseTypeInfo(uint8_t bt) {
  return bt < std::size(PSBaseTypeTable) ? &PSBaseTypeTable[bt] : nullptr;
}
constexpr TPSValueEncoding PSEncodingOf(uint8_t bt) { return bt < std::size(PSBaseTypeTable) ? PSBaseTypeTable[bt].Encoding : veNone; }
// Bytes of a fixed-size encoded value (veFixed, veProcNo); 0 for every other base type.
constexpr uint32_t PSEncodedSize(uint8_t bt) { return bt < std::size(PSBaseTypeTable) ? PSBaseTypeTable[bt].Size : 0; }
// The base type's name; "?" for a code that is none.
constexpr const char* PSBaseTypeName(uint8_t bt) { return bt < std::size(PSBaseTypeTable) ? PSBaseTypeTable[bt].Name : "?"; }

// ---------------------------------------------------------------------------------------
// Reading and writing

// A bounded little-endian reader over a byte span: every read checks the bytes left and
// fails (false, nothing consumed) when they are too few.
class TPSByteReader {
 public:
  TPSByteReader() = default;
  explicit TPSByteReader(std::span<const uint8_t> data, size_t pos = 0) : d_(data), pos_(pos <= data.size() ? pos : data.size()) {}
  explicit TPSByteReader(std::string_view s)
      : TPSByteReader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size())) {}

  size_t Pos() const { return pos_; }
  size_t Size() const { return d_.size(); }
  size_t Left() const { return d_.size() - pos_; }
  bool AtEnd() const { return pos_ >= d_.size(); }
  std::span<const uint8_t> Data() const { return d_; }
  // Moves to an offset within the data; false (position unchanged) beyond its end.
  bool Seek(size_t pos) {
    if (pos > d_.size()) return false;
    pos_ = pos;
    return true;
  }

  // A trivially copyable value of sizeof(T) bytes, as laid out in the data.
  template <typename T>
  bool Read(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    return Copy(&v, sizeof(T));
  }
  bool U8(uint8_t& v) { return Read(v); }
  bool U16(uint16_t& v) { return Read(v); }
  bool U32(uint32_t& v) { return Read(v); }
  bool S32(int32_t& v) { return Read(v); }
  // n bytes copied to out.
  bool Copy(void* out, size_t n) {
    if (Left() < n) return false;
    if (n) std::memcpy(out, d_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  // n bytes in place.
  bool Bytes(size_t n, std::span<const uint8_t>& out) {
    if (Left() < n) return false;
    out = d_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  // n bytes as a string; nothing is allocated unless the data holds them.
  bool Str(size_t n, std::string& out) {
    if (Left() < n) return false;
    out.assign(reinterpret_cast<const char*>(d_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  bool Skip(size_t n) {
    if (Left() < n) return false;
    pos_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> d_;
  size_t pos_ = 0;
};

// Appends an integer (or the bytes of any trivially copyable value of up to 8 bytes) in the
// module's little-endian order.
template <typename T>
inline void PSPutLE(std::string& out, T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}
// Overwrites sizeof(T) bytes at `at` (which must lie within out) with v.
template <typename T>
inline void PSPatchLE(std::string& out, size_t at, T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(out.data() + at, &v, sizeof(T));
}

// ---------------------------------------------------------------------------------------
// Decoding by the table

// One field of a decoded instruction. Operands: Kind and Param, Index for okElement and
// okElementByVar, Value (the constant's encoded bytes) for okConstant. Numbers (sub-codes,
// procedure and type numbers): Param. Jumps: Param holds the displacement and Target the
// position it leads to. Handlers: Handler holds the four uint32 and Target the position they
// are relative to.
struct TPSDecodedField {
  TPSField Field = fdNone;
  uint8_t Kind = 0;
  uint32_t Param = 0;
  uint32_t Index = 0;
  std::span<const uint8_t> Value;
  uint64_t Target = 0;
  std::array<uint32_t, PSHandlerFieldCount> Handler{};
};

struct TPSDecodedInstruction {
  const TPSInstructionInfo* Info = nullptr;  // null: the byte is no opcode
  size_t Start = 0;                          // offset of the opcode byte
  size_t End = 0;                            // offset after the last field
  std::array<TPSDecodedField, PSMaxInstructionFields> Fields{};
};

enum TPSDecodeResult : uint8_t {
  drOk = 0,
  drUnknownOpcode,  // the byte is no opcode (consumed)
  drTruncated,      // fewer bytes than a field needs
  drBadOperand,     // an operand kind byte other than 0-3
  drBadConstant,    // a constant of an unknown type or of a type without encoded form
};

// Decodes the instruction at the reader's position and moves past it. constantType tells the
// base type of type number n (0xFF when there is none) and, for a set, its byte size (through
// setBytes); it is asked only for okConstant operands.
template <typename ConstantType>
TPSDecodeResult PSDecodeInstruction(TPSByteReader& r, TPSDecodedInstruction& out, ConstantType&& constantType) {
  out = TPSDecodedInstruction{};
  out.Start = r.Pos();
  uint8_t op;
  if (!r.U8(op)) return drTruncated;
  out.Info = PSInstruction(op);
  if (!out.Info) {
    out.End = r.Pos();
    return drUnknownOpcode;
  }
  for (size_t i = 0; i < out.Info->FieldCount(); ++i) {
    TPSDecodedField& f = out.Fields[i];
    f.Field = out.Info->Fields[i];
    if (PSFieldIsOperand(f.Field)) {
      if (!r.U8(f.Kind) || !r.U32(f.Param)) return drTruncated;
      switch (f.Kind) {
        case okVariable: break;
        case okConstant: {
          uint32_t setBytes = 0;
          const uint8_t bt = constantType(f.Param, setBytes);
          size_t n = 0;
          switch (PSEncodingOf(bt)) {
            case veFixed: case veProcNo: n = PSEncodedSize(bt); break;
            case veSet: n = setBytes; break;
            case veAnsi: case veWide: {
              uint32_t len;
              if (!r.U32(len)) return drTruncated;
              n = size_t{len} * (PSEncodingOf(bt) == veWide ? 2 : 1);
              break;
            }
            case veNone: return drBadConstant;
          }
          if (!r.Bytes(n, f.Value)) return drTruncated;
          break;
        }
        case okElement:
        case okElementByVar:
          if (!r.U32(f.Index)) return drTruncated;
          break;
        default: return drBadOperand;
      }
      continue;
    }
    switch (f.Field) {
      case fdCalcOp: case fdCompareOp: case fdInvert: case fdTryPart: {
        uint8_t b;
        if (!r.U8(b)) return drTruncated;
        f.Param = b;
        break;
      }
      case fdProcNo: case fdTypeNo:
        if (!r.U32(f.Param)) return drTruncated;
        break;
      case fdJump:
        if (!r.U32(f.Param)) return drTruncated;
        f.Target = r.Pos() + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(f.Param)));
        break;
      case fdJumpEnd:
        if (!r.U32(f.Param)) return drTruncated;
        break;  // Target set once the instruction's end is known
      case fdHandler:
        for (uint32_t& h : f.Handler)
          if (!r.U32(h)) return drTruncated;
        f.Target = r.Pos();
        break;
      default: break;
    }
  }
  out.End = r.Pos();
  for (size_t i = 0; i < out.Info->FieldCount(); ++i)
    if (out.Fields[i].Field == fdJumpEnd)
      out.Fields[i].Target = out.End + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(out.Fields[i].Param)));
  return drOk;
}
