// Type groups and small helpers shared by the expression reader and the code emitter.
#pragma once

#include <type_traits>

#include "compiler_internal.h"

namespace psexpr {

// The node as a T when it is one (a dynamic cast by the node's kind).
template <typename T>
T* ValueAs(TPSValue* v) {
  using U = std::remove_const_t<T>;
  if (!v) return nullptr;
  bool ok;
  const TPSValueKind k = v->FKind;
  if constexpr (std::is_same_v<U, TPSValueVar>) ok = v->IsVar();
  else if constexpr (std::is_same_v<U, TPSValueGlobalVar>) ok = k == vkGlobalVar;
  else if constexpr (std::is_same_v<U, TPSValueLocalVar>) ok = k == vkLocalVar || k == vkAllocatedStackVar;
  else if constexpr (std::is_same_v<U, TPSValueAllocatedStackVar>) ok = k == vkAllocatedStackVar;
  else if constexpr (std::is_same_v<U, TPSValueParamVar>) ok = k == vkParamVar;
  else if constexpr (std::is_same_v<U, TPSValueData>) ok = k == vkData;
  else if constexpr (std::is_same_v<U, TPSValueReplace>) ok = k == vkReplace;
  else if constexpr (std::is_same_v<U, TPSUnValueOp>) ok = k == vkUnValueOp;
  else if constexpr (std::is_same_v<U, TPSBinValueOp>) ok = k == vkBinValueOp;
  else if constexpr (std::is_same_v<U, TPSValueNil>) ok = k == vkNil;
  else if constexpr (std::is_same_v<U, TPSValueProcPtr>) ok = k == vkProcPtr;
  else if constexpr (std::is_same_v<U, TPSValueProc>) ok = v->IsProc();
  else if constexpr (std::is_same_v<U, TPSValueProcNo>) ok = k == vkProcNo;
  else if constexpr (std::is_same_v<U, TPSValueProcVal>) ok = k == vkProcVal;
  else if constexpr (std::is_same_v<U, TPSValueArray>) ok = k == vkArray;
  else if constexpr (std::is_same_v<U, TPSValueResultField>) ok = k == vkResultField;
  else static_assert(sizeof(U) == 0, "not a value node class");
  return ok ? static_cast<T*>(v) : nullptr;
}
template <typename T>
const T* ValueAs(const TPSValue* v) {
  return ValueAs<T>(const_cast<TPSValue*>(v));
}

// The base type of a (resolved) type; 0xFE for none.
constexpr uint8_t kNoType = 0xFE;
inline uint8_t BT(const TPSType* t) { return t ? t->FBaseType : kNoType; }

// The type groups (IsIntType, IsRealType, ...) are the compiler-wide ones of uPSCompiler.h.

inline bool IsVarNode(const TPSValue* v) { return ValueAs<TPSValueVar>(v) != nullptr; }
inline bool IsCallNode(const TPSValue* v) { return ValueAs<TPSValueProc>(v) != nullptr; }

// A prepared operand: the wrapper PreWriteOutRec puts in place of a value.
inline TPSValueReplace* AsPrepared(TPSValue* v) {
  auto* r = ValueAs<TPSValueReplace>(v);
  return r && r->FPreWriteAllocated ? r : nullptr;
}

// The value a prepared wrapper stands for (the value itself otherwise).
inline const TPSValue* Unwrap(const TPSValue* v) {
  while (auto* r = ValueAs<TPSValueReplace>(v)) {
    if (!r->FPreWriteAllocated || !r->FOldValue) break;
    v = r->FOldValue;
  }
  return v;
}

}  // namespace psexpr
