// TPSScript: the script component through which a host compiles, loads and runs a script.
// It owns the script text, the compiler and the debug executor, raises the two compile-time
// events in which the host declares its constants and functions, and exposes the compiler's
// messages and the executor's last run-time error in printable form.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uPSUtils.h"

class TPSPascalCompiler;
class TPSPascalCompilerMessage;

class TPSScript {
 public:
  using TPSEvent = std::function<void(TPSScript& sender)>;
  using TPSOnCompImportEvent = std::function<void(TPSScript& sender, TPSPascalCompiler& compiler)>;

  TPSScript();
  virtual ~TPSScript();
  TPSScript(const TPSScript&) = delete;
  TPSScript& operator=(const TPSScript&) = delete;

  // The script, one entry per line of host text. The compiler gets the lines joined by CR LF
  // with no break after the last one, in the 8-bit code page; every source position the
  // component reports is a byte offset into that text.
  const std::vector<std::u16string>& Script() const { return FScript; }
  void SetScript(std::vector<std::u16string> lines) { FScript = std::move(lines); }

  // Clears the executor, compiles the script (raising OnCompImport, then OnCompile, when the
  // compiler opens unit SYSTEM) and, on success, loads the result. False when compiling or
  // loading fails; the messages say why.
  virtual bool Compile();
  // Runs the loaded script's main block. False on a run-time error; the GetExecError* readers
  // describe it. Throws std::runtime_error "Script engine already running" when called during
  // a run.
  virtual bool Execute();
  // Asks the running executor to stop after the instruction now executing. Throws
  // std::runtime_error "Not running" when no script is running or paused.
  virtual void Stop();
  // True exactly while the executor runs (a paused script counts as not running).
  virtual bool GetRunning() const;
  bool Running() const { return GetRunning(); }

  // True only inside a compile, until it succeeds: host declarations are accepted then.
  bool CanAdd() const { return FCanAdd; }
  bool UseDebugInfo() const { return FUseDebugInfo; }
  void SetUseDebugInfo(bool on) { FUseDebugInfo = on; }

  // Messages of the last compile, in the order the compiler recorded them.
  virtual uint32_t GetCompMsgCount() const;
  virtual TPSPascalCompilerMessage* GetCompMsg(uint32_t i) const;
  // Message i as the full printable line.
  virtual tbtString CompilerErrorToStr(uint32_t i) const;
  // Whether message i is an error (not a warning or hint), and its source position.
  virtual bool CompMsgIsError(uint32_t i) const;
  virtual uint32_t CompMsgPos(uint32_t i) const;

  // The last run-time error: its text, the failing procedure number and bytecode offset, and
  // the source position they map to (0 when the debug data has none).
  virtual tbtString GetExecErrorString() const;
  virtual uint32_t GetExecErrorProcNo() const;
  virtual uint32_t GetExecErrorByteCodePosition() const;
  virtual uint32_t GetExecErrorPosition() const;

  // Raised while the compiler opens unit SYSTEM: first OnCompImport (host constants and
  // types), then OnCompile (host functions).
  TPSOnCompImportEvent OnCompImport;
  TPSEvent OnCompile;

 protected:
  virtual void DoOnCompImport(TPSPascalCompiler& compiler);
  virtual void DoOnCompile();
  // The compiler's uses-handler, called with an upper-cased unit name; true when the unit was
  // provided without an error.
  bool ScriptUses(TPSPascalCompiler& compiler, const tbtString& name);
  // Takes the compiled module from the compiler into the executor, with the debug data.
  bool LoadExec();

 private:
  std::vector<std::u16string> FScript;
  bool FCanAdd = false;
  bool FUseDebugInfo = true;
  // The compiler (TPSPascalCompiler) and the debug executor (TPSDebugExec) are owned here,
  // created by the constructor and kept for the component's life.
};
