// Assignment with conversion, binary arithmetic, comparison and the unary operations on raw
// values, plus value copying, dynamic-array length changes and the conversion to Variant.
//
// Errors: an explicit refusal records ErTypeMismatch; an exception raised meanwhile (the
// accessors' "Type Mismatch", a division by zero, a variant conversion) is recorded through
// ExceptionToError. Either way the routine returns false.
#include <cmath>
#include <cstring>

#include "codepage.h"
#include "uPSRuntime.h"
#include "runtime_internal.h"

using psrt::PSVariantCalc;
using psrt::PSVariantCompare;
using psrt::PSVariantNeg;
using psrt::PSVariantNot;

namespace {

// A pointer source stands for its target; a pointer without target is a type mismatch.
void Follow(const void*& p, const TPSTypeRec*& t) {
  // Kinds other than pointers pass through unchanged, so callers can call Follow on any source
  // before looking at its kind.
  if (t->FBaseType != btPointer) return;
  auto r = PSRead<TPSPointerRec>(p);
  // A null destination or a missing type cannot be read through, so it counts as a type mismatch
  // instead of a null read.
  if (!r.DataDest || !r.DestType) throw EPSTypeMismatch();
  PSCheckPointerLive(r);
  // Both p and t are replaced, so afterwards the caller reads the target as if it had been passed
  // directly. Only one level of pointer is followed.
  p = r.DataDest;
  t = r.DestType;
}

// Covers the kinds from btU8 through btS32 by their order. Callers that also want btS64 test it
// separately.
bool IsPlainInt(uint8_t bt) { return bt >= btU8 && bt <= btS32; }
bool IsReal(uint8_t bt) { return bt == btSingle || bt == btDouble || bt == btExtended; }

// Integer value of the 8/16/32-bit kinds and characters (unsigned kinds zero-extended).
bool ReadSmallInt(const void* p, uint8_t bt, int64_t& v) { return bt != btS64 && PSReadInteger(p, bt, v); }

// The ordinal an `in` test looks up: an integer or character whole, a Variant's number whole
// (a one-character text as its code).
int64_t SetMemberOrdinal(const void* p, const TPSTypeRec* t) {
  // The source is followed first, so a pointer to an integer is tested as that integer.
  Follow(p, t);
  int64_t v;
  // Any kind that PSReadInteger reads is taken whole, as it reads it.
  if (PSReadInteger(p, t->FBaseType, v)) return v;
  if (t->FBaseType == btVariant) {
    const PSVariant var = PSVariant::Load(p);
    // Text variants skip AsInt64 and go on to PSGetUInt below. Every other variant gives its
    // number through AsInt64.
    if (var.VarType() != varString && var.VarType() != varOleStr) return var.AsInt64();
  }
  // Every remaining kind, text variants included, is converted by PSGetUInt.
  return PSGetUInt(p, t);
}

// The default branch reads Extended, so callers must pass one of the three real kinds. Each caller
// here checks IsReal or the kind first.
long double ReadReal(const void* p, uint8_t bt) {
  switch (bt) {
    case btSingle: return PSRead<float>(p);
    case btDouble: return PSRead<double>(p);
    default: return PSReadExtended(p);
  }
}

// A real from a Currency, an integer (not a character) or a real; false for any other kind.
bool ReadNumberAsReal(const void* p, uint8_t bt, long double& v) {
  int64_t i;
  // Currency is stored as a 64-bit integer scaled by 10000, so the raw value 12345 reads as
  // 1.2345.
  if (bt == btCurrency) v = static_cast<long double>(PSRead<int64_t>(p)) / 10000.0L;
  else if (PSReadInteger(p, bt, i) && bt != btChar && bt != btWideChar) v = static_cast<long double>(i);
  else if (IsReal(bt)) v = ReadReal(p, bt);
  else return false;
  return true;
}

// As in ReadReal, any kind other than Single or Double is written as Extended.
void WriteReal(void* p, uint8_t bt, long double v) {
  switch (bt) {
    case btSingle: PSWrite(p, static_cast<float>(v)); break;
    case btDouble: PSWrite(p, static_cast<double>(v)); break;
    default: PSWriteExtended(p, v); break;
  }
}

// Stores an integer into an integer kind, truncated to its width.
void WriteInt(void* p, uint8_t bt, int64_t v) {
  // Truncation keeps the low bytes. For example, 300 written to btU8 stores 44 (300 - 256), and -1
  // written to btU16 stores 0xFFFF.
  switch (bt) {
    case btU8: case btS8: case btChar: PSWrite(p, static_cast<uint8_t>(v)); break;
    // WideChar shares the 16-bit path, so a character slot can be written from its code.
    case btU16: case btS16: case btWideChar: PSWrite(p, static_cast<uint16_t>(v)); break;
    case btU32: case btS32: PSWrite(p, static_cast<uint32_t>(v)); break;
    // btS64 and any other kind fall to a full 64-bit write.
    default: PSWrite(p, v); break;
  }
}

// Chooses signed or unsigned division in IntOp, and with WidthBits how the divisor is read.
bool IsSigned(uint8_t bt) { return bt == btS8 || bt == btS16 || bt == btS32 || bt == btS64; }

// Only the explicit integer kinds get 8, 16 or 32 bits. btS64 and anything else count as 64 bits.
int WidthBits(uint8_t bt) {
  switch (bt) {
    case btU8: case btS8: return 8;
    case btU16: case btS16: return 16;
    case btU32: case btS32: return 32;
    default: return 64;
  }
}

// One integer operation on a value of kind bt (read as a, extended) with operand b; the
// result is truncated to bt's width by the caller. Division is signed or unsigned by bt.
int64_t IntOp(int64_t a, int64_t b, uint8_t op, uint8_t bt) {
  // Add, subtract, multiply and the shifts work on unsigned copies, so wraparound is defined. The
  // caller's WriteInt keeps only bt's width: 200 + 100 on btU8 gives 300, which is stored as 44.
  const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  const int bits = WidthBits(bt);
  switch (op) {
    case caAdd: return static_cast<int64_t>(ua + ub);
    case caSub: return static_cast<int64_t>(ua - ub);
    case caMul: return static_cast<int64_t>(ua * ub);
    case caDiv:
    case caMod: {
      if (IsSigned(bt)) {
        // A narrower divisor counts by its low 32 bits, read as signed.
        const int64_t sb = bits == 64 ? b : static_cast<int32_t>(static_cast<uint32_t>(ub));
        // Zero is checked after narrowing. For a signed kind narrower than 64 bits, a divisor of
        // 0x1_0000_0000 reads as 0 and raises division by zero.
        if (sb == 0) throw EPSDivByZero();
        // A divisor of -1 is handled on its own because dividing the most negative value by -1
        // overflows in C++. Here the quotient is the wrapped negation and the remainder is 0.
        if (sb == -1) return op == caDiv ? static_cast<int64_t>(0 - ua) : 0;
        // C++ division truncates toward zero, and the remainder takes the dividend's sign: -7 div
        // 2 gives -3, and -7 mod 2 gives -1.
        return op == caDiv ? a / sb : a % sb;
      }
      // For unsigned kinds narrower than 64 bits, both operands are cut to their low 32 bits
      // before dividing. A divisor of 0x1_0000_0003 therefore divides as 3.
      const uint64_t mask = bits == 64 ? ~uint64_t{0} : 0xFFFFFFFFull;
      const uint64_t x = ua & mask, y = ub & mask;
      // Zero is tested after masking, as in the signed branch.
      if (y == 0) throw EPSDivByZero();
      return static_cast<int64_t>(op == caDiv ? x / y : x % y);
    }
    case caShl:
      // The shift count is masked to the operand width, so it stays within the range C++ defines
      // for shifts. On a 64-bit kind a count of 65 shifts by 1.
      if (bits == 64) return static_cast<int64_t>(ua << (ub & 63));
      // Kinds of 32 bits or fewer shift as 32 bits with the count masked to 31. Bits moved past an
      // 8- or 16-bit kind's width are dropped when the caller writes the result.
      return static_cast<int64_t>(static_cast<uint32_t>(ua) << (ub & 31));
    case caShr:
      if (bits == 64) return static_cast<int64_t>(ua >> (ub & 63));
      // For 64-bit and 32-bit kinds the right shift is logical, because the value is shifted as
      // unsigned.
      return static_cast<int64_t>(static_cast<uint32_t>(ua) >> (ub & 31));
    case caAnd: return a & b;
    case caOr: return a | b;
    // Any operation code not matched above falls to xor.
    default: return a ^ b;
  }
}

template <typename S>
int CompareStrings(const S& a, const S& b) {
  // Uses the string type's own compare, so order is by code unit value and not by locale. The
  // result is folded to -1, 0 or 1 for CmpResult.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Outcome of a three-way comparison c (2 = unordered) for the comparisons coGreaterEqual..coEqual.
bool CmpResult(int c, uint8_t cmd) {
  // An unordered pair, with a NaN operand, satisfies only the not-equal test. Every ordering test
  // and equality are false.
  if (c == 2) return cmd == coNotEqual;
  switch (cmd) {
    case coGreaterEqual: return c >= 0;
    case coLessEqual: return c <= 0;
    case coGreater: return c > 0;
    case coLess: return c < 0;
    case coNotEqual: return c != 0;
    // coEqual, and any code not listed, fall to the equality test.
    default: return c == 0;
  }
}

template <typename T>
int Cmp3(T a, T b) {
  // Only floating types can be unordered. Integer instantiations drop this test at compile time.
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a) || std::isnan(b)) return 2;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

// Callers pass both dynamic and static array types here and read the element type through the
// array record.
const TPSTypeRec* ElementType(const TPSTypeRec* t) { return static_cast<const TPSTypeRec_Array*>(t)->FArrayType; }

// Wraps IntPIFVariantToVariant for use in expressions: a value with no Variant form raises a type
// mismatch instead of returning false.
PSVariant ToVariantOrThrow(const void* p, const TPSTypeRec* t) {
  PSVariant v;
  if (!IntPIFVariantToVariant(p, t, v)) throw EPSTypeMismatch();
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Copying

bool CopyRecordContents(void* dest, const void* src, const TPSTypeRec_Record* aType) {
  // Each field is copied on its own at its real offset, so the bytes between fields are not
  // copied. Fields that hold references go through their own kind's path.
  for (uint32_t i = 0; i < aType->FieldCount(); ++i) {
    const uint32_t off = aType->FRealFieldOffsets[i];
    // A field is copied as one element of its type, which reuses the per-kind rules below, nested
    // records included.
    if (!CopyArrayContents(static_cast<uint8_t*>(dest) + off, static_cast<const uint8_t*>(src) + off, 1,
                           aType->FFieldTypes[i]))
      return false;
  }
  return true;
}

bool CopyArrayContents(void* dest, const void* src, uint32_t Len, const TPSTypeRec* aType) {
  // A copy onto itself is skipped, so kinds that release the destination's old content never
  // release the source they are about to copy.
  if (dest == src || Len == 0) return true;
  const uint32_t size = aType->RealSize();
  auto* d = static_cast<uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(src);
  switch (aType->FBaseType) {
    // These kinds are copied as raw bytes, so a whole run of Len elements moves in one call.
    // memmove allows the ranges to overlap.
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btSingle: case btDouble:
    case btExtended: case btS64: case btCurrency: case btChar: case btWideChar: case btClass:
    case btSet: case btProcPtr:
      std::memmove(d, s, size_t{size} * Len);
      return true;
    default: break;
  }
  // Every other kind is copied element by element, size bytes apart, so each element keeps its own
  // reference handling.
  for (uint32_t i = 0; i < Len; ++i, d += size, s += size) {
    switch (aType->FBaseType) {
      case btString: PSAnsiString::Store(d, PSAnsiString::Load(s)); break;
      case btUnicodeString: PSUnicodeString::Store(d, PSUnicodeString::Load(s)); break;
      case btWideString: PSWideString::Store(d, PSWideString::Load(s)); break;
      case btVariant: PSVariant::Store(d, PSVariant::Load(s)); break;
      case btPChar: {
        const char* text = PSRead<const char*>(s);
        // The new text gets its reference before Store replaces the slot. This is the same
        // add-before-release order as the interface case below.
        pspchar::AddRef(text);
        pspchar::Store(d, text);
        break;
      }
      case btInterface: {
        auto* n = PSRead<IPSInterface*>(s);
        auto* o = PSRead<IPSInterface*>(d);
        // The new interface is counted before the old one is released, so when both slots hold the
        // same object its count never reaches zero in between.
        if (n) n->AddRef();
        PSWrite(d, n);
        if (o) o->Release();
        break;
      }
      case btRecord:
        if (!CopyRecordContents(d, s, static_cast<const TPSTypeRec_Record*>(aType))) return false;
        break;
      case btStaticArray: {
        auto* st = static_cast<const TPSTypeRec_StaticArray*>(aType);
        if (!CopyArrayContents(d, s, static_cast<uint32_t>(st->FSize), st->FArrayType)) return false;
        break;
      }
      case btArray: {
        void* block = PSRead<void*>(s);
        // Only a positive count is raised. The raise comes before FinalizeVariant drops the
        // destination's old block, so a block held by both sides is not freed in between.
        if (block && PSDynArrayHeader(block)->RefCount > 0) ++PSDynArrayHeader(block)->RefCount;
        FinalizeVariant(d, aType);
        PSWrite(d, block);
        break;
      }
      case btPointer: {
        auto sp = PSRead<TPSPointerRec>(s);
        auto dp = PSRead<TPSPointerRec>(d);
        // Neither side owns its target: the destination becomes one more reference to the source's
        // target, and one count moves from the old anchor to the new one.
        if (sp.FreeIt == 0 && dp.FreeIt == 0) {
          // The new anchor is counted before the old one is released, so equal anchors keep a
          // count above zero.
          PSAnchorAddRef(sp.Anchor);
          PSAnchorRelease(dp.Anchor);
          dp.DataDest = sp.DataDest;
          dp.DestType = sp.DestType;
          dp.Anchor = sp.Anchor;
          PSWrite(d, dp);
          break;
        }
        // A copy owned by the source is copied in turn; it must still be there.
        if (sp.FreeIt != 0) PSCheckPointerLive(sp);
        // np starts empty and non-owning, so a null source pointer leaves the destination as a
        // null, non-owning pointer.
        TPSPointerRec np{nullptr, nullptr, 0, nullptr};
        if (!sp.DataDest || !sp.DestType) {
          // stays null
        } else if (sp.FreeIt != 0) {
          // An owning source gets a fresh heap value of the same type with a new anchor, marked as
          // owned through FreeIt. Its contents are filled in below.
          np.DataDest = CreateHeapVariant2(sp.DestType);
          np.DestType = sp.DestType;
          np.FreeIt = 0xFFFFFFFFu;
          np.Anchor = new PSAnchor;
        } else {
          // A non-owning source with an owning destination is shared: same target, with one more
          // count on the source's anchor.
          np.DataDest = sp.DataDest;
          np.DestType = sp.DestType;
          np.Anchor = PSAnchorAddRef(sp.Anchor);
        }
        // The copy is made before the destination's own one goes: the source may lie in it.
        PSScopeExit undo([&] {
          if (sp.FreeIt == 0) return;
          DestroyHeapVariant2(np.DataDest, np.DestType);
          PSAnchorKill(np.Anchor);
        });
        // For an owning source the target's contents are copied by this same routine. A false
        // result is held back until the old destination has been released.
        const bool copied = sp.FreeIt == 0 || !np.DataDest || CopyArrayContents(np.DataDest, sp.DataDest, 1, sp.DestType);
        undo.Dismiss();
        // np is written before the old target is destroyed, because the source's target may lie
        // inside the destination's old value.
        PSWrite(d, np);
        // The old destination is released according to how it was held. An owned target is
        // destroyed and its anchor killed; a borrowed one only loses a count on its anchor.
        if (dp.FreeIt != 0) {
          if (dp.DataDest) DestroyHeapVariant2(dp.DataDest, dp.DestType);
          PSAnchorKill(dp.Anchor);
        } else {
          PSAnchorRelease(dp.Anchor);
        }
        // A failed inner copy is reported only once the slot is consistent. The new, partly filled
        // copy stays in place.
        if (!copied) return false;
        break;
      }
      // A kind not handled above makes the copy fail, possibly after earlier elements of the run
      // were already copied.
      default: return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Dynamic arrays

int32_t PSDynArrayGetLength(const void* arr, const TPSTypeRec* aType) {
  // Only dynamic arrays have a length here. Any other kind raises.
  if (aType->FBaseType != btArray) throw std::runtime_error("Invalid array");
  void* block = PSRead<void*>(arr);
  // A null block is the empty array, with length 0.
  return block ? PSDynArrayHeader(block)->Length : 0;
}

void PSDynArraySetLength(void* arr, const TPSTypeRec* aType, int32_t NewLength) {
  if (aType->FBaseType != btArray) throw std::runtime_error("Invalid array");
  const TPSTypeRec* et = ElementType(aType);
  const uint32_t esize = et->RealSize();
  // A negative length is treated as 0, which releases the array.
  if (NewLength < 0) NewLength = 0;
  void* block = PSRead<void*>(arr);
  const int32_t old = block ? PSDynArrayHeader(block)->Length : 0;
  // When the length does not change, nothing is done, and a shared block stays shared.
  if (old == NewLength) return;
  if (NewLength == 0) {
    // Length 0 releases the whole array through its type and leaves a null block.
    FinalizeVariant(arr, aType);
    PSWrite<void*>(arr, nullptr);
    return;
  }
  // A block with a count of exactly 1 belongs to this variable alone.
  if (block && PSDynArrayHeader(block)->RefCount == 1) {
    // Sole owner: the elements past the new length are released, and the block is resized
    // where it is (growing geometrically), so a loop adding one element at a time is linear.
    if (et->NeedsFinal())
      for (int32_t i = NewLength; i < old; ++i) FinalizeVariant(static_cast<uint8_t*>(block) + size_t{esize} * i, et);
    // The resized block may have moved, so the variable is rewritten with the pointer that is
    // returned.
    PSWrite<void*>(arr, PSDynArrayResize(block, esize, NewLength));
    return;
  }
  // A shared block, or no block at all, gets a newly allocated one. keep is the number of old
  // elements that carry over: growing a shared 3-element array to 5 copies 3, and shrinking it to
  // 2 copies 2.
  void* fresh = PSDynArrayAlloc(esize, NewLength);
  const int32_t keep = std::min(old, NewLength);
  if (block) {
    // Shared: the variable gets a copy of its own and drops its reference to the block.
    PSScopeExit undo([&] {
      if (et->NeedsFinal())
        for (int32_t i = 0; i < NewLength; ++i) FinalizeVariant(static_cast<uint8_t*>(fresh) + size_t{esize} * i, et);
      PSDynArrayFree(fresh);
    });
    // Only the first keep elements are copied. The rest of the new block is left as
    // PSDynArrayAlloc made it.
    const bool copied = CopyArrayContents(fresh, block, static_cast<uint32_t>(keep), et);
    undo.Dismiss();
    // The reference to the shared block is dropped only after the copy, so the elements are read
    // while the block is still held.
    FinalizeVariant(arr, aType);
    PSWrite<void*>(arr, fresh);
    // A failed element copy still leaves the new block in the variable before the mismatch is
    // raised.
    if (!copied) throw EPSTypeMismatch();
    return;
  }
  // With no old block, the new block is stored just as it was allocated.
  PSWrite<void*>(arr, fresh);
}

// ---------------------------------------------------------------------------------------
// Conversion to and from Variant

bool IntPIFVariantToVariant(const void* p, const TPSTypeRec* aType, PSVariant& out) {
  // A missing type gives Null instead of failing.
  if (!aType) {
    out = PSVariant::Null();
    return true;
  }
  if (aType->FBaseType == btPointer) {
    auto r = PSRead<TPSPointerRec>(p);
    // A pointer is followed one level. A null target, a missing type or a dead anchor gives false
    // here instead of raising as Follow does.
    if (!r.DataDest || !r.DestType || (r.Anchor && !r.Anchor->Alive)) return false;
    p = r.DataDest;
    aType = r.DestType;
  }
  switch (aType->FBaseType) {
    case btU8:
      // A Byte whose exported type name is BOOLEAN becomes a Boolean variant. Other bytes become
      // Byte variants.
      out = aType->FExportName == "BOOLEAN" ? PSVariant::FromBool(PSRead<uint8_t>(p) != 0)
                                           : PSVariant::FromTyped(varByte, PSRead<uint8_t>(p));
      return true;
    case btS8: out = PSVariant::FromTyped(varShortInt, PSRead<int8_t>(p)); return true;
    case btU16: out = PSVariant::FromTyped(varWord, PSRead<uint16_t>(p)); return true;
    case btS16: out = PSVariant::FromTyped(varSmallint, PSRead<int16_t>(p)); return true;
    case btU32: out = PSVariant::FromUInt(PSRead<uint32_t>(p)); return true;
    case btS32: out = PSVariant::FromInt(PSRead<int32_t>(p)); return true;
    case btSingle: out = PSVariant::FromSingle(PSRead<float>(p)); return true;
    // Extended becomes a double variant, so any precision beyond double is lost.
    case btExtended: out = PSVariant::FromDouble(static_cast<double>(PSReadExtended(p))); return true;
    case btDouble:
      // A Double exported as TDATETIME becomes a date variant. Other doubles stay numbers.
      out = aType->FExportName == "TDATETIME" ? PSVariant::FromDate(PSRead<double>(p))
                                             : PSVariant::FromDouble(PSRead<double>(p));
      return true;
    case btString: out = PSVariant::FromAnsi(PSAnsiString::View(p)); return true;
    case btPChar: {
      const char* s = PSRead<const char*>(p);
      // A null PChar becomes an empty text.
      out = PSVariant::FromAnsi(s ? std::string_view(s) : std::string_view());
      return true;
    }
    case btChar: out = PSVariant::FromAnsi(std::string(1, PSRead<char>(p))); return true;
    case btWideString: out = PSVariant::FromOleStr(PSWideString::View(p)); return true;
    case btWideChar: out = PSVariant::FromOleStr(std::u16string(1, PSRead<char16_t>(p))); return true;
    case btUnicodeString: out = PSVariant::FromUnicode(PSUnicodeString::View(p)); return true;
    case btS64: out = PSVariant::FromInt64(PSRead<int64_t>(p)); return true;
    // Currency passes its raw scaled 64-bit value to the variant.
    case btCurrency: out = PSVariant::FromCurrency(PSRead<int64_t>(p)); return true;
    case btVariant: out = PSVariant::Load(p); return true;
    case btArray:
    // Arrays become variant arrays element by element, recursing on the element type. A dynamic
    // array is read through its block pointer, a static one in place.
    case btStaticArray: {
      const TPSTypeRec* et = ElementType(aType);
      const void* first = p;
      uint32_t n;
      if (aType->FBaseType == btArray) {
        first = PSRead<void*>(p);
        n = first ? static_cast<uint32_t>(PSDynArrayHeader(const_cast<void*>(first))->Length) : 0;
      } else {
        n = static_cast<uint32_t>(static_cast<const TPSTypeRec_StaticArray*>(aType)->FSize);
      }
      PSVarArray a;
      a.Items.resize(n);
      // The first element with no Variant form fails the whole conversion.
      for (uint32_t i = 0; i < n; ++i)
        if (!IntPIFVariantToVariant(static_cast<const uint8_t*>(first) + size_t{et->RealSize()} * i, et, a.Items[i]))
          return false;
      out = PSVariant::FromArray(std::move(a));
      return true;
    }
    default: return false;
  }
}

bool PIFVariantToVariant(TPSVariant* v, PSVariant& out) {
  // A missing variable is Null, just like a missing type in IntPIFVariantToVariant.
  if (!v) {
    out = PSVariant::Null();
    return true;
  }
  return IntPIFVariantToVariant(v->Value(), v->FType, out);
}

bool VariantToPIFVariant(TPSExec* exec, const PSVariant& v, TPSVariant* dest) {
  // The conversion reuses assignment with the Variant type as source. Without a registered Variant
  // type, nothing is written.
  TPSTypeRec* vt = exec->FindType2(btVariant);
  if (!vt || !dest) return false;
  // The value is copied to give SetVariantValue a source it may point at. A failure there is
  // recorded and returned as false, not thrown.
  PSVariant copy(v);
  return exec->SetVariantValue(dest->Value(), &copy, dest->FType, vt);
}

bool CreateArrayFromVariant(TPSExec* exec, void* dest, const PSVariant& v, TPSTypeRec* desttype) {
  TPSTypeRec* vt = exec->FindType2(btVariant);
  const PSVarArray* a = v.Array();
  // Only a variant array going into a dynamic array is handled. Anything else returns false so the
  // caller can report the mismatch.
  if (!vt || !a || desttype->FBaseType != btArray) return false;
  const auto n = static_cast<int32_t>(a->Items.size());
  // The length is set first. For a shared block this may copy old elements that the loop then
  // overwrites.
  PSDynArraySetLength(dest, desttype, n);
  const TPSTypeRec* et = ElementType(desttype);
  // The block is read after the resize because resizing may move it.
  auto* first = static_cast<uint8_t*>(PSRead<void*>(dest));
  // An element that cannot be converted raises its own error; the assignment fails with it.
  for (int32_t i = 0; i < n; ++i) {
    PSVariant item(a->Items[static_cast<size_t>(i)]);
    // Each item goes through Assign with the Variant type as source, so it converts by the element
    // kind's rules, for example the Variant branch of the 32-bit integer case.
    exec->Assign(first + size_t{et->RealSize()} * i, &item, const_cast<TPSTypeRec*>(et), vt);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Assignment

void TPSExec::Assign(void* dest, const void* src, TPSTypeRec* desttype, TPSTypeRec* srctype) {
  // Assigning a value to itself with the same type does nothing, so a reference-counted value is
  // never released while it is being read.
  if (dest == src && desttype == srctype) return;
  const TPSTypeRec* st = srctype;
  const void* sp = src;
  switch (desttype->FBaseType) {
    // 8- and 16-bit targets take the value converted by PSGetUInt or PSGetInt and keep only their
    // width.
    case btU8: case btU16: WriteInt(dest, desttype->FBaseType, PSGetUInt(src, srctype)); return;
    case btS8: case btS16: WriteInt(dest, desttype->FBaseType, PSGetInt(src, srctype)); return;
    case btU32:
    case btS32: {
      // 32-bit targets follow a pointer source themselves so they can choose a branch by the
      // source's kind.
      Follow(sp, st);
      int64_t v;
      if (PSReadInteger(sp, st->FBaseType, v)) {  // integers and characters; btS64 by its low 32 bits
        // Written as 32 bits for signed and unsigned targets alike, since the bit pattern is the
        // same.
        WriteInt(dest, btU32, v);
      } else if (st->FBaseType == btVariant) {
        const PSVariant var = PSVariant::Load(sp);
        // From a Variant, an unsigned target reads AsInt64 so values up to 4294967295 come through
        // before truncation. A signed target reads AsInteger.
        WriteInt(dest, btU32, desttype->FBaseType == btU32 ? var.AsInt64() : var.AsInteger());
      } else if (st->FBaseType == btClass && desttype->FBaseType == btS32) {
        // An object reference stored in a signed 32-bit target keeps its address, cut to 32 bits
        // by WriteInt.
        WriteInt(dest, btU32, static_cast<int64_t>(reinterpret_cast<uintptr_t>(PSRead<void*>(sp))));
      } else {
        throw EPSTypeMismatch();
      }
      return;
    }
    case btSingle:
    case btDouble:
    case btExtended: {
      Follow(sp, st);
      const uint8_t sb = st->FBaseType;
      long double v;
      // Currency, integers and reals convert directly. A Char or WideChar source, or any other
      // kind except Variant, is a type mismatch.
      if (!ReadNumberAsReal(sp, sb, v)) {
        if (sb != btVariant) throw EPSTypeMismatch();
        v = PSVariant::Load(sp).AsExtended();
      }
      WriteReal(dest, desttype->FBaseType, v);
      return;
    }
    case btString: {
      Follow(sp, st);
      // A source of the same kind is copied through Load and Store. Any other source is converted
      // by PSGetAnsiString.
      if (st->FBaseType == btString) PSAnsiString::Store(dest, PSAnsiString::Load(sp));
      else PSAnsiString::Store(dest, PSAnsiString(PSGetAnsiString(sp, st)));
      return;
    }
    // A PChar target always gets a new text built from the source's ANSI form.
    case btPChar: pspchar::Store(dest, pspchar::New(PSGetAnsiString(src, srctype))); return;
    case btRecord:
    case btStaticArray:
      // Records and static arrays are copied only between identical type records. Any other pair
      // falls to the final type mismatch.
      if (srctype != desttype) break;
      if (!CopyArrayContents(dest, src, 1, desttype)) throw EPSTypeMismatch();
      return;
    case btArray: {
      Follow(sp, st);
      const TPSTypeRec* et = ElementType(desttype);
      // Dynamic arrays with the same element type record end up sharing the block through
      // CopyArrayContents, so no elements are copied.
      if (st == desttype || (st->FBaseType == btArray && ElementType(st) == et)) {
        if (!CopyArrayContents(dest, sp, 1, desttype)) throw EPSTypeMismatch();
        return;
      }
      // A static array with the same element type fills a new dynamic array of its size:
      // array[0..2] gives length 3 with those three elements copied.
      if (st->FBaseType == btStaticArray && ElementType(st) == et) {
        const auto n = static_cast<const TPSTypeRec_StaticArray*>(st)->FSize;
        PSDynArraySetLength(dest, desttype, n);
        // The block is read after SetLength because it may have moved.
        if (n > 0 && !CopyArrayContents(PSRead<void*>(dest), sp, static_cast<uint32_t>(n), et))
          throw EPSTypeMismatch();
        return;
      }
      if (st->FBaseType == btVariant) {
        const PSVariant v = PSVariant::Load(sp);
        if (v.IsArray()) {
          // A variant array converts item by item. A false result falls to the type mismatch
          // below.
          if (!CreateArrayFromVariant(this, dest, v, desttype)) break;
          return;
        }
      }
      break;
    }
    case btSet:
      // Sets need the identical type record, and their bytes are copied as they are.
      if (srctype != desttype) break;
      std::memmove(dest, src, desttype->RealSize());
      return;
    case btVariant: {
      Follow(sp, st);
      // Variant to Variant copies through Load and Store. Any other source is converted by
      // IntPIFVariantToVariant.
      if (st->FBaseType == btVariant) {
        PSVariant::Store(dest, PSVariant::Load(sp));
        return;
      }
      PSVariant v;
      if (!IntPIFVariantToVariant(sp, st, v)) throw EPSTypeMismatch();
      PSVariant::Store(dest, std::move(v));
      return;
    }
    case btS64: PSWrite(dest, PSGetInt64(src, srctype)); return;
    case btChar: PSWrite(dest, PSGetAnsiChar(src, srctype)); return;
    case btWideString: PSWideString::Store(dest, PSWideString(PSGetWideString(src, srctype))); return;
    // WideChar takes the source's unsigned value cut to 16 bits.
    case btWideChar: PSWrite(dest, static_cast<uint16_t>(PSGetUInt(src, srctype))); return;
    case btUnicodeString: {
      Follow(sp, st);
      if (st->FBaseType == btUnicodeString) PSUnicodeString::Store(dest, PSUnicodeString::Load(sp));
      else PSUnicodeString::Store(dest, PSUnicodeString(PSGetUnicodeString(sp, st)));
      return;
    }
    case btProcPtr: {
      Follow(sp, st);
      auto d = PSRead<TPSProcPtrRec>(dest);
      // A U32 source sets only the procedure number and keeps the target's other fields. A ProcPtr
      // source replaces the whole record.
      if (st->FBaseType == btU32) d.ProcNo = PSRead<uint32_t>(sp);
      else if (st->FBaseType == btProcPtr) d = PSRead<TPSProcPtrRec>(sp);
      else throw EPSTypeMismatch();
      PSWrite(dest, d);
      return;
    }
    case btCurrency: PSWrite(dest, PSGetCurrency(src, srctype)); return;
    case btClass: {
      Follow(sp, st);
      // A Class target takes another object reference, a 32-bit integer as an address, or a
      // Variant's value cut to 32 bits. Anything else breaks to the mismatch below.
      if (st->FBaseType == btClass) PSWrite(dest, PSRead<void*>(sp));
      else if (st->FBaseType == btU32 || st->FBaseType == btS32)
        PSWrite(dest, reinterpret_cast<void*>(static_cast<uintptr_t>(PSRead<uint32_t>(sp))));
      else if (st->FBaseType == btVariant)
        PSWrite(dest, reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(PSVariant::Load(sp).AsInt64()))));
      else break;
      return;
    }
    case btInterface: {
      Follow(sp, st);
      if (st->FBaseType == btInterface) {
        if (!CopyArrayContents(dest, sp, 1, desttype)) throw EPSTypeMismatch();
        return;
      }
      if (st->FBaseType == btClass) {
        // No host classes are registered, so no object implements an interface.
        throw EPSRunError(erInterfaceNotSupported);
      }
      break;
    }
    default: break;
  }
  // Every break above ends here as the recorded type mismatch.
  throw EPSRunError(ErTypeMismatch);
}

// ---------------------------------------------------------------------------------------
// Binary arithmetic: left := left op right

void TPSExec::Calc(void* left, const void* right, TPSTypeRec* leftType, TPSTypeRec* rightType, uint8_t CalcType) {
  // Codes above caAs are not operations at all, which is reported as a different error from a type
  // mismatch.
  if (CalcType > caAs) throw EPSRunError(erInvalidOpcodeParameter);
  const uint8_t lb = leftType->FBaseType;
  const TPSTypeRec* rt = rightType;
  const void* rp = right;
  // Applies the operation through variants and converts the result back into left.
  auto viaVariant = [&](PSVariant lv) {
    // Both callers reach this only when the followed right side is a Variant, so rp can be loaded
    // as one.
    PSVariantCalc(lv, PSVariant::Load(rp), CalcType);
    PSVariant tmp(std::move(lv));
    // The result is written back through Assign with the Variant type as source, so it converts to
    // the left kind by the assignment rules.
    Assign(left, &tmp, leftType, VariantType());
  };
  // "as" (10) needs host classes, which are never registered: it is always refused.
  if (CalcType == caAs) throw EPSRunError(ErTypeMismatch);
  if (IsPlainInt(lb) || lb == btS64) {
    int64_t a = 0;
    // a starts at 0 so a failed read leaves a defined value.
    PSReadInteger(left, lb, a);
    int64_t b;
    if (lb == btS64) {
      b = PSGetInt64(right, rightType);
    } else if (lb != btU32 && lb != btS32) {
      b = IsSigned(lb) ? PSGetInt(right, rightType) : static_cast<int64_t>(PSGetUInt(right, rightType));
    } else if (CalcType == caShl || CalcType == caShr) {
      b = lb == btS32 ? PSGetInt(right, rightType) : static_cast<int64_t>(PSGetUInt(right, rightType));
    } else {
      Follow(rp, rt);
      if (rt->FBaseType == btS64) {
        // An Int64 right side makes the operation 64-bit wide before the result is cut to the
        // left's 32 bits. A 32-bit value divided by a large Int64 therefore divides in 64 bits.
        WriteInt(left, lb, IntOp(a, PSRead<int64_t>(rp), CalcType, btS64));
        return;
      }
      if (rt->FBaseType == btVariant)
        return viaVariant(lb == btU32 ? PSVariant::FromUInt(static_cast<uint32_t>(a)) : PSVariant::FromInt(static_cast<int32_t>(a)));
      // Only 8-, 16- and 32-bit integers and characters are accepted here. A real or text right
      // side is a mismatch.
      if (!ReadSmallInt(rp, rt->FBaseType, b)) throw EPSTypeMismatch();
    }
    WriteInt(left, lb, IntOp(a, b, CalcType, lb));
    return;
  } else if (IsReal(lb) && CalcType <= caDiv) {
    Follow(rp, rt);
    const uint8_t rb = rt->FBaseType;
    long double b;
    if (!ReadNumberAsReal(rp, rb, b)) {
      if (rb != btVariant) throw EPSTypeMismatch();
      PSVariant lv = lb == btSingle ? PSVariant::FromSingle(PSRead<float>(left))
                                    : PSVariant::FromDouble(static_cast<double>(ReadReal(left, lb)));
      return viaVariant(std::move(lv));
    }
    const long double a = ReadReal(left, lb);
    // Real division by zero follows floating-point rules: no exception is raised, and an infinity
    // or NaN is stored.
    const long double v = CalcType == caAdd ? a + b : CalcType == caSub ? a - b : CalcType == caMul ? a * b : a / b;
    WriteReal(left, lb, v);
    return;
  } else if (lb == btCurrency && CalcType <= caDiv) {
    Follow(rp, rt);
    const uint8_t rb = rt->FBaseType;
    // Currency arithmetic is done in long double on the raw scaled value, in units of 1/10000.
    const auto c = static_cast<long double>(PSRead<int64_t>(left));
    int64_t i;
    long double v;
    if (PSReadInteger(rp, rb, i) && rb != btChar && rb != btWideChar) {
      const auto x = static_cast<long double>(i);
      if (CalcType == caDiv && i == 0) throw EPSDivByZero();
      // Integer and real operands are unscaled. Adding 2 to 1.5 (raw 15000) gives 15000 + 20000 =
      // 35000, which is 3.5. Multiplying or dividing scales the raw value directly.
      v = CalcType == caAdd ? c + x * 10000 : CalcType == caSub ? c - x * 10000 : CalcType == caMul ? c * x : c / x;
    } else if (IsReal(rb)) {
      const long double x = ReadReal(rp, rb);
      if (CalcType == caDiv && x == 0) throw EPSDivByZero();
      v = CalcType == caAdd ? c + x * 10000 : CalcType == caSub ? c - x * 10000 : CalcType == caMul ? c * x : c / x;
    } else if (rb == btCurrency || rb == btVariant) {
      const auto d = static_cast<long double>(rb == btCurrency ? PSRead<int64_t>(rp) : PSVariant::Load(rp).AsCurrency());
      if (CalcType == caDiv && d == 0) throw EPSDivByZero();
      // A Currency operand is raw as well. Raw 15000 (1.5) times raw 20000 (2) gives 300000000 /
      // 10000 = 30000, which is 3. Division scales the dividend up by 10000 first.
      v = CalcType == caAdd ? c + d : CalcType == caSub ? c - d : CalcType == caMul ? c * d / 10000 : c * 10000 / d;
    } else {
      throw EPSTypeMismatch();
    }
    // The bound is 2^63. A result at or beyond it, or one that is not finite, cannot fit an Int64
    // and raises.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2233720368547758e18L) throw EPSMathError("Currency overflow");
    // llround rounds halves away from zero.
    PSWrite(left, static_cast<int64_t>(std::llround(v)));
    return;
  } else if ((lb == btChar || lb == btWideChar) && CalcType <= caSub) {
    // Characters move by the right side's unsigned value and wrap at their width: Char 65 + 300
    // stores 109.
    const uint32_t r = PSGetUInt(right, rightType);
    if (lb == btChar) PSWrite(left, static_cast<uint8_t>(CalcType == caAdd ? PSRead<uint8_t>(left) + r : PSRead<uint8_t>(left) - r));
    else PSWrite(left, static_cast<uint16_t>(CalcType == caAdd ? PSRead<uint16_t>(left) + r : PSRead<uint16_t>(left) - r));
    return;
  } else if (CalcType == caAdd && lb == btString) {
    // In place when the string is not shared (the right text is a copy, so s + s is safe).
    PSAnsiString::Append(left, PSGetAnsiString(right, rightType));
    return;
  } else if (CalcType == caAdd && lb == btPChar) {
    const char* old = PSRead<const char*>(left);
    // A null PChar counts as empty, and a new text replaces the old one through Store.
    std::string s = old ? old : "";
    s += PSGetAnsiString(right, rightType);
    pspchar::Store(left, pspchar::New(s));
    return;
  } else if (CalcType == caAdd && lb == btWideString) {
    PSWideString::Append(left, PSGetWideString(right, rightType));
    return;
  } else if (CalcType == caAdd && lb == btUnicodeString) {
    PSUnicodeString::Append(left, PSGetUnicodeString(right, rightType));
    return;
  } else if (lb == btSet && CalcType <= caMul) {
    Follow(rp, rt);
    // Set operands need the identical type record. Add is union, subtract is difference and
    // multiply is intersection, applied byte by byte.
    if (rt != leftType) throw EPSRunError(ErTypeMismatch);
    auto* l = static_cast<uint8_t*>(left);
    auto* r = static_cast<const uint8_t*>(rp);
    for (uint32_t i = 0; i < leftType->RealSize(); ++i)
      l[i] = CalcType == caAdd ? (l[i] | r[i]) : CalcType == caSub ? (l[i] & ~r[i]) : (l[i] & r[i]);
    return;
  } else if (lb == btVariant) {
    // A Variant left converts the right side to a Variant first and stores the computed result
    // back in place.
    PSVariant lv = PSVariant::Load(left);
    PSVariant rv;
    if (!IntPIFVariantToVariant(right, rightType, rv)) throw EPSRunError(ErTypeMismatch);
    PSVariantCalc(lv, rv, CalcType);
    PSVariant::Store(left, std::move(lv));
    return;
  }
  // Every other pair of kind and operation is a type mismatch.
  throw EPSRunError(ErTypeMismatch);
}

// ---------------------------------------------------------------------------------------
// Comparison: into := left cmp right

void TPSExec::Compare(const void* left, const void* right, void* into, TPSTypeRec* leftType, TPSTypeRec* rightType,
                      TPSTypeRec* intoType, uint8_t Cmd) {
  // Codes above coIs are invalid opcode parameters, not type mismatches.
  if (Cmd > coIs) throw EPSRunError(erInvalidOpcodeParameter);
  const uint8_t lb = leftType->FBaseType;
  const TPSTypeRec* rt = rightType;
  const void* rp = right;
  int c = 0;        // three-way outcome for codes 0..5
  int result = -1;  // set directly by in, is and the kinds that only test equality
  auto refuse = [] { throw EPSRunError(ErTypeMismatch); };
  if (Cmd == coIn) {
    Follow(rp, rt);
    // An in test against a dynamic array of Variant converts the left value once and compares it
    // with each element until one is equal.
    if (rt->FBaseType == btArray && ElementType(rt)->FBaseType == btVariant) {
      const PSVariant lv = ToVariantOrThrow(left, leftType);
      void* block = PSRead<void*>(rp);
      const int32_t n = block ? PSDynArrayHeader(block)->Length : 0;
      result = 0;
      // An empty or null array gives false.
      for (int32_t i = 0; i < n && !result; ++i)
        if (PSVariantCompare(lv, PSVariant::Load(static_cast<uint8_t*>(block) + size_t{ElementType(rt)->RealSize()} * i)) == 0) result = 1;
    } else if (rt->FBaseType == btSet) {
      // The whole value counts (an Int64 is not cut to its low bits): a value outside the
      // set's range is no member, as in Pascal.
      const int64_t e = SetMemberOrdinal(left, leftType);
      // FBitSize bounds the members. With 32 bits, 5 tests bit 5 of byte 0, while 40 or -1 is
      // simply not a member.
      const int64_t bits = static_cast<const TPSTypeRec_Set*>(rt)->FBitSize;
      result = e >= 0 && e < bits ? (static_cast<const uint8_t*>(rp)[e / 8] >> (e % 8)) & 1 : 0;
    } else {
      return refuse();
    }
  } else if (Cmd == coIs) {
    // An is test needs a class on the left and a type number on the right, and that type must be a
    // class type.
    if (lb != btClass || rightType->FBaseType != btU32) return refuse();
    TPSTypeRec* ct = GetTypeNo(PSRead<uint32_t>(right));
    if (!ct || ct->FBaseType != btClass) return refuse();
    result = 0;  // no host classes are registered
  } else {
    switch (lb) {
      case btU8: {
        Follow(rp, rt);
        // A Byte compared with a text is taken as a one-character string. Otherwise both sides
        // compare as unsigned 32-bit values.
        if (rt->FBaseType == btString || rt->FBaseType == btPChar)
          c = CompareStrings(std::string(1, PSRead<char>(left)), PSGetAnsiString(rp, rt));
        else
          c = Cmp3<uint32_t>(PSRead<uint8_t>(left), PSGetUInt(rp, rt));
        break;
      }
      case btS8: c = Cmp3<int32_t>(PSRead<int8_t>(left), PSGetInt(right, rightType)); break;
      case btS16: c = Cmp3<int32_t>(PSRead<int16_t>(left), PSGetInt(right, rightType)); break;
      case btU16: c = Cmp3<uint32_t>(PSRead<uint16_t>(left), PSGetUInt(right, rightType)); break;
      case btU32: c = Cmp3<uint32_t>(PSRead<uint32_t>(left), PSGetUInt(right, rightType)); break;
      case btS32: {
        Follow(rp, rt);
        const int32_t a = PSRead<int32_t>(left);
        const uint8_t rb = rt->FBaseType;
        int64_t v;
        // 8-, 16- and 32-bit integers and characters on the right are compared as 32-bit signed
        // values.
        if (ReadSmallInt(rp, rb, v)) c = Cmp3<int32_t>(a, static_cast<int32_t>(v));
        else if (IsReal(rb)) c = Cmp3<long double>(a, ReadReal(rp, rb));
        else if (rb == btS64) c = Cmp3<int64_t>(a, PSRead<int64_t>(rp));
        else if (rb == btVariant) c = PSVariantCompare(PSVariant::FromInt(a), PSVariant::Load(rp));
        else if (rb == btProcPtr && Cmd >= coNotEqual) c = Cmp3<uint32_t>(static_cast<uint32_t>(a), PSRead<uint32_t>(rp));
        else throw EPSTypeMismatch();
        break;
      }
      case btSingle: case btDouble: case btExtended:
        // Reals compare as long double. A NaN on either side makes every test except not-equal
        // false.
        c = Cmp3<long double>(ReadReal(left, lb), PSGetReal(right, rightType));
        break;
      case btCurrency: {
        // Against an integer by value: scaling the integer could overflow.
        Follow(rp, rt);
        int64_t i;
        // Integers, but not characters, go through PSCompareCurrencyInt. Everything else is
        // converted to raw Currency first.
        if (PSReadInteger(rp, rt->FBaseType, i) && rt->FBaseType != btChar && rt->FBaseType != btWideChar)
          c = PSCompareCurrencyInt(PSRead<int64_t>(left), i);
        else
          c = Cmp3<int64_t>(PSRead<int64_t>(left), PSGetCurrency(rp, rt));
        break;
      }
      case btS64: c = Cmp3<int64_t>(PSRead<int64_t>(left), PSGetInt64(right, rightType)); break;
      // The right side is converted to the left's string kind, and the two are compared by code
      // units.
      case btString: c = CompareStrings(std::string(PSAnsiString::View(left)), PSGetAnsiString(right, rightType)); break;
      case btPChar: {
        const char* s = PSRead<const char*>(left);
        c = CompareStrings(std::string(s ? s : ""), PSGetAnsiString(right, rightType));
        break;
      }
      case btChar: c = CompareStrings(std::string(1, PSRead<char>(left)), PSGetAnsiString(right, rightType)); break;
      case btWideString:
        c = CompareStrings(std::u16string(PSWideString::View(left)), PSGetWideString(right, rightType));
        break;
      case btWideChar:
        // A WideChar is compared as a one-character text against the right side in its Unicode
        // form.
        c = CompareStrings(std::u16string(1, PSRead<char16_t>(left)), PSGetUnicodeString(right, rightType));
        break;
      case btUnicodeString:
        c = CompareStrings(std::u16string(PSUnicodeString::View(left)), PSGetUnicodeString(right, rightType));
        break;
      case btVariant: {
        PSVariant rv;
        if (!IntPIFVariantToVariant(right, rightType, rv)) return refuse();
        c = PSVariantCompare(PSVariant::Load(left), rv);
        break;
      }
      case btSet: {
        Follow(rp, rt);
        // Sets allow only =, <>, >= (superset) and <= (subset), and only with the identical type.
        // > and < are refused.
        if (rt != leftType || Cmd == coGreater || Cmd == coLess) return refuse();
        auto* l = static_cast<const uint8_t*>(left);
        auto* r = static_cast<const uint8_t*>(rp);
        const uint32_t n = leftType->RealSize();
        bool ok = true;
        for (uint32_t i = 0; i < n && ok; ++i) {
          // Superset means every bit of r is also set in l. Subset is the reverse.
          if (Cmd == coGreaterEqual) ok = (l[i] & r[i]) == r[i];
          else if (Cmd == coLessEqual) ok = (l[i] & r[i]) == l[i];
          else ok = l[i] == r[i];
        }
        result = Cmd == coNotEqual ? !ok : ok;
        break;
      }
      case btRecord: {
        Follow(rp, rt);
        // Records allow only the equality tests, and they compare raw bytes, including any
        // padding.
        if (rt != leftType || Cmd < coNotEqual) return refuse();
        const bool eq = std::memcmp(left, rp, leftType->RealSize()) == 0;
        result = Cmd == coEqual ? eq : !eq;
        break;
      }
      case btProcPtr: {
        Follow(rp, rt);
        if (rt->FBaseType != btProcPtr || Cmd < coNotEqual) return refuse();
        const auto a = PSRead<TPSProcPtrRec>(left), b = PSRead<TPSProcPtrRec>(rp);
        // Two pointers are equal when their procedure numbers match. Two with number 0 must also
        // match in Self and Ptr.
        const bool eq = a.ProcNo == b.ProcNo && (a.ProcNo != 0 || (a.Self == b.Self && a.Ptr == b.Ptr));
        result = Cmd == coEqual ? eq : !eq;
        break;
      }
      case btClass:
      case btInterface: {
        Follow(rp, rt);
        if (rt->FBaseType != lb || Cmd < coNotEqual) return refuse();
        // Classes and interfaces compare by reference identity.
        const bool eq = PSRead<void*>(left) == PSRead<void*>(rp);
        result = Cmd == coEqual ? eq : !eq;
        break;
      }
      default: return refuse();
    }
  }
  // When result is set it decides the outcome. Otherwise the three-way c is mapped through the
  // operator.
  const bool outcome = result >= 0 ? result != 0 : CmpResult(c, Cmd);
  // The outcome is stored as 1 or 0 in an integer slot, or as a Boolean variant. Any other target
  // is refused after the comparison has run.
  switch (intoType->FBaseType) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32:
      WriteInt(into, intoType->FBaseType, outcome ? 1 : 0);
      return;
    case btVariant: PSVariant::Store(into, PSVariant::FromBool(outcome)); return;
    default: return refuse();
  }
}

// ---------------------------------------------------------------------------------------
// Unary operations in place

void TPSExec::Unary(void* p, TPSTypeRec* t, TPSUnaryOp u) {
  const uint8_t b = t->FBaseType;
  // For integers, Minus negates with wraparound, BoolNot stores 1 for 0 and 0 for anything else,
  // and IntNot flips every bit. WriteInt then cuts the result to the width, so IntNot of Byte 5
  // stores 250.
  if (IsPlainInt(b) || b == btS64) {
    int64_t v = 0;
    PSReadInteger(p, b, v);
    const uint64_t uv = static_cast<uint64_t>(v);
    WriteInt(p, b, u == TPSUnaryOp::Minus ? static_cast<int64_t>(0 - uv) : u == TPSUnaryOp::BoolNot ? (v == 0) : static_cast<int64_t>(~uv));
    return;
  }
  if (u == TPSUnaryOp::Minus && IsReal(b)) {
    WriteReal(p, b, -ReadReal(p, b));
    return;
  }
  if (u == TPSUnaryOp::Minus && b == btCurrency) {
    // Currency negation works on the raw value through unsigned arithmetic, so the most negative
    // value wraps to itself.
    PSWrite(p, static_cast<int64_t>(0 - static_cast<uint64_t>(PSRead<int64_t>(p))));
    return;
  }
  if (b == btVariant) {
    // A variant that cannot take the operation is a type mismatch.
    PSVariant v = PSVariant::Load(p);
    // BoolNot on a variant tests its integer value and stores a Boolean.
    try {
      if (u == TPSUnaryOp::Minus) PSVariantNeg(v);
      else if (u == TPSUnaryOp::IntNot) PSVariantNot(v);
      else v = PSVariant::FromBool(v.AsInt64() == 0);
    } catch (const EVariantError&) {
      throw EPSRunError(ErTypeMismatch);
    }
    PSVariant::Store(p, std::move(v));
    return;
  }
  // Minus on any other kind, and BoolNot or IntNot on any kind other than integers and Variant, is
  // a type mismatch.
  throw EPSRunError(ErTypeMismatch);
}

// ---------------------------------------------------------------------------------------
// The recording forms, for host code

bool TPSExec::SetVariantValue(void* dest, const void* src, TPSTypeRec* desttype, TPSTypeRec* srctype) {
  // Host code uses these forms: Guarded runs the throwing operation and turns an exception into a
  // recorded error with a false result.
  return Guarded([&] { Assign(dest, src, desttype, srctype); });
}
bool TPSExec::DoCalc(void* left, const void* right, TPSTypeRec* leftType, TPSTypeRec* rightType, uint8_t CalcType) {
  return Guarded([&] { Calc(left, right, leftType, rightType, CalcType); });
}
bool TPSExec::DoBooleanCalc(const void* left, const void* right, void* into, TPSTypeRec* leftType,
                            TPSTypeRec* rightType, TPSTypeRec* intoType, uint8_t Cmd) {
  return Guarded([&] { Compare(left, right, into, leftType, rightType, intoType, Cmd); });
}
bool TPSExec::DoMinus(void* p, TPSTypeRec* aType) {
  // Each unary form passes its own TPSUnaryOp to the shared Unary routine.
  return Guarded([&] { Unary(p, aType, TPSUnaryOp::Minus); });
}
bool TPSExec::DoBooleanNot(void* p, TPSTypeRec* aType) {
  return Guarded([&] { Unary(p, aType, TPSUnaryOp::BoolNot); });
}
bool TPSExec::DoIntegerNot(void* p, TPSTypeRec* aType) {
  return Guarded([&] { Unary(p, aType, TPSUnaryOp::IntNot); });
}
