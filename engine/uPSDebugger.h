// The debug executor: an executor that reads the compiler's debug data, maps a procedure
// number and bytecode offset to the source position of the statement there, follows the
// current source position while a script runs, pauses and steps, and describes the call stack.
//
// Debug data (8-bit, all numbers 32-bit little-endian; a name ends with byte 1, a name list
// with byte 0), a sequence of records by their first byte:
//   0  names of all procedures in procedure-number order (the main procedure's is empty)
//   1  names of the global variables in variable-number order
//   2  procedure number; "Result" for a function, then the parameter names
//   3  procedure number; the local variable names
//   4  file name (ends with byte 1), procedure number, bytecode offset, source position, row,
//      column: the statement that starts at that offset
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "uPSRuntime.h"

struct TPositionData {
  tbtString FileName;
  uint32_t Position = 0;  // bytecode offset
  uint32_t Row = 0;
  uint32_t Col = 0;
  uint32_t SourcePosition = 0;
};

class TFunctionInfo {
 public:
  TPSInternalProcRec* FFunc = nullptr;
  TPSStringList FParamNames;
  TPSStringList FVariableNames;
  std::vector<TPositionData> FPositionTable;  // in the order read
  // For each bytecode offset 0..code length, 1 + the index of the first table entry marking
  // it, or 0: built at load so the per-instruction lookup is one read.
  std::vector<uint32_t> FIndex;
};

class TPSCustomDebugExec : public TPSExec {
 public:
  TPSCustomDebugExec();
  ~TPSCustomDebugExec() override;

  // Reads the debug data of the loaded module (Clear first). Malformed data never fails:
  // an unknown record kind drops everything, truncated data keeps what was read.
  void LoadDebugData(const tbtString& Data);
  // Source position, row, column and file of bytecode offset Position in procedure Proc:
  // the mark at that offset, else the last mark before it. False when the procedure has no
  // debug data.
  bool TranslatePositionEx(uint32_t Proc, uint32_t Position, uint32_t& Pos, uint32_t& Row, uint32_t& Col,
                           tbtString& Fn) const;
  uint32_t TranslatePosition(uint32_t Proc, uint32_t Position) const;
  // The same for a run-time error recorded at ErrorPosition (ExPos): the statement holding the
  // failing instruction. An error is recorded at the offset after the bytes its instruction
  // read, which is the next statement's mark when the instruction ends its statement, so the
  // lookup is made one byte back, inside the instruction.
  bool TranslateErrorPositionEx(uint32_t Proc, uint32_t ErrorPosition, uint32_t& Pos, uint32_t& Row,
                                uint32_t& Col, tbtString& Fn) const;
  uint32_t GetCurrentProcNo() const;
  uint32_t GetCurrentPosition() const { return TranslatePosition(GetCurrentProcNo(), 0); }

  TPSStringList& ProcNames() { return FProcNames; }
  TPSStringList& GlobalVarNames() { return FGlobalVarNames; }
  // Looked up from the running procedure: the per-instruction hook may not be installed.
  TPSStringList* CurrentProcParams() const {
    TFunctionInfo* i = FindInfo(FCurrProc);
    return i ? &i->FParamNames : nullptr;
  }
  TPSStringList* CurrentProcVars() const {
    TFunctionInfo* i = FindInfo(FCurrProc);
    return i ? &i->FVariableNames : nullptr;
  }
  // Stack items (type reference, then the value), null when absent.
  void* GetGlobalVar(uint32_t i) const { return FGlobalVars.GetItem(i); }
  void* GetProcParam(uint32_t i) const;
  void* GetProcVar(uint32_t i) const;
  // The current procedure with its parameters, then one line per calling frame, separated
  // by CR LF; Count receives the number of lines.
  tbtString GetCallStack(uint32_t& Count) const;

  // The source position of the instruction about to execute (0 when unknown).
  uint32_t CurrentSourcePos() const { return Refresh().FCurrentSourcePos; }
  uint32_t CurrentRow() const { return Refresh().FCurrentRow; }
  uint32_t CurrentCol() const { return Refresh().FCurrentCol; }
  const tbtString& CurrentFile() const { return Refresh().FCurrentFile; }
  const std::vector<std::unique_ptr<TFunctionInfo>>& DebugDataForProcs() const { return FDebugDataForProcs; }

  virtual void ClearDebug();
  void Clear() override;

 protected:
  TFunctionInfo* FindInfo(const TPSInternalProcRec* proc) const;
  // The parameter text of a frame: "a: 1; b: 'x'".
  tbtString ParamText(const TFunctionInfo* info, uint32_t base) const;

  // Brings the current source position up to date when it is followed lazily.
  virtual const TPSCustomDebugExec& Refresh() const { return *this; }

  std::vector<std::unique_ptr<TFunctionInfo>> FDebugDataForProcs;
  TPSInternalProcRec* FLastProc = nullptr;
  TFunctionInfo* FCurrentDebugProc = nullptr;
  TPSStringList FProcNames;
  TPSStringList FGlobalVarNames;
  mutable uint32_t FCurrentSourcePos = 0;
  mutable uint32_t FCurrentRow = 0;
  mutable uint32_t FCurrentCol = 0;
  mutable tbtString FCurrentFile;
};

enum TDebugMode : uint8_t { dmRun = 0, dmStepOver = 1, dmStepInto = 2, dmPaused = 3 };

class TPSDebugExec : public TPSCustomDebugExec {
 public:
  using TOnIdleCall = std::function<void(TPSDebugExec& Sender)>;
  using TOnSourceLine = std::function<void(TPSDebugExec& Sender, const tbtString& Name, uint32_t Position,
                                           uint32_t Row, uint32_t Col)>;

  TPSDebugExec() { SetMode(dmRun); }
  void ClearDebug() override;
  bool LoadData(const tbtString& s) override;
  void Stop() override;
  // Called before every instruction: follows the source position and pauses or steps.
  void RunLine() override;

  void Pause() { SetMode(dmPaused); }
  void Run() { SetMode(dmRun); }
  void StepInto() { SetMode(dmStepInto); }
  void StepOver();
  TDebugMode DebugMode() const { return FDebugMode; }
  bool DebugEnabled() const { return FDebugEnabled; }
  // Switched off, the current position stays where it is until switched on again.
  void SetDebugEnabled(bool On) {
    Refresh();
    FDebugEnabled = On;
    UpdateHook();
  }

  TOnIdleCall FOnIdleCall;
  TOnSourceLine FOnSourceLine;

 private:
  // A paused executor needs RunLine before every instruction; otherwise only at the marks.
  void SetMode(TDebugMode m) {
    FDebugMode = m;
    FRunLineAlways = m == dmPaused;
    UpdateHook();
  }
  // The per-instruction hook is installed only while someone follows the statements (a
  // source-line callback, stepping or pausing): running freely, the position is looked up
  // when asked (FLazyPosition) and the run pays nothing per instruction.
  void UpdateHook() {
    FLazyPosition = FDebugEnabled && FDebugMode == dmRun && !FOnSourceLine;
    SetRunLineHook(FDebugEnabled && !FLazyPosition);
    FLineProc = nullptr;  // RunLine decides again whether the marks are needed
  }
  void BeforeRun() override { UpdateHook(); }
  void SourceChanged();
  bool StepOverShouldPause();
  const TPSCustomDebugExec& Refresh() const override;

  // While running freely with no source-line callback, nobody watches each statement go by:
  // the instruction loop then skips the marks and the position is looked up when asked.
  bool FLazyPosition = false;
  bool FInRunLine = false;  // between instructions, not inside one
  TDebugMode FDebugMode = dmRun;
  TPSInternalProcRec* FStepOverProc = nullptr;
  uint32_t FStepOverStackBase = InvalidVal;
  bool FDebugEnabled = true;
};

// A value as the call-stack text shows it ("nil", 12, 'text', (1, 2), [3, 4], ...).
tbtString PSValueToText(const void* Value, const TPSTypeRec* aType);
