// Compile-time folding of constant trees and operations not reachable from constant
// declarations (sets, currency, Boolean not), and type compatibility.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler_fixture.h"

using namespace compiler_test;

namespace {

// Wraps a variant in a constant leaf node so that it can be an operand of the trees that the tests
// build.
std::unique_ptr<TPSValue> Data(TIfRVariant* v) {
  auto d = std::make_unique<TPSValueData>();
  d->FData = v;
  return d;
}

// Makes a variant of base type bt and writes x into the field for that width: 64-bit and Currency
// values go to ts64, everything else is truncated into tu32, and 8- and 16-bit types also get
// their narrow field. For example, Int(c, btU8, 300) writes 300 to tu32 and
// static_cast<uint8_t>(300) = 44 to tu8.
TIfRVariant* Int(TPSPascalCompiler& c, uint8_t bt, int64_t x) {
  TIfRVariant* v = NewVariant(c.FindBaseType(bt));
  if (bt == btS64 || bt == btCurrency) v->ts64 = x;
  else v->tu32 = static_cast<uint32_t>(x);
  if (bt == btU8 || bt == btS8) v->tu8 = static_cast<uint8_t>(x);
  if (bt == btU16 || bt == btS16) v->tu16 = static_cast<uint16_t>(x);
  return v;
}

// Builds a binary operator node that owns both operand subtrees.
std::unique_ptr<TPSValue> Bin(TPSBinOperatorType op, std::unique_ptr<TPSValue> a, std::unique_ptr<TPSValue> b) {
  auto n = std::make_unique<TPSBinValueOp>();
  n->FOperator = op;
  n->FVal1 = std::move(a);
  n->FVal2 = std::move(b);
  return n;
}

// Builds a unary operator node. The tests pass type only for otCast nodes, where it is the target
// type; the other operators leave it null.
std::unique_ptr<TPSValue> Un(TPSUnOperatorType op, std::unique_ptr<TPSValue> a, TPSType* type = nullptr) {
  auto n = std::make_unique<TPSUnValueOp>();
  n->FOperator = op;
  n->FVal1 = std::move(a);
  n->FType = type;
  return n;
}

// Gives the variant of a tree that TryEvalConst reduced to a single constant leaf. If the root is
// not a leaf, the EXPECT fails and a shared static variant is returned, so the calling test keeps
// running without dereferencing null.
TIfRVariant& Folded(const std::unique_ptr<TPSValue>& tree) {
  auto* d = dynamic_cast<TPSValueData*>(tree.get());
  EXPECT_NE(d, nullptr);
  static TIfRVariant none;
  return d ? *d->FData : none;
}

}  // namespace

// TryEvalConst replaces constant subtrees with leaves in place through the unique_ptr. It returns
// false, after reporting an error, when an operation cannot be folded.
TEST(CompilerFolding, TreesFoldBottomUpAndKeepNonConstants) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    // (1 + 2) * -(Byte 1) folds to S32 3 * U8 255 (the left keeps its type).
    std::unique_ptr<TPSValue> tree =
        Bin(otMul, Bin(otAdd, Data(Int(comp, btS32, 1)), Data(Int(comp, btS32, 2))),
            Un(otMinus, Data(Int(comp, btU8, 1))));
    // The row is set on the root only, so the check below shows that folding carries the replaced
    // node's position over to the new leaf.
    tree->FRow = 7;
    ASSERT_TRUE(comp.TryEvalConst(tree));
    EXPECT_EQ(Folded(tree).FType->FBaseType, btS32);
    // Worked: 1 + 2 = 3, and -(U8 1) wraps to 255 as a byte, so 3 * 255 = 765 in the left
    // operand's S32 type.
    EXPECT_EQ(Folded(tree).ts32, 765);
    EXPECT_EQ(tree->FRow, 7u);  // the node's position

    // not on a Boolean flips it here (unlike in constant declarations); not 5 on a byte.
    std::unique_ptr<TPSValue> b = Un(otNot, Data(NewVariant(comp.FDefaultBoolType)));
    // A fresh default Boolean reads as 0 here, so not gives 1.
    ASSERT_TRUE(comp.TryEvalConst(b));
    EXPECT_EQ(Folded(b).tu32, 1u);
    std::unique_ptr<TPSValue> n = Un(otNot, Data(Int(comp, btU8, 5)));
    ASSERT_TRUE(comp.TryEvalConst(n));
    // Bitwise complement on a byte: 5 is 00000101, its complement is 11111010, which is 250.
    EXPECT_EQ(Folded(n).tu8, 250);

    // Casts: Chr(65), Ord of a character, and the refused ones.
    std::unique_ptr<TPSValue> chr = Un(otCast, Data(Int(comp, btS32, 65)), comp.FindBaseType(btChar));
    ASSERT_TRUE(comp.TryEvalConst(chr));
    EXPECT_EQ(Folded(chr).FType->FBaseType, btChar);
    EXPECT_EQ(Folded(chr).tchar, 'A');

    // A variable operand keeps the node (only its constant operands fold).
    auto var = std::make_unique<TPSValueGlobalVar>();
    std::unique_ptr<TPSValue> mixed =
        Bin(otAdd, std::move(var), Bin(otAdd, Data(Int(comp, btS32, 1)), Data(Int(comp, btS32, 2))));
    // The global variable is not constant, so the outer otAdd stays a TPSBinValueOp. Only its
    // right subtree, 1 + 2, is replaced by a leaf.
    ASSERT_TRUE(comp.TryEvalConst(mixed));
    auto* kept = dynamic_cast<TPSBinValueOp*>(mixed.get());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Folded(kept->FVal2).ts32, 3);

    // Failures report and leave the tree to be discarded.
    std::unique_ptr<TPSValue> div = Bin(otIntDiv, Data(Int(comp, btS32, 7)), Data(Int(comp, btS32, 0)));
    // Integer division by a zero constant fails at compile time and reports Divide by Zero.
    EXPECT_FALSE(comp.TryEvalConst(div));
    std::unique_ptr<TPSValue> ord = Un(otCast, Data(NewVariant(comp.FDefaultBoolType)), comp.FindBaseType(btU32));
    EXPECT_FALSE(comp.TryEvalConst(ord));
    std::unique_ptr<TPSValue> dbl = Un(otCast, Data(Int(comp, btS32, 5)), comp.FindBaseType(btDouble));
    EXPECT_FALSE(comp.TryEvalConst(dbl));
    std::unique_ptr<TPSValue> neg = Un(otMinus, Data(NewVariant(comp.FDefaultBoolType)));
    EXPECT_FALSE(comp.TryEvalConst(neg));
  }));
  // Each refused fold above adds exactly one error, in call order: the division first, then the
  // three type mismatches.
  EXPECT_EQ(Messages(c),
            "[Error] (1:1): Divide by Zero\n[Error] (1:1): Type mismatch\n[Error] (1:1): Type mismatch\n"
            "[Error] (1:1): Type mismatch\n");
}

TEST(CompilerFolding, SetsAndMembership) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    auto* colors = static_cast<TPSEnumType*>(comp.AddTypeS("TColor", "(cRed, cGreen, cBlue)"));
    TPSType* set = comp.AddTypeS("TColors", "set of TColor");
    TPSType* other = comp.AddTypeS("TBytes", "set of Byte");
    // Sets are bit strings in tstring, with member m at bit m % 8 of byte m / 8, so {0, 1} is
    // 0x03. Members must lie within the byte length that NewVariant gives the set type.
    auto makeSet = [&](TPSType* t, std::initializer_list<int> members) {
      TIfRVariant* v = NewVariant(t);
      for (int m : members) v->tstring[m / 8] = static_cast<char>(v->tstring[m / 8] | (1 << (m % 8)));
      return std::unique_ptr<TIfRVariant>(v);
    };
    auto color = [&](uint32_t ord) {
      auto v = std::unique_ptr<TIfRVariant>(NewVariant(colors));
      v->tu32 = ord;
      return v;
    };
    auto a = makeSet(set, {0, 1});
    // PreCalc writes the result into its left operand. Union: 0x03 | 0x04 = 0x07.
    ASSERT_TRUE(comp.PreCalc(true, *a, *makeSet(set, {2}), otAdd));
    EXPECT_EQ(a->tstring, std::string(1, '\x07'));
    // Difference: 0x07 without bit 0x02 leaves 0x05.
    ASSERT_TRUE(comp.PreCalc(true, *a, *makeSet(set, {1}), otSub));
    EXPECT_EQ(a->tstring, std::string(1, '\x05'));
    // Intersection: 0x05 & 0x03 = 0x01.
    ASSERT_TRUE(comp.PreCalc(true, *a, *makeSet(set, {0, 1}), otMul));
    EXPECT_EQ(a->tstring, std::string(1, '\x01'));

    // >= means the left set contains the right, <= means it is contained in it, and equality
    // ignores the order in which members were listed.
    const struct {
      std::initializer_list<int> l;
      TPSBinOperatorType op;
      std::initializer_list<int> r;
      bool expected;
    } relations[] = {
        {{0, 1}, otGreaterEqual, {1}, true}, {{1}, otGreaterEqual, {0, 1}, false},
        {{1}, otLessEqual, {0, 1}, true},    {{0, 2}, otLessEqual, {0, 1}, false},
        {{0, 1}, otEqual, {1, 0}, true},     {{0, 1}, otNotEqual, {1}, true},
    };
    for (const auto& r : relations) {
      auto l = makeSet(set, r.l);
      // A relation turns the left operand into the default Boolean type, so each row starts from a
      // fresh set.
      ASSERT_TRUE(comp.PreCalc(true, *l, *makeSet(set, r.r), r.op));
      EXPECT_EQ(l->FType, comp.FDefaultBoolType);
      EXPECT_EQ(l->tu32, r.expected ? 1u : 0u);
    }
    auto in = color(2);
    // otIn tests the element's ordinal bit in the set: ordinal 2 (cBlue) is in {2}, so the result
    // is 1.
    ASSERT_TRUE(comp.PreCalc(true, *in, *makeSet(set, {2}), otIn));
    EXPECT_EQ(in->tu32, 1u);
    auto out = color(1);
    ASSERT_TRUE(comp.PreCalc(true, *out, *makeSet(set, {2}), otIn));
    EXPECT_EQ(out->tu32, 0u);

    // Different set types, ordering with >, and an element of the wrong type are refused.
    auto s1 = makeSet(set, {0});
    // Sets of different declared types are refused even for union, and the error is counted in the
    // messages checked below.
    EXPECT_FALSE(comp.PreCalc(true, *s1, *makeSet(other, {0}), otAdd));
    auto s2 = makeSet(set, {0});
    // Strict ordering is not defined on sets, unlike <= and >=.
    EXPECT_FALSE(comp.PreCalc(true, *s2, *makeSet(set, {0}), otGreater));
    std::unique_ptr<TIfRVariant> one(NewVariant(comp.FindBaseType(btS32)));
    // An S32 element does not match the TColor base of the set.
    EXPECT_FALSE(comp.PreCalc(true, *one, *makeSet(set, {0}), otIn));
  }));
  EXPECT_EQ(Messages(c),
            "[Error] (1:1): Type mismatch\n[Error] (1:1): Type mismatch\n[Error] (1:1): Type mismatch\n");
}

// Currency is stored as an Int64 scaled by 10000.
TEST(CompilerFolding, CurrencyIsScaledByTenThousand) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    TPSType* cur = comp.FindBaseType(btCurrency);
    auto money = [&](int64_t stored) {
      auto v = std::unique_ptr<TIfRVariant>(NewVariant(cur));
      v->tcurrency = stored;
      return v;
    };
    auto m = money(15000);  // 1.5
    // 1.5 + 2 = 3.5, stored as 35000. The integer right operand is scaled to match.
    ASSERT_TRUE(comp.PreCalc(true, *m, *std::unique_ptr<TIfRVariant>(Int(comp, btS32, 2)), otAdd));
    EXPECT_EQ(m->tcurrency, 35000);
    // 3.5 * 2.0 = 7.0, so the raw product is divided back by 10000: 35000 * 20000 / 10000 = 70000.
    ASSERT_TRUE(comp.PreCalc(true, *m, *money(20000), otMul));
    EXPECT_EQ(m->tcurrency, 70000);
    // 7.0 / 4.0 = 1.75, stored as 17500.
    ASSERT_TRUE(comp.PreCalc(true, *m, *money(40000), otDiv));
    EXPECT_EQ(m->tcurrency, 17500);
    ASSERT_TRUE(comp.PreCalc(true, *m, *money(17500), otEqual));
    EXPECT_EQ(m->tu32, 1u);
    // An integer on the left becomes currency first.
    std::unique_ptr<TIfRVariant> i(Int(comp, btS32, 3));
    // 3 - 0.5 = 2.5. The left S32 value takes the Currency type and holds 25000.
    ASSERT_TRUE(comp.PreCalc(true, *i, *money(5000), otSub));
    EXPECT_EQ(i->FType, cur);
    EXPECT_EQ(i->tcurrency, 25000);
    // A value outside the range of Int64 after scaling does not overflow.
    auto big = money(1);
    TIfRVariant huge;
    InitializeVariant(&huge, comp.FindBaseType(btExtended));
    huge.textended = 1e30L;
    // Worked: 0.0001 * 1e30 = 1e26, which scales to 1e30, far above the Int64 maximum of about
    // 9.2e18. The fold still returns true.
    EXPECT_TRUE(comp.PreCalc(true, *big, huge, otMul));
  }));
}

TEST(CompilerFolding, RealsFollowIeeeRules) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    auto real = [&](uint8_t bt, long double x) {
      auto v = std::unique_ptr<TIfRVariant>(NewVariant(comp.FindBaseType(bt)));
      if (bt == btSingle) v->tsingle = static_cast<float>(x);
      else if (bt == btDouble) v->tdouble = static_cast<double>(x);
      else v->textended = x;
      return v;
    };
    auto z = real(btDouble, 0);
    // 0 / 0 on reals yields NaN instead of a Divide by Zero error.
    ASSERT_TRUE(comp.PreCalc(true, *z, *real(btDouble, 0), otDiv));
    EXPECT_TRUE(std::isnan(z->tdouble));
    auto s = real(btSingle, 3e38L);
    // The result keeps the left operand's single type, and 3e38 * 1e300 exceeds the single range
    // of about 3.4e38, giving infinity.
    ASSERT_TRUE(comp.PreCalc(true, *s, *real(btExtended, 1e300L), otMul));
    EXPECT_TRUE(std::isinf(s->tsingle));
    auto nan = real(btDouble, NAN);
    // Comparisons with NaN follow IEEE: = is false and <> is true.
    ASSERT_TRUE(comp.PreCalc(true, *nan, *real(btDouble, 1), otEqual));
    EXPECT_EQ(nan->tu32, 0u);
    auto nan2 = real(btDouble, NAN);
    ASSERT_TRUE(comp.PreCalc(true, *nan2, *real(btDouble, 1), otNotEqual));
    EXPECT_EQ(nan2->tu32, 1u);
    auto mod = real(btDouble, 5);
    // mod is an integer operator and is refused on reals.
    EXPECT_FALSE(comp.PreCalc(true, *mod, *real(btDouble, 2), otMod));
  }));
}

TEST(CompilerFolding, Compatibility) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    comp.AddTypeS("TE1", "(a1, b1)");
    comp.AddTypeS("TE2", "(a2, b2)");
    comp.AddTypeS("TR1", "record x: Integer; end");
    comp.AddTypeS("TR2", "record x: Integer; end");
    comp.AddTypeS("TR1Alias", "TR1");
    comp.AddTypeS("TIntArr", "array of Integer");
    comp.AddTypeS("TByteArr", "array[0..3] of Byte");
    comp.AddTypeS("TStrArr", "array of string");
    comp.AddTypeS("TSet1", "set of TE1");
    comp.AddTypeS("TSet2", "set of Byte");
    comp.AddTypeS("TProc1", "procedure(a: Integer)");
    comp.AddTypeS("TProc2", "procedure(a: Integer)");
    // The assign column is IsCompatibleType with the cast flag false, and the cast column is with
    // it true. Rows where the two differ are conversions that only an explicit cast allows, such
    // as between enums and integers or from Integer to Boolean.
    const struct {
      const char* dest;
      const char* src;
      bool assign;  // cast flag off
      bool cast;    // cast flag on
    } table[] = {
        {"Integer", "Byte", true, true},         {"Byte", "Int64", true, true},
        {"Integer", "Double", false, false},     {"Double", "Integer", true, true},
        {"Currency", "Int64", true, true},       {"Integer", "AnsiString", false, false},
        {"Integer", "string", true, true},       // decided at run time
        {"AnsiString", "WideChar", true, true},  {"AnsiString", "Char", true, true},
        {"Char", "WideChar", true, true},        {"Char", "AnsiString", false, false},
        {"WideString", "PChar", true, true},     {"string", "Char", true, true},
        {"PChar", "AnsiString", true, true},     {"PChar", "string", true, true},
        {"TE1", "TE2", true, true},              {"Integer", "TE1", false, true},
        {"TE1", "Byte", false, true},            {"Boolean", "Integer", false, true},
        {"TR1", "TR1Alias", true, true},         {"TR1", "TR2", false, false},
        {"TIntArr", "TByteArr", true, true},     {"TStrArr", "TIntArr", false, false},
        {"TSet1", "TSet2", true, true},          {"TProc1", "TProc1", true, true},
        {"TProc1", "TProc2", false, false},      {"Variant", "TR1", true, true},
        {"TR1", "Variant", true, true},          {"___Pointer", "Integer", true, true},
        {"Double", "Char", false, false},        {"Integer", "Char", false, false},
    };
    for (const auto& t : table) {
      // Names the failing row, since both checks run inside one loop.
      SCOPED_TRACE(std::string(t.dest) + " := " + t.src);
      TPSType* d = comp.FindType(t.dest);
      TPSType* s = comp.FindType(t.src);
      ASSERT_NE(d, nullptr);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(comp.IsCompatibleType(d, s, false), t.assign);
      EXPECT_EQ(comp.IsCompatibleType(d, s, true), t.cast);
    }
    // A null destination type is reported as incompatible rather than dereferenced.
    EXPECT_FALSE(comp.IsCompatibleType(nullptr, comp.FindType("Integer"), false));
  }));
}

TEST(CompilerFolding, DuplicateNames) {
  TPSPascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [](TPSPascalCompiler& comp) {
    // Names are given uppercased. The second argument selects which kinds of names to check, yet
    // RESULT counts as a duplicate even with an empty mask.
    EXPECT_TRUE(comp.IsDuplicate("RESULT", 0));
    EXPECT_TRUE(comp.IsDuplicate("INTEGER", dcTypes));
    // INTEGER is only a type name, so any mask without dcTypes finds no clash.
    EXPECT_FALSE(comp.IsDuplicate("INTEGER", dcProcs | dcVars | dcConsts));
    EXPECT_TRUE(comp.IsDuplicate("TRUE", dcConsts));
    EXPECT_FALSE(comp.IsDuplicate("TRUE", dcTypes));
    EXPECT_TRUE(comp.IsDuplicate("!MAIN", dcProcs));
    // A host procedure counts once the script has used it (it is then in the procedure list).
    EXPECT_FALSE(comp.IsDuplicate("INTTOSTR", dcProcs));
    // Called for its effect alone: looking the host procedure up enters it into the procedure
    // list, after which it counts as a duplicate.
    comp.FindProc("IntToStr");
    EXPECT_TRUE(comp.IsDuplicate("INTTOSTR", dcProcs));
    // A registered host variable clashes under dcVars as soon as it is added.
    comp.AddVariableN("Counter", "Integer");
    EXPECT_TRUE(comp.IsDuplicate("COUNTER", dcVars));
  }));
}
