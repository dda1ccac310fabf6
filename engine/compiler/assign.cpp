// Assignments and operations: the assignment compatibility test, dest := source, binary and
// unary operations computed into a destination, and the assignment and call statements.
#include "expr_internal.h"

using namespace psc;
using namespace psexpr;

namespace {

// Two types hold their values the same way: the same type, or two plain types of one base
// type (string and UnicodeString, for example).
bool SameStorage(TPSType* a, TPSType* b) {
  a = TPSPascalCompiler::GetTypeCopyLink(a);
  b = TPSPascalCompiler::GetTypeCopyLink(b);
  if (a == b) return true;
  return a && b && a->FBaseType == b->FBaseType && typeid(*a) == typeid(TPSType) && typeid(*b) == typeid(TPSType);
}

// Text joined at UTF-16 for an 8-bit or wide string destination: each piece is converted
// and appended to the destination itself. Computing the whole text in a UTF-16 temporary
// first would copy the destination on every `a := a + x + y`, which makes building a text
// piece by piece quadratic; converting piece by piece gives the same characters.
bool AppendsInPlace(TPSType* dest, TPSType* op, TPSCalcOp calc) {
  dest = TPSPascalCompiler::GetTypeCopyLink(dest);
  return calc == caAdd && dest && op->FBaseType == btUnicodeString &&
         (dest->FBaseType == btString || dest->FBaseType == btWideString);
}

}  // namespace

bool TPSPascalCompiler::CheckCompatType(TPSBlockInfo& block, TPSValue* dest, TPSValue* source) {
  TPSType* dt = GetTypeNo(block, dest);
  TPSType* st = GetTypeNo(block, source);
  if (!dt || !st) {
    const TPSValue* d = Unwrap(dest);
    const TPSValue* s = Unwrap(source);
    const bool nilD = ValueAs<TPSValueNil>(d) != nullptr;
    const bool nilS = ValueAs<TPSValueNil>(s) != nullptr;
    if (nilD || nilS) {
      TPSType* other = nilD ? st : dt;
      return other && (other->FBaseType == btInterface || other->FBaseType == btProcPtr ||
                       other->FBaseType == btClass || other->FBaseType == btExtClass);
    }
    auto* pd = ValueAs<TPSValueProcPtr>(d);
    auto* ps = ValueAs<TPSValueProcPtr>(s);
    if (pd && st) return CheckCompatProc(st, pd->FProcNo);
    if (ps && dt) return CheckCompatProc(dt, ps->FProcNo);
    return false;
  }
  if (dt->FBaseType == btSet && ValueAs<TPSValueArray>(Unwrap(source))) return true;
  return IsCompatibleType(dt, st, false);
}

bool TPSPascalCompiler::WriteCalculation(TPSBlockInfo& block, TPSValuePtr& source, TPSValuePtr& dest) {
  if (auto* call = ValueAs<TPSValueProc>(source.get()); call && !call->FResultType) {
    MakeError("", ecNoResult, "");  // a procedure used as a value
    return false;
  }
  if (!CheckCompatType(block, dest.get(), source.get())) {
    MakeError("", ecTypeMismatch, "");
    return false;
  }
  if (SameReg(dest.get(), source.get())) return true;
  if (auto* call = ValueAs<TPSValueProc>(source.get())) return _ProcessFunction(block, *call, &dest);
  if (!PreWriteOutRec(block, dest, nullptr)) return false;
  bool ok;
  auto* bin = ValueAs<TPSBinValueOp>(source.get());
  if (auto* un = ValueAs<TPSUnValueOp>(source.get())) {
    ok = DoUnCalc(block, *un, dest);
  } else if (bin && !CheckOutreg(bin, dest.get(), true)) {
    ok = DoBinCalc(block, *bin, dest);
  } else if (!bin || CheckOutreg(bin->FVal2.get(), dest.get(), false)) {
    ok = PreWriteOutRec(block, source, GetTypeNo(block, dest.get()));
    if (ok) {
      block.FProc->AddByte(CM_A);
      ok = WriteOutRec(block, dest.get(), false) && WriteOutRec(block, source.get(), true);
      AfterWriteOutRec(source);
      if (!ok) MakeError("", ecInternalError, "assignment");
    }
  } else {
    ok = DoBinCalc(block, *bin, dest);
  }
  AfterWriteOutRec(dest);
  return ok;
}

bool TPSPascalCompiler::DoBinCalc(TPSBlockInfo& block, TPSBinValueOp& node, TPSValuePtr& dest) {
  TPSInternalProcedure* proc = block.FProc;
  TPSCalcOp calc;
  if (CalcOpOf(node.FOperator, calc)) {
    TPSType* dt = GetTypeNo(block, dest.get());
    if (node.FType && !SameStorage(dt, node.FType) && !AppendsInPlace(dt, node.FType, calc)) {
      // Computed at the operation's own type, then converted by the assignment.
      TPSValuePtr t = AllocStackReg(block, node.FType);
      if (!t || !DoBinCalc(block, node, t)) return false;
      return WriteCalculation(block, t, dest);
    }
    if (!PreWriteOutRec(block, dest, nullptr)) return false;
    bool ok = true;
    if (!SameReg(dest.get(), node.FVal1.get())) ok = WriteCalculation(block, node.FVal1, dest);
    size_t jumpAt = 0, jumpEnd = 0;
    if (ok && FBooleanShortCircuit && (node.FOperator == otAnd || node.FOperator == otOr) && IsBoolean(node.FType)) {
      proc->AddByte(node.FOperator == otAnd ? Cm_CNG : Cm_CG);
      jumpAt = proc->FData.size();
      proc->AddU32(0);
      ok = WriteOutRec(block, dest.get(), true);
      jumpEnd = proc->FData.size();
    }
    if (ok) ok = PreWriteOutRec(block, node.FVal2, GetTypeNo(block, dest.get()));
    if (ok) {
      proc->AddByte(CM_CA);
      proc->AddByte(calc);
      ok = WriteOutRec(block, dest.get(), false) && WriteOutRec(block, node.FVal2.get(), true);
      if (!ok) MakeError("", ecInternalError, "operation");
      AfterWriteOutRec(node.FVal2);
    }
    if (ok && jumpAt) {
      // The jump's displacement counts from the end of the whole jump instruction.
      PatchU32(proc->FData, jumpAt, static_cast<uint32_t>(proc->FData.size() - jumpEnd));
    }
    AfterWriteOutRec(dest);
    return ok;
  }

  // Comparisons: a nil operand becomes a temporary of the other operand's type.
  TPSValuePtr savedNil;
  TPSValuePtr* nilSlot = nullptr;
  for (TPSValuePtr* side : {&node.FVal1, &node.FVal2}) {
    if (!ValueAs<TPSValueNil>(side->get())) continue;
    TPSValuePtr& other = side == &node.FVal1 ? node.FVal2 : node.FVal1;
    TPSValuePtr t = AllocStackReg(block, GetTypeNo(block, other.get()));
    if (!t) return false;
    const TPSValue& n = **side;
    if (!MakeNil(block, n.FPos, n.FRow, n.FCol, t)) return false;
    savedNil = std::move(*side);
    *side = std::move(t);
    nilSlot = side;
    break;
  }
  bool ok = PreWriteOutRec(block, dest, nullptr);
  if (ok) {
    TPSType* lt = GetTypeNo(block, node.FVal1.get());
    TPSType* rt = GetTypeNo(block, node.FVal2.get());
    ok = PreWriteOutRec(block, node.FVal1, rt);
    if (ok) {
      ok = PreWriteOutRec(block, node.FVal2, lt);
      if (ok) {
        TPSCompareOp code;
        ok = CompareOpOf(node.FOperator, code);
        if (ok) {
          proc->AddByte(CM_CO);
          proc->AddByte(code);
        }
        ok = ok && WriteOutRec(block, dest.get(), false) && WriteOutRec(block, node.FVal1.get(), true) &&
             WriteOutRec(block, node.FVal2.get(), true);
        if (!ok) MakeError("", ecInternalError, "comparison");
        AfterWriteOutRec(node.FVal2);
      }
      AfterWriteOutRec(node.FVal1);
    }
    AfterWriteOutRec(dest);
  }
  if (nilSlot) *nilSlot = std::move(savedNil);  // releases the nil temporary
  return ok;
}

bool TPSPascalCompiler::DoUnCalc(TPSBlockInfo& block, TPSUnValueOp& node, TPSValuePtr& dest) {
  TPSInternalProcedure* proc = block.FProc;
  if (!PreWriteOutRec(block, dest, nullptr)) return false;
  bool ok = true;
  switch (node.FOperator) {
    case otNot:
    case otMinus:
      if (!SameReg(node.FVal1.get(), dest.get())) ok = WriteCalculation(block, node.FVal1, dest);
      if (ok) {
        proc->AddByte(node.FOperator == otMinus ? cm_vm : IsBoolean(node.FType) ? cm_bn : cm_in);
        ok = WriteOutRec(block, dest.get(), false);
        if (!ok) MakeError("", ecInternalError, "operation");
      }
      break;
    case otCast: {
      const uint8_t target = BT(node.FType);
      const bool toChar = target == btChar || target == btWideChar;
      // The value takes the cast's width before it goes on: a cast written straight into a
      // wider destination (a parameter of IntToStr) would keep the value unchanged.
      const bool narrowInto = IsIntType(target) && BT(GetTypeNo(block, dest.get())) != target;
      const bool viaTemp = toChar || narrowInto;
      TPSValuePtr temp;
      if (viaTemp) {
        temp = AllocStackReg(block, node.FType);
        if (!temp) {
          ok = false;
          break;
        }
      }
      TPSValuePtr& t = viaTemp ? temp : dest;
      TPSType* from = GetTypeNo(block, node.FVal1.get());
      // A character from an integer code: the fresh character #0 plus the code, which the
      // machine wraps to the character's width (the assignment refuses integers).
      const bool fromCode = toChar && IsIntType(BT(from));
      ok = PreWriteOutRec(block, node.FVal1, fromCode ? from : GetTypeNo(block, t.get()));
      if (ok) {
        if (fromCode) {
          proc->AddByte(CM_CA);
          proc->AddByte(caAdd);
        } else {
          proc->AddByte(CM_A);
        }
        ok = WriteOutRec(block, t.get(), false) && WriteOutRec(block, node.FVal1.get(), true);
        if (!ok) MakeError("", ecInternalError, "cast");
        AfterWriteOutRec(node.FVal1);
      }
      if (ok && viaTemp) ok = WriteCalculation(block, temp, dest);
      temp.reset();
      break;
    }
  }
  AfterWriteOutRec(dest);
  return ok;
}

bool TPSPascalCompiler::ProcessIdentifier(TPSBlockInfo& block) {
  TPSValuePtr v = calc(block, CSTI_Assignment);
  if (!v) return false;
  if (IsVarNode(v.get())) {
    if (FParser.CurrTokenID() != CSTI_Assignment) {
      MakeError("", ecAssignmentExpected, "");
      return false;
    }
    FParser.Next();
    TPSValuePtr source = calc(block, CSTI_SemiColon);
    if (!source) return false;
    return WriteCalculation(block, source, v);
  }
  if (FParser.CurrTokenID() == CSTI_Assignment) {
    // A constant, a call or an operation on the left of ":=".
    MakeError("", ecVariableExpected, "");
    return false;
  }
  if (auto* call = ValueAs<TPSValueProc>(v.get())) return _ProcessFunction(block, *call, nullptr);
  MakeError("", ecInternalError, "20");
  return false;
}
