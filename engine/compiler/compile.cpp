// The compile pipeline: reset, standard declarations, the host's uses hook, the top-level
// loop over the program's sections, the final checks, the writer and the cleanup.
#include "compiler_internal.h"

using namespace psc;

// Routes every parser error to ParserError, which lets the compiler know the parser failed (see
// FParserHadError).
TPSPascalCompiler::TPSPascalCompiler() {
  FParser.SetOnParserError([this](TPSPascalParser&, TPSParserErrorKind kind) { ParserError(kind); });
}

// Cleanup returns at once unless a compile is still marked in progress. Clear then drops the
// output and the messages.
TPSPascalCompiler::~TPSPascalCompiler() {
  Cleanup();
  Clear();
}

// Called at the start of every Compile, so messages and output from an earlier compile do not
// carry over.
void TPSPascalCompiler::Clear() {
  FOutput.clear();
  FDebugOutput.clear();
  FMessages.clear();
  FAutoFreeList.clear();
}

// Returns true only when DoCompile succeeds. On failure FOutput is emptied, so no partial output
// is left behind, while the messages stay for the caller.
bool TPSPascalCompiler::Compile(const tbtString& s) {
  FWithCount = -1;
  FTryCount = 0;
  FExceptFinallyCount = 0;
  FUnitName.clear();
  FCurrUsedTypeNo = 0;
  FIsUnit = false;
  Clear();
  FParserHadError = false;
  FParser.SetText(s);
  // Set before DoCompile so that Cleanup below frees the tables even if DoCompile stops early.
  FCompiling = true;

  bool ok = false;
  try {
    ok = DoCompile();
  } catch (const std::exception& e) {
    // Nothing in a script should get here; report it rather than let it escape.
    MakeError("", ecInternalError, e.what());
    ok = false;
  }
  // Runs on success, on failure and after a caught exception alike.
  Cleanup();
  if (!ok) FOutput.clear();
  return ok;
}

// Encodes a declaration for OnExportCheck: the result type's name, or "0" for none, then for each
// parameter " @" (input) or " !" (any other mode) followed by its type name if it has one. For
// example, a function returning R with an input parameter of type T and an untyped var parameter
// gives "R @T !".
tbtString TPSPascalCompiler::ExportCheckDecl(const TPSParametersDecl& decl) {
  tbtString s = decl.FResult ? decl.FResult->FName : "0";
  for (const auto& p : decl.FParams) {
    s += p->FMode == pmIn ? " @" : " !";
    if (p->FType) s += p->FType->FName;
  }
  return s;
}

bool TPSPascalCompiler::DoCompile() {
  // FProcs is emptied by Cleanup after every compile, so the main procedure is the first entry,
  // and FindProc gives the global block its number.
  FGlobalBlock = std::make_unique<TPSBlockInfo>(nullptr);
  FGlobalBlock->FSubType = tMainBegin;
  auto main = std::make_unique<TPSInternalProcedure>();
  main->FOriginalName = PSMainProcNameOrg;
  main->FName = PSMainProcName;
  main->FNameHash = static_cast<int32_t>(MakeHash(main->FName));
  // Provisional position; ProcessMainBlock replaces it with the position of the main `begin`.
  main->FDeclarePos = FParser.CurrTokenPos();
  main->FDeclareRow = FParser.Row();
  main->FDeclareCol = FParser.GetCol();
  TPSInternalProcedure* mainProc = main.get();
  FProcs.push_back(std::move(main));
  FGlobalBlock->FProcNo = FindProc(PSMainProcName);
  FGlobalBlock->FProc = mainProc;

  // The standard declarations go in before OnUses, so anything the host registers comes after
  // them.
  DefineStandardTypes();
  DefineStandardProcedures();

  if (OnUses) {
    try {
      // A false result from the host aborts the compile. A std::exception from the hook becomes an
      // ecCustomError message.
      if (!OnUses(*this, "SYSTEM")) return false;
    } catch (const std::exception& e) {
      MakeError("", ecCustomError, e.what());
      return false;
    }
  }

  if (!ProcessMainBlock()) return false;
  if (!ProcessLabelForwards(*mainProc)) return false;

  // Reports only the first procedure still marked forwarded, at its declaration, and stops.
  for (const auto& p : FProcs) {
    auto* ip = dynamic_cast<TPSInternalProcedure*>(p.get());
    if (ip && ip->FForwarded) {
      MakeError("", ecUnsatisfiedForward, ip->FName)->SetCustomPos(ip->FDeclarePos, ip->FDeclareRow, ip->FDeclareCol);
      return false;
    }
  }
  if (OnExportCheck) {
    for (const auto& p : FProcs) {
      auto* ip = dynamic_cast<TPSInternalProcedure*>(p.get());
      // The host may refuse any internal procedure by returning false.
      if (ip && !OnExportCheck(*this, *ip, ExportCheckDecl(ip->FDecl))) return false;
    }
  }
  // Hints are added before output is written; a failed MakeOutput still leaves them among the
  // messages.
  MakeVarHints();
  return MakeOutput();
}

// The top-level loop: program or unit header, declarations, then the main block.
bool TPSPascalCompiler::ProcessMainBlock() {
  // Tracks where the program is: a header is allowed only in csStart, interface only after a unit
  // header, and implementation only after the interface part. Every `break` out of the switch ends
  // at the ecBeginExpected error below.
  TCompilerState state = csStart;
  for (;;) {
    switch (FParser.CurrTokenID()) {
      case CSTI_EOF:
        // After a lexical error the tokenizer reports the end of the text; that error suffices.
        if (FParserHadError) return false;
        // With FAllowNoEnd, text without a main block is accepted.
        if (FAllowNoEnd) return true;
        MakeError("", ecUnexpectedEndOfFile, "");
        return false;
      case CSTII_program:
      case CSTII_Unit: {
        const bool unit = FParser.CurrTokenID() == CSTII_Unit;
        if (state != csStart || (unit && !FAllowUnit)) break;
        if (unit) FIsUnit = true;
        FParser.Next();
        if (FParser.CurrTokenID() != CSTI_Identifier) {
          MakeError("", ecIdentifierExpected, "");
          return false;
        }
        FParser.Next();
        if (FParser.CurrTokenID() != CSTI_SemiColon) {
          MakeError("", ecSemicolonExpected, "");
          return false;
        }
        FParser.Next();
        state = unit ? csUnit : csProgram;
        continue;
      }
      case CSTII_Interface:
        if (state != csUnit) break;
        FParser.Next();
        state = csInterface;
        continue;
      case CSTII_Implementation:
        if (state != csInterface && state != csInterfaceUses) break;
        FParser.Next();
        state = csImplementation;
        continue;
      case CSTII_begin: {
        TPSInternalProcedure* main = FGlobalBlock->FProc;
        main->FDeclarePos = FParser.CurrTokenPos();
        main->FDeclareRow = FParser.Row();
        main->FDeclareCol = FParser.GetCol();
        // The main block is the last top-level item; ProcessSub compiles it and its result ends
        // the loop.
        return ProcessSub(*FGlobalBlock);
      }
      case CSTII_end:
        // A bare `end.` is accepted only in a unit or when FAllowNoBegin is set. The period is
        // checked but not consumed.
        if (!FAllowNoBegin && !FIsUnit) break;
        FParser.Next();
        if (FParser.CurrTokenID() != CSTI_Period) {
          MakeError("", ecPeriodExpected, "");
          return false;
        }
        return true;
      default:
        // Whether a token may start a declaration depends on the current state.
        if (IsDeclarationStart(state)) {
          if (!ProcessDeclaration(state)) return false;
          continue;
        }
        break;
    }
    MakeError("", ecBeginExpected, "");
    return false;
  }
}

void TPSPascalCompiler::MakeVarHints() {
  for (const auto& v : FVars) {
    if (!v->FUsed)
      MakeHint("", ehVariableNotUsed, v->FName)->SetCustomPos(v->FDeclarePos, v->FDeclareRow, v->FDeclareCol);
  }
}

// Guarded by FCompiling, so calling it again from the destructor after Compile does nothing.
// OnBeforeCleanup still sees the full tables.
void TPSPascalCompiler::Cleanup() {
  if (!FCompiling) return;
  if (OnBeforeCleanup) OnBeforeCleanup(*this);
  FGlobalBlock.reset();
  FRegProcs.clear();
  FConstants.clear();
  FVars.clear();
  FProcs.clear();
  while (!FTypes.empty()) FTypes.pop_back();
  FInterfaces.clear();
  FAttributeTypes.clear();
  FNameIndex.reset();
  // These point into FTypes, which has just been emptied.
  FDefaultBoolType = FAnyString = FAnyMethod = nullptr;
  FCompiling = false;
}
