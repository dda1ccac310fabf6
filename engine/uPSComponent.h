// TPSScript: the script component through which a host compiles, loads and runs a script.
// It owns the script text, the compiler and the executor, raises the two compile-time events
// in which the host declares its constants and functions, binds each declared host function to
// its native C++ function, and exposes the compiler's messages and the executor's last
// run-time error in printable form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uPSCompiler.h"
#include "uPSDebugger.h"
#include "uPSRuntime.h"
#include "uPSUtils.h"

class TPSScript {
 public:
  using TPSEvent = std::function<void(TPSScript& sender)>;
  using TPSOnCompImportEvent = std::function<void(TPSScript& sender, TPSPascalCompiler& compiler)>;
  using TPSOnExecImportEvent = std::function<void(TPSScript& sender, TPSExec& exec)>;
  // Vets an exported script procedure; set reject to refuse it.
  using TPSOnVerifyProc = std::function<void(TPSScript& sender, TPSInternalProcedure& proc,
                                             const tbtString& decl, bool& reject)>;

  TPSScript();
  virtual ~TPSScript();
  TPSScript(const TPSScript&) = delete;
  TPSScript& operator=(const TPSScript&) = delete;

  // The script, one entry per line of host text. The compiler gets the lines joined by CR LF
  // with no break after the last one, in the 8-bit code page; every source position the
  // component reports is a byte offset into that text.
  const std::vector<std::u16string>& Script() const { return FScript; }
  void SetScript(std::vector<std::u16string> lines) { FScript = std::move(lines); }

  // Clears the executor (and its host-function table), compiles the script (raising
  // OnCompImport, then OnCompile, when the compiler opens unit SYSTEM) and, on success, loads
  // the result. False when compiling or loading fails; the messages say why.
  virtual bool Compile();
  // Runs the loaded script's main block. False on a run-time error; the GetExecError* readers
  // describe it. Throws std::runtime_error "Script engine already running" when called during
  // a run. A second Execute after one Compile starts the main block again; the globals keep
  // what the first run left.
  virtual bool Execute();
  // Asks the running executor to stop after the instruction now executing. Throws
  // std::runtime_error "Not running" when no script is running or paused.
  virtual void Stop();
  // True exactly while the executor runs (a paused script counts as not running).
  virtual bool GetRunning() const;
  bool Running() const { return GetRunning(); }

  // True when the last Compile compiled the script but the executor refused the module (a host
  // function the module imports is not registered, for instance); GetExecErrorString says why.
  bool LoadFailed() const { return FLoadFailed; }
  // True only inside a compile, until it succeeds: host declarations are accepted then.
  bool CanAdd() const { return FCanAdd; }
  bool UseDebugInfo() const { return FUseDebugInfo; }
  void SetUseDebugInfo(bool on) { FUseDebugInfo = on; }
  // Compiler options: icAllowNoBegin (bit 0), icAllowUnit (1), icAllowNoEnd (2),
  // icBooleanShortCircuit (3).
  uint8_t CompOptions() const { return FCompOptions; }
  void SetCompOptions(uint8_t options) { FCompOptions = options; }

  // Host declarations, accepted only inside a compile (OnCompImport / OnCompile). The function
  // forms declare `decl` (a Pascal header) to the compiler and bind the upper-cased name to the
  // native function (any signature the bridge accepts, uPSRuntimeBridge.h). False outside a
  // compile or when the compiler returns no procedure; a header that does not parse throws
  // "Unable to register function ...", which the compile turns into a message.
  template <typename F>
  bool AddFunction(F fn, const tbtString& decl) {
    return AddFunctionEx(fn, decl, cdRegister);
  }
  template <typename F>
  bool AddFunctionEx(F fn, const tbtString& decl, TPSCallingConvention cc) {
    TPSRegProc* rp = DeclareFunction(decl);
    return rp && FExec->RegisterNativeFunction(fn, rp->FName, cc) != nullptr;
  }
  template <typename C, typename F>
  bool AddMethod(C* self, F fn, const tbtString& decl) {
    return AddMethodEx(self, fn, decl, cdRegister);
  }
  template <typename C, typename F>
  bool AddMethodEx(C* self, F fn, const tbtString& decl, TPSCallingConvention cc) {
    TPSRegProc* rp = DeclareFunction(decl);
    return rp && FExec->RegisterNativeMethod(self, fn, cc, rp->FName) != nullptr;
  }
  // A global variable of the named type that the script may use, exported under its name.
  bool AddRegisteredVariable(const tbtString& name, const tbtString& typeName);
  // The same, stored as a pointer to host data (see SetPointerToData).
  bool AddRegisteredPTRVariable(const tbtString& name, const tbtString& typeName);

  // Messages of the last compile, in the order the compiler recorded them.
  virtual uint32_t GetCompMsgCount() const;
  virtual TPSPascalCompilerMessage* GetCompMsg(uint32_t i) const;
  // Message i as the full printable line.
  virtual tbtString CompilerErrorToStr(uint32_t i) const;
  // Whether message i is an error (not a warning or hint), and its source position.
  virtual bool CompMsgIsError(uint32_t i) const;
  virtual uint32_t CompMsgPos(uint32_t i) const;

  // The last run-time error: its code and parameter, its text, the failing procedure number
  // and bytecode offset, and the source position, row, column and file they map to (0 and
  // empty when the debug data has none).
  TPSError GetExecErrorCode() const;
  tbtString GetExecErrorParam() const;
  virtual tbtString GetExecErrorString() const;
  virtual uint32_t GetExecErrorProcNo() const;
  virtual uint32_t GetExecErrorByteCodePosition() const;
  virtual uint32_t GetExecErrorPosition() const;
  uint32_t GetExecErrorRow() const;
  uint32_t GetExecErrorCol() const;
  tbtString GetExecErrorFileName() const;

  // The executor's global variable item of that name; null when absent.
  void* GetVariable(const tbtString& name) const;
  // Points a pointer-stored global at host data of the given run-time type. Throws
  // std::runtime_error "Unable to find variable" when the variable or the type is missing.
  void SetPointerToData(const tbtString& name, void* data, TPSTypeRec* type);
  // The compiled module. Throws std::runtime_error "Script is not compiled" when there is none.
  tbtString GetCompiled() const;
  // Runs the exported script procedure `name` with the events of Execute; run-time errors are
  // raised as exceptions.
  PSVariant ExecuteFunction(const std::vector<PSVariant>& params, const tbtString& name);

  TPSPascalCompiler& Comp() { return *FComp; }
  TPSExec& Exec() { return *FExec; }

  // Raised while the compiler opens unit SYSTEM: first OnCompImport (host constants and
  // types), then OnCompile (host functions).
  TPSOnCompImportEvent OnCompImport;
  TPSEvent OnCompile;
  // At the start of Compile, before compilation.
  TPSOnExecImportEvent OnExecImport;
  // Before and after each run.
  TPSEvent OnExecute;
  TPSEvent OnAfterExecute;
  // Before each executed instruction (only while set).
  TPSEvent OnLine;
  TPSOnVerifyProc OnVerifyProc;

 protected:
  virtual void OnLineEvent();
  void InstallLineHook();
  virtual void DoOnCompImport(TPSPascalCompiler& compiler);
  virtual void DoOnCompile();
  virtual void DoOnExecImport(TPSExec& exec);
  virtual void DoOnExecute();
  virtual void DoAfterExecute();
  // True when the procedure is accepted (always, when OnVerifyProc is unset).
  virtual bool DoVerifyProc(TPSInternalProcedure& proc, const tbtString& decl);
  // The compiler's uses-handler, called with an upper-cased unit name; true when the unit was
  // provided without an error.
  bool ScriptUses(TPSPascalCompiler& compiler, const tbtString& name);
  // Takes the compiled module from the compiler into the executor, with the debug data.
  bool LoadExec();

 private:
  TPSRegProc* DeclareFunction(const tbtString& decl);

  std::unique_ptr<TPSPascalCompiler> FComp;
  std::unique_ptr<TPSDebugExec> FExec;
  std::vector<std::u16string> FScript;
  bool FCanAdd = false;
  bool FLoadFailed = false;
  bool FUseDebugInfo = true;
  uint8_t FCompOptions = 0;
};
