// Typed read and write accessors with their conversions between value kinds.
#include <cmath>

#include "codepage.h"
#include "uPSRuntime.h"
#include "runtime_internal.h"

namespace {

// Readers and writers act on a pointer's target. A reader fails with "Type Mismatch" on a
// pointer without target; a writer reports failure.
bool Follow(const void*& p, const TPSTypeRec*& t) {
  // Only one level is followed: when the target type is itself a pointer, p and t end on that
  // inner pointer record. p and t change only on success, and PSCheckPointerLive runs before the
  // redirect.
  if (!t) return false;
  if (t->FBaseType != btPointer) return true;
  auto r = PSRead<TPSPointerRec>(p);
  if (!r.DataDest || !r.DestType) return false;
  PSCheckPointerLive(r);
  p = r.DataDest;
  t = r.DestType;
  return true;
}

// A null type and a pointer without target both raise EPSTypeMismatch here.
void FollowRead(const void*& p, const TPSTypeRec*& t) {
  if (!Follow(p, t)) throw EPSTypeMismatch();
}

// Follow works on a const pointer, so the writer follows a const copy and casts the result back.
// Src is left untouched when this returns false.
bool FollowWrite(void*& p, const TPSTypeRec*& t) {
  const void* cp = p;
  if (!Follow(cp, t)) return false;
  p = const_cast<void*>(cp);
  return true;
}


// This relies on the integer kinds lying between btU8 and btS32 in the enum order. btS64 is tested
// separately by the callers that want it.
bool IsPlainInteger(uint8_t bt) { return bt >= btU8 && bt <= btS32; }

// Writes v truncated to an integer kind; false for other kinds.
bool WriteInteger(void* p, uint8_t bt, int64_t v) {
  // Narrower kinds keep only the low bits. For example, 300 into btU8 stores 44, and -1 into btU16
  // stores 65535.
  switch (bt) {
    case btU8: case btS8: case btChar: PSWrite(p, static_cast<uint8_t>(v)); return true;
    case btU16: case btS16: case btWideChar: PSWrite(p, static_cast<uint16_t>(v)); return true;
    case btU32: case btS32: PSWrite(p, static_cast<uint32_t>(v)); return true;
    case btS64: PSWrite(p, v); return true;
    default: return false;
  }
}

// Writes a real into a real kind; false for other kinds.
bool WriteReal(void* p, uint8_t bt, long double v) {
  // Narrowing to btSingle can lose precision, but it reports no error.
  switch (bt) {
    case btSingle: PSWrite(p, static_cast<float>(v)); return true;
    case btDouble: PSWrite(p, static_cast<double>(v)); return true;
    case btExtended: PSWriteExtended(p, v); return true;
    default: return false;
  }
}

// Reals out of Currency's range (and NaN) raise EPSMathError rather than convert undefined.
int64_t ToCurrency(long double v) {
  // Currency is an int64 scaled by 10000. With the default rounding mode, 1.23456 scales to
  // 12345.6 and llrint gives 12346.
  const long double scaled = v * 10000.0L;
  // The negated test also catches NaN, because every comparison with NaN is false.
  if (!(scaled > -9223372036854775808.0L && scaled < 9223372036854775808.0L)) throw EPSMathError("Currency overflow");
  return std::llrint(scaled);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Readers

uint32_t PSGetUInt(const void* Src, const TPSTypeRec* aType) {
  // Integer kinds are truncated to 32 bits, so an int64 of -1 returns 4294967295. A variant
  // holding a one-character string yields that character's code instead of a parse.
  FollowRead(Src, aType);
  int64_t v;
  if (PSReadInteger(Src, aType->FBaseType, v)) return static_cast<uint32_t>(v);
  if (aType->FBaseType == btVariant) {
    PSVariant var = PSVariant::Load(Src);
    if (var.VarType() == varOleStr || var.VarType() == varString) {
      if (var.VarType() == varString) {
        // The cast through uint8_t stops bytes above 127 from sign-extending, so byte 0xE9 returns
        // 233.
        const auto s = PSAnsiString::View(&var.Data().VPointer);
        if (s.size() != 1) throw EPSTypeMismatch();
        return static_cast<uint8_t>(s[0]);
      }
      // A single UTF-16 code unit is returned as is.
      const auto s = PSWideString::View(&var.Data().VPointer);
      if (s.size() != 1) throw EPSTypeMismatch();
      return s[0];
    }
    return static_cast<uint32_t>(var.AsInt64());
  }
  throw EPSTypeMismatch();
}

int32_t PSGetInt(const void* Src, const TPSTypeRec* aType) {
  FollowRead(Src, aType);
  int64_t v;
  // Integer kinds wider than 32 bits are truncated, not range-checked.
  if (PSReadInteger(Src, aType->FBaseType, v)) return static_cast<int32_t>(v);
  if (aType->FBaseType == btVariant) return PSVariant::Load(Src).AsInteger();
  throw EPSTypeMismatch();
}

int64_t PSGetInt64(const void* Src, const TPSTypeRec* aType) {
  FollowRead(Src, aType);
  int64_t v;
  if (PSReadInteger(Src, aType->FBaseType, v)) return v;
  if (aType->FBaseType == btVariant) return PSVariant::Load(Src).AsInt64();
  throw EPSTypeMismatch();
}

// A variant is converted with AsExtended, and any kind other than those listed raises
// EPSTypeMismatch.
long double PSGetReal(const void* Src, const TPSTypeRec* aType) {
  FollowRead(Src, aType);
  const uint8_t bt = aType->FBaseType;
  int64_t v;
  // Integer reading is limited to btU8 through btS32 and btS64. Other kinds go to the switch.
  if ((IsPlainInteger(bt) || bt == btS64) && PSReadInteger(Src, bt, v)) return static_cast<long double>(v);
  switch (bt) {
    case btSingle: return PSRead<float>(Src);
    case btDouble: return PSRead<double>(Src);
    case btExtended: return PSReadExtended(Src);
    // The stored value is divided back by 10000, so 12345 reads as 1.2345.
    case btCurrency: return static_cast<long double>(PSRead<int64_t>(Src)) / 10000.0L;
    case btVariant: return PSVariant::Load(Src).AsExtended();
    default: throw EPSTypeMismatch();
  }
}

int64_t PSGetCurrency(const void* Src, const TPSTypeRec* aType) {
  FollowRead(Src, aType);
  const uint8_t bt = aType->FBaseType;
  int64_t v;
  // Integers go through PSIntToCurrency, and reals go through ToCurrency, which raises
  // EPSMathError when out of range.
  if ((IsPlainInteger(bt) || bt == btS64) && PSReadInteger(Src, bt, v)) return PSIntToCurrency(v);
  switch (bt) {
    case btSingle: return ToCurrency(PSRead<float>(Src));
    case btDouble: return ToCurrency(PSRead<double>(Src));
    case btExtended: return ToCurrency(PSReadExtended(Src));
    case btCurrency: return PSRead<int64_t>(Src);
    case btVariant: return PSVariant::Load(Src).AsCurrency();
    default: throw EPSTypeMismatch();
  }
}

tbtString PSGetAnsiString(const void* Src, const TPSTypeRec* aType) {
  FollowRead(Src, aType);
  switch (aType->FBaseType) {
    case btU8:
    // btU8 and btChar both become a one-byte string holding the raw byte.
    case btChar: return tbtString(1, PSRead<char>(Src));
    case btString: return tbtString(PSAnsiString::View(Src));
    case btPChar: {
      const char* s = PSRead<const char*>(Src);
      // A null PChar reads as an empty string.
      return s ? tbtString(s) : tbtString();
    }
    case btVariant: return PSVariant::Load(Src).AsAnsi();
    // UTF-16 kinds are converted through the code page.
    case btWideString: return codepage::Utf16ToAnsi(PSWideString::View(Src));
    case btUnicodeString: return codepage::Utf16ToAnsi(PSUnicodeString::View(Src));
    case btWideChar: return codepage::Utf16ToAnsi(std::u16string(1, PSRead<char16_t>(Src)));
    default: throw EPSTypeMismatch();
  }
}

char PSGetAnsiChar(const void* Src, const TPSTypeRec* aType) {
  FollowRead(Src, aType);
  switch (aType->FBaseType) {
    // UTF-16 text: its first character, when that is one byte in the code page.
    case btWideChar: return codepage::Utf16CharToAnsi(PSRead<char16_t>(Src));
    case btWideString:
    case btUnicodeString: {
      // Only the first code unit is converted, not the whole string. An empty string gives '\0'.
      const std::u16string_view s = aType->FBaseType == btWideString ? PSWideString::View(Src) : PSUnicodeString::View(Src);
      return s.empty() ? '\0' : codepage::Utf16CharToAnsi(s[0]);
    }
    default: {
      // Every other kind reuses the full string conversion and keeps its first byte, so mismatches
      // raise from there.
      const tbtString s = PSGetAnsiString(Src, aType);
      return s.empty() ? '\0' : s[0];
    }
  }
}

std::u16string PSGetUnicodeString(const void* Src, const TPSTypeRec* aType) {
  FollowRead(Src, aType);
  switch (aType->FBaseType) {
    // btU8 is widened directly as a code unit, so 0xE9 becomes U+00E9. btChar is converted through
    // the code page instead.
    case btU8: return std::u16string(1, char16_t(PSRead<uint8_t>(Src)));
    case btU16:
    case btWideChar: return std::u16string(1, PSRead<char16_t>(Src));
    case btChar: return std::u16string(1, codepage::AnsiCharToUtf16(PSRead<uint8_t>(Src)));
    case btString: return codepage::AnsiToUtf16(PSAnsiString::View(Src));
    case btPChar: {
      const char* s = PSRead<const char*>(Src);
      return s ? codepage::AnsiToUtf16(s) : std::u16string();
    }
    case btVariant: return PSVariant::Load(Src).AsUnicode();
    case btWideString: return std::u16string(PSWideString::View(Src));
    case btUnicodeString: return std::u16string(PSUnicodeString::View(Src));
    default: throw EPSTypeMismatch();
  }
}

// Wide and Unicode reads share one implementation.
std::u16string PSGetWideString(const void* Src, const TPSTypeRec* aType) { return PSGetUnicodeString(Src, aType); }

void* PSGetObject(const void* Src, const TPSTypeRec* aType) {
  FollowRead(Src, aType);
  // Only btClass is accepted, and the stored object pointer is returned without a check.
  if (aType->FBaseType != btClass) throw EPSTypeMismatch();
  return PSRead<void*>(Src);
}

// ---------------------------------------------------------------------------------------
// Writers

namespace {

// PSSetUInt and PSSetInt share everything but the variant kind and the widening to 64 bits.
void SetInt32(void* p, const TPSTypeRec* t, bool& ok, int64_t v, bool isSigned) {
  // Integer kinds are tried first, then real kinds, before the special cases. A failed follow
  // leaves ok false and writes nothing.
  ok = FollowWrite(p, t);
  if (!ok) return;
  const uint8_t bt = t->FBaseType;
  if (WriteInteger(p, bt, v) || WriteReal(p, bt, static_cast<long double>(v))) return;
  switch (bt) {
    case btVariant:
      // The signedness flag picks the variant's integer kind, so 4294967295 from PSSetUInt stays
      // unsigned instead of becoming -1.
      PSVariant::Store(p, isSigned ? PSVariant::FromInt(static_cast<int32_t>(v)) : PSVariant::FromUInt(static_cast<uint32_t>(v)));
      return;
    case btProcPtr: {
      // Only the procedure number is set. Self and Ptr are cleared, so no bound method is kept.
      auto* r = static_cast<TPSProcPtrRec*>(p);
      r->ProcNo = static_cast<uint32_t>(v);
      r->Self = nullptr;
      r->Ptr = nullptr;
      return;
    }
    // The value fits in 32 bits, so multiplying by 10000 cannot overflow int64. For example, 5 is
    // stored as 50000.
    case btCurrency: PSWrite<int64_t>(p, v * 10000); return;
    default: ok = false;
  }
}

}  // namespace

void PSSetUInt(void* Src, const TPSTypeRec* aType, bool& Ok, uint32_t Val) { SetInt32(Src, aType, Ok, Val, false); }

void PSSetInt(void* Src, const TPSTypeRec* aType, bool& Ok, int32_t Val) { SetInt32(Src, aType, Ok, Val, true); }

// A narrower target truncates Val as in WriteInteger, and Ok stays true.
void PSSetInt64(void* Src, const TPSTypeRec* aType, bool& Ok, int64_t Val) {
  Ok = FollowWrite(Src, aType);
  if (!Ok) return;
  const uint8_t bt = aType->FBaseType;
  if (WriteInteger(Src, bt, Val) || WriteReal(Src, bt, static_cast<long double>(Val))) return;
  if (bt == btVariant) PSVariant::Store(Src, PSVariant::FromInt64(Val));
  else if (bt == btCurrency) PSWrite<int64_t>(Src, PSIntToCurrency(Val));  // EPSMathError when out of range
  else Ok = false;
}

// Integer kinds are not accepted, so writing a real to one reports Ok false. A variant receives
// the value narrowed to double.
void PSSetReal(void* Src, const TPSTypeRec* aType, bool& Ok, long double Val) {
  Ok = FollowWrite(Src, aType);
  if (!Ok) return;
  const uint8_t bt = aType->FBaseType;
  if (WriteReal(Src, bt, Val)) return;
  if (bt == btVariant) PSVariant::Store(Src, PSVariant::FromDouble(static_cast<double>(Val)));
  else if (bt == btCurrency) PSWrite<int64_t>(Src, ToCurrency(Val));
  else Ok = false;
}

// Val is already scaled by 10000, so reals receive 12345 as 1.2345. Integer kinds report Ok false,
// and a variant keeps the scaled value through FromCurrency.
void PSSetCurrency(void* Src, const TPSTypeRec* aType, bool& Ok, int64_t Val) {
  Ok = FollowWrite(Src, aType);
  if (!Ok) return;
  const uint8_t bt = aType->FBaseType;
  if (WriteReal(Src, bt, static_cast<long double>(Val) / 10000.0L)) return;
  if (bt == btVariant) PSVariant::Store(Src, PSVariant::FromCurrency(Val));
  else if (bt == btCurrency) PSWrite<int64_t>(Src, Val);
  else Ok = false;
}

void PSSetAnsiString(void* Src, const TPSTypeRec* aType, bool& Ok, std::string_view Val) {
  Ok = FollowWrite(Src, aType);
  if (!Ok) return;
  switch (aType->FBaseType) {
    case btString: PSAnsiString::Store(Src, PSAnsiString(Val)); break;
    case btVariant: PSVariant::Store(Src, PSVariant::FromAnsi(Val)); break;
    case btChar:
      // An empty Val leaves a char target unchanged while Ok stays true.
      if (!Val.empty()) PSWrite<char>(Src, Val[0]);
      break;
    case btWideString: PSWideString::Store(Src, PSWideString(codepage::AnsiToUtf16(Val))); break;
    case btUnicodeString: PSUnicodeString::Store(Src, PSUnicodeString(codepage::AnsiToUtf16(Val))); break;
    case btWideChar:
      // The whole string is converted, then only its first UTF-16 unit is stored.
      if (!Val.empty()) PSWrite<char16_t>(Src, codepage::AnsiToUtf16(Val)[0]);
      break;
    default: Ok = false;
  }
}

namespace {

// oleVariant chooses FromOleStr, which PSSetWideString uses, over FromUnicode, which
// PSSetUnicodeString uses. Every other target kind is handled the same way by both.
void SetUtf16(void* p, const TPSTypeRec* t, bool& ok, std::u16string_view v, bool oleVariant) {
  ok = FollowWrite(p, t);
  if (!ok) return;
  switch (t->FBaseType) {
    case btString: PSAnsiString::Store(p, PSAnsiString(codepage::Utf16ToAnsi(v))); break;
    case btVariant: PSVariant::Store(p, oleVariant ? PSVariant::FromOleStr(v) : PSVariant::FromUnicode(v)); break;
    case btChar:
      // Only the first code unit is converted to the code page, and an empty value writes nothing.
      if (!v.empty()) PSWrite<char>(p, codepage::Utf16CharToAnsi(v[0]));
      break;
    case btWideChar:
      if (!v.empty()) PSWrite<char16_t>(p, v[0]);
      break;
    case btWideString: PSWideString::Store(p, PSWideString(v)); break;
    case btUnicodeString: PSUnicodeString::Store(p, PSUnicodeString(v)); break;
    default: ok = false;
  }
}

}  // namespace

void PSSetWideString(void* Src, const TPSTypeRec* aType, bool& Ok, std::u16string_view Val) {
  SetUtf16(Src, aType, Ok, Val, true);
}

void PSSetUnicodeString(void* Src, const TPSTypeRec* aType, bool& Ok, std::u16string_view Val) {
  SetUtf16(Src, aType, Ok, Val, false);
}

void PSSetObject(void* Src, const TPSTypeRec* aType, void* Val) {
  const void* p = Src;
  // Unlike the other writers, this one raises EPSTypeMismatch instead of reporting through a flag.
  // That covers a null type, a pointer without target, and any kind other than btClass.
  if (!Follow(p, aType) || aType->FBaseType != btClass) throw EPSTypeMismatch();
  PSWrite(const_cast<void*>(p), Val);
}
