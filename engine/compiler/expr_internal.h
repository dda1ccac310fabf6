// Type groups and small helpers shared by the expression reader and the code emitter.
#pragma once

#include "compiler_internal.h"

namespace psexpr {

// The base type of a (resolved) type; 0xFE for none.
constexpr uint8_t kNoType = 0xFE;
inline uint8_t BT(const TPSType* t) { return t ? t->FBaseType : kNoType; }

// The type groups (IsIntType, IsRealType, ...) are the compiler-wide ones of uPSCompiler.h.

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
