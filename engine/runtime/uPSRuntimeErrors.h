// Run-time error codes, their texts and the exceptions the engine raises and catches. Part
// of the executor's public interface; include uPSRuntime.h.
#pragma once

#include "uPSRuntimeValues.h"

// ---------------------------------------------------------------------------------------
// Run-time errors

enum TPSError : uint8_t {
  ErNoError = 0,
  erCannotImport = 1,
  erInvalidType = 2,
  ErInternalError = 3,
  erInvalidHeader = 4,
  erInvalidOpcode = 5,
  erInvalidOpcodeParameter = 6,
  erNoMainProc = 7,
  erOutOfGlobalVarsRange = 8,
  erOutOfProcRange = 9,
  ErOutOfRange = 10,
  erOutOfStackRange = 11,
  ErTypeMismatch = 12,
  erUnexpectedEof = 13,
  erVersionError = 14,
  ErDivideByZero = 15,
  ErMathError = 16,
  erCouldNotCallProc = 17,
  erOutofRecordRange = 18,
  erOutOfMemory = 19,
  erException = 20,
  erNullPointerException = 21,
  erNullVariantError = 22,
  erInterfaceNotSupported = 23,
  erCustomError = 24,
};
constexpr TPSError ENoError = ErNoError;

tbtString PSErrorToString(TPSError code, const tbtString& Param);
inline tbtString TIFErrorToString(TPSError code, const tbtString& Param) { return PSErrorToString(code, Param); }

// The exception the engine raises to the host for a run-time error; host procedures may raise
// it to report a script-level error at a chosen place. The message is 8-bit engine text.
class EPSException : public std::runtime_error {
 public:
  EPSException(const tbtString& Message, TPSExec* Exec, uint32_t ProcNo, uint32_t ProcPos)
      : std::runtime_error(Message), FProcNo(ProcNo), FProcPos(ProcPos), FExec(Exec) {}
  uint32_t ProcNo() const { return FProcNo; }
  uint32_t ProcPos() const { return FProcPos; }
  TPSExec* Exec() const { return FExec; }

  uint32_t FProcNo;
  uint32_t FProcPos;
  TPSExec* FExec;
};

// Arithmetic faults raised by engine and host code; recorded as ErDivideByZero / ErMathError.
class EPSDivByZero : public std::runtime_error {
 public:
  EPSDivByZero() : std::runtime_error("Division by zero") {}
  using std::runtime_error::runtime_error;
};
class EPSMathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// --- the executor's error path
// A run-time error with its own code, raised by the operators and instruction handlers deep
// inside an instruction; the instruction loop records it exactly as CMD_Err2(Code, Param)
// would (no exception object), then unwinds.
class EPSRunError : public std::runtime_error {
 public:
  explicit EPSRunError(TPSError code, const tbtString& param = tbtString())
      : std::runtime_error(param), Code(code), Param(param) {}
  TPSError Code;
  tbtString Param;
};
// Runs a clean-up when the scope ends, on every path, unless dismissed.
template <typename F>
class PSScopeExit {
 public:
  explicit PSScopeExit(F f) : f_(std::move(f)) {}
  ~PSScopeExit() {
    if (armed_) f_();
  }
  PSScopeExit(const PSScopeExit&) = delete;
  PSScopeExit& operator=(const PSScopeExit&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

using TPSOnException = std::function<void(TPSExec* Sender, TPSError ExError, const tbtString& ExParam,
                                          std::exception_ptr ExObject, uint32_t ProcNo, uint32_t Position)>;
