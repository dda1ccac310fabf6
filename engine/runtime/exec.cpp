// The instruction loop: operand decoding, the instructions, calls and returns, run control
// and attached resources.
#include <time.h>

#include <algorithm>
#include <typeinfo>

#include "uPSBytecode.h"
#include "fastpath.h"
#include "uPSRuntime.h"

namespace {

bool IsPlainInt(uint8_t bt) { return bt >= btU8 && bt <= btS32; }

// Value of a condition operand (btU8 .. btS32).
uint32_t ConditionValue(const TPSResultData& v) {
  switch (v.aType->FBaseType) {
    case btU8: case btS8: return PSRead<uint8_t>(v.P);
    case btU16: case btS16: return PSRead<uint16_t>(v.P);
    default: return PSRead<uint32_t>(v.P);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading the code

// The bytes from the current position to the end of the running procedure's code.
TPSByteReader TPSExec::CodeReader() const {
  return TPSByteReader(std::span<const uint8_t>(FData, FDataLength), FCurrentPosition);
}

// The hot reads check the bytes left once and copy straight from the code.
bool TPSExec::ReadData(void* Dest, uint32_t Len) {
  if (FDataLength - std::min(FCurrentPosition, FDataLength) < Len) return false;
  std::memcpy(Dest, FData + FCurrentPosition, Len);
  FCurrentPosition += Len;
  return true;
}

bool TPSExec::ReadLong(uint32_t& value) { return ReadData(&value, sizeof value); }

// The item an operand address names, null (error recorded) when there is none; d gets the
// item as its value and origin.
void* TPSExec::ResolveAddress(uint32_t address, TPSResultData& d) {
  TPSStack* stack = &FGlobalVars;
  uint32_t index = address;
  if (address < PSAddrNegativeStackStart) {
    if (address >= FGlobalVars.Count()) {
      CMD_Err(erOutOfGlobalVarsRange);
      return nullptr;
    }
  } else {
    stack = &FStack;
    index = address - PSAddrStackStart + FCurrStackBase;
    if (index >= FStack.Count()) {
      CMD_Err(erOutOfStackRange);
      return nullptr;
    }
  }
  void* item = stack->GetItem(index);
  d.aType = TPSStack::ItemType(item);
  d.P = TPSStack::ItemValue(item);
  d.FreeType = vtNone;
  d.OriginStack = stack;
  d.OriginItem = index;
  d.OriginAnchor = nullptr;
  return item;
}

namespace {
// Replaces a pointer operand by its target: ErNoError, or the error of a pointer without a
// target (none: erNullPointerException; gone: erCustomError).
TPSError FollowPointer(TPSResultData& d, TPSError none = erNullPointerException) {
  if (d.aType->FBaseType != btPointer) return ErNoError;
  const auto r = PSRead<TPSPointerRec>(d.P);
  if (!r.DataDest || !r.DestType) return none;
  if (r.Anchor && !r.Anchor->Alive) return erCustomError;
  d.P = r.DataDest;
  d.aType = r.DestType;
  d.OriginStack = nullptr;
  d.OriginAnchor = r.Anchor;
  return ErNoError;
}
}  // namespace

void TPSExec::PointerError(TPSError e) {
  if (e == erCustomError) CMD_Err2(erCustomError, EPSStaleReference::Text);
  else CMD_Err(e);
}

PSAnchor* TPSExec::OriginOf(const TPSResultData& d) {
  if (d.OriginAnchor) return d.OriginAnchor;
  return d.OriginStack ? d.OriginStack->AnchorOf(d.OriginItem) : nullptr;
}

bool TPSExec::ReadVariable(TPSResultData& dest, bool UsePointer) {
  // The kind byte and its parameter come together: both, or ErOutOfRange.
  constexpr uint32_t headSize = sizeof(uint8_t) + sizeof(uint32_t);
  if (FDataLength - std::min(FCurrentPosition, FDataLength) < headSize) {
    CMD_Err(ErOutOfRange);
    return false;
  }
  const uint8_t kind = FData[FCurrentPosition];
  const uint32_t param = PSRead<uint32_t>(FData + FCurrentPosition + 1);
  FCurrentPosition += headSize;
  dest.FreeType = vtNone;
  switch (kind) {
    case okVariable: {
      if (!ResolveAddress(param, dest)) return false;
      if (UsePointer) {
        if (const TPSError e = FollowPointer(dest)) {
          PointerError(e);
          return false;
        }
      }
      return true;
    }
    case okConstant: return ReadConstant(dest, param);
    case okElement:
    case okElementByVar: return ReadElement(dest, kind, param, UsePointer);
    default:
      CMD_Err(erInvalidOpcodeParameter);
      return false;
  }
}

bool TPSExec::ReadConstant(TPSResultData& dest, uint32_t typeNo) {
  TPSTypeRec* t = GetTypeNo(typeNo);
  // Only the kinds a constant can have get a temporary (a record type may be large).
  const TPSValueEncoding encoding = t ? PSEncodingOf(t->FBaseType) : veNone;
  if (encoding == veNone) {
    CMD_Err(erInvalidType);
    return false;
  }
  void* item = FTempVars.PushType(t);
  void* v = TPSStack::ItemValue(item);
  dest.P = v;
  dest.aType = t;
  dest.FreeType = vtTempVar;
  dest.OriginStack = nullptr;
  dest.OriginAnchor = nullptr;
  auto fail = [&](TPSError e) {
    FTempVars.Pop();
    CMD_Err(e);
    return false;
  };
  switch (encoding) {
    case veFixed:
    case veSet: {
      const uint32_t size = encoding == veSet ? t->RealSize() : PSEncodedSize(t->FBaseType);
      if (!ReadData(v, size)) return fail(ErOutOfRange);
      return true;
    }
    case veProcNo: {
      uint32_t n;
      if (!ReadLong(n)) return fail(ErOutOfRange);
      PSWrite(v, TPSProcPtrRec{n, nullptr, nullptr});
      return true;
    }
    case veAnsi:
    case veWide: {
      uint32_t len;
      if (!ReadLong(len)) return fail(ErOutOfRange);
      const bool wide = encoding == veWide;
      TPSByteReader r = CodeReader();
      std::span<const uint8_t> bytes;
      if (!r.Bytes(size_t{len} * (wide ? 2 : 1), bytes)) return fail(ErOutOfRange);
      FCurrentPosition = static_cast<uint32_t>(r.Pos());
      if (!wide) {
        const std::string_view s(reinterpret_cast<const char*>(bytes.data()), len);
        if (t->FBaseType == btString) PSAnsiString::Store(v, PSAnsiString(s));
        else pspchar::Store(v, pspchar::New(s));
      } else {
        std::u16string s(len, u'\0');
        std::memcpy(s.data(), bytes.data(), bytes.size());
        if (t->FBaseType == btWideString) PSWideString::Store(v, PSWideString(s));
        else PSUnicodeString::Store(v, PSUnicodeString(s));
      }
      return true;
    }
    case veNone: break;
  }
  return fail(erInvalidType);
}

bool TPSExec::ReadElement(TPSResultData& dest, uint8_t kind, uint32_t base, bool UsePointer) {
  TPSResultData b;
  if (!ResolveAddress(base, b)) return false;
  if (const TPSError e = FollowPointer(b)) {
    PointerError(e);
    return false;
  }
  uint32_t index;
  if (!ReadLong(index)) {
    CMD_Err(ErOutOfRange);
    return false;
  }
  if (kind == okElementByVar) {
    TPSResultData iv;
    if (!ResolveAddress(index, iv)) return false;
    if (const TPSError e = FollowPointer(iv, ErTypeMismatch)) {
      PointerError(e);
      return false;
    }
    switch (iv.aType->FBaseType) {
      case btU8: index = PSRead<uint8_t>(iv.P); break;
      case btS8: index = static_cast<uint32_t>(static_cast<int32_t>(PSRead<int8_t>(iv.P))); break;
      case btU16: index = PSRead<uint16_t>(iv.P); break;
      case btS16: index = static_cast<uint32_t>(static_cast<int32_t>(PSRead<int16_t>(iv.P))); break;
      case btU32: case btS32: case btProcPtr: index = PSRead<uint32_t>(iv.P); break;
      default:
        CMD_Err(ErTypeMismatch);
        return false;
    }
  }
  auto outOfRange = [&](uint32_t length) {
    CMD_Err2(erCustomError, "Out Of Range! Element index is out of Array range: Element Index is " +
                                IntToStr(static_cast<int32_t>(index)) + ", Array length = " + IntToStr(length));
    return false;
  };
  switch (b.aType->FBaseType) {
    case btRecord: {
      auto* rt = static_cast<TPSTypeRec_Record*>(b.aType);
      if (index >= rt->FieldCount()) {
        CMD_Err(ErOutOfRange);
        return false;
      }
      dest.P = static_cast<uint8_t*>(b.P) + rt->FRealFieldOffsets[index];
      dest.aType = rt->FFieldTypes[index];
      dest.OriginStack = b.OriginStack;
      dest.OriginItem = b.OriginItem;
      dest.OriginAnchor = b.OriginAnchor;
      break;
    }
    case btArray: {
      void* block = PSRead<void*>(b.P);
      const uint32_t length = block ? static_cast<uint32_t>(PSDynArrayHeader(block)->Length) : 0;
      if (index >= length) return outOfRange(length);
      dest.aType = static_cast<TPSTypeRec_Array*>(b.aType)->FArrayType;
      dest.P = static_cast<uint8_t*>(block) + size_t{dest.aType->RealSize()} * index;
      dest.OriginStack = nullptr;
      dest.OriginAnchor = PSDynArrayAnchor(block);
      break;
    }
    case btStaticArray: {
      auto* st = static_cast<TPSTypeRec_StaticArray*>(b.aType);
      const auto count = static_cast<uint32_t>(st->FSize);
      if (index >= count) return outOfRange(count);
      dest.aType = st->FArrayType;
      dest.P = static_cast<uint8_t*>(b.P) + size_t{dest.aType->RealSize()} * index;
      dest.OriginStack = b.OriginStack;
      dest.OriginItem = b.OriginItem;
      dest.OriginAnchor = b.OriginAnchor;
      break;
    }
    default:
      CMD_Err(erInvalidType);
      return false;
  }
  dest.FreeType = vtNone;
  if (UsePointer) {
    if (const TPSError e = FollowPointer(dest)) {
      PointerError(e);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Calls and returns

void TPSExec::EnterProc(TPSInternalProcRec* proc, uint32_t position) {
  FCurrProc = proc;
  FData = proc->Data();
  FDataLength = proc->Length();
  FCurrentPosition = position;
}

void TPSExec::PopTo(uint32_t count) {
  while (FStack.Count() > count) FStack.Pop();
}

TPSTypeRec* TPSExec::PointerType() {
  if (TPSTypeRec* t = FindType2(btPointer)) return t;
  if (!FOwnPointerType) {
    FOwnPointerType = std::make_unique<TPSTypeRec>(this, btPointer);
    FOwnPointerType->CalcSize();
  }
  return FOwnPointerType.get();
}

bool TPSExec::CallHost(TPSExternalProcRec* proc) {
  // Whether the call recorded an error itself, not whether an error code is set: an error
  // recorded and handled before the call says nothing about this one.
  // An exception it raises goes to the caller (the instruction loop records it).
  const uint64_t errors = FErrorCount;
  const bool ok = proc->FProcPtr && proc->FProcPtr(this, proc, &FGlobalVars, &FStack);
  if (!ok && FErrorCount == errors) CMD_Err(erCouldNotCallProc);
  PollAfterHostCall();
  return ok;
}

// A host call may take milliseconds (a search through a long text, a walk through a folder
// tree), so thousands of them before the count-based poll could keep a stop waiting for
// seconds. The coarse clock costs a few nanoseconds, against the call's hundreds.
void TPSExec::PollAfterHostCall() {
  if (FPollTimeMs == 0 || !FOnPoll || FStatus != isRunning) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  // The first check only starts the clock.
  if (FLastTimePollMs != 0 && ms - FLastTimePollMs < FPollTimeMs) return;
  const bool first = FLastTimePollMs == 0;
  FLastTimePollMs = ms;
  if (!first) FOnPoll(this);
}

void TPSExec::CallProc(TPSProcRec* proc) {
  if (proc->IsInternal()) {
    auto* ip = static_cast<TPSInternalProcRec*>(proc);
    void* item = FStack.PushType(ReturnAddressType());
    PSWrite(TPSStack::ItemValue(item), TBTReturnAddress{FCurrProc, FCurrentPosition, FCurrStackBase});
    FCurrStackBase = FStack.Count() - 1;
    EnterProc(ip, 0);
    return;
  }
  CallHost(static_cast<TPSExternalProcRec*>(proc));
}

// Cm_R: runs the finally parts of the frame's try blocks first, then returns to the caller.
// The run ends here when the outermost frame returns.
void TPSExec::DoReturn(TPSStatus entryStatus) {
  const uint32_t exitPoint = FCurrentPosition - 1;
  while (!FExceptionStack.empty()) {
    TPSExceptionHandler& h = *FExceptionStack.back();
    if (!(h.BasePtr == FCurrStackBase || (h.BasePtr > FCurrStackBase && h.BasePtr != InvalidVal))) break;
    PopTo(h.StackSize);
    FCurrStackBase = h.BasePtr;
    uint32_t* part = h.FinallyOffset != InvalidVal    ? &h.FinallyOffset
                     : h.Finally2Offset != InvalidVal ? &h.Finally2Offset
                                                      : nullptr;
    if (part) {
      // The finally part runs; its closing cm_poexh comes back to this Cm_R.
      if (h.CurrProc) EnterProc(h.CurrProc, *part);
      *part = InvalidVal;
      h.ExitPoint = exitPoint;
      return;
    }
    FExceptionStack.pop_back();
  }
  if (FCurrStackBase == InvalidVal) {
    // The main procedure returned: the run is over, also when it was resumed after a Pause.
    FStatus = isLoaded;
    return;
  }
  PopTo(FCurrStackBase + 1);
  if (FCurrStackBase >= FStack.Count()) {
    FStatus = entryStatus;
    return;
  }
  void* item = FStack.GetItem(FCurrStackBase);
  if (TPSStack::ItemType(item) != ReturnAddressType()) {
    // The frame's return address is gone: the code has corrupted its frame.
    CMD_Err(erOutOfStackRange);
    return;
  }
  const auto ra = PSRead<TBTReturnAddress>(TPSStack::ItemValue(item));
  FStack.Pop();
  FCurrStackBase = ra.StackBase;
  if (!ra.ProcNo) {
    FStatus = entryStatus;
    return;
  }
  EnterProc(ra.ProcNo, ra.Position);
  return;
}

// ---------------------------------------------------------------------------------------
// Run control

bool TPSExec::RunScript() {
  if (FStatus == isLoaded) DiscardHandlers();
  // A nested run (RunProc from a host procedure) runs inside an instruction of the outer
  // run: its own instructions record and unwind their errors, then the outer state returns.
  struct InstructionState {
    TPSExec& x;
    bool in = x.FInInstruction, pending = x.FUnwindPending;
    uint32_t untilPoll = x.FUntilPoll;
    ~InstructionState() {
      x.FInInstruction = in;
      x.FUnwindPending = pending;
      x.FUntilPoll = untilPoll;
    }
  } instruction{*this};
  FInInstruction = false;
  FUnwindPending = false;
  ExceptionProc(InvalidVal, InvalidVal, ErNoError, tbtString(), nullptr);
  const TPSStatus entry = FStatus;
  if (entry == isLoaded) {
    TPSProcRec* main = GetProcNo(FMainProc);
    if (!main) return false;
    FCurrProc = nullptr;
    FStatus = isRunning;
    auto* ip = dynamic_cast<TPSInternalProcRec*>(main);
    if (!ip) {
      CMD_Err(erNoMainProc);
      FStatus = isLoaded;
      return false;
    }
    EnterProc(ip, 0);
    FCurrStackBase = InvalidVal;
  } else if (entry == isPaused) {
    FStatus = isRunning;
  } else {
    return false;
  }
  try {
    BeforeRun();
    RunLoop(entry);
  } catch (...) {
    // Only a host callback that raises while an error is recorded gets here (FOnException,
    // for one): the run ends as after an error, and the exception goes to the caller.
    if (FStatus == isRunning) FStatus = isPaused;
    throw;
  }
  if (FStatus == isLoaded && FRunDepth == 0) {
    // A nested run leaves the stack to the run that started it: its host procedure still
    // refers to its arguments.
    FStack.Clear();
    if (FCallCleanup) Cleanup();
  }
  return ExEx == ErNoError;
}

void TPSExec::Pause() {
  if (FStatus == isRunning) FStatus = isPaused;
}

// A script can only run forever through jumps, calls and try statements, so they count down
// to the host's poll; straight-line instructions pay nothing for it. An exception from the poll is the
// instruction's error.
[[gnu::always_inline]] inline void TPSExec::CountTowardsPoll() {
  if (--FUntilPoll != 0) [[likely]] return;
  FUntilPoll = std::max<uint32_t>(FPollInterval, 1);
  if (FOnPoll) FOnPoll(this);
}

// The loop's one error path: an instruction (or the per-instruction hook before it) records
// its error and returns, or raises; whatever it raises is recorded here. Either way the error
// unwinds to the try handlers once, after the instruction, and the instruction's constant
// temporaries are released.
void TPSExec::RunLoop(TPSStatus entryStatus) {
  // The callback is looked up once per run; a subclass's hook may come and go.
  const bool callback = static_cast<bool>(FOnRunLine);
  FUntilPoll = std::max<uint32_t>(FPollInterval, 1);
  TPSResultData a, b, c;  // the operands of the instruction executing
  if (FTypedHandlers && !FTranslated) FTranslated = std::make_shared<psfast::Runner>();
  const std::shared_ptr<psfast::Runner> fast = FTypedHandlers ? FTranslated : nullptr;  // alive through a Clear
  while (FStatus == isRunning) {
    const uint32_t temps = FTempVars.Count();
    FInInstruction = true;
    try {
      bool execute = true;
      if ((callback || FRunLineHook) &&
          (callback || FRunLineAlways || FCurrProc != FLineProc ||
           (FCurrentPosition < FLineMarksLength && FLineMarks[FCurrentPosition]))) {
        RunLine();
        // A hook that stopped, paused or failed the run keeps the instruction from running.
        execute = FStatus == isRunning && !FUnwindPending;
      }
      // The translated loop (fastpath.h) runs from here for as long as it can, with whatever
      // its typed handlers do not take run through the general routine in place. It returns
      // for the top of the loop (an error to unwind, the run stopped or paused, the line hook
      // due), or leaves the instruction at the current position to Step here (the line hook
      // is not due for it).
      if (execute && fast && fast->Run(*this, FUntilPoll, callback, entryStatus) == psfast::Outcome::Top) execute = false;
      if (execute) {
        if (FCurrentPosition >= FDataLength) CMD_Err(ErOutOfRange);
        else Step(entryStatus, temps, a, b, c);
      }
    } catch (...) {
      ExceptionToError(std::current_exception());
    }
    FInInstruction = false;
    PopTempsTo(temps);
    if (FUnwindPending) UnwindError();
  }
}

[[gnu::always_inline]] inline bool TPSExec::ReadOperand(TPSField field, TPSResultData& dest) {
  if (!ReadVariable(dest, PSFieldFollowsPointers(field))) return false;
  if ((PSFieldRefusesConstant(field) && dest.FreeType != vtNone) ||
      (field == fdPtrVar && dest.aType->FBaseType != btPointer)) {
    CMD_Err(erInvalidOpcodeParameter);
    return false;
  }
  return true;
}

// Inlined into the loop, as one switch over the opcode.
[[gnu::always_inline]] inline void TPSExec::Step(TPSStatus entryStatus, uint32_t temps, TPSResultData& a,
                                                 TPSResultData& b, TPSResultData& c) {
  const uint8_t op = FData[FCurrentPosition++];
  // The instruction's fields as the instruction table lists them; every operand is read by
  // its field (ReadOperand), the other fields in the order the table gives.
  const TPSInstructionInfo* info = PSInstruction(op);
  const auto& F = info ? info->Fields : PSInstructionTable[0].Fields;
  switch (op) {
    case CM_A:
      if (!ReadOperand(F[0], a) || !ReadOperand(F[1], b)) break;
      Assign(a.P, b.P, a.aType, b.aType);
      break;
    case CM_CA: {
      uint8_t calc;
      if (!ReadData(&calc, 1)) {
        CMD_Err(ErOutOfRange);
        break;
      }
      if (!ReadOperand(F[1], a) || !ReadOperand(F[2], b)) break;
      Calc(a.P, b.P, a.aType, b.aType, calc);
      break;
    }
    case CM_P: {
      if (!ReadOperand(F[0], a)) break;
      if (a.aType->FBaseType == btReturnAddress) {
        CMD_Err(erInvalidType);
        break;
      }
      void* item = FStack.PushType(a.aType);
      Assign(TPSStack::ItemValue(item), a.P, a.aType, a.aType);
      break;
    }
    case CM_PV: {
      if (!ReadOperand(F[0], a)) break;
      TPSPointerRec r{a.P, a.aType, 0, nullptr};
      PSAnchor* anchor;
      if (a.aType->FBaseType == btPointer) {
        const auto src = PSRead<TPSPointerRec>(a.P);
        r.DataDest = src.DataDest;
        r.DestType = src.DestType;
        anchor = src.Anchor;
      } else {
        anchor = OriginOf(a);
      }
      TPSTypeRec* pt = PointerType();
      void* item = FStack.PushType(pt);
      r.Anchor = PSAnchorAddRef(anchor);
      PSWrite(TPSStack::ItemValue(item), r);
      break;
    }
    case CM_PO:
    case Cm_PG:
    case Cm_P2G: {
      uint32_t rel = 0;
      if (op != CM_PO && !ReadLong(rel)) {
        CMD_Err(ErOutOfRange);
        break;
      }
      // A frame's return address is never popped by an instruction.
      bool ok = true;
      for (int n = op == Cm_P2G ? 2 : 1; n > 0 && ok; --n) {
        const uint32_t count = FStack.Count();
        ok = count > 0 && TPSStack::ItemType(FStack.GetItem(count - 1)) != ReturnAddressType();
        if (ok) FStack.Pop();
      }
      if (!ok) {
        CMD_Err(erOutOfStackRange);
        break;
      }
      FCurrentPosition += rel;
      if (op != CM_PO) CountTowardsPoll();
      break;
    }
    case Cm_C: {
      uint32_t n;
      if (!ReadLong(n)) {
        CMD_Err(ErOutOfRange);
        break;
      }
      if (n >= FProcs.size()) {
        CMD_Err(erOutOfProcRange);
        break;
      }
      CallProc(FProcs[n].get());
      CountTowardsPoll();
      break;
    }
    case Cm_G:
    case cm_fg: {
      uint32_t rel;
      if (!ReadLong(rel)) {
        CMD_Err(ErOutOfRange);
        break;
      }
      if (op == Cm_G || FJumpFlag) FCurrentPosition += rel;
      CountTowardsPoll();
      break;
    }
    case Cm_CG:
    case Cm_CNG:
    case cm_sf: {
      uint32_t rel = 0;
      if (op != cm_sf && !ReadLong(rel)) {
        CMD_Err(ErOutOfRange);
        break;
      }
      if (!ReadOperand(F[op == cm_sf ? 0 : 1], a)) break;
      if (!IsPlainInt(a.aType->FBaseType)) {
        CMD_Err(erInvalidType);
        break;
      }
      const bool set = ConditionValue(a) != 0;
      if (op == cm_sf) {
        uint8_t invert;
        if (!ReadData(&invert, 1)) {
          CMD_Err(ErOutOfRange);
          break;
        }
        FJumpFlag = invert ? !set : set;
      } else {
        if (set == (op == Cm_CG)) FCurrentPosition += rel;
        CountTowardsPoll();
      }
      break;
    }
    case Cm_R:
      DoReturn(entryStatus);
      break;
    case Cm_Pt: {
      uint32_t n;
      if (!ReadLong(n)) {
        CMD_Err(ErOutOfRange);
        break;
      }
      TPSTypeRec* t = GetTypeNo(n);
      if (!t) {
        CMD_Err(erInvalidType);
        break;
      }
      FStack.PushType(t);
      break;
    }
    case CM_CO: {
      uint8_t cmp;
      if (!ReadData(&cmp, 1)) {
        CMD_Err(ErOutOfRange);
        break;
      }
      if (!ReadOperand(F[1], c) || !ReadOperand(F[2], a) || !ReadOperand(F[3], b)) break;
      Compare(a.P, b.P, c.P, a.aType, b.aType, c.aType, cmp);
      break;
    }
    case Cm_cv: {
      if (!ReadOperand(F[0], a)) break;
      if (a.aType->FBaseType != btProcPtr) {
        PopTempsTo(temps);
        CMD_Err(ErTypeMismatch);
        break;
      }
      const auto pp = PSRead<TPSProcPtrRec>(a.P);
      auto* procType = static_cast<TPSTypeRec_ProcPtr*>(a.aType);
      PopTempsTo(temps);
      if (pp.ProcNo == 0 && pp.Ptr) {
        CallHostMethod(pp.Self, pp.Ptr, procType->FParamInfo);
        break;
      }
      if (pp.ProcNo >= FProcs.size() || pp.ProcNo == FMainProc) {
        CMD_Err(erOutOfProcRange);
        break;
      }
      CallProc(FProcs[pp.ProcNo].get());
      CountTowardsPoll();
      break;
    }
    case cm_sp:
    case cm_spc: {
      if (!ReadOperand(F[0], a) || !ReadOperand(F[1], b)) break;
      const auto old = PSRead<TPSPointerRec>(a.P);
      TPSResultData target = b;
      const bool isPtr = b.aType->FBaseType == btPointer;
      PSAnchor* anchor = nullptr;
      if (isPtr) {
        const auto src = PSRead<TPSPointerRec>(b.P);
        target.P = src.DataDest;
        target.aType = src.DestType;
        anchor = src.Anchor;
        // A copy of a target that is gone cannot be made (a pointer to it may be).
        if (op == cm_spc && anchor && !anchor->Alive) {
          PointerError(erCustomError);
          break;
        }
      } else if (op == cm_sp) {
        anchor = OriginOf(b);
      }
      const bool ownsOld = old.FreeIt && old.DataDest && old.DestType;
      if (op == cm_sp && ownsOld && target.P >= old.DataDest &&
          target.P < static_cast<uint8_t*>(old.DataDest) + old.DestType->RealSize()) {
        // Pointing into the copy this pointer is about to release.
        CMD_Err(erInvalidOpcodeParameter);
        break;
      }
      TPSPointerRec now{nullptr, nullptr, 0, nullptr};
      bool copied = true;
      if (op == cm_sp) {
        now = TPSPointerRec{target.P, target.aType, 0, PSAnchorAddRef(anchor)};
      } else if (target.P && target.aType) {
        // A heap copy that the pointer owns; made before the old one is released, as the
        // source may lie inside it.
        now = TPSPointerRec{CreateHeapVariant2(target.aType), target.aType, isPtr ? 1u : 0xFFFFFFFFu, new PSAnchor};
        PSScopeExit undo([&] {
          DestroyHeapVariant2(now.DataDest, now.DestType);
          PSAnchorKill(now.Anchor);
        });
        copied = CopyArrayContents(now.DataDest, target.P, 1, target.aType);
        undo.Dismiss();
      }
      PSWrite(a.P, now);
      if (old.FreeIt) {
        if (ownsOld) DestroyHeapVariant2(old.DataDest, old.DestType);
        PSAnchorKill(old.Anchor);
      } else {
        PSAnchorRelease(old.Anchor);
      }
      if (!copied) CMD_Err(ErTypeMismatch);
      break;
    }
    case cm_bn:
    case cm_vm:
    case cm_in:
      if (!ReadOperand(F[0], a)) break;
      Unary(a.P, a.aType, op == cm_bn ? TPSUnaryOp::BoolNot : op == cm_vm ? TPSUnaryOp::Minus : TPSUnaryOp::IntNot);
      break;
    // Entering and leaving try statements count as jumps: a loop can run through them alone
    // (a leaving that resumes before the statement), and every such loop enters one again.
    case cm_puexh:
      DoPushExceptionHandler();
      CountTowardsPoll();
      break;
    case cm_poexh:
      DoPopExceptionHandler();
      CountTowardsPoll();
      break;
    case cm_inc:
    case cm_dec: {
      if (!ReadOperand(F[0], a)) break;
      const uint8_t bt = a.aType->FBaseType;
      const uint64_t delta = op == cm_inc ? 1 : ~uint64_t{0};
      switch (bt) {
        case btU8: case btS8: PSWrite(a.P, static_cast<uint8_t>(PSRead<uint8_t>(a.P) + delta)); break;
        case btU16: case btS16: PSWrite(a.P, static_cast<uint16_t>(PSRead<uint16_t>(a.P) + delta)); break;
        case btU32: case btS32: PSWrite(a.P, static_cast<uint32_t>(PSRead<uint32_t>(a.P) + delta)); break;
        case btS64: PSWrite(a.P, PSRead<uint64_t>(a.P) + delta); break;
        default: CMD_Err(ErTypeMismatch); break;
      }
      break;
    }
    case cm_nop: break;
    default:  // Cm_ST and every byte that is no opcode
      CMD_Err(erInvalidOpcode);
      break;
  }
}

bool TPSExec::StepInPlace(TPSStatus entryStatus) {
  const uint32_t temps = FTempVars.Count();
  TPSResultData a, b, c;
  if (FCurrentPosition >= FDataLength) CMD_Err(ErOutOfRange);
  else Step(entryStatus, temps, a, b, c);
  PopTempsTo(temps);
  return FStatus == isRunning && !FUnwindPending;
}

bool TPSExec::CallHostInPlace(TPSExternalProcRec* proc) {
  CallHost(proc);
  CountTowardsPoll();
  return FStatus == isRunning && !FUnwindPending;
}

void TPSExec::PopTempsTo(uint32_t count) {
  while (FTempVars.Count() > count) FTempVars.Pop();
}

// ---------------------------------------------------------------------------------------
// Resources

void TPSExec::AddResource(TPSResourceFreeProc FreeProc, void* P) { FResources.emplace_back(FreeProc, P); }

void TPSExec::DeleteResource(void* P) {
  for (size_t i = FResources.size(); i-- > 0;)
    if (FResources[i].second == P) {
      FResources.erase(FResources.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
}

void* TPSExec::FindProcResource(TPSResourceFreeProc FreeProc) const {
  for (size_t i = FResources.size(); i-- > 0;)
    if (FResources[i].first == FreeProc) return FResources[i].second;
  return nullptr;
}

void* TPSExec::FindProcResource2(TPSResourceFreeProc FreeProc, uint32_t& StartAt) const {
  if (FResources.empty()) {
    StartAt = InvalidVal;
    return nullptr;
  }
  if (StartAt >= FResources.size()) StartAt = static_cast<uint32_t>(FResources.size() - 1);
  for (int64_t i = StartAt; i >= 0; --i)
    if (FResources[static_cast<size_t>(i)].first == FreeProc) {
      StartAt = static_cast<uint32_t>(i - 1);  // 0xFFFFFFFF below the first
      return FResources[static_cast<size_t>(i)].second;
    }
  StartAt = InvalidVal;
  return nullptr;
}

bool TPSExec::IsValidResource(TPSResourceFreeProc FreeProc, void* P) const {
  for (const auto& r : FResources)
    if (r.second == P) return r.first == FreeProc;
  return false;
}

void TPSExec::ReleaseResources() {
  while (!FResources.empty()) {
    const auto r = FResources.back();
    FResources.pop_back();
    if (r.first) r.first(this, r.second);
  }
}
