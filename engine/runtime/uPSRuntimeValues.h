// Value memory of the executor: unaligned access, liveness anchors, pointer and frame
// records, counted strings, interfaces, Variants and dynamic-array blocks.
//
// On this 64-bit platform every reference (strings, dynamic arrays, PChar, classes,
// interfaces, type records) takes 8 bytes; records have no padding, so a value may sit at any
// address and is always read and written through memcpy (PSRead/PSWrite) or through the
// 1-aligned records below. Part of the executor's public interface; include uPSRuntime.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uPSBytecode.h"
#include "uPSUtils.h"

class TPSExec;
class TPSTypeRec;
class TPSStack;
class TPSExternalProcRec;
class TPSRuntimeAttributes;

// ---------------------------------------------------------------------------------------
// Unaligned raw access

template <typename T>
inline T PSRead(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void PSWrite(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Extended values occupy the 10 significant bytes of an x87 long double.
constexpr uint32_t PSExtendedSize = 10;
static_assert(PSEncodedSize(btExtended) == PSExtendedSize);
inline long double PSReadExtended(const void* p) {
  long double v = 0;
  std::memcpy(&v, p, PSExtendedSize);
  return v;
}
inline void PSWriteExtended(void* p, long double v) { std::memcpy(p, &v, PSExtendedSize); }

// The value of an integer or character kind (btU8..btS32, btS64, btChar, btWideChar) as 64
// bits: unsigned kinds zero-extended, signed ones sign-extended. False for any other kind.
inline bool PSReadInteger(const void* p, uint8_t bt, int64_t& v) {
  switch (bt) {
    case btU8: case btChar: v = PSRead<uint8_t>(p); return true;
    case btS8: v = PSRead<int8_t>(p); return true;
    case btU16: case btWideChar: v = PSRead<uint16_t>(p); return true;
    case btS16: v = PSRead<int16_t>(p); return true;
    case btU32: v = PSRead<uint32_t>(p); return true;
    case btS32: v = PSRead<int32_t>(p); return true;
    case btS64: v = PSRead<int64_t>(p); return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------
// Sizes of values in memory. Every other size and offset is derived from these.

constexpr uint32_t PSRefSize = sizeof(void*);

// ---------------------------------------------------------------------------------------
// Liveness of referenced memory. Memory that pointers may refer to (a stack item, a
// dynamic-array block, a copy owned by a pointer) gets an anchor that its owner marks dead
// when the memory goes; every pointer to the memory holds a counted reference to the anchor,
// so a pointer that outlived its target is caught when it is followed instead of reaching
// released or reused memory.

struct PSAnchor {
  int32_t Refs = 1;
  bool Alive = true;
};
inline PSAnchor* PSAnchorAddRef(PSAnchor* a) {
  if (a) ++a->Refs;
  return a;
}
inline void PSAnchorRelease(PSAnchor* a) {
  if (a && --a->Refs == 0) delete a;
}
// The memory is gone: marks the anchor dead and drops the owner's reference.
inline void PSAnchorKill(PSAnchor* a) {
  if (!a) return;
  a->Alive = false;
  PSAnchorRelease(a);
}

// Raised when a pointer whose target no longer exists is followed.
class EPSStaleReference : public std::runtime_error {
 public:
  EPSStaleReference() : std::runtime_error(Text) {}
  static constexpr const char* Text = "Invalid reference: the variable it refers to no longer exists";
};

// The records below are 1-aligned so that they can be used in place at any address. Read
// and assign their fields directly, but copy a field into a local before binding a reference
// or pointer to it (EXPECT_EQ, std::min, &field): the sanitizer reports misaligned binding.
#pragma pack(push, 1)
// btPointer
struct TPSPointerRec {
  void* DataDest;
  TPSTypeRec* DestType;
  uint32_t FreeIt;
  PSAnchor* Anchor;  // counted; null when the target's life is not tracked (host memory)
};
// Raises EPSStaleReference when the pointer's target is gone.
inline void PSCheckPointerLive(const TPSPointerRec& r) {
  if (r.Anchor && !r.Anchor->Alive) throw EPSStaleReference();
}
// btProcPtr: ProcNo = 0 with a non-null Ptr is a host method (Self + Ptr).
struct TPSProcPtrRec {
  uint32_t ProcNo;
  void* Self;
  void* Ptr;
};
class TPSInternalProcRec;
// btReturnAddress: a call frame.
struct TBTReturnAddress {
  TPSInternalProcRec* ProcNo;  // the caller, null when the host started the call
  uint32_t Position;
  uint32_t StackBase;
};
#pragma pack(pop)

// Value size by base type code; 0 for codes without a fixed size (records, static arrays,
// sets take theirs from their type record) and for codes not used at run time.
uint32_t PSBaseTypeSize(uint8_t baseType);
// The base types whose values own resources.
bool PSNeedFinalization(uint8_t baseType);
// Largest value the executor accepts for one type (module types beyond it are refused).
constexpr uint64_t PSMaxValueSize = 0x7FFFFFFF;

// ---------------------------------------------------------------------------------------
// Reference-counted strings. A string value is one pointer to a header (reference count,
// length in characters) followed by the characters and a terminating zero; null is the
// empty string. A negative count marks a buffer that is never released. Capacity is the
// number of characters the buffer has room for (at least Length): appending to a string
// nobody shares fills that room in place and grows the buffer geometrically, so a loop of
// appends costs linear time.

struct PSStrHeader {
  int32_t RefCount;
  int32_t Length;
  int32_t Capacity;
};

namespace psstr {
void* Alloc(size_t chars, size_t charSize);  // count 1, terminator written; throws on overflow
void Free(void* header);
// Room for at least `chars` characters in a buffer with count 1 (Length kept): the buffer is
// moved to a larger block (at least twice its capacity) when needed; returns the header.
void* Reserve(void* header, size_t chars, size_t charSize);
// A buffer with count 1 and at most `chars` characters in use given back down to room for
// them (when its capacity is more than four times that); returns the header.
void* Fit(void* header, size_t chars, size_t charSize);
}  // namespace psstr

template <typename C, bool Shared>
class PSString {
 public:
  using view_type = std::basic_string_view<C>;

  PSString() = default;
  PSString(view_type s) { Assign(s); }
  PSString(const C* s) : PSString(view_type(s)) {}
  PSString(const std::basic_string<C>& s) : PSString(view_type(s)) {}
  PSString(const PSString& o) {
    if constexpr (Shared) {
      h_ = o.h_;
      AddRef(h_);
    } else {
      Assign(o.view());
    }
  }
  PSString(PSString&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  ~PSString() { Release(h_); }
  PSString& operator=(PSString o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }

  view_type view() const { return h_ ? view_type(Data(h_), static_cast<size_t>(h_->Length)) : view_type(); }
  std::basic_string<C> str() const { return std::basic_string<C>(view()); }
  size_t size() const { return h_ ? static_cast<size_t>(h_->Length) : 0; }
  bool empty() const { return h_ == nullptr; }
  // Zero-terminated characters; an empty string gives a static empty text.
  const C* c_str() const {
    static const C zero = 0;
    return h_ ? Data(h_) : &zero;
  }
  // Characters that may be written: copies the buffer first when it is shared.
  C* UniqueData() {
    if (h_ && h_->RefCount != 1) *this = PSString(view());
    return h_ ? Data(h_) : nullptr;
  }
  int32_t RefCount() const { return h_ ? h_->RefCount : 0; }
  bool operator==(const PSString& o) const { return view() == o.view(); }

  // Raw slots: the 8 bytes of a value of this kind inside value memory.
  static view_type View(const void* slot) {
    auto* h = PSRead<PSStrHeader*>(slot);
    return h ? view_type(Data(h), static_cast<size_t>(h->Length)) : view_type();
  }
  static PSString Load(const void* slot) {
    auto* h = PSRead<PSStrHeader*>(slot);
    if constexpr (Shared) {
      AddRef(h);
      return PSString(h);
    } else {
      return PSString(View(slot));
    }
  }
  // Replaces the value held in the slot (which must hold a valid value) with s.
  static void Store(void* slot, PSString s) {
    auto* old = PSRead<PSStrHeader*>(slot);
    PSWrite(slot, s.h_);
    s.h_ = old;
  }
  static void Clear(void* slot) {
    auto* h = PSRead<PSStrHeader*>(slot);
    PSWrite<PSStrHeader*>(slot, nullptr);
    Release(h);
  }
  // Appends s to the value held in the slot: in place when the buffer is not shared (s must
  // not point into that buffer), else into a fresh copy.
  static void Append(void* slot, view_type s) {
    if (s.empty()) return;
    auto* h = PSRead<PSStrHeader*>(slot);
    const size_t len = h ? static_cast<size_t>(h->Length) : 0;
    if (!h || h->RefCount != 1) {
      PSString n;
      n.h_ = static_cast<PSStrHeader*>(psstr::Alloc(len + s.size(), sizeof(C)));
      if (len) std::memcpy(Data(n.h_), Data(h), len * sizeof(C));
      std::memcpy(Data(n.h_) + len, s.data(), s.size() * sizeof(C));
      Store(slot, std::move(n));
      return;
    }
    if (len + s.size() > static_cast<size_t>(h->Capacity)) {
      h = static_cast<PSStrHeader*>(psstr::Reserve(h, len + s.size(), sizeof(C)));
      PSWrite(slot, h);
    }
    std::memcpy(Data(h) + len, s.data(), s.size() * sizeof(C));
    h->Length = static_cast<int32_t>(len + s.size());
    Data(h)[h->Length] = 0;
  }
  // Sets the length of the value held in the slot to n: the leading characters stay, new
  // ones are zero. In place when the buffer is not shared (it grows geometrically as in
  // Append, and is given back when mostly unused), else into a fresh copy. Returns the
  // characters, which the slot alone holds now (null for length 0).
  static C* Resize(void* slot, size_t n) {
    auto* h = PSRead<PSStrHeader*>(slot);
    const size_t len = h ? static_cast<size_t>(h->Length) : 0;
    if (n == 0) {
      Clear(slot);
      return nullptr;
    }
    if (!h || h->RefCount != 1) {
      PSString fresh;
      fresh.h_ = static_cast<PSStrHeader*>(psstr::Alloc(n, sizeof(C)));
      const size_t keep = std::min(len, n);
      if (keep) std::memcpy(Data(fresh.h_), Data(h), keep * sizeof(C));
      std::memset(Data(fresh.h_) + keep, 0, (n - keep) * sizeof(C));
      C* data = Data(fresh.h_);
      Store(slot, std::move(fresh));
      return data;
    }
    if (n > static_cast<size_t>(h->Capacity)) h = static_cast<PSStrHeader*>(psstr::Reserve(h, n, sizeof(C)));
    else if (n < len) h = static_cast<PSStrHeader*>(psstr::Fit(h, n, sizeof(C)));
    PSWrite(slot, h);
    if (n > len) std::memset(Data(h) + len, 0, (n - len) * sizeof(C));
    h->Length = static_cast<int32_t>(n);
    Data(h)[n] = 0;
    return Data(h);
  }

 private:
  explicit PSString(PSStrHeader* h) : h_(h) {}
  static C* Data(PSStrHeader* h) { return reinterpret_cast<C*>(h + 1); }
  static void AddRef(PSStrHeader* h) {
    if (h && h->RefCount > 0) ++h->RefCount;
  }
  static void Release(PSStrHeader* h) {
    if (h && h->RefCount > 0 && --h->RefCount == 0) psstr::Free(h);
  }
  void Assign(view_type s) {
    if (s.empty()) return;
    h_ = static_cast<PSStrHeader*>(psstr::Alloc(s.size(), sizeof(C)));
    std::memcpy(Data(h_), s.data(), s.size() * sizeof(C));
  }

  PSStrHeader* h_ = nullptr;
};

// Texts that btPChar values point at: counted zero-terminated copies that the executor makes
// (constants, assignment, concatenation). Each PChar value holding one counts once: finalising
// or overwriting the value releases it, copying the value counts it again, so a text lives
// exactly as long as a value points at it. A PChar pointing at memory the executor did not
// make (host data, attribute texts) is left alone by all three.
namespace pspchar {
const char* New(std::string_view s);  // count 1
void AddRef(const char* p);
void Release(const char* p);
size_t LiveTexts();  // how many texts are alive (all executors)
// Replaces the PChar value in slot by text (whose count the slot takes over).
inline void Store(void* slot, const char* text) {
  const char* old = PSRead<const char*>(slot);
  PSWrite(slot, text);
  Release(old);
}
}  // namespace pspchar

using PSAnsiString = PSString<char, true>;         // btString
using PSUnicodeString = PSString<char16_t, true>;  // btUnicodeString
using PSWideString = PSString<char16_t, false>;    // btWideString: each assignment copies

// ---------------------------------------------------------------------------------------
// Interfaces (btInterface values): counted references to host objects.

class IPSInterface {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;

 protected:
  virtual ~IPSInterface() = default;
};

// ---------------------------------------------------------------------------------------
// Variant: 16 bytes, a type code then an 8-byte payload (numbers in place; strings as the
// handle of the matching string kind; arrays as an owned PSVarArray; interfaces counted).

enum TPSVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,   // 8-bit string
  varUString = 0x0102,  // UTF-16 string
  varArray = 0x2000,    // one-dimensional array of variants
};

struct TVarData {
  uint16_t VType;
  uint16_t Reserved1, Reserved2, Reserved3;
  union {
    int64_t VInt64;
    uint64_t VUInt64;
    int32_t VInteger;
    uint32_t VLongWord;
    int16_t VSmallInt;
    uint16_t VWord;
    int8_t VShortInt;
    uint8_t VByte;
    int16_t VBoolean;  // -1 true, 0 false
    float VSingle;
    double VDouble;  // also varDate
    int64_t VCurrency;
    void* VPointer;  // string handle, PSVarArray*, IPSInterface*
  };
};
static_assert(sizeof(TVarData) == 16);

class PSVariant;
struct PSVarArray {
  int32_t LowBound = 0;
  std::vector<PSVariant> Items;
};

// Raised by variant conversions that cannot be made.
class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PSVariant {
 public:
  PSVariant() { d_.VType = varEmpty; d_.VInt64 = 0; }
  PSVariant(const PSVariant& o);
  PSVariant(PSVariant&& o) noexcept : d_(o.d_) { o.d_ = TVarData{}; }
  PSVariant& operator=(PSVariant o) noexcept {
    std::swap(d_, o.d_);
    return *this;
  }
  ~PSVariant() { Clear(); }

  static PSVariant Null();
  static PSVariant FromBool(bool b);
  static PSVariant FromInt(int32_t i);          // varInteger
  static PSVariant FromUInt(uint32_t i);        // varLongWord
  static PSVariant FromInt64(int64_t i);        // varInt64
  static PSVariant FromTyped(uint16_t vt, int64_t i);  // any integer kind, value truncated to it
  static PSVariant FromSingle(float f);
  static PSVariant FromDouble(double d);
  static PSVariant FromDate(double d);
  static PSVariant FromCurrency(int64_t scaled);
  static PSVariant FromAnsi(std::string_view s);         // varString
  static PSVariant FromOleStr(std::u16string_view s);    // varOleStr
  static PSVariant FromUnicode(std::u16string_view s);   // varUString
  static PSVariant FromArray(PSVarArray a);
  static PSVariant FromInterface(IPSInterface* i, bool dispatch);

  uint16_t VarType() const { return d_.VType; }
  const TVarData& Data() const { return d_; }
  bool IsEmpty() const { return d_.VType == varEmpty; }
  bool IsNull() const { return d_.VType == varNull; }
  bool IsString() const { return d_.VType == varString || d_.VType == varOleStr || d_.VType == varUString; }
  bool IsArray() const { return d_.VType == varArray; }
  const PSVarArray* Array() const { return IsArray() ? static_cast<PSVarArray*>(d_.VPointer) : nullptr; }
  PSVarArray* Array() { return IsArray() ? static_cast<PSVarArray*>(d_.VPointer) : nullptr; }
  void Clear();

  // Conversions by the usual variant rules; raise EVariantError when impossible.
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  long double AsExtended() const;
  int64_t AsCurrency() const;  // scaled by 10000
  bool AsBool() const;
  std::string AsAnsi() const;
  std::u16string AsUnicode() const;

  // The name of a variant type code ("Integer", "OleStr", "Null", ...).
  static const char* TypeName(uint16_t vt);

  // Raw slots: the 16 bytes of a btVariant value inside value memory.
  static PSVariant Load(const void* slot);
  static void Store(void* slot, PSVariant v);  // the slot must hold a valid variant
  static void Clear(void* slot);
  static uint16_t TypeOf(const void* slot) { return PSRead<uint16_t>(slot); }

 private:
  [[noreturn]] void CastError(const char* to) const;
  TVarData d_;
};
static_assert(sizeof(PSVariant) == 16);

// ---------------------------------------------------------------------------------------
// Dynamic arrays: the value is a pointer to the first element (null = empty); a header of
// reference count then element count (both signed 32-bit) sits 8 bytes in front of it.

struct TPSDynArrayHeader {
  int32_t RefCount;
  int32_t Length;
};
constexpr uint32_t PSDynArrayHeaderSize = sizeof(TPSDynArrayHeader);
inline TPSDynArrayHeader* PSDynArrayHeader(void* data) {
  return reinterpret_cast<TPSDynArrayHeader*>(static_cast<uint8_t*>(data) - PSDynArrayHeaderSize);
}
// A fresh block of `length` initialised elements, reference count 1; returns the data pointer.
// Throws std::length_error when the block would exceed PSMaxValueSize.
void* PSDynArrayAlloc(uint32_t elementSize, int32_t length);
// Frees a block given its data pointer (elements must be finalised already); pointers to its
// elements become stale.
void PSDynArrayFree(void* data);
// Gives a block its owner holds alone (count 1) `length` elements, the elements past it
// finalised already: in place when its room allows, else by growing it (realloc) to at least
// twice its room, so that growing one element at a time costs linear time; the new elements
// are zero, and a block mostly unused is given back down to its length. Pointers to its
// elements become stale (they may have moved). Returns the data pointer (null for length 0:
// the block is freed). Throws std::length_error past PSMaxValueSize, std::bad_alloc.
void* PSDynArrayResize(void* data, uint32_t elementSize, int32_t length);
// The liveness anchor of a block (every block has one, in front of its header).
inline PSAnchor* PSDynArrayAnchor(void* data) {
  return PSRead<PSAnchor*>(static_cast<uint8_t*>(data) - PSDynArrayHeaderSize - sizeof(PSAnchor*));
}
