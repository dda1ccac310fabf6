#include "uPSComponent.h"

#include <stdexcept>

#include "codepage.h"

// The compiler and the executor plug in at the places marked "compiler:" and "executor:".
// Until they do, Compile fails with no messages, nothing ever runs, and the error readers
// report no error.

TPSScript::TPSScript() {
  // compiler: create FComp; its uses-handler is ScriptUses, its export check accepts every
  // procedure.
  // executor: create FExec (the debug executor).
}

TPSScript::~TPSScript() = default;

bool TPSScript::Compile() {
  // executor: clear FExec (loaded module, globals, stacks, debug data; status isNotLoaded),
  // reset its error to ErNoError and empty its host-function table, so that every compile
  // registers the host functions anew.
  FCanAdd = true;
  // compiler: options from the component's (none); no line-info translation hook.
  const tbtString text = codepage::ScriptToAnsi(FScript);
  // compiler: compile `text`; it calls ScriptUses for SYSTEM and for each unit in `uses`.
  const bool compiled = false;
  (void)text;
  if (!compiled) return false;
  FCanAdd = false;
  return LoadExec();
}

bool TPSScript::LoadExec() {
  // compiler + executor: take the compiled module (false when there is none), load it into
  // FExec (false when loading fails), then hand FExec the debug data when FUseDebugInfo.
  return false;
}

bool TPSScript::ScriptUses(TPSPascalCompiler& compiler, const tbtString& name) {
  if (name == "SYSTEM") {
    DoOnCompImport(compiler);
    DoOnCompile();
    // compiler: true exactly when the compiler now holds no error message.
    return true;
  }
  // compiler: record ecUnknownIdentifier carrying `name`.
  return false;
}

bool TPSScript::Execute() {
  if (GetRunning()) throw std::runtime_error("Script engine already running");
  // executor: debug tracking on per FUseDebugInfo; run the main procedure; the result is true
  // exactly when the run succeeds and the error code is ErNoError.
  return false;
}

void TPSScript::Stop() {
  // executor: tell FExec to stop when its status is isRunning or isPaused.
  throw std::runtime_error("Not running");
}

bool TPSScript::GetRunning() const {
  // executor: FExec's status is isRunning.
  return false;
}

void TPSScript::DoOnCompImport(TPSPascalCompiler& compiler) {
  if (OnCompImport) OnCompImport(*this, compiler);
}

void TPSScript::DoOnCompile() {
  if (OnCompile) OnCompile(*this);
}

// compiler: the readers below forward to FComp's message list (MessageToString, error kind,
// Pos).
uint32_t TPSScript::GetCompMsgCount() const { return 0; }
TPSPascalCompilerMessage* TPSScript::GetCompMsg(uint32_t) const { return nullptr; }
tbtString TPSScript::CompilerErrorToStr(uint32_t) const { return {}; }
bool TPSScript::CompMsgIsError(uint32_t) const { return false; }
uint32_t TPSScript::CompMsgPos(uint32_t) const { return 0; }

// executor: the readers below forward to FExec's error state; the debug executor maps the
// failing procedure and bytecode offset to a source position.
tbtString TPSScript::GetExecErrorString() const { return {}; }
uint32_t TPSScript::GetExecErrorProcNo() const { return 0; }
uint32_t TPSScript::GetExecErrorByteCodePosition() const { return 0; }
uint32_t TPSScript::GetExecErrorPosition() const { return 0; }
