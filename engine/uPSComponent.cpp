#include "uPSComponent.h"

#include <stdexcept>

#include "codepage.h"

#include "uPSDebugger.h"

namespace {

// Source position, row, column and file of the executor's last error; false when unknown.
bool ErrorPosition(const TPSExec& exec, uint32_t& pos, uint32_t& row, uint32_t& col, tbtString& file) {
  pos = row = col = 0;
  file.clear();
  if (exec.ExProc == InvalidVal || exec.ExPos == InvalidVal) return false;
  if (static_cast<const TPSDebugExec&>(exec).TranslatePositionEx(exec.ExProc, exec.ExPos, pos, row, col, file))
    return true;
  pos = row = col = 0;
  file.clear();
  return false;
}

}  // namespace

TPSScript::TPSScript()
    : FComp(std::make_unique<TPSPascalCompiler>()), FExec(std::make_unique<TPSDebugExec>()) {
  FComp->OnUses = [this](TPSPascalCompiler& c, const tbtString& name) { return ScriptUses(c, name); };
  FComp->OnExportCheck = [this](TPSPascalCompiler&, TPSInternalProcedure& proc, const tbtString& decl) {
    return DoVerifyProc(proc, decl);
  };
  FExec->FOnRunLine = [this](TPSExec*) { OnLineEvent(); };
}

TPSScript::~TPSScript() = default;

TPSRegProc* TPSScript::DeclareFunction(const tbtString& decl) {
  if (!FCanAdd || !FComp->IsCompiling()) return nullptr;
  return FComp->AddFunction(decl);
}

bool TPSScript::AddRegisteredVariable(const tbtString& name, const tbtString& typeName) {
  if (!FCanAdd || !FComp->IsCompiling()) return false;
  TPSVar* v = FComp->AddUsedVariableN(name, typeName);
  if (!v) return false;
  v->FExportName = v->FName;
  return true;
}

bool TPSScript::AddRegisteredPTRVariable(const tbtString& name, const tbtString& typeName) {
  if (!FCanAdd || !FComp->IsCompiling()) return false;
  TPSVar* v = FComp->AddUsedPtrVariableN(name, typeName);
  if (!v) return false;
  v->FExportName = v->FName;
  return true;
}

bool TPSScript::Compile() {
  if (GetRunning()) throw std::runtime_error("Script engine already running");
  FExec->Clear();
  FExec->ExEx = ErNoError;
  FExec->ExParam.clear();
  FExec->ExProc = InvalidVal;
  FExec->ExPos = InvalidVal;
  FExec->ClearspecialProcImports();
  FExec->ClearFunctionList();
  DoOnExecImport(*FExec);

  FCanAdd = true;
  FLoadFailed = false;
  FComp->FAllowNoBegin = (FCompOptions & 1) != 0;
  FComp->FAllowUnit = (FCompOptions & 2) != 0;
  FComp->FAllowNoEnd = (FCompOptions & 4) != 0;
  FComp->FBooleanShortCircuit = (FCompOptions & 8) != 0;
  const tbtString text = codepage::ScriptToAnsi(FScript);
  if (!FComp->Compile(text)) return false;
  FCanAdd = false;
  FLoadFailed = !LoadExec();
  return !FLoadFailed;
}

bool TPSScript::LoadExec() {
  tbtString module;
  if (!FComp->GetOutput(module)) return false;
  if (!FExec->LoadData(module)) return false;
  if (FUseDebugInfo) {
    tbtString debug;
    if (FComp->GetDebugOutput(debug)) static_cast<TPSDebugExec&>(*FExec).LoadDebugData(debug);
  }
  return true;
}

bool TPSScript::ScriptUses(TPSPascalCompiler& compiler, const tbtString& name) {
  if (name == "SYSTEM") {
    DoOnCompImport(compiler);
    DoOnCompile();
    for (uint32_t i = 0; i < compiler.GetMsgCount(); ++i)
      if (dynamic_cast<TPSPascalCompilerError*>(compiler.GetMsg(i))) return false;
    return true;
  }
  compiler.MakeError("", ecUnknownIdentifier, name);
  return false;
}

bool TPSScript::Execute() {
  if (GetRunning()) throw std::runtime_error("Script engine already running");
  DoOnExecute();
  static_cast<TPSDebugExec&>(*FExec).SetDebugEnabled(FUseDebugInfo);
  const bool ok = FExec->RunScript() && FExec->ExEx == ErNoError;
  DoAfterExecute();
  return ok;
}

void TPSScript::Stop() {
  const TPSStatus s = FExec->Status();
  if (s != isRunning && s != isPaused) throw std::runtime_error("Not running");
  FExec->Stop();
}

bool TPSScript::GetRunning() const { return FExec->Status() == isRunning; }

void TPSScript::OnLineEvent() {
  if (OnLine) OnLine(*this);
}

void TPSScript::DoOnCompImport(TPSPascalCompiler& compiler) {
  if (OnCompImport) OnCompImport(*this, compiler);
}

void TPSScript::DoOnCompile() {
  if (OnCompile) OnCompile(*this);
}

void TPSScript::DoOnExecImport(TPSExec& exec) {
  if (OnExecImport) OnExecImport(*this, exec);
}

void TPSScript::DoOnExecute() {
  if (OnExecute) OnExecute(*this);
}

void TPSScript::DoAfterExecute() {
  if (OnAfterExecute) OnAfterExecute(*this);
}

bool TPSScript::DoVerifyProc(TPSInternalProcedure& proc, const tbtString& decl) {
  if (!OnVerifyProc) return true;
  bool reject = false;
  OnVerifyProc(*this, proc, decl, reject);
  return !reject;
}

uint32_t TPSScript::GetCompMsgCount() const { return FComp->GetMsgCount(); }
TPSPascalCompilerMessage* TPSScript::GetCompMsg(uint32_t i) const { return FComp->GetMsg(i); }
tbtString TPSScript::CompilerErrorToStr(uint32_t i) const {
  const TPSPascalCompilerMessage* m = FComp->GetMsg(i);
  return m ? m->MessageToString() : tbtString();
}
bool TPSScript::CompMsgIsError(uint32_t i) const {
  return dynamic_cast<const TPSPascalCompilerError*>(FComp->GetMsg(i)) != nullptr;
}
uint32_t TPSScript::CompMsgPos(uint32_t i) const {
  const TPSPascalCompilerMessage* m = FComp->GetMsg(i);
  return m ? m->Pos() : 0;
}

TPSError TPSScript::GetExecErrorCode() const { return FExec->ExEx; }
tbtString TPSScript::GetExecErrorParam() const { return FExec->ExParam; }
tbtString TPSScript::GetExecErrorString() const { return PSErrorToString(FExec->ExEx, FExec->ExParam); }
uint32_t TPSScript::GetExecErrorProcNo() const { return FExec->ExProc; }
uint32_t TPSScript::GetExecErrorByteCodePosition() const { return FExec->ExPos; }
uint32_t TPSScript::GetExecErrorPosition() const {
  uint32_t pos, row, col;
  tbtString file;
  ErrorPosition(*FExec, pos, row, col, file);
  return pos;
}
uint32_t TPSScript::GetExecErrorRow() const {
  uint32_t pos, row, col;
  tbtString file;
  ErrorPosition(*FExec, pos, row, col, file);
  return row;
}
uint32_t TPSScript::GetExecErrorCol() const {
  uint32_t pos, row, col;
  tbtString file;
  ErrorPosition(*FExec, pos, row, col, file);
  return col;
}
tbtString TPSScript::GetExecErrorFileName() const {
  uint32_t pos, row, col;
  tbtString file;
  ErrorPosition(*FExec, pos, row, col, file);
  return file;
}

void* TPSScript::GetVariable(const tbtString& name) const { return FExec->GetVar2(name); }

void TPSScript::SetPointerToData(const tbtString& name, void* data, TPSTypeRec* type) {
  auto* item = static_cast<TPSVariant*>(FExec->GetVar2(name));
  if (!item || !type || !item->FType || item->FType->FBaseType != btPointer)
    throw std::runtime_error("Unable to find variable");
  TPSVariantIFC ref;
  ref.Dta = item->Value();
  ref.aType = item->FType;
  VNSetPointerTo(ref, data, type);
}

tbtString TPSScript::GetCompiled() const {
  tbtString module;
  if (!FComp->GetOutput(module)) throw std::runtime_error("Script is not compiled");
  return module;
}

PSVariant TPSScript::ExecuteFunction(const std::vector<PSVariant>& params, const tbtString& name) {
  DoOnExecute();
  PSVariant result;
  try {
    FExec->RunProcPN(params, result, name);
  } catch (...) {
    DoAfterExecute();
    throw;
  }
  DoAfterExecute();
  return result;
}
