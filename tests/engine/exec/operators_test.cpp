// Assignment, arithmetic, comparison and the unary operations, run as instructions.
#include <cmath>

#include "exec_util.h"

using namespace exectest;

namespace {

// Pairs a base type code with the constant bytes as the module stores them, so one value can serve
// as an assignment source, a calculation operand or either side of a comparison.
struct Operand {
  uint8_t type;
  std::string bytes;  // constant as the module carries it
};

// The signed and character helpers reuse the unsigned encoders on the cast value, so S8(-56) is
// stored as the byte 200.
Operand U8(uint8_t v) { return {btU8, bytes::U8(v)}; }
Operand S8(int8_t v) { return {btS8, bytes::U8(static_cast<uint8_t>(v))}; }
Operand U16(uint16_t v) { return {btU16, bytes::U16(v)}; }
Operand U32(uint32_t v) { return {btU32, bytes::U32(v)}; }
Operand S32(int32_t v) { return {btS32, bytes::S32(v)}; }
Operand S64(int64_t v) { return {btS64, bytes::S64(v)}; }
Operand Dbl(double v) { return {btDouble, bytes::Double(v)}; }
Operand Sgl(float v) { return {btSingle, bytes::Single(v)}; }
Operand Ext(long double v) { return {btExtended, bytes::Extended(v)}; }
// The argument is already scaled by 10000: Cur(15000) stands for 1.5, and the expected values
// below use the same scale.
Operand Cur(int64_t scaled) { return {btCurrency, bytes::S64(scaled)}; }
Operand Chr(char c) { return {btChar, bytes::U8(static_cast<uint8_t>(c))}; }
Operand WChr(char16_t c) { return {btWideChar, bytes::U16(c)}; }
Operand Str(const std::string& s) { return {btString, bytes::Str(s)}; }
Operand UStr(const std::u16string& s) { return {btUnicodeString, bytes::WStr(s)}; }
Operand WStr(const std::u16string& s) { return {btWideString, bytes::WStr(s)}; }

// Runs: g := init; g := g <op> right (CM_CA), returning the outcome and g.
std::pair<std::string, std::string> Calc(const Operand& init, uint8_t op, const Operand& right, uint8_t gType = 0) {
  ModuleAssembler m;
  // A gType of 0 means the destination takes the initial value's type; Calc passes btVariant for
  // the variant tests.
  const uint32_t lt = m.AddType(gType ? gType : init.type);
  // The constant gets its own type entry, so a variant destination is first assigned from a typed
  // constant rather than from a variant.
  const uint32_t it = m.AddType(init.type);
  const uint32_t rt = m.AddType(right.type);
  const uint32_t g = m.AddVar(lt);
  Code c;
  c.Op(op::A).Var(g).Const(it, init.bytes);
  c.Op(op::CA).U8(op).Var(g).Const(rt, right.bytes);
  c.Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c));
  TPSExec x;
  const bool ok = LoadAndRun(x, m.Build());
  // The destination is shown even after a failure, so a case can check that a failing operation
  // leaves the initial value in place, such as 5 after a division by zero.
  return {Outcome(x, ok), Show(x, g)};
}

struct CalcCase {
  Operand left;
  uint8_t op;
  Operand right;
  // Error lines end in " at 0." and the position within the procedure, the format rebuilt
  // explicitly in UnaryOperations.
  std::string outcome;  // "ok" or the error line
  std::string value;    // the destination afterwards
};

TEST(Operators, Arithmetic) {
  // Results wrap to the left operand's width: U8 200 + 100 = 300 - 256 = 44, and S8 100 + 100 =
  // 200, read as -56. div and mod truncate toward zero: -7 div 2 = -3 and -7 mod 2 = -1. U32 1 shl
  // 33 gives 2, and S64 -1 shr 60 gives 15, a shift that fills with zeros. For currency, 1.5 + 2 =
  // 3.5 is written as 35000, and 3.5 * 2 = 7 as 70000.
  const CalcCase cases[] = {
      {U8(200), caAdd, U8(100), "ok", "44"},
      {S8(100), caAdd, S8(100), "ok", "-56"},
      {U16(0xFFFF), caAdd, U8(1), "ok", "0"},
      {S32(-7), caDiv, S32(2), "ok", "-3"},
      {S32(-7), caMod, S32(2), "ok", "-1"},
      {U32(7), caDiv, S32(-2), "ok", "0"},
      {S32(INT32_MIN), caDiv, S32(-1), "ok", std::to_string(INT32_MIN)},
      {S32(5), caDiv, S32(0), "divide by Zero at 0.31", "5"},
      {U8(5), caMod, U8(0), "divide by Zero at 0.25", "5"},
      {S64(5), caDiv, S64(0), "divide by Zero at 0.39", "5"},
      {S8(-8), caShr, U8(1), "ok", "-4"},
      {U8(1), caShl, U8(9), "ok", "0"},
      {U32(1), caShl, U8(33), "ok", "2"},
      {S64(1), caShl, U8(40), "ok", std::to_string(int64_t{1} << 40)},
      {S64(-1), caShr, U8(60), "ok", "15"},
      {S32(6), caAnd, S32(3), "ok", "2"},
      {U8(1), caOr, U8(0), "ok", "1"},
      {U8(1), caXor, U8(1), "ok", "0"},
      {S32(3), caMul, S64(int64_t{1} << 32), "ok", "0"},  // done in 64 bits, low 32 kept
      {S32(7), caAdd, Chr('A'), "ok", "72"},
      {S64(3000000000), caMul, S32(4), "ok", "12000000000"},
      {Cur(15000), caAdd, U32(2), "ok", "35000"},
      {Cur(35000), caMul, Cur(20000), "ok", "70000"},
      {Cur(70000), caDiv, Cur(20000), "ok", "35000"},
      {Cur(10000), caDiv, Dbl(3), "ok", "3333"},
      {Cur(10000), caDiv, S32(0), "divide by Zero at 0.35", "10000"},
      {Dbl(1.5), caAdd, S32(2), "ok", "3.5"},
      {Dbl(1), caDiv, Cur(40000), "ok", "0.25"},
      {Sgl(1), caDiv, Sgl(3), "ok", "0.333333"},
      {Ext(2), caMul, Ext(0.25), "ok", "0.5"},
      {Dbl(1), caDiv, Dbl(0), "ok", "inf"},
      {Dbl(-1), caDiv, Dbl(0), "ok", "-inf"},
      {Dbl(1e308), caMul, Dbl(10), "ok", "inf"},
      {Chr('a'), caAdd, U8(2), "ok", "99"},
      {WChr(0xFFFF), caAdd, U8(1), "ok", "0"},
      {Str("ab"), caAdd, Chr('c'), "ok", "abc"},
      {Str("ab"), caAdd, UStr(u"\u00e9"), "ok", "ab\xc3\xa9"},
      {UStr(u"x"), caAdd, Str("y"), "ok", "xy"},
      {WStr(u"x"), caAdd, U8(65), "ok", "xA"},
      {Dbl(5), caMod, Dbl(2), "Type Mismatch at 0.39", "5"},
      {Str("a"), caSub, Str("b"), "Type Mismatch at 0.33", "a"},
      {U8(1), caAdd, Str("x"), "Exception: Type Mismatch at 0.29", "1"},
      {S32(1), caAdd, Str("x"), "Exception: Type Mismatch at 0.32", "1"},
      {S32(1), PSCalcOpCount, S32(1), "Invalid Opcode Parameter at 0.31", "1"},
  };
  for (const auto& tc : cases) {
    const auto [outcome, value] = Calc(tc.left, tc.op, tc.right);
    // The op code and the left type are printed because a failing row is otherwise hard to find in
    // the table.
    EXPECT_EQ(outcome, tc.outcome) << "op " << int(tc.op) << " on type " << int(tc.left.type);
    EXPECT_EQ(value, tc.value) << "op " << int(tc.op) << " on type " << int(tc.left.type);
  }
  // 0 / 0 gives NaN and the run goes on.
  const auto [outcome, value] = Calc(Dbl(0), caDiv, Dbl(0));
  EXPECT_EQ(outcome, "ok");
  // Only the substring "nan" is required, so a sign or case variant of the text still passes.
  EXPECT_NE(value.find("nan"), std::string::npos) << value;
}

TEST(Operators, VariantArithmetic) {
  // The variant is first assigned from the constant, then operated on.
  const CalcCase cases[] = {
      {S32(5), caAdd, S32(3), "ok", "8"},
      {S32(7), caDiv, S32(2), "ok", "3"},  // integer division: the variant holds an integer
      {Dbl(7), caDiv, S32(2), "ok", "3.5"},
      {S32(7), caDiv, S32(0), "divide by Zero at 0.31", "7"},
      {Str("ab"), caAdd, Str("cd"), "ok", "abcd"},
      {Str("12"), caAdd, S32(3), "ok", "15"},
      {S32(6), caXor, S32(3), "ok", "5"},
      {Str("x"), caMul, S32(3), "Exception: Could not convert variant of type (String) into type (Double) at 0.32", "x"},
  };
  for (const auto& tc : cases) {
    // btVariant makes g a variant, so every row runs the variant's own arithmetic on the value it
    // got from the constant.
    const auto [outcome, value] = Calc(tc.left, tc.op, tc.right, btVariant);
    EXPECT_EQ(outcome, tc.outcome) << "op " << int(tc.op);
    EXPECT_EQ(value, tc.value) << "op " << int(tc.op);
  }
  // An integer operated with a variant goes through the variant and back.
  ModuleAssembler m;
  const uint32_t s32 = m.AddType(btS32), var = m.AddType(btVariant);
  const uint32_t i = m.AddVar(s32), v = m.AddVar(var);
  Code c;
  c.Op(op::A).Var(i).Const(s32, bytes::S32(10));
  c.Op(op::A).Var(v).Const(s32, bytes::S32(4));
  // The destination is an S32 and the right operand a variant variable, so 10 - 4 must come back
  // as the integer 6.
  c.Op(op::CA).U8(caSub).Var(i).Var(v);
  c.Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c));
  TPSExec x;
  EXPECT_TRUE(LoadAndRun(x, m.Build()));
  EXPECT_EQ(Show(x, i), "6");
}

TEST(Operators, SetsUnionDifferenceIntersection) {
  ModuleAssembler m;
  // Both set types are 16 bits wide but are separate type entries, which matters for the mismatch
  // case at the end.
  const uint32_t set = m.AddSet(16), other = m.AddSet(16);
  const uint32_t g = m.AddVar(set);
  // s13 has bits 1 and 3 set and s34 bits 3 and 4. Union gives 0x001A, difference 0x0002 and
  // intersection 0x0008, which Show prints as little-endian hex bytes: "1a00", "0200" and "0800".
  const std::string s13 = bytes::U16(0x000A), s34 = bytes::U16(0x0018);
  for (auto [op, expect] : {std::pair{caAdd, "1a00"}, {caSub, "0200"}, {caMul, "0800"}}) {
    Code c;
    c.Op(op::A).Var(g).Const(set, s13).Op(op::CA).U8(op).Var(g).Const(set, s34).Op(op::R);
    // Each operator gets a copy of the shared assembler, so every module has exactly one main
    // procedure and the later mismatch test still starts from the base m.
    ModuleAssembler mm = m;
    mm.SetMain(mm.AddProc("!MAIN", c));
    TPSExec x;
    EXPECT_TRUE(LoadAndRun(x, mm.Build()));
    EXPECT_EQ(Show(x, g), expect);
  }
  Code c;
  // g is never assigned, and the right operand uses the other set type, so the run fails with a
  // type mismatch even though both sets are the same size.
  c.Op(op::CA).U8(caAdd).Var(g).Const(other, s34).Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c));
  TPSExec x;
  EXPECT_EQ(Outcome(x, LoadAndRun(x, m.Build())), "Type Mismatch at 0.14");
}

// Runs: b := left <cmp> right (CM_CO) into a Boolean.
std::string Compare(const Operand& left, uint8_t cmp, const Operand& right, uint32_t setBits = 0) {
  ModuleAssembler m;
  // The destination is a U8 type registered under the name BOOLEAN, so Show prints "1" or "0".
  const uint32_t u8 = m.AddType(btU8, "BOOLEAN");
  auto add = [&](uint8_t t) {
    // Sets need their bit count from the caller, and procedure pointers are registered with a
    // one-byte declaration string, so neither can go through the plain AddType.
    if (t == btSet) return m.AddSet(setBits);
    if (t == btProcPtr) return m.AddProcPtr(std::string(1, '\0'));
    return m.AddType(t);
  };
  const uint32_t lt = add(left.type);
  // When both sides are sets, or both are procedure pointers, the right side reuses the left type
  // entry, so the pair has one type instead of two separate ones, which would be a mismatch.
  const uint32_t rt = right.type == left.type && (right.type == btSet || right.type == btProcPtr) ? lt : add(right.type);
  const uint32_t b = m.AddVar(u8);
  Code c;
  c.Op(op::CO).U8(cmp).Var(b).Const(lt, left.bytes).Const(rt, right.bytes).Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c));
  TPSExec x;
  const bool ok = LoadAndRun(x, m.Build());
  // Success yields the Boolean's shown value and failure yields the error line, so one expected
  // string covers both.
  return ok ? Show(x, b) : Outcome(x, ok);
}

TEST(Operators, Comparisons) {
  struct Case {
    Operand left;
    uint8_t cmp;
    Operand right;
    std::string expect;
  };
  // set13 holds members 1 and 3 and set3 holds only 3, so set13 >= set3 and set3 <= set13 hold,
  // while the two sets are not equal.
  const Operand set13{btSet, bytes::U16(0x000A)}, set3{btSet, bytes::U16(0x0008)};
  // A btU32 of 0xFFFFFFFF compares as -1, so S32 0 > it is true; U32 0 > it is false. Cur(4000) is
  // 0.4, below 0.5.
  const Case cases[] = {
      {U8(65), coEqual, Str("A"), "1"},
      {Str("ab"), coLess, Str("abc"), "1"},
      {Str("abc"), coLess, Str("ab"), "0"},
      {Str("\xe9"), coGreater, Str("z"), "1"},  // ordinal, byte by byte
      {Chr('b'), coGreaterEqual, Str("b"), "1"},
      {UStr(u"a"), coNotEqual, UStr(u"A"), "1"},
      {WChr(u'a'), coEqual, UStr(u"a"), "1"},
      {S32(0), coGreater, U32(0xFFFFFFFF), "1"},  // a btU32 is read as signed
      {U32(0), coGreater, U32(0xFFFFFFFF), "0"},
      {S8(-1), coLess, S8(0), "1"},
      {S32(3), coEqual, Dbl(3.0), "1"},
      {S64(-5), coLessEqual, S32(-5), "1"},
      {Dbl(0.5), coGreater, Cur(4000), "1"},
      {Cur(15000), coEqual, Dbl(1.5), "1"},
      {{btProcPtr, bytes::U32(1)}, 5, {btProcPtr, bytes::U32(1)}, "1"},
      {{btProcPtr, bytes::U32(1)}, 2, {btProcPtr, bytes::U32(1)}, "Type Mismatch at 0.25"},
      {S32(1), coEqual, Str("1"), "Exception: Type Mismatch at 0.26"},
      {S32(1), PSCompareOpCount, S32(1), "Invalid Opcode Parameter at 0.25"},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(Compare(tc.left, tc.cmp, tc.right), tc.expect) << "cmp " << int(tc.cmp) << " type " << int(tc.left.type);
  EXPECT_EQ(Compare(set13, coGreaterEqual, set3, 16), "1");
  EXPECT_EQ(Compare(set3, coLessEqual, set13, 16), "1");
  EXPECT_EQ(Compare(set13, coEqual, set3, 16), "0");
  EXPECT_EQ(Compare(set13, coGreater, set3, 16), "Type Mismatch at 0.21");
  // The set byte 0x08 has only bit 3 set, so 3 is a member and 5 is not.
  EXPECT_EQ(Compare(U8(3), coIn, {btSet, bytes::U8(0x08)}, 4), "1");
  // A value outside the set's range is no member: past its bits, negative, or beyond 32 bits
  // (whose low bits would name a member).
  EXPECT_EQ(Compare(U8(5), coIn, {btSet, bytes::U8(0x08)}, 4), "0");
  EXPECT_EQ(Compare(S32(-1), coIn, {btSet, bytes::U8(0xFF)}, 8), "0");
  // 0x100000003 has 3 in its low 32 bits, but it must still test false as out of range.
  EXPECT_EQ(Compare(S64(0x100000003), coIn, {btSet, bytes::U8(0x08)}, 4), "0");
  EXPECT_EQ(Compare(S64(3), coIn, {btSet, bytes::U8(0x08)}, 4), "1");
}

TEST(Operators, AssignmentConversions) {
  struct Case {
    uint8_t dest;
    Operand src;
    std::string expect;
  };
  // Conversions keep the destination's width: 300 into U8 gives 44, -1 into U32 gives 4294967295,
  // and 0x12345 into WideChar keeps 0x2345 = 9029. Currency 2.5 becomes 25000, Char from "xy"
  // takes 'x' = 120, and a string from a Unicode string is shown as UTF-8 bytes.
  const Case cases[] = {
      {btU8, S32(300), "44"},
      {btS8, U8(200), "-56"},
      {btU32, S8(-1), "4294967295"},
      {btS32, S64(0x100000005), "5"},
      {btS32, WChr(0x1234), "4660"},
      {btS64, U32(0xFFFFFFFF), "4294967295"},
      {btDouble, Cur(15000), "1.5"},
      {btSingle, Dbl(0.1), "0.1"},
      {btCurrency, Dbl(2.5), "25000"},
      {btCurrency, S32(-3), "-30000"},
      {btChar, Str("xy"), "120"},
      {btWideChar, U32(0x12345), "9029"},
      {btString, UStr(u"\u00e9t\u0100"), "\xc3\xa9t\xc4\x80"},
      {btUnicodeString, Str("ab"), "ab"},
      {btWideString, Chr('q'), "q"},
      {btPChar, Str("text"), "text"},
      {btVariant, S32(5), "5"},
      {btVariant, Str("s"), "s"},
      {btS32, Str("12"), "Exception: Type Mismatch at 0.17"},
      {btDouble, Str("1"), "Exception: Type Mismatch at 0.16"},
      {btSet, U8(1), "Type Mismatch at 0.12"},
  };
  for (const auto& tc : cases) {
    ModuleAssembler m;
    // A set destination needs AddSet with a bit count; every other destination is a plain base
    // type.
    const uint32_t dt = tc.dest == btSet ? m.AddSet(8) : m.AddType(tc.dest);
    const uint32_t st = m.AddType(tc.src.type);
    const uint32_t g = m.AddVar(dt);
    Code c;
    c.Op(op::A).Var(g).Const(st, tc.src.bytes).Op(op::R);
    m.SetMain(m.AddProc("!MAIN", c));
    TPSExec x;
    const bool ok = LoadAndRun(x, m.Build());
    // On failure the expected string is the error line; on success it is the value shown from g.
    EXPECT_EQ(ok ? Show(x, g) : Outcome(x, ok), tc.expect) << "into type " << int(tc.dest);
  }
}

TEST(Operators, UnaryOperations) {
  struct Case {
    Operand v;
    uint8_t opcode;
    std::string expect;
  };
  // The expected values keep the variable's width: U8 1 gives 255 and U16 0x00FF gives 65280 =
  // 0xFF00.
  const Case cases[] = {
      {S8(-128), op::vm, "-128"}, {U8(1), op::vm, "255"},        {S64(5), op::vm, "-5"},
      {Dbl(2.5), op::vm, "-2.5"}, {Cur(15000), op::vm, "-15000"}, {U8(0), op::bn, "1"},
      {S32(7), op::bn, "0"},      {U16(0x00FF), op::in, "65280"}, {S64(0), op::in, "-1"},
      {Str("a"), op::vm, "Type Mismatch at 0.6"}, {Dbl(1), op::in, "Type Mismatch at 0.6"},
  };
  for (const auto& tc : cases) {
    ModuleAssembler m;
    const uint32_t t = m.AddType(tc.v.type);
    const uint32_t g = m.AddVar(t);
    Code c;
    // The unary opcode takes g as its only operand and works on it in place after the assignment.
    c.Op(op::A).Var(g).Const(t, tc.v.bytes).Op(tc.opcode).Var(g).Op(op::R);
    m.SetMain(m.AddProc("!MAIN", c));
    TPSExec x;
    const bool ok = LoadAndRun(x, m.Build());
    // The position is that of the operand's end within the second instruction.
    std::string got = ok ? Show(x, g) : Outcome(x, ok);
    // Measuring ExPos back from the end of the code makes the expected position independent of the
    // constant's length in the first instruction, which differs by type.
    if (!ok) got = PSErrorToString(x.ExEx, x.ExParam) + " at 0." + std::to_string(x.ExPos - c.size() + 7);
    EXPECT_EQ(got, tc.expect) << "opcode " << int(tc.opcode) << " type " << int(tc.v.type);
  }
}

TEST(Operators, DynamicArraysShareUntilLengthChanges) {
  ModuleAssembler m;
  const uint32_t s32 = m.AddType(btS32);
  const uint32_t arr = m.AddArray(s32);
  const uint32_t a = m.AddVar(arr), b = m.AddVar(arr);
  Code c;
  c.Op(op::A).Var(b).Var(a);                              // b := a
  c.Op(op::A).Elem(b, 1).Const(s32, bytes::S32(7));       // b[1] := 7
  c.Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c));
  TPSExec x;
  // The module is loaded without running it, so a's length can be set to 3 first; otherwise the
  // assignment b[1] would be out of range.
  ASSERT_TRUE(x.LoadData(m.Build()));
  TPSTypeRec* at = GlobalType(x, a);
  PSDynArraySetLength(GlobalValue(x, a), at, 3);
  ASSERT_TRUE(x.RunScript());
  // Reads the array's data pointer from the variable, then the i-th 32-bit element behind it.
  auto element = [&](uint32_t var, int i) { return PSRead<int32_t>(static_cast<int32_t*>(PSRead<void*>(GlobalValue(x, var))) + i); };
  // The 7 written through b shows up in a, so the assignment shared the data rather than copying
  // it.
  EXPECT_EQ(element(a, 1), 7);
  EXPECT_EQ(PSRead<void*>(GlobalValue(x, a)), PSRead<void*>(GlobalValue(x, b)));
  PSDynArraySetLength(GlobalValue(x, b), at, 3);  // same length: still shared
  EXPECT_EQ(PSRead<void*>(GlobalValue(x, a)), PSRead<void*>(GlobalValue(x, b)));
  PSDynArraySetLength(GlobalValue(x, b), at, 4);  // another length detaches
  EXPECT_NE(PSRead<void*>(GlobalValue(x, a)), PSRead<void*>(GlobalValue(x, b)));
  EXPECT_EQ(element(b, 1), 7);
  EXPECT_EQ(element(b, 3), 0);
  EXPECT_EQ(PSDynArrayGetLength(GlobalValue(x, a), at), 3);
  // After b detaches, a is the only holder left, so its count drops back to 1.
  EXPECT_EQ(PSDynArrayHeader(PSRead<void*>(GlobalValue(x, a)))->RefCount, 1);
}

TEST(Operators, ArraysAndRecordsToVariantAndBack) {
  ModuleAssembler m;
  const uint32_t s32 = m.AddType(btS32);
  const uint32_t st = m.AddStaticArray(s32, 3);
  const uint32_t var = m.AddType(btVariant);
  const uint32_t dyn = m.AddArray(s32);
  const uint32_t rec = m.AddRecord({s32, var});
  const uint32_t sa = m.AddVar(st), v = m.AddVar(var), d = m.AddVar(dyn), r1 = m.AddVar(rec), r2 = m.AddVar(rec);
  Code c;
  // The static array is filled with 10, 11 and 12.
  for (uint32_t i = 0; i < 3; ++i) c.Op(op::A).Elem(sa, i).Const(s32, bytes::S32(10 + int32_t(i)));
  c.Op(op::A).Var(v).Var(sa);                       // static array -> Variant array 0..2
  c.Op(op::A).Var(d).Var(v);                        // Variant array -> dynamic array
  // Field 1 of the record is the variant, which receives a string constant.
  c.Op(op::A).Elem(r1, 1).Const(m.AddType(btString), bytes::Str("kept"));
  c.Op(op::A).Var(r2).Var(r1);                      // record copy, field by field
  c.Op(op::R);
  m.SetMain(m.AddProc("!MAIN", c));
  TPSExec x;
  ASSERT_TRUE(LoadAndRun(x, m.Build())) << Outcome(x, false);
  const PSVariant pv = PSVariant::Load(GlobalValue(x, v));
  ASSERT_TRUE(pv.IsArray());
  EXPECT_EQ(pv.Array()->Items.size(), 3u);
  EXPECT_EQ(pv.Array()->Items[2].AsInteger(), 12);
  EXPECT_EQ(PSDynArrayGetLength(GlobalValue(x, d), GlobalType(x, d)), 3);
  EXPECT_EQ(PSRead<int32_t>(static_cast<int32_t*>(PSRead<void*>(GlobalValue(x, d))) + 1), 11);
  auto* rt = static_cast<TPSTypeRec_Record*>(GlobalType(x, r2));
  // FRealFieldOffsets[1] locates the variant field inside r2, and its ANSI text "kept" shows that
  // the field-by-field copy carried the string over.
  EXPECT_EQ(PSVariant::Load(static_cast<uint8_t*>(GlobalValue(x, r2)) + rt->FRealFieldOffsets[1]).AsAnsi(), "kept");
}

}  // namespace
