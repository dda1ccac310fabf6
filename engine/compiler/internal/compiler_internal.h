// Details shared by the compiler's source files only: module constants, byte writers, lookups.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "uPSBytecode.h"
#include "uPSCompiler.h"

namespace psc {

constexpr const char* PSMainProcName = "!MAIN";
constexpr const char* PSMainProcNameOrg = "Main Proc";

// The compiler's integer writers: little-endian, through the module format's one writer.
inline void PutU8(tbtString& s, uint8_t v) { PSPutLE(s, v); }
inline void PutU16(tbtString& s, uint16_t v) { PSPutLE(s, v); }
inline void PutU32(tbtString& s, uint32_t v) { PSPutLE(s, v); }
inline void PutU64(tbtString& s, uint64_t v) { PSPutLE(s, v); }
inline void PatchU32(tbtString& s, size_t at, uint32_t v) { PSPatchLE(s, at, v); }

// uint32 length, then the bytes.
inline void PutLString(tbtString& s, std::string_view v) {
  PutU32(s, static_cast<uint32_t>(v.size()));
  s.append(v);
}

// The 10 bytes of an 80-bit extended real: 64-bit significand with its integer bit, then
// sign and 15-bit exponent.
void PutExtended(tbtString& s, long double v);

// The integer type under which an enumeration is written; its constants take that many bytes.
// An enumeration of 256 members (high value 255) still fits a byte, one of 257 does not.
inline uint8_t EnumBaseType(uint32_t highValue) {
  return highValue <= 0xFF ? btU8 : highValue <= 0xFFFF ? btU16 : btU32;
}

// Upper-case copy and its hash.
struct Name {
  tbtString upper;
  uint32_t hash;
  explicit Name(std::string_view s) : upper(FastUpperCase(s)), hash(MakeHash(upper)) {}
};

inline bool SameName(int32_t hash, const tbtString& name, const Name& n) {
  return static_cast<uint32_t>(hash) == n.hash && name == n.upper;
}

// The first entry of a list of named entities (types, variables, constants) with that name.
template <typename List>
auto FindByName(const List& list, const Name& n) -> decltype(list.front().get()) {
  for (const auto& e : list)
    if (SameName(e->FNameHash, e->FName, n)) return e.get();
  return nullptr;
}

// Whether a procedure-list entry has that name: a script procedure by its own name, a host
// procedure by its registration's.
inline bool ProcHasName(const TPSProcedure* p, const Name& n) {
  if (auto* ip = dynamic_cast<const TPSInternalProcedure*>(p)) return SameName(ip->FNameHash, ip->FName, n);
  auto* ep = dynamic_cast<const TPSExternalProcedure*>(p);
  return ep && ep->FRegProc && SameName(ep->FRegProc->FNameHash, ep->FRegProc->FName, n);
}

// The bytecode operator of a binary operator. The compiler's operator enumeration and the
// bytecode's operator bytes are ordered differently (div shares CM_CA's divide; is and in are
// comparisons), so every operator is mapped here by name. CalcOpOf: the CM_CA operator, false
// for a comparison; CompareOpOf: the CM_CO comparison, false for an arithmetic or logical
// operator.
inline bool CalcOpOf(TPSBinOperatorType op, TPSCalcOp& code) {
  switch (op) {
    case otAdd: code = caAdd; return true;
    case otSub: code = caSub; return true;
    case otMul: code = caMul; return true;
    case otDiv: code = caDiv; return true;
    case otIntDiv: code = caDiv; return true;  // integer operands divide as integers
    case otMod: code = caMod; return true;
    case otShl: code = caShl; return true;
    case otShr: code = caShr; return true;
    case otAnd: code = caAnd; return true;
    case otOr: code = caOr; return true;
    case otXor: code = caXor; return true;
    case otAs: code = caAs; return true;
    case otGreaterEqual: case otLessEqual: case otGreater: case otLess: case otEqual: case otNotEqual: case otIs:
    case otIn:
      return false;
  }
  return false;
}

inline bool CompareOpOf(TPSBinOperatorType op, TPSCompareOp& code) {
  switch (op) {
    case otGreaterEqual: code = coGreaterEqual; return true;
    case otLessEqual: code = coLessEqual; return true;
    case otGreater: code = coGreater; return true;
    case otLess: code = coLess; return true;
    case otNotEqual: code = coNotEqual; return true;
    case otEqual: code = coEqual; return true;
    case otIn: code = coIn; return true;
    case otIs: code = coIs; return true;
    case otAdd: case otSub: case otMul: case otDiv: case otIntDiv: case otMod: case otShl: case otShr: case otAnd:
    case otOr: case otXor: case otAs:
      return false;
  }
  return false;
}

// The binary operator a token stands for at each precedence level: relations, adding
// operators, multiplying operators. False when the token is none of that level's.
inline bool RelationOp(TPSPasToken t, TPSBinOperatorType& op) {
  switch (t) {
    case CSTI_Equal: op = otEqual; return true;
    case CSTI_NotEqual: op = otNotEqual; return true;
    case CSTI_Greater: op = otGreater; return true;
    case CSTI_GreaterEqual: op = otGreaterEqual; return true;
    case CSTI_Less: op = otLess; return true;
    case CSTI_LessEqual: op = otLessEqual; return true;
    case CSTII_in: op = otIn; return true;
    case CSTII_Is: op = otIs; return true;
    default: return false;
  }
}

inline bool AddOp(TPSPasToken t, TPSBinOperatorType& op) {
  switch (t) {
    case CSTI_Plus: op = otAdd; return true;
    case CSTI_Minus: op = otSub; return true;
    case CSTII_or: op = otOr; return true;
    case CSTII_xor: op = otXor; return true;
    default: return false;
  }
}

inline bool MulOp(TPSPasToken t, TPSBinOperatorType& op) {
  switch (t) {
    case CSTI_Multiply: op = otMul; return true;
    case CSTI_Divide: op = otDiv; return true;
    case CSTII_div: op = otIntDiv; return true;
    case CSTII_mod: op = otMod; return true;
    case CSTII_and: op = otAnd; return true;
    case CSTII_shl: op = otShl; return true;
    case CSTII_shr: op = otShr; return true;
    case CSTII_As: op = otAs; return true;
    default: return false;
  }
}

}  // namespace psc
