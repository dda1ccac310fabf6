// Operands: temporaries, addresses, the four operand forms, the preparation of values that
// are no direct operand (computed into a temporary, or reached through a pointer temporary),
// nil, and open-array and set constructors.
//
// The compiler's list of a procedure's locals mirrors the run-time stack above the frame:
// every temporary appends an entry (Cm_Pt) and its release removes the last one (CM_PO), so
// temporaries are always released in the reverse order of their allocation.
#include "expr_internal.h"

using namespace psc;
using namespace psexpr;

namespace {

// Copies only the source position, so a wrapper or constant built in place of a value reports
// errors at that value's place.
void CopyPos(TPSValue& to, const TPSValue& from) {
  to.FPos = from.FPos;
  to.FRow = from.FRow;
  to.FCol = from.FCol;
}

}  // namespace

// Allocates an anonymous local of the given type for the procedure being compiled. The
// compiler-side entry in FProcVars and the emitted Cm_Pt with the type's final number are added
// together, so the local's number matches its run-time slot above the frame. Fails with an
// internal error when the block has no procedure or the type does not resolve.
TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::AllocStackReg(TPSBlockInfo& block, TPSType* type) {
  TPSInternalProcedure* proc = block.FProc;
  type = at2ut(type);
  if (!proc || !type) {
    MakeError("", ecInternalError, "temporary");
    return nullptr;
  }
  auto pv = std::make_unique<TPSProcVar>();
  pv->FType = type;
  pv->FUsed = true;
  pv->FDeclarePos = FParser.CurrTokenPos();
  pv->FDeclareRow = FParser.Row();
  pv->FDeclareCol = FParser.GetCol();
  proc->FProcVars.push_back(std::move(pv));
  proc->AddByte(Cm_Pt);
  proc->AddU32(type->FFinalTypeNo);
  auto v = std::make_unique<TPSValueAllocatedStackVar>();
  v->SetParserPos(FParser);
  // The new entry is the last one, so its number is the count minus one: with three locals already
  // present the temporary gets number 3.
  v->FLocalVarNo = static_cast<int32_t>(proc->FProcVars.size() - 1);
  v->FProc = proc;
  return v;
}

TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::AllocPointer(TPSBlockInfo& block, TPSType* type) {
  // The slot is pushed as a plain pointer, then its recorded type is replaced by the pointee type,
  // so GetTypeNo on the returned value reports the type the pointer reaches and not btPointer.
  TPSValuePtr v = AllocStackReg(block, FindBaseType(btPointer));
  if (v) block.FProc->FProcVars.back()->FType = type ? at2ut(type) : nullptr;
  return v;
}

// Globals use their own number, locals count upward from just above PSAddrStackStart and
// parameters downward from just below it. For example local 0 is PSAddrStackStart + 1 and
// parameter 2 is PSAddrStackStart - 3; any other value yields InvalidVal.
uint32_t TPSPascalCompiler::GetAddress(const TPSValue* v) const {
  if (auto* g = ValueAs<TPSValueGlobalVar>(v)) return g->FAddress;
  if (auto* l = ValueAs<TPSValueLocalVar>(v)) return PSAddrStackStart + 1 + static_cast<uint32_t>(l->FLocalVarNo);
  if (auto* p = ValueAs<TPSValueParamVar>(v)) return PSAddrStackStart - 1 - static_cast<uint32_t>(p->FParamNo);
  return InvalidVal;
}

namespace {

// Whether a computed index can be named directly by an operand of form 3: a variable without
// selectors whose type the machine reads as an index.
bool DirectIndex(TPSPascalCompiler& c, TPSBlockInfo& block, const TPSValue* index) {
  // A local of type S32 qualifies; an S64 index, a selected field or any expression does not and
  // must first be computed into a temporary.
  auto* var = ValueAs<TPSValueVar>(index);
  if (!var || !var->FRecItems.empty()) return false;
  const uint8_t b = BT(c.GetTypeNo(block, index));
  return b == btU8 || b == btS8 || b == btU16 || b == btS16 || b == btU32 || b == btS32;
}

bool DirectVar(TPSPascalCompiler& c, TPSBlockInfo& block, const TPSValueVar& var) {
  // Accepts a variable with no selector, with one constant field or element number, or with one
  // computed index that DirectIndex accepts; two or more selectors need the pointer walk in
  // PreWriteOutRec.
  if (var.FRecItems.empty()) return true;
  if (var.FRecItems.size() != 1) return false;
  if (var.FRecItems[0].get()->FIsNumber) return true;  // a constant field or element number
  auto* sv = static_cast<const TPSSubValue*>(var.FRecItems[0].get());
  return DirectIndex(c, block, sv->FSubNo.get());
}

}  // namespace

// Emits one operand for a value already in direct form: okVariable for a bare variable, okElement
// with a constant number, okElementByVar with the index variable's address, or okConstant when
// allowData is set. Every other shape returns false, so callers run PreWriteOutRec first.
bool TPSPascalCompiler::WriteOutRec(TPSBlockInfo& block, const TPSValue* v, bool allowData) {
  TPSInternalProcedure* proc = block.FProc;
  // A replacement wrapper is written as the value it stands for, which after PreWriteOutRec is the
  // prepared temporary or constant.
  if (auto* r = ValueAs<TPSValueReplace>(v)) return WriteOutRec(block, r->FNewValue, allowData);
  if (auto* var = ValueAs<TPSValueVar>(v)) {
    const uint32_t addr = GetAddress(v);
    if (var->FRecItems.empty()) {
      proc->AddByte(okVariable);
      proc->AddU32(addr);
      return true;
    }
    if (var->FRecItems.size() != 1) return false;
    if (auto* sn = (var->FRecItems[0].get()->FIsNumber ? static_cast<const TPSSubNumber*>(var->FRecItems[0].get()) : nullptr)) {
      proc->AddByte(okElement);
      proc->AddU32(addr);
      proc->AddU32(sn->FSubNo);
      return true;
    }
    auto* sv = (!var->FRecItems[0].get()->FIsNumber ? static_cast<const TPSSubValue*>(var->FRecItems[0].get()) : nullptr);
    if (!sv || !DirectIndex(*this, block, sv->FSubNo.get())) return false;
    proc->AddByte(okElementByVar);
    proc->AddU32(addr);
    proc->AddU32(GetAddress(sv->FSubNo.get()));
    return true;
  }
  // Callers writing a destination pass allowData false, so a constant is refused there.
  if (auto* d = ValueAs<TPSValueData>(v); d && allowData && d->FData) {
    proc->AddByte(okConstant);
    WriteVariant(proc->FData, *d->FData);
    return true;
  }
  return false;
}

// Undoes one PreWriteOutRec on the slot. The wrapper counts the preparations made on it; only when
// the count reaches zero is the original value put back and the wrapper, with the temporary it
// owns, destroyed. A slot holding no prepared wrapper is left as it is.
void TPSPascalCompiler::AfterWriteOutRec(TPSValuePtr& slot) {
  TPSValueReplace* r = AsPrepared(slot.get());
  if (!r || --r->FReplaceTimes > 0) return;
  TPSValue* old = r->FOldValue;
  // Clearing the old value and its free flag first keeps the wrapper's destruction from also
  // destroying the value being put back.
  r->FOldValue = nullptr;
  r->FFreeOldValue = false;
  slot.reset(old);  // destroys the wrapper and with it the temporary
  // A selection from a function's result releases the whole result after the selection.
  if (auto* rf = ValueAs<TPSValueResultField>(slot.get())) rf->FHeld.reset();
}

// Brings the value in slot into a form WriteOutRec accepts, emitting the code that computes it;
// when a temporary or constant is needed the slot gets a wrapper owning it and keeping the
// original value. Each successful call must be paired with AfterWriteOutRec on the same slot.
// expected supplies the type for values without one of their own: procedure pointers, nil and
// constructors.
bool TPSPascalCompiler::PreWriteOutRec(TPSBlockInfo& block, TPSValuePtr& slot, TPSType* expected) {
  TPSValue* x = slot.get();
  if (!x) return false;
  if (auto* r = ValueAs<TPSValueReplace>(x)) {
    // Preparing an already prepared slot only raises its count, so nested users each release it
    // once; a replacement not made here is taken as it is.
    if (r->FPreWriteAllocated) ++r->FReplaceTimes;
    return true;
  }
  auto wrap = [&slot](TPSValuePtr newValue) {
    auto r = std::make_unique<TPSValueReplace>();
    CopyPos(*r, *slot);
    r->FPreWriteAllocated = true;
    r->FFreeOldValue = true;
    r->FFreeNewValue = true;
    r->FReplaceTimes = 1;
    r->FOldValue = slot.release();
    r->FNewValue = newValue.release();
    slot = std::move(r);
    return true;
  };
  if (auto* pp = ValueAs<TPSValueProcPtr>(x)) {
    if (!expected) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
    auto d = std::make_unique<TPSValueData>();
    CopyPos(*d, *x);
    d->FData = NewVariant(at2ut(expected));
    // A procedure address becomes a constant of the expected procedural type holding the
    // procedure's number.
    d->FData->tu32 = pp->FProcNo;
    return wrap(std::move(d));
  }
  if (ValueAs<TPSValueNil>(x)) {
    if (!expected) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
    TPSValuePtr t = AllocStackReg(block, expected);
    // nil gets a temporary of the expected type that MakeNil then assigns.
    if (!t || !MakeNil(block, x->FPos, x->FRow, x->FCol, t)) return false;
    return wrap(std::move(t));
  }
  if (ValueAs<TPSValueArray>(x)) {
    if (!expected) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
    return PrepareArray(block, slot, expected);
  }
  if (auto* u = ValueAs<TPSUnValueOp>(x)) {
    // Operator nodes are evaluated into a temporary of the type the reader gave the node.
    TPSValuePtr t = AllocStackReg(block, u->FType);
    if (!t || !DoUnCalc(block, *u, t)) return false;
    return wrap(std::move(t));
  }
  if (auto* b = ValueAs<TPSBinValueOp>(x)) {
    TPSValuePtr t = AllocStackReg(block, b->FType);
    if (!t || !DoBinCalc(block, *b, t)) return false;
    return wrap(std::move(t));
  }
  if (auto* c = ValueAs<TPSValueProc>(x)) {
    if (!c->FResultType) {
      MakeError("", ecNoResult, "");
      return false;
    }
    TPSValuePtr t = AllocStackReg(block, c->FResultType);
    if (!t || !WriteCalculation(block, slot, t)) return false;
    return wrap(std::move(t));
  }
  if (auto* rf = ValueAs<TPSValueResultField>(x)) {
    // The call runs into a temporary of its result type; one field of it is an operand as it
    // is, any other selection is copied into a second temporary above it.
    TPSType* selected = GetTypeNo(block, rf);
    TPSValuePtr whole = AllocStackReg(block, GetTypeNo(block, rf->FCall.get()));
    if (!whole || !WriteCalculation(block, rf->FCall, whole)) return false;
    auto& items = static_cast<TPSValueVar*>(whole.get())->FRecItems;
    // Example: for f().X with X a field, the field number is appended to the result temporary's
    // own selectors, giving an okElement operand with no copy.
    if (rf->FRecItems.size() == 1 && rf->FRecItems[0]->FIsNumber) {
      auto sub = std::make_unique<TPSSubNumber>();
      sub->FSubNo = static_cast<const TPSSubNumber*>(rf->FRecItems[0].get())->FSubNo;
      sub->FType = rf->FRecItems[0]->FType;
      items.push_back(std::move(sub));
      return wrap(std::move(whole));
    }
    TPSValuePtr part = AllocStackReg(block, selected);
    if (!part) return false;
    // The reader's selectors are moved onto the result temporary so WriteCalculation copies
    // exactly the selected part, then moved back; clear leaves the temporary without selectors, as
    // a moved-from vector has unspecified contents.
    items = std::move(rf->FRecItems);
    const bool ok = WriteCalculation(block, whole, part);
    rf->FRecItems = std::move(items);
    items.clear();
    if (!ok) return false;
    // The whole result lies below part on the stack, so it is kept alive in the node and released
    // by AfterWriteOutRec only after part.
    rf->FHeld = std::move(whole);
    return wrap(std::move(part));
  }
  auto* var = ValueAs<TPSValueVar>(x);
  // Constants and variables already in direct form need no preparation.
  if (!var || DirectVar(*this, block, *var)) return true;

  // Walk a pointer temporary down the selectors.
  TPSValuePtr p = AllocPointer(block, GetTypeNo(block, x));
  if (!p) return false;
  TPSInternalProcedure* proc = block.FProc;
  const uint32_t paddr = GetAddress(p.get());
  // cm_sp sets the pointer temporary to the address of the whole variable.
  proc->AddByte(cm_sp);
  proc->AddByte(okVariable);
  proc->AddU32(paddr);
  proc->AddByte(okVariable);
  proc->AddU32(GetAddress(x));
  for (auto& item : var->FRecItems) {
    if (auto* sn = (item.get()->FIsNumber ? static_cast<TPSSubNumber*>(item.get()) : nullptr)) {
      proc->AddByte(cm_sp);
      proc->AddByte(okVariable);
      proc->AddU32(paddr);
      proc->AddByte(okElement);
      proc->AddU32(paddr);
      proc->AddU32(sn->FSubNo);
      continue;
    }
    auto* sv = static_cast<TPSSubValue*>(item.get());
    // A computed index is evaluated into an unsigned 32-bit temporary above the pointer and
    // released right after use, so at the next selector the pointer is again the last local.
    TPSValuePtr idx = AllocStackReg(block, FindBaseType(btU32));
    if (!idx || !WriteCalculation(block, sv->FSubNo, idx)) return false;
    proc->AddByte(cm_sp);
    proc->AddByte(okVariable);
    proc->AddU32(paddr);
    proc->AddByte(okElementByVar);
    proc->AddU32(paddr);
    proc->AddU32(GetAddress(idx.get()));
    idx.reset();
  }
  return wrap(std::move(p));
}

// Procedural values accept nil without any code; strings and PChar are assigned an initialized
// constant of their type; any other type, or a value that is not a variable, is a type mismatch
// reported at the given position.
bool TPSPascalCompiler::MakeNil(TPSBlockInfo& block, uint32_t pos, uint32_t row, uint32_t col, TPSValuePtr& var) {
  TPSType* t = GetTypeNo(block, var.get());
  const uint8_t b = BT(t);
  // Accepts a variable either directly or inside a prepared wrapper.
  if (!IsVarNode(Unwrap(var.get())) && !IsVarNode(var.get())) {
    MakeError("", ecTypeMismatch, "")->SetCustomPos(pos, row, col);
    return false;
  }
  if (b == btProcPtr) return true;
  if (b == btString || b == btPChar) {
    if (!PreWriteOutRec(block, var, nullptr)) return false;
    TPSInternalProcedure* proc = block.FProc;
    proc->AddByte(CM_A);
    // The destination is written before the constant, the same operand order CM_A gets in
    // PrepareArray.
    const bool ok = WriteOutRec(block, var.get(), false);
    TIfRVariant empty;
    InitializeVariant(&empty, at2ut(t));
    proc->AddByte(okConstant);
    WriteVariant(proc->FData, empty);
    // The wrapper is undone even when writing failed, keeping temporaries released in reverse
    // order before the error is returned.
    AfterWriteOutRec(var);
    if (!ok) MakeError("", ecInternalError, "nil");
    return ok;
  }
  MakeError("", ecTypeMismatch, "")->SetCustomPos(pos, row, col);
  return false;
}

// Turns a constructor into a prepared operand of the expected type. For a set type every member
// must be a constant and the result is one set constant; otherwise an array temporary is sized
// with SetArrayLength and filled element by element.
bool TPSPascalCompiler::PrepareArray(TPSBlockInfo& block, TPSValuePtr& slot, TPSType* expected) {
  auto* arr = static_cast<TPSValueArray*>(slot.get());
  expected = GetTypeCopyLink(expected);
  auto wrap = [&slot](TPSValuePtr newValue) {
    auto r = std::make_unique<TPSValueReplace>();
    CopyPos(*r, *slot);
    r->FPreWriteAllocated = true;
    r->FFreeOldValue = true;
    r->FFreeNewValue = true;
    r->FOldValue = slot.release();
    r->FNewValue = newValue.release();
    slot = std::move(r);
    return true;
  };
  if (BT(expected) == btSet) {
    // A constant set: every member a constant of the element type within the set's range.
    auto* st = static_cast<TPSSetType*>(expected);
    TPSType* elem = GetTypeCopyLink(st->FSetType);
    auto d = std::make_unique<TPSValueData>();
    CopyPos(*d, *arr);
    d->FData = NewVariant(at2ut(expected));
    for (auto& item : arr->FItems) {
      auto* c = ValueAs<TPSValueData>(item.get());
      if (!c || !c->FData) {
        MakeError("", ecTypeMismatch, "");
        return false;
      }
      TPSType* ct = GetTypeCopyLink(c->FData->FType);
      const uint8_t cb = BT(ct), eb = BT(elem);
      int64_t k = -1;
      // A member matches when it has the element's exact type or shares its integer or character
      // group; the switch then reads its integer value, and reals, strings and other kinds are
      // refused.
      bool typeOk = ct == elem || (IsIntType(cb) && IsIntType(eb)) || (IsCharType(cb) && IsCharType(eb));
      switch (cb) {
        case btU8: case btChar: k = c->FData->tu8; break;
        case btS8: k = c->FData->tS8; break;
        case btU16: case btWideChar: k = c->FData->tu16; break;
        case btS16: k = c->FData->ts16; break;
        case btU32: case btEnum: k = c->FData->tu32; break;
        case btS32: k = c->FData->ts32; break;
        case btS64: k = c->FData->ts64; break;
        default: typeOk = false; break;
      }
      if (!typeOk || k < 0 || k > 255 || k >= static_cast<int64_t>(st->BitSize())) {
        MakeError("", ecTypeMismatch, "")->SetCustomPos(c->FPos, c->FRow, c->FCol);
        return false;
      }
      // Member k is bit k % 8 of byte k / 8: member 10 sets bit 2 of byte 1, member 3 sets bit 3
      // of byte 0.
      d->FData->tstring[static_cast<size_t>(k / 8)] |= static_cast<char>(1 << (k % 8));
    }
    return wrap(std::move(d));
  }

  // Any expected type other than a dynamic array makes the constructor an open array of Variant.
  TPSType* target = BT(expected) == btArray ? expected : OpenArrayType(FindType("Variant"));
  target = at2ut(target);
  const uint32_t setLength = FindProc("SetArrayLength");
  if (!target || setLength == InvalidVal) {
    MakeError("", ecInternalError, "SetArrayLength");
    return false;
  }
  TPSInternalProcedure* proc = block.FProc;
  TPSValuePtr a = AllocStackReg(block, target);
  if (!a) return false;
  {
    // The count goes into a signed 32-bit temporary, a reference to the array is pushed and
    // SetArrayLength called; CM_PO removes the pushed reference and leaving this scope releases
    // the count, both before any element is written.
    TPSValuePtr n = AllocStackReg(block, FindBaseType(btS32));
    if (!n) return false;
    proc->AddByte(CM_A);
    WriteOutRec(block, n.get(), false);
    TIfRVariant count;
    InitializeVariant(&count, at2ut(FindBaseType(btS32)));
    count.ts32 = static_cast<int32_t>(arr->FItems.size());
    proc->AddByte(okConstant);
    WriteVariant(proc->FData, count);
    proc->AddByte(CM_PV);
    WriteOutRec(block, a.get(), false);
    proc->AddByte(Cm_C);
    proc->AddU32(setLength);
    proc->AddByte(CM_PO);
  }  // releases the count
  TPSType* elemType = GetTypeCopyLink(static_cast<TPSArrayType*>(target)->FArrayTypeNo);
  const uint32_t aaddr = GetAddress(a.get());
  for (size_t i = 0; i < arr->FItems.size(); ++i) {
    TPSValuePtr& item = arr->FItems[i];
    // Each element is prepared with its own type as the expected one, then assigned to the element
    // with constant number i; constants are allowed as source.
    if (!PreWriteOutRec(block, item, GetTypeNo(block, item.get()))) return false;
    // Elements of pointer type are assigned with cm_spc instead of CM_A.
    proc->AddByte(BT(elemType) == btPointer ? cm_spc : CM_A);
    proc->AddByte(okElement);
    proc->AddU32(aaddr);
    proc->AddU32(static_cast<uint32_t>(i));
    const bool ok = WriteOutRec(block, item.get(), true);
    AfterWriteOutRec(item);
    if (!ok) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
  }
  return wrap(std::move(a));
}

// Both unwrapped values must be variables of the same kind, or both locals so a temporary matches
// a plain local of its number, with one address and equal selectors. Constant selectors compare by
// number, computed indices only by node identity, so two separately read a[i] compare unequal.
bool TPSPascalCompiler::SameReg(const TPSValue* a, const TPSValue* b) const {
  a = Unwrap(a);
  b = Unwrap(b);
  auto* va = ValueAs<TPSValueVar>(a);
  auto* vb = ValueAs<TPSValueVar>(b);
  if (!va || !vb || va->FKind != vb->FKind) {
    // A temporary and a plain local of the same number are the same slot.
    auto* la = ValueAs<TPSValueLocalVar>(a);
    auto* lb = ValueAs<TPSValueLocalVar>(b);
    if (!la || !lb) return false;
  }
  if (GetAddress(a) != GetAddress(b)) return false;
  if (va->FRecItems.size() != vb->FRecItems.size()) return false;
  for (size_t i = 0; i < va->FRecItems.size(); ++i) {
    const TPSSubItem* x = va->FRecItems[i].get();
    const TPSSubItem* y = vb->FRecItems[i].get();
    auto* nx = (x->FIsNumber ? static_cast<const TPSSubNumber*>(x) : nullptr);
    auto* ny = (y->FIsNumber ? static_cast<const TPSSubNumber*>(y) : nullptr);
    if (nx && ny) {
      if (nx->FSubNo != ny->FSubNo) return false;
      continue;
    }
    auto* sx = (!x->FIsNumber ? static_cast<const TPSSubValue*>(x) : nullptr);
    auto* sy = (!y->FIsNumber ? static_cast<const TPSSubValue*>(y) : nullptr);
    if (!sx || !sy || sx->FSubNo.get() != sy->FSubNo.get()) return false;
  }
  return true;
}

// Reports whether evaluating expr straight into dest could read dest. Any variable with selectors
// and any selection from a call result count as a possible conflict; a bare variable counts only
// when it is dest and not at the root. The left operand of a binary node keeps the root flag, the
// right one loses it: dest := dest + 1 gives false, dest := 1 + dest gives true.
bool TPSPascalCompiler::CheckOutreg(const TPSValue* expr, const TPSValue* dest, bool root) const {
  expr = Unwrap(expr);
  dest = Unwrap(dest);
  if (auto* var = ValueAs<TPSValueVar>(expr)) {
    if (!var->FRecItems.empty()) return true;
    return !root && SameReg(expr, dest);
  }
  if (auto* u = ValueAs<TPSUnValueOp>(expr)) return CheckOutreg(u->FVal1.get(), dest, root);
  if (auto* b = ValueAs<TPSBinValueOp>(expr))
    return CheckOutreg(b->FVal1.get(), dest, root) || CheckOutreg(b->FVal2.get(), dest, false);
  if (ValueAs<TPSValueResultField>(expr)) return true;  // a call and selectors: assume it reads dest
  if (auto* c = ValueAs<TPSValueProc>(expr)) {
    if (c->FParameters)
      for (const auto& p : c->FParameters->FItems)
        if (p->FValue && CheckOutreg(p->FValue.get(), dest, false)) return true;
    return false;
  }
  return false;
}
