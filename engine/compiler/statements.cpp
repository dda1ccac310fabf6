// The statement compiler: statement lists and every statement's instruction pattern, the
// bookkeeping of break and continue, labels and gotos, and the debug-position marks.
//
// Jumps are relative to the end of their instruction (after the offset field and, for the
// conditional ones, after the condition operand). A forward jump is written with a
// placeholder and patched once its target is known.
#include <algorithm>

#include "compiler_internal.h"

using namespace psc;

namespace {

// Marks an offset field that has not yet been patched.
constexpr uint32_t kPlaceholder = 0x12345678;
// Nested statements recurse; past this depth the compiler refuses the text rather than run
// out of native stack.
constexpr int kMaxStatementNesting = 400;

// Reads four bytes, lowest first, starting at `at`. The label and goto entries are decoded with
// it.
uint32_t ReadU32(const tbtString& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

// Ordinal types, enums and Variant may drive a for loop. Reals, strings and the rest are refused
// as a type mismatch.
bool IsForLoopType(const TPSType* t) {
  if (!t) return false;
  switch (t->FBaseType) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64:
    case btVariant: case btEnum:
      return true;
    default:
      return false;
  }
}

// The value a loop variable of type t cannot step past: its highest (up) or lowest value.
bool StepBound(const TPSType* t, bool up, int64_t& v) {
  // For example, a Byte counting up is bounded by 255 and an S8 counting down by -128. An enum
  // counting up stops at its highest value.
  switch (t ? t->FBaseType : 0) {
    case btU8: v = up ? 0xFF : 0; return true;
    case btS8: v = up ? INT8_MAX : INT8_MIN; return true;
    case btU16: v = up ? 0xFFFF : 0; return true;
    case btS16: v = up ? INT16_MAX : INT16_MIN; return true;
    case btU32: v = up ? 0xFFFFFFFFll : 0; return true;
    case btS32: v = up ? INT32_MAX : INT32_MIN; return true;
    case btS64: v = up ? INT64_MAX : INT64_MIN; return true;
    case btEnum: v = up ? static_cast<const TPSEnumType*>(t)->FHighValue : 0; return true;
    default: return false;  // a Variant does not wrap
  }
}

// Stores v truncated to the variant's width; U32 and enum share the 32-bit field.
void SetOrdinal(TIfRVariant& d, int64_t v) {
  switch (d.FType->FBaseType) {
    case btU8: d.tu8 = static_cast<uint8_t>(v); break;
    case btS8: d.tS8 = static_cast<int8_t>(v); break;
    case btU16: d.tu16 = static_cast<uint16_t>(v); break;
    case btS16: d.ts16 = static_cast<int16_t>(v); break;
    case btS32: d.ts32 = static_cast<int32_t>(v); break;
    case btS64: d.ts64 = v; break;
    default: d.tu32 = static_cast<uint32_t>(v); break;  // btU32, btEnum
  }
}

// The value of an integer constant.
bool ConstOrdinal(const TPSValue* value, int64_t& v) {
  // Only a literal data node of an integer type counts. Enums, variants and computed values return
  // false, which keeps the for-loop guard on.
  auto* d = dynamic_cast<const TPSValueData*>(value);
  if (!d || !d->FData || !d->FData->FType) return false;
  const TIfRVariant& x = *d->FData;
  switch (x.FType->FBaseType) {
    case btU8: v = x.tu8; return true;
    case btS8: v = x.tS8; return true;
    case btU16: v = x.tu16; return true;
    case btS16: v = x.ts16; return true;
    case btU32: v = x.tu32; return true;
    case btS32: v = x.ts32; return true;
    case btS64: v = x.ts64; return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

class PSStatementCompiler {
 public:
  // Shares the compiler's parser, so every statement reads and advances the same token stream.
  explicit PSStatementCompiler(TPSPascalCompiler& c) : c(c), p(c.FParser) {}

  bool Sub(TPSBlockInfo& block);

 private:
  using Scope = TPSPascalCompiler::TPSJumpScope;

  // Fresh break/continue bookkeeping for a loop body; the enclosing loop's comes back when
  // the body is done, whatever happened.
  class LoopFrame {
   public:
    // Points the compiler at the frame's own lists and zeroes the counters. A break inside the
    // body then pops only the with slots opened inside this loop.
    explicit LoopFrame(TPSPascalCompiler& c)
        : c_(c), breaks_(c.FBreakOffsets), continues_(c.FContinueOffsets), scopes_(c.FJumpScopes),
          complete_(c.FCompleteJumps), with_(c.FWithCount), try_(c.FTryCount), exceptFinally_(c.FExceptFinallyCount) {
      c.FBreakOffsets = &breaks;
      c.FContinueOffsets = &continues;
      c.FJumpScopes = &scopes;
      c.FCompleteJumps = &complete;
      c.FWithCount = c.FTryCount = c.FExceptFinallyCount = 0;
    }
    // Runs on every exit from the body's block, including early false returns.
    ~LoopFrame() {
      c_.FBreakOffsets = breaks_;
      c_.FContinueOffsets = continues_;
      c_.FJumpScopes = scopes_;
      c_.FCompleteJumps = complete_;
      c_.FWithCount = with_;
      c_.FTryCount = try_;
      c_.FExceptFinallyCount = exceptFinally_;
    }
    LoopFrame(const LoopFrame&) = delete;
    LoopFrame& operator=(const LoopFrame&) = delete;

    // Each list holds end-of-jump positions (field + 4), as LoopJump records them.
    std::vector<uint32_t> breaks, continues, complete;
    std::vector<Scope> scopes;

   private:
    TPSPascalCompiler& c_;
    std::vector<uint32_t>*breaks_, *continues_;
    std::vector<Scope>* scopes_;
    std::vector<uint32_t>* complete_;
    int32_t with_, try_, exceptFinally_;
  };

  // An open with, case or try part inside the current loop, for the jumps that leave it.
  class ScopeGuard {
   public:
    // Records a scope only when a scope list is set, which LoopFrame does for a loop body.
    ScopeGuard(TPSPascalCompiler& c, Scope s) : scopes_(c.FJumpScopes) {
      if (scopes_) scopes_->push_back(s);
    }
    ~ScopeGuard() {
      if (scopes_) scopes_->pop_back();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

   private:
    std::vector<Scope>* scopes_;
  };

  TPSPasToken Tok() const { return p.CurrTokenID(); }
  // Returns false so callers can write `return Error(...)`.
  bool Error(TPSPascalCompilerErrorType kind, const tbtString& param = "") {
    c.MakeError("", kind, param);
    return false;
  }
  // The position the next byte will take, which is also the position of the next instruction.
  static uint32_t Here(const TPSBlockInfo& b) { return static_cast<uint32_t>(b.FProc->FData.size()); }
  static void Op(TPSBlockInfo& b, uint8_t op) { b.FProc->AddByte(op); }
  // Writes a placeholder offset; returns the position of the field.
  static uint32_t Placeholder(TPSBlockInfo& b) {
    const uint32_t at = Here(b);
    b.FProc->AddU32(kPlaceholder);
    return at;
  }
  // Sets the offset field at `field` of an instruction ending at `end` to reach `target`.
  static void Patch(TPSBlockInfo& b, uint32_t field, uint32_t end, uint32_t target) {
    // The offset is target minus end, in unsigned arithmetic, so a backward jump wraps. For
    // example, end 104 and target 80 give 0xFFFFFFEC (-20).
    PatchU32(b.FProc->FData, field, target - end);
  }
  // A plain Cm_G (its instruction ends right after its field).
  static void PatchG(TPSBlockInfo& b, uint32_t field, uint32_t target) { Patch(b, field, field + 4, target); }

  using ValuePtr = TPSPascalCompiler::TPSValuePtr;
  // The returned temporary is popped when it is reset, as ProcessIf notes at its reset.
  ValuePtr AllocStackReg(TPSBlockInfo& b, TPSType* type) { return c.AllocStackReg(b, type); }
  // A temporary as an operand (form 0, never fails for a temporary).
  void WriteTemp(TPSBlockInfo& b, const ValuePtr& v) { c.WriteOutRec(b, v.get(), false); }
  // A nested block of the given kind.
  bool Nested(TPSBlockInfo& owner, TPSSubOptType kind) {
    // The sub-block is linked to its owner and shares the same procedure's code.
    TPSBlockInfo sub(&owner);
    sub.FSubType = kind;
    return Sub(sub);
  }

  bool ProcessIdentifierStatement(TPSBlockInfo& b) {
    c.Debug_WriteLine(b);
    return c.ProcessIdentifier(b);
  }
  bool LoopJump(TPSBlockInfo& b, bool isBreak);
  bool ProcessIf(TPSBlockInfo& b);
  bool ProcessWhile(TPSBlockInfo& b);
  bool ProcessRepeat(TPSBlockInfo& b);
  bool ProcessFor(TPSBlockInfo& b);
  bool ProcessCase(TPSBlockInfo& b);
  bool ProcessWith(TPSBlockInfo& b);
  bool ProcessTry(TPSBlockInfo& b);
  bool ProcessGoto(TPSBlockInfo& b);
  // Places a declared label; false (with nothing consumed and no message) when the token is
  // not one, false with a message on an error.
  bool IsLabel(TPSBlockInfo& b, uint32_t& index) const;
  bool ProcessLabel(TPSBlockInfo& b, uint32_t index);
  bool HasInvalidJumps(TPSBlockInfo& b, uint32_t start, uint32_t end);
  // The loop's break and continue jumps go to their targets.
  void PatchLoopJumps(TPSBlockInfo& b, const LoopFrame& f, uint32_t breakTo, uint32_t continueTo);

  TPSPascalCompiler& c;
  TPSPascalParser& p;
};

bool TPSPascalCompiler::ProcessSub(TPSBlockInfo& block) { return PSStatementCompiler(*this).Sub(block); }

// The Depth guard raises the nesting count on entry and lowers it on every return.
bool PSStatementCompiler::Sub(TPSBlockInfo& block) {
  struct Depth {
    int& d;
    explicit Depth(int& n) : d(++n) {}
    ~Depth() { --d; }
  } depth(c.FStatementNesting);
  if (c.FStatementNesting > kMaxStatementNesting) {
    c.MakeError("", ecCustomError, "Statements nested too deeply");
    return false;
  }
  const TPSSubOptType kind = block.FSubType;
  // A one-liner ends after its first statement; a block ends at end, until, except, finally or
  // else.
  const bool oneLiner = kind == tOneLiner || kind == tifOneliner;
  // A new main or procedure body starts an empty list of closed blocks for the goto checks.
  if (kind == tMainBegin || kind == tProcBegin) c.FClosedBlocks.clear();
  // These kinds start at their begin token, which is skipped. The others start at their first
  // statement.
  if (kind == tMainBegin || kind == tProcBegin || kind == tSubBegin) p.Next();

  for (bool ended = false; !ended;) {
    bool statement = true;
    switch (Tok()) {
      case CSTI_EOF:
        if (!c.FParserHadError) Error(ecUnexpectedEndOfFile);
        return false;
      case CSTI_Identifier:
      case CSTI_OpenRound: {
        uint32_t label;
        // A declared label is a placing, not a statement, so a one-liner continues with the
        // statement after it.
        if (Tok() == CSTI_Identifier && IsLabel(block, label)) {
          if (!ProcessLabel(block, label)) return false;
          statement = false;
          break;
        }
        const tbtString& t = p.GetToken();
        // Matched by token text before identifier handling, so these take precedence over any
        // identifier of the same text.
        if (Tok() == CSTI_Identifier && (t == "BREAK" || t == "CONTINUE")) {
          if (!LoopJump(block, t == "BREAK")) return false;
          p.Next();
          break;
        }
        if (!ProcessIdentifierStatement(block)) return false;
        break;
      }
      case CSTI_SemiColon:
        // A one-liner leaves its semicolon for the enclosing block to read.
        if (oneLiner) {
          ended = true;
          statement = false;
          break;
        }
        p.Next();
        statement = false;
        break;
      case CSTII_begin:
        if (!Nested(block, tSubBegin)) return false;
        // The nested Sub stops at its end without reading it.
        p.Next();  // its end
        break;
      case CSTII_case:
        if (!ProcessCase(block)) return false;
        break;
      case CSTII_for:
        if (!ProcessFor(block)) return false;
        break;
      case CSTII_if:
        if (!ProcessIf(block)) return false;
        break;
      case CSTII_repeat:
        if (!ProcessRepeat(block)) return false;
        break;
      case CSTII_while:
        if (!ProcessWhile(block)) return false;
        break;
      case CSTII_with:
        if (!ProcessWith(block)) return false;
        break;
      case CSTII_Try:
        if (!ProcessTry(block)) return false;
        break;
      case CSTII_Goto:
        if (!ProcessGoto(block)) return false;
        break;
      case CSTII_exit:
        // exit emits a return at once; the second argument tells the debug mark whether this is a
        // procedure body.
        c.Debug_WriteLine2(block, kind == tProcBegin);
        Op(block, Cm_R);
        p.Next();
        break;
      case CSTII_else:
        // else may end only an if's then part; anywhere else it is an error.
        if (kind != tifOneliner) return Error(ecIdentifierExpected);
        ended = true;
        statement = false;
        break;
      case CSTII_end:
        // A repeat body must end at until, and a try body at except or finally.
        if (kind == tRepeat || kind == tTry) return Error(ecIdentifierExpected);
        ended = true;
        statement = false;
        break;
      case CSTII_until:
        c.Debug_WriteLine(block);
        if (kind != tRepeat) return Error(ecIdentifierExpected);
        ended = true;
        statement = false;
        break;
      case CSTII_Except:
      case CSTII_Finally:
        if (kind != tTry && kind != tTryEnd) return Error(ecEndExpected);
        ended = true;
        statement = false;
        break;
      default:
        return Error(ecIdentifierExpected);
    }
    // A one-liner takes one statement. Labels and empty statements do not count, because
    // `statement` is false for them.
    if (statement && oneLiner) ended = true;
  }

  switch (kind) {
    case tOneLiner:
    case tifOneliner:
      // A one-liner must be followed by else, end or a semicolon; its caller reads that token.
      if (Tok() != CSTII_else && Tok() != CSTII_end && Tok() != CSTI_SemiColon) return Error(ecSemicolonExpected);
      return true;
    case tMainBegin:
    case tProcBegin: {
      // The end of a main or procedure body always gets a final return.
      c.Debug_WriteLine2(block, kind == tProcBegin);
      Op(block, Cm_R);
      p.Next();
      if (kind == tMainBegin) {
        // Nothing after the final period is read: whatever follows it is not part of the
        // program.
        if (Tok() != CSTI_Period) return Error(ecPeriodExpected);
        return true;
      }
      // A procedure's end must be followed by a semicolon, which is read here.
      if (Tok() != CSTI_SemiColon) return Error(ecSemicolonExpected);
      p.Next();
      return true;
    }
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------------------
// break and continue

bool PSStatementCompiler::LoopJump(TPSBlockInfo& b, bool isBreak) {
  // FBreakOffsets is set only inside a loop body, by LoopFrame.
  if (!c.FBreakOffsets) return Error(ecNotInLoop);
  const std::vector<Scope>& scopes = *c.FJumpScopes;
  const bool leavesTry =
      std::any_of(scopes.begin(), scopes.end(), [](const Scope& s) { return s.FKind == Scope::jsTryPart; });
  uint32_t field;
  if (!leavesTry) {
    // The with slots, then Cm_G, which the enclosing case turns into Cm_P2G for its two
    // temporaries; every further case left pops its two here.
    const auto cases = std::count_if(scopes.begin(), scopes.end(), [](const Scope& s) { return s.FKind == Scope::jsCase; });
    // With slots opened in this loop are popped before the jump.
    for (int32_t i = 0; i < c.FWithCount; ++i) Op(b, CM_PO);
    // With two nested cases, one pair is popped here and the Cm_P2G written by the case handling
    // pops the other.
    for (long i = 0; i + 1 < cases; ++i) {
      Op(b, CM_PO);
      Op(b, CM_PO);
    }
    Op(b, Cm_G);
    field = Placeholder(b);
  } else {
    // Innermost first: the slots of each with and case, and each try part closed so that
    // its finally part runs before the jump goes on.
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
      switch (s->FKind) {
        case Scope::jsSlots:
          for (uint32_t i = 0; i < s->FCount; ++i) Op(b, CM_PO);
          break;
        case Scope::jsCase:
          Op(b, CM_PO);
          Op(b, CM_PO);
          break;
        case Scope::jsTryPart:
          Op(b, cm_poexh);
          Op(b, static_cast<uint8_t>(tpLeftByJump + s->FCount));
          break;
      }
    }
    Op(b, Cm_G);
    field = Placeholder(b);
    // Marked complete: the case handling must not turn this Cm_G into Cm_P2G, because the case
    // temporaries are already popped above.
    c.FCompleteJumps->push_back(field + 4);
  }
  (isBreak ? c.FBreakOffsets : c.FContinueOffsets)->push_back(field + 4);
  return true;
}

// Each stored position is the end of a Cm_G, so at - 4 is its offset field.
void PSStatementCompiler::PatchLoopJumps(TPSBlockInfo& b, const LoopFrame& f, uint32_t breakTo, uint32_t continueTo) {
  for (uint32_t at : f.breaks) PatchG(b, at - 4, breakTo);
  for (uint32_t at : f.continues) PatchG(b, at - 4, continueTo);
}

// ---------------------------------------------------------------------------------------
// Conditions and loops

bool PSStatementCompiler::ProcessIf(TPSBlockInfo& b) {
  c.Debug_WriteLine(b);
  p.Next();
  // Parsing of the condition stops at then.
  ValuePtr cond = c.calc(b, CSTII_then);
  if (!cond) return false;
  if (Tok() != CSTII_then) return Error(ecThenExpected);
  // The condition is stored in a boolean temporary, because the flag instruction reads a single
  // operand.
  auto t = AllocStackReg(b, c.FDefaultBoolType);
  if (!c.WriteCalculation(b, cond, t)) return false;
  cond.reset();
  Op(b, cm_sf);
  WriteTemp(b, t);
  Op(b, 1);  // inverted: the flag says "condition false", cm_fg then skips the then part
  t.reset();  // CM_PO
  // Jumps when the flag is set, that is when the condition is false.
  Op(b, cm_fg);
  const uint32_t skipThen = Placeholder(b);
  p.Next();
  if (!Nested(b, tifOneliner)) return false;
  // Without else, the jump lands right after the then part.
  if (Tok() != CSTII_else) {
    PatchG(b, skipThen, Here(b));
    return true;
  }
  // The then part ends with a jump over the else part. skipThen is then pointed at the start of
  // the else part.
  Op(b, Cm_G);
  const uint32_t skipElse = Placeholder(b);
  PatchG(b, skipThen, Here(b));
  p.Next();
  if (!Nested(b, tOneLiner)) return false;
  PatchG(b, skipElse, Here(b));
  return true;
}

// Layout: head: compute t; Cm_CNG exit, t; body; Cm_G head; exit. The temporary is allocated
// before head, so its allocation is not repeated on each pass.
bool PSStatementCompiler::ProcessWhile(TPSBlockInfo& b) {
  c.Debug_WriteLine(b);
  p.Next();
  ValuePtr cond = c.calc(b, CSTII_do);
  if (!cond) return false;
  if (Tok() != CSTII_do) return Error(ecDoExpected);
  auto t = AllocStackReg(b, c.FDefaultBoolType);
  // The loop returns here, so the condition is computed again on every pass.
  const uint32_t head = Here(b);
  if (!c.WriteCalculation(b, cond, t)) return false;
  cond.reset();
  Op(b, Cm_CNG);
  const uint32_t exitField = Placeholder(b);
  WriteTemp(b, t);
  const uint32_t bodyStart = Here(b);
  p.Next();
  {
    LoopFrame loop(c);
    if (!Nested(b, tOneLiner)) return false;
    c.Debug_WriteLine(b);
    Op(b, Cm_G);
    const uint32_t back = Placeholder(b);
    PatchG(b, back, head);
    const uint32_t end = Here(b);
    // The exit instruction ends after its operand, at bodyStart, so the offset counts from there.
    Patch(b, exitField, bodyStart, end);
    // break goes past the back jump; continue goes to head, where the condition is computed again.
    PatchLoopJumps(b, loop, end, head);
  }
  // Released after the exit point, so a normal exit and a break both pass its pop.
  t.reset();
  // The statement ends after its CM_PO; a label placed right after it is outside.
  return !HasInvalidJumps(b, bodyStart, Here(b) - 1);
}

// Layout: head: body; compute t; Cm_CNG back to head, t. The loop repeats while the condition
// computes false.
bool PSStatementCompiler::ProcessRepeat(TPSBlockInfo& b) {
  c.Debug_WriteLine(b);
  p.Next();
  auto t = AllocStackReg(b, c.FDefaultBoolType);
  const uint32_t head = Here(b);
  {
    LoopFrame loop(c);
    if (!Nested(b, tRepeat)) return false;
    p.Next();  // until
    // continue jumps here, to the computation of the until condition.
    const uint32_t condition = Here(b);
    ValuePtr cond = c.calc(b, CSTI_SemiColon);
    if (!cond) return false;
    if (!c.WriteCalculation(b, cond, t)) return false;
    cond.reset();
    Op(b, Cm_CNG);
    const uint32_t field = Placeholder(b);
    WriteTemp(b, t);
    Patch(b, field, Here(b), head);
    // break lands after the conditional jump, where the loop's temporary is popped.
    PatchLoopJumps(b, loop, Here(b), condition);
  }
  t.reset();
  return !HasInvalidJumps(b, head, Here(b) - 1);
}

// Layout: var := start; test: compare var with final into t; Cm_CNG exit, t; body; step: optional
// bound check; inc or dec var; Cm_G test; exit.
bool PSStatementCompiler::ProcessFor(TPSBlockInfo& b) {
  c.Debug_WriteLine(b);
  p.Next();
  if (Tok() != CSTI_Identifier) return Error(ecIdentifierExpected);
  ValuePtr var = c.GetIdentifier(b, 1);
  if (!var) return false;
  if (!IsForLoopType(c.GetTypeNo(b, var.get()))) return Error(ecTypeMismatch);
  if (Tok() != CSTI_Assignment) return Error(ecAssignmentExpected);
  p.Next();
  ValuePtr start = c.calc(b, CSTII_to);
  if (!start) return false;
  if (Tok() != CSTII_to && Tok() != CSTII_downto) return Error(ecToExpected);
  const bool up = Tok() == CSTII_to;
  p.Next();
  ValuePtr final = c.calc(b, CSTII_do);
  if (!final) return false;
  // A loop that runs up to the end of its variable's range stops there instead of stepping
  // past it (which would wrap around and never end).
  TPSType* varType = c.GetTypeNo(b, var.get());
  int64_t bound = 0, last = 0;
  // For example, with a Byte `for i := 0 to 10`, last is 10 and below the bound 255, so the loop
  // test stops it first and no guard is emitted. `to 255`, or a final value that is not a
  // constant, keeps the guard on.
  const bool guard = StepBound(varType, up, bound) &&
                     !(ConstOrdinal(final.get(), last) && (up ? last < bound : last > bound));
  if (!IsForLoopType(c.GetTypeNo(b, final.get()))) return Error(ecTypeMismatch);
  if (Tok() != CSTII_do) return Error(ecDoExpected);

  // The start value is assigned once, before the test.
  if (!c.WriteCalculation(b, start, var)) return false;
  start.reset();
  auto t = AllocStackReg(b, c.FDefaultBoolType);
  const uint32_t test = Here(b);
  // Both operands are prepared before the compare and released in reverse order after it. The
  // compare code depends on the loop direction.
  if (!c.PreWriteOutRec(b, var, nullptr) || !c.PreWriteOutRec(b, final, nullptr)) return false;
  Op(b, CM_CO);
  Op(b, up ? 1 : 0);
  WriteTemp(b, t);
  if (!c.WriteOutRec(b, var.get(), false) || !c.WriteOutRec(b, final.get(), true))
    return Error(ecInternalError, "00019");
  c.AfterWriteOutRec(final);
  c.AfterWriteOutRec(var);
  // The exit jump is taken when the compare leaves t false.
  Op(b, Cm_CNG);
  const uint32_t exitField = Placeholder(b);
  WriteTemp(b, t);
  const uint32_t bodyStart = Here(b);
  p.Next();
  {
    LoopFrame loop(c);
    if (!Nested(b, tOneLiner)) return false;
    // continue jumps here, so the bound check and the step still run.
    const uint32_t step = Here(b);
    uint32_t boundField = InvalidVal, boundEnd = 0;
    // When var already equals its bound, Cm_CG leaves the loop before the step. A Byte at 255 then
    // exits instead of wrapping to 0.
    if (guard) {
      auto limit = std::make_unique<TPSValueData>();
      limit->FData = NewVariant(c.at2ut(varType));
      SetOrdinal(*limit->FData, bound);
      if (!c.PreWriteOutRec(b, var, nullptr)) return false;
      Op(b, CM_CO);
      Op(b, 5);  // =
      WriteTemp(b, t);
      if (!c.WriteOutRec(b, var.get(), false) || !c.WriteOutRec(b, limit.get(), true))
        return Error(ecInternalError, "00019");
      c.AfterWriteOutRec(var);
      Op(b, Cm_CG);
      boundField = Placeholder(b);
      WriteTemp(b, t);
      boundEnd = Here(b);
    }
    if (!c.PreWriteOutRec(b, var, nullptr)) return false;
    Op(b, up ? cm_inc : cm_dec);
    if (!c.WriteOutRec(b, var.get(), false)) return Error(ecInternalError, "00019");
    c.AfterWriteOutRec(var);
    Op(b, Cm_G);
    PatchG(b, Placeholder(b), test);
    const uint32_t end = Here(b);
    Patch(b, exitField, bodyStart, end);
    // The bound-check jump, like the test exit, lands after the back jump.
    if (boundField != InvalidVal) Patch(b, boundField, boundEnd, end);
    // break goes to the exit; continue goes to the step.
    PatchLoopJumps(b, loop, end, step);
  }
  t.reset();
  return !HasInvalidJumps(b, bodyStart, Here(b) - 1);
}

// ---------------------------------------------------------------------------------------
// case

bool PSStatementCompiler::ProcessCase(TPSBlockInfo& b) {
  // The selector is computed once into s. Each branch then tests a boolean tree over s; a false
  // test falls through to the next branch, and a true one runs the body and jumps past end.
  c.Debug_WriteLine(b);
  p.Next();
  ValuePtr selector = c.calc(b, CSTII_of);
  if (!selector) return false;
  if (Tok() != CSTII_of) return Error(ecOfExpected);
  p.Next();
  TPSType* selectorType = c.GetTypeNo(b, selector.get());
  if (!selectorType) return Error(ecTypeMismatch);
  auto s = AllocStackReg(b, selectorType);
  if (!c.WriteCalculation(b, selector, s)) return false;
  selector.reset();
  auto t = AllocStackReg(b, c.FDefaultBoolType);
  const uint32_t start = Here(b);

  // A non-owning reference to the selector's temporary.
  auto selectorRef = [&]() {
    // FFreeNewValue is false, so destroying a comparison tree leaves s alive for the next branch.
    auto r = std::make_unique<TPSValueReplace>();
    r->FNewValue = s.get();
    r->FFreeNewValue = false;
    return r;
  };
  // Builds `selector op label` as a boolean node at the current parser position.
  auto compare = [&](TPSBinOperatorType op, ValuePtr label) {
    auto n = std::make_unique<TPSBinValueOp>();
    n->FOperator = op;
    n->FType = c.FDefaultBoolType;
    n->SetParserPos(p);
    n->FVal1 = selectorRef();
    n->FVal2 = std::move(label);
    return n;
  };
  auto join = [&](TPSBinOperatorType op, ValuePtr l, ValuePtr r) {
    auto n = std::make_unique<TPSBinValueOp>();
    n->FOperator = op;
    n->FType = c.FDefaultBoolType;
    n->FVal1 = std::move(l);
    n->FVal2 = std::move(r);
    return n;
  };

  std::vector<uint32_t> toEnd;
  {
    // A case holds two temporaries, s and t; break and continue pop both when they leave the case.
    ScopeGuard scope(c, Scope{Scope::jsCase, 2});
    while (Tok() != CSTII_end) {
      ValuePtr cond;
      for (;;) {
        ValuePtr lo = c.calc(b, CSTI_Colon);
        if (!lo) return false;
        ValuePtr one;
        if (Tok() == CSTI_TwoDots) {
          p.Next();
          ValuePtr hi = c.calc(b, CSTI_Colon);
          if (!hi) return false;
          // A range lo..hi becomes (s >= lo) and (s <= hi), and a list is joined with or. `1,
          // 3..5:` gives (s = 1) or ((s >= 3) and (s <= 5)).
          one = join(otAnd, compare(otGreaterEqual, std::move(lo)), compare(otLessEqual, std::move(hi)));
        } else {
          one = compare(otEqual, std::move(lo));
        }
        cond = cond ? join(otOr, std::move(cond), std::move(one)) : std::move(one);
        if (Tok() == CSTI_Colon) break;
        if (Tok() != CSTI_Comma) return Error(ecColonExpected);
        p.Next();
      }
      // Skips the colon before the branch body.
      p.Next();
      if (!c.WriteCalculation(b, cond, t)) return false;
      cond.reset();
      Op(b, Cm_CNG);
      const uint32_t nextField = Placeholder(b);
      WriteTemp(b, t);
      const uint32_t afterTest = Here(b);
      // tifOneliner lets the branch end at an else with no semicolon before it.
      if (!Nested(b, tifOneliner)) return false;
      Op(b, Cm_G);
      toEnd.push_back(Placeholder(b));
      // A failed test lands after this branch's jump to the end, at the next branch's test.
      Patch(b, nextField, afterTest, Here(b));
      if (Tok() == CSTI_SemiColon) p.Next();
      // The else body runs only when every test before it failed; it must be the last part before
      // end.
      if (Tok() == CSTII_else) {
        p.Next();
        if (!Nested(b, tOneLiner)) return false;
        if (Tok() == CSTI_SemiColon) p.Next();
        if (Tok() != CSTII_end) return Error(ecEndExpected);
      }
    }
  }
  // Skips end; the branch jumps land here, before the temporaries are popped.
  p.Next();
  for (uint32_t field : toEnd) PatchG(b, field, Here(b));
  t.reset();
  s.reset();
  // Jumps out of the loop from inside this statement pop its two temporaries.
  if (c.FBreakOffsets) {
    for (auto* list : {c.FBreakOffsets, c.FContinueOffsets})
      for (uint32_t at : *list) {
        // Only jumps written inside this case are rewritten.
        if (at <= start) continue;
        if (std::find(c.FCompleteJumps->begin(), c.FCompleteJumps->end(), at) != c.FCompleteJumps->end()) continue;
        // `at` is the end of the jump, so its offset field starts at at - 4 and its opcode is at
        // at - 5.
        b.FProc->FData[at - 5] = static_cast<char>(Cm_P2G);
      }
  }
  return !HasInvalidJumps(b, start, Here(b) - 1);
}

// ---------------------------------------------------------------------------------------
// with

bool PSStatementCompiler::ProcessWith(TPSBlockInfo& b) {
  // Each expression must be a record or a class. A pointer slot is set to it with cm_sp, and the
  // sub-block resolves names through the replacements in its FWithList.
  c.Debug_WriteLine(b);
  p.Next();
  TPSBlockInfo sub(&b);
  sub.FSubType = tOneLiner;
  // The growth of FProcVars after the expressions are read is the number of stack slots this with
  // opens.
  const size_t before = b.FProc->FProcVars.size();
  // The expressions stay prepared while the statement runs; they are released after it.
  std::vector<ValuePtr> prepared;
  for (;;) {
    ValuePtr e = c.GetIdentifier(b, 0);
    if (!e) return false;
    TPSType* type = c.GetTypeNo(b, e.get());
    if (!type || (type->FBaseType != btRecord && type->FBaseType != btClass)) return Error(ecClassTypeExpected);
    ValuePtr ptr = c.AllocPointer(b, type);
    if (!ptr) return false;
    if (!c.PreWriteOutRec(b, e, nullptr)) return false;
    Op(b, cm_sp);
    if (!c.WriteOutRec(b, ptr.get(), false) || !c.WriteOutRec(b, e.get(), false))
      return Error(ecInternalError, "00020");
    auto r = std::make_unique<TPSValueReplace>();
    r->FOldValue = e.get();
    r->FNewValue = ptr.release();
    r->FFreeNewValue = true;
    // The expression is kept alive: its replacement refers to it, and it is released only after
    // the body.
    prepared.push_back(std::move(e));
    sub.FWithList.push_back(std::move(r));
    if (Tok() == CSTII_do) break;
    if (Tok() != CSTI_Comma) return Error(ecDoExpected);
    p.Next();
  }
  p.Next();
  const auto slots = static_cast<uint32_t>(b.FProc->FProcVars.size() - before);
  const uint32_t start = Here(b);
  {
    // The slot count is added to FWithCount, so a break or continue inside pops these slots too.
    c.FWithCount += static_cast<int32_t>(slots);
    ScopeGuard scope(c, Scope{Scope::jsSlots, slots});
    const bool ok = Sub(sub);
    c.FWithCount -= static_cast<int32_t>(slots);
    // A goto may neither enter nor leave the with body.
    if (!ok || HasInvalidJumps(b, start, Here(b))) return false;
  }
  for (auto e = prepared.rbegin(); e != prepared.rend(); ++e) c.AfterWriteOutRec(*e);
  // The replacements refer to the prepared expressions: they go first, last opened first.
  while (!sub.FWithList.empty()) sub.FWithList.pop_back();
  return true;
}

// ---------------------------------------------------------------------------------------
// try

bool PSStatementCompiler::ProcessTry(TPSBlockInfo& b) {
  // cm_puexh is followed by PSHandlerFieldCount offset fields, all InvalidVal at first. Fields for
  // parts that are absent keep that value.
  p.Next();
  Op(b, cm_puexh);
  const uint32_t fields = Here(b);
  for (int i = 0; i < PSHandlerFieldCount; ++i) b.FProc->AddU32(InvalidVal);
  const uint32_t base = Here(b);
  // Stores the current position relative to the end of the fields.
  auto set = [&](TPSHandlerField which) { PatchU32(b.FProc->FData, fields + 4 * which, Here(b) - base); };
  // One part: its block, checked for gotos, closed by its cm_poexh.
  auto part = [&](TPSSubOptType kind, uint8_t code) {
    const uint32_t start = Here(b);
    // FTryCount counts open try bodies, and FExceptFinallyCount open except and finally parts.
    int32_t& count = kind == tTry ? c.FTryCount : c.FExceptFinallyCount;
    ++count;
    bool ok;
    {
      // A break or continue inside the part closes it with tpLeftByJump plus this code.
      ScopeGuard scope(c, Scope{Scope::jsTryPart, code});
      ok = Nested(b, kind);
    }
    --count;
    // A goto may not cross into or out of any part.
    if (!ok || HasInvalidJumps(b, start, Here(b))) return false;
    Op(b, cm_poexh);
    Op(b, code);
    return true;
  };
  auto closing = [&]() {
    if (Tok() != CSTII_end) return Error(ecEndExpected);
    return true;
  };

  // The body ends at except or finally, because a tTry block refuses end.
  if (!part(tTry, tpBody)) return false;
  if (Tok() == CSTII_Except) {
    p.Next();
    set(hfExcept);
    if (!part(tTryEnd, tpExcept)) return false;
    // except may be followed by finally, and finally by except; each order fills its own handler
    // fields.
    if (Tok() == CSTII_Finally) {
      set(hfFinally2);
      p.Next();
      if (!part(tTryEnd, tpFinally2)) return false;
    }
  } else {  // finally: a tTry block ends only there or at except
    // Skips finally.
    p.Next();
    set(hfFinally);
    if (!part(tTryEnd, tpFinally)) return false;
    if (Tok() == CSTII_Except) {
      set(hfExcept);
      p.Next();
      if (!part(tTryEnd, tpExcept)) return false;
    }
  }
  if (!closing()) return false;
  // Skips end; hfEnd records where the whole statement ends.
  p.Next();
  set(hfEnd);
  return true;
}

// ---------------------------------------------------------------------------------------
// Labels and gotos

bool PSStatementCompiler::IsLabel(TPSBlockInfo& b, uint32_t& index) const {
  // Looks the current token up among the procedure's labels by hash and upper-case name. The token
  // is not consumed.
  const Name n(p.GetToken());
  const uint32_t i = b.FProc->LabelByName(n.hash, n.upper);
  if (i == InvalidVal) return false;
  index = i;
  return true;
}

bool PSStatementCompiler::ProcessLabel(TPSBlockInfo& b, uint32_t index) {
  // Bytes 0 to 3 of a label entry hold its code position, InvalidVal until the label is placed;
  // its name starts at byte 8.
  tbtString& l = b.FProc->FLabels[index];
  // A label marks one place: a second placing would silently move earlier jumps.
  if (ReadU32(l, 0) != InvalidVal) return Error(ecDuplicateIdentifier, p.OriginalToken());
  // Later gotos to this label are patched with this position in ProcessLabelForwards.
  PatchU32(l, 0, Here(b));
  p.Next();
  if (Tok() != CSTI_Colon) return Error(ecColonExpected);
  p.Next();
  return true;
}

// The jump offset is left as a placeholder, because the label may not be placed yet.
bool PSStatementCompiler::ProcessGoto(TPSBlockInfo& b) {
  c.Debug_WriteLine(b);
  p.Next();
  uint32_t index;
  if (Tok() != CSTI_Identifier) return Error(ecIdentifierExpected);
  if (!IsLabel(b, index)) return Error(ecUnknownIdentifier, p.OriginalToken());
  p.Next();
  Op(b, Cm_G);
  const uint32_t field = Placeholder(b);
  tbtString entry;
  // A goto entry is the end of its jump followed by the label index.
  PutU32(entry, field + 4);
  PutU32(entry, index);
  b.FProc->FGotos.push_back(std::move(entry));
  return true;
}

// The range is kept, so gotos written later can be checked against it. A goto seen so far that is
// inside the range while its label is not, or the reverse, is an invalid jump. An unplaced label
// has position InvalidVal, so a goto in the body to a later label counts as leaving.
bool PSStatementCompiler::HasInvalidJumps(TPSBlockInfo& b, uint32_t start, uint32_t end) {
  c.FClosedBlocks.emplace_back(start, end);
  const auto& labels = b.FProc->FLabels;
  auto inside = [&](uint32_t at) { return start <= at && at <= end; };
  for (const tbtString& g : b.FProc->FGotos) {
    const uint32_t label = ReadU32(g, 4);
    const bool target = label < labels.size() && inside(ReadU32(labels[label], 0));
    if (inside(ReadU32(g, 0)) != target) {
      Error(ecInvalidJump);
      return true;
    }
  }
  return false;
}

// Runs once a procedure is compiled: every declared label must be placed, and its name is reported
// from byte 8 of its entry.
bool TPSPascalCompiler::ProcessLabelForwards(TPSInternalProcedure& proc) {
  for (const tbtString& l : proc.FLabels) {
    if (ReadU32(l, 0) == InvalidVal) {
      MakeError("", ecUnSetLabel, l.substr(8));
      return false;
    }
  }
  // A goto written after a loop, case, with or try statement may not enter it either.
  for (const tbtString& g : proc.FGotos) {
    const uint32_t at = ReadU32(g, 0), label = ReadU32(g, 4);
    if (label >= proc.FLabels.size()) {
      MakeError("", ecInternalError, "goto");
      return false;
    }
    const uint32_t target = ReadU32(proc.FLabels[label], 0);
    for (const auto& [s, e] : FClosedBlocks) {
      // A goto outside a closed block whose label lies inside it would enter the block.
      if (s <= target && target <= e && !(s <= at && at <= e)) {
        MakeError("", ecInvalidJump, "");
        return false;
      }
    }
  }
  for (auto g = proc.FGotos.rbegin(); g != proc.FGotos.rend(); ++g) {
    const uint32_t at = ReadU32(*g, 0);
    // Offset = label position minus the end of the jump, as for every other jump.
    PatchU32(proc.FData, at - 4, ReadU32(proc.FLabels[ReadU32(*g, 4)], 0) - at);
  }
  // The ranges belong to this procedure only.
  FClosedBlocks.clear();
  return true;
}
