// Statement blocks. So far only empty blocks compile: the statements themselves come with the
// expression compiler and the code emitter.
#include "compiler_internal.h"

using namespace psc;

bool TPSPascalCompiler::ProcessSub(TPSBlockInfo& block) {
  if (block.FSubType == tMainBegin || block.FSubType == tProcBegin || block.FSubType == tSubBegin) FParser.Next();
  for (;;) {
    switch (FParser.CurrTokenID()) {
      case CSTI_EOF:
        if (!FParserHadError) MakeError("", ecUnexpectedEndOfFile, "");
        return false;
      case CSTI_SemiColon:
        FParser.Next();
        continue;
      case CSTII_end:
        if (block.FSubType == tMainBegin || block.FSubType == tProcBegin) {
          block.FProc->AddByte(Cm_R);
          FParser.Next();
          const bool main = block.FSubType == tMainBegin;
          if (FParser.CurrTokenID() != (main ? CSTI_Period : CSTI_SemiColon)) {
            MakeError("", main ? ecPeriodExpected : ecSemicolonExpected, "");
            return false;
          }
          FParser.Next();
        }
        return true;
      // Assignment and procedure-call statements.
      case CSTI_Identifier:
      case CSTI_OpenRound:
        if (!ProcessIdentifier(block)) return false;
        continue;
      default:
        MakeError("", ecIdentifierExpected, "");
        return false;
    }
  }
}

// Labels and jumps: none can be declared yet, so there is nothing to resolve.
bool TPSPascalCompiler::ProcessLabelForwards(TPSInternalProcedure& /*proc*/) { return true; }
