// The standard types, procedures and constants declared at the start of every compile. The
// order fixes the first type numbers of every module and which declaration a script finds
// when the host registers a procedure under a built-in name.
#include "compiler_internal.h"

using namespace psc;

// Called from DoCompile just before DefineStandardProcedures. The procedure tables and the hidden
// headers below find types such as LongInt, Word, Variant and tbtString by name, so those types
// must already exist here.
void TPSPascalCompiler::DefineStandardTypes() {
  AddType("Byte", btU8);
  // Boolean is the only type here built from an enumeration text. The pointer is kept in
  // FDefaultBoolType, and Cleanup clears it once the type table is freed.
  FDefaultBoolType = AddTypeS("Boolean", "(False, True)");
  // The three extra boolean types are bare btEnum types. Only FHighValue is set on them, and it is
  // set directly rather than from a name list.
  static_cast<TPSEnumType*>(AddType("LongBool", btEnum))->FHighValue = 0x7FFFFFFF;
  static_cast<TPSEnumType*>(AddType("WordBool", btEnum))->FHighValue = 0xFFFF;
  static_cast<TPSEnumType*>(AddType("ByteBool", btEnum))->FHighValue = 0xFF;
  AddType("Char", btChar);
  AddType("WideChar", btWideChar);
  AddType("WideString", btWideString);
  AddType("UnicodeString", btUnicodeString);
  AddType("AnsiString", btString);
  // string and NativeString share btUnicodeString with UnicodeString, just as AnsiString and
  // tbtString share btString. SameStorage in assign.cpp treats plain types of one base type as the
  // same storage, so assignments between them need no temporary.
  AddType("string", btUnicodeString);
  AddType("NativeString", btUnicodeString);
  // AnyString is a marker, not a width. _ProcessFunction compares a parameter's expected type with
  // FAnyString by pointer. It then accepts any string or character argument and passes it at the
  // argument's own type (a Char as an 8-bit string, a WideChar as a UnicodeString).
  FAnyString = AddType("AnyString", btString);
  FAnyMethod = AddTypeS("AnyMethod", "procedure");
  AddType("ShortInt", btS8);
  AddType("Word", btU16);
  AddType("SmallInt", btS16);
  AddType("LongInt", btS32);
  at2ut(AddType("___Pointer", btPointer));
  AddType("LongWord", btU32);
  // Integer and Cardinal are copies rather than new types. GetTypeCopyLink resolves a copy to
  // LongInt or LongWord, so SameStorage sees Integer and LongInt as one type.
  AddTypeCopyN("Integer", "LongInt");
  AddTypeCopyN("Cardinal", "LongWord");
  AddType("tbtString", btString);
  AddType("Int64", btS64);
  AddType("Single", btSingle);
  AddType("Double", btDouble);
  AddType("Extended", btExtended);
  AddType("Currency", btCurrency);
  AddType("PChar", btPChar);
  AddType("Variant", btVariant);
  AddType("!NotificationVariant", btNotificationVariant);

  // Every module starts its type table with these, numbered from the last declared.
  for (size_t i = FTypes.size(); i-- > 0;) at2ut(FTypes[i].get());

  // TVariantArray is added after the at2ut loop, so that loop does not reach it. Its element type
  // is found by name, so Variant must be declared above.
  static_cast<TPSArrayType*>(AddType("TVariantArray", btArray))->FArrayTypeNo = FindType("Variant");

  // Hidden procedures: the expression compiler calls them by these names, scripts cannot.
  static const char* const kHidden[][2] = {
      {"function Assigned(I: LongInt): Boolean;", "!ASSIGNED"},
      {"procedure _T(Name: tbtString; V: Variant);", "!NOTIFICATIONVARIANTSET"},
      {"function _T(Name: tbtString): Variant;", "!NOTIFICATIONVARIANTGET"},
  };
  // Each header is parsed under its written name and then renamed with SetName. This leaves the
  // two _T headers, which differ only in their parameters and result, as a separate setter and
  // getter.
  for (const auto& h : kHidden) AddFunction(h[0])->SetName(h[1]);
}

namespace {

// A header and the untyped (or typed) parameters appended after registration; they are not
// part of the mode string.
struct Extra {
  // A null name ends a procedure's extra list. A value-initialised entry `{}` therefore adds
  // nothing.
  const char* name;
  TPSParameterMode mode;
  // For an input parameter with no type, _ProcessFunction gives the argument's slot the argument's
  // own type.
  const char* type;  // null: any argument
};

struct StandardProc {
  const char* header;
  // true selects AddNativeFunction, false selects AddFunction.
  bool full;  // parsed by the full header grammar
  // At most two appended parameters. Headers such as `function Length: Integer;` declare none
  // themselves and get all of theirs from here.
  Extra extra[2];
};

// Entries are declared in this order, before any type defined in DefineStandardProcedures exists.
// So these headers name only the types from DefineStandardTypes.
constexpr StandardProc kStandardProcs[] = {
    {"function IntToStr(I: Int64): string;", false, {}},
    {"function StrToInt(S: string): LongInt;", false, {}},
    {"function StrToIntDef(S: string; def: LongInt): LongInt;", false, {}},
    {"function Copy(S: AnyString; iFrom, iCount: LongInt): AnyString;", false, {}},
    {"function Pos(SubStr, S: AnyString): LongInt;", false, {}},
    {"procedure Delete(var S: AnyString; iFrom, iCount: LongInt);", false, {}},
    {"procedure Insert(S: AnyString; var s2: AnyString; iPos: LongInt);", false, {}},
    {"function GetArrayLength: Integer;", false, {{"Arr", pmIn, nullptr}}},
    {"procedure SetArrayLength;", false, {{"arr", pmInOut, nullptr}, {"count", pmIn, "LongInt"}}},
    {"function StrGet(var S: string; I: Integer): Char;", false, {}},
    {"function StrGet2(S: string; I: Integer): Char;", false, {}},
    {"procedure StrSet(C: Char; I: Integer; var S: string);", false, {}},
    {"function WStrGet(var S: AnyString; I: Integer): WideChar;", false, {}},
    {"procedure WStrSet(C: AnyString; I: Integer; var S: AnyString);", false, {}},
    {"function VarArrayGet(var S: Variant; I: Integer): Variant;", true, {}},
    {"procedure VarArraySet(C: Variant; I: Integer; var S: Variant);", true, {}},
    {"function AnsiUpperCase(S: string): string;", false, {}},
    {"function AnsiLowerCase(S: string): string;", false, {}},
    {"function UpperCase(S: AnyString): AnyString;", false, {}},
    {"function LowerCase(S: AnyString): AnyString;", false, {}},
    {"function Trim(S: AnyString): AnyString;", false, {}},
    {"function Length: Integer;", false, {{"S", pmIn, nullptr}}},
    {"procedure SetLength;", false, {{"s", pmInOut, nullptr}, {"NewLength", pmIn, "LongInt"}}},
    {"function Low: Int64;", false, {{"X", pmIn, nullptr}}},
    {"function High: Int64;", false, {{"X", pmIn, nullptr}}},
    {"procedure Dec;", false, {{"x", pmInOut, nullptr}}},
    {"procedure Inc;", false, {{"x", pmInOut, nullptr}}},
    {"procedure Include;", false, {{"s", pmInOut, nullptr}, {"m", pmIn, nullptr}}},
    {"procedure Exclude;", false, {{"s", pmInOut, nullptr}, {"m", pmIn, nullptr}}},
    {"function Sin(E: Extended): Extended;", false, {}},
    {"function Cos(E: Extended): Extended;", false, {}},
    {"function Sqrt(E: Extended): Extended;", false, {}},
    {"function Round(E: Extended): LongInt;", false, {}},
    {"function Trunc(E: Extended): LongInt;", false, {}},
    {"function Int(E: Extended): Extended;", false, {}},
    {"function Pi: Extended;", false, {}},
    {"function Abs(E: Extended): Extended;", false, {}},
    {"function StrToFloat(S: string): Extended;", false, {}},
    {"function FloatToStr(E: Extended): string;", false, {}},
    {"function PadL(S: AnyString; I: LongInt): AnyString;", false, {}},
    {"function PadR(S: AnyString; I: LongInt): AnyString;", false, {}},
    {"function PadZ(S: AnyString; I: LongInt): AnyString;", false, {}},
    {"function Replicate(C: Char; I: LongInt): string;", false, {}},
    {"function StringOfChar(C: Char; I: LongInt): string;", false, {}},
};

// Declared after TVarType is added, which VarType's result needs.
constexpr StandardProc kVariantProcs[] = {
    {"function Unassigned: Variant;", true, {}},
    {"function VarIsEmpty(const V: Variant): Boolean;", true, {}},
    {"function VarIsClear(const V: Variant): Boolean;", true, {}},
    {"function Null: Variant;", true, {}},
    {"function VarIsNull(const V: Variant): Boolean;", true, {}},
    {"function VarType(const V: Variant): TVarType;", true, {}},
};

// Declared after TIFException is added, which several of these headers name.
constexpr StandardProc kExceptionProcs[] = {
    {"procedure RaiseLastException;", false, {}},
    {"procedure RaiseException(Ex: TIFException; Param: string);", false, {}},
    {"function ExceptionType: TIFException;", false, {}},
    {"function ExceptionParam: string;", false, {}},
    {"function ExceptionProc: Cardinal;", false, {}},
    {"function ExceptionPos: Cardinal;", false, {}},
    {"function ExceptionToString(er: TIFException; Param: string): string;", false, {}},
    {"function StrToInt64(S: string): Int64;", false, {}},
    {"function Int64ToStr(I: Int64): string;", false, {}},
    {"function StrToInt64Def(S: string; def: Int64): Int64;", false, {}},
    {"function SizeOf: LongInt;", false, {{"Data", pmIn, nullptr}}},
};

// A name and a 16-bit value. Each becomes a constant of type Word through SetUInt.
struct VarTypeConstant {
  const char* name;
  uint16_t value;
};

// The largest value, 0x4000, fits the uint16_t field.
constexpr VarTypeConstant kVarTypeConstants[] = {
    {"varEmpty", 0},         {"varNull", 1},        {"varSmallInt", 2},     {"varInteger", 3},
    {"varSingle", 4},        {"varDouble", 5},      {"varCurrency", 6},     {"varDate", 7},
    {"varOleStr", 8},        {"varDispatch", 9},    {"varError", 10},       {"varBoolean", 11},
    {"varVariant", 12},      {"varUnknown", 13},    {"varShortInt", 16},    {"varByte", 17},
    {"varWord", 18},         {"varLongWord", 19},   {"varInt64", 20},       {"varStrArg", 0x48},
    {"varAny", 0x101},       {"varString", 0x100},  {"varTypeMask", 0xFFF}, {"varArray", 0x2000},
    {"varByRef", 0x4000},    {"varUString", 0x102},
};

}  // namespace

// The declaration order is fixed: kStandardProcs, TVarType and its constants, kVariantProcs,
// TIFException, kExceptionProcs, and then the interfaces. Each table may name only the types
// declared before it.
void TPSPascalCompiler::DefineStandardProcedures() {
  // The parameter is `auto` so that the three tables, which are arrays of different lengths, can
  // share one loop.
  auto declare = [this](const auto& procs) {
    for (const StandardProc& sp : procs) {
      TPSRegProc* rp = sp.full ? AddNativeFunction(sp.header) : AddFunction(sp.header);
      for (const Extra& e : sp.extra) {
        // Extras are read in order up to the first entry with a null name.
        if (!e.name) break;
        TPSParameterDecl* p = rp->FDecl.AddParam();
        p->SetName(e.name);
        p->FMode = e.mode;
        // The type name is looked up now; a null type means any argument.
        p->FType = e.type ? FindType(e.type) : nullptr;
      }
    }
  };

  declare(kStandardProcs);
  // TVarType is defined by the text "Word", while the constants below are typed with Word itself.
  AddTypeS("TVarType", "Word");
  TPSType* word = FindType("Word");
  for (const auto& c : kVarTypeConstants) AddConstant(c.name, word)->SetUInt(c.value);
  declare(kVariantProcs);
  // The order of this list fixes each name's ordinal, from ErNoError at 0 upwards.
  AddTypeS("TIFException",
           "(ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, erInvalidOpcode, "
           "erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, erOutOfProcRange, ErOutOfRange, "
           "erOutOfStackRange, ErTypeMismatch, erUnexpectedEof, erVersionError, ErDivideByZero, ErMathError,"
           "erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, erException, erNullPointerException, "
           "erNullVariantError, erInterfaceNotSupported, erCustomError)");
  declare(kExceptionProcs);

  // IUnknown and IInterface are declared with the same identifier string and three methods each.
  // Neither has a parent.
  TPSInterface* unknown = AddInterface(nullptr, "{00000000-0000-0000-C000-000000000046}", "IUnknown");
  unknown->FMethodCount = 3;
  AddInterface(nullptr, "{00000000-0000-0000-C000-000000000046}", "IInterface")->FMethodCount = 3;
  // IDispatch takes IUnknown as its parent and has four methods. Of these interfaces, only its
  // type gets FExportName.
  TPSInterface* dispatch = AddInterface(unknown, "{00020400-0000-0000-C000-000000000046}", "IDispatch");
  dispatch->FMethodCount = 4;
  dispatch->FType->FExportName = true;
  // IdispatchInvoke names IDispatch in its header, so it must follow the AddInterface call that
  // creates IDispatch.
  AddNativeFunction(
      "function IdispatchInvoke(Self: IDispatch; PropertySet: Boolean; const Name: AnsiString; "
      "Par: array of Variant): Variant;");
}
