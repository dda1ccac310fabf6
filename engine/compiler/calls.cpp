// The call sequence: the result slot, the actual parameters from the last to the first each
// in a slot of its own (a pointer for var and out parameters), a pointer to the result, the
// call, and the release of everything in reverse order.
//
// The callee sees, from the stack top downwards: the pointer to the result (functions only),
// then the first parameter's slot, the second, and so on.
#include "expr_internal.h"

using namespace psc;
using namespace psexpr;

namespace {

bool SameStorage(TPSType* a, TPSType* b) {
  a = TPSPascalCompiler::GetTypeCopyLink(a);
  b = TPSPascalCompiler::GetTypeCopyLink(b);
  if (a == b) return true;
  return a && b && a->FBaseType == b->FBaseType && typeid(*a) == typeid(TPSType) && typeid(*b) == typeid(TPSType);
}

}  // namespace

bool TPSPascalCompiler::_ProcessFunction(TPSBlockInfo& block, TPSValueProc& call, TPSValuePtr* dest) {
  TPSInternalProcedure* proc = block.FProc;
  TPSType* resultType = call.FResultType;
  if (!resultType && dest) {
    MakeError("", ecNoResult, "");
    return false;
  }
  TPSValuePtr temp;
  TPSValuePtr* x = nullptr;
  if (resultType) {
    if (dest && SameStorage(GetTypeNo(block, dest->get()), resultType)) {
      x = dest;
    } else {
      temp = AllocStackReg(block, resultType);
      if (!temp) return false;
      x = &temp;
    }
    if (!PreWriteOutRec(block, *x, nullptr)) return false;
  }
  auto* procVal = ValueAs<TPSValueProcVal>(&call);
  if (procVal && !PreWriteOutRec(block, procVal->FProcNo, nullptr)) return false;

  bool ok = true;
  TPSParameters& params = *call.FParameters;
  for (size_t i = params.FItems.size(); ok && i-- > 0;) {
    TPSParameter& p = *params.FItems[i];
    if (!p.FValue) continue;
    TPSType* actualType = GetTypeNo(block, p.FValue.get());
    if (p.FParamMode != pmIn) {
      if (IsVarInCompatible(actualType, p.FExpectedType)) {
        const TPSValue& v = *p.FValue;
        MakeError("", ecTypeMismatch, "")->SetCustomPos(v.FPos, v.FRow, v.FCol);
        ok = false;
        break;
      }
      // The slot points at the actual (an open array passed by reference included, so that
      // the callee's changes reach it).
      p.FTempVar = AllocPointer(block, actualType);
      ok = p.FTempVar && PreWriteOutRec(block, p.FValue, nullptr);
      if (!ok) break;
      proc->AddByte(cm_sp);
      ok = WriteOutRec(block, p.FTempVar.get(), false) && WriteOutRec(block, p.FValue.get(), false);
      if (!ok) MakeError("", ecInternalError, "parameter");
      AfterWriteOutRec(p.FValue);
      continue;
    }
    TPSType* expected = p.FExpectedType;
    if (!expected || expected == FAnyString) {
      if (expected == FAnyString && !IsStringOrCharType(BT(actualType))) {
        MakeError("", ecTypeMismatch, "");
        ok = false;
        break;
      }
      expected = actualType;
      // A character given for any string travels as a string of its width.
      if (p.FExpectedType == FAnyString && BT(actualType) == btChar) expected = at2ut(FindBaseType(btString));
      if (p.FExpectedType == FAnyString && BT(actualType) == btWideChar)
        expected = at2ut(FindBaseType(btUnicodeString));
      if (!expected) {
        MakeError("", ecTypeMismatch, "");
        ok = false;
        break;
      }
    }
    if (BT(expected) == btPChar) expected = at2ut(FindBaseType(btString));
    p.FTempVar = AllocStackReg(block, expected);
    ok = p.FTempVar && WriteCalculation(block, p.FValue, p.FTempVar);
  }
  if (ok && resultType) {
    proc->AddByte(CM_PV);
    if (!WriteOutRec(block, x->get(), false)) {
      MakeError("", ecInternalError, "00015");
      ok = false;
    }
  }
  if (ok) {
    if (procVal) {
      proc->AddByte(Cm_cv);
      ok = WriteOutRec(block, procVal->FProcNo.get(), true);
      if (!ok) MakeError("", ecInternalError, "call");
    } else {
      proc->AddByte(Cm_C);
      proc->AddU32(static_cast<TPSValueProcNo&>(call).FProcNo);
    }
    if (ok && resultType) proc->AddByte(CM_PO);
  }
  // Parameter slots, first parameter first (it is on top).
  for (auto& p : params.FItems) p->FTempVar.reset();
  if (procVal) AfterWriteOutRec(procVal->FProcNo);
  if (x) AfterWriteOutRec(*x);
  if (ok && temp && dest) ok = WriteCalculation(block, temp, *dest);
  temp.reset();
  return ok;
}
