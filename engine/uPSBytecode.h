// What the compiler writes and the executor reads: the module header's constants and the
// instruction set (opcode values, their names and operand shapes). `drift disasm` prints them.
#pragma once

#include <cstdint>

constexpr uint32_t PSValidHeader = 0x53504649;  // "IFPS"
constexpr uint32_t PSLowBuildSupport = 12;
constexpr uint32_t PSCurrentBuildNo = 23;
constexpr uint32_t PSHeaderSize = 28;

enum TPSOpcode : uint8_t {
  CM_A = 0,        // dest (var), src: assignment
  CM_CA = 1,       // uint8 operator, dest (var), src: dest := dest op src
  CM_P = 2,        // src: push a copy
  CM_PV = 3,       // v (var): push a pointer to v
  CM_PO = 4,       // pop
  Cm_C = 5,        // uint32 procedure number: call
  Cm_G = 6,        // rel: jump
  Cm_CG = 7,       // rel, v: jump when v <> 0
  Cm_CNG = 8,      // rel, v: jump when v = 0
  Cm_R = 9,        // return
  Cm_ST = 10,      // never executed
  Cm_Pt = 11,      // uint32 type number: push a fresh value
  CM_CO = 12,      // uint8 comparison, dest (var), left, right
  Cm_cv = 13,      // p: call through a procedure pointer
  cm_sp = 14,      // d, s: point d at s
  cm_bn = 15,      // v: Boolean not
  cm_vm = 16,      // v: negation
  cm_sf = 17,      // v, uint8 invert: set the jump flag
  cm_fg = 18,      // rel: jump when the flag is set
  cm_puexh = 19,   // 4 x uint32: push a try handler
  cm_poexh = 20,   // uint8: end of a try-statement part
  cm_in = 21,      // v: bitwise not
  cm_spc = 22,     // d, s: make d own a copy of s
  cm_inc = 23,     // v (var): v := v + 1
  cm_dec = 24,     // v (var): v := v - 1
  Cm_PG = 25,      // rel: pop, then jump
  Cm_P2G = 26,     // rel: pop two, then jump
  cm_nop = 255,
};

// The opcode's name as written above; null for a byte that is no opcode.
inline const char* PSOpcodeName(uint8_t op) {
  static const char* const names[] = {"CM_A",   "CM_CA",  "CM_P",  "CM_PV",  "CM_PO",    "Cm_C",     "Cm_G",
                                      "Cm_CG",  "Cm_CNG", "Cm_R",  "Cm_ST",  "Cm_Pt",    "CM_CO",    "Cm_cv",
                                      "cm_sp",  "cm_bn",  "cm_vm", "cm_sf",  "cm_fg",    "cm_puexh", "cm_poexh",
                                      "cm_in",  "cm_spc", "cm_inc", "cm_dec", "Cm_PG",   "Cm_P2G"};
  if (op < sizeof(names) / sizeof(names[0])) return names[op];
  return op == cm_nop ? "cm_nop" : nullptr;
}

// Operator codes of CM_CA and comparison codes of CM_CO.
inline const char* PSCalcOpName(uint8_t op) {
  static const char* const names[] = {"+", "-", "*", "/", "mod", "shl", "shr", "and", "or", "xor", "as"};
  return op < 11 ? names[op] : nullptr;
}
inline const char* PSCompareOpName(uint8_t op) {
  static const char* const names[] = {">=", "<=", ">", "<", "<>", "=", "in", "is"};
  return op < 8 ? names[op] : nullptr;
}

// Sub-codes of cm_poexh.
enum TPSTryPart : uint8_t { tpBody = 0, tpFinally = 1, tpExcept = 2, tpFinally2 = 3 };
// Added to a sub-code when break or continue leaves that part of a try statement: the part
// closes as at its end, and leaving the statement resumes after the instruction.
constexpr uint8_t tpLeftByJump = 4;
