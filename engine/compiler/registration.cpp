// The host registration interface: types, constants, variables and host procedures declared
// by header text, plus the constant value setters.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "codepage.h"
#include "compiler_internal.h"

using namespace psc;

namespace {

// Every registration failure is raised as an EPSCompilerException carrying the message text.
[[noreturn]] void Raise(const tbtString& text) { throw EPSCompilerException(text); }

tbtString Duplicate(const tbtString& name) { return "Duplicate identifier '" + name + "'"; }

}  // namespace

// The registration calls that call this work only while FCompiling is set.
void TPSPascalCompiler::CheckCompiling() const {
  if (!FCompiling) Raise("This function can only be called from within the OnUses event");
}

// ---------------------------------------------------------------------------------------
// Name checks

bool TPSPascalCompiler::ProcNameExists(const tbtString& name) const {
  // Whether a procedure matches the name is decided by ProcHasName.
  const Name n(name);
  for (const auto& p : FProcs)
    if (ProcHasName(p.get(), n)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Types

TPSType* TPSPascalCompiler::AddTypeUnchecked(const tbtString& name, uint8_t baseType) {
  // The node class follows the base type. Variant and notification variant share one class, and
  // unlisted base types get the plain TPSType. No duplicate check: callers do that.
  std::unique_ptr<TPSType> t;
  switch (baseType) {
    case btRecord: t = std::make_unique<TPSRecordType>(); break;
    case btArray: t = std::make_unique<TPSArrayType>(); break;
    case btVariant:
    case btNotificationVariant: t = std::make_unique<TPSVariantType>(); break;
    case btProcPtr: t = std::make_unique<TPSProceduralType>(); break;
    case btStaticArray: t = std::make_unique<TPSStaticArrayType>(); break;
    case btSet: t = std::make_unique<TPSSetType>(); break;
    case btClass: t = std::make_unique<TPSClassType>(); break;
    case btInterface: t = std::make_unique<TPSInterfaceType>(); break;
    case btEnum: t = std::make_unique<TPSEnumType>(); break;
    case btExtClass: t = std::make_unique<TPSUndefinedClassType>(); break;
    case BtTypeCopy: t = std::make_unique<TPSTypeLink>(); break;
    default: t = std::make_unique<TPSType>(); break;
  }
  t->SetName(name);
  t->FBaseType = baseType;
  // FTypes owns the type; the returned pointer stays valid as the vector grows.
  FTypes.push_back(std::move(t));
  return FTypes.back().get();
}

TPSType* TPSPascalCompiler::AddType(const tbtString& name, uint8_t baseType) {
  CheckCompiling();
  // Names are checked against types, procedures and variables, but not constants, unless
  // duplicates are allowed.
  if (!FAllowDuplicateRegister) {
    const Name n(name);
    if (FindByName(FTypes, n) || ProcNameExists(name) || FindByName(FVars, n))
      Raise(Duplicate(name));
  }
  return AddTypeUnchecked(name, baseType);
}

// Parses the declaration text with a parser of its own, so the main parser's position is
// untouched.
TPSType* TPSPascalCompiler::AddTypeS(const tbtString& name, const tbtString& decl) {
  CheckCompiling();
  // Only types are checked for a clash here, unlike AddType.
  if (!FAllowDuplicateRegister && FindType(name)) Raise(Duplicate(name));
  TPSPascalParser p;
  p.SetText(decl);
  TPSType* t = ReadType(name, p);
  if (!t) Raise("Unable to register type " + name);
  // Registered types are exported. They have no source position, hence InvalidVal and row and
  // column 0.
  t->FExportName = true;
  t->FDeclarePos = InvalidVal;
  t->FDeclareRow = 0;
  t->FDeclareCol = 0;
  return t;
}

// The link stores what GetTypeCopyLink returns for `type`. AddType then applies the usual
// duplicate check to the new name.
TPSType* TPSPascalCompiler::AddTypeCopy(const tbtString& name, TPSType* type) {
  CheckCompiling();
  type = GetTypeCopyLink(type);
  if (!type) Raise("Invalid Type");
  auto* link = static_cast<TPSTypeLink*>(AddType(name, BtTypeCopy));
  link->FLinkTypeNo = type;
  return link;
}

// The target is looked up by name, then handled as in AddTypeCopy.
TPSType* TPSPascalCompiler::AddTypeCopyN(const tbtString& name, const tbtString& typeName) {
  CheckCompiling();
  return AddTypeCopy(name, FindType(typeName));
}

// ---------------------------------------------------------------------------------------
// Constants and variables

TPSConstant* TPSPascalCompiler::AddConstant(const tbtString& name, TPSType* type) {
  // The constant's type goes through GetTypeCopyLink. Names are checked against procedures,
  // variables and constants, but not types.
  CheckCompiling();
  type = GetTypeCopyLink(type);
  if (!type) Raise("Unable to register constant " + name);
  if (!FAllowDuplicateRegister) {
    const Name n(name);
    if (ProcNameExists(name) || FindByName(FVars, n) || FindByName(FConstants, n))
      Raise(Duplicate(name));
  }
  auto c = std::make_unique<TPSConstant>();
  c->SetName(name);
  // A new variant of the type; its value is set afterwards through the TPSConstant setters.
  c->FValue.reset(NewVariant(type));
  FConstants.push_back(std::move(c));
  return FConstants.back().get();
}

TPSConstant* TPSPascalCompiler::AddConstantN(const tbtString& name, const tbtString& typeName) {
  CheckCompiling();
  return AddConstant(name, FindType(typeName));
}

// Unlike the adders, this lookup does not check that a compile is running.
TPSConstant* TPSPascalCompiler::GetConstant(const tbtString& name) const { return FindByName(FConstants, Name(name)); }

// Variables are always checked for duplicates among themselves, even when FAllowDuplicateRegister
// is set. The export name is the upper-case form of the name.
TPSVar* TPSPascalCompiler::AddVariable(const tbtString& name, TPSType* type) {
  CheckCompiling();
  if (!type) Raise("Invalid type for variable " + name);
  const Name n(name);
  if (FindByName(FVars, n)) Raise(Duplicate(name));
  auto v = std::make_unique<TPSVar>();
  v->SetName(name);
  v->FType = at2ut(type);
  v->FExportName = n.upper;
  FVars.push_back(std::move(v));
  return FVars.back().get();
}

TPSVar* TPSPascalCompiler::AddVariableN(const tbtString& name, const tbtString& typeName) {
  CheckCompiling();
  return AddVariable(name, FindType(typeName));
}

// Marked used, so the variable is kept whatever the script does with it.
TPSVar* TPSPascalCompiler::AddUsedVariable(const tbtString& name, TPSType* type) {
  TPSVar* v = AddVariable(name, type);
  v->FUsed = true;
  return v;
}

TPSVar* TPSPascalCompiler::AddUsedVariableN(const tbtString& name, const tbtString& typeName) {
  CheckCompiling();
  return AddUsedVariable(name, FindType(typeName));
}

// FSaveAsPointer makes MakeOutput write the variable with the pointer type when one exists.
TPSVar* TPSPascalCompiler::AddUsedPtrVariable(const tbtString& name, TPSType* type) {
  TPSVar* v = AddVariable(name, type);
  v->FSaveAsPointer = true;
  v->FUsed = true;
  return v;
}

TPSVar* TPSPascalCompiler::AddUsedPtrVariableN(const tbtString& name, const tbtString& typeName) {
  CheckCompiling();
  return AddUsedPtrVariable(name, FindType(typeName));
}

// ---------------------------------------------------------------------------------------
// Host procedures

namespace {

// The generated type name and declaration text for an open array of one base type.
struct OpenArrayKind {
  uint8_t baseType;
  const char* name;
  const char* decl;
};

// Searched in order, first match. Variant and notification variant share a name, so both map to
// the same open-array type.
constexpr OpenArrayKind kOpenArrays[] = {
    {btU8, "!OPENARRAYOFU8", "array of Byte"},
    {btS8, "!OPENARRAYOFS8", "array of ShortInt"},
    {btU16, "!OPENARRAYOFU16", "array of Word"},
    {btS16, "!OPENARRAYOFS16", "array of SmallInt"},
    {btU32, "!OPENARRAYOFU32", "array of Cardinal"},
    {btS32, "!OPENARRAYOFS32", "array of LongInt"},
    {btSingle, "!OPENARRAYOFSINGLE", "array of Single"},
    {btDouble, "!OPENARRAYOFDOUBLE", "array of Double"},
    {btExtended, "!OPENARRAYOFEXTENDED", "array of Extended"},
    {btString, "!OPENARRAYOFSTRING", "array of string"},
    {btPChar, "!OPENARRAYOFPCHAR", "array of PChar"},
    {btVariant, "!OPENARRAYOFVARIANT", "array of Variant"},
    {btNotificationVariant, "!OPENARRAYOFVARIANT", "array of Variant"},
    {btS64, "!OPENARRAYOFS64", "array of Int64"},
    {btChar, "!OPENARRAYOFCHAR", "array of Char"},
    {btWideString, "!OPENARRAYOFWIDESTRING", "array of WideString"},
    {btWideChar, "!OPENARRAYOFWIDECHAR", "array of WideChar"},
    {btClass, "!OPENARRAYOFTOBJECT", "array of TObject"},
    {btUnicodeString, "!OPENARRAYOFUNICODESTRING", "array of UnicodeString"},
};

}  // namespace

// The open-array type of a host parameter `array of T` (`array of const` when element is
// null), declared at its first use in a compile.
TPSType* TPSPascalCompiler::OpenArrayType(TPSType* element) {
  // Records and enums get a type per element type, for example "!OPENARRAYOFRECORD_" plus the
  // record's name. Other elements go through the table: btS32 gives "!OPENARRAYOFS32" declared as
  // "array of LongInt". A base type not in the table gives null.
  element = GetTypeCopyLink(element);
  tbtString name, decl;
  if (!element) {
    name = "!OPENARRAYOFCONST";
    decl = "array of ___Pointer";
  } else if (element->FBaseType == btRecord || element->FBaseType == btEnum) {
    name = (element->FBaseType == btRecord ? "!OPENARRAYOFRECORD_" : "!OPENARRAYOFENUM_") + element->FName;
    decl = "array of " + element->FName;
  } else {
    for (const auto& k : kOpenArrays) {
      if (k.baseType == element->FBaseType) {
        name = k.name;
        decl = k.decl;
        break;
      }
    }
    if (name.empty()) return nullptr;
  }
  // Looked up by its generated name first, so each open-array type is declared once per compile.
  if (TPSType* existing = FindType(name)) return existing;
  // A failed declaration is turned into a null result instead of an exception.
  try {
    return AddTypeS(name, decl);
  } catch (const EPSCompilerException&) {
    return nullptr;
  }
}

// Parses a host procedure header into rp: the plain grammar takes only type identifiers as
// parameter types, the full one also `const` and open arrays. Anything after the signature is
// ignored. False on a parse failure, with hasName telling whether the name had been read.
bool TPSPascalCompiler::ParseHeader(const tbtString& header, bool full, TPSRegProc& rp, bool& hasName) {
  // The name is stored before the signature is read, so hasName can be true on a later failure,
  // and the caller's message can name the procedure.
  hasName = false;
  TPSPascalParser p;
  p.SetText(header);
  const TPSPasToken kind = p.CurrTokenID();
  if (kind != CSTII_function && kind != CSTII_procedure) return false;
  p.Next();
  if (p.CurrTokenID() != CSTI_Identifier) return false;
  rp.SetName(p.OriginalToken());
  hasName = true;
  p.Next();
  if (!ReadSignature(p, kind == CSTII_function, rp.FDecl, full, false)) return false;
  // The module stores a host procedure's name with a one-byte length.
  if (rp.FName.size() > 255) return false;
  // FImportDecl is the encoded signature that MakeOutput writes as the import declaration.
  rp.FExportName = true;
  rp.FImportDecl = DeclToBits(rp.FDecl);
  return true;
}

// Plain grammar and no duplicate check. The error names the procedure only if its name had been
// read.
TPSRegProc* TPSPascalCompiler::AddFunction(const tbtString& header) {
  CheckCompiling();
  auto rp = std::make_unique<TPSRegProc>();
  bool hasName = false;
  if (!ParseHeader(header, false, *rp, hasName))
    Raise("Unable to register function " + (hasName ? rp->FOrgName : tbtString()));
  FRegProcs.push_back(std::move(rp));
  return FRegProcs.back().get();
}

TPSRegProc* TPSPascalCompiler::AddNativeFunction(const tbtString& header) {
  CheckCompiling();
  auto rp = std::make_unique<TPSRegProc>();
  bool hasName = false;
  // The error quotes the whole header text, not just the name.
  if (!ParseHeader(header, true, *rp, hasName)) Raise("Unable to register function " + header);
  // The lookup always runs: it enters an earlier host procedure of that name into the module.
  if (FindProc(rp->FName) != InvalidVal && !FAllowDuplicateRegister) Raise(Duplicate(header));
  FRegProcs.push_back(std::move(rp));
  return FRegProcs.back().get();
}

// Finds the procedure by name. Only an external procedure backed by a registration yields its
// declaration; an internal procedure or a bare external one gives null.
TPSParametersDecl* TPSPascalCompiler::UseExternalProc(const tbtString& name) {
  const uint32_t i = FindProc(name);
  if (i == InvalidVal) return nullptr;
  auto* ep = dynamic_cast<TPSExternalProcedure*>(FProcs[i].get());
  return ep && ep->FRegProc ? &ep->FRegProc->FDecl : nullptr;
}

// Adds an external procedure with no registration behind it. MakeOutput writes it with an empty
// name. The result is its procedure number.
uint32_t TPSPascalCompiler::AddUsedFunction2() {
  CheckCompiling();
  FProcs.push_back(std::make_unique<TPSExternalProcedure>());
  return static_cast<uint32_t>(FProcs.size() - 1);
}

// ---------------------------------------------------------------------------------------
// Attribute types and interface placeholders

TPSAttributeType* TPSPascalCompiler::AddAttributeType() {
  // Raises std::runtime_error directly instead of going through Raise.
  if (!FCompiling) throw std::runtime_error("This function can only be called from within the OnUses event");
  FAttributeTypes.push_back(std::make_unique<TPSAttributeType>());
  return FAttributeTypes.back().get();
}

// Searched from the newest, so a later registration of the same name hides an earlier one.
TPSAttributeType* TPSPascalCompiler::FindAttributeType(const tbtString& name) const {
  if (!FCompiling) throw std::runtime_error("This function can only be called from within the OnUses event");
  const Name n(name);
  for (size_t i = FAttributeTypes.size(); i-- > 0;)
    if (SameName(FAttributeTypes[i]->FNameHash, FAttributeTypes[i]->FName, n)) return FAttributeTypes[i].get();
  return nullptr;
}

namespace {

// "{00020400-0000-0000-C000-000000000046}": the first three groups little-endian, the last
// eight bytes in order. Anything malformed leaves zeros.
void ParseGuid(const tbtString& text, uint8_t (&out)[16]) {
  // Every non-hex character (braces, dashes) is dropped, so exactly 32 hex digits must remain.
  tbtString hex;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  if (hex.size() != 32) return;
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  // For the example above, bytes 00 02 04 00 of the first group become 00 04 02 00. Bytes 8 to 15
  // are copied unchanged.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = bytes[order[i]];
}

}  // namespace

// The interface type goes through AddType, which applies its duplicate check. The interface and
// its type point at each other. A derived interface starts with its parent's method count, so its
// own methods are numbered after the parent's.
TPSInterface* TPSPascalCompiler::AddInterface(TPSInterface* inheritedFrom, const tbtString& guid,
                                              const tbtString& name) {
  CheckCompiling();
  auto* type = static_cast<TPSInterfaceType*>(AddType(name, btInterface));
  auto intf = std::make_unique<TPSInterface>();
  intf->FInheritedFrom = inheritedFrom;
  intf->FName = FastUpperCase(name);
  intf->FMethodCount = inheritedFrom ? inheritedFrom->FMethodCount : 0;
  ParseGuid(guid, intf->FGuid);
  intf->FType = type;
  type->FIntf = intf.get();
  // FInterfaces owns the interface; the type keeps only a raw pointer to it.
  FInterfaces.push_back(std::move(intf));
  return FInterfaces.back().get();
}

// The search is by upper-cased name and starts from the newest, and it does not check that a
// compile is running.
TPSInterface* TPSPascalCompiler::FindInterface(const tbtString& name) const {
  const tbtString upper = FastUpperCase(name);
  for (size_t i = FInterfaces.size(); i-- > 0;)
    if (FInterfaces[i]->FName == upper) return FInterfaces[i].get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Constant value setters

namespace {

// Every setter starts here, so a constant with no variant or no type raises before its value is
// touched.
TIfRVariant& ValueOf(std::unique_ptr<TIfRVariant>& v) {
  if (!v || !v->FType) Raise("Constant Value is not assigned");
  return *v;
}

[[noreturn]] void Mismatch() { Raise("Constant Value Type Mismatch"); }

// Integer setters share everything but the 64-bit case.
void SetInteger(TIfRVariant& v, int64_t value) {
  // Values are truncated to the target width; signed and unsigned of one width share a field. A
  // currency value is scaled by 10000 in unsigned arithmetic, so 5 is stored as 50000.
  switch (v.FType->FBaseType) {
    case btU8:
    case btS8: v.tu8 = static_cast<uint8_t>(value); break;
    case btU16:
    case btS16: v.tu16 = static_cast<uint16_t>(value); break;
    case btU32:
    case btS32:
    case btEnum: v.tu32 = static_cast<uint32_t>(value); break;
    case btSingle: v.tsingle = static_cast<float>(value); break;
    case btDouble: v.tdouble = static_cast<double>(value); break;
    case btExtended: v.textended = static_cast<long double>(value); break;
    case btS64: v.ts64 = value; break;
    case btCurrency: v.tcurrency = static_cast<int64_t>(static_cast<uint64_t>(value) * 10000u); break;  // wraps
    default: Mismatch();
  }
}

}  // namespace

void TPSConstant::SetInt(int32_t v) { SetInteger(ValueOf(FValue), v); }
// Widened through int64, so 0xFFFFFFFF reaches the 64-bit and real cases as 4294967295, not -1.
void TPSConstant::SetUInt(uint32_t v) { SetInteger(ValueOf(FValue), static_cast<int64_t>(v)); }
void TPSConstant::SetInt64(int64_t v) { SetInteger(ValueOf(FValue), v); }

// Only real and currency constants take a real value; integer constants raise a mismatch. Currency
// is rounded by llrintl in the current rounding mode: 1.23456 gives 12345.6, stored as 12346 when
// rounding to nearest.
void TPSConstant::SetExtended(long double v) {
  TIfRVariant& value = ValueOf(FValue);
  switch (value.FType->FBaseType) {
    case btSingle: value.tsingle = static_cast<float>(v); break;
    case btDouble: value.tdouble = static_cast<double>(v); break;
    case btExtended: value.textended = v; break;
    case btCurrency: value.tcurrency = std::llrintl(v * 10000); break;
    default: Mismatch();
  }
}

// A Char constant takes the first byte, or 0 for an empty text. A WideChar takes the first UTF-16
// unit of the converted text.
void TPSConstant::SetString(const tbtString& v) {
  TIfRVariant& value = ValueOf(FValue);
  switch (value.FType->FBaseType) {
    case btString: value.tstring = v; break;
    case btChar: value.tchar = v.empty() ? '\0' : v[0]; break;
    case btWideString: value.twidestring = codepage::AnsiToUtf16(v); break;
    case btUnicodeString: value.tunistring = codepage::AnsiToUtf16(v); break;
    case btWideChar: value.twidechar = v.empty() ? 0 : codepage::AnsiToUtf16(v)[0]; break;
    default: Mismatch();
  }
}

// A one-character text for string types; wide types convert it through the codepage.
void TPSConstant::SetChar(char v) {
  TIfRVariant& value = ValueOf(FValue);
  switch (value.FType->FBaseType) {
    case btString: value.tstring = tbtString(1, v); break;
    case btWideString: value.twidestring = std::u16string(1, codepage::AnsiCharToUtf16(v)); break;
    case btUnicodeString: value.tunistring = std::u16string(1, codepage::AnsiCharToUtf16(v)); break;
    case btChar: value.tchar = v; break;
    default: Mismatch();
  }
}

// For btString, the character is converted back through the codepage.
void TPSConstant::SetWideChar(char16_t v) {
  TIfRVariant& value = ValueOf(FValue);
  switch (value.FType->FBaseType) {
    case btString: value.tstring = codepage::Utf16ToAnsi(std::u16string(1, v)); break;
    case btWideString: value.twidestring = std::u16string(1, v); break;
    case btUnicodeString: value.tunistring = std::u16string(1, v); break;
    case btWideChar: value.twidechar = v; break;
    default: Mismatch();
  }
}

// Wide and Unicode strings are stored as given; an ANSI string is converted through the codepage.
void TPSConstant::SetWideString(const std::u16string& v) {
  TIfRVariant& value = ValueOf(FValue);
  switch (value.FType->FBaseType) {
    case btString: value.tstring = codepage::Utf16ToAnsi(v); break;
    case btWideString: value.twidestring = v; break;
    case btUnicodeString: value.tunistring = v; break;
    default: Mismatch();
  }
}

// Takes the same path as SetWideString.
void TPSConstant::SetUnicodeString(const std::u16string& v) { SetWideString(v); }

void TPSConstant::SetSet(const void* data, size_t size) {
  TIfRVariant& value = ValueOf(FValue);
  if (value.FType->FBaseType != btSet) Mismatch();
  // Never reads past the block it is given: missing bytes stay empty.
  const uint32_t bytes = static_cast<TPSSetType*>(value.FType)->ByteSize();
  // Zero-filled first, so a short or null block leaves the remaining members out of the set. For
  // example, with 4 set bytes and size 2, bytes 2 and 3 stay 0.
  value.tstring.assign(bytes, '\0');
  if (data) std::memcpy(value.tstring.data(), data, std::min<size_t>(bytes, size));
}
