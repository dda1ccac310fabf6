// Type groups and small helpers shared by the expression reader and the code emitter.
#pragma once

#include "compiler_internal.h"

namespace psexpr {

// The base type of a (resolved) type; 0xFE for none.
constexpr uint8_t kNoType = 0xFE;
inline uint8_t BT(const TPSType* t) { return t ? t->FBaseType : kNoType; }

inline bool IsIntType(uint8_t b) {
  return b == btU8 || b == btS8 || b == btU16 || b == btS16 || b == btU32 || b == btS32 || b == btS64;
}
inline bool IsRealType(uint8_t b) { return b == btSingle || b == btDouble || b == btExtended || b == btCurrency; }
inline bool IsIntRealType(uint8_t b) { return IsIntType(b) || IsRealType(b); }
inline bool IsCharType(uint8_t b) { return b == btChar || b == btWideChar; }
inline bool IsStringType(uint8_t b) { return b == btString || b == btWideString || b == btUnicodeString; }
inline bool IsStringOrCharType(uint8_t b) { return IsCharType(b) || IsStringType(b); }
inline bool IsVariantType(uint8_t b) { return b == btVariant || b == btNotificationVariant; }

inline bool IsVarNode(const TPSValue* v) { return dynamic_cast<const TPSValueVar*>(v) != nullptr; }
inline bool IsCallNode(const TPSValue* v) { return dynamic_cast<const TPSValueProc*>(v) != nullptr; }

// A prepared operand: the wrapper PreWriteOutRec puts in place of a value.
inline TPSValueReplace* AsPrepared(TPSValue* v) {
  auto* r = dynamic_cast<TPSValueReplace*>(v);
  return r && r->FPreWriteAllocated ? r : nullptr;
}

// The value a prepared wrapper stands for (the value itself otherwise).
inline const TPSValue* Unwrap(const TPSValue* v) {
  while (auto* r = dynamic_cast<const TPSValueReplace*>(v)) {
    if (!r->FPreWriteAllocated || !r->FOldValue) break;
    v = r->FOldValue;
  }
  return v;
}

}  // namespace psexpr
