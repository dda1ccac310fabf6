// The executor class TPSExec: module tables, run state, the error record, run control,
// host-started calls and the host-procedure table. Part of the executor's public interface;
// include uPSRuntime.h.
#pragma once

#include "uPSRuntimeErrors.h"
#include "uPSRuntimeProcs.h"

// The translated loop (fastpath.h).
namespace psfast {
class Runner;
bool TypedHandlersByDefault();
}  // namespace psfast

using TPSOnLineEvent = std::function<void(TPSExec* Sender)>;

enum TPSStatus : uint8_t { isNotLoaded = 0, isLoaded = 1, isRunning = 2, isPaused = 3 };

// ---------------------------------------------------------------------------------------
// The executor

// Attached resource: released with the executor's data.
using TPSResourceFreeProc = void (*)(TPSExec* Sender, void* P);

// Bound of the executor's value stack: a script that recurses or pushes without end stops
// with erOutOfStackRange when its stack would grow beyond it.
constexpr size_t PSValueStackBound = size_t{64} << 20;  // 64 MiB
// Bound of runs nested through RunProc (each takes room on the machine's own stack).
constexpr uint32_t PSMaxNestedRuns = 256;

// One active try block (cm_puexh .. cm_poexh).
struct TPSExceptionHandler {
  TPSInternalProcRec* CurrProc = nullptr;  // null: the barrier of a host-started call
  uint32_t BasePtr = InvalidVal;
  uint32_t StackSize = 0;
  uint32_t FinallyOffset = InvalidVal;
  uint32_t ExceptOffset = InvalidVal;  // 0xFFFFFFFE while the except part runs
  uint32_t Finally2Offset = InvalidVal;
  uint32_t EndOfBlock = InvalidVal;
  // Where a return (Cm_R) resumes once this handler's finally part has run.
  uint32_t ExitPoint = InvalidVal;
  // The error that made this handler's finally part run: it goes on once the part has run,
  // whatever try statements inside the part catch meanwhile (they overwrite the record).
  struct TPendingError {
    TPSError Code = ErNoError;
    tbtString Param;
    uint32_t ProcNo = InvalidVal;
    uint32_t Pos = InvalidVal;
    std::exception_ptr Object;
  } PendingError;
  TPSError ExceptionData = ErNoError;
  std::exception_ptr ExceptionObject;
  tbtString ExceptionParam;
  // Where the caught error occurred (RaiseLastException raises it again there).
  uint32_t ExceptionProcNo = InvalidVal;
  uint32_t ExceptionPos = InvalidVal;
};

struct TPSNativeEntry;

class TPSExec {
 public:
  TPSExec();
  virtual ~TPSExec();
  TPSExec(const TPSExec&) = delete;
  TPSExec& operator=(const TPSExec&) = delete;

  // --- virtual operations
  // Called before an instruction while the per-instruction hook is installed (FOnRunLine is
  // set, or a subclass installed it with SetRunLineHook); the base version calls FOnRunLine.
  virtual void RunLine();
  // Binds one external procedure of a module being loaded to a host procedure.
  virtual bool ImportProc(const tbtString& Name, TPSExternalProcRec* proc);
  // Writes the error record; for a real error hands over to the try-handler unwinding.
  virtual void ExceptionProc(uint32_t proc, uint32_t Position, TPSError Ex, const tbtString& s,
                             std::exception_ptr NewObject);
  virtual bool LoadData(const tbtString& s);
  // Discards everything loaded; registered host procedures stay.
  virtual void Clear();
  virtual void Cleanup();
  virtual void Stop();

  // --- module tables
  uint32_t GetProc(std::string_view Name) const;
  uint32_t GetType(std::string_view Name) const;
  uint32_t GetVar(std::string_view Name) const;
  void* GetVar2(std::string_view Name) const { return GetVarNo(GetVar(Name)); }
  TPSProcRec* GetProcNo(uint32_t n) const { return n < FProcs.size() ? FProcs[n].get() : nullptr; }
  TPSTypeRec* GetTypeNo(uint32_t n) const { return n < FTypes.size() ? FTypes[n].get() : nullptr; }
  // Global variable item n (type reference, then the value); null when out of range.
  void* GetVarNo(uint32_t n) const { return FGlobalVars.GetItem(n); }
  uint32_t GetProcCount() const { return static_cast<uint32_t>(FProcs.size()); }
  uint32_t GetTypeCount() const { return static_cast<uint32_t>(FTypes.size()); }
  uint32_t GetVarCount() const { return FGlobalVars.Count(); }
  TPSTypeRec* FindType2(uint8_t BaseType) const;
  TPSTypeRec* FindType(uint32_t StartAt, uint8_t BaseType, uint32_t& Index) const;
  TPSStatus Status() const { return FStatus; }
  uint32_t MainProcNo() const { return FMainProc; }

  // --- attributes
  void RegisterAttributeType(TPSAttributeUseProc UseProc, const tbtString& TypeName);

  // --- host-procedure table
  TProcRec* RegisterFunctionName(std::string_view Name, TPSProcPtr ProcPtr, void* Ext1, void* Ext2);
  void ClearFunctionList();
  void AddSpecialProcImport(const tbtString& FName, TPSOnSpecialProcImport P, void* Tag);
  void* FindSpecialProcImport(TPSOnSpecialProcImport P) const;
  void ClearspecialProcImports();
  uint32_t RegisteredProcCount() const { return static_cast<uint32_t>(FRegProcs.size()); }
  TProcRec* RegisteredProc(uint32_t i) const { return i < FRegProcs.size() ? FRegProcs[i].get() : nullptr; }

  // --- errors
  void CMD_Err(TPSError EC) { CMD_Err3(EC, tbtString(), nullptr); }
  void CMD_Err2(TPSError EC, const tbtString& Param) { CMD_Err3(EC, Param, nullptr); }
  void CMD_Err3(TPSError EC, const tbtString& Param, std::exception_ptr ExObject);
  // Records an exception that escaped a host call, assignment or arithmetic as a run-time
  // error (EPSException at its own place, division by zero, math faults, anything else).
  void ExceptionToError(std::exception_ptr e);
  // Raises the pending error as a host exception; nothing when no error is pending.
  void RaiseCurrentException();
  TPSError LastEx() const;
  tbtString LastExParam() const;
  uint32_t LastExProc() const;
  uint32_t LastExPos() const;
  std::exception_ptr LastExObject() const;

  // The index of the running procedure, InvalidVal when none.
  uint32_t CurrentProcNo() const;

  // --- error record
  TPSError ExEx = ErNoError;
  tbtString ExParam;
  uint32_t ExProc = InvalidVal;
  uint32_t ExPos = InvalidVal;
  std::exception_ptr ExObject;
  // Errors recorded so far; a host call compares it to tell whether the call recorded one.
  uint64_t FErrorCount = 0;

  TPSOnException FOnException;
  TPSOnLineEvent FOnRunLine;

  // --- source tracking (the debug executor): RunLine runs before an instruction when
  // FRunLineAlways is set, when FOnRunLine is set, when the procedure differs from
  // FLineProc, or at an offset whose entry in FLineMarks is not 0; elsewhere it would have
  // nothing to do and is skipped.
  bool FRunLineAlways = true;
  const TPSInternalProcRec* FLineProc = nullptr;
  const uint32_t* FLineMarks = nullptr;
  uint32_t FLineMarksLength = 0;

  // --- periodic poll while running
  // Called after every FPollInterval jumps, calls and entries to and exits from try statements
  // of a run (the only ways a script runs on and on; never when unassigned), so a host can process its events, and with them a stop
  // request (Stop), also while a script loops without calling any host function. The run
  // ends after the poll when the poll stopped it; an exception from the poll becomes a
  // run-time error.
  TPSOnLineEvent FOnPoll;
  uint32_t FPollInterval = 4096;
  // Also polls right after a host function returns when at least this many milliseconds have
  // passed since the last such check (0, the default: by count only), so a loop whose every
  // turn spends long in a host call (a search through a long text) sees a stop in time. The
  // count-based polls stay where they are.
  uint32_t FPollTimeMs = 0;

  // --- executor's own type records
  TPSTypeRec* ReturnAddressType() const { return FReturnAddressType.get(); }
  TPSTypeRec* VariantType() const { return FVariantType.get(); }
  TPSTypeRec_Array* VariantArrayType() const { return FVariantArrayType.get(); }

  // --- run state (driven by the instruction loop)
  TPSStatus FStatus = isNotLoaded;
  uint32_t FMainProc = InvalidVal;
  TPSInternalProcRec* FCurrProc = nullptr;
  const uint8_t* FData = nullptr;
  uint32_t FDataLength = 0;
  uint32_t FCurrentPosition = 0;
  uint32_t FCurrStackBase = InvalidVal;
  bool FJumpFlag = false;
  bool FCallCleanup = false;
  TPSStack FStack;
  TPSStack FTempVars;
  TPSStack FGlobalVars;

  std::vector<std::unique_ptr<TPSTypeRec>> FTypes;
  std::vector<std::unique_ptr<TPSProcRec>> FProcs;
  std::vector<TPSExportedVar> FExportedVars;
  // Nested so that it never meets the compiler's attribute type of the same name.
  struct TPSAttributeType {
    TPSAttributeUseProc FUseProc = nullptr;
    tbtString FTypeName;
    uint32_t FTypeNameHash = 0;
  };
  std::vector<std::unique_ptr<TPSAttributeType>> FAttributeTypes;
  std::vector<std::unique_ptr<TProcRec>> FRegProcs;
  std::vector<std::unique_ptr<TSpecialProc>> FSpecialProcList;

  // --- operators and assignment (the instructions hand their decoded operands here)
  // Each records its error (exceptions included) and returns false; for host code.
  bool SetVariantValue(void* dest, const void* src, TPSTypeRec* desttype, TPSTypeRec* srctype);
  bool DoCalc(void* left, const void* right, TPSTypeRec* leftType, TPSTypeRec* rightType, uint8_t CalcType);
  bool DoBooleanCalc(const void* left, const void* right, void* into, TPSTypeRec* leftType, TPSTypeRec* rightType,
                     TPSTypeRec* intoType, uint8_t Cmd);
  bool DoMinus(void* p, TPSTypeRec* aType);
  bool DoBooleanNot(void* p, TPSTypeRec* aType);
  bool DoIntegerNot(void* p, TPSTypeRec* aType);
  // The same operations for the instruction loop: they record nothing and raise instead
  // (EPSRunError for a refusal with its code, or whatever failed underneath).
  void Assign(void* dest, const void* src, TPSTypeRec* desttype, TPSTypeRec* srctype);
  void Calc(void* left, const void* right, TPSTypeRec* leftType, TPSTypeRec* rightType, uint8_t CalcType);
  void Compare(const void* left, const void* right, void* into, TPSTypeRec* leftType, TPSTypeRec* rightType,
               TPSTypeRec* intoType, uint8_t Cmd);
  enum class TPSUnaryOp : uint8_t { Minus, BoolNot, IntNot };
  void Unary(void* p, TPSTypeRec* aType, TPSUnaryOp op);
  // Runs f; an exception it raises is recorded (ExceptionToError) and the result is false.
  template <typename F>
  bool Guarded(F&& f) {
    try {
      f();
      return true;
    } catch (...) {
      ExceptionToError(std::current_exception());
      return false;
    }
  }

  // --- run control
  // Runs the main procedure from the start (isLoaded) or resumes (isPaused); true when the
  // run ended without a recorded error.
  bool RunScript();
  void Pause();
  bool ReadData(void* Dest, uint32_t Len);
  bool ReadLong(uint32_t& value);
  // Decodes one instruction operand at the current position (see the executor loop).
  bool ReadVariable(TPSResultData& dest, bool UsePointer);
  void AddResource(TPSResourceFreeProc FreeProc, void* P);
  void DeleteResource(void* P);
  void* FindProcResource(TPSResourceFreeProc FreeProc) const;
  void* FindProcResource2(TPSResourceFreeProc FreeProc, uint32_t& StartAt) const;
  bool IsValidResource(TPSResourceFreeProc FreeProc, void* P) const;

  // --- try handlers and host-started calls
  // Calls procedure ProcNo; Params holds heap values, the last parameter first, then the
  // result holder when the procedure has a result.
  bool RunProc(const std::vector<TPSVariant*>& Params, uint32_t ProcNo);
  // The same with Variants (first parameter first); raise std::runtime_error on misuse and
  // the pending run-time error (RaiseCurrentException) when the call fails.
  void RunProcP(const std::vector<PSVariant>& Params, PSVariant& Result, uint32_t ProcNo);
  void RunProcPVar(std::vector<PSVariant>& Params, PSVariant& Result, uint32_t ProcNo);
  void RunProcPN(const std::vector<PSVariant>& Params, PSVariant& Result, std::string_view ProcName);
  // A host-callable function that runs a script procedure (see uPSRuntimeBridge.h); an
  // empty function when ProcName names no procedure.
  template <typename Sig>
  std::function<Sig> GetProcAsMethod(uint32_t ProcNo);
  template <typename Sig>
  std::function<Sig> GetProcAsMethodN(std::string_view ProcName);

  std::vector<std::unique_ptr<TPSExceptionHandler>> FExceptionStack;
  std::vector<std::pair<TPSResourceFreeProc, void*>> FResources;

  // --- the translated loop (fastpath.h): translated code of the loaded module, made on first
  // run and dropped by Clear. FTypedHandlers off: every instruction goes through its general
  // routine in RunLoop (the definition, for comparing).
  bool FTypedHandlers = psfast::TypedHandlersByDefault();
  std::shared_ptr<psfast::Runner> FTranslated;

  // --- host function bridge (templates in uPSRuntimeBridge.h)
  // Registers a native C++ function (or an object's member function) under Name; nothing is
  // registered (null result) for a convention outside cdRegister..cdSafeCall.
  template <typename F>
  TProcRec* RegisterNativeFunction(F Entry, std::string_view Name, TPSCallingConvention cc = cdRegister);
  template <typename C, typename F>
  TProcRec* RegisterNativeMethod(C* Self, F Entry, TPSCallingConvention cc, std::string_view Name);
  // Registers a thunk with the convention's handler; keeps one copy of each distinct entry.
  TProcRec* RegisterNativeEntry(const TPSNativeEntry& Entry, void* Self, TPSCallingConvention cc, std::string_view Name);
  // The registered entry equal to Code, null when Code is not one (host-method values).
  const TPSNativeEntry* FindNativeEntry(const void* Code) const;

  // --- the per-instruction hook
  // Whether RunLine runs before instructions: an FOnRunLine callback installs it for a run; a
  // subclass that overrides RunLine installs it (SetRunLineHook) only while it needs it, so a
  // run with no hook pays nothing per instruction (not even a virtual call).
  bool RunLineHookInstalled() const { return FRunLineHook || FOnRunLine; }

  // Executes the one instruction at the current position by its general routine, as the loop
  // does, and releases its constant temporaries; true when the run goes on with no error
  // waiting to unwind (the translated loop's way to run what it has no typed handler for).
  bool StepInPlace(TPSStatus entryStatus);
  // The same for a Cm_C of the host procedure proc whose bytes have been read: the call, then
  // the count towards the poll.
  bool CallHostInPlace(TPSExternalProcRec* proc);

 protected:
  void SetRunLineHook(bool on) { FRunLineHook = on; }
  // Called when RunScript starts or resumes a run, before the first instruction: a subclass
  // decides there whether it needs the per-instruction hook.
  virtual void BeforeRun() {}
  // Registers the built-in run-time procedures; called on creation and by ClearFunctionList.
  void RegisterStandardProcs();
  // Hands a recorded error to the innermost try handler that can take it; false when none
  // did (the executor then pauses).
  bool UnwindToHandler();

 private:
  class Loader;
  friend class Loader;
  void ReleaseRegProcs();

  std::unique_ptr<TPSTypeRec> FReturnAddressType;
  std::unique_ptr<TPSTypeRec> FVariantType;
  std::unique_ptr<TPSTypeRec_Array> FVariantArrayType;

  // The executor side of the loop, calls and try handlers.
  void RunLoop(TPSStatus entryStatus);
  void CallProc(TPSProcRec* proc);
  bool CallHost(TPSExternalProcRec* proc);
  void EnterProc(TPSInternalProcRec* proc, uint32_t position);
  void PopTo(uint32_t count);
  void PopTempsTo(uint32_t count);
  void CallHostMethod(void* Self, const void* Code, const tbtString& ParamInfo);
  void* ResolveAddress(uint32_t address, TPSResultData& d);
  // Records the error of a pointer that cannot be followed (stale: erCustomError).
  void PointerError(TPSError e);
  // The anchor of an operand's memory, made on first use for a stack item; null when untracked.
  PSAnchor* OriginOf(const TPSResultData& d);
  bool ReadConstant(TPSResultData& dest, uint32_t typeNo);
  bool ReadElement(TPSResultData& dest, uint8_t kind, uint32_t base, bool UsePointer);
  void DoReturn(TPSStatus entryStatus);
  void DoPushExceptionHandler();
  void DoPopExceptionHandler();
  void DiscardHandlers();
  void KeepPendingError(TPSExceptionHandler& h);
  void TakeBackPendingError(TPSExceptionHandler& h);
  void ReleaseResources();
  TPSTypeRec* PointerType();

  std::vector<std::unique_ptr<TPSNativeEntry>> FNativeEntries;
  std::unique_ptr<TPSTypeRec> FOwnPointerType;
  uint32_t FRunDepth = 0;  // nested runs started by RunProc
  bool FRunLineHook = false;
  // While an instruction executes, a recorded error waits for the instruction to end (one
  // place unwinds to the try handlers); a second error of the same instruction is dropped.
  bool FInInstruction = false;
  bool FUnwindPending = false;
  // Hands the pending error to the try handlers, or pauses the run when none takes it.
  void UnwindError();
  // Executes the instruction at the current position (the loop's body).
  void Step(TPSStatus entryStatus, uint32_t temps, TPSResultData& a, TPSResultData& b, TPSResultData& c);
  // Reads the operand of an instruction field (fdSrc .. fdPtrVar) as the instruction table
  // describes it: following pointers or not, refusing a constant, wanting a pointer variable.
  bool ReadOperand(TPSField field, TPSResultData& dest);
  TPSByteReader CodeReader() const;
  // Counts jumps, calls and try statements towards the host's poll.
  void CountTowardsPoll();
  uint32_t FUntilPoll = 0;
  // The time-bound poll after a host call (FPollTimeMs), and the time of its last check.
  void PollAfterHostCall();
  uint64_t FLastTimePollMs = 0;
};
