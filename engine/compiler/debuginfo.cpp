// The debug data written beside the module: names of procedures, variables and parameters,
// and the source position of each statement's first instruction. uPSDebugger.h describes the
// record layout; a name ends with byte 1, a name list with byte 0.
#include "compiler_internal.h"

using namespace psc;

namespace {

constexpr char kNameEnd = 1;
constexpr char kListEnd = 0;

enum : uint8_t { kProcNames = 0, kVarNames = 1, kParams = 2, kLocals = 3, kPosition = 4 };

void PutName(tbtString& out, const tbtString& name) {
  // A name can never hold its own terminator: drop the control bytes 0 and 1.
  for (char c : name)
    if (c != kNameEnd && c != kListEnd) out += c;
  out += kNameEnd;
}

}  // namespace

void TPSPascalCompiler::Debug_WriteParams(uint32_t procNo, const TPSInternalProcedure& proc) {
  PutU8(FDebugOutput, kParams);
  PutU32(FDebugOutput, procNo);
  if (proc.FDecl.FResult) PutName(FDebugOutput, "Result");
  for (const auto& p : proc.FDecl.FParams) PutName(FDebugOutput, p->FOrgName);
  FDebugOutput += kListEnd;

  PutU8(FDebugOutput, kLocals);
  PutU32(FDebugOutput, procNo);
  for (const auto& v : proc.FProcVars) PutName(FDebugOutput, v->FOrgName);
  FDebugOutput += kListEnd;
}

void TPSPascalCompiler::Debug_SavePosition(uint32_t procNo, const TPSInternalProcedure& proc) {
  PutU8(FDebugOutput, kPosition);
  PutName(FDebugOutput, "");  // one source text: no file name
  PutU32(FDebugOutput, procNo);
  PutU32(FDebugOutput, static_cast<uint32_t>(proc.FData.size()));
  PutU32(FDebugOutput, FParser.CurrTokenPos());
  PutU32(FDebugOutput, FParser.Row());
  PutU32(FDebugOutput, FParser.GetCol());
}

void TPSPascalCompiler::Debug_WriteLine(const TPSBlockInfo& block) {
  if (!block.FProc) return;
  if (OnWriteLine && !OnWriteLine(*this, FParser.CurrTokenPos())) return;
  Debug_SavePosition(block.FProcNo, *block.FProc);
}

void TPSPascalCompiler::Debug_WriteLine2(const TPSBlockInfo& block, bool procExit) {
  if (!block.FProc) return;
  if (OnWriteLine2 && !OnWriteLine2(*this, FParser.CurrTokenPos(), procExit)) return;
  if (OnWriteLine && !OnWriteLine(*this, FParser.CurrTokenPos())) return;
  Debug_SavePosition(block.FProcNo, *block.FProc);
}

void TPSPascalCompiler::Debug_WriteNames() {
  PutU8(FDebugOutput, kProcNames);
  for (const auto& p : FProcs) {
    if (auto* ip = dynamic_cast<const TPSInternalProcedure*>(p.get())) {
      PutName(FDebugOutput, ip->FName == PSMainProcName ? tbtString() : ip->FOriginalName);
    } else {
      const TPSRegProc* rp = static_cast<const TPSExternalProcedure*>(p.get())->FRegProc;
      PutName(FDebugOutput, rp ? rp->FOrgName : tbtString());
    }
  }
  FDebugOutput += kListEnd;
  PutU8(FDebugOutput, kVarNames);
  for (const auto& v : FVars) PutName(FDebugOutput, v->FOrgName);
  FDebugOutput += kListEnd;
}
