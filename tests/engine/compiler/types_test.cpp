// The compile-time type model: standard numbering, the use rule, lookups, signatures and the
// serialised form of constants.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler_fixture.h"

using namespace compiler_test;
using namespace std::string_literals;

// Each built-in type gets a fixed final number when a compile starts. Aliases share their target's
// object and number: Integer is 11 like LongInt, Cardinal is 10 like LongWord, and TVarType is 13
// like Word. The table covers every number from 0 through 28.
TEST(CompilerTypes, StandardTypeNumbers) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    const struct {
      const char* name;
      uint32_t number;
    } table[] = {
        {"Byte", 28},     {"Boolean", 27},      {"LongBool", 26},       {"WordBool", 25},   {"ByteBool", 24},
        {"Char", 23},     {"WideChar", 22},     {"WideString", 21},     {"UnicodeString", 20},
        {"AnsiString", 19}, {"string", 18},     {"NativeString", 17},   {"AnyString", 16},  {"AnyMethod", 15},
        {"ShortInt", 14}, {"Word", 13},         {"SmallInt", 12},       {"LongInt", 11},    {"___Pointer", 0},
        {"LongWord", 10}, {"Integer", 11},      {"Cardinal", 10},       {"tbtString", 9},   {"Int64", 8},
        {"Single", 7},    {"Double", 6},        {"Extended", 5},        {"Currency", 4},    {"PChar", 3},
        {"Variant", 2},   {"!NotificationVariant", 1}, {"TVarType", 13},
    };
    for (const auto& t : table) {
      SCOPED_TRACE(t.name);
      TPSType* type = comp.FindType(t.name);
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->FFinalTypeNo, t.number);
    }
    // FCurrUsedTypeNo is the next number to hand out, so 29 means only the 29 built-in numbers are
    // taken before any user type is used.
    EXPECT_EQ(comp.FCurrUsedTypeNo, 29u);
    // TVariantArray is registered but unused, so it has no number yet; the next test sees it
    // numbered 29 on first use.
    EXPECT_FALSE(comp.FindType("TVariantArray")->FUsed);
    // Aliases are the same type object, not a copy, which is why both names report the same
    // number.
    EXPECT_EQ(comp.FindType("Integer"), comp.FindType("LongInt"));
    // Built-in constants are ordinary constants of their types.
    EXPECT_EQ(comp.GetConstant("True")->FValue->FType, comp.FDefaultBoolType);
    // erCustomError equals the enumeration's high value, so it is the last member of TIFException.
    EXPECT_EQ(comp.GetConstant("erCustomError")->FValue->tu32, 24u);
    EXPECT_EQ(static_cast<TPSEnumType*>(comp.FindType("TIFException"))->FHighValue, 24u);
    // varUString is typed as Word, the type TVarType aliases, so it uses the 16-bit field tu16.
    EXPECT_EQ(comp.GetConstant("varUString")->FValue->tu16, 0x102);
    EXPECT_EQ(comp.GetConstant("varUString")->FValue->FType, comp.FindType("Word"));
    // Hidden procedures cannot be found under their header names.
    EXPECT_EQ(comp.FindProc("Assigned"), InvalidVal);
    EXPECT_NE(comp.FindProc("!ASSIGNED"), InvalidVal);
    EXPECT_NE(comp.FindType("!OPENARRAYOFVARIANT"), nullptr);
  }));
}

// at2ut numbers a type only after every type it references, walking fields in declaration order.
TEST(CompilerTypes, UseRuleNumbersDependenciesFirst) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    // AddTypeS only registers the type; it gets no number until at2ut uses it.
    TPSType* outer = comp.AddTypeS("TOuter", "record a: record x: Single; y: TVariantArray; end; b: set of TIFException; end");
    ASSERT_NE(outer, nullptr);
    EXPECT_FALSE(outer->FUsed);
    // For a type that is not an alias, at2ut returns the same object it was given.
    EXPECT_EQ(comp.at2ut(outer), outer);
    auto* rec = static_cast<TPSRecordType*>(outer);
    auto* inner = static_cast<TPSRecordType*>(rec->RecVal(0)->FType);
    TPSType* variantArray = comp.FindType("TVariantArray");
    TPSType* exceptionSet = rec->RecVal(1)->FType;
    TPSType* exceptionEnum = comp.FindType("TIFException");
    // Depth first in field order: the variant array (29), the inner record (30), the
    // enumeration (31), the set (32), the outer record (33).
    EXPECT_EQ(variantArray->FFinalTypeNo, 29u);
    EXPECT_EQ(inner->FFinalTypeNo, 30u);
    EXPECT_EQ(exceptionEnum->FFinalTypeNo, 31u);
    EXPECT_EQ(exceptionSet->FFinalTypeNo, 32u);
    EXPECT_EQ(outer->FFinalTypeNo, 33u);
    // The set covers TIFException values 0 to 24, so it has 25 bits, and those 25 bits need 4
    // whole bytes (25 / 8 rounded up).
    EXPECT_EQ(static_cast<TPSSetType*>(exceptionSet)->BitSize(), 25u);
    EXPECT_EQ(static_cast<TPSSetType*>(exceptionSet)->ByteSize(), 4u);
    // Using again changes nothing; aliases resolve to their target.
    comp.at2ut(outer);
    comp.at2ut(comp.FindType("Integer"));
    // 29 plus the five types numbered above gives 34. Neither the repeated use nor Integer
    // (LongInt already has 11) takes a new number.
    EXPECT_EQ(comp.FCurrUsedTypeNo, 34u);
    EXPECT_EQ(comp.at2ut(nullptr), nullptr);
  }));
}

// FindType answers only while a compile is in progress; before and after CompileWith it returns
// null.
TEST(CompilerTypes, Lookups) {
  TPSPascalCompiler c;
  EXPECT_EQ(c.FindType("Byte"), nullptr);  // outside a compile
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    // The plain type of a base type, never an alias or an enumeration.
    EXPECT_EQ(comp.FindBaseType(btS32), comp.FindType("LongInt"));
    EXPECT_EQ(comp.FindBaseType(btU8), comp.FindType("Byte"));
    EXPECT_EQ(comp.FindBaseType(btU16), comp.FindType("Word"));
    // A base type without a plain type is created, anonymous and used.
    TPSType* typeType = comp.FindBaseType(btType);
    EXPECT_TRUE(typeType->FName.empty());
    EXPECT_EQ(typeType->FFinalTypeNo, 29u);
    EXPECT_EQ(comp.FindBaseType(btType), typeType);
    // The later of two registrations under one name wins, whatever the case.
    TPSType* first = comp.AddType("TDup", btU8);
    TPSType* second = comp.AddType("tdup", btU16);
    EXPECT_NE(first, second);
    EXPECT_EQ(comp.FindType("TDUP"), second);
    // IsBoolean accepts Boolean and WordBool, but not the enumeration TIFException. Null gives
    // false.
    EXPECT_TRUE(comp.IsBoolean(comp.FindType("Boolean")));
    EXPECT_TRUE(comp.IsBoolean(comp.FindType("WordBool")));
    EXPECT_FALSE(comp.IsBoolean(comp.FindType("TIFException")));
    EXPECT_FALSE(comp.IsBoolean(nullptr));
  }));
  EXPECT_EQ(c.FindType("Byte"), nullptr);
}

// Same compares parameter type objects and modes, ignoring names. A and B match because Integer
// and LongInt are one object. D differs only in passing t by value instead of var. R1 and R2 have
// identical fields but are distinct objects, so P and Q differ.
TEST(CompilerTypes, SignaturesCompareTypeObjects) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    TPSRegProc* a = comp.AddFunction("function A(x: Integer; var s: string): Boolean;");
    TPSRegProc* b = comp.AddFunction("function B(y: LongInt; var t: string): Boolean;");
    TPSRegProc* d = comp.AddFunction("function D(y: LongInt; t: string): Boolean;");
    EXPECT_TRUE(a->FDecl.Same(&b->FDecl));
    EXPECT_FALSE(a->FDecl.Same(&d->FDecl));
    EXPECT_FALSE(a->FDecl.Same(nullptr));
    comp.AddTypeS("R1", "record f: Byte; end");
    comp.AddTypeS("R2", "record f: Byte; end");
    EXPECT_FALSE(comp.AddFunction("procedure P(r: R1);")->FDecl.Same(&comp.AddFunction("procedure Q(r: R2);")->FDecl));

    TPSType* proc = comp.AddTypeS("TFunc", "function(a: Integer; var b: string): Boolean");
    const uint32_t aNo = comp.FindProc("A"), dNo = comp.FindProc("D");
    // CheckCompatProc matches the procedural type's declaration against the procedure's. AnyMethod
    // accepts any procedure, and a non-procedural type like Integer accepts none.
    EXPECT_TRUE(comp.CheckCompatProc(proc, aNo));
    EXPECT_FALSE(comp.CheckCompatProc(proc, dNo));
    EXPECT_TRUE(comp.CheckCompatProc(comp.FindType("AnyMethod"), dNo));
    EXPECT_FALSE(comp.CheckCompatProc(comp.FindType("Integer"), aNo));
    // The encoding is one byte for the result (1 since TFunc returns Boolean), then one byte per
    // parameter: 0 for a, which is by value, and 1 for the var parameter b.
    EXPECT_EQ(DeclToBits(*static_cast<TPSProceduralType*>(proc)->FProcDef), std::string("\1\0\1", 3));
  }));
}

TEST(CompilerTypes, SerialisedConstants) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    // Uses the type first so it has a final number, fills a fresh variant through the callback,
    // and writes it. It checks that the first four bytes are the type number and returns only the
    // payload after them.
    auto serialise = [&](const char* typeName, const std::function<void(TIfRVariant&)>& set) {
      TPSType* t = comp.at2ut(comp.FindType(typeName));
      TIfRVariant v;
      InitializeVariant(&v, t);
      set(v);
      std::string out;
      WriteVariant(out, v);
      EXPECT_EQ(out.substr(0, 4), U32(t->FFinalTypeNo)) << typeName;
      return out.substr(4);
    };
    EXPECT_EQ(serialise("Byte", [](auto& v) { v.tu8 = 0xAB; }), "\xAB");
    EXPECT_EQ(serialise("Char", [](auto& v) { v.tchar = 'z'; }), "z");
    // Integers are written little-endian: -2 as 16 bits is 0xFFFE, so its low byte FE comes first.
    EXPECT_EQ(serialise("SmallInt", [](auto& v) { v.ts16 = -2; }), "\xFE\xFF");
    EXPECT_EQ(serialise("WideChar", [](auto& v) { v.twidechar = 0x20AC; }), "\xAC\x20");
    EXPECT_EQ(serialise("LongInt", [](auto& v) { v.ts32 = -1; }), "\xFF\xFF\xFF\xFF");
    // IEEE single 1.0 is 0x3F800000, written low byte first.
    EXPECT_EQ(serialise("Single", [](auto& v) { v.tsingle = 1.0f; }), std::string("\0\0\x80\x3F", 4));
    EXPECT_EQ(serialise("Double", [](auto& v) { v.tdouble = 1.0; }), std::string("\0\0\0\0\0\0\xF0\x3F", 8));
    EXPECT_EQ(serialise("Int64", [](auto& v) { v.ts64 = 0x0102030405060708; }), "\x08\x07\x06\x05\x04\x03\x02\x01");
    // tcurrency holds the raw 64-bit value and is written unchanged: 15000 is 0x3A98, padded to 8
    // bytes.
    EXPECT_EQ(serialise("Currency", [](auto& v) { v.tcurrency = 15000; }), std::string("\x98\x3A\0\0\0\0\0\0", 8));
    // 80-bit extended: 64-bit significand with its integer bit, then sign and exponent.
    EXPECT_EQ(serialise("Extended", [](auto& v) { v.textended = 1.0L; }),
              std::string("\0\0\0\0\0\0\0\x80\xFF\x3F", 10));
    // -2.5 is -1.25 × 2^1. The significand 1.01b is 0xA000000000000000, and the exponent 0x3FFF +
    // 1 with the sign bit set becomes 0xC000.
    EXPECT_EQ(serialise("Extended", [](auto& v) { v.textended = -2.5L; }),
              std::string("\0\0\0\0\0\0\0\xA0\x00\xC0", 10));
    // Strings are a 32-bit length followed by the characters; for an AnsiString the length counts
    // bytes.
    EXPECT_EQ(serialise("AnsiString", [](auto& v) { v.tstring = "ab"; }), U32(2) + "ab");
    // string is UnicodeString. Its length counts UTF-16 units (2 here), and each unit is written
    // little-endian, so U+20AC becomes AC 20.
    EXPECT_EQ(serialise("string", [](auto& v) { v.tunistring = u"h\u20AC"; }), U32(2) + "h\0\xAC\x20"s);
    EXPECT_EQ(serialise("WideString", [](auto& v) { v.twidestring = u"x"; }), U32(1) + "x\0"s);
    // Boolean writes 1 byte, WordBool 2 and LongBool 4, each taken from the low bytes of tu32.
    EXPECT_EQ(serialise("Boolean", [](auto& v) { v.tu32 = 1; }), "\x01");
    EXPECT_EQ(serialise("WordBool", [](auto& v) { v.tu32 = 0x1234; }), "\x34\x12");
    EXPECT_EQ(serialise("LongBool", [](auto& v) { v.tu32 = 0x7FFFFFFF; }), "\xFF\xFF\xFF\x7F");
    EXPECT_EQ(serialise("Variant", [](auto&) {}), "");

    // Enumeration widths follow the type the module gives the enumeration.
    for (const auto& [high, bytes] : {std::pair{255u, 1u}, {256u, 2u}, {65535u, 2u}, {65536u, 4u}}) {
      // The payload width follows FHighValue: up to 255 takes 1 byte, 256 through 65535 take 2,
      // and 65536 takes 4. The high value is set before at2ut numbers the type.
      auto* e = static_cast<TPSEnumType*>(comp.AddType("E" + std::to_string(high), btEnum));
      e->FHighValue = high;
      comp.at2ut(e);
      TIfRVariant v;
      InitializeVariant(&v, e);
      v.tu32 = high;
      std::string out;
      WriteVariant(out, v);
      EXPECT_EQ(out.size(), 4 + bytes) << high;
    }

    // Sets: exactly the set's byte size, bit n in byte n div 8.
    TPSType* set = comp.at2ut(comp.AddTypeS("TSet", "set of TIFException"));
    TIfRVariant v;
    InitializeVariant(&v, set);
    // A set starts as ByteSize zero bytes, which is 4 for TIFException's 25 members.
    EXPECT_EQ(v.tstring, std::string(4, '\0'));
    // Member 24 is bit 0 of byte 3, since 24 div 8 = 3 and 24 mod 8 = 0.
    v.tstring[24 / 8] |= 1;
    std::string out;
    WriteVariant(out, v);
    EXPECT_EQ(out, U32(set->FFinalTypeNo) + std::string("\0\0\0\1", 4));

    // A type value carries the referenced type's number.
    TIfRVariant tv;
    // A type value's payload is the final number of the type it refers to; Double has 6.
    InitializeVariant(&tv, comp.FindBaseType(btType));
    tv.ttype = comp.FindType("Double");
    out.clear();
    WriteVariant(out, tv);
    EXPECT_EQ(out.substr(4), U32(6));

    // Copies take the contents, not the type.
    TIfRVariant copy;
    InitializeVariant(&copy, comp.FindType("AnsiString"));
    TIfRVariant src;
    InitializeVariant(&src, comp.FindType("AnsiString"));
    src.tstring = "abc";
    // The copy receives src's string, and FinalizeVariant afterwards empties the copy's contents.
    CopyVariantContents(&src, &copy);
    EXPECT_EQ(copy.tstring, "abc");
    FinalizeVariant(&copy);
    EXPECT_TRUE(copy.tstring.empty());
  }));
}
