// Type records, value sizes, value lifetime, heap values and the value stack.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

#include "uPSRuntime.h"

// ---------------------------------------------------------------------------------------
// Sizes

uint32_t PSBaseTypeSize(uint8_t baseType) {
  switch (baseType) {
    case btReturnAddress: return sizeof(TBTReturnAddress);
    // Numbers and characters take in memory the bytes of their encoded form.
    case btU8: case btS8: case btChar: case btU16: case btS16: case btWideChar: case btU32: case btS32:
    case btSingle: case btDouble: case btS64: case btCurrency: case btExtended:
      return PSEncodedSize(baseType);
    // Kinds that hold a reference (strings, dynamic arrays, PChar, classes, interfaces) take
    // PSRefSize, the width of the handle in the slot, not of the data behind it.
    case btString: case btArray: case btPChar: case btWideString: case btClass: case btInterface:
    case btUnicodeString:
      return PSRefSize;
    case btPointer: return sizeof(TPSPointerRec);
    case btProcPtr: return sizeof(TPSProcPtrRec);
    case btVariant: return sizeof(TVarData);
    default: return 0;  // records, static arrays and sets size themselves; 15, 27: no value
  }
}

// True for kinds whose slot owns something FinalizeVariant must release. Records and static arrays
// are listed as kinds, but whether a given such type needs it depends on its parts, which their
// CalcSize overrides decide.
bool PSNeedFinalization(uint8_t baseType) {
  switch (baseType) {
    case btString: case btRecord: case btArray: case btPointer: case btVariant: case btWideString:
    case btStaticArray: case btInterface: case btUnicodeString: case btPChar:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------
// Strings and dynamic array blocks

namespace psstr {
// Allocates a header, chars character units and one more unit for the terminator, with a count of
// 1 and capacity equal to length. The limit test divides instead of multiplying, so the byte count
// cannot overflow and Length and Capacity stay inside int32. Only the terminator is zeroed; the
// caller fills the characters.
void* Alloc(size_t chars, size_t charSize) {
  if (chars > 0x7FFFFFF0u / charSize) throw std::length_error("String too long");
  void* p = std::malloc(sizeof(PSStrHeader) + (chars + 1) * charSize);
  if (!p) throw std::bad_alloc();
  auto* h = static_cast<PSStrHeader*>(p);
  h->RefCount = 1;
  h->Length = static_cast<int32_t>(chars);
  h->Capacity = static_cast<int32_t>(chars);
  std::memset(static_cast<uint8_t*>(p) + sizeof(PSStrHeader) + chars * charSize, 0, charSize);
  return p;
}
void Free(void* header) { std::free(header); }
// Grows the block so it can hold chars units and returns the header, which may have moved; the
// caller must use the result. Growth at least doubles the capacity, capped by the limit: capacity
// 10 and chars 11 give max(11, 20) = 20. On realloc failure the old block is untouched and
// bad_alloc is thrown. Length is not changed here.
void* Reserve(void* header, size_t chars, size_t charSize) {
  auto* h = static_cast<PSStrHeader*>(header);
  if (chars <= static_cast<size_t>(h->Capacity)) return h;
  constexpr size_t most = 0x7FFFFFF0u;
  if (chars > most / charSize) throw std::length_error("String too long");
  const size_t cap = std::min(std::max(chars, size_t(h->Capacity) * 2), most / charSize);
  void* p = std::realloc(h, sizeof(PSStrHeader) + (cap + 1) * charSize);
  if (!p) throw std::bad_alloc();
  h = static_cast<PSStrHeader*>(p);
  h->Capacity = static_cast<int32_t>(cap);
  return h;
}
// Shrinks only when fewer than a quarter of the capacity would be used and the capacity is at
// least 64: capacity 100 and chars 20 give 25 > 20, so it shrinks to 20, while chars 25 keeps 100.
// Either way the returned header is the one to keep.
void* Fit(void* header, size_t chars, size_t charSize) {
  auto* h = static_cast<PSStrHeader*>(header);
  if (static_cast<size_t>(h->Capacity) / 4 <= chars || h->Capacity < 64) return h;
  void* p = std::realloc(h, sizeof(PSStrHeader) + (chars + 1) * charSize);
  if (!p) return h;  // the larger block still serves
  h = static_cast<PSStrHeader*>(p);
  h->Capacity = static_cast<int32_t>(chars);
  return h;
}
}  // namespace psstr

// PChar texts: a count in front of the characters; the set tells the executor's texts from
// any other memory a PChar may point at. Executors on other threads share the set.
namespace pspchar {
namespace {
// The set of live text addresses, with the mutex that every lookup or change of the set and of the
// counts takes.
struct Registry {
  std::mutex lock;
  std::unordered_set<const char*> texts;
};
Registry& Texts() {
  static Registry* r = new Registry;  // outlives every executor, also at exit
  return *r;
}
// The reference count sits in the eight bytes just before the first character, so this is only
// valid for pointers made by New.
int64_t& CountOf(const char* p) { return *reinterpret_cast<int64_t*>(const_cast<char*>(p) - sizeof(int64_t)); }
}  // namespace

// Makes a counted, zero-terminated copy of s with count 1 and registers it; the count is written
// before the text enters the set. If the insert throws, the block is freed and the exception
// passes on, so nothing leaks.
const char* New(std::string_view s) {
  if (s.size() > PSMaxValueSize) throw std::length_error("String too long");
  auto* block = static_cast<char*>(std::malloc(sizeof(int64_t) + s.size() + 1));
  if (!block) throw std::bad_alloc();
  char* text = block + sizeof(int64_t);
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
  CountOf(text) = 1;
  Registry& r = Texts();
  std::lock_guard<std::mutex> g(r.lock);
  try {
    r.texts.insert(text);
  } catch (...) {
    std::free(block);
    throw;
  }
  return text;
}

// Null and pointers not in the set are ignored, so a PChar pointing at other memory can be passed
// here without effect. The count changes under the lock because executors on other threads share
// it.
void AddRef(const char* p) {
  if (!p) return;
  Registry& r = Texts();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.texts.count(p)) ++CountOf(p);
}

// Drops one reference; at zero the text leaves the set and its whole block, count included, is
// freed. Memory that was never registered is never freed here.
void Release(const char* p) {
  if (!p) return;
  Registry& r = Texts();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.texts.find(p);
  if (it == r.texts.end() || --CountOf(p) > 0) return;
  r.texts.erase(it);
  std::free(const_cast<char*>(p) - sizeof(int64_t));
}

// Returns how many counted texts are still registered, read under the lock.
size_t LiveTexts() {
  Registry& r = Texts();
  std::lock_guard<std::mutex> g(r.lock);
  return r.texts.size();
}
}  // namespace pspchar

// A block: its capacity in elements (in a 16-byte word, so that the elements keep malloc's
// alignment), the anchor of its elements' liveness, the header, then the elements.
constexpr size_t kCapacityWord = 16;
// The element pointer handed out is kBlockFront bytes past the start of the malloc'd block;
// BlockOf walks back to that start.
constexpr size_t kBlockFront = kCapacityWord + sizeof(PSAnchor*) + PSDynArrayHeaderSize;

namespace {
uint8_t* BlockOf(void* data) { return static_cast<uint8_t*>(data) - kBlockFront; }
}  // namespace

// A length of zero or less gives null, which stands for the empty array. The byte count is checked
// in 64 bits before anything is allocated. The anchor is made first, so if calloc fails the
// unique_ptr frees it; calloc also zeroes the elements, the fresh value of every kind. The
// capacity word starts equal to the length.
void* PSDynArrayAlloc(uint32_t elementSize, int32_t length) {
  if (length <= 0) return nullptr;
  const uint64_t bytes = uint64_t{elementSize} * static_cast<uint64_t>(length);
  if (bytes > PSMaxValueSize) throw std::length_error("Array too large");
  auto anchor = std::make_unique<PSAnchor>();
  auto* block = static_cast<uint8_t*>(std::calloc(1, kBlockFront + bytes));
  if (!block) throw std::bad_alloc();
  PSWrite<int64_t>(block, length);
  PSWrite(block + kCapacityWord, anchor.release());
  auto* h = reinterpret_cast<TPSDynArrayHeader*>(block + kCapacityWord + sizeof(PSAnchor*));
  h->RefCount = 1;
  h->Length = length;
  return block + kBlockFront;
}

// Sets the length, keeping the first min(old, length) elements, and returns the element pointer,
// which may have moved. A length of zero or less frees the array and returns null; a null array is
// allocated fresh.
void* PSDynArrayResize(void* data, uint32_t elementSize, int32_t length) {
  if (length <= 0) {
    PSDynArrayFree(data);
    return nullptr;
  }
  if (!data) return PSDynArrayAlloc(elementSize, length);
  const int32_t old = PSDynArrayHeader(data)->Length;
  if (length == old) return data;
  const int64_t capacity = PSRead<int64_t>(BlockOf(data));
  // The room the block keeps: at least twice the old capacity when it must grow; down to the
  // length when at most a quarter of it would be used.
  int64_t room = capacity;
  // With capacity 10: length 11 grows room to max(11, 20) = 20; length 2 is at most 10 / 4 = 2, so
  // room shrinks to 2; length 5 keeps 10. Growth is capped at the element count PSMaxValueSize
  // allows.
  if (length > capacity) {
    const uint64_t bytes = uint64_t{elementSize} * static_cast<uint64_t>(length);
    if (bytes > PSMaxValueSize) throw std::length_error("Array too large");
    room = std::max<int64_t>(length, capacity * 2);
    if (elementSize) room = std::min<int64_t>(room, static_cast<int64_t>(PSMaxValueSize / elementSize));
  } else if (length <= capacity / 4) {
    room = length;
  }
  // A pointer to an element is stale from now on, as when the block was replaced: its
  // element may have moved or gone.
  PSAnchor* anchor = PSDynArrayAnchor(data);
  // The new anchor is made before anything changes, so a failure here leaves the array as it was.
  // It is needed only when something besides the array holds the old one (Refs above 1); otherwise
  // the old anchor stays in place.
  auto fresh = anchor->Refs > 1 ? std::make_unique<PSAnchor>() : nullptr;
  uint8_t* block = BlockOf(data);
  if (room != capacity) {
    void* p = std::realloc(block, kBlockFront + size_t{elementSize} * static_cast<size_t>(room));
    // A failed shrink is harmless: the larger block stays with its old capacity word. Only a
    // failed growth throws, and then the array is unchanged.
    if (!p && room > capacity) throw std::bad_alloc();
    if (p) {
      block = static_cast<uint8_t*>(p);
      PSWrite<int64_t>(block, room);
    }
    data = block + kBlockFront;
  }
  if (fresh) {
    // The fresh anchor replaces the old one in the block, and the old one goes to PSAnchorKill.
    PSWrite(block + kCapacityWord, fresh.release());
    PSAnchorKill(anchor);
  }
  // realloc does not zero, so elements past the old length are zeroed to read as fresh values.
  if (length > old) std::memset(static_cast<uint8_t*>(data) + size_t{elementSize} * old, 0, size_t{elementSize} * (length - old));
  PSDynArrayHeader(data)->Length = length;
  return data;
}

// Null is accepted. The anchor goes to PSAnchorKill, then the whole block is freed from its true
// start, not from the element pointer.
void PSDynArrayFree(void* data) {
  if (!data) return;
  PSAnchorKill(PSDynArrayAnchor(data));
  std::free(BlockOf(data));
}

// ---------------------------------------------------------------------------------------
// Type records

TPSTypeRec::TPSTypeRec(TPSExec* Owner, uint8_t BaseType)
    : FBaseType(BaseType), FAttributes(std::make_unique<TPSRuntimeAttributes>(Owner)) {}

TPSTypeRec::~TPSTypeRec() = default;

// Base kinds take their size from PSBaseTypeSize. Records and static arrays are kept out of
// finalization here because whether they need it depends on their parts, which the overrides below
// compute.
void TPSTypeRec::CalcSize() {
  FRealSize = PSBaseTypeSize(FBaseType);
  FDepth = 0;
  FNeedsFinal = PSNeedFinalization(FBaseType) && FBaseType != btRecord && FBaseType != btStaticArray;
}

// Fields are laid out back to back with no padding, each offset the sum of the sizes before it:
// fields of 4, 8 and 1 bytes get offsets 0, 4 and 12 and a size of 13. The record needs
// finalization when any field does, and its depth is one more than its deepest field. Field types
// must have run CalcSize first, since their RealSize and FDepth are read.
void TPSTypeRec_Record::CalcSize() {
  FRealFieldOffsets.clear();
  uint32_t offset = 0;
  FNeedsFinal = false;
  FDepth = 1;
  for (TPSTypeRec* f : FFieldTypes) {
    FRealFieldOffsets.push_back(offset);
    offset += f->RealSize();
    FNeedsFinal = FNeedsFinal || f->NeedsFinal();
    FDepth = std::max(FDepth, f->FDepth + 1);
  }
  FRealSize = offset;
}

// A dynamic array is a single reference in its slot and always needs finalization, whatever its
// element type; with no element type its depth is 1.
void TPSTypeRec_Array::CalcSize() {
  FRealSize = PSRefSize;
  FNeedsFinal = true;
  FDepth = FArrayType ? FArrayType->FDepth + 1 : 1;
}

// Elements are packed: three elements of 8 bytes give 24. An array of size zero needs no
// finalization even when its element type does.
void TPSTypeRec_StaticArray::CalcSize() {
  FRealSize = FArrayType->RealSize() * static_cast<uint32_t>(FSize);
  FNeedsFinal = FRealSize > 0 && FArrayType->NeedsFinal();
  FDepth = FArrayType->FDepth + 1;
}

// A set's size is its stored byte count; sets hold no references.
void TPSTypeRec_Set::CalcSize() {
  FRealSize = FByteSize;
  FNeedsFinal = false;
}

void TPSTypeRec_ProcPtr::CalcSize() {
  FRealSize = sizeof(TPSProcPtrRec);
  FNeedsFinal = false;
}

// ---------------------------------------------------------------------------------------
// Value lifetime

void InitializeVariant(void* p, const TPSTypeRec* aType) {
  // Return addresses, resource pointers, notification variants and base kinds numbered above
  // btUnicodeString are left as they are; every other kind is zeroed over its full RealSize.
  const uint8_t bt = aType->FBaseType;
  if (bt == btReturnAddress || bt == btResourcePointer || bt == btNotificationVariant || bt > btUnicodeString)
    return;
  // Zero is the fresh value of every kind: numbers, null references, empty variants,
  // empty sets, and records and arrays made of them.
  std::memset(p, 0, aType->RealSize());
}

// Drops the slot's reference to a dynamic array. A block with a negative reference count is left
// alone and the slot still points at it. Otherwise the slot is cleared before the count drops, and
// the last reference finalizes each element, when the element type needs it, before the block is
// freed.
static void ReleaseDynArray(void* p, const TPSTypeRec* aType) {
  void* data = PSRead<void*>(p);
  if (!data) return;
  TPSDynArrayHeader* h = PSDynArrayHeader(data);
  if (h->RefCount < 0) return;
  PSWrite<void*>(p, nullptr);
  if (--h->RefCount > 0) return;
  const TPSTypeRec* el = static_cast<const TPSTypeRec_Array*>(aType)->FArrayType;
  if (el->NeedsFinal()) {
    auto* e = static_cast<uint8_t*>(data);
    for (int32_t i = 0; i < h->Length; ++i) FinalizeVariant(e + size_t(i) * el->RealSize(), el);
  }
  PSDynArrayFree(data);
}

// Releases what the slot at p owns, according to aType's base kind. Kinds that own nothing fall to
// the default and are left untouched.
void FinalizeVariant(void* p, const TPSTypeRec* aType) {
  switch (aType->FBaseType) {
    case btString: PSAnsiString::Clear(p); break;
    case btUnicodeString: PSUnicodeString::Clear(p); break;
    case btWideString: PSWideString::Clear(p); break;
    case btInterface: {
      // The slot is cleared before Release, so code run by Release never finds the dying reference
      // in it.
      auto* i = PSRead<IPSInterface*>(p);
      PSWrite<IPSInterface*>(p, nullptr);
      if (i) i->Release();
      break;
    }
    case btVariant:
      try {
        PSVariant::Clear(p);
      } catch (...) {
        // A variant that cannot be cleared is dropped as it is.
      }
      break;
    case btPointer: {
      auto* r = static_cast<TPSPointerRec*>(p);
      // The anchor is detached first. An owned target (FreeIt) is destroyed with its type and the
      // anchor killed; a borrowed target only gives up this record's anchor reference.
      PSAnchor* anchor = r->Anchor;
      r->Anchor = nullptr;
      if (r->FreeIt) {
        // The owned copy goes, and with it whatever still points into it.
        DestroyHeapVariant2(r->DataDest, r->DestType);
        r->FreeIt = 0;
        PSAnchorKill(anchor);
      } else {
        PSAnchorRelease(anchor);
      }
      r->DataDest = nullptr;
      break;
    }
    case btArray: ReleaseDynArray(p, aType); break;
    case btPChar: pspchar::Store(p, nullptr); break;
    case btRecord: {
      if (!aType->NeedsFinal()) break;
      auto* rec = static_cast<const TPSTypeRec_Record*>(aType);
      for (size_t i = 0; i < rec->FFieldTypes.size(); ++i)
        if (rec->FFieldTypes[i]->NeedsFinal())
          FinalizeVariant(static_cast<uint8_t*>(p) + rec->FRealFieldOffsets[i], rec->FFieldTypes[i]);
      break;
    }
    case btStaticArray: {
      if (!aType->NeedsFinal()) break;
      auto* arr = static_cast<const TPSTypeRec_StaticArray*>(aType);
      const uint32_t size = arr->FArrayType->RealSize();
      for (int32_t i = 0; i < arr->FSize; ++i) FinalizeVariant(static_cast<uint8_t*>(p) + size_t(i) * size, arr->FArrayType);
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Heap values

TPSVariant* CreateHeapVariant(TPSTypeRec* aType) {
  // One block holds the type pointer followed by the value, so the value gets RealSize bytes after
  // the pointer. The value starts as its fresh value.
  void* block = std::malloc(sizeof(TPSTypeRec*) + aType->RealSize());
  if (!block) throw std::bad_alloc();
  auto* v = static_cast<TPSVariant*>(block);
  v->FType = aType;
  InitializeVariant(v->Value(), aType);
  return v;
}

// Null is ignored. The value is finalized when its type needs it, then the single block is freed.
void DestroyHeapVariant(TPSVariant* v) {
  if (!v) return;
  if (v->FType->NeedsFinal()) FinalizeVariant(v->Value(), v->FType);
  std::free(v);
}

void FreePSVariantList(std::vector<TPSVariant*>& list) {
  // Destroys from the last entry to the first, then empties the list.
  for (size_t i = list.size(); i-- > 0;) DestroyHeapVariant(list[i]);
  list.clear();
}

void* CreateHeapVariant2(const TPSTypeRec* aType) {
  // At least one byte is asked for, so a zero-size type never makes a malloc(0) that may return
  // null and be taken for failure.
  void* p = std::malloc(std::max<uint32_t>(aType->RealSize(), 1));
  if (!p) throw std::bad_alloc();
  InitializeVariant(p, aType);
  return p;
}

void DestroyHeapVariant2(void* p, const TPSTypeRec* aType) {
  if (!p) return;
  // A null type frees the memory without finalizing anything in it.
  if (aType && aType->NeedsFinal()) FinalizeVariant(p, aType);
  std::free(p);
}

// Points a pointer slot at Data of type aType without taking ownership; a ref that is not of
// pointer type is ignored. The old target is released first. Afterwards FreeIt is 0 and no anchor
// is held, so a later finalization does not free Data.
void VNSetPointerTo(const TPSVariantIFC& ref, void* Data, TPSTypeRec* aType) {
  if (!ref.aType || ref.aType->FBaseType != btPointer) return;
  auto* r = static_cast<TPSPointerRec*>(ref.Dta);
  // An owned copy is released whatever the new target's type, so it never leaks.
  if (r->FreeIt) {
    DestroyHeapVariant2(r->DataDest, r->DestType);
    PSAnchorKill(r->Anchor);
  } else {
    PSAnchorRelease(r->Anchor);
  }
  r->DataDest = Data;
  r->DestType = aType;
  r->FreeIt = 0;
  r->Anchor = nullptr;
}

// ---------------------------------------------------------------------------------------
// TPSStack

namespace {
constexpr size_t kFirstChunk = 4096;
constexpr size_t kLargestGrowth = size_t{1} << 20;
// Rounds n up to a multiple of to, which must not be zero: RoundUp(5000, 4096) = 8192.
size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }
}  // namespace

TPSStack::TPSStack() = default;

// The item table starts at 256 entries and doubles; on failure the old table and capacity stay as
// they were.
void TPSStack::ItemList::Grow() {
  const size_t n = FCapacity ? FCapacity * 2 : 256;
  auto* data = static_cast<uint8_t**>(std::realloc(FData, n * sizeof(uint8_t*)));
  if (!data) throw std::bad_alloc();
  FData = data;
  FCapacity = n;
}

// Clear pops every item, finalizing it, and frees the chunks. Spare anchors have no other holder
// (only anchors with Refs 1 become spares), so they are deleted outright.
TPSStack::~TPSStack() {
  Clear();
  for (PSAnchor* a : FSpareAnchors) delete a;
}

// Otherwise every chunk after the current one is freed and a new one appended. Its size doubles
// the last chunk's, capped at kLargestGrowth, and is never below need rounded up to kFirstChunk:
// after a 4096-byte chunk a need of 100 gives 8192, and a need of 10000 gives max(12288, 8192) =
// 12288.
void TPSStack::NewChunk(size_t need) {
  // Chunks after the current one are empty: reuse the next when it is big enough.
  if (FCurrent + 1 < FChunks.size() && FChunks[FCurrent + 1].Size >= need) {
    ++FCurrent;
    return;
  }
  for (size_t i = FChunks.size(); i > FCurrent + 1; --i) {
    FCapacity -= FChunks[i - 1].Size;
    std::free(FChunks[i - 1].Data);
    FChunks.pop_back();
  }
  const size_t grow = FChunks.empty() ? kFirstChunk : std::min(FChunks.back().Size * 2, kLargestGrowth);
  const size_t size = std::max(RoundUp(need, kFirstChunk), grow);
  auto* data = static_cast<uint8_t*>(std::malloc(size));
  if (!data) throw std::bad_alloc();
  FChunks.push_back({data, size, 0});
  FCapacity += size;
  FCurrent = FChunks.size() - 1;
}

// Caches the current chunk in FCur and, in FRoom, the smaller of its free bytes and what
// FMaxLength still allows. When FLength is already over FMaxLength, FRoom holds the overshoot as a
// negative number. It must run after anything that changes the chunks, FCurrent or FLength.
void TPSStack::Refresh() {
  if (FChunks.empty()) {
    FCur = nullptr;
    FRoom = 0;
    return;
  }
  FCur = &FChunks[FCurrent];
  const size_t chunkRoom = FCur->Size - FCur->Used;
  if (FLength > FMaxLength) FRoom = -static_cast<ptrdiff_t>(FLength - FMaxLength);
  else FRoom = static_cast<ptrdiff_t>(std::min(chunkRoom, FMaxLength - FLength));
}

// The limit test subtracts with min so it cannot wrap when FLength exceeds FMaxLength; any push
// then overflows. A new chunk is made only when the current one lacks room for the whole item,
// since an item is placed within a single chunk.
void* TPSStack::PushSlow(uint32_t TotalSize) {
  const RefreshOnExit refresh{this};
  const size_t size = ItemSize(TotalSize);
  if (size > FMaxLength - std::min(FMaxLength, FLength)) throw EPSStackOverflow();
  if (FChunks.empty() || FChunks[FCurrent].Size - FChunks[FCurrent].Used < size) NewChunk(size);
  return Place(FChunks[FCurrent], size);
}

// Pushes an item made of a type header and the value, writes the type into the header and sets the
// value to its fresh value.
void* TPSStack::PushType(const TPSTypeRec* aType) {
  void* item = Push(ItemHeaderSize + aType->RealSize());
  PSWrite(item, aType);
  InitializeVariant(ItemValue(item), aType);
  return item;
}

// Popping an empty stack does nothing. The value is finalized before the item is dropped and
// before its anchor is dealt with.
void TPSStack::PopSlow() {
  if (FItems.empty()) return;
  const RefreshOnExit refresh{this};
  // The last item always lives in the current chunk; items fill chunks in order.
  uint8_t* item = FItems.back();
  const TPSTypeRec* t = ItemType(item);
  if (t && t->NeedsFinal()) FinalizeVariant(ItemValue(item), t);
  FItems.pop_back();
  // Pointers to the item become stale (anchors of items above it are gone already).
  if (!FAnchors.empty() && FAnchors.back().first >= FItems.size()) {
    PSAnchor* a = FAnchors.back().second;
    FAnchors.pop_back();
    if (a->Refs == 1 && a->Alive && FSpareAnchors.size() < FSpareAnchors.capacity())
      FSpareAnchors.push_back(a);  // no pointer holds it: keep it for the next AnchorOf
    else
      PSAnchorKill(a);
  }
  Chunk& c = FChunks[FCurrent];
  // The item's bytes and everything after it in the chunk are given back: FLength drops by Used
  // minus the item's offset. Empty chunks are then stepped back over, so the current chunk is the
  // last one holding items; they stay allocated for NewChunk to reuse.
  FLength -= c.Used - static_cast<size_t>(item - c.Data);
  c.Used = static_cast<size_t>(item - c.Data);
  while (FCurrent > 0 && FChunks[FCurrent].Used == 0) --FCurrent;
}

// Pops one item at a time so each value is finalized and each anchor released, then frees all
// chunks and resets the counters; Refresh then clears the cache since no chunk remains.
void TPSStack::Clear() {
  while (!FItems.empty()) Pop();
  for (Chunk& c : FChunks) std::free(c.Data);
  FChunks.clear();
  FCurrent = 0;
  FLength = 0;
  FCapacity = 0;
  Refresh();
}

// Returns the anchor for item i, making one when there is none. FAnchors stays sorted by item
// index: the common case appends, otherwise lower_bound finds the place, and an existing entry for
// i is returned as it is.
PSAnchor* TPSStack::AnchorOfSlow(uint32_t i) {
  // Mostly the item is above every anchored one (a pointer to the newest frame's slot).
  const bool last = FAnchors.empty() || FAnchors.back().first < i;
  // A position, not an iterator: the reserve below may move the table.
  const size_t at = last ? FAnchors.size()
                         : static_cast<size_t>(std::lower_bound(FAnchors.begin(), FAnchors.end(), i,
                                                                [](const std::pair<uint32_t, PSAnchor*>& a, uint32_t n) {
                                                                  return a.first < n;
                                                                }) -
                                               FAnchors.begin());
  if (at < FAnchors.size() && FAnchors[at].first == i) return FAnchors[at].second;
  if (FSpareAnchors.capacity() == 0) FSpareAnchors.reserve(64);  // so PopSlow never allocates
  // The table doubles when full, starting at 16 entries.
  if (FAnchors.size() == FAnchors.capacity()) FAnchors.reserve(std::max<size_t>(16, FAnchors.size() * 2));
  PSAnchor* a;  // the insert below cannot raise: its room is reserved
  if (!FSpareAnchors.empty()) {
    a = FSpareAnchors.back();  // Refs 1 and Alive, as made by new
    FSpareAnchors.pop_back();
  } else {
    a = new PSAnchor;
  }
  if (last) {
    FAnchors.emplace_back(i, a);
    return a;
  }
  return FAnchors.insert(FAnchors.begin() + static_cast<ptrdiff_t>(at), {i, a})->second;
}

// A capacity below the pushed length throws, zero clears the stack, and a capacity already reached
// changes nothing.
void TPSStack::SetCapacity(size_t n) {
  if (n < FLength) throw std::runtime_error("Capacity < Length");
  if (n == 0) {
    Clear();
    return;
  }
  if (n <= FCapacity) return;
  // Room is added as one more chunk after the ones there are; items never move.
  const size_t extra = RoundUp(n - FCapacity, ItemAlign);
  auto* data = static_cast<uint8_t*>(std::malloc(extra));
  if (!data) throw std::bad_alloc();
  FChunks.push_back({data, extra, 0});
  FCapacity += extra;
  Refresh();  // the chunks may have moved
}

// Negative indexes count from the top: with 5 items, -1 is item 4 and -5 is item 0, while -6 or 5
// throw out_of_range.
void* TPSStack::ItemOf(int32_t i) const {
  const int64_t idx = i < 0 ? int64_t(FItems.size()) + i : i;
  if (idx < 0 || idx >= int64_t(FItems.size())) throw std::out_of_range("Out Of Stack Range");
  return FItems[size_t(idx)];
}

// Each getter finds the item and converts its value according to the item's own type.
#define PS_STACK_GET(Name, Ret, Fn)                  \
  Ret TPSStack::Name(int32_t i) const {             \
    void* item = ItemOf(i);                         \
    return Fn(ItemValue(item), ItemType(item));     \
  }
PS_STACK_GET(GetInt, int32_t, PSGetInt)
PS_STACK_GET(GetUInt, uint32_t, PSGetUInt)
PS_STACK_GET(GetInt64, int64_t, PSGetInt64)
PS_STACK_GET(GetReal, long double, PSGetReal)
PS_STACK_GET(GetCurrency, int64_t, PSGetCurrency)
PS_STACK_GET(GetClass, void*, PSGetObject)
PS_STACK_GET(GetAnsiString, tbtString, PSGetAnsiString)
PS_STACK_GET(GetWideString, std::u16string, PSGetWideString)
PS_STACK_GET(GetUnicodeString, std::u16string, PSGetUnicodeString)
#undef PS_STACK_GET

bool TPSStack::GetBool(int32_t i) const { return GetUInt(i) != 0; }

// Each setter converts v into the item's type; a false ok after the call becomes EPSTypeMismatch.
#define PS_STACK_SET(Name, Arg, Fn)                 \
  void TPSStack::Name(int32_t i, Arg v) {          \
    void* item = ItemOf(i);                        \
    bool ok = true;                                \
    Fn(ItemValue(item), ItemType(item), ok, v);    \
    if (!ok) throw EPSTypeMismatch();              \
  }
PS_STACK_SET(SetInt, int32_t, PSSetInt)
PS_STACK_SET(SetUInt, uint32_t, PSSetUInt)
PS_STACK_SET(SetInt64, int64_t, PSSetInt64)
PS_STACK_SET(SetReal, long double, PSSetReal)
PS_STACK_SET(SetCurrency, int64_t, PSSetCurrency)
PS_STACK_SET(SetAnsiString, std::string_view, PSSetAnsiString)
PS_STACK_SET(SetWideString, std::u16string_view, PSSetWideString)
#undef PS_STACK_SET

void TPSStack::SetBool(int32_t i, bool v) { SetUInt(i, v ? 1 : 0); }

void TPSStack::SetClass(int32_t i, void* v) {
  void* item = ItemOf(i);
  PSSetObject(ItemValue(item), ItemType(item), v);
}

void TPSStack::SetUnicodeString(int32_t i, std::u16string_view v) {
  void* item = ItemOf(i);
  bool ok = true;
  PSSetUnicodeString(ItemValue(item), ItemType(item), ok, v);
}

// ---------------------------------------------------------------------------------------
// Attributes

void* TPSRuntimeAttribute::Value(uint32_t i) const {
  // When GetItem finds no item at i, null is returned instead of a value.
  void* item = FValues.GetItem(i);
  return item ? TPSStack::ItemValue(item) : nullptr;
}

TPSTypeRec* TPSRuntimeAttribute::ValueType(uint32_t i) const {
  void* item = FValues.GetItem(i);
  return item ? TPSStack::ItemType(item) : nullptr;
}

// Pushes a fresh value of aType onto the attribute's stack and returns its value part, not the
// item.
void* TPSRuntimeAttribute::AddValue(const TPSTypeRec* aType) { return TPSStack::ItemValue(FValues.PushType(aType)); }

TPSRuntimeAttribute* TPSRuntimeAttributes::Add() {
  // The list owns each attribute; the raw pointer returned stays valid until Delete removes it or
  // the list is destroyed.
  FAttributes.push_back(std::make_unique<TPSRuntimeAttribute>(FOwner));
  return FAttributes.back().get();
}

void TPSRuntimeAttributes::Delete(uint32_t i) {
  // Out-of-range indexes are ignored; later attributes shift down by one.
  if (i < FAttributes.size()) FAttributes.erase(FAttributes.begin() + i);
}

// Lookup ignores case: the name is upper-cased and hashed, and the hash is compared before the
// full string. The first match in insertion order wins.
TPSRuntimeAttribute* TPSRuntimeAttributes::FindAttribute(std::string_view Name) const {
  const tbtString upper = FastUpperCase(Name);
  const uint32_t hash = MakeHash(upper);
  for (const auto& a : FAttributes)
    if (a->FAttribTypeHash == hash && a->FAttribType == upper) return a.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Procedure records

TPSProcRec::TPSProcRec(TPSExec* Owner) : FAttributes(std::make_unique<TPSRuntimeAttributes>(Owner)) {}
TPSProcRec::~TPSProcRec() = default;
