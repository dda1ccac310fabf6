// The 16-byte Variant: copying, clearing and conversions.
#include <cmath>
#include <cstdio>
#include <limits>

#include "codepage.h"
#include "uPSRuntime.h"
#include "runtime_internal.h"

namespace {

// The payload word where strings, arrays and interfaces keep their pointer; the string helpers
// work on this address.
void* Slot(TVarData& d) { return &d.VPointer; }
const void* Slot(const TVarData& d) { return &d.VPointer; }

// Nearest integer, ties to even (the variant rule for reals and currency).
int64_t RoundReal(long double x, const char* from, const char* to) {
  // The range is checked before llrint, whose result outside int64 is not usable: 2^63 itself is
  // rejected and -2^63 accepted. NaN and infinities fail the same way.
  if (!std::isfinite(x) || x >= 9223372036854775808.0L || x < -9223372036854775808.0L)
    throw EVariantError(std::string("Overflow while converting variant of type (") + from + ") into type (" + to + ")");
  return std::llrint(x);
}

// Currency is scaled by 10000. Division truncates toward zero, then the remainder settles the
// rounding: 35000 gives q 3, r 5000 and an odd q, so 4; 25000 stays 2; -15000 gives q -1 and r
// -5000, so -2.
int64_t CurrencyToInt(int64_t c) {
  int64_t q = c / 10000, r = c % 10000;
  if (r > 5000 || (r == 5000 && (q & 1))) ++q;
  if (r < -5000 || (r == -5000 && (q & 1))) --q;
  return q;
}

// Uses %Lg with the given significant digits; NaN and infinities get fixed spellings instead of
// printf's own.
std::string FormatReal(long double x, int digits) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*Lg", digits, x);
  return buf;
}

// Strips bytes up to and including the space, which covers control characters, from both ends.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// An integer in decimal or $hex, with an optional sign.
bool ParseInteger(std::string_view s, int64_t& out) {
  // The sign comes before the $, so "-$FF" gives -255. Each digit is checked against uint64
  // overflow, then the magnitude against int64: 2^63 is accepted only with a minus sign. An empty
  // number, a lone sign or $, or any other character fails.
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (v > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / uint64_t(base)) return false;
    v = v * uint64_t(base) + uint64_t(d);
  }
  if (v > uint64_t{1} << 63 || (!neg && v == uint64_t{1} << 63)) return false;
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------

PSVariant::PSVariant(const PSVariant& o) : d_(o.d_) {
  // The raw copy duplicates the bits, so each owning kind then takes its own share: a string slot
  // is nulled before a copy loaded from the source is stored, an array is deep-copied, and an
  // interface gets AddRef.
  switch (d_.VType) {
    case varString: d_.VPointer = nullptr; PSAnsiString::Store(Slot(d_), PSAnsiString::Load(Slot(o.d_))); break;
    case varUString: d_.VPointer = nullptr; PSUnicodeString::Store(Slot(d_), PSUnicodeString::Load(Slot(o.d_))); break;
    case varOleStr: d_.VPointer = nullptr; PSWideString::Store(Slot(d_), PSWideString::Load(Slot(o.d_))); break;
    case varArray: d_.VPointer = new PSVarArray(*static_cast<const PSVarArray*>(o.d_.VPointer)); break;
    case varDispatch:
    case varUnknown:
      if (d_.VPointer) static_cast<IPSInterface*>(d_.VPointer)->AddRef();
      break;
    default: break;
  }
}

void PSVariant::Clear() {
  // Releases what the variant owns, then resets all of d_ to a value-initialized TVarData.
  switch (d_.VType) {
    case varString: PSAnsiString::Clear(Slot(d_)); break;
    case varUString: PSUnicodeString::Clear(Slot(d_)); break;
    case varOleStr: PSWideString::Clear(Slot(d_)); break;
    case varArray: delete static_cast<PSVarArray*>(d_.VPointer); break;
    case varDispatch:
    case varUnknown:
      if (d_.VPointer) static_cast<IPSInterface*>(d_.VPointer)->Release();
      break;
    default: break;
  }
  d_ = TVarData{};
}

PSVariant PSVariant::Null() {
  PSVariant v;
  v.d_.VType = varNull;
  return v;
}
// True is stored as -1, all bits set, and false as 0.
PSVariant PSVariant::FromBool(bool b) {
  PSVariant v;
  v.d_.VType = varBoolean;
  v.d_.VBoolean = b ? -1 : 0;
  return v;
}
PSVariant PSVariant::FromInt(int32_t i) { return FromTyped(varInteger, i); }
PSVariant PSVariant::FromUInt(uint32_t i) { return FromTyped(varLongWord, i); }
PSVariant PSVariant::FromInt64(int64_t i) { return FromTyped(varInt64, i); }
// Narrowing casts keep the low bits, so FromTyped(varByte, 300) holds 44; an unlisted type code
// becomes varInt64 holding i unchanged.
PSVariant PSVariant::FromTyped(uint16_t vt, int64_t i) {
  PSVariant v;
  v.d_.VType = vt;
  switch (vt) {
    case varShortInt: v.d_.VShortInt = static_cast<int8_t>(i); break;
    case varByte: v.d_.VByte = static_cast<uint8_t>(i); break;
    case varSmallint: v.d_.VSmallInt = static_cast<int16_t>(i); break;
    case varWord: v.d_.VWord = static_cast<uint16_t>(i); break;
    case varInteger: v.d_.VInteger = static_cast<int32_t>(i); break;
    case varLongWord: v.d_.VLongWord = static_cast<uint32_t>(i); break;
    case varUInt64: v.d_.VUInt64 = static_cast<uint64_t>(i); break;
    default: v.d_.VType = varInt64; v.d_.VInt64 = i; break;
  }
  return v;
}
PSVariant PSVariant::FromSingle(float f) {
  PSVariant v;
  v.d_.VType = varSingle;
  v.d_.VSingle = f;
  return v;
}
PSVariant PSVariant::FromDouble(double d) {
  PSVariant v;
  v.d_.VType = varDouble;
  v.d_.VDouble = d;
  return v;
}
PSVariant PSVariant::FromDate(double d) {
  PSVariant v = FromDouble(d);
  v.d_.VType = varDate;
  return v;
}
PSVariant PSVariant::FromCurrency(int64_t scaled) {
  PSVariant v;
  v.d_.VType = varCurrency;
  v.d_.VCurrency = scaled;
  return v;
}
PSVariant PSVariant::FromAnsi(std::string_view s) {
  PSVariant v;
  v.d_.VType = varString;
  PSAnsiString::Store(Slot(v.d_), PSAnsiString(s));
  return v;
}
PSVariant PSVariant::FromOleStr(std::u16string_view s) {
  PSVariant v;
  v.d_.VType = varOleStr;
  PSWideString::Store(Slot(v.d_), PSWideString(s));
  return v;
}
PSVariant PSVariant::FromUnicode(std::u16string_view s) {
  PSVariant v;
  v.d_.VType = varUString;
  PSUnicodeString::Store(Slot(v.d_), PSUnicodeString(s));
  return v;
}
PSVariant PSVariant::FromArray(PSVarArray a) {
  PSVariant v;
  // The array is allocated before the type is set, so if new throws, v still has the empty type.
  v.d_.VPointer = new PSVarArray(std::move(a));
  v.d_.VType = varArray;
  return v;
}
// The variant takes its own reference; the caller keeps its own.
PSVariant PSVariant::FromInterface(IPSInterface* i, bool dispatch) {
  PSVariant v;
  v.d_.VType = dispatch ? varDispatch : varUnknown;
  v.d_.VPointer = i;
  if (i) i->AddRef();
  return v;
}

// Codes not listed also give "Unknown", the same name as varUnknown.
const char* PSVariant::TypeName(uint16_t vt) {
  switch (vt) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varDispatch: return "Dispatch";
    case varError: return "Error";
    case varBoolean: return "Boolean";
    case varUnknown: return "Unknown";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varUInt64: return "UInt64";
    case varString: return "String";
    case varUString: return "UnicodeString";
    case varArray: return "Array";
    default: return "Unknown";
  }
}

// Always throws, naming the current type and the target.
void PSVariant::CastError(const char* to) const {
  throw EVariantError(std::string("Could not convert variant of type (") + TypeName(d_.VType) + ") into type (" + to +
                      ")");
}

// Booleans give -1 for true. Reals round to nearest, ties to even; currency goes through
// CurrencyToInt. Strings are converted to ANSI and trimmed, tried as an integer first, then as a
// real that is rounded, so " 2.5 " gives 2 and "$10" gives 16; a string that is neither becomes an
// error naming Int64.
int64_t PSVariant::AsInt64() const {
  switch (d_.VType) {
    case varEmpty: return 0;
    case varShortInt: return d_.VShortInt;
    case varByte: return d_.VByte;
    case varSmallint: return d_.VSmallInt;
    case varWord: return d_.VWord;
    case varInteger: return d_.VInteger;
    case varLongWord: return d_.VLongWord;
    case varInt64: return d_.VInt64;
    case varUInt64: return static_cast<int64_t>(d_.VUInt64);
    case varBoolean: return d_.VBoolean ? -1 : 0;
    case varSingle: return RoundReal(d_.VSingle, TypeName(d_.VType), "Int64");
    case varDouble:
    case varDate: return RoundReal(d_.VDouble, TypeName(d_.VType), "Int64");
    case varCurrency: return CurrencyToInt(d_.VCurrency);
    case varString:
    case varOleStr:
    case varUString: {
      const std::string s = AsAnsi();
      int64_t i;
      if (ParseInteger(Trim(s), i)) return i;
      try {
        return RoundReal(StrToFloat(Trim(s)), TypeName(d_.VType), "Int64");
      } catch (const EPSConvertError&) {
        CastError("Int64");
      }
    }
    default: CastError("Int64");
  }
}

// Any variant error from AsInt64 is raised again naming Integer.
int32_t PSVariant::AsInteger() const {
  try {
    return static_cast<int32_t>(AsInt64());
  } catch (const EVariantError&) {
    CastError("Integer");
  }
}

// Currency is divided back by 10000. Strings try integer syntax before StrToFloat, so "$1F" gives
// 31. Null and the kinds holding arrays, interfaces or errors throw; the rest, Empty and Boolean
// included, go through AsInt64, so Empty is 0 and True is -1.
long double PSVariant::AsExtended() const {
  switch (d_.VType) {
    case varSingle: return d_.VSingle;
    case varDouble:
    case varDate: return d_.VDouble;
    case varCurrency: return static_cast<long double>(d_.VCurrency) / 10000.0L;
    case varUInt64: return static_cast<long double>(d_.VUInt64);
    case varString:
    case varOleStr:
    case varUString:
      try {
        const std::string text = AsAnsi();
        int64_t i;
        if (ParseInteger(Trim(text), i)) return static_cast<long double>(i);
        return StrToFloat(Trim(text));
      } catch (const EPSConvertError&) {
        CastError("Double");
      }
    case varNull: CastError("Double");
    default:
      if (d_.VType == varArray || d_.VType == varDispatch || d_.VType == varUnknown || d_.VType == varError)
        CastError("Double");
      return static_cast<long double>(AsInt64());
  }
}

double PSVariant::AsDouble() const { return static_cast<double>(AsExtended()); }

// Reals and strings are scaled by 10000 before rounding: 1.23456 gives 12345.6 and so 12346. Other
// kinds convert through AsInt64 and PSIntToCurrency.
int64_t PSVariant::AsCurrency() const {
  switch (d_.VType) {
    case varCurrency: return d_.VCurrency;
    case varSingle:
    case varDouble:
    case varDate:
    case varString:
    case varOleStr:
    case varUString: return RoundReal(AsExtended() * 10000.0L, TypeName(d_.VType), "Currency");
    default: return PSIntToCurrency(AsInt64());  // EPSMathError when out of range
  }
}

// Strings are trimmed and compared without case to TRUE and FALSE; otherwise they are read as
// numbers, so "0" is false, " 2 " is true and "yes" raises an error naming Boolean. Other kinds
// are true when AsInt64 is nonzero.
bool PSVariant::AsBool() const {
  switch (d_.VType) {
    case varBoolean: return d_.VBoolean != 0;
    case varSingle:
    case varDouble:
    case varDate: return AsExtended() != 0;
    case varCurrency: return d_.VCurrency != 0;
    case varString:
    case varOleStr:
    case varUString: {
      const std::string s = FastUpperCase(Trim(AsAnsi()));
      if (s == "TRUE") return true;
      if (s == "FALSE") return false;
      try {
        return AsExtended() != 0;
      } catch (const EVariantError&) {
        CastError("Boolean");
      }
    }
    default:
      try {
        return AsInt64() != 0;
      } catch (const EVariantError&) {
        CastError("Boolean");
      }
  }
}

// Reals print with 7 significant digits for Single, 15 for Double and Date, and 19 for Currency
// after unscaling, so currency 12345 prints 1.2345. Null, Error, arrays and interfaces cannot
// become text.
std::string PSVariant::AsAnsi() const {
  switch (d_.VType) {
    case varEmpty: return std::string();
    case varString: return std::string(PSAnsiString::View(Slot(d_)));
    case varOleStr: return codepage::Utf16ToAnsi(PSWideString::View(Slot(d_)));
    case varUString: return codepage::Utf16ToAnsi(PSUnicodeString::View(Slot(d_)));
    case varBoolean: return d_.VBoolean ? "True" : "False";
    case varSingle: return FormatReal(d_.VSingle, 7);
    case varDouble:
    case varDate: return FormatReal(d_.VDouble, 15);
    case varCurrency: return FormatReal(static_cast<long double>(d_.VCurrency) / 10000.0L, 19);
    case varShortInt: case varByte: case varSmallint: case varWord: case varInteger: case varLongWord:
    case varInt64:
      return IntToStr(AsInt64());
    case varUInt64: return std::to_string(d_.VUInt64);
    default: CastError("String");
  }
}

// Wide and Unicode strings are copied as they are; every other kind goes through AsAnsi and
// AnsiToUtf16, so it fails where AsAnsi fails.
std::u16string PSVariant::AsUnicode() const {
  switch (d_.VType) {
    case varOleStr: return std::u16string(PSWideString::View(Slot(d_)));
    case varUString: return std::u16string(PSUnicodeString::View(Slot(d_)));
    default: return codepage::AnsiToUtf16(AsAnsi());
  }
}

// ---------------------------------------------------------------------------------------
// Raw slots

PSVariant PSVariant::Load(const void* slot) {
  // The slot's bits are borrowed into alias, the copy constructor makes an owned copy, and alias
  // is zeroed so that its going away leaves the slot's value untouched.
  PSVariant alias;
  std::memcpy(&alias.d_, slot, sizeof(TVarData));
  PSVariant copy(alias);
  alias.d_ = TVarData{};  // the slot keeps its own value
  return copy;
}

// Swaps v's bits into the slot and the slot's old bits into v, so the old value is released when
// the parameter v goes, after the slot already holds the new one. v is taken by value, so the
// caller's variant is copied or moved into it.
void PSVariant::Store(void* slot, PSVariant v) {
  TVarData old;
  std::memcpy(&old, slot, sizeof(TVarData));
  std::memcpy(slot, &v.d_, sizeof(TVarData));
  v.d_ = old;  // released when v goes
}

// Storing an empty variant releases the old value and leaves the slot empty.
void PSVariant::Clear(void* slot) { Store(slot, PSVariant()); }
