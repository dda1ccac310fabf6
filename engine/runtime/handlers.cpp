// Try handlers (cm_puexh, cm_poexh and the unwinding of a recorded error) and the host's ways
// of calling a script procedure (RunProc and its Variant forms).
#include "uPSRuntime.h"

namespace {
constexpr uint32_t ExceptRunning = 0xFFFFFFFEu;

bool Pending(uint32_t offset) { return offset != InvalidVal; }
}  // namespace

void TPSExec::DiscardHandlers() { FExceptionStack.clear(); }

void TPSExec::DoPushExceptionHandler() {
  auto h = std::make_unique<TPSExceptionHandler>();
  h->CurrProc = FCurrProc;
  h->BasePtr = FCurrStackBase;
  h->StackSize = FStack.Count();
  uint32_t* fields[PSHandlerFieldCount];
  fields[hfFinally] = &h->FinallyOffset;
  fields[hfExcept] = &h->ExceptOffset;
  fields[hfFinally2] = &h->Finally2Offset;
  fields[hfEnd] = &h->EndOfBlock;
  for (uint32_t* f : fields)
    if (!ReadLong(*f)) {
      CMD_Err(ErOutOfRange);
      return;
    }
  for (uint32_t* f : fields) {
    if (*f == InvalidVal) continue;
    *f += FCurrentPosition;
    if (*f >= FDataLength) {
      CMD_Err(ErOutOfRange);
      return;
    }
  }
  FExceptionStack.push_back(std::move(h));
  return;
}

void TPSExec::DoPopExceptionHandler() {
  uint8_t part;
  if (!ReadData(&part, 1) || FExceptionStack.empty()) {
    CMD_Err(ErOutOfRange);
    return;
  }
  TPSExceptionHandler& h = *FExceptionStack.back();
  if (part >= tpLeftByJump && part <= tpLeftByJump + tpFinally2) {
    // A break or continue leaves this part of the try statement. The part closes as it would
    // at its end, but "leaving" the statement resumes right after this instruction, where the
    // rest of the jump's sequence (outer try statements, pops, the jump itself) follows. A
    // finally part still to run runs first. An exit point already set (a return, or an earlier
    // jump whose finally part is running now) is kept, so the first transfer wins.
    if (!h.CurrProc || h.CurrProc != FCurrProc || h.BasePtr != FCurrStackBase) {
      CMD_Err(ErOutOfRange);
      return;
    }
    PopTo(h.StackSize);
    if (h.ExitPoint == InvalidVal) h.ExitPoint = FCurrentPosition;
    part = static_cast<uint8_t>(part - tpLeftByJump);
  }
  if (part == tpFinally || part == tpFinally2) TakeBackPendingError(h);
  const bool pending = ExEx != ErNoError;
  auto jump = [&](uint32_t& offset) {
    FCurrentPosition = offset;
    offset = InvalidVal;
  };
  // Discards h, then re-raises a pending error or leaves the try statement.
  auto finish = [&](bool reraise) {
    const uint32_t target = h.ExitPoint != InvalidVal ? h.ExitPoint : h.EndOfBlock;
    FExceptionStack.pop_back();
    if (reraise) {
      std::exception_ptr obj = std::move(ExObject);
      ExObject = nullptr;
      ExceptionProc(ExProc, ExPos, ExEx, tbtString(ExParam), std::move(obj));
    } else {
      FCurrentPosition = target;
    }
  };
  switch (part) {
    case tpBody:  // end of the try body
      if (Pending(h.FinallyOffset)) {
        jump(h.FinallyOffset);
      } else if (Pending(h.Finally2Offset)) {
        FCurrentPosition = h.Finally2Offset;
        h.ExceptOffset = InvalidVal;
      } else {
        finish(pending);
      }
      break;
    case tpFinally:  // end of a finally part
      if (pending && h.ExceptOffset != InvalidVal && h.ExceptOffset != ExceptRunning) {
        FCurrentPosition = h.ExceptOffset;
        h.ExceptOffset = ExceptRunning;
        h.ExitPoint = InvalidVal;  // a caught error ends the return or jump in progress
        h.ExceptionData = ExEx;
        h.ExceptionProcNo = ExProc;
        h.ExceptionPos = ExPos;
        h.ExceptionObject = std::move(ExObject);
        h.ExceptionParam = ExParam;
        ExEx = ErNoError;
        ExObject = nullptr;
      } else if (Pending(h.Finally2Offset)) {
        jump(h.Finally2Offset);
      } else {
        finish(pending && h.EndOfBlock != InvalidVal);
      }
      break;
    case tpExcept:  // end of an except part
      h.ExceptOffset = InvalidVal;
      if (Pending(h.Finally2Offset)) jump(h.Finally2Offset);
      else finish(false);
      break;
    case tpFinally2:  // end of the finally part after an except part
      finish(pending);
      break;
    default: break;
  }
  return;
}

bool TPSExec::UnwindToHandler() {
  while (!FExceptionStack.empty()) {
    TPSExceptionHandler& h = *FExceptionStack.back();
    PopTo(h.StackSize);
    if (!h.CurrProc) {
      // The barrier of a host-started call: the error ends that call.
      FExceptionStack.pop_back();
      FCurrStackBase = InvalidVal;
      if (FStatus != isNotLoaded) FStatus = isPaused;
      return true;
    }
    EnterProc(h.CurrProc, FCurrentPosition);
    FCurrStackBase = h.BasePtr;
    if (Pending(h.FinallyOffset)) {
      FCurrentPosition = h.FinallyOffset;
      h.FinallyOffset = InvalidVal;
      KeepPendingError(h);
      return true;
    }
    if (h.ExceptOffset != InvalidVal && h.ExceptOffset != ExceptRunning) {
      // Caught: the error moves into the handler; ExProc and ExPos keep its place.
      FCurrentPosition = h.ExceptOffset;
      h.ExceptOffset = ExceptRunning;
      h.ExitPoint = InvalidVal;  // a caught error ends the return or jump in progress
      h.ExceptionObject = std::move(ExObject);
      h.ExceptionData = ExEx;
      h.ExceptionProcNo = ExProc;
      h.ExceptionPos = ExPos;
      h.ExceptionParam = ExParam;
      ExObject = nullptr;
      ExEx = ErNoError;
      return true;
    }
    if (Pending(h.Finally2Offset)) {
      FCurrentPosition = h.Finally2Offset;
      h.Finally2Offset = InvalidVal;
      KeepPendingError(h);
      return true;
    }
    FExceptionStack.pop_back();
  }
  return false;
}

// A finally part runs because of the error in the record: the handler keeps a copy, since a
// try statement inside the part may record and catch errors of its own (which clears the
// record). The record itself stays as it is while the part runs.
void TPSExec::KeepPendingError(TPSExceptionHandler& h) {
  h.PendingError = {ExEx, ExParam, ExProc, ExPos, ExObject};
}

// The end of a finally part: an error it was running for goes on, unless the record holds an
// error again (a new one replaces it).
void TPSExec::TakeBackPendingError(TPSExceptionHandler& h) {
  TPSExceptionHandler::TPendingError kept = std::move(h.PendingError);
  h.PendingError = {};
  if (kept.Code == ErNoError || ExEx != ErNoError) return;
  ExEx = kept.Code;
  ExParam = std::move(kept.Param);
  ExProc = kept.ProcNo;
  ExPos = kept.Pos;
  ExObject = std::move(kept.Object);
}

// ---------------------------------------------------------------------------------------
// The error an except part has caught

namespace {
const TPSExceptionHandler* Innermost(const std::vector<std::unique_ptr<TPSExceptionHandler>>& s) {
  return s.empty() ? nullptr : s.back().get();
}
}  // namespace

TPSError TPSExec::LastEx() const {
  const auto* h = Innermost(FExceptionStack);
  return h ? h->ExceptionData : ExEx;
}
tbtString TPSExec::LastExParam() const {
  const auto* h = Innermost(FExceptionStack);
  return h ? h->ExceptionParam : ExParam;
}
uint32_t TPSExec::LastExProc() const {
  const auto* h = Innermost(FExceptionStack);
  if (!h) return ExProc;
  for (size_t i = FProcs.size(); i-- > 0;)
    if (FProcs[i].get() == h->CurrProc) return static_cast<uint32_t>(i);
  return InvalidVal;
}
uint32_t TPSExec::LastExPos() const {
  const auto* h = Innermost(FExceptionStack);
  return h ? h->ExceptOffset : ExPos;
}
std::exception_ptr TPSExec::LastExObject() const {
  const auto* h = Innermost(FExceptionStack);
  return h ? h->ExceptionObject : ExObject;
}

// ---------------------------------------------------------------------------------------
// Host-started calls

bool TPSExec::RunProc(const std::vector<TPSVariant*>& Params, uint32_t ProcNo) {
  if (FStatus == isNotLoaded) return false;
  if (ProcNo >= FProcs.size()) {
    CMD_Err(erOutOfProcRange);
    return false;
  }
  for (TPSVariant* p : Params)
    if (!p) return false;
  if (FRunDepth >= PSMaxNestedRuns) {
    // Host procedures and script procedures calling each other without end.
    CMD_Err(erOutOfStackRange);
    return false;
  }
  TPSTypeRec* pt = PointerType();
  // Whatever happens below (an error, an exception from a host callback passing through),
  // the executor leaves the call as it entered it: the stack at its height, the caller's
  // procedure, position, frame, flag and status, the nesting count, no barrier handler.
  const uint32_t height = FStack.Count();
  TPSInternalProcRec* const savedProc = FCurrProc;
  const uint32_t savedPos = FCurrentPosition, savedBase = FCurrStackBase;
  const TPSStatus savedStatus = FStatus;
  const bool savedFlag = FJumpFlag;
  const uint32_t savedDepth = FRunDepth;
  const size_t handlers = FExceptionStack.size();
  TPSExceptionHandler* barrier = nullptr;
  PSScopeExit restore([&] {
    if (barrier && handlers < FExceptionStack.size() && FExceptionStack[handlers].get() == barrier)
      FExceptionStack.resize(handlers);
    PopTo(height);
    FRunDepth = savedDepth;
    // A Stop during the call ends the run that started it too.
    if (!(FStatus == isLoaded && savedStatus == isRunning)) FStatus = savedStatus;
    FCurrProc = savedProc;
    if (savedProc) {
      FData = savedProc->Data();
      FDataLength = savedProc->Length();
    }
    FCurrentPosition = savedPos;
    FCurrStackBase = savedBase;
    FJumpFlag = savedFlag;
  });
  // The host's values live for this call only: pointers to them that the script keeps
  // become stale when it returns.
  struct Anchors {
    std::vector<PSAnchor*> list;
    ~Anchors() {
      for (PSAnchor* a : list) PSAnchorKill(a);
    }
  } anchors;
  for (TPSVariant* p : Params) {
    TPSPointerRec r{p->Value(), p->FType, 0, nullptr};
    if (p->FType->FBaseType == btPointer) {
      const auto target = PSRead<TPSPointerRec>(p->Value());
      r.DataDest = target.DataDest;
      r.DestType = target.DestType;
      r.Anchor = PSAnchorAddRef(target.Anchor);
    } else {
      anchors.list.push_back(new PSAnchor);
      r.Anchor = PSAnchorAddRef(anchors.list.back());
    }
    PSWrite(TPSStack::ItemValue(FStack.PushType(pt)), r);
  }
  const uint32_t count = FStack.Count();
  TPSProcRec* proc = FProcs[ProcNo].get();
  if (auto* ip = dynamic_cast<TPSInternalProcRec*>(proc)) {
    // A barrier handler keeps an error of this call from unwinding into the caller's try
    // blocks; the error ends the call instead.
    auto h = std::make_unique<TPSExceptionHandler>();
    h->StackSize = count;
    barrier = h.get();
    FExceptionStack.push_back(std::move(h));
    void* item = FStack.PushType(ReturnAddressType());
    PSWrite(TPSStack::ItemValue(item), TBTReturnAddress{nullptr, FCurrentPosition, FCurrStackBase});
    FCurrStackBase = FStack.Count() - 1;
    EnterProc(ip, 0);
    FStatus = isPaused;
    ++FRunDepth;
    return RunScript();
  }
  // A host procedure called directly: what it raises becomes the run-time error.
  bool ok = false;
  return Guarded([&] { ok = CallHost(static_cast<TPSExternalProcRec*>(proc)); }) && ok && ExEx == ErNoError;
}

namespace {

struct HeapValues {
  std::vector<TPSVariant*> list;
  ~HeapValues() { FreePSVariantList(list); }
};

// The export declaration's words: the result type ("-1" for none), then "@n" / "!n" per
// parameter.
std::vector<std::string> Words(const std::string& decl) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < decl.size()) {
    while (i < decl.size() && decl[i] == ' ') ++i;
    const size_t start = i;
    while (i < decl.size() && decl[i] != ' ') ++i;
    if (i > start) w.push_back(decl.substr(start, i - start));
  }
  return w;
}

}  // namespace

void TPSExec::RunProcPVar(std::vector<PSVariant>& Params, PSVariant& Result, uint32_t ProcNo) {
  if (ProcNo >= FProcs.size()) throw std::runtime_error("Unknown procedure");
  auto* ip = dynamic_cast<TPSInternalProcRec*>(FProcs[ProcNo].get());
  if (!ip) throw std::runtime_error("Invalid class typecast");
  const std::vector<std::string> words = Words(ip->FExportDecl);
  if (words.empty()) throw std::runtime_error("Invalid parameter");
  TPSTypeRec* vt = FindType2(btVariant);
  if (!vt) vt = VariantType();
  HeapValues values;
  size_t next = Params.size();
  for (size_t w = words.size(); w-- > 1;) {
    if (next == 0) throw std::runtime_error("Not enough parameters");
    --next;
    const std::string& word = words[w];
    TPSTypeRec* t = word.size() > 1 ? GetTypeNo(static_cast<uint32_t>(StrToIntDef(word.substr(1), -1))) : nullptr;
    if (!t) throw std::runtime_error("Invalid parameter");
    TPSVariant* v = CreateHeapVariant(t);
    values.list.push_back(v);
    PSVariant arg(Params[next]);
    // A value that does not convert is the caller's mistake: it is raised to the caller and
    // leaves the executor as it was (no error recorded, no run paused).
    bool converted = true;
    try {
      Assign(v->Value(), &arg, t, vt);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      converted = false;
    }
    if (!converted) throw std::runtime_error("Invalid parameter");
  }
  if (next != 0) throw std::runtime_error("Too many parameters");
  const uint32_t paramCount = static_cast<uint32_t>(values.list.size());
  if (words[0] != "-1") {
    TPSTypeRec* rt = GetTypeNo(static_cast<uint32_t>(StrToIntDef(words[0], -1)));
    if (!rt) throw std::runtime_error("Invalid parameter");
    values.list.push_back(CreateHeapVariant(rt));
  }
  RunProc(values.list, ProcNo);
  RaiseCurrentException();
  if (words[0] != "-1") {
    if (!PIFVariantToVariant(values.list.back(), Result)) Result = PSVariant::Null();
  } else {
    Result = PSVariant::Null();
  }
  // Parameter values back into the caller's array (values.list holds them last first).
  for (uint32_t i = 0; i < paramCount; ++i) {
    PSVariant back;
    if (PIFVariantToVariant(values.list[i], back)) Params[Params.size() - 1 - i] = std::move(back);
  }
}

void TPSExec::RunProcP(const std::vector<PSVariant>& Params, PSVariant& Result, uint32_t ProcNo) {
  std::vector<PSVariant> copy(Params);
  RunProcPVar(copy, Result, ProcNo);
}

void TPSExec::RunProcPN(const std::vector<PSVariant>& Params, PSVariant& Result, std::string_view ProcName) {
  const uint32_t n = GetProc(ProcName);
  if (n == InvalidVal) throw std::runtime_error("Unknown procedure");
  RunProcP(Params, Result, n);
}
