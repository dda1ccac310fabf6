/*
 * Parses the compiler's debug data into per-procedure records and uses them to map bytecode
 * offsets to source offset, row, column and file, and to render values and call stacks as text.
 * LoadDebugData reads a stream of tagged records through Reader, then builds an index from each
 * bytecode offset to its first position entry. The instruction loop calls TPSDebugExec::RunLine,
 * which reads that index to update the current source position, raises the source-line event and
 * drives step-into, step-over and pausing through the debug mode. Refresh recomputes the position
 * on demand while FLazyPosition is set.
 */
#include "uPSDebugger.h"

#include <cstdio>

#include "codepage.h"

namespace {

// Byte 1 ends a name and byte 0 ends a name list, so no name can contain either byte.
constexpr char kNameEnd = 1;
constexpr char kListEnd = 0;

// Sequential reader of the debug data; every read fails once the data runs out.
class Reader {
 public:
  explicit Reader(const tbtString& d) : d_(d) {}
  bool AtEnd() const { return i_ >= d_.size(); }
  bool Byte(uint8_t& b) {
    if (AtEnd()) return false;
    b = static_cast<uint8_t>(d_[i_++]);
    return true;
  }
  bool Long(uint32_t& v) {
    // The length check comes before any byte is read; the value is little-endian, so bytes 01 02
    // 00 00 read as 513.
    if (d_.size() - i_ < 4 || i_ > d_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(d_[i_ + k])) << (8 * k);
    i_ += 4;
    return true;
  }
  // A name up to its terminating byte 1.
  bool Name(tbtString& s) {
    // Once the reader is past the end, find returns npos and the read fails.
    const size_t end = d_.find(kNameEnd, i_);
    if (end == tbtString::npos) return false;
    s.assign(d_, i_, end - i_);
    i_ = end + 1;
    return true;
  }
  // Names until byte 0; false when the data ends first (the names read so far are kept).
  bool NameList(TPSStringList& list) {
    for (;;) {
      if (AtEnd()) return false;
      // A byte 0 where a name would start ends the list.
      if (d_[i_] == kListEnd) {
        ++i_;
        return true;
      }
      tbtString s;
      if (!Name(s)) return false;
      list.Add(s);
    }
  }

 private:
  const tbtString& d_;
  size_t i_ = 0;
};

// Pascal literal of 8-bit text: printable runs quoted (quotes doubled), control characters
// as #n, the empty text as ''.
tbtString Literal(std::string_view s) {
  if (s.empty()) return "''";
  tbtString out;
  bool quoted = false;
  for (char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    // Control characters close any open quote; for example a, TAB, b becomes 'a'#9'b', and a lone
    // quote becomes ''''.
    if (c < 32) {
      if (quoted) out += '\'';
      quoted = false;
      out += '#' + std::to_string(c);
    } else {
      if (!quoted) out += '\'';
      quoted = true;
      if (ch == '\'') out += '\'';
      out += ch;
    }
  }
  if (quoted) out += '\'';
  return out;
}

// Pascal's default real text: sign or blank, one digit, the fraction, "E", a signed
// four-digit exponent.
tbtString RealText(long double v, int digits) {
  char buf[96];
  // With 7 digits, 1.5 prints as 1.5000000E+00; the exponent is then padded to four digits and a
  // blank added, giving " 1.5000000E+0000".
  std::snprintf(buf, sizeof buf, "%.*LE", digits, v);
  tbtString s = buf;
  const size_t e = s.find('E');
  // The e + 2 bound makes sure the exponent sign is there before the digits after it are taken.
  if (e != tbtString::npos && e + 2 <= s.size()) {
    tbtString exp = s.substr(e + 2);
    while (exp.size() < 4) exp = "0" + exp;
    s = s.substr(0, e + 2) + exp;
  }
  if (!s.empty() && s[0] != '-') s = " " + s;
  return s;
}

tbtString VariantText(const void* value) {
  const PSVariant v = PSVariant::Load(value);
  // Null and IDispatch variants are named rather than converted, since neither has a text value to
  // show.
  if (v.IsNull()) return "Null";
  if (v.VarType() == varDispatch) return "Variant(IDispatch)";
  try {
    // String variants are quoted as literals; other kinds use their own text, and a conversion
    // that throws becomes exception text instead of propagating.
    if (v.IsString()) return Literal(v.AsAnsi());
    return v.AsAnsi();
  } catch (const std::exception& e) {
    return tbtString("Exception: ") + e.what();
  }
}

}  // namespace

// The text of a large array or record ends with "..." once it passes this many bytes: a
// value of millions of elements would otherwise take seconds and as much memory to show.
constexpr size_t kValueTextLimit = size_t{1} << 20;

tbtString PSValueToText(const void* Value, const TPSTypeRec* aType) {
  // A null value or type prints as nil rather than being read.
  if (!Value || !aType) return "nil";
  try {
    switch (aType->FBaseType) {
      case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64:
        return IntToStr(PSGetInt64(Value, aType));
      // The precision grows with the type's width: 7, 14 and 18 digits.
      case btSingle: return RealText(PSRead<float>(Value), 7);
      case btDouble: return RealText(PSRead<double>(Value), 14);
      case btExtended: return RealText(PSGetReal(Value, aType), 18);
      case btCurrency: {
        char buf[48];
        // Currency is a 64-bit integer scaled by 10000, so a stored 15000 prints as 1.5000.
        std::snprintf(buf, sizeof buf, "%.4Lf", static_cast<long double>(PSRead<int64_t>(Value)) / 10000);
        return buf;
      }
      case btChar: case btString: case btPChar:
        // A null PChar prints as nil instead of being read as text.
        if (aType->FBaseType == btPChar && !PSRead<void*>(Value)) return "nil";
        return Literal(PSGetAnsiString(Value, aType));
      case btWideChar: case btWideString: case btUnicodeString:
        return Literal(codepage::Utf16ToAnsi(PSGetUnicodeString(Value, aType)));
      case btRecord: {
        const auto* r = static_cast<const TPSTypeRec_Record*>(aType);
        tbtString s = "(";
        // The loop stops at the shorter of the field count and the offset table, so it never
        // indexes offsets that are not there.
        for (uint32_t i = 0; i < r->FieldCount() && i < r->FRealFieldOffsets.size(); ++i) {
          // The limit is checked before each field, so the text can pass it by at most one field's
          // text.
          if (s.size() > kValueTextLimit) return s + ", ...)";
          if (i) s += ", ";
          s += PSValueToText(static_cast<const uint8_t*>(Value) + r->FRealFieldOffsets[i], r->FFieldTypes[i]);
        }
        return s + ")";
      }
      case btArray:
      case btStaticArray: {
        const auto* a = static_cast<const TPSTypeRec_Array*>(aType);
        const TPSTypeRec* et = a->ArrayType();
        const uint8_t* data;
        int64_t n;
        // A dynamic array's slot holds a pointer to its elements and its length is read
        // separately; a static array keeps its elements in place, with the count taken from its
        // type.
        if (aType->FBaseType == btArray) {
          data = PSRead<const uint8_t*>(Value);
          n = PSDynArrayGetLength(Value, aType);
        } else {
          data = static_cast<const uint8_t*>(Value);
          n = static_cast<const TPSTypeRec_StaticArray*>(aType)->FSize;
        }
        tbtString s = "[";
        // A null data pointer (an empty dynamic array) or a missing element type gives [].
        for (int64_t i = 0; et && data && i < n; ++i) {
          if (s.size() > kValueTextLimit) return s + ", ...]";
          if (i) s += ", ";
          s += PSValueToText(data + i * et->RealSize(), et);
        }
        return s + "]";
      }
      case btPointer: {
        // A reference (a var parameter's slot): show what it refers to.
        const auto p = PSRead<TPSPointerRec>(Value);
        // A reference whose target is itself a pointer is shown as Nil rather than followed.
        if (!p.DataDest || !p.DestType || p.DestType->FBaseType == btPointer) return "Nil";
        return PSValueToText(p.DataDest, p.DestType);
      }
      case btProcPtr: return "Proc: " + std::to_string(PSRead<TPSProcPtrRec>(Value).ProcNo);
      case btVariant: return VariantText(Value);
      case btClass: return PSRead<void*>(Value) ? "[Object]" : "nil";
      case btInterface: return PSRead<void*>(Value) ? "[Interface]" : "nil";
      default: return "[Invalid]";
    }
  } catch (const std::exception& e) {
    return tbtString("Exception: ") + e.what();
  }
}

// ---------------------------------------------------------------------------------------
// TPSCustomDebugExec

TPSCustomDebugExec::TPSCustomDebugExec() = default;

TPSCustomDebugExec::~TPSCustomDebugExec() { ClearDebug(); }

void TPSCustomDebugExec::ClearDebug() {
  FDebugDataForProcs.clear();
  FLastProc = nullptr;
  FCurrentDebugProc = nullptr;
  FProcNames.Clear();
  FGlobalVarNames.Clear();
  FCurrentSourcePos = FCurrentRow = FCurrentCol = 0;
  FCurrentFile.clear();
  // The line marks point into FIndex arrays of the records cleared above, so they are dropped with
  // them.
  FLineProc = nullptr;
  FLineMarks = nullptr;
  FLineMarksLength = 0;
}

void TPSCustomDebugExec::Clear() {
  // The debug records hold pointers to procedures that the base clear has just freed, so they must
  // go too.
  TPSExec::Clear();
  ClearDebug();
}

TFunctionInfo* TPSCustomDebugExec::FindInfo(const TPSInternalProcRec* proc) const {
  if (!proc) return nullptr;
  for (const auto& f : FDebugDataForProcs)
    if (f->FFunc == proc) return f.get();
  return nullptr;
}

void TPSCustomDebugExec::LoadDebugData(const tbtString& Data) {
  ClearDebug();
  // Old debug data is dropped even when no module is loaded, since there are no procedures to
  // attach records to.
  if (FStatus == isNotLoaded) return;
  Reader r(Data);
  uint32_t lastNo = InvalidVal;
  TFunctionInfo* last = nullptr;
  // The debug record of procedure n, created on first use; null ends the loading.
  auto resolve = [&](uint32_t n) -> TFunctionInfo* {
    // InvalidVal, or a number that is not a script procedure, returns null and stops loading.
    if (n == InvalidVal) return nullptr;
    // The last number is cached, so consecutive position records of one procedure skip the lookup.
    if (n == lastNo && last) return last;
    auto* proc = dynamic_cast<TPSInternalProcRec*>(GetProcNo(n));
    if (!proc) return nullptr;
    TFunctionInfo* info = FindInfo(proc);
    if (!info) {
      FDebugDataForProcs.push_back(std::make_unique<TFunctionInfo>());
      info = FDebugDataForProcs.back().get();
      info->FFunc = proc;
    }
    lastNo = n;
    last = info;
    return info;
  };
  bool reading = true;
  while (reading && !r.AtEnd()) {
    uint8_t kind = 0;
    r.Byte(kind);
    switch (kind) {
      // Kinds 0 and 1 are the procedure names and the global variable names.
      case 0:
      case 1:
        reading = r.NameList(kind == 0 ? FProcNames : FGlobalVarNames);
        break;
      case 2:
      // Kinds 2 and 3 are a procedure number followed by its parameter or local variable names.
      case 3: {
        uint32_t n;
        TFunctionInfo* info = r.Long(n) ? resolve(n) : nullptr;
        reading = info && r.NameList(kind == 2 ? info->FParamNames : info->FVariableNames);
        break;
      }
      // Kind 4 is a file name, then the procedure number, bytecode offset, source offset, row and
      // column.
      case 4: {
        TPositionData p;
        uint32_t n;
        if (!r.Name(p.FileName) || !r.Long(n) || !r.Long(p.Position) || !r.Long(p.SourcePosition) ||
            !r.Long(p.Row) || !r.Long(p.Col)) {
          // A truncated record stops reading but keeps everything loaded before it.
          reading = false;
          break;
        }
        TFunctionInfo* info = resolve(n);
        if (!info) {
          reading = false;
          break;
        }
        info->FPositionTable.push_back(std::move(p));
        break;
      }
      default:
        // Not debug data of ours: none of it is trusted.
        ClearDebug();
        return;
    }
  }
  for (const auto& f : FDebugDataForProcs) {
    const uint32_t len = f->FFunc->Length();
    // FIndex has one slot per bytecode offset plus one for the end. Each slot holds 1 plus the
    // index of the first position entry at that offset, and 0 means no entry.
    f->FIndex.assign(static_cast<size_t>(len) + 1, 0);
    for (size_t i = 0; i < f->FPositionTable.size(); ++i) {
      const uint32_t at = f->FPositionTable[i].Position;
      // Only the first entry at an offset is kept, and offsets past the procedure's length are
      // left out; entries at offsets 0, 7 and 7 give FIndex[0]=1 and FIndex[7]=2.
      if (at <= len && f->FIndex[at] == 0) f->FIndex[at] = static_cast<uint32_t>(i + 1);
    }
  }
}

// The walk relies on entries being in ascending offset order. An exact match wins, otherwise the
// entry before it is used: with entries at 0 and 10, position 10 maps to the second and 5 to the
// first.
bool TPSCustomDebugExec::TranslatePositionEx(uint32_t Proc, uint32_t Position, uint32_t& Pos, uint32_t& Row,
                                             uint32_t& Col, tbtString& Fn) const {
  const TFunctionInfo* info = FindInfo(dynamic_cast<TPSInternalProcRec*>(GetProcNo(Proc)));
  if (!info) return false;
  const TPositionData* prev = nullptr;
  for (const TPositionData& p : info->FPositionTable) {
    if (p.Position >= Position) {
      // A position before the first entry has no earlier entry and maps to zeros.
      const TPositionData* use = p.Position == Position ? &p : prev;
      Pos = use ? use->SourcePosition : 0;
      Row = use ? use->Row : 0;
      Col = use ? use->Col : 0;
      Fn = use ? use->FileName : tbtString();
      return true;
    }
    prev = &p;
  }
  // A position past the last entry maps to the last one; a procedure with a record but no
  // positions still succeeds, with zeros.
  Pos = prev ? prev->SourcePosition : 0;
  Row = prev ? prev->Row : 0;
  Col = prev ? prev->Col : 0;
  return true;
}

bool TPSCustomDebugExec::TranslateErrorPositionEx(uint32_t Proc, uint32_t ErrorPosition, uint32_t& Pos,
                                                  uint32_t& Row, uint32_t& Col, tbtString& Fn) const {
  // Taking one byte off makes the lookup land inside the failing instruction rather than at the
  // next one; 0 stays 0.
  const uint32_t inside = ErrorPosition > 0 ? ErrorPosition - 1 : 0;
  return TranslatePositionEx(Proc, inside, Pos, Row, Col, Fn);
}

uint32_t TPSCustomDebugExec::TranslatePosition(uint32_t Proc, uint32_t Position) const {
  uint32_t pos = 0, row = 0, col = 0;
  tbtString fn;
  return TranslatePositionEx(Proc, Position, pos, row, col, fn) ? pos : 0;
}

uint32_t TPSCustomDebugExec::GetCurrentProcNo() const {
  // The procedure number is its index in FProcs, found by a linear search; InvalidVal when none is
  // current or it is not listed.
  if (!FCurrProc) return InvalidVal;
  for (size_t i = 0; i < FProcs.size(); ++i)
    if (FProcs[i].get() == FCurrProc) return static_cast<uint32_t>(i);
  return InvalidVal;
}

void* TPSCustomDebugExec::GetProcParam(uint32_t i) const {
  // Parameters sit below the frame base and count down from base-1; locals count up from base+1,
  // and the base slot holds the return address.
  if (FCurrStackBase == InvalidVal || i >= FCurrStackBase) return nullptr;
  return FStack.GetItem(FCurrStackBase - i - 1);
}

void* TPSCustomDebugExec::GetProcVar(uint32_t i) const {
  if (FCurrStackBase == InvalidVal) return nullptr;
  return FStack.GetItem(FCurrStackBase + i + 1);
}

tbtString TPSCustomDebugExec::ParamText(const TFunctionInfo* info, uint32_t base) const {
  tbtString s;
  if (!info) return s;
  for (uint32_t i = 0; i < info->FParamNames.Count(); ++i) {
    const tbtString name = info->FParamNames.GetItem(i);
    // Unnamed entries and the function result are not shown.
    if (name.empty() || FastUpperCase(name) == "RESULT") continue;
    // This uses the same layout as GetProcParam, but for any frame base.
    void* item = base != InvalidVal && i < base ? FStack.GetItem(base - i - 1) : nullptr;
    s += name + ": " + (item ? PSValueToText(TPSStack::ItemValue(item), TPSStack::ItemType(item)) : "nil") + "; ";
  }
  // The trailing "; " is removed.
  if (!s.empty()) s.resize(s.size() - 2);
  return s;
}

tbtString TPSCustomDebugExec::GetCallStack(uint32_t& Count) const {
  const uint32_t current = GetCurrentProcNo();
  tbtString s = (current < FProcNames.Count() ? FProcNames.GetItem(current) : tbtString()) + "(" +
                ParamText(FindInfo(FCurrProc), FCurrStackBase) + ")";
  Count = 1;
  uint32_t base = FCurrStackBase;
  // Each frame's base holds its return address; a broken chain ends the walk.
  while (base != InvalidVal && base < FStack.Count()) {
    void* item = FStack.GetItem(base);
    // The walk stops at a slot that is not typed as a return address.
    if (TPSStack::ItemType(item) != ReturnAddressType()) break;
    const auto ra = PSRead<TBTReturnAddress>(TPSStack::ItemValue(item));
    if (!ra.ProcNo) break;  // called by the host
    uint32_t index = InvalidVal;
    for (size_t i = 0; i < FProcs.size(); ++i)
      if (FProcs[i].get() == ra.ProcNo) index = static_cast<uint32_t>(i);
    // Index 0 and numbers beyond the name list fall back to the procedure's export name.
    const tbtString name = index != InvalidVal && index > 0 && index < FProcNames.Count()
                               ? FProcNames.GetItem(index)
                               : ra.ProcNo->FExportName;
    if (ra.StackBase != InvalidVal && ra.StackBase >= base) break;  // frames only go down
    base = ra.StackBase;
    const TFunctionInfo* info = FindInfo(ra.ProcNo);
    s += "\r\n" + name + (info ? "(" + ParamText(info, base) + ")" : tbtString("(\?\?\?)"));
    ++Count;
  }
  return s;
}

// ---------------------------------------------------------------------------------------
// TPSDebugExec

void TPSDebugExec::ClearDebug() {
  TPSCustomDebugExec::ClearDebug();
  FLazyPosition = false;
  // Clearing also returns to plain run mode and marks the position as current.
  SetMode(dmRun);
}

bool TPSDebugExec::LoadData(const tbtString& s) {
  const bool ok = TPSCustomDebugExec::LoadData(s);
  // Loading a module always leaves stepping off, whether or not it succeeded.
  SetMode(dmRun);
  return ok;
}

void TPSDebugExec::Stop() {
  // Switching to dmRun first ends the idle loop in RunLine that holds a paused script, so the stop
  // can take effect.
  SetMode(dmRun);
  TPSCustomDebugExec::Stop();
}

void TPSDebugExec::StepOver() {
  // The frame is remembered so that StepOverShouldPause can pause at the next line in this frame
  // or an outer one.
  FStepOverProc = FCurrProc;
  FStepOverStackBase = FCurrStackBase;
  SetMode(dmStepOver);
}

void TPSDebugExec::RunLine() {
  if (FOnRunLine) {
    // FInRunLine tells Refresh that the position has not yet moved past the current instruction.
    FInRunLine = true;
    FOnRunLine(this);
    FInRunLine = false;
  }
  // The instruction loop calls again on the next procedure change or mark of this one.
  FLineProc = FCurrProc;
  FLineMarks = nullptr;
  FLineMarksLength = 0;
  if (!FDebugEnabled) return;
  // The debug record is looked up again only when the procedure changes.
  if (FCurrProc != FLastProc) {
    FLastProc = FCurrProc;
    FCurrentDebugProc = FindInfo(FCurrProc);
  }
  if (FDebugMode == dmRun && !FOnSourceLine) {
    // Nobody follows the statements any more: no hook until the next run or mode change.
    UpdateHook();
    return;
  }
  FLazyPosition = false;
  if (FCurrentDebugProc) {
    FLineMarks = FCurrentDebugProc->FIndex.data();
    FLineMarksLength = static_cast<uint32_t>(FCurrentDebugProc->FIndex.size());
  }
  if (FCurrentDebugProc) {
    const std::vector<uint32_t>& index = FCurrentDebugProc->FIndex;
    if (FCurrentPosition < index.size()) {
      // A zero slot means no statement starts at this offset, so the reported position stays as it
      // was.
      if (const uint32_t k = index[FCurrentPosition]) {
        const TPositionData& p = FCurrentDebugProc->FPositionTable[k - 1];
        FCurrentSourcePos = p.SourcePosition;
        FCurrentRow = p.Row;
        FCurrentCol = p.Col;
        if (FCurrentFile != p.FileName) FCurrentFile = p.FileName;
        if (FDebugMode != dmRun || FOnSourceLine) SourceChanged();
      }
    }
  } else {
    // A procedure without a debug record reports no position.
    FCurrentSourcePos = FCurrentRow = FCurrentCol = 0;
    FCurrentFile.clear();
  }
  while (FDebugMode == dmPaused && FOnIdleCall) FOnIdleCall(*this);
}

const TPSCustomDebugExec& TPSDebugExec::Refresh() const {
  // Recomputing is needed only while the position is marked stale and debug data is in use. The
  // fields written below must be mutable, since this method is const.
  if (!FLazyPosition || !FDebugEnabled) return *this;
  // The last mark at or before the current instruction, as RunLine would have found it.
  uint32_t pos = 0, row = 0, col = 0;
  tbtString fn;
  // Inside an instruction (a host call) the position has moved past its first byte.
  const uint32_t at = FInRunLine || FCurrentPosition == 0 ? FCurrentPosition : FCurrentPosition - 1;
  if (!TranslatePositionEx(GetCurrentProcNo(), at, pos, row, col, fn)) {
    FCurrentSourcePos = FCurrentRow = FCurrentCol = 0;
    FCurrentFile.clear();
    return *this;
  }
  FCurrentSourcePos = pos;
  FCurrentRow = row;
  FCurrentCol = col;
  FCurrentFile = fn;
  return *this;
}

void TPSDebugExec::SourceChanged() {
  // Step-into pauses at every new source line, step-over only when StepOverShouldPause agrees; the
  // event fires after the mode change, so its handler sees the paused state.
  if (FDebugMode == dmStepInto) SetMode(dmPaused);
  else if (FDebugMode == dmStepOver && StepOverShouldPause()) SetMode(dmPaused);
  if (FOnSourceLine) FOnSourceLine(*this, FCurrentFile, FCurrentSourcePos, FCurrentRow, FCurrentCol);
}

bool TPSDebugExec::StepOverShouldPause() {
  // The current frame is the one that was stepped over.
  if (FCurrProc == FStepOverProc && FCurrStackBase == FStepOverStackBase) return true;
  uint32_t base = FCurrStackBase;
  for (;;) {
    // Back in the main block, or in or above the stepped frame.
    if (base == InvalidVal || (FStepOverStackBase != InvalidVal && FStepOverStackBase >= base)) return true;
    void* item = FStack.GetItem(base);
    if (!item || TPSStack::ItemType(item) != ReturnAddressType()) {
      // A frame base without a return address is raised as a run-time error and stepping is
      // abandoned.
      CMD_Err2(erCustomError, "Expected return address at stack base");
      SetMode(dmRun);
      return false;
    }
    const auto ra = PSRead<TBTReturnAddress>(TPSStack::ItemValue(item));
    // This frame is a call made from the stepped frame, so execution keeps running.
    if (ra.ProcNo == FStepOverProc && ra.StackBase == FStepOverStackBase) return false;
    if (ra.StackBase != InvalidVal && ra.StackBase >= base) return true;  // a broken chain
    // The walk moves on to the caller's frame.
    base = ra.StackBase;
  }
}
