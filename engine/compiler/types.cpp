// The compile-time model: types, constant values and their serialised form, parameter lists,
// procedures, attributes, and the compiler's type and procedure lookups with the use rule.
#include <limits>
#include <typeinfo>
#include <algorithm>
#include <utility>
#include <vector>

#include "compiler_internal.h"

using namespace psc;

// ---------------------------------------------------------------------------------------
// Types

TPSType::TPSType() : FAttributes(std::make_unique<TPSAttributes>()) {}
TPSType::~TPSType() = default;

// Keeps three forms of the name in step: the spelling as written, the upper-cased form that
// lookups compare, and its hash, which the name indexes bucket on. Setting any of these fields
// directly leaves the other two out of step.
void TPSType::SetName(std::string_view name) {
  FOriginalName = name;
  FName = FastUpperCase(name);
  FNameHash = static_cast<int32_t>(MakeHash(FName));
}

// Uses the same scheme as the type name, so FieldByName can find the field by upper-cased name and
// hash.
void TPSRecordFieldTypeDef::SetFieldOrgName(std::string_view name) {
  FFieldOrgName = name;
  FFieldName = FastUpperCase(name);
  FFieldNameHash = static_cast<int32_t>(MakeHash(FFieldName));
}

// The record owns each field through a unique_ptr, so the returned pointer stays valid after later
// additions grow the vector.
TPSRecordFieldTypeDef* TPSRecordType::AddRecVal() {
  FRecordSubVals.push_back(std::make_unique<TPSRecordFieldTypeDef>());
  return FRecordSubVals.back().get();
}

// Byte and char sets span 256 members. Enum sets span ordinals 0 to FHighValue, so a high value of
// 4 gives 5 bits. Any other element type, or a missing one, gives 0.
uint32_t TPSSetType::BitSize() const {
  if (!FSetType) return 0;
  switch (FSetType->FBaseType) {
    case btU8:
    case btChar:
      return 256;
    case btEnum:
      return static_cast<const TPSEnumType*>(FSetType)->FHighValue + 1;
    default:
      return 0;
  }
}

TPSProceduralType::TPSProceduralType() : FProcDef(std::make_unique<TPSParametersDecl>()) {}
TPSProceduralType::~TPSProceduralType() = default;

// ---------------------------------------------------------------------------------------
// Constant values

TIfRVariant* NewVariant(TPSType* type) {
  // The caller owns the heap variant; DisposeVariant frees it, and TPSValueData and TPSAttribute
  // hand it to that or to a unique_ptr.
  auto* v = new TIfRVariant;
  InitializeVariant(v, type);
  return v;
}

// Zeroes the raw payload and all three strings before setting the type. A set type gets tstring
// pre-sized to its ByteSize of zero bytes, so a fresh set constant is empty and already the right
// length.
void InitializeVariant(TIfRVariant* value, TPSType* type) {
  std::memset(value->FRaw, 0, sizeof value->FRaw);
  value->tstring.clear();
  value->twidestring.clear();
  value->tunistring.clear();
  value->FType = type;
  if (type && type->FBaseType == btSet)
    value->tstring.assign(static_cast<TPSSetType*>(type)->ByteSize(), '\0');
}

// Copies only the payload. dest keeps its own FType, so the two variants should already share a
// type.
void CopyVariantContents(const TIfRVariant* src, TIfRVariant* dest) {
  std::memcpy(dest->FRaw, src->FRaw, sizeof dest->FRaw);
  dest->tstring = src->tstring;
  dest->twidestring = src->twidestring;
  dest->tunistring = src->tunistring;
}

// Releases only the string contents; the raw bytes and FType stay as they were.
void FinalizeVariant(TIfRVariant* value) {
  value->tstring.clear();
  value->twidestring.clear();
  value->tunistring.clear();
}

void DisposeVariant(TIfRVariant* value) { delete value; }

namespace psc {

// Modules carry the 10 significant bytes of an x87 extended real, which is long double here.
static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10,
              "long double must be the 80-bit extended real");

// Copies the value into a byte buffer and appends just its first 10 bytes, the part the
// static_assert above guarantees holds the extended real. Any padding beyond that is dropped, and
// the byte order is the host's memory order.
void PutExtended(tbtString& s, long double v) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &v, sizeof v);
  s.append(reinterpret_cast<const char*>(bytes), 10);
}

}  // namespace psc

// Emits the type's final number, or InvalidVal and nothing else when there is no type, followed by
// a payload sized by the base type. For example, a btU16 value takes 4 + 2 bytes. Base types
// outside the switch emit only the number, so a reader must use the same widths.
void WriteVariant(tbtString& out, const TIfRVariant& value) {
  const TPSType* type = value.FType;
  PutU32(out, type ? type->FFinalTypeNo : InvalidVal);
  if (!type) return;
  switch (type->FBaseType) {
    case btU8:
    case btS8:
    case btChar:
      PutU8(out, value.tu8);
      break;
    case btU16:
    case btS16:
    case btWideChar:
      PutU16(out, value.tu16);
      break;
    case btU32:
    case btS32:
    case btSingle:
    case btProcPtr:
      PutU32(out, value.tu32);
      break;
    case btDouble: {
      uint64_t bits;
      // Copies the double's bit pattern into an integer so the exact bits are written, not a
      // converted value.
      std::memcpy(&bits, &value.tdouble, 8);
      PutU64(out, bits);
      break;
    }
    case btS64:
    case btCurrency:
      PutU64(out, static_cast<uint64_t>(value.ts64));
      break;
    case btExtended:
      PutExtended(out, value.textended);
      break;
    case btString:
      PutLString(out, value.tstring);
      break;
    case btSet: {
      // Exactly the set's byte size, whatever the stored string holds.
      tbtString bytes = value.tstring;
      // Pads with zero bytes or truncates, so the output length always equals the set's ByteSize.
      bytes.resize(static_cast<const TPSSetType*>(type)->ByteSize(), '\0');
      out += bytes;
      break;
    }
    case btWideString:
    case btUnicodeString: {
      // Writes a 32-bit count of UTF-16 units and then each unit as 16 bits; "ab" takes 4 + 2 + 2
      // bytes.
      const std::u16string& w = type->FBaseType == btWideString ? value.twidestring : value.tunistring;
      PutU32(out, static_cast<uint32_t>(w.size()));
      for (char16_t c : w) PutU16(out, c);
      break;
    }
    case btEnum:  // the ordinal is held in tu32
      // The ordinal's width comes from EnumBaseType of the high value, narrowing tu32 to 8 or 16
      // bits when that base type is btU8 or btU16.
      switch (EnumBaseType(static_cast<const TPSEnumType*>(type)->FHighValue)) {
        case btU8:
          PutU8(out, static_cast<uint8_t>(value.tu32));
          break;
        case btU16:
          PutU16(out, static_cast<uint16_t>(value.tu32));
          break;
        default:
          PutU32(out, value.tu32);
      }
      break;
    case btType:
      // Writes the referenced type's final number, not the type itself; null gives InvalidVal.
      PutU32(out, value.ttype ? value.ttype->FFinalTypeNo : InvalidVal);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Named entities and parameter lists

namespace {

template <typename T>
void SetNames(T& e, std::string_view name) {
  e.FOrgName = name;
  e.FName = FastUpperCase(name);
  e.FNameHash = static_cast<int32_t>(MakeHash(e.FName));
}

}  // namespace

TPSConstant::TPSConstant() = default;
TPSConstant::~TPSConstant() = default;
void TPSConstant::SetName(std::string_view name) { SetNames(*this, name); }
void TPSVar::SetName(std::string_view name) { SetNames(*this, name); }
void TPSProcVar::SetName(std::string_view name) { SetNames(*this, name); }
void TPSRegProc::SetName(std::string_view name) { SetNames(*this, name); }

// Same scheme as SetNames, so ParamByName can find the parameter.
void TPSParameterDecl::SetName(std::string_view name) {
  FOrgName = name;
  FName = FastUpperCase(name);
  FNameHash = static_cast<int32_t>(MakeHash(FName));
}

namespace {

// The first entry of list that `matches`, found through its index.
template <typename List, typename HashOf, typename Match>
uint32_t FirstByName(const TPSNameListIndex& index, const List& list, uint32_t hash, HashOf hashOf, Match match) {
  // The index yields candidate positions for the hash. Only candidates whose full name matches
  // count, which screens out hash collisions. The smallest such position wins, so of two
  // duplicates the earlier one is found. The result is InvalidVal when none match.
  uint32_t best = InvalidVal;
  index.ForEach(list, hash, hashOf, [&](uint32_t i) {
    if (i < best && match(list[i])) best = i;
  });
  return best;
}

// The hash of an entry that has a name; false for a nameless one (a temporary).
template <typename Ptr>
bool NamedHash(const Ptr& e, uint32_t& h) {
  // Nameless entries are left out of the index, so they can never be found by name.
  if (e->FName.empty()) return false;
  h = static_cast<uint32_t>(e->FNameHash);
  return true;
}

}  // namespace

uint32_t TPSParametersDecl::ParamByName(uint32_t hash, const tbtString& upper) const {
  // Returns the position of the first parameter with this upper-cased name, or InvalidVal.
  return FirstByName(FParamIndex, FParams, hash, NamedHash<std::unique_ptr<TPSParameterDecl>>,
                     [&](const auto& p) { return p->FName == upper; });
}

uint32_t TPSInternalProcedure::LocalByName(uint32_t hash, const tbtString& upper) const {
  // Returns the position of the first local variable with this name, or InvalidVal.
  return FirstByName(FVarIndex, FProcVars, hash, NamedHash<std::unique_ptr<TPSProcVar>>,
                     [&](const auto& v) { return v->FName == upper; });
}

uint32_t TPSInternalProcedure::LabelByName(uint32_t hash, const tbtString& upper) const {
  // An entry: code offset (4 bytes), hash (4 bytes), upper-case name.
  auto hashOf = [](const tbtString& l, uint32_t& h) {
    // Labels shorter than 8 bytes are not indexed. The hash is read little-endian from bytes 4 to
    // 7, so bytes 01 00 00 00 give 1.
    if (l.size() < 8) return false;
    h = static_cast<uint32_t>(static_cast<uint8_t>(l[4])) | static_cast<uint32_t>(static_cast<uint8_t>(l[5])) << 8 |
        static_cast<uint32_t>(static_cast<uint8_t>(l[6])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(l[7])) << 24;
    return true;
  };
  return FirstByName(FLabelIndex, FLabels, hash, hashOf,
                     [&](const tbtString& l) { return l.size() >= 8 && l.compare(8, tbtString::npos, upper) == 0; });
}

uint32_t TPSRecordType::FieldByName(uint32_t hash, const tbtString& upper) const {
  auto hashOf = [](const std::unique_ptr<TPSRecordFieldTypeDef>& f, uint32_t& h) {
    h = static_cast<uint32_t>(f->FFieldNameHash);
    // A nameless field is skipped from the index, as in NamedHash.
    return !f->FFieldName.empty();
  };
  return FirstByName(FFieldIndex, FRecordSubVals, hash, hashOf,
                     [&](const auto& f) { return f->FFieldName == upper; });
}

TPSParameterDecl* TPSParametersDecl::AddParam() {
  // The list owns each parameter, and the returned pointer stays valid as the vector grows.
  FParams.push_back(std::make_unique<TPSParameterDecl>());
  return FParams.back().get();
}

// The index is cleared even when i is out of range. A later lookup relies on the index rebuilding
// from the current list, so the positions it gives are not stale.
void TPSParametersDecl::DeleteParam(uint32_t i) {
  if (i < FParams.size()) FParams.erase(FParams.begin() + i);
  FParamIndex.Clear();  // the entries after it moved
}

void TPSParametersDecl::Assign(const TPSParametersDecl& other) {
  // The self-check matters: without it, clearing FParams would destroy the source before it is
  // copied.
  if (&other == this) return;
  FParams.clear();
  FParamIndex.Clear();
  // Each parameter is copy-constructed into a new owned object, so the two declarations share no
  // parameter objects.
  for (const auto& p : other.FParams) FParams.push_back(std::make_unique<TPSParameterDecl>(*p));
  FResult = other.FResult;
}

bool TPSParametersDecl::Same(const TPSParametersDecl* other) const {
  // Compares only the shape: parameter count, result type, and each position's mode and type, by
  // pointer. Names are ignored, and a null other is never the same.
  if (!other || other->FParams.size() != FParams.size() || other->FResult != FResult) return false;
  for (size_t i = 0; i < FParams.size(); ++i) {
    if (FParams[i]->FMode != other->FParams[i]->FMode || FParams[i]->FType != other->FParams[i]->FType)
      return false;
  }
  return true;
}

tbtString DeclToBits(const TPSParametersDecl& decl) {
  tbtString bits;
  bits.reserve(decl.FParams.size() + 1);
  // The first byte flags a result, and each following byte marks a parameter 0 for pmIn and 1 for
  // any other mode. A function taking (in a, var b) gives the bytes 1, 0, 1.
  bits.push_back(decl.FResult ? 1 : 0);
  for (const auto& p : decl.FParams) bits.push_back(p->FMode == pmIn ? 0 : 1);
  return bits;
}

// ---------------------------------------------------------------------------------------
// Attributes

void TPSAttributeTypeField::SetFieldOrgName(std::string_view name) {
  FFieldOrgName = name;
  FFieldName = FastUpperCase(name);
  FFieldNameHash = static_cast<int32_t>(MakeHash(FFieldName));
}

TPSAttributeTypeField* TPSAttributeType::AddField() {
  FFields.push_back(std::make_unique<TPSAttributeTypeField>());
  // The back-pointer lets a field reach its attribute type.
  FFields.back()->FOwner = this;
  return FFields.back().get();
}

TIfRVariant* TPSAttribute::AddValue(TPSType* type) {
  // The value is initialised for type by NewVariant, and the attribute takes ownership of it.
  FValues.push_back(std::unique_ptr<TIfRVariant>(NewVariant(type)));
  return FValues.back().get();
}

TPSAttribute* TPSAttributes::Add(TPSAttributeType* type) {
  FItems.push_back(std::make_unique<TPSAttribute>(type));
  return FItems.back().get();
}

TPSAttribute* TPSAttributes::FindAttribute(std::string_view name) const {
  const Name n(name);
  // Scans from the newest entry back, so the most recently added attribute of that type wins.
  // Entries without a type are skipped.
  for (size_t i = FItems.size(); i-- > 0;) {
    const TPSAttributeType* t = FItems[i]->FAttribType;
    if (t && SameName(t->FNameHash, t->FName, n)) return FItems[i].get();
  }
  return nullptr;
}

void TPSAttributes::TakeOver(TPSAttributes& from) {
  // Moves from's items onto the end in reverse order, leaving from empty: from [A, B] arrives as
  // B, A.
  for (size_t i = from.FItems.size(); i-- > 0;) FItems.push_back(std::move(from.FItems[i]));
  from.FItems.clear();
}

// ---------------------------------------------------------------------------------------
// Procedures and blocks

TPSProcedure::TPSProcedure() : FAttributes(std::make_unique<TPSAttributes>()) {}
TPSProcedure::~TPSProcedure() = default;

void TPSInternalProcedure::SetName(std::string_view name) {
  // Same upper-case-and-hash scheme as the other named entities.
  FOriginalName = name;
  FName = FastUpperCase(name);
  FNameHash = static_cast<int32_t>(MakeHash(FName));
}

// Appends v to the procedure's data buffer through PutU32, using the same 4-byte encoding as the
// module output.
void TPSInternalProcedure::AddU32(uint32_t v) { PutU32(FData, v); }

TPSBlockInfo::TPSBlockInfo(TPSBlockInfo* owner) : FOwner(owner) {
  // A nested block inherits the procedure number and procedure of the block that contains it. A
  // block without an owner keeps its member defaults.
  if (owner) {
    FProcNo = owner->FProcNo;
    FProc = owner->FProc;
  }
}

// ---------------------------------------------------------------------------------------
// Value trees

void TPSValue::SetParserPos(const TPSPascalParser& p) {
  // Records the parser's current token position, row and column on the value.
  FPos = p.CurrTokenPos();
  FRow = p.Row();
  FCol = p.GetCol();
}

TPSValueAllocatedStackVar::~TPSValueAllocatedStackVar() {
  // Removes whichever local is last and emits CM_PO. Temporaries must therefore be destroyed in
  // reverse order of allocation, or the wrong local is dropped.
  if (FProc) {
    if (!FProc->FProcVars.empty()) FProc->FProcVars.pop_back();
    FProc->AddByte(CM_PO);
  }
}

// The value owns its constant, so the constant is freed with it.
TPSValueData::~TPSValueData() { DisposeVariant(FData); }

TPSValueReplace::~TPSValueReplace() {
  // Each side is deleted only when its flag says this node owns it.
  if (FFreeOldValue) delete FOldValue;
  if (FFreeNewValue) delete FNewValue;
}

TPSParameter* TPSParameters::Add() {
  FItems.push_back(std::make_unique<TPSParameter>());
  return FItems.back().get();
}

// ---------------------------------------------------------------------------------------
// Compiler lookups and the use rule

TPSType* TPSPascalCompiler::GetTypeCopyLink(TPSType* type) {
  // Follows one type-copy link to the linked type; the link itself is not followed further.
  if (type && type->FBaseType == BtTypeCopy) return static_cast<TPSTypeLink*>(type)->FLinkTypeNo;
  return type;
}

// ---------------------------------------------------------------------------------------
// Name indexes: scripts with thousands of declarations would otherwise pay a scan of every
// list for every name they declare or use.

namespace {

// A list's name index: the table, how far it has indexed the list, and the list's first
// entry when indexing began (a replaced list is indexed again).
struct IndexedList {
  // Number of list entries already inserted into table; Lookup inserts from here on.
  size_t count = 0;
  // Address of the list's first object when indexing began. A different address means the list was
  // replaced, so the index is rebuilt.
  const void* first = nullptr;
  TPSNameHashTable table;

  void Clear() {
    count = 0;
    table.Clear();
  }
};

}  // namespace

struct TPSPascalCompiler::NameIndex {
  IndexedList types, procs, vars, consts;
};

TPSPascalCompiler::NameIndex& TPSPascalCompiler::Index() const {
  // The index is created on first use, so lookups on a compiler that has never searched cost
  // nothing up front.
  if (!FNameIndex) FNameIndex = std::make_shared<NameIndex>();
  return *FNameIndex;
}

namespace {

// Indexes the entries added since the last call (or everything again when the list was
// replaced), then returns the first or last matching entry number.
template <typename Vec, typename HashOf, typename Match>
uint32_t Lookup(IndexedList& idx, const Vec& list, uint32_t hash, bool last, HashOf hashOf, Match match) {
  // The index is rebuilt when the list has shrunk or its first object changed. Otherwise only the
  // entries appended since the last call are inserted, so each entry is hashed once.
  const void* first = list.empty() ? nullptr : list.front().get();
  if (list.size() < idx.count || first != idx.first) {
    idx.Clear();
    idx.first = first;
  }
  for (; idx.count < list.size(); ++idx.count)
    idx.table.Insert(hashOf(list[idx.count].get()), static_cast<uint32_t>(idx.count));
  // Among full-name matches, keeps the highest position when last is set and the lowest otherwise.
  // With INTEGER at positions 3 and 10, last gives 10 and not last gives 3.
  uint32_t best = InvalidVal;
  idx.table.ForEach(hash, [&](uint32_t e) {
    if (!match(list[e].get())) return;
    if (best == InvalidVal || (last ? e > best : e < best)) best = e;
  });
  return best;
}

template <typename T>
uint32_t HashOfNamed(const T* e) {
  return static_cast<uint32_t>(e->FNameHash);
}

uint32_t HashOfProc(const TPSProcedure* p) {
  // Internal procedures use their own name hash and external ones use their registered procedure's
  // hash. Anything else goes into bucket 0, where the name match rejects it.
  if (auto* ip = dynamic_cast<const TPSInternalProcedure*>(p)) return static_cast<uint32_t>(ip->FNameHash);
  auto* ep = dynamic_cast<const TPSExternalProcedure*>(p);
  return ep && ep->FRegProc ? static_cast<uint32_t>(ep->FRegProc->FNameHash) : 0;
}

}  // namespace

TPSType* TPSPascalCompiler::TypeByName(uint32_t hash, const tbtString& upper, bool last) const {
  // Returns the matching type or null; with last set, a later declaration shadows an earlier one.
  const uint32_t i = Lookup(Index().types, FTypes, hash, last, HashOfNamed<TPSType>,
                            [&](const TPSType* t) { return t->FName == upper; });
  return i == InvalidVal ? nullptr : FTypes[i].get();
}

uint32_t TPSPascalCompiler::ProcByName(uint32_t hash, const tbtString& upper, bool last) const {
  // Matches internal procedures by their own name and external ones by their registered
  // procedure's name.
  return Lookup(Index().procs, FProcs, hash, last, HashOfProc, [&](const TPSProcedure* p) {
    if (auto* ip = dynamic_cast<const TPSInternalProcedure*>(p)) return ip->FName == upper;
    auto* ep = dynamic_cast<const TPSExternalProcedure*>(p);
    return ep && ep->FRegProc && ep->FRegProc->FName == upper;
  });
}

TPSVar* TPSPascalCompiler::VarByName(uint32_t hash, const tbtString& upper, bool last) const {
  // Same lookup as VarNoByName, turning the position into the entry or null.
  const uint32_t i = VarNoByName(hash, upper, last);
  return i == InvalidVal ? nullptr : FVars[i].get();
}

uint32_t TPSPascalCompiler::VarNoByName(uint32_t hash, const tbtString& upper, bool last) const {
  return Lookup(Index().vars, FVars, hash, last, HashOfNamed<TPSVar>, [&](const TPSVar* v) { return v->FName == upper; });
}

TPSConstant* TPSPascalCompiler::ConstByName(uint32_t hash, const tbtString& upper, bool last) const {
  // Same lookup over constants, returning the entry or null.
  const uint32_t i = Lookup(Index().consts, FConstants, hash, last, HashOfNamed<TPSConstant>,
                            [&](const TPSConstant* c) { return c->FName == upper; });
  return i == InvalidVal ? nullptr : FConstants[i].get();
}

TPSType* TPSPascalCompiler::FindType(const tbtString& name) const {
  // Outside compilation nothing is found. Otherwise the latest declaration of the name is taken,
  // and a type copy resolves to its linked type.
  if (!FCompiling) return nullptr;
  const Name n(name);
  return GetTypeCopyLink(TypeByName(n.hash, n.upper, true));
}

TPSType* TPSPascalCompiler::FindBaseType(uint8_t baseType) {
  for (const auto& t : FTypes) {
    TPSType* type = t.get();
    // Only an entry whose dynamic type is exactly TPSType is reused, never a subclass with the
    // same base type. Otherwise a new plain type is appended. Either way the result goes through
    // at2ut, so it is marked used and numbered.
    if (type->FBaseType == baseType && typeid(*type) == typeid(TPSType)) return at2ut(type);
  }
  auto t = std::make_unique<TPSType>();
  t->FBaseType = baseType;
  FTypes.push_back(std::move(t));
  return at2ut(FTypes.back().get());
}

TPSType* TPSPascalCompiler::at2ut(TPSType* type) {
  type = GetTypeCopyLink(type);
  // Null and already-used types are returned unchanged, which stops repeated work on a type
  // reached more than once.
  if (!type || type->FUsed) return type;
  type->Use();
  switch (type->FBaseType) {
    case btRecord:
      // Replacing each field type with its at2ut result also resolves type-copy links inside the
      // record.
      for (auto& field : static_cast<TPSRecordType*>(type)->FRecordSubVals) field->FType = at2ut(field->FType);
      break;
    case btArray:
    case btStaticArray: {
      auto* a = static_cast<TPSArrayType*>(type);
      a->FArrayTypeNo = at2ut(a->FArrayTypeNo);
      break;
    }
    case btSet: {
      auto* s = static_cast<TPSSetType*>(type);
      s->FSetType = at2ut(s->FSetType);
      break;
    }
    case btProcPtr: {
      TPSParametersDecl& decl = *static_cast<TPSProceduralType*>(type)->FProcDef;
      decl.FResult = at2ut(decl.FResult);
      for (auto& p : decl.FParams) p->FType = at2ut(p->FType);
      break;
    }
    default:
      break;
  }
  // The number is assigned after the components are processed, so components get smaller numbers.
  // For a record of one unused Integer field, Integer gets N and the record gets N + 1.
  type->FFinalTypeNo = FCurrUsedTypeNo++;
  return type;
}

uint32_t TPSPascalCompiler::FindProc(const tbtString& name) {
  if (!FCompiling) return InvalidVal;
  const Name n(name);
  // A procedure already declared or already imported wins; last picks the latest declaration.
  if (const uint32_t i = ProcByName(n.hash, n.upper, true); i != InvalidVal) return i;
  // Registered procedures are searched newest first. The first match becomes a new external
  // procedure entry appended to FProcs, and its position is returned. The Lookup index picks that
  // entry up, so the next FindProc for this name returns it instead of appending again.
  for (size_t i = FRegProcs.size(); i-- > 0;) {
    TPSRegProc* rp = FRegProcs[i].get();
    if (!SameName(rp->FNameHash, rp->FName, n)) continue;
    auto ep = std::make_unique<TPSExternalProcedure>();
    ep->FRegProc = rp;
    FProcs.push_back(std::move(ep));
    // The hook runs only when a registered procedure is imported, not on later finds.
    if (OnUseRegProc) OnUseRegProc(*this, FParser.CurrTokenPos(), n.upper);
    return static_cast<uint32_t>(FProcs.size() - 1);
  }
  return InvalidVal;
}

bool TPSPascalCompiler::IsBoolean(TPSType* type) const {
  if (!type) return false;
  if (type == FDefaultBoolType) return true;
  // Besides the compiler's default boolean type, only these three upper-cased names count as
  // boolean.
  return type->FName == "LONGBOOL" || type->FName == "WORDBOOL" || type->FName == "BYTEBOOL";
}

bool TPSPascalCompiler::CheckCompatProc(TPSType* type, uint32_t procNo) const {
  if (!type || type->FBaseType != btProcPtr) return false;
  // FAnyMethod accepts any procedure without checking its signature.
  if (type == FAnyMethod) return true;
  const TPSProcedure* proc = GetProc(procNo);
  const TPSParametersDecl* decl = nullptr;
  if (auto* ip = dynamic_cast<const TPSInternalProcedure*>(proc))
    decl = &ip->FDecl;
  else if (auto* ep = dynamic_cast<const TPSExternalProcedure*>(proc); ep && ep->FRegProc)
    decl = &ep->FRegProc->FDecl;
  // For an unknown procNo, or an external procedure without a registered procedure, decl stays
  // null and Same returns false.
  return static_cast<TPSProceduralType*>(type)->FProcDef->Same(decl);
}

namespace {

template <typename List>
auto ItemOf(const List& list, uint32_t i) -> decltype(list[0].get()) {
  // An out-of-range position gives null instead of an out-of-bounds read.
  return i < list.size() ? list[i].get() : nullptr;
}

}  // namespace

// Every count and item accessor below calls CheckCompiling first, so each one is subject to the
// same compile-state check.
uint32_t TPSPascalCompiler::GetTypeCount() const { CheckCompiling(); return static_cast<uint32_t>(FTypes.size()); }
TPSType* TPSPascalCompiler::GetType(uint32_t i) const { CheckCompiling(); return ItemOf(FTypes, i); }
uint32_t TPSPascalCompiler::GetVarCount() const { CheckCompiling(); return static_cast<uint32_t>(FVars.size()); }
TPSVar* TPSPascalCompiler::GetVar(uint32_t i) const { CheckCompiling(); return ItemOf(FVars, i); }
uint32_t TPSPascalCompiler::GetProcCount() const { CheckCompiling(); return static_cast<uint32_t>(FProcs.size()); }
TPSProcedure* TPSPascalCompiler::GetProc(uint32_t i) const { CheckCompiling(); return ItemOf(FProcs, i); }
uint32_t TPSPascalCompiler::GetConstCount() const { CheckCompiling(); return static_cast<uint32_t>(FConstants.size()); }
TPSConstant* TPSPascalCompiler::GetConst(uint32_t i) const { CheckCompiling(); return ItemOf(FConstants, i); }
uint32_t TPSPascalCompiler::GetRegProcCount() const { CheckCompiling(); return static_cast<uint32_t>(FRegProcs.size()); }
TPSRegProc* TPSPascalCompiler::GetRegProc(uint32_t i) const { CheckCompiling(); return ItemOf(FRegProcs, i); }
