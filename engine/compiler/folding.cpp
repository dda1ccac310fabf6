// Compile-time arithmetic on constants, shared by constant declarations and the folding of
// expressions, and the assignment/cast compatibility of types.
//
// Integer arithmetic wraps at the width of the left operand's type and is done on unsigned
// numbers, so no overflow is undefined; real arithmetic follows IEEE rules (division by zero
// gives an infinity, 0/0 a NaN), since floating-point exceptions are masked.
#include <algorithm>
#include <cmath>
#include <limits>

#include "codepage.h"
#include "compiler_internal.h"

using namespace psc;

// ---------------------------------------------------------------------------------------
// Type groups

bool IsIntType(uint8_t bt) {
  switch (bt) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64:
      return true;
    default:
      return false;
  }
}

bool IsRealType(uint8_t bt) {
  return bt == btSingle || bt == btDouble || bt == btExtended || bt == btCurrency;
}

bool IsIntRealType(uint8_t bt) { return IsIntType(bt) || IsRealType(bt); }
bool IsCharType(uint8_t bt) { return bt == btChar || bt == btWideChar; }
bool IsStringType(uint8_t bt) { return bt == btString || bt == btWideString || bt == btUnicodeString; }
bool IsStringOrCharType(uint8_t bt) { return IsStringType(bt) || IsCharType(bt); }
bool IsVariantType(uint8_t bt) { return bt == btVariant || bt == btNotificationVariant; }

namespace {

// A value with no type reads as btReturnAddress, which none of the readers below accepts, so it
// takes their default branch.
uint8_t BaseOf(const TIfRVariant& v) { return v.FType ? v.FType->FBaseType : uint8_t{btReturnAddress}; }

bool IsUnsignedSmall(uint8_t bt) { return bt == btU8 || bt == btU16 || bt == btU32; }
bool IsSignedSmall(uint8_t bt) { return bt == btS8 || bt == btS16 || bt == btS32; }
bool IsSmallInt(uint8_t bt) { return IsUnsignedSmall(bt) || IsSignedSmall(bt); }
bool IsFloat(uint8_t bt) { return bt == btSingle || bt == btDouble || bt == btExtended; }

// A real rounded to the nearest integer (ties to even); NaN and values outside Int64 give
// the "integer indefinite" value, as the processor's own conversion does.
int64_t RoundToInt64(long double r) {
  // This relies on the default rounding mode. For example, 2.5 becomes 2 and 3.5 becomes 4.
  const long double rounded = std::nearbyint(r);
  // The condition is written as a negation so that a NaN also fails it, because every comparison
  // with NaN is false. The upper bound 2^63 is exclusive.
  if (!(rounded >= -9223372036854775808.0L && rounded < 9223372036854775808.0L))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

// The small integer kinds (btU8 .. btS32, btEnum, btChar, btWideChar) as 32 bits: unsigned
// kinds zero-extended, signed kinds sign-extended.
uint32_t Small32(const TIfRVariant& v) {
  // As an example, a btS8 holding -1 (0xFF) gives 0xFFFFFFFF, while a btU8 holding 0xFF gives
  // 0x000000FF. A btS64 gives only its low 32 bits, and btEnum and the 32-bit kinds read tu32 as
  // it is.
  switch (BaseOf(v)) {
    case btU8: case btChar: return v.tu8;
    case btS8: return static_cast<uint32_t>(static_cast<int32_t>(v.tS8));
    case btU16: case btWideChar: return v.tu16;
    case btS16: return static_cast<uint32_t>(static_cast<int32_t>(v.ts16));
    case btS64: return static_cast<uint32_t>(v.ts64);
    default: return v.tu32;
  }
}

// Stores the low bits of x at the value's width.
void StoreSmall(TIfRVariant& v, uint32_t x) {
  // A btU8 given 0x1FF keeps 0xFF. btEnum and the 32-bit kinds take all 32 bits.
  switch (BaseOf(v)) {
    case btU8: case btS8: case btChar: v.tu8 = static_cast<uint8_t>(x); break;
    case btU16: case btS16: case btWideChar: v.tu16 = static_cast<uint16_t>(x); break;
    default: v.tu32 = x; break;
  }
}

// Any base type other than Single or Double is read as textended. The callers here pass only float
// kinds.
long double FloatOf(const TIfRVariant& v) {
  switch (BaseOf(v)) {
    case btSingle: return v.tsingle;
    case btDouble: return v.tdouble;
    default: return v.textended;
  }
}

void StoreFloat(TIfRVariant& v, long double x) {
  switch (BaseOf(v)) {
    case btSingle: v.tsingle = static_cast<float>(x); break;
    case btDouble: v.tdouble = static_cast<double>(x); break;
    default: v.textended = x; break;
  }
}

template <typename T>
int Compare(T a, T b) {
  // Only operator< is used, so a NaN on either side yields 0. That is why CompareReal reports the
  // unordered case separately.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The Boolean result of an ordering or equality operator from a three-way comparison; an
// unordered comparison (a NaN) is false except for <>.
bool CompareResult(TPSBinOperatorType op, int cmp, bool unordered = false) {
  // For example, NaN = NaN is false and NaN <> NaN is true.
  if (unordered) return op == otNotEqual;
  switch (op) {
    case otGreaterEqual: return cmp >= 0;
    case otLessEqual: return cmp <= 0;
    case otGreater: return cmp > 0;
    case otLess: return cmp < 0;
    case otEqual: return cmp == 0;
    default: return cmp != 0;  // otNotEqual
  }
}

int CompareReal(long double a, long double b, bool& unordered) {
  unordered = std::isnan(a) || std::isnan(b);
  return Compare(a, b);
}

bool IsOrdering(TPSBinOperatorType op) {
  return op == otGreaterEqual || op == otLessEqual || op == otGreater || op == otLess;
}

bool IsComparison(TPSBinOperatorType op) { return IsOrdering(op) || op == otEqual || op == otNotEqual; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Readers

uint32_t GetUInt(const TIfRVariant& v, bool& ok) {
  // ok is only ever cleared here, never set, so callers must set it to true before the call. A
  // btS64 gives only its low 32 bits.
  switch (BaseOf(v)) {
    case btU8: case btChar: case btS8: case btU16: case btWideChar: case btS16:
    case btU32: case btS32: case btEnum: case btS64:
      return Small32(v);
    default:
      ok = false;
      return 0;
  }
}

// This reinterprets the same 32 bits as signed, so a btU32 holding 0xFFFFFFFF reads as -1.
int32_t GetInt(const TIfRVariant& v, bool& ok) { return static_cast<int32_t>(GetUInt(v, ok)); }

int64_t GetInt64(const TIfRVariant& v, bool& ok) {
  switch (BaseOf(v)) {
    // Unsigned kinds, characters and enumerations widen with zeros. The signed kinds below widen
    // with their sign.
    case btU8: case btChar: case btU16: case btWideChar: case btU32: case btEnum:
      return static_cast<int64_t>(Small32(v));
    case btS8: case btS16: case btS32:
      return static_cast<int32_t>(Small32(v));
    case btS64:
      return v.ts64;
    default:
      ok = false;
      return 0;
  }
}

long double GetReal(const TIfRVariant& v, bool& ok) {
  const uint8_t bt = BaseOf(v);
  switch (bt) {
    case btU8: case btChar: case btU16: case btWideChar: case btU32:
      return static_cast<long double>(Small32(v));
    case btS8: case btS16: case btS32:
      return static_cast<long double>(static_cast<int32_t>(Small32(v)));
    case btS64:
      return static_cast<long double>(v.ts64);
    case btSingle: case btDouble: case btExtended:
      return FloatOf(v);
    case btCurrency:
      // Currency is stored multiplied by 10000, so a stored 12345 reads as 1.2345.
      return static_cast<long double>(v.tcurrency) / 10000;
    default:
      ok = false;
      return 0;
  }
}

tbtString GetString(const TIfRVariant& v, bool& ok) {
  switch (BaseOf(v)) {
    case btString: return v.tstring;
    case btChar: return tbtString(1, v.tchar);
    // Wide kinds are narrowed through the code page conversion. Narrow kinds are returned as they
    // are.
    case btWideString: return codepage::Utf16ToAnsi(v.twidestring);
    case btUnicodeString: return codepage::Utf16ToAnsi(v.tunistring);
    case btWideChar: return codepage::Utf16ToAnsi(std::u16string(1, v.twidechar));
    default:
      ok = false;
      return {};
  }
}

std::u16string GetWideString(const TIfRVariant& v, bool& ok) {
  switch (BaseOf(v)) {
    case btString: return codepage::AnsiToUtf16(v.tstring);
    case btChar: return std::u16string(1, codepage::AnsiCharToUtf16(static_cast<unsigned char>(v.tchar)));
    case btWideString: return v.twidestring;
    case btUnicodeString: return v.tunistring;
    case btWideChar: return std::u16string(1, v.twidechar);
    default:
      ok = false;
      return {};
  }
}

// This is identical to GetWideString, since both wide kinds hold the same std::u16string form.
std::u16string GetUnicodeString(const TIfRVariant& v, bool& ok) { return GetWideString(v, ok); }

// ---------------------------------------------------------------------------------------
// Converters

void TPSPascalCompiler::ConvertToBoolean(TIfRVariant& value, bool useUsedTypes, bool b) {
  // The Boolean is stored as 1 or 0 in tu32. That is the form otNot tests in EvalUnaryConst.
  InitializeVariant(&value, useUsedTypes ? at2ut(FDefaultBoolType) : FDefaultBoolType);
  value.tu32 = b ? 1 : 0;
}

void TPSPascalCompiler::ConvertToString(TIfRVariant& value, const tbtString& text) {
  InitializeVariant(&value, FindBaseType(btString));
  value.tstring = text;
}

void TPSPascalCompiler::ConvertToUnicodeString(TIfRVariant& value, const std::u16string& text) {
  InitializeVariant(&value, FindBaseType(btUnicodeString));
  value.tunistring = text;
}

void TPSPascalCompiler::ConvertToFloat(TIfRVariant& value, bool useUsedTypes, TPSType* realType) {
  // If the target type resolves to null, the value is left unchanged.
  realType = GetTypeCopyLink(realType);
  if (!realType) return;
  const uint8_t bt = BaseOf(value);
  long double x;
  // The integer is read before InitializeVariant changes the value's type, because BaseOf and
  // Small32 read by the current type.
  if (IsUnsignedSmall(bt)) x = static_cast<long double>(Small32(value));
  else if (bt == btS64) x = static_cast<long double>(value.ts64);
  else x = static_cast<long double>(static_cast<int32_t>(Small32(value)));
  InitializeVariant(&value, useUsedTypes ? at2ut(realType) : realType);
  // A Currency target stores the integer scaled and rounded. For example, 3 becomes 30000.
  if (realType->FBaseType == btCurrency) value.tcurrency = RoundToInt64(x * 10000);
  else StoreFloat(value, x);
}

// ---------------------------------------------------------------------------------------
// Binary operations

bool TPSPascalCompiler::PreCalc(bool useUsedTypes, TIfRVariant& left, const TIfRVariant& right,
                                TPSBinOperatorType op) {
  // An integer left meeting a real right is first converted to the right's real type. So 1 + 0.5
  // folds as a real: left becomes 1.0 and then 1.5. The result always replaces left, and in every
  // other case it keeps left's type.
  if (IsRealType(BaseOf(right)) && IsIntType(BaseOf(left))) ConvertToFloat(left, useUsedTypes, right.FType);

  const uint8_t lt = BaseOf(left);
  bool ok = true;
  // The lambda reports the error and returns false, so every failing path can simply return
  // mismatch().
  auto mismatch = [this]() {
    MakeError("", ecTypeMismatch, "");
    return false;
  };
  // Two sets match only when their copy-resolved types are the same object.
  auto sameSet = [&]() {
    return lt == btSet && BaseOf(right) == btSet && GetTypeCopyLink(left.FType) == GetTypeCopyLink(right.FType);
  };
  // Comparisons replace left with a Boolean holding the outcome.
  auto setResult = [&](bool b) {
    ConvertToBoolean(left, useUsedTypes, b);
    return true;
  };

  // Sets: union, difference, intersection, inclusion and equality of the byte strings.
  if (lt == btSet && op != otIn) {
    if (!sameSet()) return mismatch();
    const tbtString& r = right.tstring;
    tbtString& l = left.tstring;
    // Only the first n bytes are combined. Bytes of l beyond the length of r keep their value.
    const size_t n = std::min(l.size(), r.size());
    switch (op) {
      // Each element is one bit: element e sits in byte e/8 at bit e%8. For example, {1} + {3}
      // gives 0x02 | 0x08 = 0x0A.
      case otAdd: for (size_t i = 0; i < n; ++i) l[i] = static_cast<char>(l[i] | r[i]); return true;
      case otSub: for (size_t i = 0; i < n; ++i) l[i] = static_cast<char>(l[i] & ~r[i]); return true;
      case otMul: for (size_t i = 0; i < n; ++i) l[i] = static_cast<char>(l[i] & r[i]); return true;
      case otGreaterEqual:
      case otLessEqual: {
        // A >= B: B is a subset of A. A <= B: A is a subset of B.
        const tbtString& sub = op == otLessEqual ? l : r;
        const tbtString& super = op == otLessEqual ? r : l;
        bool in = true;
        // (sub & super) == sub holds when every bit of sub is also in super. For example, sub 0x02
        // and super 0x0A give 0x02, so the result is true.
        for (size_t i = 0; i < n; ++i) in = in && (sub[i] & super[i]) == sub[i];
        return setResult(in);
      }
      case otEqual:
      case otNotEqual:
        // Equality compares the whole byte strings, including their lengths.
        return setResult((l == r) == (op == otEqual));
      default:
        return mismatch();
    }
  }

  if (op == otIn) {
    if (BaseOf(right) != btSet) return mismatch();
    const auto* st = static_cast<const TPSSetType*>(GetTypeCopyLink(right.FType));
    // The left operand must have a type, and that type must resolve to the set's element type.
    if (!left.FType || GetTypeCopyLink(st->FSetType) != GetTypeCopyLink(left.FType)) return mismatch();
    const uint32_t e = GetUInt(left, ok);
    if (!ok) return mismatch();
    // With e = 10, the code tests byte 1, bit 2. An element at or beyond BitSize, or past the
    // stored bytes, counts as absent.
    const bool in = e < st->BitSize() && e / 8 < right.tstring.size() &&
                    (static_cast<uint8_t>(right.tstring[e / 8]) >> (e % 8)) & 1;
    return setResult(in);
  }

  // Strings and characters: concatenation and (in)equality.
  if (lt == btString || lt == btChar || lt == btWideString || lt == btUnicodeString || lt == btWideChar) {
    // The result type follows left. A narrow left takes the right converted to narrow, and a wide
    // left takes it as UTF-16. A Char left becomes a String, so 'a' + 'b' gives "ab". A WideChar
    // left becomes a UnicodeString.
    if (op == otAdd) {
      switch (lt) {
        case btString: {
          const tbtString r = GetString(right, ok);
          if (!ok) return mismatch();
          left.tstring += r;
          return true;
        }
        case btChar: {
          const tbtString r = GetString(right, ok);
          if (!ok) return mismatch();
          ConvertToString(left, tbtString(1, left.tchar) + r);
          return true;
        }
        case btWideString:
        case btUnicodeString: {
          const std::u16string r = GetWideString(right, ok);
          if (!ok) return mismatch();
          (lt == btWideString ? left.twidestring : left.tunistring) += r;
          return true;
        }
        default: {  // btWideChar
          const std::u16string r = GetUnicodeString(right, ok);
          if (!ok) return mismatch();
          ConvertToUnicodeString(left, std::u16string(1, left.twidechar) + r);
          return true;
        }
      }
    }
    // Ordering operators on strings are not folded and are reported as a mismatch.
    if (op != otEqual && op != otNotEqual) return mismatch();
    int cmp;
    // A narrow left compares against the right narrowed through GetString. Either form compares
    // code unit by code unit.
    if (lt == btString || lt == btChar) {
      const tbtString r = GetString(right, ok);
      if (!ok) return mismatch();
      cmp = (lt == btChar ? tbtString(1, left.tchar) : left.tstring).compare(r);
    } else {
      const std::u16string r = GetWideString(right, ok);
      if (!ok) return mismatch();
      const std::u16string l = lt == btWideString ? left.twidestring
                               : lt == btUnicodeString ? left.tunistring
                                                       : std::u16string(1, left.twidechar);
      cmp = l.compare(r);
    }
    return setResult(CompareResult(op, cmp));
  }

  // Currency: the stored value (x 10000) against the right value scaled.
  if (lt == btCurrency) {
    // The right side is read unscaled, so a Currency right is divided by 10000 first. Addition and
    // subtraction scale it back up: 1.5 (stored 15000) + 2 gives 15000 + 20000 = 35000, which is
    // 3.5.
    const long double r = GetReal(right, ok);
    if (!ok) return mismatch();
    int64_t& c = left.tcurrency;
    switch (op) {
      case otAdd: c = RoundToInt64(static_cast<long double>(c) + r * 10000); return true;
      case otSub: c = RoundToInt64(static_cast<long double>(c) - r * 10000); return true;
      // Multiplying the already scaled c by an unscaled r keeps the scale. For example, 15000 * 2
      // = 30000, which is 3.0.
      case otMul: c = RoundToInt64(static_cast<long double>(c) * r); return true;
      case otDiv:
      // div on Currency divides and rounds like /, with no truncation: 15000 div 4 gives 3750.
      case otIntDiv:
        c = RoundToInt64(static_cast<long double>(c) / r);
        return true;
      default:
        if (!IsComparison(op)) return mismatch();
        bool unordered;
        // The right side is scaled to match c before the comparison.
        const int cmp = CompareReal(static_cast<long double>(c), r * 10000, unordered);
        return setResult(CompareResult(op, cmp, unordered));
    }
  }

  // Single, Double, Extended.
  if (IsFloat(lt)) {
    // The arithmetic is done in long double, and StoreFloat then narrows the result to left's
    // width. div on a real left divides like /.
    const long double r = GetReal(right, ok);
    if (!ok) return mismatch();
    const long double l = FloatOf(left);
    switch (op) {
      case otAdd: StoreFloat(left, l + r); return true;
      case otSub: StoreFloat(left, l - r); return true;
      case otMul: StoreFloat(left, l * r); return true;
      case otDiv:
      case otIntDiv:
        StoreFloat(left, l / r);
        return true;
      default:
        if (!IsComparison(op)) return mismatch();
        bool unordered;
        const int cmp = CompareReal(l, r, unordered);
        return setResult(CompareResult(op, cmp, unordered));
    }
  }

  // Int64.
  if (lt == btS64) {
    // Working on uint64_t makes overflow wrap: High(Int64) + 1 gives Low(Int64).
    const int64_t r = GetInt64(right, ok);
    if (!ok) return mismatch();
    const uint64_t ul = static_cast<uint64_t>(left.ts64), ur = static_cast<uint64_t>(r);
    int64_t& l = left.ts64;
    switch (op) {
      case otAdd: l = static_cast<int64_t>(ul + ur); return true;
      case otSub: l = static_cast<int64_t>(ul - ur); return true;
      case otMul: l = static_cast<int64_t>(ul * ur); return true;
      case otDiv:
      case otIntDiv:
      case otMod:
        // A zero divisor is reported as an error and the expression is not folded.
        if (r == 0) {
          MakeError("", ecDivideByZero, "");
          return false;
        }
        // In C++, Low(Int64) / -1 would overflow. Negating through uint64_t instead gives
        // Low(Int64) again, and any mod -1 is 0.
        if (r == -1) l = op == otMod ? 0 : static_cast<int64_t>(0 - ul);  // no overflow trap
        else l = op == otMod ? l % r : l / r;
        return true;
      // The shift count uses its low 6 bits, so shl 65 shifts by 1. shr is logical: -8 shr 1 gives
      // 0x7FFFFFFFFFFFFFFC.
      case otShl: l = static_cast<int64_t>(ul << (ur & 63)); return true;
      case otShr: l = static_cast<int64_t>(ul >> (ur & 63)); return true;
      case otAnd: l = static_cast<int64_t>(ul & ur); return true;
      case otOr: l = static_cast<int64_t>(ul | ur); return true;
      case otXor: l = static_cast<int64_t>(ul ^ ur); return true;
      default:
        if (!IsComparison(op)) return mismatch();
        // Int64 values compare as signed.
        return setResult(CompareResult(op, Compare(l, r)));
    }
  }

  // Byte .. LongInt, and enumerations for the operations that accept them.
  if (IsSmallInt(lt) || lt == btEnum) {
    // Enumerations accept only +, -, and, or, xor, = and <>. The rest stop at the mismatch check
    // below.
    const bool enumeration = lt == btEnum;
    const bool isSigned = IsSignedSmall(lt);
    const uint32_t l = Small32(left);
    // Both readers return the same 32 bits. Signedness matters only for division, shr through
    // width and ordering below.
    const uint32_t r = isSigned ? static_cast<uint32_t>(GetInt(right, ok)) : GetUInt(right, ok);
    if (!ok) return mismatch();
    switch (op) {
      // The sum wraps at 32 bits and StoreSmall then cuts it to left's width. For example, btU8
      // 200 + 100 = 300 is stored as 44.
      case otAdd: StoreSmall(left, l + r); return true;
      case otSub: StoreSmall(left, l - r); return true;
      case otAnd: StoreSmall(left, l & r); return true;
      case otOr: StoreSmall(left, l | r); return true;
      case otXor: StoreSmall(left, l ^ r); return true;
      case otEqual:
      case otNotEqual:
        return setResult(CompareResult(op, Compare(l, r)));
      default:
        break;
    }
    if (enumeration) return mismatch();
    switch (op) {
      case otMul: StoreSmall(left, l * r); return true;
      case otDiv:
      case otIntDiv:
      case otMod:
        if (r == 0) {
          MakeError("", ecDivideByZero, "");
          return false;
        }
        // Signed division runs in int64_t, so -2147483648 div -1 gives 2147483648, which is stored
        // as -2147483648. mod takes the dividend's sign: -7 mod 2 = -1.
        if (isSigned) {
          const int64_t a = static_cast<int32_t>(l), b = static_cast<int32_t>(r);
          StoreSmall(left, static_cast<uint32_t>(op == otMod ? a % b : a / b));
        } else {
          StoreSmall(left, op == otMod ? l % r : l / r);
        }
        return true;
      // The count uses its low 5 bits, and the shift runs on the 32-bit form before it is cut to
      // width. btU8 0x80 shl 1 stores 0. A btS8 -2 shr 1 gives 0x7FFFFFFF, which is stored as byte
      // 0xFF, that is -1.
      case otShl: StoreSmall(left, l << (r & 31)); return true;
      case otShr: StoreSmall(left, l >> (r & 31)); return true;
      default:
        if (!IsOrdering(op)) return mismatch();
        // Signed kinds order as int32_t and unsigned kinds as uint32_t. Equality was already
        // settled above, before the enumeration check.
        if (isSigned) return setResult(CompareResult(op, Compare(static_cast<int32_t>(l), static_cast<int32_t>(r))));
        return setResult(CompareResult(op, Compare(l, r)));
    }
  }
  // Any other left kind cannot be folded.
  return mismatch();
}

// ---------------------------------------------------------------------------------------
// Unary operations

bool TPSPascalCompiler::EvalUnaryConst(TIfRVariant& value, TPSUnOperatorType op, TPSType* castType) {
  const uint8_t bt = BaseOf(value);
  auto mismatch = [this]() {
    MakeError("", ecTypeMismatch, "");
    return false;
  };
  switch (op) {
    case otNot:
      // The complement is taken at 32 bits and cut to width, so btU8 5 gives 250.
      if (IsSmallInt(bt)) {
        StoreSmall(value, ~Small32(value));
        return true;
      }
      if (bt == btS64) {
        value.ts64 = ~value.ts64;
        return true;
      }
      // Integer kinds are tested first. For a Boolean, 0 becomes 1 and any non-zero value becomes
      // 0.
      if (IsBoolean(value.FType)) {
        value.tu32 = value.tu32 == 0 ? 1 : 0;
        return true;
      }
      return mismatch();
    case otMinus:
      if (IsSmallInt(bt)) {
        // Negation wraps at the value's width: btU8 1 gives 255, and btS8 -128 stays -128.
        StoreSmall(value, 0u - Small32(value));
        return true;
      }
      if (bt == btS64 || bt == btCurrency) {
        // Negating through uint64_t means the lowest Int64 negates to itself.
        value.ts64 = static_cast<int64_t>(0ull - static_cast<uint64_t>(value.ts64));
        return true;
      }
      if (IsFloat(bt)) {
        StoreFloat(value, -FloatOf(value));
        return true;
      }
      return mismatch();
    case otCast: {
      TPSType* target = GetTypeCopyLink(castType);
      // A cast type that resolves to null reads as btReturnAddress and is rejected.
      const uint8_t tt = target ? target->FBaseType : uint8_t{btReturnAddress};
      const bool intOperand = IsIntType(bt);
      bool accepted;
      // Only integer and Char targets are folded. A Char target accepts integers and Char, but not
      // WideChar.
      switch (tt) {
        case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64:
          accepted = intOperand || bt == btChar || bt == btWideChar;
          break;
        case btChar:
          accepted = intOperand || bt == btChar;
          break;
        default:
          accepted = false;
      }
      if (!accepted) return mismatch();
      // Unsigned kinds and characters widen with zeros, signed kinds with their sign.
      const uint64_t wide = bt == btS64 ? static_cast<uint64_t>(value.ts64)
                            : (bt == btS8 || bt == btS16 || bt == btS32)
                                ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Small32(value))))
                                : static_cast<uint64_t>(Small32(value));
      // wide is read before InitializeVariant gives value the target type, because the readers
      // above go by the old type.
      InitializeVariant(&value, target);
      if (tt == btS64) value.ts64 = static_cast<int64_t>(wide);
      else StoreSmall(value, static_cast<uint32_t>(wide));
      return true;
    }
  }
  // Any unary operator other than not, minus and cast is reported as a mismatch.
  return mismatch();
}

// ---------------------------------------------------------------------------------------
// Tree folding

bool TPSPascalCompiler::TryEvalConst(std::unique_ptr<TPSValue>& tree) {
  // Folding runs bottom-up: both children are folded first. False means an evaluation reported an
  // error. A part that is not constant is left in place and still returns true.
  if (auto* bin = dynamic_cast<TPSBinValueOp*>(tree.get())) {
    if (!TryEvalConst(bin->FVal1) || !TryEvalConst(bin->FVal2)) return false;
    auto* l = dynamic_cast<TPSValueData*>(bin->FVal1.get());
    auto* r = dynamic_cast<TPSValueData*>(bin->FVal2.get());
    // If either side is not a constant, this node stays. Its children may already have been
    // folded.
    if (!l || !r) return true;
    // PreCalc writes the result into the left operand's data.
    if (!PreCalc(true, *l->FData, *r->FData, bin->FOperator)) return false;
    auto folded = std::make_unique<TPSValueData>();
    // The pointer moves to the new node and is cleared in the old left operand. Replacing tree
    // then destroys that operand along with the binary node, so the folded data has one holder.
    folded->FData = l->FData;
    l->FData = nullptr;
    // The folded constant keeps the operator's source position.
    folded->FPos = bin->FPos;
    folded->FRow = bin->FRow;
    folded->FCol = bin->FCol;
    tree = std::move(folded);
    return true;
  }
  if (auto* un = dynamic_cast<TPSUnValueOp*>(tree.get())) {
    if (!TryEvalConst(un->FVal1)) return false;
    auto* operand = dynamic_cast<TPSValueData*>(un->FVal1.get());
    if (!operand) return true;
    // un->FType is passed as the target of a cast.
    if (!EvalUnaryConst(*operand->FData, un->FOperator, un->FType)) return false;
    // The operand is taken into a local first, so it no longer belongs to the unary node when
    // assigning tree destroys that node. The result keeps the operand's position.
    std::unique_ptr<TPSValue> keep = std::move(un->FVal1);
    tree = std::move(keep);
    return true;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Compatibility and name clashes

bool TPSPascalCompiler::IsCompatibleType(TPSType* dest, TPSType* src, bool cast) const {
  // Copy links are resolved on both sides. If either side is null, nothing is compatible.
  dest = GetTypeCopyLink(dest);
  src = GetTypeCopyLink(src);
  if (!dest || !src) return false;
  const uint8_t d = dest->FBaseType, s = src->FBaseType;
  // A procedure pointer matches only the same resolved type.
  if (d == btProcPtr && src == dest) return true;
  // A pointer or a variant on either side matches any type.
  if (d == btPointer || s == btPointer) return true;
  if (IsVariantType(d) || IsVariantType(s)) return true;
  if (IsIntType(d) && IsIntType(s)) return true;
  // A real destination takes integers and reals. An integer destination taking a real finds no
  // clause and ends false.
  if (IsRealType(d) && IsIntRealType(s)) return true;
  if ((d == btPChar || d == btString) &&
      (s == btString || s == btPChar || s == btChar || s == btWideString || s == btWideChar))
    return true;
  // Arrays, dynamic or static, match when their element types do. The cast flag is not passed on
  // to the elements.
  if ((d == btArray || d == btStaticArray) && (s == btArray || s == btStaticArray))
    return IsCompatibleType(static_cast<TPSArrayType*>(dest)->FArrayTypeNo,
                            static_cast<TPSArrayType*>(src)->FArrayTypeNo, false);
  if (d == btSet && s == btSet) return true;
  if (IsCharType(d) && IsCharType(s)) return true;
  if ((d == btWideString || d == btUnicodeString) && (IsStringOrCharType(s) || s == btPChar)) return true;
  // A UnicodeString source matches any destination not rejected earlier.
  if (s == btUnicodeString) return true;
  // Records match only the same resolved type.
  if (d == btRecord && s == btRecord) return dest == src;
  if (d == btEnum && s == btEnum) return true;
  // Integers and enumerations match each other only in a cast.
  if (cast && ((IsIntType(d) && s == btEnum) || (d == btEnum && IsIntType(s)))) return true;
  // No classes or interfaces are registered: only the same type matches.
  if ((d == btClass || d == btInterface || d == btExtClass) && dest == src) return true;
  return false;
}

bool TPSPascalCompiler::IsDuplicate(const tbtString& upperName, uint8_t kinds) const {
  // RESULT always counts as taken, whatever kinds is.
  if (upperName == "RESULT") return true;
  // upperName is hashed and compared as given, so it must already be upper case. The hash is
  // computed once and shared by each lookup that kinds selects, and the checks stop at the first
  // hit.
  const uint32_t hash = MakeHash(upperName);
  return ((kinds & dcTypes) && TypeByName(hash, upperName, true)) ||
         ((kinds & dcProcs) && ProcByName(hash, upperName, true) != InvalidVal) ||
         ((kinds & dcVars) && VarByName(hash, upperName, true)) ||
         ((kinds & dcConsts) && ConstByName(hash, upperName, true));
}
