// The host registration interface: header grammars, type texts, errors and constant setters.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler_fixture.h"

using namespace compiler_test;

namespace {

// "name:MODE:TYPE" per parameter, then "-> RESULT".
std::string Describe(const TPSRegProc& rp) {
  // Builds the signature text the header cases compare against: the original name, then every
  // parameter as its name, a mode letter and a type name, each closed by a semicolon.
  std::string s = rp.FOrgName + "(";
  for (const auto& p : rp.FDecl.FParams) {
    // The mode indexes the letters "IOV", so the tables read mode 0 as I (by value or const), 1 as
    // O (out) and 2 as V (var). A parameter with no type, such as an untyped const, prints "*".
    s += p->FOrgName + ":" + "IOV"[p->FMode] + ":" + (p->FType ? p->FType->FName : "*") + ";";
  }
  s += ")";
  // Only a function has a result. A procedure ends at the closing parenthesis, as in "shuffle()",
  // while "Pi()->EXTENDED" gains the arrow and the result type's name.
  if (rp.FDecl.FResult) s += "->" + rp.FDecl.FResult->FName;
  return s;
}

// Runs fn and returns the what() text of a thrown std::exception, or a fixed marker when nothing
// is thrown, so a missing error shows up as a plain text mismatch. Exceptions of other types are
// not caught here.
std::string Raised(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace

// Each header is registered during a compile, through AddNativeFunction when full is set and
// through AddFunction otherwise. It is then checked for its described signature, its FImportDecl
// bytes and its place at the end of the registration list. Types come back under their stored
// names: Cardinal as LONGWORD, Integer as LONGINT, an open array of AnsiString as
// !OPENARRAYOFSTRING. Trailing directives such as stdcall, empty parentheses and open arrays
// appear only in full cases, and the plain form ignores text after the parameter list.
TEST(CompilerRegistration, HeaderGrammars) {
  const struct {
    const char* header;
    bool full;
    const char* described;
    // Built with an explicit length, as in std::string("\1\0", 2), because the expected bytes
    // contain zeros that a plain literal would cut off.
    std::string modes;
  } cases[] = {
      {"procedure shuffle;", false, "shuffle()", std::string(1, '\0')},
      {"function inputBox(windowTitle,prompt,defaultMsg:string):string;", false,
       "inputBox(windowTitle:I:STRING;prompt:I:STRING;defaultMsg:I:STRING;)->STRING", std::string("\1\0\0\0", 4)},
      {"function MessageBeep(BeepType: Cardinal): Boolean;", false, "MessageBeep(BeepType:I:LONGWORD;)->BOOLEAN",
       std::string("\1\0", 2)},
      {"function MessageBeep(BeepType: Cardinal): Boolean; stdcall;", true,
       "MessageBeep(BeepType:I:LONGWORD;)->BOOLEAN", std::string("\1\0", 2)},
      {"procedure P(var a: Integer; out b: Byte; const c, d: Word) anything after", false,
       "P(a:V:LONGINT;b:O:BYTE;c:I:WORD;d:I:WORD;)", std::string("\0\1\1\0\0", 5)},
      {"function Pi: Extended;", false, "Pi()->EXTENDED", "\1"},
      {"function Now(): Double;", true, "Now()->DOUBLE", "\1"},
      {"procedure Q(a: array of Integer; var b: array of const; c: const; d: array of AnsiString);", true,
       "Q(a:I:!OPENARRAYOFS32;b:V:!OPENARRAYOFCONST;c:I:*;d:I:!OPENARRAYOFSTRING;)", std::string("\0\0\1\0\0", 5)},
      {"procedure R(e: array of TIFException; v: array of Variant);", true,
       "R(e:I:!OPENARRAYOFENUM_TIFEXCEPTION;v:I:!OPENARRAYOFVARIANT;)", std::string("\0\0\0", 3)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.header);
    TPSPascalCompiler c;
    ASSERT_TRUE(CompileWith(c, [&](TPSPascalCompiler& comp) {
      TPSRegProc* rp = tc.full ? comp.AddNativeFunction(tc.header) : comp.AddFunction(tc.header);
      EXPECT_EQ(Describe(*rp), tc.described);
      // FImportDecl starts with 1 for a function or 0 for a procedure, then holds one byte per
      // parameter: 1 for var or out and 0 otherwise. For P(var a; out b; const c, d) that gives
      // 0,1,1,0,0.
      EXPECT_EQ(rp->FImportDecl, tc.modes);
      // The lookup name is the upper-cased original name, so "MessageBeep" is stored as
      // "MESSAGEBEEP".
      EXPECT_EQ(rp->FName, FastUpperCase(rp->FOrgName));
      EXPECT_TRUE(rp->FExportName);
      // The returned registration is the last entry of the list, so each successful call appends
      // exactly one.
      EXPECT_EQ(comp.GetRegProc(comp.GetRegProcCount() - 1), rp);
    })) << Messages(c);
  }
}

// Two host procedures with "array of Byte" parameters share one open-array type, made by the first
// registration only. The type count grows by one, not two, and that type is an array whose element
// is Byte.
TEST(CompilerRegistration, OpenArrayTypesExistOncePerCompile) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    const uint32_t types = comp.GetTypeCount();
    TPSRegProc* a = comp.AddNativeFunction("procedure A(x: array of Byte);");
    TPSRegProc* b = comp.AddNativeFunction("procedure B(y: array of Byte);");
    EXPECT_EQ(comp.GetTypeCount(), types + 1);
    TPSType* t = a->FDecl.GetParam(0)->FType;
    EXPECT_EQ(t, b->FDecl.GetParam(0)->FType);
    EXPECT_EQ(t->FBaseType, btArray);
    EXPECT_EQ(static_cast<TPSArrayType*>(t)->FArrayTypeNo, comp.FindType("Byte"));
    // A script's "array of Byte" never reuses it.
    comp.at2ut(comp.FindType("Byte"));
    // Even after the at2ut call on Byte, a type that AddTypeS builds from the text "array of Byte"
    // is a new object, not the open-array type the two headers share.
    TPSType* anonymous = comp.AddTypeS("TBytes", "array of Byte");
    EXPECT_NE(anonymous, t);
  }));
}

// Every malformed header throws "Unable to register function" followed by one of two things. For
// AddFunction it is the name parsed so far, which is empty when none was read. For
// AddNativeFunction it is the whole header text. Default values, missing colons or parentheses, a
// function without a result type and unknown types are all refused. An open array is refused
// through AddFunction, and array of Currency fails even through AddNativeFunction.
TEST(CompilerRegistration, HeaderErrors) {
  const struct {
    std::string header;
    bool full;
    std::string error;
  } cases[] = {
      {"function F(a: Nothing): Integer;", false, "Unable to register function F"},
      {"function F(a: Nothing): Integer;", true, "Unable to register function function F(a: Nothing): Integer;"},
      {"F(a: Integer);", false, "Unable to register function "},
      {"procedure;", false, "Unable to register function "},
      {"procedure P(a: Integer = 1);", false, "Unable to register function P"},
      {"procedure P(a: Integer = 1);", true, "Unable to register function procedure P(a: Integer = 1);"},
      {"procedure P(a, : Integer);", false, "Unable to register function P"},
      {"procedure P(a Integer);", false, "Unable to register function P"},
      {"procedure P(a: Integer", false, "Unable to register function P"},
      {"function F;", false, "Unable to register function F"},
      {"function F: Nothing;", false, "Unable to register function F"},
      {"procedure P(a: array of Integer);", false, "Unable to register function P"},
      {"procedure P(a: array of Nothing);", true, "Unable to register function procedure P(a: array of Nothing);"},
      {"procedure P(a: array of Currency);", true, "Unable to register function procedure P(a: array of Currency);"},
      {"procedure 'oops", false, "Unable to register function "},
      {"", false, "Unable to register function "},
      // The module stores a host procedure's name in at most 255 bytes.
      {"procedure " + std::string(256, 'N') + ";", false, "Unable to register function " + std::string(256, 'N')},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.header);
    TPSPascalCompiler c;
    // Raised catches the exception inside the callback, so the compile's own result is not
    // checked; only the error text and the list size are.
    CompileWith(c, [&](TPSPascalCompiler& comp) {
      const uint32_t regProcs = comp.GetRegProcCount();
      EXPECT_EQ(Raised([&] { tc.full ? comp.AddNativeFunction(tc.header) : comp.AddFunction(tc.header); }), tc.error);
      // A failed registration leaves no partial entry in the registration list.
      EXPECT_EQ(comp.GetRegProcCount(), regProcs);
    });
  }
}

// Registering Copy, a name the compiler already provides, adds exactly one procedure entry. The
// checks below show that this entry carries the built-in ANYSTRING signature with parameters iFrom
// and iCount, not the host's S, Index and Count.
TEST(CompilerRegistration, BuiltinNameRegisteredByHost) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    const uint32_t procs = comp.GetProcCount();
    TPSRegProc* host = comp.AddNativeFunction("function Copy(S: string; Index, Count: Integer): string;");
    // The lookup entered the built-in; script calls find it, not the host's registration.
    ASSERT_EQ(comp.GetProcCount(), procs + 1);
    // dynamic_cast yields null unless the new entry at index procs is an external procedure, and
    // the assertion requires that before FRegProc is read.
    auto* entered = dynamic_cast<TPSExternalProcedure*>(comp.GetProc(procs));
    ASSERT_NE(entered, nullptr);
    EXPECT_NE(entered->FRegProc, host);
    EXPECT_EQ(Describe(*entered->FRegProc), "Copy(S:I:ANYSTRING;iFrom:I:LONGINT;iCount:I:LONGINT;)->ANYSTRING");
    // Lookup ignores case: "copy" and "COPY" reach the same entry, and UseExternalProc hands back
    // that entry's declaration.
    EXPECT_EQ(comp.FindProc("copy"), procs);
    EXPECT_EQ(comp.UseExternalProc("COPY"), &entered->FRegProc->FDecl);
    // A host procedure not yet used enters the list at its first lookup.
    comp.AddFunction("procedure Shuffle;");
    // The first FindProc enters Shuffle at the next index, procs + 1. The repeated lookup returns
    // the same index, so no second entry is made.
    EXPECT_EQ(comp.FindProc("Shuffle"), procs + 1);
    EXPECT_EQ(comp.FindProc("Shuffle"), procs + 1);
    // An unknown name yields InvalidVal from FindProc, and UseExternalProc returns null for
    // "!MAIN".
    EXPECT_EQ(comp.FindProc("NoSuchProc"), InvalidVal);
    EXPECT_EQ(comp.UseExternalProc("!MAIN"), nullptr);

    // With FAllowDuplicateRegister cleared, registering an existing function, type or constant
    // name again throws "Duplicate identifier" quoting the text passed in, which is the whole
    // header for a native function. The flag is set back to true before the callback returns.
    comp.FAllowDuplicateRegister = false;
    EXPECT_EQ(Raised([&] { comp.AddNativeFunction("function Pos(a, b: string): Integer;"); }),
              "Duplicate identifier 'function Pos(a, b: string): Integer;'");
    // Names clash regardless of case: "byte" collides with the existing Byte.
    EXPECT_EQ(Raised([&] { comp.AddType("byte", btU8); }), "Duplicate identifier 'byte'");
    EXPECT_EQ(Raised([&] { comp.AddTypeS("Word", "Byte"); }), "Duplicate identifier 'Word'");
    EXPECT_EQ(Raised([&] { comp.AddConstantN("True", "Boolean"); }), "Duplicate identifier 'True'");
    comp.FAllowDuplicateRegister = true;
  }));
}

// Failed registrations of variables, constants and types throw with fixed texts. Yet the compile
// still succeeds and records no message, unlike the set and bound errors of
// SetAndBoundErrorsAreAlsoMessages.
TEST(CompilerRegistration, OperationErrors) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    comp.AddUsedVariableN("x", "Integer");
    // "X" clashes with the used variable "x" because names ignore case.
    EXPECT_EQ(Raised([&] { comp.AddVariableN("X", "string"); }), "Duplicate identifier 'X'");
    EXPECT_EQ(Raised([&] { comp.AddVariableN("v", "Nothing"); }), "Invalid type for variable v");
    EXPECT_EQ(Raised([&] { comp.AddConstantN("C", "Nothing"); }), "Unable to register constant C");
    EXPECT_EQ(Raised([&] { comp.AddTypeCopyN("T", "Nothing"); }), "Invalid Type");
    EXPECT_EQ(Raised([&] { comp.AddTypeS("T", "array of Nothing"); }), "Unable to register type T");
    EXPECT_EQ(Raised([&] { comp.AddTypeS("T", "(a, b"); }), "Unable to register type T");
    // An empty record, a field not closed by a semicolon, and two fields, a and A, that differ
    // only in case are all refused.
    EXPECT_EQ(Raised([&] { comp.AddTypeS("T", "record end"); }), "Unable to register type T");
    EXPECT_EQ(Raised([&] { comp.AddTypeS("T", "record a: Byte end"); }), "Unable to register type T");
    EXPECT_EQ(Raised([&] { comp.AddTypeS("T", "record a: Byte; A: Word; end"); }), "Unable to register type T");
    // Enumeration members may not reuse names that are already taken, such as the type Byte or
    // Result.
    EXPECT_EQ(Raised([&] { comp.AddTypeS("T2", "(Byte)"); }), "Unable to register type T2");
    EXPECT_EQ(Raised([&] { comp.AddTypeS("T3", "(Result)"); }), "Unable to register type T3");
    // None of these were recorded as messages ...
    EXPECT_EQ(comp.GetMsgCount(), 0u);
  }));
  // After the compile ends the message list is still empty, so the thrown errors left no trace
  // there.
  EXPECT_EQ(Messages(c), "");
}

// A bad set base type or bad array bounds produce a specific message followed by "Unable to
// register type T", both at 1:1, and the compile fails. The bounds 5..3 are a type mismatch, while
// 1..0 in TypeTexts gives an empty array. A Boolean low bound with an integer high bound also
// mismatches.
TEST(CompilerRegistration, SetAndBoundErrorsAreAlsoMessages) {
  const struct {
    const char* decl;
    const char* message;
  } cases[] = {
      {"set of Word", "[Error] (1:1): Type mismatch\n"},
      {"set Byte", "[Error] (1:1): 'OF' expected\n"},
      {"set of Nothing", "[Error] (1:1): Unknown identifier 'Nothing'\n"},
      {"array[5..3] of Integer", "[Error] (1:1): Type mismatch\n"},
      {"array[1 2] of Integer", "[Error] (1:1): period ('.') expected\n"},
      {"array[1..2 of Integer", "[Error] (1:1): Closing square bracket (']') expected\n"},
      {"array[Nothing..2] of Integer", "[Error] (1:1): Unknown identifier 'Nothing'\n"},
      {"array[True..2] of Integer", "[Error] (1:1): Type mismatch\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.decl);
    TPSPascalCompiler c;
    EXPECT_FALSE(CompileWith(c, [&](TPSPascalCompiler& comp) { comp.AddTypeS("T", tc.decl); }));
    // The specific message always comes before the generic registration message.
    EXPECT_EQ(Messages(c), std::string(tc.message) + "[Error] (1:1): Unable to register type T\n");
  }
}

// 100000 nested "array of" prefixes exceed the type parser's nesting limit. The result is a
// "nested too deeply" message and a failed compile.
TEST(CompilerRegistration, DeeplyNestedTypeTextFails) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "array of ";
  text += "Byte";
  TPSPascalCompiler c;
  EXPECT_FALSE(CompileWith(c, [&](TPSPascalCompiler& comp) { comp.AddTypeS("T", text); }));
  EXPECT_EQ(Messages(c),
            "[Error] (1:1): Type declaration nested too deeply\n[Error] (1:1): Unable to register type T\n");
}

TEST(CompilerRegistration, TypeTexts) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    // The bounds 1..0 give length 0 with start offset 1, since the length is high minus low plus
    // one.
    auto* empty = static_cast<TPSStaticArrayType*>(comp.AddTypeS("TA", "array[1..0] of Integer"));
    EXPECT_EQ(empty->FBaseType, btStaticArray);
    EXPECT_EQ(empty->FLength, 0u);
    EXPECT_EQ(empty->FStartOffset, 1);
    // $8 is hexadecimal 8, so -1..8 gives 8 - (-1) + 1 = 10 elements starting at -1.
    auto* ten = static_cast<TPSStaticArrayType*>(comp.AddTypeS("TB", "array[-1..$8] of Byte"));
    EXPECT_EQ(ten->FLength, 10u);
    EXPECT_EQ(ten->FStartOffset, -1);
    EXPECT_TRUE(ten->FExportName);
    // A type registered from host text carries the export flag, and its declaration position stays
    // InvalidVal.
    EXPECT_EQ(ten->FDeclarePos, InvalidVal);

    // Aliases resolve through links; the alias carries the export name.
    TPSType* alias = comp.AddTypeS("TVarTypeToo", "TVarType");
    EXPECT_EQ(alias->FBaseType, BtTypeCopy);
    // GetTypeCopyLink follows the chain TVarTypeToo to TVarType to Word, so TVarType is itself a
    // copy of Word.
    EXPECT_EQ(TPSPascalCompiler::GetTypeCopyLink(alias), comp.FindType("Word"));

    // Unnamed arrays are named from their element and reused once the element is used.
    auto* rec = static_cast<TPSRecordType*>(comp.AddTypeS("TR", "record a, b: array of string; c: array of Integer; end"));
    ASSERT_EQ(rec->RecValCount(), 3u);
    EXPECT_EQ(rec->RecVal(0)->FType, rec->RecVal(1)->FType);
    EXPECT_EQ(rec->RecVal(0)->FType->FOriginalName, "array of string");
    EXPECT_EQ(rec->RecVal(0)->FType->FName, "ARRAY OF STRING");
    // The Integer array is named after LongInt, Integer's stored name. Field names keep their
    // original case, as "b" shows.
    EXPECT_EQ(rec->RecVal(2)->FType->FOriginalName, "array of LongInt");
    EXPECT_EQ(rec->RecVal(1)->FFieldOrgName, "b");

    // Enumeration members become constants of the type.
    auto* e = static_cast<TPSEnumType*>(comp.AddTypeS("TDay", "(Mon, Tue, Wed)"));
    // Three members give a high value of 2 because ordinals count from 0. "wed" is found
    // regardless of case, typed as TDay with ordinal 2.
    EXPECT_EQ(e->FHighValue, 2u);
    EXPECT_EQ(comp.GetConstant("wed")->FValue->FType, e);
    EXPECT_EQ(comp.GetConstant("wed")->FValue->tu32, 2u);

    auto* proc = static_cast<TPSProceduralType*>(comp.AddTypeS("TCallback", "procedure(Sender: Integer; var Done: Boolean)"));
    EXPECT_EQ(proc->FProcDef->GetParamCount(), 2u);
    // A var parameter has mode pmInOut, and a procedure type has no result.
    EXPECT_EQ(proc->FProcDef->GetParam(1)->FMode, pmInOut);
    EXPECT_EQ(proc->FProcDef->FResult, nullptr);
  }));
}

// Every registration call, and even GetTypeCount, throws the same text when no compile is running.
// FindType and FindProc instead just report that nothing was found.
TEST(CompilerRegistration, OutsideACompile) {
  TPSPascalCompiler c;
  const std::string text = "This function can only be called from within the OnUses event";
  const std::function<void()> ops[] = {
      [&] { c.AddType("T", btU8); },
      [&] { c.AddTypeS("T", "Byte"); },
      [&] { c.AddTypeCopyN("T", "Byte"); },
      [&] { c.AddConstantN("C", "Byte"); },
      [&] { c.AddVariableN("V", "Byte"); },
      [&] { c.AddUsedPtrVariableN("V", "Byte"); },
      [&] { c.AddFunction("procedure P;"); },
      [&] { c.AddNativeFunction("procedure P;"); },
      [&] { c.AddAttributeType(); },
      [&] { c.GetTypeCount(); },
  };
  for (const auto& op : ops) EXPECT_EQ(Raised(op), text);
  EXPECT_EQ(c.FindType("Byte"), nullptr);
  EXPECT_EQ(c.FindProc("Copy"), InvalidVal);
}

TEST(CompilerRegistration, ConstantSetters) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    // Each constant is registered under the same name K and is then reached only through the
    // returned pointer.
    auto make = [&](const char* type) { return comp.AddConstantN("K", type); };
    TPSConstant* b = make("Byte");
    // A Byte keeps only the low 8 bits, so 0x1FF becomes 0xFF.
    b->SetInt(0x1FF);
    EXPECT_EQ(b->FValue->tu8, 0xFF);
    // SetInt sign-extends -1 into an Int64, while SetUInt below zero-extends 0xFFFFFFFF to
    // 4294967295.
    comp.AddConstantN("K2", "Int64")->SetInt(-1);
    EXPECT_EQ(comp.GetConstant("K2")->FValue->ts64, -1);
    comp.AddConstantN("K3", "Int64")->SetUInt(0xFFFFFFFF);
    EXPECT_EQ(comp.GetConstant("K3")->FValue->ts64, 0xFFFFFFFFll);
    TPSConstant* cur = make("Currency");
    // Currency stores the value times 10000, so 3 becomes 30000.
    cur->SetInt(3);
    EXPECT_EQ(cur->FValue->tcurrency, 30000);
    cur->SetInt64(INT64_MAX);  // out of range: wraps, never undefined
    cur->SetExtended(2.71828L);
    // 2.71828 times 10000 is 27182.8, which is rounded to 27183.
    EXPECT_EQ(cur->FValue->tcurrency, 27183);
    TPSConstant* d = make("Double");
    d->SetInt64(-7);
    EXPECT_EQ(d->FValue->tdouble, -7.0);
    TPSConstant* enumeration = make("TIFException");
    enumeration->SetInt(3);
    EXPECT_EQ(enumeration->FValue->tu32, 3u);

    TPSConstant* ansi = make("AnsiString");
    ansi->SetWideString(u"\u20AC\u4E00");
    // A wide string stored in an AnsiString constant is encoded as UTF-8: U+20AC becomes E2 82 AC
    // and U+4E00 becomes E4 B8 80.
    EXPECT_EQ(ansi->FValue->tstring, "\xE2\x82\xAC\xE4\xB8\x80");
    // SetChar replaces the whole string with a single character.
    ansi->SetChar('q');
    EXPECT_EQ(ansi->FValue->tstring, "q");
    TPSConstant* uni = make("string");
    uni->SetString("\xE2\x82\xAC");
    // UTF-8 input is decoded into the UTF-16 unicode string.
    EXPECT_EQ(uni->FValue->tunistring, u"\u20AC");
    TPSConstant* ch = make("Char");
    ch->SetString("");
    // An empty string gives a Char of zero, and a longer one gives its first character, 'x' from
    // "xy".
    EXPECT_EQ(ch->FValue->tchar, '\0');
    ch->SetString("xy");
    EXPECT_EQ(ch->FValue->tchar, 'x');
    TPSConstant* wc = make("WideChar");
    wc->SetWideChar(u'\u4E00');
    EXPECT_EQ(wc->FValue->twidechar, u'\u4E00');

    TPSConstant* set = comp.AddConstant("S", comp.AddTypeS("TSet", "set of Byte"));
    const char bits[40] = {1, 2, 3};
    set->SetSet(bits, 2);  // never reads past the block given
    // A set of Byte constant takes 32 bytes, one bit for each value 0..255. SetSet copies the 2
    // bytes it is given and fills the other 30 with zeros.
    EXPECT_EQ(set->FValue->tstring, std::string("\1\2", 2) + std::string(30, '\0'));

    // A setter that does not fit the constant's type throws a mismatch: an integer into a Variant,
    // a string into a Byte, a set into a string.
    EXPECT_EQ(Raised([&] { make("Variant")->SetInt(1); }), "Constant Value Type Mismatch");
    EXPECT_EQ(Raised([&] { make("Byte")->SetString("x"); }), "Constant Value Type Mismatch");
    EXPECT_EQ(Raised([&] { make("string")->SetSet(bits, 1); }), "Constant Value Type Mismatch");
    // A default-constructed constant has no value yet, so a setter throws "not assigned".
    TPSConstant bare;
    EXPECT_EQ(Raised([&] { bare.SetInt(1); }), "Constant Value is not assigned");
  }));
}
