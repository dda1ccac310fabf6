// Run-time error texts, the error record and the conversion of exceptions into errors.
#include "codepage.h"
#include "uPSRuntime.h"
#include "runtime_internal.h"

// Maps an error code to its message. Only erCannotImport, erCouldNotCallProc, erException and
// erCustomError use Param. A code that no case names falls through to "Unknown error".
tbtString PSErrorToString(TPSError code, const tbtString& Param) {
  switch (code) {
    case ErNoError: return "No Error";
    case erCannotImport: {
      // Keeps Param only up to its first byte below 32, so "Foo\x01bar" yields "Cannot Import
      // Foo". The unsigned cast makes bytes 128 to 255 count as printable rather than negative.
      size_t end = 0;
      while (end < Param.size() && static_cast<unsigned char>(Param[end]) >= 32) ++end;
      return "Cannot Import " + Param.substr(0, end);
    }
    case erInvalidType: return "Invalid Type";
    case ErInternalError: return "Internal error";
    case erInvalidHeader: return "Invalid Header";
    case erInvalidOpcode: return "Invalid Opcode";
    case erInvalidOpcodeParameter: return "Invalid Opcode Parameter";
    case erNoMainProc: return "no Main Proc";
    case erOutOfGlobalVarsRange: return "Out of Global Vars range";
    case erOutOfProcRange: return "Out of Proc Range";
    case ErOutOfRange: return "Out Of Range";
    case erOutOfStackRange: return "Out Of Stack Range";
    case ErTypeMismatch: return "Type Mismatch";
    case erUnexpectedEof: return "Unexpected End Of File";
    case erVersionError: return "Version error";
    case ErDivideByZero: return "divide by Zero";
    case ErMathError: return "Math error";
    // With Param "X" this gives "Could not call proc (X)"; with no Param the parentheses are left
    // out.
    case erCouldNotCallProc: return Param.empty() ? "Could not call proc" : "Could not call proc (" + Param + ")";
    case erOutofRecordRange: return "Out of Record Fields Range";
    case erOutOfMemory: return "Out Of Memory";
    case erException: return "Exception: " + Param;
    case erNullPointerException: return "Null Pointer Exception";
    case erNullVariantError: return "Null variant error";
    case erInterfaceNotSupported: return "Interface not supported";
    case erCustomError: return Param;
  }
  return "Unknown error";
}

// Searches FProcs from the end for the entry whose pointer equals FCurrProc. It gives InvalidVal
// when no procedure is current or the pointer is not in the list.
uint32_t TPSExec::CurrentProcNo() const {
  if (!FCurrProc) return InvalidVal;
  for (size_t i = FProcs.size(); i-- > 0;)
    if (FProcs[i].get() == FCurrProc) return static_cast<uint32_t>(i);
  return InvalidVal;
}

void TPSExec::CMD_Err3(TPSError EC, const tbtString& Param, std::exception_ptr ExObject) {
  // One error per instruction: what fails after its first error is a consequence of it.
  if (FUnwindPending) return;
  // Procedure and position are captured once, so the host callback and the error record both get
  // the place where the error arose.
  const uint32_t proc = CurrentProcNo();
  const uint32_t pos = FCurrentPosition;
  // The host hook sees the error before ExceptionProc records it and possibly unwinds.
  if (FOnException) FOnException(this, EC, Param, ExObject, proc, pos);
  ExceptionProc(proc, pos, EC, Param, std::move(ExObject));
}

// Overwrites the whole error record. With ErNoError it only clears the record (RunScript does this
// before a run), without counting or unwinding.
void TPSExec::ExceptionProc(uint32_t proc, uint32_t Position, TPSError Ex, const tbtString& s,
                            std::exception_ptr NewObject) {
  ExProc = proc;
  ExPos = Position;
  ExEx = Ex;
  ExParam = s;
  ExObject = std::move(NewObject);  // the previous object is released here
  if (Ex == ErNoError) return;
  // The count only grows, so CallHost can tell whether a host call recorded an error of its own by
  // comparing the count before and after.
  ++FErrorCount;
  // Inside an instruction the loop unwinds once the instruction has ended.
  if (FInInstruction) FUnwindPending = true;
  else UnwindError();
}

void TPSExec::UnwindError() {
  FUnwindPending = false;
  if (ExEx == ErNoError) return;
  // When no try handler takes the error, a running or loaded script stops as paused; isNotLoaded
  // is left unchanged.
  if (!UnwindToHandler() && FStatus != isNotLoaded) FStatus = isPaused;
}


// Rethrows the exception to dispatch on its type. The catch clauses are tried in order, so the
// specific kinds must stay above std::exception and the catch-all.
void TPSExec::ExceptionToError(std::exception_ptr e) {
  // Messages of host exceptions are UTF-8; the error record holds 8-bit engine text.
  auto text = [](const char* m) { return codepage::Utf16ToAnsi(codepage::Utf8ToUtf16(m)); };
  try {
    std::rethrow_exception(e);
  } catch (const EPSException& x) {
    // An EPSException carries its own procedure and position and no exception object. It is
    // skipped when this instruction already has an error pending.
    if (!FUnwindPending) ExceptionProc(x.FProcNo, x.FProcPos, erCustomError, x.what(), nullptr);
  } catch (const EPSRunError& x) {
    CMD_Err2(x.Code, x.Param);
  } catch (const EPSStackOverflow&) {
    // Endless recursion or pushing: the value stack reached its bound.
    CMD_Err(erOutOfStackRange);
  } catch (const EPSDivByZero& x) {
    // Passing e keeps the original exception, so RaiseCurrentException can rethrow that object
    // itself.
    CMD_Err3(ErDivideByZero, text(x.what()), e);
  } catch (const EPSMathError& x) {
    CMD_Err3(ErMathError, text(x.what()), e);
  } catch (const EPSStaleReference& x) {
    CMD_Err3(erCustomError, x.what(), e);
  } catch (const std::bad_alloc&) {
    CMD_Err3(erOutOfMemory, tbtString(), e);
  } catch (const std::length_error&) {
    // A string or array beyond the largest size a value may have.
    CMD_Err3(erOutOfMemory, tbtString(), e);
  } catch (const std::exception& x) {
    CMD_Err3(erException, text(x.what()), e);
  } catch (...) {
    CMD_Err3(erException, tbtString(), e);
  }
}

// Rethrows the stored host exception, moving it out of the record. Without one, it throws an
// EPSException built from the code, e.g. ErDivideByZero gives "divide by Zero".
void TPSExec::RaiseCurrentException() {
  if (ExEx == ErNoError) return;
  if (ExObject) {
    std::exception_ptr o = std::move(ExObject);
    ExObject = nullptr;
    std::rethrow_exception(o);
  }
  throw EPSException(PSErrorToString(ExEx, ExParam), this, ExProc, ExPos);
}

// ---------------------------------------------------------------------------------------
// Currency and integers

int64_t PSIntToCurrency(int64_t v) {
  // Largest magnitude whose product with 10000 fits in int64: 922337203685477 × 10000 =
  // 9223372036854770000, while one more would overflow.
  constexpr int64_t limit = INT64_MAX / 10000;
  if (v > limit || v < -limit) throw EPSMathError("Currency overflow");
  return v * 10000;
}

int PSCompareCurrencyInt(int64_t scaled, int64_t v) {
  // The 128-bit product cannot overflow even for v = INT64_MAX. For example, scaled 25000 against
  // v 2 compares 25000 with 20000 and gives 1.
  const __int128 a = scaled, b = static_cast<__int128>(v) * 10000;
  return a < b ? -1 : a > b ? 1 : 0;
}
