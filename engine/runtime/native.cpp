// Native host functions: registration, the handlers of the five calling conventions, the
// location of arguments on the value stack and the marshalling helpers of the thunks.
#include "codepage.h"
#include "uPSRuntime.h"

#include <iterator>

namespace psbridge {

namespace {
bool IsSmallSet(const TPSTypeRec* t) { return t->FBaseType == btSet && t->RealSize() <= 4; }
}  // namespace

bool ReadInteger(const TPSVariantIFC& v, int64_t& out) {
  const uint8_t bt = v.aType->FBaseType;
  if (bt == btSet) {
    if (!IsSmallSet(v.aType)) return false;
    out = 0;
    std::memcpy(&out, v.Dta, v.aType->RealSize());
    return true;
  }
  return bt != btWideChar && PSReadInteger(v.Dta, bt, out);
}

bool CanWriteInteger(const TPSTypeRec* t) {
  switch (t->FBaseType) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64: case btChar: return true;
    default: return IsSmallSet(t);
  }
}

bool WriteInteger(const TPSVariantIFC& v, int64_t value) {
  void* p = v.Dta;
  switch (v.aType->FBaseType) {
    case btU8: case btS8: case btChar: PSWrite(p, static_cast<uint8_t>(value)); return true;
    case btU16: case btS16: PSWrite(p, static_cast<uint16_t>(value)); return true;
    case btU32: case btS32: PSWrite(p, static_cast<uint32_t>(value)); return true;
    case btS64: PSWrite(p, value); return true;
    case btSet:
      if (!IsSmallSet(v.aType)) return false;
      std::memcpy(p, &value, v.aType->RealSize());
      return true;
    default: return false;
  }
}

bool CanWriteFloat(const TPSTypeRec* t) {
  return t->FBaseType == btSingle || t->FBaseType == btDouble || t->FBaseType == btExtended;
}

bool ReadFloat(const TPSVariantIFC& v, long double& out) {
  switch (v.aType->FBaseType) {
    case btSingle: out = PSRead<float>(v.Dta); return true;
    case btDouble: out = PSRead<double>(v.Dta); return true;
    case btExtended: out = PSReadExtended(v.Dta); return true;
    default: return false;
  }
}

bool WriteFloat(const TPSVariantIFC& v, long double value) {
  switch (v.aType->FBaseType) {
    case btSingle: PSWrite(v.Dta, static_cast<float>(value)); return true;
    case btDouble: PSWrite(v.Dta, static_cast<double>(value)); return true;
    case btExtended: PSWriteExtended(v.Dta, value); return true;
    default: return false;
  }
}

// A string parameter also takes a single character (Char through the code page, WideChar as it
// is), and a string result fills a character slot with its first character: host functions
// that stand in for built-ins taking any string kind are called with whatever the built-in
// accepts.
bool CanWriteString(const TPSTypeRec* t) {
  return t->FBaseType == btString || t->FBaseType == btWideString || t->FBaseType == btUnicodeString ||
         t->FBaseType == btChar || t->FBaseType == btWideChar;
}

bool ReadString(const TPSVariantIFC& v, std::u16string& out) {
  switch (v.aType->FBaseType) {
    case btString: out = codepage::AnsiToUtf16(PSAnsiString::View(v.Dta)); return true;
    case btWideString: out = PSWideString::View(v.Dta); return true;
    case btUnicodeString: out = PSUnicodeString::View(v.Dta); return true;
    case btChar: out.assign(1, codepage::AnsiCharToUtf16(PSRead<uint8_t>(v.Dta))); return true;
    case btWideChar: out.assign(1, PSRead<char16_t>(v.Dta)); return true;
    default: return false;
  }
}

bool ViewString(const TPSVariantIFC& v, std::u16string_view& out) {
  switch (v.aType->FBaseType) {
    case btWideString: out = PSWideString::View(v.Dta); return true;
    case btUnicodeString: out = PSUnicodeString::View(v.Dta); return true;
    default: return false;
  }
}

bool WriteString(const TPSVariantIFC& v, std::u16string_view value) {
  switch (v.aType->FBaseType) {
    case btString: PSAnsiString::Store(v.Dta, PSAnsiString(codepage::Utf16ToAnsi(value))); return true;
    case btWideString: PSWideString::Store(v.Dta, PSWideString(value)); return true;
    case btUnicodeString: PSUnicodeString::Store(v.Dta, PSUnicodeString(value)); return true;
    case btChar: PSWrite(v.Dta, value.empty() ? '\0' : codepage::Utf16CharToAnsi(value[0])); return true;
    case btWideChar: PSWrite(v.Dta, value.empty() ? u'\0' : value[0]); return true;
    default: return false;
  }
}

bool ReadVariant(const TPSVariantIFC& v, PSVariant& out) {
  if (v.aType->FBaseType != btVariant) return false;
  out = PSVariant::Load(v.Dta);
  return true;
}

bool WriteVariant(const TPSVariantIFC& v, const PSVariant& value) {
  if (v.aType->FBaseType != btVariant) return false;
  PSVariant::Store(v.Dta, value);
  return true;
}

bool ReadPChar(const TPSVariantIFC& v, const char*& out) {
  if (v.aType->FBaseType != btPChar) return false;
  out = PSRead<const char*>(v.Dta);
  return true;
}

bool ReadAddress(const TPSVariantIFC& v, void*& out) {
  switch (v.aType->FBaseType) {
    case btRecord: case btStaticArray: case btArray: break;
    case btSet:
      if (IsSmallSet(v.aType)) return false;
      break;
    default: return false;
  }
  out = v.Dta;
  return true;
}

bool ReadOpenArray(const TPSVariantIFC& v, std::vector<PSVariant>& out) {
  if (v.aType->FBaseType != btArray || v.aType->FExportName.rfind("!OPENARRAY", 0) != 0) return false;
  const TPSTypeRec* et = static_cast<const TPSTypeRec_Array*>(v.aType)->FArrayType;
  auto* block = static_cast<uint8_t*>(PSRead<void*>(v.Dta));
  const int32_t n = block ? PSDynArrayHeader(block)->Length : 0;
  out.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    if (!IntPIFVariantToVariant(block + size_t{et->RealSize()} * i, et, out[static_cast<size_t>(i)])) return false;
  return true;
}

}  // namespace psbridge

namespace {

// A typed reference to a stack item; a pointer item stands for its target.
bool ItemRef(TPSStack* stack, uint32_t index, bool varParam, TPSVariantIFC& ref) {
  void* item = stack->GetItem(index);
  if (!item) return false;
  ref.aType = TPSStack::ItemType(item);
  ref.Dta = TPSStack::ItemValue(item);
  ref.VarParam = varParam;
  if (!ref.aType) return false;
  if (ref.aType->FBaseType == btPointer) {
    const auto r = PSRead<TPSPointerRec>(ref.Dta);
    if (!r.DataDest || !r.DestType) return false;
    PSCheckPointerLive(r);
    ref.Dta = r.DataDest;
    ref.aType = r.DestType;
    ref.Anchor = r.Anchor;
  }
  return true;
}

// Keeps the anchors of a call's references while the native function runs: it may call
// back into the script, which may release what they refer to (checked before write-back).
// Most calls have no anchored reference at all, so the list lives on the machine stack and
// only a call with many of them allocates.
struct HeldAnchors {
  PSAnchor* inline_[8];
  std::vector<PSAnchor*> more;
  uint32_t count = 0;
  void Hold(PSAnchor* a) {
    if (!a) return;
    PSAnchorAddRef(a);
    if (count < std::size(inline_)) inline_[count++] = a;
    else more.push_back(a);
  }
  ~HeldAnchors() {
    for (uint32_t i = 0; i < count; ++i) PSAnchorRelease(inline_[i]);
    for (PSAnchor* a : more) PSAnchorRelease(a);
  }
};

// Locates the arguments of a call described by decl (result flag, then one mode byte per
// parameter) on the stack and calls the entry. The references of up to 16 arguments live on
// the machine stack: a host call makes no heap allocation of its own.
bool NativeCall(TPSStack* stack, const tbtString& decl, const TPSNativeEntry* entry, void* object) {
  if (decl.empty() || !entry) return false;
  const bool hasResult = decl[0] != 0;
  const auto n = static_cast<uint32_t>(decl.size() - 1);
  const uint32_t c = stack->Count();
  if (c < n + (hasResult ? 1 : 0)) return false;
  TPSVariantIFC few[16];
  std::vector<TPSVariantIFC> many;
  TPSVariantIFC* params = few;
  if (n > std::size(few)) {
    many.resize(n);
    params = many.data();
  }
  HeldAnchors held;
  const uint32_t first = hasResult ? c - 2 : c - 1;
  for (uint32_t i = 0; i < n; ++i) {
    if (!ItemRef(stack, first - i, decl[i + 1] != 0, params[i])) return false;
    held.Hold(params[i].Anchor);
  }
  TPSVariantIFC result;
  if (hasResult && !ItemRef(stack, c - 1, true, result)) return false;
  held.Hold(result.Anchor);
  return entry->Invoke(*entry, object, params, n, hasResult ? &result : nullptr);
}

bool NativeFunctionProc(TPSExternalProcRec* p, TPSStack* stack) {
  return NativeCall(stack, p->FDecl, static_cast<const TPSNativeEntry*>(p->FExt1), p->FExt2);
}

// One handler per calling convention; on this platform they all call the same way.
bool NativeRegister(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* s) { return NativeFunctionProc(p, s); }
bool NativePascal(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* s) { return NativeFunctionProc(p, s); }
bool NativeCdecl(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* s) { return NativeFunctionProc(p, s); }
bool NativeStdCall(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* s) { return NativeFunctionProc(p, s); }
bool NativeSafeCall(TPSExec*, TPSExternalProcRec* p, TPSStack*, TPSStack* s) { return NativeFunctionProc(p, s); }

}  // namespace

TProcRec* TPSExec::RegisterNativeEntry(const TPSNativeEntry& Entry, void* Self, TPSCallingConvention cc,
                                       std::string_view Name) {
  static const TPSProcPtr handlers[] = {NativeRegister, NativePascal, NativeCdecl, NativeStdCall, NativeSafeCall};
  if (cc > cdSafeCall) return nullptr;
  // Entries live as long as the executor: loaded modules and method values refer to them.
  const TPSNativeEntry* kept = nullptr;
  for (const auto& e : FNativeEntries)
    if (*e == Entry) kept = e.get();
  if (!kept) {
    FNativeEntries.push_back(std::make_unique<TPSNativeEntry>(Entry));
    kept = FNativeEntries.back().get();
  }
  return RegisterFunctionName(Name, handlers[cc], const_cast<TPSNativeEntry*>(kept), Self);
}

const TPSNativeEntry* TPSExec::FindNativeEntry(const void* Code) const {
  for (const auto& e : FNativeEntries)
    if (e.get() == Code) return e.get();
  return nullptr;
}

void TPSExec::CallHostMethod(void* Self, const void* Code, const tbtString& ParamInfo) {
  const TPSNativeEntry* entry = FindNativeEntry(Code);
  // An exception the function raises goes to the instruction loop, which records it.
  const uint64_t errors = FErrorCount;
  const bool ok = entry && NativeCall(&FStack, ParamInfo, entry, Self);
  if (!ok && FErrorCount == errors) CMD_Err(erCouldNotCallProc);
  return;
}
