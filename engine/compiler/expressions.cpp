// The expression reader: operator levels, factors, identifier resolution, selectors (fields,
// indices, string characters, calls through procedural values), calls with their actual
// parameters, and the result type of every operator. It builds value trees; apart from the
// field of a function result it emits no code.
#include <charconv>
#include <cmath>

#include "expr_internal.h"

using namespace psc;
using namespace psexpr;

namespace {

// Nesting of factors (parentheses, calls, not, minus) and operator nodes in one expression
// beyond which the expression is refused: the compiler itself recurses over the tree.
constexpr uint32_t kMaxNesting = 256;
// Limits the binary operator nodes across one top-level expression; FExprNodes is reset by calc
// only when no factor is open, so operators inside indices and arguments count toward the same
// total.
constexpr uint32_t kMaxOperators = 2000;
constexpr const char* kTooComplex = "Expression too complex";

// The integer value of an integer, character or enumeration constant.
bool ConstInt64(const TIfRVariant& v, int64_t& out) {
  // Unsigned kinds stay non-negative, so a U32 holding 4000000000 gives 4000000000. Reals, strings
  // and other kinds return false and leave out unchanged.
  switch (BT(v.FType)) {
    case btU8: case btChar: out = v.tu8; return true;
    case btS8: out = v.tS8; return true;
    case btU16: case btWideChar: out = v.tu16; return true;
    case btS16: out = v.ts16; return true;
    case btU32: case btEnum: out = v.tu32; return true;
    case btS32: out = v.ts32; return true;
    case btS64: out = v.ts64; return true;
    default: return false;
  }
}

// Stores an integer into a constant of an integer, character or enumeration type.
void SetConstInt(TIfRVariant& v, int64_t x) {
  // Only the low bits the type holds are kept: signed and unsigned kinds of one width share a
  // field, so -1 stored into an S8 leaves 0xFF in tu8; 32-bit, enumeration and any other kind go
  // through tu32.
  switch (BT(v.FType)) {
    case btU8: case btS8: case btChar: v.tu8 = static_cast<uint8_t>(x); break;
    case btU16: case btS16: case btWideChar: v.tu16 = static_cast<uint16_t>(x); break;
    case btS64: v.ts64 = x; break;
    default: v.tu32 = static_cast<uint32_t>(x); break;
  }
}

bool In(uint8_t b, std::initializer_list<uint8_t> set) {
  for (uint8_t x : set)
    if (x == b) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Types of values

TPSType* TPSPascalCompiler::GetParamType(TPSBlockInfo& block, int32_t paramNo) {
  // In a function the result is parameter 0 and declared parameters shift by one: for function
  // F(A, B) number 2 is B, while in a procedure number 1 already names B. A negative number gives
  // null.
  TPSInternalProcedure* proc = block.FProc;
  if (!proc || paramNo < 0) return nullptr;
  const TPSParametersDecl& d = proc->FDecl;
  if (d.FResult) {
    if (paramNo == 0) return d.FResult;
    --paramNo;
  }
  const TPSParameterDecl* p = d.GetParam(static_cast<uint32_t>(paramNo));
  return p ? p->FType : nullptr;
}

// Returns null for a value with no type. A variable's type is that of its last selector, a
// prepared wrapper reports the type of its temporary or constant, and a constructor counts as
// TVariantArray until PrepareArray meets an expected type.
TPSType* TPSPascalCompiler::GetTypeNo(TPSBlockInfo& block, const TPSValue* v) {
  if (!v) return nullptr;
  if (auto* r = ValueAs<TPSValueReplace>(v)) return GetTypeNo(block, r->FNewValue);
  if (auto* var = ValueAs<TPSValueVar>(v)) {
    if (!var->FRecItems.empty()) return var->FRecItems.back()->FType;
    if (auto* g = ValueAs<TPSValueGlobalVar>(v))
      return g->FAddress < FVars.size() ? FVars[g->FAddress]->FType : nullptr;
    if (auto* l = ValueAs<TPSValueLocalVar>(v)) {
      if (!block.FProc || l->FLocalVarNo < 0) return nullptr;
      const auto n = static_cast<size_t>(l->FLocalVarNo);
      return n < block.FProc->FProcVars.size() ? block.FProc->FProcVars[n]->FType : nullptr;
    }
    if (auto* p = ValueAs<TPSValueParamVar>(v)) return GetParamType(block, p->FParamNo);
    return nullptr;
  }
  if (auto* d = ValueAs<TPSValueData>(v)) return d->FData ? d->FData->FType : nullptr;
  if (auto* u = ValueAs<TPSUnValueOp>(v)) return u->FType;
  if (auto* b = ValueAs<TPSBinValueOp>(v)) return b->FType;
  if (auto* c = ValueAs<TPSValueProc>(v)) return c->FResultType;
  if (ValueAs<TPSValueArray>(v)) return at2ut(FindType("TVariantArray"));
  if (auto* rf = ValueAs<TPSValueResultField>(v))
    return rf->FRecItems.empty() ? GetTypeNo(block, rf->FCall.get()) : rf->FRecItems.back()->FType;
  return nullptr;
}

// True means the types do not fit a var parameter: whenever the resolved types differ and b is
// known. Only identical types, or an unknown b, pass.
bool TPSPascalCompiler::IsVarInCompatible(TPSType* a, TPSType* b) {
  a = GetTypeCopyLink(a);
  b = GetTypeCopyLink(b);
  return a != b && b != nullptr;
}

// Returns the type of op applied to the operands, or null when the pair is refused, which
// MakeBinOp reports as a type mismatch. A Variant operand generally gives the Variant side's type,
// integer with real gives the real side's (Integer * Double is Double), and comparisons, in and is
// give the default Boolean type.
TPSType* TPSPascalCompiler::GetResultType(TPSBlockInfo& block, TPSValue* p1, TPSValue* p2, TPSBinOperatorType op) {
  TPSType* t1 = GetTypeNo(block, p1);
  TPSType* t2 = GetTypeNo(block, p2);
  // With an operand of unknown type only nil next to a string, PChar, class, interface or
  // procedural value is accepted, and the result is Boolean for every operator.
  if (!t1 || !t2) {
    const bool nil1 = ValueAs<TPSValueNil>(p1) != nullptr;
    const bool nil2 = ValueAs<TPSValueNil>(p2) != nullptr;
    TPSType* other = nil1 ? t2 : nil2 ? t1 : nullptr;
    if (other && In(other->FBaseType, {btPChar, btString, btClass, btInterface, btProcPtr}))
      return at2ut(FDefaultBoolType);
    return nullptr;
  }
  const uint8_t l = t1->FBaseType, r = t2->FBaseType;
  TPSType* boolean = FDefaultBoolType;
  auto sameSet = [&] { return l == btSet && r == btSet && t1 == t2; };
  // Two integers: the left operand's type, unless only the right one is 64-bit (a 32-bit
  // result would silently drop the high half of, say, n * Int64Value).
  TPSType* intResult = r == btS64 && l != btS64 ? t2 : t1;
  // Open arrays of Variant, the type of constructors, are recognized by the type's name.
  auto isVarArray = [](TPSType* t) { return t->FName == "TVARIANTARRAY"; };
  switch (op) {
    case otAdd: {
      auto addable = [](uint8_t b) { return IsVariantType(b) || IsStringType(b) || b == btPChar || IsCharType(b) || IsIntRealType(b); };
      if (IsVariantType(l) && addable(r)) return t1;
      if (IsVariantType(r) && addable(l)) return t2;
      if (sameSet()) return t1;
      if (IsIntType(l) && IsIntType(r)) return intResult;
      // Integer with real takes the real side, whichever side it is on.
      if (IsIntRealType(l) && IsIntRealType(r)) return IsRealType(l) ? t1 : t2;
      if (l == btSet && isVarArray(t2)) return t1;
      if (r == btSet && isVarArray(t1)) return t2;
      // Two 8-bit text kinds give String, checked before the wider rule so Char + Char is a
      // String; any wide kind in the pair makes the sum a UnicodeString.
      if (In(l, {btPChar, btString, btChar}) && In(r, {btPChar, btString, btChar})) return at2ut(FindBaseType(btString));
      auto text = [](uint8_t b) { return In(b, {btString, btChar, btPChar, btWideString, btWideChar, btUnicodeString}); };
      if (text(l) && text(r)) return at2ut(FindBaseType(btUnicodeString));
      return nullptr;
    }
    case otSub: case otMul: case otDiv: case otIntDiv: {
      // For sets only otSub and otMul are defined, as difference and intersection; otDiv and
      // otIntDiv refuse sets.
      const bool setOp = op == otSub || op == otMul;
      if (IsVariantType(l) && (IsVariantType(r) || IsIntRealType(r))) return t1;
      if (setOp && (sameSet() || (l == btSet && isVarArray(t2)))) return t1;
      if (setOp && r == btSet && isVarArray(t1)) return t2;
      if (IsVariantType(r) && (IsVariantType(l) || IsIntRealType(l))) return t2;
      if (IsIntType(l) && IsIntType(r)) return intResult;
      if (IsIntRealType(l) && IsIntRealType(r)) return IsRealType(l) ? t1 : t2;
      return nullptr;
    }
    case otMod: case otShl: case otShr:
      if (IsVariantType(l) && (IsVariantType(r) || IsIntType(r))) return t1;
      if (IsVariantType(r) && (IsVariantType(l) || IsIntType(l))) return t2;
      // shl and shr keep the left operand's type; mod follows the integer rule above.
      if (IsIntType(l) && IsIntType(r)) return op == otMod ? intResult : t1;
      return nullptr;
    case otAnd: case otOr: case otXor: {
      if (IsVariantType(l) && (IsVariantType(r) || IsIntType(r))) return t1;
      if (IsVariantType(r) && (IsVariantType(l) || IsIntType(l))) return t2;
      if (IsIntType(l) && IsIntType(r)) return intResult;
      // Non-integer operands must both be the same Boolean type, or Boolean with a Variant on the
      // right.
      if (!(IsBoolean(t1) && (t1 == t2 || IsVariantType(r)))) return nullptr;
      if (op != otXor) {
        // A constant operand makes the operation (or the whole result) known in advance.
        auto* c1 = ValueAs<TPSValueData>(p1);
        auto* c2 = ValueAs<TPSValueData>(p2);
        TPSValueData* c = c1 ? c1 : c2;
        if (c && c->FData && IsBoolean(c->FData->FType)) {
          const bool left = c == c1;
          const bool value = c->FData->tu8 != 0;
          const bool isAnd = op == otAnd;
          TPSPascalCompilerMessage* m;
          // True with and, or False with or, is the neutral operand and draws "is not needed",
          // quoted with its side, e.g. "True and" when on the left; False with and, or True with
          // or, fixes the result and draws "always evaluates to". With two constants only the left
          // one is examined.
          if (value == isAnd) {
            const char* word = isAnd ? "and" : "or";
            const char* val = value ? "True" : "False";
            m = MakeWarning("", ewIsNotNeeded,
                            tbtString("\"") + (left ? tbtString(val) + " " + word : tbtString(word) + " " + val) + "\"");
          } else {
            m = MakeWarning("", ewCalculationAlwaysEvaluatesTo, value ? "True" : "False");
          }
          m->SetCustomPos(c->FPos, c->FRow, c->FCol);
        }
      }
      return t1;
    }
    case otAs:
      // The right side must be a type constant as CheckClassType builds it; the result is the
      // named type.
      if (r != btType) return nullptr;
      if (auto* d = ValueAs<TPSValueData>(p2); d && d->FData) return at2ut(d->FData->ttype);
      return nullptr;
    case otIs:
      return r == btType ? at2ut(boolean) : nullptr;
    case otIn: {
      if (isVarArray(t2)) return at2ut(boolean);
      if (r != btSet) return nullptr;
      // Any integer is tested against a set of Byte, any character against a set of Char.
      TPSType* elem = GetTypeCopyLink(static_cast<TPSSetType*>(t2)->FSetType);
      if (elem == t1 || (IsIntType(l) && IsIntType(BT(elem))) || (IsCharType(l) && IsCharType(BT(elem))))
        return at2ut(boolean);
      return nullptr;
    }
    case otGreaterEqual: case otLessEqual: case otGreater: case otLess: {
      auto text = [](uint8_t b) { return In(b, {btString, btChar, btWideString, btWideChar, btUnicodeString}); };
      // Sets are ordered only with >= and <=; strings and characters of any width compare with
      // each other.
      if (IsVariantType(l) || IsVariantType(r) || (IsIntRealType(l) && IsIntRealType(r)) || (text(l) && text(r)) ||
          ((op == otGreaterEqual || op == otLessEqual) && sameSet()))
        return at2ut(boolean);
      return nullptr;
    }
    case otEqual: case otNotEqual: {
      auto text = [](uint8_t b) { return In(b, {btString, btChar, btWideString, btWideChar, btUnicodeString}); };
      // Equality further allows any two classes and any two operands of the identical type.
      if (IsVariantType(l) || IsVariantType(r) || sameSet() || (IsIntRealType(l) && IsIntRealType(r)) ||
          (text(l) && text(r)) || (l == btSet && isVarArray(t2)) || (r == btSet && isVarArray(t1)) ||
          (l == btEnum && t1 == t2) || (l == btClass && r == btClass) || t1 == t2)
        return at2ut(boolean);
      return nullptr;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Operator levels

TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::calc(TPSBlockInfo& block, TPSPasToken /*endOn*/) {
  // Resetting only at the outermost level keeps an expression in an index or argument from
  // clearing the count of the one around it. After the operator levels, selectors are applied to
  // the resulting value and constant subtrees are folded; endOn is not used.
  if (FExprDepth == 0) FExprNodes = 0;
  TPSValuePtr v = ReadExpression(block);
  if (!v) return nullptr;
  if (!SelectorLoop(block, v)) return nullptr;
  if (!TryEvalConst(v)) return nullptr;
  return v;
}

TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::MakeBinOp(TPSBlockInfo& block, TPSValuePtr left, TPSValuePtr right,
                                                            TPSBinOperatorType op, uint32_t pos, uint32_t row,
                                                            uint32_t col) {
  // x as T with a constant type on the right becomes a cast of x to T, without a binary node or a
  // result-type check.
  if (op == otAs) {
    auto* d = ValueAs<TPSValueData>(right.get());
    if (d && d->FData && BT(d->FData->FType) == btType) {
      auto u = std::make_unique<TPSUnValueOp>();
      u->FOperator = otCast;
      u->FType = at2ut(d->FData->ttype);
      u->FVal1 = std::move(left);
      u->SetParserPos(FParser);
      return u;
    }
  }
  // The node takes the operator token's position, passed in because the parser has already moved
  // past it.
  auto n = std::make_unique<TPSBinValueOp>();
  n->FPos = pos;
  n->FRow = row;
  n->FCol = col;
  n->FOperator = op;
  n->FVal1 = std::move(left);
  n->FVal2 = std::move(right);
  n->FType = GetResultType(block, n->FVal1.get(), n->FVal2.get(), op);
  if (!n->FType) {
    MakeError("", ecTypeMismatch, "");
    return nullptr;
  }
  return n;
}

// Each level reads operands of the next tighter level and folds them left to right, so a - b - c
// becomes (a - b) - c. Relations bind loosest, multiplicative operators tightest, and each
// operator counts toward kMaxOperators before its right operand is read.
#define PS_LEVEL(NAME, NEXT, OPS)                                                          \
  TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::NAME(TPSBlockInfo& block) {            \
    TPSValuePtr left = NEXT(block);                                                        \
    if (!left) return nullptr;                                                             \
    TPSBinOperatorType op;                                                                 \
    while (OPS(FParser.CurrTokenID(), op)) {                                               \
      const uint32_t pos = FParser.CurrTokenPos(), row = FParser.Row(), col = FParser.GetCol(); \
      if (++FExprNodes > kMaxOperators) {                                                  \
        MakeError("", ecCustomError, kTooComplex);                                         \
        return nullptr;                                                                    \
      }                                                                                    \
      FParser.Next();                                                                      \
      TPSValuePtr right = NEXT(block);                                                     \
      if (!right) return nullptr;                                                          \
      left = MakeBinOp(block, std::move(left), std::move(right), op, pos, row, col);       \
      if (!left) return nullptr;                                                           \
    }                                                                                      \
    return left;                                                                           \
  }

PS_LEVEL(ReadExpression, ReadSimpleExpression, RelationOp)
PS_LEVEL(ReadSimpleExpression, ReadTerm, AddOp)
PS_LEVEL(ReadTerm, ReadFactor, MulOp)
#undef PS_LEVEL

TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::ReadFactor(TPSBlockInfo& block) {
  // The depth is checked before it is raised; the Nesting guard lowers it on every return,
  // including errors, so FExprDepth is back at its entry value when the factor ends.
  if (FExprDepth >= kMaxNesting) {
    MakeError("", ecCustomError, kTooComplex);
    return nullptr;
  }
  struct Nesting {
    uint32_t& depth;
    explicit Nesting(uint32_t& d) : depth(d) { ++depth; }
    ~Nesting() { --depth; }
  } nesting(FExprDepth);
  return ReadFactorInner(block);
}

TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::ReadFactorInner(TPSBlockInfo& block) {
  // "(" expression ")" of the built-ins that take one argument.
  auto argument = [&](bool useGetIdentifier) -> TPSValuePtr {
    FParser.Next();
    if (FParser.CurrTokenID() != CSTI_OpenRound) {
      MakeError("", ecOpenRoundExpected, "");
      return nullptr;
    }
    FParser.Next();
    TPSValuePtr v = useGetIdentifier ? GetIdentifier(block, 0) : ReadExpression(block);
    return v;
  };
  auto closeRound = [&]() {
    if (FParser.CurrTokenID() != CSTI_CloseRound) {
      MakeError("", ecCloseRoundExpected, "");
      return false;
    }
    FParser.Next();
    return true;
  };

  switch (FParser.CurrTokenID()) {
    case CSTI_Identifier: {
      const tbtString& up = FParser.GetToken();
      if (up == "SUCC" || up == "PRED") {
        const bool succ = up == "SUCC";
        TPSValuePtr v = argument(false);
        if (!v) return nullptr;
        TPSType* t = GetTypeNo(block, v.get());
        if (!(IsIntType(BT(t)) || BT(t) == btEnum)) {
          MakeError("", ecTypeMismatch, "");
          return nullptr;
        }
        if (!closeRound()) return nullptr;
        // Succ(x) and Pred(x) become x + 1 and x - 1 with an S32 constant 1, typed as x's own type
        // without GetResultType, so an enumeration stays an enumeration.
        auto one = std::make_unique<TPSValueData>();
        one->FData = NewVariant(FindBaseType(btS32));
        one->FData->ts32 = 1;
        auto n = std::make_unique<TPSBinValueOp>();
        n->SetParserPos(FParser);
        one->SetParserPos(FParser);
        n->FOperator = succ ? otAdd : otSub;
        n->FType = t;
        n->FVal1 = std::move(v);
        n->FVal2 = std::move(one);
        return n;
      }
      if (up == "ASSIGNED") {
        TPSValuePtr v = argument(true);
        if (!v) return nullptr;
        TPSType* t = GetTypeNo(block, v.get());
        if (!In(BT(t), {btClass, btInterface, btPChar, btString})) {
          MakeError("", ecTypeMismatch, "");
          return nullptr;
        }
        if (!closeRound()) return nullptr;
        // Assigned calls the procedure "!ASSIGNED", a name GetIdentifier never resolves from
        // source; the argument's own type is its expected type.
        const uint32_t procNo = FindProc("!ASSIGNED");
        if (procNo == InvalidVal) {
          MakeError("", ecInternalError, "!ASSIGNED");
          return nullptr;
        }
        auto call = std::make_unique<TPSValueProcNo>();
        call->SetParserPos(FParser);
        call->FProcNo = procNo;
        call->FResultType = at2ut(FDefaultBoolType);
        call->FParameters = std::make_unique<TPSParameters>();
        TPSParameter* p = call->FParameters->Add();
        p->FValue = std::move(v);
        p->FParamMode = pmIn;
        p->FExpectedType = at2ut(t);
        return call;
      }
      return GetIdentifier(block, 0);
    }
    case CSTI_OpenRound: {
      // Inside parentheses the expression starts again at the loosest level.
      FParser.Next();
      TPSValuePtr v = ReadExpression(block);
      if (!v || !closeRound()) return nullptr;
      return v;
    }
    case CSTI_OpenBlock:
      return ReadArrayConstructor(block);
    // Unary plus and minus take a whole term, so -a * b is read as -(a * b); minus keeps the
    // operand's type.
    case CSTI_Plus:
      FParser.Next();
      return ReadTerm(block);
    case CSTI_Minus: {
      FParser.Next();
      TPSValuePtr v = ReadTerm(block);
      if (!v) return nullptr;
      auto n = std::make_unique<TPSUnValueOp>();
      n->SetParserPos(FParser);
      n->FOperator = otMinus;
      n->FType = GetTypeNo(block, v.get());
      n->FVal1 = std::move(v);
      return n;
    }
    case CSTI_Integer:
    case CSTI_HexInt: {
      auto d = std::make_unique<TPSValueData>();
      d->SetParserPos(FParser);
      d->FData = ReadInteger(FParser.GetToken()).release();
      FParser.Next();
      return d;
    }
    case CSTI_Real: {
      auto d = std::make_unique<TPSValueData>();
      d->SetParserPos(FParser);
      d->FData = ReadReal(FParser.GetToken()).release();
      FParser.Next();
      return d;
    }
    case CSTI_String:
    case CSTI_Char:
      return ReadLiteralString();
    case CSTI_AddressOf: {
      // Only an internal procedure can be taken with @; the node carries just its number and gets
      // its type from the expected type in PreWriteOutRec.
      FParser.Next();
      if (FParser.CurrTokenID() != CSTI_Identifier) {
        MakeError("", ecIdentifierExpected, "");
        return nullptr;
      }
      const uint32_t procNo = FindProc(FParser.GetToken());
      auto* ip = procNo == InvalidVal ? nullptr : dynamic_cast<TPSInternalProcedure*>(GetProc(procNo));
      if (!ip) {
        MakeError("", ecUnknownIdentifier, FParser.OriginalToken());
        return nullptr;
      }
      ip->FUsed = true;
      auto p = std::make_unique<TPSValueProcPtr>();
      p->SetParserPos(FParser);
      p->FProcNo = procNo;
      FParser.Next();
      return p;
    }
    case CSTII_not: {
      FParser.Next();
      // not takes one factor, so it binds tighter than any binary operator, and keeps the
      // operand's type.
      TPSValuePtr v = ReadFactor(block);
      if (!v) return nullptr;
      auto n = std::make_unique<TPSUnValueOp>();
      n->SetParserPos(FParser);
      n->FOperator = otNot;
      n->FType = GetTypeNo(block, v.get());
      n->FVal1 = std::move(v);
      return n;
    }
    case CSTII_Chr:
    case CSTII_Ord: {
      // Chr accepts integers only and gives Char; Ord also accepts characters and enumerations and
      // gives an unsigned 32-bit value; both become casts.
      const bool chr = FParser.CurrTokenID() == CSTII_Chr;
      TPSValuePtr v = argument(false);
      if (!v) return nullptr;
      if (!closeRound()) return nullptr;
      const uint8_t b = BT(GetTypeNo(block, v.get()));
      if (chr ? !IsIntType(b) : !(IsIntType(b) || b == btChar || b == btWideChar || b == btEnum)) {
        MakeError("", ecTypeMismatch, "");
        return nullptr;
      }
      auto n = std::make_unique<TPSUnValueOp>();
      n->SetParserPos(FParser);
      n->FOperator = otCast;
      n->FType = at2ut(FindBaseType(chr ? btChar : btU32));
      n->FVal1 = std::move(v);
      return n;
    }
    case CSTII_nil: {
      // nil gets its meaning from context: the other operand in GetResultType, the expected type
      // in PreWriteOutRec.
      auto n = std::make_unique<TPSValueNil>();
      n->SetParserPos(FParser);
      FParser.Next();
      return n;
    }
    default:
      MakeError("", ecSyntaxError, "");
      return nullptr;
  }
}

// Reads "[a, b, ...]" into an untyped constructor, folding each element; "[]" gives an empty one.
// Whether it is a set or an array is decided later by PrepareArray from the expected type.
TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::ReadArrayConstructor(TPSBlockInfo& block) {
  auto arr = std::make_unique<TPSValueArray>();
  arr->SetParserPos(FParser);
  FParser.Next();
  if (FParser.CurrTokenID() == CSTI_CloseBlock) {
    FParser.Next();
    return arr;
  }
  for (;;) {
    TPSValuePtr v = ReadExpression(block);
    if (!v || !TryEvalConst(v)) return nullptr;
    arr->FItems.push_back(std::move(v));
    if (FParser.CurrTokenID() == CSTI_CloseBlock) {
      FParser.Next();
      return arr;
    }
    if (FParser.CurrTokenID() != CSTI_Comma) {
      MakeError("", ecCloseBlockExpected, "");
      return nullptr;
    }
    FParser.Next();
  }
}

// A run of adjacent string and character literals as one constant.
TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::ReadLiteralString() {
  auto d = std::make_unique<TPSValueData>();
  d->SetParserPos(FParser);
  std::unique_ptr<TIfRVariant> v = ReadString();
  if (!v) return nullptr;
  d->FData = v.release();
  return d;
}

// ---------------------------------------------------------------------------------------
// Identifiers

void TPSPascalCompiler::UseVariable(TPSBlockInfo& block, TPSVariableType kind, int32_t number) {
  // Reports the use with its kind, number, current procedure number and token position to
  // OnUseVariable; without a handler nothing happens.
  if (OnUseVariable) OnUseVariable(*this, kind, number, block.FProcNo, FParser.CurrTokenPos());
}

// Resolves the identifier and its selectors. mode 1 asks for a variable: the with lookup is
// skipped and types, procedures and constants are refused. Names are tried in a fixed order,
// Result, parameters, locals, globals, types, procedures, constants, so a parameter hides a local
// and a local hides a global of the same name.
TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::GetIdentifier(TPSBlockInfo& block, int mode) {
  if (FParser.CurrTokenID() != CSTI_Identifier) {
    MakeError("", ecIdentifierExpected, "");
    return nullptr;
  }
  const Name n(FParser.GetToken());

  // Fields of the records of open with statements, innermost first.
  if (mode != 1) {
    // Blocks are searched from the current one outward and each block's with entries from the last
    // opened, so the innermost with wins.
    for (TPSBlockInfo* b = &block; b; b = b->FOwner) {
      for (size_t i = b->FWithList.size(); i-- > 0;) {
        auto* w = ValueAs<TPSValueReplace>(b->FWithList[i].get());
        auto* ptr = w ? ValueAs<TPSValueLocalVar>(w->FNewValue) : nullptr;
        if (!ptr) continue;
        // A fresh reference to the with record's pointer temporary is offered the name as a field
        // with an implicit period; if the record has no such field nothing is consumed and the
        // search goes on.
        auto ref = std::make_unique<TPSValueAllocatedStackVar>();
        ref->FLocalVarNo = ptr->FLocalVarNo;
        ref->SetParserPos(FParser);
        TPSValuePtr v = std::move(ref);
        bool changed = false;
        if (!CheckFurther(block, v, true, changed)) return nullptr;
        if (!changed) continue;
        if (!SelectorLoop(block, v)) return nullptr;
        return v;
      }
    }
  }

  TPSValuePtr result;
  TPSInternalProcedure* proc = block.FProc;
  const bool isFunction = proc && proc->FDecl.FResult;
  // Result is parameter 0 of a function and unknown inside a procedure.
  if (n.upper == "RESULT") {
    if (!isFunction) {
      MakeError("", ecUnknownIdentifier, FParser.OriginalToken());
      return nullptr;
    }
    proc->FResultUsed = true;
    auto p = std::make_unique<TPSValueParamVar>();
    p->SetParserPos(FParser);
    p->FParamNo = 0;
    UseVariable(block, ivtParam, 0);
    FParser.Next();
    result = std::move(p);
  }
  // Parameters, locals and globals are found through their name indexes.
  if (!result && proc) {
    if (const uint32_t i = proc->FDecl.ParamByName(n.hash, n.upper); i != InvalidVal) {
      auto p = std::make_unique<TPSValueParamVar>();
      p->SetParserPos(FParser);
      // In a function the result occupies parameter 0, so the parameter at declared index i
      // becomes number i + 1.
      p->FParamNo = static_cast<int32_t>(isFunction ? i + 1 : i);
      UseVariable(block, ivtParam, p->FParamNo);
      FParser.Next();
      result = std::move(p);
    }
  }
  if (!result && proc) {
    if (const uint32_t i = proc->LocalByName(n.hash, n.upper); i != InvalidVal) {
      proc->FProcVars[i]->FUsed = true;
      auto l = std::make_unique<TPSValueLocalVar>();
      l->SetParserPos(FParser);
      l->FLocalVarNo = static_cast<int32_t>(i);
      UseVariable(block, ivtVariable, l->FLocalVarNo);
      FParser.Next();
      result = std::move(l);
    }
  }
  if (!result) {
    if (const uint32_t i = VarNoByName(n.hash, n.upper, false); i != InvalidVal) {
      FVars[i]->FUsed = true;
      auto g = std::make_unique<TPSValueGlobalVar>();
      g->SetParserPos(FParser);
      g->FAddress = i;
      UseVariable(block, ivtGlobal, static_cast<int32_t>(i));
      FParser.Next();
      result = std::move(g);
    }
  }
  if (!result) {
    if (TPSType* t = FindType(n.upper)) {
      if (mode == 1) {
        MakeError("", ecVariableExpected, FParser.OriginalToken());
        return nullptr;
      }
      const uint32_t pos = FParser.CurrTokenPos(), row = FParser.Row(), col = FParser.GetCol();
      FParser.Next();
      result = CheckClassType(block, t, pos, row, col);
      if (!result) return nullptr;
    }
  }
  // Names beginning with "!" are never resolved here.
  if (!result && !n.upper.empty() && n.upper[0] != '!') {
    const uint32_t procNo = FindProc(n.upper);
    if (procNo != InvalidVal) {
      if (mode == 1) {
        MakeError("", ecVariableExpected, FParser.OriginalToken());
        return nullptr;
      }
      const uint32_t pos = FParser.CurrTokenPos(), row = FParser.Row(), col = FParser.GetCol();
      FParser.Next();
      result = ReadProcParameters(block, procNo, nullptr);
      if (!result) return nullptr;
      // The call takes the name's position, not the one after its argument list.
      result->FPos = pos;
      result->FRow = row;
      result->FCol = col;
    }
  }
  if (!result) {
    if (TPSConstant* c = ConstByName(n.hash, n.upper, true)) {
      if (mode == 1) {
        MakeError("", ecVariableExpected, FParser.OriginalToken());
        return nullptr;
      }
      FParser.Next();
      auto d = std::make_unique<TPSValueData>();
      d->SetParserPos(FParser);
      // The node gets its own variant filled with the constant's contents, separate from the
      // declared constant.
      d->FData = NewVariant(at2ut(c->FValue->FType));
      CopyVariantContents(c->FValue.get(), d->FData);
      result = std::move(d);
    }
  }
  if (!result) {
    MakeError("", ecUnknownIdentifier, FParser.OriginalToken());
    return nullptr;
  }
  if (!SelectorLoop(block, result)) return nullptr;
  return result;
}

// After a type name, "T(expr)" is a cast allowed by IsCompatibleType and "T." is refused; a bare
// name becomes a constant of base type btType holding the type, as otAs and otIs need.
TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::CheckClassType(TPSBlockInfo& block, TPSType* type, uint32_t pos,
                                                                 uint32_t row, uint32_t col) {
  if (FParser.CurrTokenID() == CSTI_OpenRound) {
    FParser.Next();
    TPSValuePtr v = calc(block, CSTI_CloseRound);
    if (!v) return nullptr;
    if (FParser.CurrTokenID() != CSTI_CloseRound) {
      MakeError("", ecCloseRoundExpected, "");
      return nullptr;
    }
    TPSType* from = GetTypeNo(block, v.get());
    if (!from || !IsCompatibleType(type, from, true)) {
      MakeError("", ecTypeMismatch, "");
      return nullptr;
    }
    FParser.Next();
    auto u = std::make_unique<TPSUnValueOp>();
    u->FPos = pos;
    u->FRow = row;
    u->FCol = col;
    u->FOperator = otCast;
    u->FType = at2ut(type);
    u->FVal1 = std::move(v);
    return u;
  }
  if (FParser.CurrTokenID() == CSTI_Period) {
    MakeError("", ecClassTypeExpected, "");
    return nullptr;
  }
  auto d = std::make_unique<TPSValueData>();
  d->FPos = pos;
  d->FRow = row;
  d->FCol = col;
  d->FData = NewVariant(FindBaseType(btType));
  d->FData->ttype = at2ut(type);
  return d;
}

// ---------------------------------------------------------------------------------------
// Selectors

bool TPSPascalCompiler::SelectorLoop(TPSBlockInfo& block, TPSValuePtr& value) {
  // Alternates field and index selectors with calls through procedural values until a round
  // consumes nothing, so a chain like f()[1].X(2) is read in full.
  for (;;) {
    bool changed = false;
    if (!CheckFurther(block, value, false, changed)) return false;
    if (!CheckProcCall(block, value, changed)) return false;
    if (!changed) return true;
  }
}

// The selector list a field or element selection on the value extends: a variable's own, or
// that of a selection from a function's result (a call becomes one here); null for any other
// value.
std::vector<std::unique_ptr<TPSSubItem>>* TPSPascalCompiler::SelectorItems(TPSValuePtr& value) {
  // A call is wrapped in a result field node that takes it over, so the slot passed in is
  // replaced; operators and constants have no selector list.
  if (auto* var = ValueAs<TPSValueVar>(value.get())) return &var->FRecItems;
  if (IsCallNode(value.get())) {
    auto rf = std::make_unique<TPSValueResultField>();
    rf->FPos = value->FPos;
    rf->FRow = value->FRow;
    rf->FCol = value->FCol;
    rf->FCall = std::move(value);
    value = std::move(rf);
  }
  if (auto* rf = ValueAs<TPSValueResultField>(value.get())) return &rf->FRecItems;
  return nullptr;
}

// Applies "." field and "[" index selectors, looping while they continue. implicitPeriod lets the
// current token be a field name without a period, as the with lookup needs; if it is no field the
// call succeeds with changed unset. Class, interface and similar values stop the loop at once.
bool TPSPascalCompiler::CheckFurther(TPSBlockInfo& block, TPSValuePtr& value, bool implicitPeriod, bool& changed) {
  for (;;) {
    TPSType* t = GetTypeNo(block, value.get());
    const uint8_t bt = BT(t);
    if (In(bt, {btClass, btInterface, btNotificationVariant, btExtClass})) return true;
    if (FParser.CurrTokenID() != CSTI_OpenBlock) {
      if (FParser.CurrTokenID() != CSTI_Period && !implicitPeriod) return true;
      // A Variant returns before the period is consumed.
      if (IsVariantType(bt)) return true;
      if (!implicitPeriod) FParser.Next();
      if (bt != btRecord) {
        MakeError("", ecSemicolonExpected, "");
        value.reset();
        return false;
      }
      auto* rec = static_cast<TPSRecordType*>(t);
      const Name field(FParser.GetToken());
      uint32_t fieldNo = InvalidVal;
      if (FParser.CurrTokenID() == CSTI_Identifier) fieldNo = rec->FieldByName(field.hash, field.upper);
      if (fieldNo == InvalidVal) {
        if (implicitPeriod) return true;
        MakeError("", ecUnknownIdentifier, FParser.GetToken());
        value.reset();
        return false;
      }
      // The field type is resolved when the selector is built, so it is what GetTypeNo reports for
      // the selection.
      TPSType* fieldType = at2ut(rec->RecVal(fieldNo)->FType);
      if (auto* items = SelectorItems(value)) {
        FParser.Next();
        auto sub = std::make_unique<TPSSubNumber>();
        sub->FSubNo = fieldNo;
        sub->FType = fieldType;
        items->push_back(std::move(sub));
      } else {
        MakeError("", ecVariableExpected, FParser.GetToken());
        value.reset();
        return false;
      }
      implicitPeriod = false;
      changed = true;
      continue;
    }

    // "[" ...
    if (IsStringType(bt) || IsVariantType(bt)) {
      FParser.Next();
      TPSValuePtr index = calc(block, CSTI_CloseBlock);
      if (!index) return false;
      TPSType* it = GetTypeNo(block, index.get());
      if (!IsIntType(BT(it))) {
        MakeError("", ecTypeMismatch, "");
        return false;
      }
      if (FParser.CurrTokenID() != CSTI_CloseBlock) {
        MakeError("", ecCloseBlockExpected, "");
        return false;
      }
      FParser.Next();
      const bool variant = IsVariantType(bt);
      const bool wide = bt == btWideString || bt == btUnicodeString;
      auto call = std::make_unique<TPSValueProcNo>();
      call->FPos = value->FPos;
      call->FRow = value->FRow;
      call->FCol = value->FCol;
      call->FParameters = std::make_unique<TPSParameters>();
      // The setter consumes ":=" and the source expression here, so the statement reader sees a
      // finished call with the source, the index and the string passed in/out; a string source
      // must be a character.
      if (FParser.CurrTokenID() == CSTI_Assignment) {
        if (!IsVarNode(value.get())) {
          MakeError("", ecVariableExpected, "");
          return false;
        }
        const uint32_t procNo = FindProc(variant ? "VarArraySet" : wide ? "WStrSet" : "StrSet");
        if (procNo == InvalidVal) {
          MakeError("", ecUnknownIdentifier, "StrSet");
          return false;
        }
        call->FProcNo = procNo;
        FParser.Next();
        TPSValuePtr src = calc(block, CSTI_SemiColon);
        if (!src) return false;
        TPSType* st = GetTypeNo(block, src.get());
        if (!variant && !IsCharType(BT(st))) {
          MakeError("", ecTypeMismatch, "");
          return false;
        }
        TPSParameter* p0 = call->FParameters->Add();
        p0->FExpectedType = variant ? t : st;
        p0->FValue = std::move(src);
        TPSParameter* p1 = call->FParameters->Add();
        p1->FExpectedType = it;
        p1->FValue = std::move(index);
        TPSParameter* p2 = call->FParameters->Add();
        p2->FParamMode = pmInOut;
        p2->FExpectedType = t;
        p2->FValue = std::move(value);
        value = std::move(call);
        changed = true;
        return true;
      }
      const uint32_t procNo = FindProc(variant ? "VarArrayGet" : wide ? "WStrGet" : "StrGet");
      if (procNo == InvalidVal) {
        MakeError("", ecUnknownIdentifier, "StrGet");
        return false;
      }
      call->FProcNo = procNo;
      call->FResultType = at2ut(FindBaseType(variant ? btVariant : wide ? btWideChar : btChar));
      TPSParameter* p0 = call->FParameters->Add();
      // A variable string is passed in/out, any other value by value.
      p0->FParamMode = IsVarNode(value.get()) ? pmInOut : pmIn;
      p0->FExpectedType = t;
      p0->FValue = std::move(value);
      TPSParameter* p1 = call->FParameters->Add();
      p1->FExpectedType = it;
      p1->FValue = std::move(index);
      value = std::move(call);
      changed = true;
      return true;
    }
    auto* items = bt == btArray || bt == btStaticArray ? SelectorItems(value) : nullptr;
    if (items) {
      FParser.Next();
      TPSValuePtr index = calc(block, CSTI_CloseBlock);
      if (!index) return false;
      TPSType* it = GetTypeNo(block, index.get());
      if (!IsIntType(BT(it))) {
        MakeError("", ecTypeMismatch, "");
        return false;
      }
      auto* at = static_cast<TPSArrayType*>(t);
      // The declared start is subtracted: for array[5..9] a constant index 7 becomes element
      // number 2, and a computed index i becomes the node i - 5.
      const int32_t start = bt == btStaticArray ? static_cast<TPSStaticArrayType*>(at)->FStartOffset : 0;
      TPSType* elemType = at2ut(at->FArrayTypeNo);
      int64_t k = 0;
      auto* d = ValueAs<TPSValueData>(index.get());
      // A constant index becomes a fixed element number, which needs no computation when written.
      if (d && d->FData && ConstInt64(*d->FData, k)) {
        auto sub = std::make_unique<TPSSubNumber>();
        sub->FSubNo = static_cast<uint32_t>(k - start);
        sub->FType = elemType;
        items->push_back(std::move(sub));
      } else {
        if (start != 0) {
          auto off = std::make_unique<TPSValueData>();
          off->FData = NewVariant(FindBaseType(btS32));
          off->FData->ts32 = start;
          auto sub = std::make_unique<TPSBinValueOp>();
          sub->FPos = index->FPos;
          sub->FRow = index->FRow;
          sub->FCol = index->FCol;
          sub->FOperator = otSub;
          sub->FType = at2ut(FindBaseType(btS32));
          sub->FVal1 = std::move(index);
          sub->FVal2 = std::move(off);
          index = std::move(sub);
        }
        auto sub = std::make_unique<TPSSubValue>();
        sub->FSubNo = std::move(index);
        sub->FType = elemType;
        items->push_back(std::move(sub));
      }
      if (FParser.CurrTokenID() != CSTI_CloseBlock) {
        MakeError("", ecCloseBlockExpected, "");
        return false;
      }
      FParser.Next();
      // The loop goes on so a[1][2].X is read in one call.
      changed = true;
      implicitPeriod = false;
      continue;
    }
    MakeError("", ecSemicolonExpected, "");
    return false;
  }
}

// A "(" or "^" after a procedural value starts a call through it, the value becoming the callee;
// after "^" the argument list is optional. Any other type followed by these tokens is a type
// mismatch.
bool TPSPascalCompiler::CheckProcCall(TPSBlockInfo& block, TPSValuePtr& value, bool& changed) {
  if (FParser.CurrTokenID() != CSTI_OpenRound && FParser.CurrTokenID() != CSTI_Dereference) return true;
  TPSType* t = GetTypeNo(block, value.get());
  if (BT(t) != btProcPtr) {
    MakeError("", ecTypeMismatch, "");
    return false;
  }
  if (FParser.CurrTokenID() == CSTI_Dereference) FParser.Next();
  // The procedural type's declaration supplies the result type and the parameter rules.
  const TPSParametersDecl& decl = *static_cast<TPSProceduralType*>(t)->FProcDef;
  auto call = std::make_unique<TPSValueProcVal>();
  call->FPos = value->FPos;
  call->FRow = value->FRow;
  call->FCol = value->FCol;
  call->FResultType = decl.FResult ? at2ut(decl.FResult) : nullptr;
  call->FParameters = std::make_unique<TPSParameters>();
  call->FProcNo = std::move(value);
  if (!ReadParameters(block, false, *call->FParameters)) return false;
  if (!ValidateParameters(block, *call->FParameters, decl)) return false;
  value = std::move(call);
  changed = true;
  return true;
}

// ---------------------------------------------------------------------------------------
// Calls

bool TPSPascalCompiler::ReadParameters(TPSBlockInfo& block, bool property, TPSParameters& dest) {
  // Properties use square brackets, calls round ones. Without the opening token no argument is
  // read, so a bare procedure name is a call without arguments.
  const TPSPasToken open = property ? CSTI_OpenBlock : CSTI_OpenRound;
  const TPSPasToken close = property ? CSTI_CloseBlock : CSTI_CloseRound;
  if (FParser.CurrTokenID() != open) return true;
  FParser.Next();
  if (FParser.CurrTokenID() == close) {
    FParser.Next();
    return true;
  }
  for (;;) {
    TPSValuePtr v = calc(block, close);
    if (!v) return false;
    // Each argument gets the parser position reached after it.
    v->SetParserPos(FParser);
    dest.Add()->FValue = std::move(v);
    if (FParser.CurrTokenID() == close) {
      FParser.Next();
      return true;
    }
    if (FParser.CurrTokenID() != CSTI_Comma) {
      MakeError("", ecCommaExpected, "");
      return false;
    }
    FParser.Next();
  }
}

// Matches declared parameters in order with the actual ones, skipping entries without a value such
// as a reserved self slot, and copies each declared type and mode onto the actual. Too few or too
// many arguments fail. By-value arguments are not type checked here; every other mode needs a
// variable whose type fits.
bool TPSPascalCompiler::ValidateParameters(TPSBlockInfo& block, TPSParameters& params, const TPSParametersDecl& decl) {
  size_t next = 0;
  for (uint32_t i = 0; i < decl.GetParamCount(); ++i) {
    const TPSParameterDecl* pd = decl.GetParam(i);
    while (next < params.FItems.size() && !params.FItems[next]->FValue) ++next;
    if (next >= params.FItems.size()) {
      MakeError("", ecInvalidnumberOfParameters, "");
      return false;
    }
    TPSParameter* actual = params.FItems[next++].get();
    actual->FExpectedType = pd->FType ? at2ut(pd->FType) : nullptr;
    actual->FParamMode = pd->FMode;
    if (pd->FMode == pmIn) continue;
    TPSValue* v = actual->FValue.get();
    if (!IsVarNode(v)) {
      MakeError("", ecVariableExpected, "")->SetCustomPos(v->FPos, v->FRow, v->FCol);
      return false;
    }
    TPSType* at = GetTypeNo(block, v);
    // An untyped declared parameter takes the argument's own type; the any-string type accepts
    // string and character variables, a Char one being expected as String and a WideChar one as
    // UnicodeString.
    if (!pd->FType || pd->FType == FAnyString) {
      actual->FExpectedType = at;
      if (pd->FType == FAnyString) {
        if (!IsStringOrCharType(BT(at))) {
          MakeError("", ecTypeMismatch, "");
          return false;
        }
        if (BT(at) == btChar) actual->FExpectedType = at2ut(FindBaseType(btString));
        else if (BT(at) == btWideChar) actual->FExpectedType = at2ut(FindBaseType(btUnicodeString));
      }
      continue;
    }
    TPSType* dt = GetTypeCopyLink(pd->FType);
    // Two dynamic arrays fit when their element types resolve to the same type; anything else must
    // resolve to the identical type.
    if (BT(dt) == btArray && BT(at) == btArray) {
      if (GetTypeCopyLink(static_cast<TPSArrayType*>(dt)->FArrayTypeNo) !=
          GetTypeCopyLink(static_cast<TPSArrayType*>(at)->FArrayTypeNo)) {
        MakeError("", ecTypeMismatch, "");
        return false;
      }
    } else if (IsVarInCompatible(dt, at)) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
  }
  for (; next < params.FItems.size(); ++next) {
    if (params.FItems[next]->FValue) {
      MakeError("", ecInvalidnumberOfParameters, "");
      return false;
    }
  }
  return true;
}

TPSPascalCompiler::TPSValuePtr TPSPascalCompiler::ReadProcParameters(TPSBlockInfo& block, uint32_t procNo,
                                                                     TPSValuePtr self) {
  // Only internal procedures and registered external ones have a declaration; internal ones are
  // marked used, external ones supply their registered name for the special cases below.
  TPSProcedure* proc = GetProc(procNo);
  TPSParametersDecl* decl = nullptr;
  tbtString hostName;
  if (auto* ip = dynamic_cast<TPSInternalProcedure*>(proc)) {
    decl = &ip->FDecl;
    ip->FUsed = true;
  } else if (auto* ep = dynamic_cast<TPSExternalProcedure*>(proc); ep && ep->FRegProc) {
    decl = &ep->FRegProc->FDecl;
    hostName = ep->FRegProc->FName;
  }
  if (!decl) {
    MakeError("", ecInternalError, "procedure");
    return nullptr;
  }
  // Types are resolved in place in the procedure's own declaration, so later calls find them
  // resolved.
  if (decl->FResult) decl->FResult = at2ut(decl->FResult);
  for (auto& p : decl->FParams)
    if (p->FType) p->FType = at2ut(p->FType);
  auto call = std::make_unique<TPSValueProcNo>();
  call->SetParserPos(FParser);
  call->FProcNo = procNo;
  call->FResultType = decl->FResult;
  call->FParameters = std::make_unique<TPSParameters>();
  // The self slot is reserved before the arguments are read so ValidateParameters skips it, and
  // self is stored only after validation.
  if (self) call->FParameters->Add();
  if (!ReadParameters(block, false, *call->FParameters)) return nullptr;
  if (!ValidateParameters(block, *call->FParameters, *decl)) return nullptr;
  if (self) call->FParameters->FItems[0]->FValue = std::move(self);

  // A result of any string kind takes the kind of the last such argument; a character there
  // gives a string of its width.
  if (call->FResultType == FAnyString) {
    TPSType* rt = nullptr;
    // Arguments are scanned from the last, skipping out parameters; with none the result is
    // String. A UnicodeString argument in such a slot makes the result UnicodeString.
    for (size_t i = call->FParameters->FItems.size(); i-- > 0 && !rt;) {
      TPSParameter& p = *call->FParameters->FItems[i];
      if (p.FValue && p.FParamMode != pmOut && p.FExpectedType == FAnyString) rt = GetTypeNo(block, p.FValue.get());
    }
    if (BT(rt) == btChar) rt = FindBaseType(btString);
    else if (BT(rt) == btWideChar) rt = FindBaseType(btUnicodeString);
    call->FResultType = rt ? at2ut(rt) : at2ut(FindBaseType(btString));
  }

  // Include and Exclude take the member as a value of the set's element type.
  if ((hostName == "INCLUDE" || hostName == "EXCLUDE") && call->FParameters->Count() == 2) {
    TPSType* st = GetTypeNo(block, call->FParameters->Item(0)->FValue.get());
    if (BT(st) != btSet) {
      MakeError("", ecTypeMismatch, "");
      return nullptr;
    }
    auto* set = static_cast<TPSSetType*>(st);
    TPSType* elem = at2ut(set->FSetType);
    TPSParameter* m = call->FParameters->Item(1);
    TPSType* mt = GetTypeNo(block, m->FValue.get());
    const uint8_t eb = BT(elem), mb = BT(mt);
    // A member fits with the element's exact type or its integer or character group, and an
    // integer may stand for an enumeration member.
    const bool fits = mt == elem || (IsIntType(eb) && IsIntType(mb)) || (IsCharType(eb) && IsCharType(mb)) ||
                      (eb == btEnum && IsIntType(mb));
    if (!fits) {
      MakeError("", ecTypeMismatch, "");
      return nullptr;
    }
    // A constant member of another type is checked against the set's BitSize and replaced by an
    // equal constant of the element type, so Include(S, 3) on a set of an enumeration stores
    // member 3 typed as that enumeration; any other member is wrapped in a cast.
    if (mt != elem) {
      int64_t k = 0;
      auto* d = ValueAs<TPSValueData>(m->FValue.get());
      if (d && d->FData && ConstInt64(*d->FData, k)) {
        if (k < 0 || k >= static_cast<int64_t>(set->BitSize())) {
          MakeError("", ecTypeMismatch, "")->SetCustomPos(d->FPos, d->FRow, d->FCol);
          return nullptr;
        }
        TIfRVariant* nv = NewVariant(elem);
        SetConstInt(*nv, k);
        DisposeVariant(d->FData);
        d->FData = nv;
      } else {
        auto cast = std::make_unique<TPSUnValueOp>();
        cast->FPos = m->FValue->FPos;
        cast->FRow = m->FValue->FRow;
        cast->FCol = m->FValue->FCol;
        cast->FOperator = otCast;
        cast->FType = elem;
        cast->FVal1 = std::move(m->FValue);
        m->FValue = std::move(cast);
      }
    }
    m->FExpectedType = elem;
  }
  return call;
}

