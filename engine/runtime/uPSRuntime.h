// The executor: run-time type records, value memory, the value stack, typed accessors,
// run-time errors, module loading and the host-procedure table.
//
// Values live in raw memory described by type records. On this 64-bit platform every
// reference (strings, dynamic arrays, PChar, classes, interfaces, type records) takes 8
// bytes; records have no padding, so a value may sit at any address and is always read and
// written through memcpy (PSRead/PSWrite) or through the 1-aligned records below.
#pragma once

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

// The fast path (fastpath.h).
namespace psfast {
class Runner;
bool DefaultEnabled();
}  // namespace psfast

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
// The liveness anchor of a block (every block has one, in front of its header).
inline PSAnchor* PSDynArrayAnchor(void* data) {
  return PSRead<PSAnchor*>(static_cast<uint8_t*>(data) - PSDynArrayHeaderSize - sizeof(PSAnchor*));
}

// ---------------------------------------------------------------------------------------
// Run-time type records

using TPSAttributeUseProc = bool (*)(TPSExec* Sender, const tbtString& AttribType, class TPSRuntimeAttribute* Attr);

class TPSTypeRec {
 public:
  explicit TPSTypeRec(TPSExec* Owner, uint8_t BaseType = 0);
  virtual ~TPSTypeRec();
  TPSTypeRec(const TPSTypeRec&) = delete;
  TPSTypeRec& operator=(const TPSTypeRec&) = delete;

  // Sets FRealSize (and, for records, the field offsets).
  virtual void CalcSize();

  uint32_t RealSize() const { return FRealSize; }
  uint8_t BaseType() const { return FBaseType; }
  const tbtString& ExportName() const { return FExportName; }
  TPSRuntimeAttributes& Attributes() { return *FAttributes; }
  // True when a value of this type owns something to release (computed by CalcSize from the
  // whole type, so a record of plain numbers needs nothing).
  bool NeedsFinal() const { return FNeedsFinal; }

  uint32_t FExportNameHash = 0;
  tbtString FExportName;
  uint8_t FBaseType = 0;
  std::unique_ptr<TPSRuntimeAttributes> FAttributes;
  uint32_t FRealSize = 0;
  bool FNeedsFinal = false;
};

class TPSTypeRec_Record : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  void CalcSize() override;
  uint32_t FieldCount() const { return static_cast<uint32_t>(FFieldTypes.size()); }

  std::vector<TPSTypeRec*> FFieldTypes;  // not owned
  std::vector<uint32_t> FRealFieldOffsets;
};

class TPSTypeRec_Array : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  void CalcSize() override;
  TPSTypeRec* ArrayType() const { return FArrayType; }

  TPSTypeRec* FArrayType = nullptr;
};

class TPSTypeRec_StaticArray : public TPSTypeRec_Array {
 public:
  using TPSTypeRec_Array::TPSTypeRec_Array;
  void CalcSize() override;

  int32_t FSize = 0;          // element count
  int32_t FStartOffset = 0;   // declared low bound
};

class TPSTypeRec_Set : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  void CalcSize() override;

  uint32_t FBitSize = 0;
  uint32_t FByteSize = 0;
};

class TPSTypeRec_ProcPtr : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  void CalcSize() override;

  tbtString FParamInfo;
};

class TPSTypeRec_Class : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  tbtString FCN;
};

class TPSTypeRec_Interface : public TPSTypeRec {
 public:
  using TPSTypeRec::TPSTypeRec;
  uint8_t FGuid[16] = {};
};

// ---------------------------------------------------------------------------------------
// Value lifetime

// Puts a fresh value of aType at p (every fresh value is all zero bytes).
void InitializeVariant(void* p, const TPSTypeRec* aType);
// Releases what the value at p owns and leaves it as a fresh value.
void FinalizeVariant(void* p, const TPSTypeRec* aType);

// Heap value with header: the type record reference, then the value.
struct TPSVariant {
  TPSTypeRec* FType;
  void* Value() { return reinterpret_cast<uint8_t*>(this) + sizeof(TPSTypeRec*); }
};
TPSVariant* CreateHeapVariant(TPSTypeRec* aType);
void DestroyHeapVariant(TPSVariant* v);
void FreePSVariantList(std::vector<TPSVariant*>& list);
// Bare heap value of exactly the value's size.
void* CreateHeapVariant2(const TPSTypeRec* aType);
void DestroyHeapVariant2(void* p, const TPSTypeRec* aType);

// A typed reference used by host-facing code.
struct TPSVariantIFC {
  void* Dta = nullptr;
  TPSTypeRec* aType = nullptr;
  bool VarParam = false;
  PSAnchor* Anchor = nullptr;  // the liveness of Dta's memory when known (not counted)
};
// One decoded instruction operand.
enum TPSVarFreeType : uint8_t { vtNone = 0, vtTempVar = 1 };
struct TPSResultData {
  void* P = nullptr;
  TPSTypeRec* aType = nullptr;
  TPSVarFreeType FreeType = vtNone;
  // Where the value lives, for a pointer made to it: an item of a stack, or memory whose
  // liveness an anchor tells (an array element, a pointer's target); neither for temporaries.
  TPSStack* OriginStack = nullptr;
  uint32_t OriginItem = 0;
  PSAnchor* OriginAnchor = nullptr;
};

// Points the btPointer value referred to by ref at Data of type aType (FreeIt 0).
void VNSetPointerTo(const TPSVariantIFC& ref, void* Data, TPSTypeRec* aType);

// ---------------------------------------------------------------------------------------
// Typed accessors. Readers follow pointer records and raise EPSTypeMismatch for kinds they
// do not accept; writers report through ok.

class EPSTypeMismatch : public std::runtime_error {
 public:
  EPSTypeMismatch() : std::runtime_error("Type Mismatch") {}
};

uint32_t PSGetUInt(const void* Src, const TPSTypeRec* aType);
int32_t PSGetInt(const void* Src, const TPSTypeRec* aType);
int64_t PSGetInt64(const void* Src, const TPSTypeRec* aType);
long double PSGetReal(const void* Src, const TPSTypeRec* aType);
int64_t PSGetCurrency(const void* Src, const TPSTypeRec* aType);  // scaled by 10000
tbtString PSGetAnsiString(const void* Src, const TPSTypeRec* aType);
char PSGetAnsiChar(const void* Src, const TPSTypeRec* aType);
std::u16string PSGetWideString(const void* Src, const TPSTypeRec* aType);
std::u16string PSGetUnicodeString(const void* Src, const TPSTypeRec* aType);
void* PSGetObject(const void* Src, const TPSTypeRec* aType);

void PSSetUInt(void* Src, const TPSTypeRec* aType, bool& Ok, uint32_t Val);
void PSSetInt(void* Src, const TPSTypeRec* aType, bool& Ok, int32_t Val);
void PSSetInt64(void* Src, const TPSTypeRec* aType, bool& Ok, int64_t Val);
void PSSetReal(void* Src, const TPSTypeRec* aType, bool& Ok, long double Val);
void PSSetCurrency(void* Src, const TPSTypeRec* aType, bool& Ok, int64_t Val);  // scaled
void PSSetAnsiString(void* Src, const TPSTypeRec* aType, bool& Ok, std::string_view Val);
void PSSetWideString(void* Src, const TPSTypeRec* aType, bool& Ok, std::u16string_view Val);
void PSSetUnicodeString(void* Src, const TPSTypeRec* aType, bool& Ok, std::u16string_view Val);
void PSSetObject(void* Src, const TPSTypeRec* aType, void* Val);  // raises on a non-class

// ---------------------------------------------------------------------------------------
// TPSStack: a stack of typed items. An item is its type record reference followed by the
// value. Items live in chunks that never move, so an item's address stays valid from its
// push to its pop, whatever is pushed meanwhile.

// Raised by Push when the stack would grow beyond its bound.
class EPSStackOverflow : public std::runtime_error {
 public:
  EPSStackOverflow() : std::runtime_error("Out Of Stack Range") {}
};

class TPSStack {
 public:
  static constexpr uint32_t ItemHeaderSize = sizeof(TPSTypeRec*);
  static constexpr uint32_t ItemAlign = 8;
  static constexpr size_t DefaultMaxLength = size_t{256} << 20;  // 256 MiB

  TPSStack();
  ~TPSStack();
  TPSStack(const TPSStack&) = delete;
  TPSStack& operator=(const TPSStack&) = delete;

  // Reserves TotalSize bytes for a new item (its type reference null); the caller fills in
  // type and value.
  void* Push(uint32_t TotalSize);
  // Pushes an initialised value of aType; returns the item address.
  void* PushType(const TPSTypeRec* aType);
  // Removes the last item, finalising its value. Nothing when the stack is empty.
  void Pop();
  void Clear();
  // Ensures n bytes of room; raises "Capacity < Length" when n is below the bytes in use.
  void SetCapacity(size_t n);

  uint32_t Count() const { return static_cast<uint32_t>(FItems.size()); }
  void* GetItem(uint32_t i) const { return i < FItems.size() ? FItems[i] : nullptr; }
  void* operator[](uint32_t i) const { return GetItem(i); }
  static TPSTypeRec* ItemType(const void* item) { return PSRead<TPSTypeRec*>(item); }
  static void* ItemValue(void* item) { return static_cast<uint8_t*>(item) + ItemHeaderSize; }
  // The item addresses, oldest first; valid until the next push or pop (the fast path).
  uint8_t* const* Items() const { return FItems.data(); }
  size_t Length() const { return FLength; }
  size_t Capacity() const { return FCapacity; }
  size_t MaxLength() const { return FMaxLength; }
  void SetMaxLength(size_t n) { FMaxLength = n; }
  // The liveness anchor of item i (made on first use; the item's pop marks it dead).
  PSAnchor* AnchorOf(uint32_t i);

  // Typed access to item i (negative i counts from the top: -1 is the last item).
  int32_t GetInt(int32_t i) const;
  uint32_t GetUInt(int32_t i) const;
  int64_t GetInt64(int32_t i) const;
  long double GetReal(int32_t i) const;
  int64_t GetCurrency(int32_t i) const;
  bool GetBool(int32_t i) const;
  void* GetClass(int32_t i) const;
  tbtString GetAnsiString(int32_t i) const;
  std::u16string GetWideString(int32_t i) const;
  std::u16string GetUnicodeString(int32_t i) const;
  std::u16string GetString(int32_t i) const { return GetUnicodeString(i); }

  void SetInt(int32_t i, int32_t v);
  void SetUInt(int32_t i, uint32_t v);
  void SetInt64(int32_t i, int64_t v);
  void SetReal(int32_t i, long double v);
  void SetCurrency(int32_t i, int64_t v);
  void SetBool(int32_t i, bool v);
  void SetClass(int32_t i, void* v);
  void SetAnsiString(int32_t i, std::string_view v);
  void SetWideString(int32_t i, std::u16string_view v);
  void SetUnicodeString(int32_t i, std::u16string_view v);  // ignores a kind it cannot take
  void SetString(int32_t i, std::u16string_view v) { SetUnicodeString(i, v); }

 private:
  struct Chunk {
    uint8_t* Data;
    size_t Size;
    size_t Used;
  };
  void* ItemOf(int32_t i) const;  // item of a possibly negative index; raises when absent
  void NewChunk(size_t need);

  std::vector<uint8_t*> FItems;      // item addresses, oldest first
  std::vector<std::pair<uint32_t, PSAnchor*>> FAnchors;  // by item number, ascending
  std::vector<Chunk> FChunks;        // filled in order; those after FCurrent are empty
  size_t FCurrent = 0;               // chunk of the last item, receiving the next push
  size_t FLength = 0;                // bytes in use over all chunks
  size_t FCapacity = 0;              // bytes of all chunks
  size_t FMaxLength = DefaultMaxLength;
};

// ---------------------------------------------------------------------------------------
// Attributes

class TPSRuntimeAttribute {
 public:
  explicit TPSRuntimeAttribute(TPSExec* Owner) : FOwner(Owner) {}
  const tbtString& AttribType() const { return FAttribType; }
  uint32_t AttribTypeHash() const { return FAttribTypeHash; }
  uint32_t ValueCount() const { return FValues.Count(); }
  // Address of value i (the value, after the item's type reference); null when out of range.
  void* Value(uint32_t i) const;
  TPSTypeRec* ValueType(uint32_t i) const;
  // Pushes a fresh value of aType and returns its address.
  void* AddValue(const TPSTypeRec* aType);

  TPSExec* FOwner;
  tbtString FAttribType;
  uint32_t FAttribTypeHash = 0;
  TPSStack FValues;
  std::vector<std::unique_ptr<tbtString>> FPCharTexts;  // the texts PChar values point at
};

class TPSRuntimeAttributes {
 public:
  explicit TPSRuntimeAttributes(TPSExec* Owner) : FOwner(Owner) {}
  uint32_t Count() const { return static_cast<uint32_t>(FAttributes.size()); }
  TPSRuntimeAttribute* Items(uint32_t i) const { return i < FAttributes.size() ? FAttributes[i].get() : nullptr; }
  TPSRuntimeAttribute* Add();
  void Delete(uint32_t i);
  // The first attribute whose type name equals Name upper-cased; null when none.
  TPSRuntimeAttribute* FindAttribute(std::string_view Name) const;

  TPSExec* FOwner;
  std::vector<std::unique_ptr<TPSRuntimeAttribute>> FAttributes;
};

// ---------------------------------------------------------------------------------------
// Procedure records

class TPSProcRec {
 public:
  explicit TPSProcRec(TPSExec* Owner);
  virtual ~TPSProcRec();
  TPSProcRec(const TPSProcRec&) = delete;
  TPSProcRec& operator=(const TPSProcRec&) = delete;
  TPSRuntimeAttributes& Attributes() { return *FAttributes; }

  std::unique_ptr<TPSRuntimeAttributes> FAttributes;
};

class TPSInternalProcRec : public TPSProcRec {
 public:
  using TPSProcRec::TPSProcRec;
  const uint8_t* Data() const { return FData.data(); }
  uint32_t Length() const { return FLength; }

  std::vector<uint8_t> FData;  // the procedure's code
  uint32_t FLength = 0;
  uint32_t FExportNameHash = 0;
  tbtString FExportDecl;
  tbtString FExportName;
};

// Calls a host procedure: (executor, procedure record, global variables, value stack).
using TPSProcPtr = bool (*)(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack);
struct TProcRec;
using TPSFreeProc = void (*)(TPSExec* Caller, TProcRec* p);

class TPSExternalProcRec : public TPSProcRec {
 public:
  using TPSProcRec::TPSProcRec;

  tbtString FName;
  tbtString FDecl;
  TPSProcPtr FProcPtr = nullptr;
  void* FExt1 = nullptr;
  void* FExt2 = nullptr;
};

// Host-procedure table entry.
struct TProcRec {
  tbtString Name;  // upper case, at most 255 bytes
  uint32_t Hash = 0;
  TPSProcPtr ProcPtr = nullptr;
  TPSFreeProc FreeProc = nullptr;
  void* Ext1 = nullptr;
  void* Ext2 = nullptr;
};

// Binds an external procedure without a name (by its declaration prefix).
using TPSOnSpecialProcImport = bool (*)(TPSExec* Sender, TPSExternalProcRec* p, void* Tag);
struct TSpecialProc {
  TPSOnSpecialProcImport P = nullptr;
  uint32_t namehash = 0;
  tbtString Name;
  void* tag = nullptr;
};

struct TPSExportedVar {
  tbtString FName;
  uint32_t FNameHash = 0;
};

// ---------------------------------------------------------------------------------------
// Run-time errors

enum TPSError : uint8_t {
  ErNoError = 0,
  erCannotImport = 1,
  erInvalidType = 2,
  ErInternalError = 3,
  erInvalidHeader = 4,
  erInvalidOpcode = 5,
  erInvalidOpcodeParameter = 6,
  erNoMainProc = 7,
  erOutOfGlobalVarsRange = 8,
  erOutOfProcRange = 9,
  ErOutOfRange = 10,
  erOutOfStackRange = 11,
  ErTypeMismatch = 12,
  erUnexpectedEof = 13,
  erVersionError = 14,
  ErDivideByZero = 15,
  ErMathError = 16,
  erCouldNotCallProc = 17,
  erOutofRecordRange = 18,
  erOutOfMemory = 19,
  erException = 20,
  erNullPointerException = 21,
  erNullVariantError = 22,
  erInterfaceNotSupported = 23,
  erCustomError = 24,
};
constexpr TPSError ENoError = ErNoError;

tbtString PSErrorToString(TPSError code, const tbtString& Param);
inline tbtString TIFErrorToString(TPSError code, const tbtString& Param) { return PSErrorToString(code, Param); }

// The exception the engine raises to the host for a run-time error; host procedures may raise
// it to report a script-level error at a chosen place. The message is 8-bit engine text.
class EPSException : public std::runtime_error {
 public:
  EPSException(const tbtString& Message, TPSExec* Exec, uint32_t ProcNo, uint32_t ProcPos)
      : std::runtime_error(Message), FProcNo(ProcNo), FProcPos(ProcPos), FExec(Exec) {}
  uint32_t ProcNo() const { return FProcNo; }
  uint32_t ProcPos() const { return FProcPos; }
  TPSExec* Exec() const { return FExec; }

  uint32_t FProcNo;
  uint32_t FProcPos;
  TPSExec* FExec;
};

// Arithmetic faults raised by engine and host code; recorded as ErDivideByZero / ErMathError.
class EPSDivByZero : public std::runtime_error {
 public:
  EPSDivByZero() : std::runtime_error("Division by zero") {}
  using std::runtime_error::runtime_error;
};
class EPSMathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TPSOnException = std::function<void(TPSExec* Sender, TPSError ExError, const tbtString& ExParam,
                                          std::exception_ptr ExObject, uint32_t ProcNo, uint32_t Position)>;
using TPSOnLineEvent = std::function<void(TPSExec* Sender)>;

enum TPSStatus : uint8_t { isNotLoaded = 0, isLoaded = 1, isRunning = 2, isPaused = 3 };

// ---------------------------------------------------------------------------------------
// The executor

// Attached resource: released with the executor's data.
using TPSResourceFreeProc = void (*)(TPSExec* Sender, void* P);

// Bound of the executor's value stack: a script that recurses or pushes without end stops
// with erOutOfStackRange when its stack would grow beyond it.
constexpr size_t PSValueStackBound = size_t{64} << 20;  // 64 MiB
// Bound of runs nested through RunProc (each takes room on the machine's own stack).
constexpr uint32_t PSMaxNestedRuns = 256;

// One active try block (cm_puexh .. cm_poexh).
struct TPSExceptionHandler {
  TPSInternalProcRec* CurrProc = nullptr;  // null: the barrier of a host-started call
  uint32_t BasePtr = InvalidVal;
  uint32_t StackSize = 0;
  uint32_t FinallyOffset = InvalidVal;
  uint32_t ExceptOffset = InvalidVal;  // 0xFFFFFFFE while the except part runs
  uint32_t Finally2Offset = InvalidVal;
  uint32_t EndOfBlock = InvalidVal;
  // Where a return (Cm_R) resumes once this handler's finally part has run.
  uint32_t ExitPoint = InvalidVal;
  TPSError ExceptionData = ErNoError;
  std::exception_ptr ExceptionObject;
  tbtString ExceptionParam;
  // Where the caught error occurred (RaiseLastException raises it again there).
  uint32_t ExceptionProcNo = InvalidVal;
  uint32_t ExceptionPos = InvalidVal;
};

struct TPSNativeEntry;

class TPSExec {
 public:
  TPSExec();
  virtual ~TPSExec();
  TPSExec(const TPSExec&) = delete;
  TPSExec& operator=(const TPSExec&) = delete;

  // --- virtual operations
  // Called before every instruction; the base version calls FOnRunLine.
  virtual void RunLine();
  // Binds one external procedure of a module being loaded to a host procedure.
  virtual bool ImportProc(const tbtString& Name, TPSExternalProcRec* proc);
  // Writes the error record; for a real error hands over to the try-handler unwinding.
  virtual void ExceptionProc(uint32_t proc, uint32_t Position, TPSError Ex, const tbtString& s,
                             std::exception_ptr NewObject);
  virtual bool LoadData(const tbtString& s);
  // Discards everything loaded; registered host procedures stay.
  virtual void Clear();
  virtual void Cleanup();
  virtual void Stop();

  // --- module tables
  uint32_t GetProc(std::string_view Name) const;
  uint32_t GetType(std::string_view Name) const;
  uint32_t GetVar(std::string_view Name) const;
  void* GetVar2(std::string_view Name) const { return GetVarNo(GetVar(Name)); }
  TPSProcRec* GetProcNo(uint32_t n) const { return n < FProcs.size() ? FProcs[n].get() : nullptr; }
  TPSTypeRec* GetTypeNo(uint32_t n) const { return n < FTypes.size() ? FTypes[n].get() : nullptr; }
  // Global variable item n (type reference, then the value); null when out of range.
  void* GetVarNo(uint32_t n) const { return FGlobalVars.GetItem(n); }
  uint32_t GetProcCount() const { return static_cast<uint32_t>(FProcs.size()); }
  uint32_t GetTypeCount() const { return static_cast<uint32_t>(FTypes.size()); }
  uint32_t GetVarCount() const { return FGlobalVars.Count(); }
  TPSTypeRec* FindType2(uint8_t BaseType) const;
  TPSTypeRec* FindType(uint32_t StartAt, uint8_t BaseType, uint32_t& Index) const;
  TPSStatus Status() const { return FStatus; }
  uint32_t MainProcNo() const { return FMainProc; }

  // --- attributes
  void RegisterAttributeType(TPSAttributeUseProc UseProc, const tbtString& TypeName);

  // --- host-procedure table
  TProcRec* RegisterFunctionName(std::string_view Name, TPSProcPtr ProcPtr, void* Ext1, void* Ext2);
  void ClearFunctionList();
  void AddSpecialProcImport(const tbtString& FName, TPSOnSpecialProcImport P, void* Tag);
  void* FindSpecialProcImport(TPSOnSpecialProcImport P) const;
  void ClearspecialProcImports();
  uint32_t RegisteredProcCount() const { return static_cast<uint32_t>(FRegProcs.size()); }
  TProcRec* RegisteredProc(uint32_t i) const { return i < FRegProcs.size() ? FRegProcs[i].get() : nullptr; }

  // --- errors
  void CMD_Err(TPSError EC) { CMD_Err3(EC, tbtString(), nullptr); }
  void CMD_Err2(TPSError EC, const tbtString& Param) { CMD_Err3(EC, Param, nullptr); }
  void CMD_Err3(TPSError EC, const tbtString& Param, std::exception_ptr ExObject);
  // Records an exception that escaped a host call, assignment or arithmetic as a run-time
  // error (EPSException at its own place, division by zero, math faults, anything else).
  void ExceptionToError(std::exception_ptr e);
  // Raises the pending error as a host exception; nothing when no error is pending.
  void RaiseCurrentException();
  TPSError LastEx() const;
  tbtString LastExParam() const;
  uint32_t LastExProc() const;
  uint32_t LastExPos() const;
  std::exception_ptr LastExObject() const;

  // The index of the running procedure, InvalidVal when none.
  uint32_t CurrentProcNo() const;

  // --- error record
  TPSError ExEx = ErNoError;
  tbtString ExParam;
  uint32_t ExProc = InvalidVal;
  uint32_t ExPos = InvalidVal;
  std::exception_ptr ExObject;
  // Errors recorded so far; a host call compares it to tell whether the call recorded one.
  uint64_t FErrorCount = 0;

  TPSOnException FOnException;
  TPSOnLineEvent FOnRunLine;

  // --- source tracking (the debug executor): RunLine runs before an instruction when
  // FRunLineAlways is set, when FOnRunLine is set, when the procedure differs from
  // FLineProc, or at an offset whose entry in FLineMarks is not 0; elsewhere it would have
  // nothing to do and is skipped.
  bool FRunLineAlways = true;
  const TPSInternalProcRec* FLineProc = nullptr;
  const uint32_t* FLineMarks = nullptr;
  uint32_t FLineMarksLength = 0;

  // --- periodic poll while running
  // Called after every FPollInterval jumps and calls of a run (the only ways a script runs on
  // and on; never when unassigned), so a host can process its events, and with them a stop
  // request (Stop), also while a script loops without calling any host function. The run
  // ends after the poll when the poll stopped it; an exception from the poll becomes a
  // run-time error.
  TPSOnLineEvent FOnPoll;
  uint32_t FPollInterval = 4096;

  // --- executor's own type records
  TPSTypeRec* ReturnAddressType() const { return FReturnAddressType.get(); }
  TPSTypeRec* VariantType() const { return FVariantType.get(); }
  TPSTypeRec_Array* VariantArrayType() const { return FVariantArrayType.get(); }

  // --- run state (driven by the instruction loop)
  TPSStatus FStatus = isNotLoaded;
  uint32_t FMainProc = InvalidVal;
  TPSInternalProcRec* FCurrProc = nullptr;
  const uint8_t* FData = nullptr;
  uint32_t FDataLength = 0;
  uint32_t FCurrentPosition = 0;
  uint32_t FCurrStackBase = InvalidVal;
  bool FJumpFlag = false;
  bool FCallCleanup = false;
  TPSStack FStack;
  TPSStack FTempVars;
  TPSStack FGlobalVars;

  std::vector<std::unique_ptr<TPSTypeRec>> FTypes;
  std::vector<std::unique_ptr<TPSProcRec>> FProcs;
  std::vector<TPSExportedVar> FExportedVars;
  // Nested so that it never meets the compiler's attribute type of the same name.
  struct TPSAttributeType {
    TPSAttributeUseProc FUseProc = nullptr;
    tbtString FTypeName;
    uint32_t FTypeNameHash = 0;
  };
  std::vector<std::unique_ptr<TPSAttributeType>> FAttributeTypes;
  std::vector<std::unique_ptr<TProcRec>> FRegProcs;
  std::vector<std::unique_ptr<TSpecialProc>> FSpecialProcList;

  // --- operators and assignment (the instructions hand their decoded operands here)
  bool SetVariantValue(void* dest, const void* src, TPSTypeRec* desttype, TPSTypeRec* srctype);
  bool DoCalc(void* left, const void* right, TPSTypeRec* leftType, TPSTypeRec* rightType, uint8_t CalcType);
  bool DoBooleanCalc(const void* left, const void* right, void* into, TPSTypeRec* leftType, TPSTypeRec* rightType,
                     TPSTypeRec* intoType, uint8_t Cmd);
  bool DoMinus(void* p, TPSTypeRec* aType);
  bool DoBooleanNot(void* p, TPSTypeRec* aType);
  bool DoIntegerNot(void* p, TPSTypeRec* aType);

  // --- run control
  // Runs the main procedure from the start (isLoaded) or resumes (isPaused); true when the
  // run ended without a recorded error.
  bool RunScript();
  void Pause();
  bool ReadData(void* Dest, uint32_t Len);
  bool ReadLong(uint32_t& value);
  // Decodes one instruction operand at the current position (see the executor loop).
  bool ReadVariable(TPSResultData& dest, bool UsePointer);
  void AddResource(TPSResourceFreeProc FreeProc, void* P);
  void DeleteResource(void* P);
  void* FindProcResource(TPSResourceFreeProc FreeProc) const;
  void* FindProcResource2(TPSResourceFreeProc FreeProc, uint32_t& StartAt) const;
  bool IsValidResource(TPSResourceFreeProc FreeProc, void* P) const;

  // --- try handlers and host-started calls
  // Calls procedure ProcNo; Params holds heap values, the last parameter first, then the
  // result holder when the procedure has a result.
  bool RunProc(const std::vector<TPSVariant*>& Params, uint32_t ProcNo);
  // The same with Variants (first parameter first); raise std::runtime_error on misuse and
  // the pending run-time error (RaiseCurrentException) when the call fails.
  void RunProcP(const std::vector<PSVariant>& Params, PSVariant& Result, uint32_t ProcNo);
  void RunProcPVar(std::vector<PSVariant>& Params, PSVariant& Result, uint32_t ProcNo);
  void RunProcPN(const std::vector<PSVariant>& Params, PSVariant& Result, std::string_view ProcName);
  // A host-callable function that runs a script procedure (see uPSRuntimeBridge.h); an
  // empty function when ProcName names no procedure.
  template <typename Sig>
  std::function<Sig> GetProcAsMethod(uint32_t ProcNo);
  template <typename Sig>
  std::function<Sig> GetProcAsMethodN(std::string_view ProcName);

  std::vector<std::unique_ptr<TPSExceptionHandler>> FExceptionStack;
  std::vector<std::pair<TPSResourceFreeProc, void*>> FResources;

  // --- fast path (fastpath.h): translated code of the loaded module, made on first run and
  // dropped by Clear. Off: every instruction goes through the reference loop (for comparing).
  bool FUseFastPath = psfast::DefaultEnabled();
  std::shared_ptr<psfast::Runner> FFastPath;

  // --- host function bridge (templates in uPSRuntimeBridge.h)
  // Registers a native C++ function (or an object's member function) under Name; nothing is
  // registered (null result) for a convention outside cdRegister..cdSafeCall.
  template <typename F>
  TProcRec* RegisterNativeFunction(F Entry, std::string_view Name, TPSCallingConvention cc = cdRegister);
  template <typename C, typename F>
  TProcRec* RegisterNativeMethod(C* Self, F Entry, TPSCallingConvention cc, std::string_view Name);
  // Registers a thunk with the convention's handler; keeps one copy of each distinct entry.
  TProcRec* RegisterNativeEntry(const TPSNativeEntry& Entry, void* Self, TPSCallingConvention cc, std::string_view Name);
  // The registered entry equal to Code, null when Code is not one (host-method values).
  const TPSNativeEntry* FindNativeEntry(const void* Code) const;

 protected:
  // Registers the built-in run-time procedures; called on creation and by ClearFunctionList.
  void RegisterStandardProcs();
  // Hands a recorded error to the innermost try handler that can take it; false when none
  // did (the executor then pauses).
  bool UnwindToHandler();

 private:
  class Loader;
  friend class Loader;
  void ReleaseRegProcs();

  std::unique_ptr<TPSTypeRec> FReturnAddressType;
  std::unique_ptr<TPSTypeRec> FVariantType;
  std::unique_ptr<TPSTypeRec_Array> FVariantArrayType;

  // The executor side of the loop, calls and try handlers.
  void RunLoop(TPSStatus entryStatus);
  bool CallProc(TPSProcRec* proc);
  bool CallHost(TPSExternalProcRec* proc);
  void EnterProc(TPSInternalProcRec* proc, uint32_t position);
  void PopTo(uint32_t count);
  void PopTempsTo(uint32_t count);
  bool CallHostMethod(void* Self, const void* Code, const tbtString& ParamInfo);
  void* ResolveAddress(uint32_t address, TPSResultData& d);
  // Records the error of a pointer that cannot be followed (stale: erCustomError).
  void PointerError(TPSError e);
  // The anchor of an operand's memory, made on first use for a stack item; null when untracked.
  PSAnchor* OriginOf(const TPSResultData& d);
  bool ReadConstant(TPSResultData& dest, uint32_t typeNo);
  bool ReadElement(TPSResultData& dest, uint8_t kind, uint32_t base, bool UsePointer);
  bool DoReturn(TPSStatus entryStatus);
  bool DoPushExceptionHandler();
  bool DoPopExceptionHandler();
  void DiscardHandlers();
  void ReleaseResources();
  const char* PCharText(std::string_view s);
  TPSTypeRec* PointerType();

  std::set<std::string, std::less<>> FPCharTexts;  // texts that btPChar values point at
  std::vector<std::unique_ptr<TPSNativeEntry>> FNativeEntries;
  std::unique_ptr<TPSTypeRec> FOwnPointerType;
  uint32_t FRunDepth = 0;  // nested runs started by RunProc
};

// ---------------------------------------------------------------------------------------
// Value copying, dynamic arrays and the conversion to Variant

// Copies Len consecutive values of aType (reference counts adjusted, owned data duplicated).
bool CopyArrayContents(void* dest, const void* src, uint32_t Len, const TPSTypeRec* aType);
bool CopyRecordContents(void* dest, const void* src, const TPSTypeRec_Record* aType);
// arr is the address of a dynamic-array variable; raise "Invalid array" for another kind.
int32_t PSDynArrayGetLength(const void* arr, const TPSTypeRec* aType);
void PSDynArraySetLength(void* arr, const TPSTypeRec* aType, int32_t NewLength);
bool IntPIFVariantToVariant(const void* p, const TPSTypeRec* aType, PSVariant& out);
bool PIFVariantToVariant(TPSVariant* v, PSVariant& out);
bool VariantToPIFVariant(TPSExec* exec, const PSVariant& v, TPSVariant* dest);
bool CreateArrayFromVariant(TPSExec* exec, void* dest, const PSVariant& v, TPSTypeRec* desttype);

// Variant operations with the operator codes of CM_CA (0..9); raise on impossible operands.
void PSVariantCalc(PSVariant& l, const PSVariant& r, uint8_t op);
// -1, 0 or 1, or 2 when the values are unordered (NaN).
int PSVariantCompare(const PSVariant& l, const PSVariant& r);
void PSVariantNeg(PSVariant& v);
void PSVariantNot(PSVariant& v);

#include "uPSRuntimeBridge.h"

