// The executor's value stack (TPSStack). Part of the executor's public interface; include
// uPSRuntime.h.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "uPSRuntimeTypes.h"

// ---------------------------------------------------------------------------------------
// TPSStack: a stack of typed items. An item is its type record reference followed by the
// value. Items live in chunks that never move, so an item's address stays valid from its
// push to its pop, whatever is pushed meanwhile.

// Push and Pop are small and on every call's path: inlined even where the compiler would not.
#if defined(__GNUC__) || defined(__clang__)
#define PS_STACK_INLINE __attribute__((always_inline)) inline
#else
#define PS_STACK_INLINE inline
#endif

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
  // The common case (room in the current chunk) is inline; the rest is PushSlow.
  PS_STACK_INLINE void* Push(uint32_t TotalSize) {
    const size_t size = ItemSize(TotalSize);
    if (static_cast<ptrdiff_t>(size) <= FRoom) return Place(*FCur, size);
    return PushSlow(TotalSize);
  }
  // Whether a push of `size` bytes (an item size, a multiple of ItemAlign) takes the inline
  // path: room in the current chunk, within the bound.
  bool FitsInline(size_t size) const { return static_cast<ptrdiff_t>(size) <= FRoom; }
  // Pushes an initialised value of aType; returns the item address.
  void* PushType(const TPSTypeRec* aType);
  // Removes the last item, finalising its value. Nothing when the stack is empty. The common
  // case (a value without finalisation, no anchor, the item not the first of its chunk) is
  // inline; the rest is PopSlow.
  PS_STACK_INLINE void Pop() {
    if (FItems.empty()) return;
    uint8_t* item = FItems.back();
    if (!ItemNeedsFinal(item)) {
      Chunk& c = *FCur;
      // An anchor of the item that no pointer holds any more goes to the spare list here.
      const bool anchored = !FAnchors.empty() && FAnchors.back().first + 1 >= FItems.size();
      if (item > c.Data && (!anchored || SpareTopAnchor())) {
        const size_t size = c.Used - static_cast<size_t>(item - c.Data);
        c.Used -= size;
        FLength -= size;
        FRoom += static_cast<ptrdiff_t>(size);
        FItems.pop_back();
        return;
      }
    }
    PopSlow();
  }
  void Clear();
  // Ensures n bytes of room; raises "Capacity < Length" when n is below the bytes in use.
  void SetCapacity(size_t n);

  uint32_t Count() const { return static_cast<uint32_t>(FItems.size()); }
  void* GetItem(uint32_t i) const { return i < FItems.size() ? FItems[i] : nullptr; }
  void* operator[](uint32_t i) const { return GetItem(i); }
  static TPSTypeRec* ItemType(const void* item) { return PSRead<TPSTypeRec*>(item); }
  static void* ItemValue(void* item) { return static_cast<uint8_t*>(item) + ItemHeaderSize; }
  // The item addresses, oldest first; valid until the next push or pop (the translated loop).
  uint8_t* const* Items() const { return FItems.data(); }
  size_t Length() const { return FLength; }
  size_t Capacity() const { return FCapacity; }
  size_t MaxLength() const { return FMaxLength; }
  void SetMaxLength(size_t n) {
    FMaxLength = n;
    Refresh();
  }
  // The liveness anchor of item i (made on first use; the item's pop marks it dead). Inline
  // for the common case: an item above every anchored one, a spare anchor at hand.
  PS_STACK_INLINE PSAnchor* AnchorOf(uint32_t i) {
    if ((FAnchors.empty() || FAnchors.back().first < i) && !FSpareAnchors.empty() &&
        FAnchors.size() < FAnchors.capacity()) {
      PSAnchor* a = FSpareAnchors.back();  // Refs 1 and Alive, as made by new
      FSpareAnchors.pop_back();
      FAnchors.emplace_back(i, a);
      return a;
    }
    return AnchorOfSlow(i);
  }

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
  void* PushSlow(uint32_t TotalSize);
  // An item's size in its chunk: at least one byte, rounded up to ItemAlign.
  static size_t ItemSize(uint32_t TotalSize) {
    return (size_t(TotalSize ? TotalSize : 1) + ItemAlign - 1) & ~size_t(ItemAlign - 1);
  }
  // Takes size bytes at the end of chunk c, the current one, which has the room (also within
  // the bound), for a new item.
  PS_STACK_INLINE void* Place(Chunk& c, size_t size) {
    uint8_t* item = c.Data + c.Used;
    FItems.push_back(item);  // first: it is the step that may fail
    c.Used += size;
    FLength += size;
    FRoom -= static_cast<ptrdiff_t>(size);
    PSWrite<TPSTypeRec*>(item, nullptr);  // an item without type until the caller sets one
    return item;
  }
  // Recomputes FCur and FRoom after the chunks, their use or the bound changed.
  void Refresh();
  // Refreshes when a slow path ends, however it ends.
  struct RefreshOnExit {
    TPSStack* s;
    ~RefreshOnExit() { s->Refresh(); }
  };
  void PopSlow();
  PSAnchor* AnchorOfSlow(uint32_t i);
  // Moves the top item's anchor to the spare list when no pointer holds it and there is room
  // (never allocating); false, changing nothing, otherwise.
  PS_STACK_INLINE bool SpareTopAnchor() {
    PSAnchor* a = FAnchors.back().second;
    if (a->Refs != 1 || !a->Alive || FSpareAnchors.size() >= FSpareAnchors.capacity()) return false;
    FAnchors.pop_back();
    FSpareAnchors.push_back(a);
    return true;
  }
  static bool ItemNeedsFinal(const void* item) {
    const TPSTypeRec* t = ItemType(item);
    return t && t->NeedsFinal();
  }

  // The item addresses, oldest first: a plain growing array whose append is inline (a
  // std::vector's is not, on every push).
  class ItemList {
   public:
    ItemList() = default;
    ~ItemList() { std::free(FData); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    bool empty() const { return FSize == 0; }
    size_t size() const { return FSize; }
    uint8_t* back() const { return FData[FSize - 1]; }
    uint8_t* operator[](size_t i) const { return FData[i]; }
    uint8_t* const* data() const { return FData; }
    void pop_back() { --FSize; }
    PS_STACK_INLINE void push_back(uint8_t* item) {
      if (FSize == FCapacity) Grow();
      FData[FSize++] = item;
    }

   private:
    void Grow();  // doubles the room; raises std::bad_alloc, changing nothing
    uint8_t** FData = nullptr;
    size_t FSize = 0;
    size_t FCapacity = 0;
  };
  ItemList FItems;
  std::vector<std::pair<uint32_t, PSAnchor*>> FAnchors;  // by item number, ascending
  // Anchors of popped items that no pointer referred to any more (count 1, the stack's own):
  // reused by AnchorOf instead of a new allocation per pointer made to a stack item. An
  // anchor some pointer still holds is marked dead and released, never reused.
  std::vector<PSAnchor*> FSpareAnchors;
  std::vector<Chunk> FChunks;        // filled in order; those after FCurrent are empty
  size_t FCurrent = 0;               // chunk of the last item, receiving the next push
  size_t FLength = 0;                // bytes in use over all chunks
  size_t FCapacity = 0;              // bytes of all chunks
  size_t FMaxLength = DefaultMaxLength;
  // What the inline push and pop work with: the current chunk (null when there is none), and
  // the bytes a push may take without the slow path: the current chunk's free room, or less
  // when the bound is nearer (negative when the stack is beyond a lowered bound). A push
  // subtracts its size and a pop adds it, which keeps both readings right.
  Chunk* FCur = nullptr;
  ptrdiff_t FRoom = 0;
};
