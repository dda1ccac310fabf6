// Variant arithmetic, comparison and the unary operations, by the usual variant rules:
// Null propagates through arithmetic, strings concatenate with "+" and otherwise convert to
// numbers, integers widen to 64 bits when a result needs it, reals win over currency and
// currency over integers.
#include <cmath>

#include "uPSRuntime.h"
#include "runtime_internal.h"

namespace {

// VKind collapses the many variant type codes into the groups these operations branch on;
// varLongWord sits with Int64 because its range passes INT32_MAX.
enum class VKind { Empty, Null, Bool, Int, Int64, Real, Curr, Str, Other };

VKind KindOf(const PSVariant& v) {
  switch (v.VarType()) {
    case varEmpty: return VKind::Empty;
    case varNull: return VKind::Null;
    case varBoolean: return VKind::Bool;
    case varShortInt: case varByte: case varSmallint: case varWord: case varInteger: return VKind::Int;
    case varLongWord: case varInt64: case varUInt64: return VKind::Int64;
    case varSingle: case varDouble: case varDate: return VKind::Real;
    case varCurrency: return VKind::Curr;
    case varString: case varOleStr: case varUString: return VKind::Str;
    default: return VKind::Other;
  }
}

[[noreturn]] void InvalidOp() { throw EVariantError("Invalid variant operation"); }

// The numeric kind an operand takes part in arithmetic as (strings as reals).
VKind NumericKind(VKind k) {
  switch (k) {
    // Empty and Bool take part as 32-bit integers, so they never make a result wide; InvalidOp
    // throws, so Other never reaches the default.
    case VKind::Empty: case VKind::Bool: return VKind::Int;
    case VKind::Str: return VKind::Real;
    case VKind::Other: InvalidOp();
    default: return k;
  }
}

PSVariant IntResult(int64_t v, bool wide) {
  // A narrow result stays Int only when it fits: 2000000000 + 2000000000 = 4000000000 passes
  // INT32_MAX and comes back as Int64.
  if (!wide && v >= INT32_MIN && v <= INT32_MAX) return PSVariant::FromInt(static_cast<int32_t>(v));
  return PSVariant::FromInt64(v);
}

PSVariant Concat(const PSVariant& l, const PSVariant& r) {
  const uint16_t lt = l.VarType(), rt = r.VarType();
  if (lt == varUString || rt == varUString) return PSVariant::FromUnicode(l.AsUnicode() + r.AsUnicode());
  if (lt == varOleStr || rt == varOleStr) return PSVariant::FromOleStr(l.AsUnicode() + r.AsUnicode());
  return PSVariant::FromAnsi(l.AsAnsi() + r.AsAnsi());
}

uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }

// A Currency result (scaled by 10,000) out of Currency's range is a math error, as for a
// Currency variable, never a wrapped value.
PSVariant CurrencyResult(long double scaled) {
  // The bound is 2^63 in scaled units; infinities and NaN from a division also throw rather than
  // reach llround.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2233720368547758e18L) throw EPSMathError("Currency overflow");
  return PSVariant::FromCurrency(std::llround(scaled));
}

}  // namespace

namespace psrt {

void PSVariantCalc(PSVariant& l, const PSVariant& r, uint8_t op) {
  const VKind lk = KindOf(l), rk = KindOf(r);
  // Only operators up to caXor are handled here; caAs and unknown bytes throw.
  if (op > caXor) InvalidOp();
  // Null wins over every operand except an Other kind, which stays invalid.
  if (lk == VKind::Null || rk == VKind::Null) {
    if (lk == VKind::Other || rk == VKind::Other) InvalidOp();
    l = PSVariant::Null();
    return;
  }
  // Concatenation needs a string and, on the other side, a string or Empty; string + integer falls
  // through to arithmetic with the string as a real.
  if (op == caAdd && (lk == VKind::Str || rk == VKind::Str) &&
      (lk == VKind::Str || lk == VKind::Empty) && (rk == VKind::Str || rk == VKind::Empty)) {
    l = Concat(l, r);
    return;
  }
  // Since op > caXor already threw, op >= caAnd means and, or or xor here.
  if (op >= caAnd && lk == VKind::Bool && rk == VKind::Bool) {
    const bool a = l.AsBool(), b = r.AsBool();
    l = PSVariant::FromBool(op == caAnd ? (a && b) : op == caOr ? (a || b) : (a != b));
    return;
  }
  const VKind ln = NumericKind(lk), rn = NumericKind(rk);
  const bool wide = ln == VKind::Int64 || rn == VKind::Int64;
  // Integer path: mod, shl, shr, and, or and xor always, and div unless the left operand is Real
  // or Currency; the choice rests on the left kind only.
  if (op >= caMod || (op == caDiv && lk != VKind::Real && lk != VKind::Curr)) {
    // Integer operations: div, mod, shifts and the bitwise ones.
    const int64_t a = l.AsInt64(), b = r.AsInt64();
    int64_t v = 0;
    switch (op) {
      case caDiv:
      case caMod:
        if (b == 0) throw EPSDivByZero();
        // a / -1 is done as unsigned negation because INT64_MIN / -1 overflows in C++; it wraps to
        // INT64_MIN, and mod by -1 is always 0.
        if (b == -1) v = op == caDiv ? static_cast<int64_t>(0 - U(a)) : 0;
        else v = op == caDiv ? a / b : a % b;
        break;
      // The count is masked to 0..63 (shl 65 shifts by 1) and shifted unsigned, so shr fills with
      // zeros even for negative values.
      case caShl: v = static_cast<int64_t>(U(a) << (b & 63)); break;
      case caShr: v = static_cast<int64_t>(U(a) >> (b & 63)); break;
      case caAnd: v = a & b; break;
      case caOr: v = a | b; break;
      case caXor: v = a ^ b; break;
    }
    l = IntResult(v, wide);
    return;
  }
  if (ln == VKind::Real || rn == VKind::Real || op == caDiv) {
    // Currency divided by a non-real divides the scaled value directly: 1.5 (15000) / 2 gives
    // 7500, that is 0.75.
    if (lk == VKind::Curr && op == caDiv && rn != VKind::Real) {
      const long double d = r.AsExtended();
      if (d == 0) throw EPSDivByZero();
      l = CurrencyResult(static_cast<long double>(l.AsCurrency()) / d);
      return;
    }
    const long double a = l.AsExtended(), b = r.AsExtended();
    long double v = op == caAdd ? a + b : op == caSub ? a - b : op == caMul ? a * b : a / b;
    // Computed in long double, then narrowed to a double result.
    l = PSVariant::FromDouble(static_cast<double>(v));
    return;
  }
  if (ln == VKind::Curr || rn == VKind::Curr) {
    const long double a = static_cast<long double>(l.AsCurrency()), b = static_cast<long double>(r.AsCurrency());
    // Scaled values: a product carries the scale twice, so it is divided once: 1.5 * 2.0 is 15000
    // * 20000 / 10000 = 30000, that is 3.0.
    long double v = op == caAdd ? a + b : op == caSub ? a - b : a * b / 10000.0L;
    l = CurrencyResult(v);
    return;
  }
  const int64_t a = l.AsInt64(), b = r.AsInt64();
  if (!wide) {
    // Both fit in 32 bits: the exact result fits in 64 and widens the variant when it must.
    l = IntResult(op == caAdd ? a + b : op == caSub ? a - b : a * b, false);
    return;
  }
  // Wide arithmetic wraps modulo 2^64 through unsigned math and never throws.
  l = PSVariant::FromInt64(static_cast<int64_t>(op == caAdd ? U(a) + U(b) : op == caSub ? U(a) - U(b) : U(a) * U(b)));
}

// Returns -1, 0 or 1, or 2 when a real comparison is unordered.
int PSVariantCompare(const PSVariant& l, const PSVariant& r) {
  const VKind lk = KindOf(l), rk = KindOf(r);
  if (lk == VKind::Other || rk == VKind::Other) InvalidOp();
  const bool ln = lk == VKind::Null || lk == VKind::Empty, rn = rk == VKind::Null || rk == VKind::Empty;
  if (ln || rn) {
    // Null and Empty sort before every value; Null equals only Null, Empty only Empty.
    if (ln && rn) return lk == rk ? 0 : (lk == VKind::Null ? -1 : 1);
    // Empty equals an empty string and sorts before any other string.
    if (lk == VKind::Empty && rk == VKind::Str) return r.AsUnicode().empty() ? 0 : -1;
    if (rk == VKind::Empty && lk == VKind::Str) return l.AsUnicode().empty() ? 0 : 1;
    return ln ? -1 : 1;
  }
  if (lk == VKind::Str && rk == VKind::Str) {
    // Ordinal comparison of UTF-16 code units, with no locale.
    const std::u16string a = l.AsUnicode(), b = r.AsUnicode();
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // False sorts before True.
  if (lk == VKind::Bool && rk == VKind::Bool) return static_cast<int>(l.AsBool()) - static_cast<int>(r.AsBool());
  const VKind a = NumericKind(lk), b = NumericKind(rk);
  // Any Real or Currency side compares both as long double; otherwise both as 64-bit integers,
  // Bool included.
  if (a == VKind::Real || b == VKind::Real || a == VKind::Curr || b == VKind::Curr) {
    const long double x = l.AsExtended(), y = r.AsExtended();
    if (std::isnan(x) || std::isnan(y)) return 2;  // unordered
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int64_t x = l.AsInt64(), y = r.AsInt64();
  return x < y ? -1 : x > y ? 1 : 0;
}

void PSVariantNeg(PSVariant& v) {
  switch (KindOf(v)) {
    case VKind::Null: return;
    case VKind::Empty:
    case VKind::Bool:
    // Negated in 64 bits and then narrowed: -(-2147483648) is 2147483648, which comes back as
    // Int64.
    case VKind::Int: v = IntResult(-v.AsInt64(), false); return;
    // Unsigned negation wraps INT64_MIN to itself instead of overflowing; Currency below does the
    // same.
    case VKind::Int64: v = PSVariant::FromInt64(static_cast<int64_t>(0 - U(v.AsInt64()))); return;
    case VKind::Curr: v = PSVariant::FromCurrency(static_cast<int64_t>(0 - U(v.AsCurrency()))); return;
    case VKind::Real:
    // A string negates as a double.
    case VKind::Str: v = PSVariant::FromDouble(-v.AsDouble()); return;
    default: InvalidOp();
  }
}

void PSVariantNot(PSVariant& v) {
  switch (KindOf(v)) {
    case VKind::Null: return;
    case VKind::Bool: v = PSVariant::FromBool(!v.AsBool()); return;
    case VKind::Empty:
    // Bitwise complement keeps 32 bits when it fits: ~0 is -1, an Int.
    case VKind::Int: v = IntResult(~v.AsInt64(), false); return;
    case VKind::Int64: v = PSVariant::FromInt64(~v.AsInt64()); return;
    // A string is complemented as an integer; Real and Currency fall to the default and throw.
    case VKind::Str: v = IntResult(~v.AsInt64(), false); return;
    default: InvalidOp();
  }
}

}  // namespace psrt
