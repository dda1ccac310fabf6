/*
 * Exercises type-record sizes and layouts, the TPSStack value stack, the typed read and write
 * accessors, reference-counted strings and dynamic arrays, and PSVariant conversions. The Values
 * fixture builds type records by hand rather than loading them from a module; each record gets its
 * fields first and then CalcSize, which must run before RealSize or field offsets are read. Values
 * live in items of the fixture's stack, so popping or destroying the stack finalises them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "uPSRuntime.h"

namespace {

// Type records made by hand, owned by the fixture.
class Values : public ::testing::Test {
 protected:
  template <typename T = TPSTypeRec>
  T* Make(uint8_t bt) {
    // Passes nullptr as the first constructor argument. The fixture keeps ownership, so the raw
    // pointer stays valid for the whole test and can be shared as a field or element type.
    auto t = std::make_unique<T>(nullptr, bt);
    T* raw = t.get();
    own_.push_back(std::move(t));
    return raw;
  }
  // A base type needs only its type code before CalcSize.
  TPSTypeRec* Base(uint8_t bt) {
    auto* t = Make(bt);
    t->CalcSize();
    return t;
  }
  // Fields must be set before CalcSize, which derives the record size and FRealFieldOffsets from
  // them.
  TPSTypeRec_Record* Record(std::vector<TPSTypeRec*> fields) {
    auto* r = Make<TPSTypeRec_Record>(btRecord);
    r->FFieldTypes = std::move(fields);
    r->CalcSize();
    return r;
  }
  TPSTypeRec_Array* DynArray(TPSTypeRec* el) {
    auto* a = Make<TPSTypeRec_Array>(btArray);
    a->FArrayType = el;
    a->CalcSize();
    return a;
  }
  TPSTypeRec_StaticArray* StaticArray(TPSTypeRec* el, int32_t n) {
    auto* a = Make<TPSTypeRec_StaticArray>(btStaticArray);
    a->FArrayType = el;
    // FSize is the element count; for example, 3 extended elements of 10 bytes give a RealSize of
    // 30.
    a->FSize = n;
    a->CalcSize();
    return a;
  }
  TPSTypeRec_Set* Set(uint32_t bits) {
    auto* s = Make<TPSTypeRec_Set>(btSet);
    s->FBitSize = bits;
    // Rounds the bit count up to whole bytes: 9 bits need 2 bytes and 256 bits need 32.
    s->FByteSize = (bits + 7) / 8;
    s->CalcSize();
    return s;
  }
  // A value of type t in a stack item of its own.
  void* Value(TPSTypeRec* t) { return TPSStack::ItemValue(stack_.PushType(t)); }

  // Declared before stack_, so it is destroyed after it: values still on the stack are finalised
  // while their type records exist.
  std::vector<std::unique_ptr<TPSTypeRec>> own_;
  TPSStack stack_;
};

TEST_F(Values, SizesAndLayouts) {
  const std::pair<uint8_t, uint32_t> sizes[] = {
      {btU8, 1},       {btS8, 1},       {btU16, 2},     {btS16, 2},           {btU32, 4},
      {btS32, 4},      {btSingle, 4},   {btDouble, 8},  {btExtended, 10},     {btString, 8},
      {btPointer, 28}, {btPChar, 8},    {btVariant, 16}, {btS64, 8},          {btChar, 1},
      {btWideString, 8}, {btWideChar, 2}, {btProcPtr, 20}, {btCurrency, 8},   {btClass, 8},
      {btInterface, 8}, {btUnicodeString, 8}, {btReturnAddress, 16}, {btResourcePointer, 0},
  };
  // The type code is printed on failure to identify the row.
  for (auto [bt, size] : sizes) EXPECT_EQ(Base(bt)->RealSize(), size) << int(bt);

  // Fields are packed with no alignment padding: 1 + 4 + 2 = 7 bytes at offsets 0, 1 and 5.
  auto* rec = Record({Base(btU8), Base(btS32), Base(btU16)});
  EXPECT_EQ(rec->RealSize(), 7u);
  EXPECT_EQ(rec->FRealFieldOffsets, (std::vector<uint32_t>{0, 1, 5}));
  EXPECT_EQ(StaticArray(Base(btExtended), 3)->RealSize(), 30u);
  // A dynamic array value is an 8-byte slot whatever its element type.
  EXPECT_EQ(DynArray(Base(btU8))->RealSize(), 8u);
  EXPECT_EQ(Set(9)->RealSize(), 2u);
  EXPECT_EQ(Set(256)->RealSize(), 32u);
  // NeedsFinal is true when any field holds a value that needs releasing, even when it is nested
  // in a static array, as with strings; plain numbers need none.
  EXPECT_FALSE(Record({Base(btU8), Base(btDouble)})->NeedsFinal());
  EXPECT_TRUE(Record({Base(btU8), StaticArray(Base(btString), 2)})->NeedsFinal());
}

// Dynamic array blocks are reference counted through their header. For a counted block,
// FinalizeVariant drops one reference and clears the slot, and the last reference frees the block
// and its contents.
TEST_F(Values, DynamicArrayRelease) {
  auto* arr = DynArray(Base(btString));
  // A block whose count is negative is never released.
  void* fixed = PSDynArrayAlloc(8, 1);
  // A negative count leaves both the count and the slot untouched by FinalizeVariant.
  PSDynArrayHeader(fixed)->RefCount = -1;
  void* v = Value(arr);
  PSWrite(v, fixed);
  FinalizeVariant(v, arr);
  EXPECT_EQ(PSDynArrayHeader(fixed)->RefCount, -1);
  EXPECT_EQ(PSRead<void*>(v), fixed);
  // The slot is cleared by hand before freeing, so the stack's own finalisation at teardown never
  // reaches the freed block.
  PSWrite<void*>(v, nullptr);
  PSDynArrayFree(fixed);

  // Two owners: releasing one leaves the block with the other; the last frees the strings.
  void* block = PSDynArrayAlloc(8, 2);
  // The string stored at the block's start must be released when the block is freed.
  PSAnsiString::Store(block, PSAnsiString("one"));
  // The count is set to 2 by hand to match the two slots written below.
  PSDynArrayHeader(block)->RefCount = 2;
  void* a = Value(arr);
  void* b = Value(arr);
  PSWrite(a, block);
  PSWrite(b, block);
  FinalizeVariant(b, arr);
  EXPECT_EQ(PSDynArrayHeader(block)->RefCount, 1);
  EXPECT_EQ(PSRead<void*>(b), nullptr);
  EXPECT_EQ(PSAnsiString::View(block), "one");
  FinalizeVariant(a, arr);  // frees block and string (the leak checker watches)
  EXPECT_EQ(PSRead<void*>(a), nullptr);
}

// A record holding a variant and a pointer that owns its target must release both when it is
// popped.
TEST_F(Values, RecordReleasesVariantFieldAndPointerCopy) {
  auto* str = Base(btString);
  auto* rec = Record({Base(btU8), Base(btVariant), Base(btPointer)});
  void* v = Value(rec);
  PSVariant::Store(static_cast<uint8_t*>(v) + 1, PSVariant::FromAnsi("held by the variant"));
  // The variant field starts at 1, after the byte field, and takes 16 bytes, so the pointer field
  // starts at 17.
  auto* p = reinterpret_cast<TPSPointerRec*>(static_cast<uint8_t*>(v) + 17);
  p->DataDest = CreateHeapVariant2(str);
  p->DestType = str;
  // FreeIt makes the pointer own DataDest, so finalising the record also frees the heap string.
  p->FreeIt = 1;
  PSAnsiString::Store(p->DataDest, PSAnsiString("owned copy"));
  stack_.Pop();  // finalises the record: nothing may leak
  EXPECT_EQ(stack_.Count(), 0u);
}

// Items keep their addresses as the stack grows into further blocks, so pointers into earlier
// items stay valid.
TEST_F(Values, StackKeepsItemAddressesWhileGrowing) {
  auto* i32 = Base(btS32);
  auto* ptr = Base(btPointer);
  TPSStack s;
  void* first = s.PushType(i32);
  s.SetInt(-1, 1234);
  // Fill up to the end of the first block, then point an item at the first one.
  while (s.Length() < 4088) s.Push(8);
  void* p = s.PushType(ptr);
  auto* rec = static_cast<TPSPointerRec*>(TPSStack::ItemValue(p));
  rec->DataDest = TPSStack::ItemValue(first);
  rec->DestType = i32;
  // 1000 pushes of 16 bytes grow the stack well past its first block, yet the first item and the
  // pointer into it must stay where they were.
  for (int i = 0; i < 1000; ++i) s.Push(16);
  EXPECT_GE(s.Capacity(), s.Length());
  EXPECT_EQ(s.GetItem(0), first);
  EXPECT_EQ(PSGetInt(rec, ptr), 1234);  // read through the pointer item

  // Popping back into an earlier block and pushing again reuses the freed room.
  while (s.Count() > 1) s.Pop();
  // Capacity after popping back to one item; the same pushes must then fit into the blocks already
  // held.
  const size_t capacity = s.Capacity();
  for (int i = 0; i < 1000; ++i) s.Push(16);
  EXPECT_EQ(s.Capacity(), capacity);
  // Clear releases every block, not just the items.
  s.Clear();
  EXPECT_EQ(s.Capacity(), 0u);
  EXPECT_EQ(s.Count(), 0u);
}

// A bound set by SetMaxLength makes any push that would exceed it throw EPSStackOverflow.
// SetCapacity(100) throws while 4000 bytes are in use.
TEST_F(Values, StackBoundAndCapacityRules) {
  TPSStack s;
  s.SetMaxLength(4096);
  s.Push(4000);
  EXPECT_THROW(s.Push(100), EPSStackOverflow);
  EXPECT_THROW(s.SetCapacity(100), std::runtime_error);
  s.Pop();
  EXPECT_EQ(s.Length(), 0u);

  // A bound lowered below what is in use: no push until enough is popped, then pushes up to
  // the bound, across a new block and back.
  s.SetMaxLength(size_t{1} << 20);
  for (int i = 0; i < 100; ++i) s.Push(64);
  // 100 items of 64 bytes make 6400 bytes in use, over the new bound of 3200, so even an 8-byte
  // push fails.
  s.SetMaxLength(3200);
  EXPECT_THROW(s.Push(8), EPSStackOverflow);
  // Popping 51 items leaves 49 × 64 = 3136 bytes, and one more 64-byte item reaches exactly the
  // 3200 bound, after which nothing fits.
  for (int i = 0; i < 51; ++i) s.Pop();
  EXPECT_EQ(s.Length(), 49u * 64);
  s.Push(64);
  EXPECT_THROW(s.Push(8), EPSStackOverflow);
  s.SetMaxLength(16384);
  while (s.Length() + 1000 <= 16384) s.Push(1000);
  // From 3200 bytes, pushes of 1000 stop at 16200; one more would reach 17200, over the 16384
  // bound.
  EXPECT_THROW(s.Push(1000), EPSStackOverflow);
  while (s.Count() > 0) s.Pop();
  EXPECT_EQ(s.Length(), 0u);
  // Once the stack is empty, a single item the size of the whole bound fits exactly.
  s.Push(16384);
  EXPECT_EQ(s.Length(), 16384u);
}

// Items are indexed from the bottom with non-negative indexes and from the top with negative ones,
// so with two items -1 equals 1 and -2 equals 0.
TEST_F(Values, StackTypedAccess) {
  TPSStack s;
  auto* str = Base(btString);
  auto* u8 = Base(btU8);
  s.PushType(str);
  s.PushType(u8);
  s.SetInt(-1, 300);
  // 300 stored into a byte keeps 300 mod 256 = 44.
  EXPECT_EQ(s.GetInt(-1), 44);  // truncated to the byte
  EXPECT_EQ(s.GetInt(1), 44);
  EXPECT_TRUE(s.GetBool(-1));
  // A string item neither takes nor yields an integer.
  EXPECT_THROW(s.SetInt(0, 1), EPSTypeMismatch);
  EXPECT_THROW(s.GetInt(0), EPSTypeMismatch);
  s.SetAnsiString(0, "text");
  EXPECT_EQ(s.GetAnsiString(-2), "text");
  EXPECT_EQ(s.GetString(0), u"text");
  auto* cls = Base(btClass);
  s.PushType(cls);
  s.SetUnicodeString(-1, u"ignored");  // a kind it cannot take is ignored
  EXPECT_THROW(s.SetAnsiString(-1, "x"), EPSTypeMismatch);
  // Index 7 is past the three items and throws std::out_of_range rather than a script error.
  EXPECT_THROW(s.GetInt(7), std::out_of_range);
}

// Reads the same raw bytes as int, 64-bit int and unsigned int. Signed types sign-extend, unsigned
// types zero-extend, and the 32-bit readers keep only the low 32 bits, so S64 0x100000002 reads as
// 2.
TEST_F(Values, ReadAccessorConversions) {
  struct Case {
    uint8_t bt;
    int64_t raw;  // bytes stored little-endian in the value
    int64_t asInt, asInt64;
    uint32_t asUInt;
  };
  const Case cases[] = {
      {btU8, 200, 200, 200, 200},
      {btS8, 0xF0, -16, -16, 0xFFFFFFF0u},
      {btChar, 'A', 65, 65, 65},
      {btU16, 0xFFFF, 65535, 65535, 65535},
      {btS16, 0x8000, -32768, -32768, 0xFFFF8000u},
      {btWideChar, 0x263A, 0x263A, 0x263A, 0x263A},
      {btU32, 0xFFFFFFFF, -1, 4294967295, 0xFFFFFFFFu},
      {btS32, -5, -5, -5, 0xFFFFFFFBu},
      {btS64, 0x100000002, 2, 0x100000002, 2},
  };
  for (const Case& c : cases) {
    auto* t = Base(c.bt);
    void* v = Value(t);
    // Copies only RealSize bytes of raw: one byte for U8, all eight for S64.
    std::memcpy(v, &c.raw, t->RealSize());
    EXPECT_EQ(PSGetInt(v, t), c.asInt) << int(c.bt);
    EXPECT_EQ(PSGetInt64(v, t), c.asInt64) << int(c.bt);
    EXPECT_EQ(PSGetUInt(v, t), c.asUInt) << int(c.bt);
  }

  auto* var = Base(btVariant);
  void* vv = Value(var);
  PSVariant::Store(vv, PSVariant::FromAnsi("A"));
  // PSGetUInt of a one-character string gives its code and throws for "AB", while PSGetInt and
  // PSGetReal parse the text "42".
  EXPECT_EQ(PSGetUInt(vv, var), 65u);
  PSVariant::Store(vv, PSVariant::FromOleStr(u"\u263A"));
  EXPECT_EQ(PSGetUInt(vv, var), 0x263Au);
  PSVariant::Store(vv, PSVariant::FromAnsi("AB"));
  EXPECT_THROW(PSGetUInt(vv, var), EPSTypeMismatch);
  PSVariant::Store(vv, PSVariant::FromAnsi("42"));
  EXPECT_EQ(PSGetInt(vv, var), 42);
  EXPECT_EQ(PSGetReal(vv, var), 42.0L);

  auto* u8 = Base(btU8);
  void* b = Value(u8);
  PSWrite<uint8_t>(b, 65);
  EXPECT_EQ(PSGetAnsiString(b, u8), "A");
  PSWrite<uint8_t>(b, 0xE9);
  EXPECT_EQ(PSGetUnicodeString(b, u8), u"\u00E9");  // the code itself, no code page

  auto* ch = Base(btChar);
  void* c = Value(ch);
  PSWrite<uint8_t>(c, 0x80);  // one byte that is no UTF-8 character: kept as its escape
  EXPECT_EQ(PSGetUnicodeString(c, ch), u"\xDC80");

  auto* cur = Base(btCurrency);
  void* cu = Value(cur);
  PSWrite<int64_t>(cu, 15000);
  // Currency is an integer scaled by 10000, so 15000 reads as 1.5; reading it as an integer
  // throws.
  EXPECT_EQ(PSGetReal(cu, cur), 1.5L);
  EXPECT_THROW(PSGetInt(cu, cur), EPSTypeMismatch);

  auto* dbl = Base(btDouble);
  void* d = Value(dbl);
  PSWrite<double>(d, 2.00005);
  EXPECT_EQ(PSGetCurrency(d, dbl), 20000);  // rounded to even at the half
  EXPECT_THROW(PSGetAnsiString(d, dbl), EPSTypeMismatch);

  auto* ext = Base(btExtended);
  void* e = Value(ext);
  PSWriteExtended(e, 1.0L / 3.0L);
  // PSWriteExtended stores the 10-byte extended form, and the value is compared exactly on the way
  // back.
  EXPECT_EQ(PSGetReal(e, ext), 1.0L / 3.0L);  // all 64 mantissa bits survive

  auto* ws = Base(btUnicodeString);
  void* w = Value(ws);
  PSUnicodeString::Store(w, PSUnicodeString(u"\u20AC\u263A"));
  // UTF-16 text read as an ANSI string comes back as its UTF-8 bytes.
  EXPECT_EQ(PSGetAnsiString(w, ws), "\xE2\x82\xAC\xE2\x98\xBA");
}

// Reads and writes through a pointer value go to its DestType target; with no target, a read
// throws and a write reports failure through ok.
TEST_F(Values, ReadsFollowPointers) {
  auto* i32 = Base(btS32);
  auto* ptr = Base(btPointer);
  void* target = Value(i32);
  PSWrite<int32_t>(target, -9);
  void* p = Value(ptr);
  EXPECT_THROW(PSGetInt(p, ptr), EPSTypeMismatch);  // no target
  // ok starts true, so the false below proves that the write cleared it.
  bool ok = true;
  PSSetInt(p, ptr, ok, 1);
  EXPECT_FALSE(ok);
  static_cast<TPSPointerRec*>(p)->DataDest = target;
  static_cast<TPSPointerRec*>(p)->DestType = i32;
  EXPECT_EQ(PSGetInt(p, ptr), -9);
  PSSetInt(p, ptr, ok, 77);
  EXPECT_TRUE(ok);
  EXPECT_EQ(PSRead<int32_t>(target), 77);
}

// Each setter converts to the value's type and reports through ok whether that kind of value fits.
TEST_F(Values, WriteAccessors) {
  bool ok = false;
  auto* u16 = Base(btU16);
  void* a = Value(u16);
  // -1 stored in 16 unsigned bits wraps to 0xFFFF.
  PSSetInt(a, u16, ok, -1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(PSRead<uint16_t>(a), 0xFFFF);

  auto* s64 = Base(btS64);
  void* b = Value(s64);
  PSSetInt(b, s64, ok, -2);
  EXPECT_EQ(PSRead<int64_t>(b), -2);
  // An unsigned value in a 64-bit signed slot is zero-extended, not sign-extended.
  PSSetUInt(b, s64, ok, 0xFFFFFFFE);
  EXPECT_EQ(PSRead<int64_t>(b), 0xFFFFFFFE);

  auto* cur = Base(btCurrency);
  void* c = Value(cur);
  PSSetInt(c, cur, ok, 3);
  // Currency scales by 10000: 3 becomes 30000, and 1.23456 becomes 12345.6, rounded to 12346.
  EXPECT_EQ(PSRead<int64_t>(c), 30000);
  PSSetReal(c, cur, ok, 1.23456L);
  EXPECT_EQ(PSRead<int64_t>(c), 12346);

  auto* single = Base(btSingle);
  void* f = Value(single);
  // 25000 currency units are 2.5.
  PSSetCurrency(f, single, ok, 25000);
  EXPECT_EQ(PSRead<float>(f), 2.5f);
  // Text stored into a float is refused even when it holds a number.
  PSSetAnsiString(f, single, ok, "1");
  EXPECT_FALSE(ok);

  auto* pp = Base(btProcPtr);
  void* p = Value(pp);
  // Self is set first, so the check below shows that PSSetUInt clears it while setting ProcNo to
  // 7.
  static_cast<TPSProcPtrRec*>(p)->Self = p;
  PSSetUInt(p, pp, ok, 7);
  EXPECT_TRUE(ok);
  // Fields of value records may be unaligned: copy them out before binding references.
  const uint32_t procNo = static_cast<TPSProcPtrRec*>(p)->ProcNo;
  const void* self = static_cast<TPSProcPtrRec*>(p)->Self;
  EXPECT_EQ(procNo, 7u);
  EXPECT_EQ(self, nullptr);
  PSSetReal(p, pp, ok, 1);
  EXPECT_FALSE(ok);

  auto* ch = Base(btChar);
  void* h = Value(ch);
  PSSetAnsiString(h, ch, ok, "xyz");
  EXPECT_EQ(PSRead<char>(h), 'x');
  PSSetAnsiString(h, ch, ok, "");
  EXPECT_EQ(PSRead<char>(h), 'x');  // an empty text leaves the character
  PSSetUnicodeString(h, ch, ok, u"\u20AC");
  EXPECT_EQ(PSRead<uint8_t>(h), '?');  // three bytes in UTF-8: not one character
  PSSetUnicodeString(h, ch, ok, u"\xDC80");
  EXPECT_EQ(PSRead<uint8_t>(h), 0x80);  // an escaped byte is that byte

  auto* wc = Base(btWideChar);
  void* w = Value(wc);
  PSSetAnsiString(w, wc, ok, "\xE2\x82\xAC!");
  EXPECT_EQ(PSRead<char16_t>(w), 0x20AC);  // the first character

  auto* var = Base(btVariant);
  void* v = Value(var);
  // The variant's stored type follows the setter used, not the value: 5 becomes varLongWord as
  // unsigned and varInteger as signed.
  PSSetUInt(v, var, ok, 5);
  EXPECT_EQ(PSVariant::TypeOf(v), varLongWord);
  PSSetInt(v, var, ok, 5);
  EXPECT_EQ(PSVariant::TypeOf(v), varInteger);
  PSSetWideString(v, var, ok, u"w");
  EXPECT_EQ(PSVariant::TypeOf(v), varOleStr);
  PSSetUnicodeString(v, var, ok, u"u");
  EXPECT_EQ(PSVariant::TypeOf(v), varUString);
  PSSetAnsiString(v, var, ok, "a");
  EXPECT_EQ(PSVariant::TypeOf(v), varString);

  auto* str = Base(btString);
  void* s = Value(str);
  // Unicode text stored into an ANSI string becomes its UTF-8 bytes.
  PSSetUnicodeString(s, str, ok, u"\u00E9\u263A");
  EXPECT_EQ(PSAnsiString::View(s), "\xC3\xA9\xE2\x98\xBA");
  auto* cls = Base(btClass);
  // Objects go only into class-typed values; a string value throws.
  EXPECT_THROW(PSSetObject(s, str, nullptr), EPSTypeMismatch);
  void* o = Value(cls);
  // Any pointer can stand in for the object, so the fixture itself is used.
  PSSetObject(o, cls, this);
  EXPECT_EQ(PSGetObject(o, cls), this);
}

// ANSI strings share one reference-counted buffer and copy on write; wide strings copy on
// assignment.
TEST(Strings, SharingAndCopying) {
  PSAnsiString a("shared");
  PSAnsiString b = a;
  EXPECT_EQ(a.RefCount(), 2);
  b.UniqueData()[0] = 'S';  // writing detaches
  EXPECT_EQ(a.view(), "shared");
  EXPECT_EQ(b.view(), "Shared");
  EXPECT_EQ(a.RefCount(), 1);

  PSWideString w(u"wide");
  PSWideString w2 = w;  // wide strings copy on assignment
  EXPECT_EQ(w.RefCount(), 1);
  EXPECT_EQ(w2.view(), u"wide");

  // Store and Load work on raw memory at any address, and each stored copy holds one reference
  // until Clear drops it.
  uint8_t slot[9] = {};
  PSAnsiString::Store(slot + 1, a);  // an unaligned slot
  EXPECT_EQ(a.RefCount(), 2);
  EXPECT_EQ(PSAnsiString::Load(slot + 1).view(), "shared");
  PSAnsiString::Clear(slot + 1);
  EXPECT_EQ(a.RefCount(), 1);
  // A default string yields an empty C string, not null.
  EXPECT_STREQ(PSAnsiString().c_str(), "");
}

// Each variant is converted to ANSI text, a 64-bit integer, a double and a boolean. For a row
// marked kFails, AsInt64 must throw and the double is not checked.
TEST(VariantConversions, Table) {
  struct Case {
    PSVariant v;
    const char* ansi;
    int64_t i64;  // INT64_MIN: conversion fails
    double real;
    bool boolean;
  };
  const int64_t kFails = INT64_MIN;
  // Integer conversion rounds halves to even (2.5 to 2, 3.5 to 4); currency 12345 is 1.2345;
  // spaces around numeric text are ignored, and a leading $ reads as hex.
  const Case cases[] = {
      {PSVariant(), "", 0, 0, false},
      {PSVariant::FromInt(-7), "-7", -7, -7, true},
      {PSVariant::FromUInt(4000000000u), "4000000000", 4000000000, 4e9, true},
      {PSVariant::FromBool(true), "True", -1, -1, true},
      {PSVariant::FromDouble(2.5), "2.5", 2, 2.5, true},
      {PSVariant::FromDouble(3.5), "3.5", 4, 3.5, true},
      {PSVariant::FromCurrency(12345), "1.2345", 1, 1.2345, true},
      {PSVariant::FromAnsi(" 12 "), " 12 ", 12, 12, true},
      {PSVariant::FromAnsi("$1F"), "$1F", 31, 31, true},
      {PSVariant::FromUnicode(u"1.5"), "1.5", 2, 1.5, true},
      {PSVariant::FromOleStr(u"false"), "false", kFails, kFails, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PSVariant::TypeName(c.v.VarType()));
    EXPECT_EQ(c.v.AsAnsi(), c.ansi);
    if (c.i64 == kFails) {
      EXPECT_THROW(c.v.AsInt64(), EVariantError);
    } else {
      EXPECT_EQ(c.v.AsInt64(), c.i64);
      EXPECT_DOUBLE_EQ(c.v.AsDouble(), c.real);
    }
    EXPECT_EQ(c.v.AsBool(), c.boolean);
  }
  // Null, unlike the empty variant in the first row, refuses conversion to an integer or to text.
  EXPECT_THROW(PSVariant::Null().AsInteger(), EVariantError);
  EXPECT_THROW(PSVariant::Null().AsAnsi(), EVariantError);
  EXPECT_EQ(PSVariant::FromDouble(1.0 / 0.0).AsAnsi(), "INF");
  // 1e300 is far beyond the 64-bit range, so the conversion throws.
  EXPECT_THROW(PSVariant::FromDouble(1e300).AsInt64(), EVariantError);
  EXPECT_EQ(PSVariant::FromAnsi("\xE2\x82\xAC").AsUnicode(), u"\u20AC");
  // 0.125 in currency units of 1/10000 is 1250.
  EXPECT_EQ(PSVariant::FromDouble(0.125).AsCurrency(), 1250);

  PSVarArray arr;
  arr.Items.push_back(PSVariant::FromAnsi("in an array"));
  PSVariant a = PSVariant::FromArray(std::move(arr));
  PSVariant copy = a;  // arrays are copied, not shared
  copy.Array()->Items[0] = PSVariant::FromInt(1);
  EXPECT_EQ(a.Array()->Items[0].AsAnsi(), "in an array");
  // An array variant does not convert to an integer.
  EXPECT_THROW(a.AsInt64(), EVariantError);
}

}  // namespace
