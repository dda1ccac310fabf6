/*
 * Wraps a compiler and a debug executor into one host-facing script object. Compile resets the
 * executor, lets the host register its imports, compiles the script text and then loads the
 * module, with debug data when enabled. The compiler calls back through two hooks set in the
 * constructor: the uses-handler, which raises the host import events for unit SYSTEM, and the
 * export check, which asks OnVerifyProc. Host declarations are accepted only while FCanAdd is set;
 * Compile sets it before compiling and clears it on success. Execute and ExecuteFunction wrap each
 * run in OnExecute and OnAfterExecute and install the line hook first.
 */
#include "uPSComponent.h"

#include <stdexcept>

#include "codepage.h"

// The lambdas capture this, so every compiler callback is routed back into this object's virtual
// handlers.
TPSScript::TPSScript() : FComp(std::make_unique<TPSPascalCompiler>()), FExec(std::make_unique<TPSDebugExec>()) {
  FComp->OnUses = [this](TPSPascalCompiler& c, const tbtString& name) { return ScriptUses(c, name); };
  FComp->OnExportCheck = [this](TPSPascalCompiler&, TPSInternalProcedure& proc, const tbtString& decl) {
    return DoVerifyProc(proc, decl);
  };
}

// The executor calls its line hook before every instruction; install it only when someone
// listens, so an ordinary run keeps the translated loop.
void TPSScript::InstallLineHook() {
  // The check runs at the start of each run, so setting or clearing OnLine between runs takes
  // effect at the next Execute or ExecuteFunction.
  if (OnLine)
    FExec->FOnRunLine = [this](TPSExec*) { OnLineEvent(); };
  else
    FExec->FOnRunLine = nullptr;
}

TPSScript::~TPSScript() = default;

TPSRegProc* TPSScript::DeclareFunction(const tbtString& decl) {
  // Both checks are needed because FCanAdd stays true after a failed compile; IsCompiling keeps
  // declarations out between compiles.
  if (!FCanAdd || !FComp->IsCompiling()) return nullptr;
  return FComp->AddFunction(decl);
}

bool TPSScript::AddRegisteredVariable(const tbtString& name, const tbtString& typeName) {
  if (!FCanAdd || !FComp->IsCompiling()) return false;
  TPSVar* v = FComp->AddUsedVariableN(name, typeName);
  if (!v) return false;
  // The variable is exported under the same name it was declared with.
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
  // The executor and its last-error fields are reset before OnExecImport, so the host registers
  // into an empty function table and no error from an earlier run remains.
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
  // Bits map in order to the four compiler flags; options 9 (binary 1001) allows a missing begin
  // and turns on boolean short-circuiting only.
  FComp->FAllowNoBegin = (FCompOptions & 1) != 0;
  FComp->FAllowUnit = (FCompOptions & 2) != 0;
  FComp->FAllowNoEnd = (FCompOptions & 4) != 0;
  FComp->FBooleanShortCircuit = (FCompOptions & 8) != 0;
  // The compiler reads 8-bit text, and every position in its messages is a byte offset into this
  // converted text.
  const tbtString text = codepage::ScriptToAnsi(FScript);
  // On failure FCanAdd stays true, nothing is loaded and the compiler messages hold the reason.
  if (!FComp->Compile(text)) return false;
  FCanAdd = false;
  // Loading can fail after a clean compile, for example when an imported host function is not
  // registered; FLoadFailed lets the host tell this apart from a compile error.
  FLoadFailed = !LoadExec();
  return !FLoadFailed;
}

bool TPSScript::LoadExec() {
  tbtString module;
  if (!FComp->GetOutput(module)) return false;
  if (!FExec->LoadData(module)) return false;
  tbtString debug;
  // Debug data is optional: without it the module still loads, but error positions map to zeros.
  if (FUseDebugInfo && FComp->GetDebugOutput(debug)) FExec->LoadDebugData(debug);
  return true;
}

bool TPSScript::ScriptUses(TPSPascalCompiler& compiler, const tbtString& name) {
  // Only unit SYSTEM is supplied, and the host events run inside it, so their declarations go into
  // the compilation in progress.
  if (name == "SYSTEM") {
    DoOnCompImport(compiler);
    DoOnCompile();
    // Any error recorded so far, including one from a host header that failed to register, fails
    // the uses clause.
    for (uint32_t i = 0; i < compiler.GetMsgCount(); ++i)
      if (dynamic_cast<TPSPascalCompilerError*>(compiler.GetMsg(i))) return false;
    return true;
  }
  // Any other unit is reported as an unknown identifier.
  compiler.MakeError("", ecUnknownIdentifier, name);
  return false;
}

bool TPSScript::Execute() {
  if (GetRunning()) throw std::runtime_error("Script engine already running");
  DoOnExecute();
  PSScopeExit after([this] { DoAfterExecute(); });  // also when a host callback raises
  InstallLineHook();
  FExec->SetDebugEnabled(FUseDebugInfo);
  // A run can return true and still leave an error code, so both must agree for success.
  return FExec->RunScript() && FExec->ExEx == ErNoError;
}

void TPSScript::Stop() {
  const TPSStatus s = FExec->Status();
  // A paused script can be stopped here, although GetRunning reports it as not running.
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
  // The flag starts false, so a handler that leaves it alone accepts the procedure.
  bool reject = false;
  OnVerifyProc(*this, proc, decl, reject);
  return !reject;
}

uint32_t TPSScript::GetCompMsgCount() const { return FComp->GetMsgCount(); }
TPSPascalCompilerMessage* TPSScript::GetCompMsg(uint32_t i) const { return FComp->GetMsg(i); }
tbtString TPSScript::CompilerErrorToStr(uint32_t i) const {
  const TPSPascalCompilerMessage* m = FComp->GetMsg(i);
  // A null message gives an empty string, and CompMsgPos below gives 0 in the same case.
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
// Source positions come from the debug executor's mapping; without debug data none is known.
namespace {
struct SourcePos {
  uint32_t pos = 0, row = 0, col = 0;
  tbtString file;
};
SourcePos ErrorPos(const TPSDebugExec& x) {
  SourcePos p;
  // The result is reset so that a failed translation always yields zeros and an empty file name.
  if (!x.TranslateErrorPositionEx(x.ExProc, x.ExPos, p.pos, p.row, p.col, p.file)) p = SourcePos();
  return p;
}
}  // namespace
// Each reader translates the position anew, so reading all four fields does the lookup four times.
uint32_t TPSScript::GetExecErrorPosition() const { return ErrorPos(*FExec).pos; }
uint32_t TPSScript::GetExecErrorRow() const { return ErrorPos(*FExec).row; }
uint32_t TPSScript::GetExecErrorCol() const { return ErrorPos(*FExec).col; }
tbtString TPSScript::GetExecErrorFileName() const { return ErrorPos(*FExec).file; }

void* TPSScript::GetVariable(const tbtString& name) const { return FExec->GetVar2(name); }

void TPSScript::SetPointerToData(const tbtString& name, void* data, TPSTypeRec* type) {
  auto* item = static_cast<TPSVariant*>(FExec->GetVar2(name));
  // Only a pointer-typed global can be redirected; a missing variable, a null type or any other
  // base type throws.
  if (!item || !type || !item->FType || item->FType->FBaseType != btPointer)
    throw std::runtime_error("Unable to find variable");
  TPSVariantIFC ref;
  // A temporary interface record over the item's value lets VNSetPointerTo store both the data
  // address and its type in the slot.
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
  PSScopeExit after([this] { DoAfterExecute(); });  // also when the run raises its error
  InstallLineHook();
  PSVariant result;
  FExec->RunProcPN(params, result, name);
  return result;
}
