#include <gtest/gtest.h>

#include "uPSRuntime.h"

namespace {

// The texts of errors no test run makes happen (the others are checked where a module or a
// script makes them happen), and the rules for the parameter: cut at the first control
// character, ignored by codes whose text has no place for it, unknown codes.
TEST(Errors, Texts) {
  const struct {
    int code;
    const char* param;
    const char* text;
  } cases[] = {
      {ErNoError, "", "No Error"},
      {erCannotImport, "ABC\x1F" "DEF", "Cannot Import ABC"},
      {erCannotImport, "\xE9t\xE9", "Cannot Import \xE9t\xE9"},  // 8-bit letters are not control characters
      {ErInternalError, "", "Internal error"},
      {ErTypeMismatch, "ignored", "Type Mismatch"},
      {erVersionError, "", "Version error"},
      {ErMathError, "", "Math error"},
      {erCouldNotCallProc, "P", "Could not call proc (P)"},
      {erNullVariantError, "", "Null variant error"},
      {25, "", "Unknown error"},
      {200, "", "Unknown error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PSErrorToString(static_cast<TPSError>(c.code), c.param), c.text) << c.code;
    EXPECT_EQ(TIFErrorToString(static_cast<TPSError>(c.code), c.param), c.text) << c.code;
  }
}

struct Recorded {
  int calls = 0;
  TPSError code = ErNoError;
  tbtString param;
  uint32_t proc = 0, pos = 0;
};

// A loaded, running executor with two procedures, the second one current at position 17.
struct RunningExec : TPSExec {
  explicit RunningExec(Recorded& r) {
    FProcs.push_back(std::make_unique<TPSInternalProcRec>(this));
    FProcs.push_back(std::make_unique<TPSInternalProcRec>(this));
    FCurrProc = static_cast<TPSInternalProcRec*>(FProcs[1].get());
    FCurrentPosition = 17;
    FStatus = isRunning;
    FOnException = [&r](TPSExec*, TPSError code, const tbtString& param, std::exception_ptr, uint32_t proc,
                        uint32_t pos) {
      ++r.calls;
      r.code = code;
      r.param = param;
      r.proc = proc;
      r.pos = pos;
    };
  }
};

TEST(Errors, RecordingPausesAndCallsBack) {
  Recorded r;
  RunningExec x(r);
  x.CMD_Err2(erCouldNotCallProc, "P");
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.code, erCouldNotCallProc);
  EXPECT_EQ(r.proc, 1u);
  EXPECT_EQ(r.pos, 17u);
  EXPECT_EQ(x.ExEx, erCouldNotCallProc);
  EXPECT_EQ(x.ExParam, "P");
  EXPECT_EQ(x.ExProc, 1u);
  EXPECT_EQ(x.ExPos, 17u);
  EXPECT_EQ(x.FStatus, isPaused);
  EXPECT_EQ(x.LastEx(), erCouldNotCallProc);
  EXPECT_EQ(x.LastExParam(), "P");
  EXPECT_EQ(x.LastExProc(), 1u);
  EXPECT_EQ(x.LastExPos(), 17u);

  // Resetting the record does not pause.
  x.FStatus = isRunning;
  x.ExceptionProc(InvalidVal, InvalidVal, ErNoError, "", nullptr);
  EXPECT_EQ(x.FStatus, isRunning);
  EXPECT_EQ(x.ExEx, ErNoError);
  EXPECT_NO_THROW(x.RaiseCurrentException());

  // While nothing is loaded an error leaves the status alone.
  TPSExec idle;
  idle.CMD_Err(erInvalidType);
  EXPECT_EQ(idle.FStatus, isNotLoaded);
  EXPECT_EQ(idle.ExProc, InvalidVal);
}

TEST(Errors, HostExceptionsBecomeErrors) {
  struct NotAnException {};
  const struct {
    std::exception_ptr e;
    TPSError code;
    const char* param;
    bool keepsObject;
  } cases[] = {
      {std::make_exception_ptr(EPSDivByZero()), ErDivideByZero, "Division by zero", true},
      {std::make_exception_ptr(EPSMathError("Invalid floating point operation")), ErMathError,
       "Invalid floating point operation", true},
      {std::make_exception_ptr(std::runtime_error("caf\xC3\xA9 \xE2\x82\xAC")), erException, "caf\xC3\xA9 \xE2\x82\xAC", true},
      {std::make_exception_ptr(EPSTypeMismatch()), erException, "Type Mismatch", true},
      {std::make_exception_ptr(NotAnException()), erException, "", true},
  };
  for (const auto& c : cases) {
    Recorded r;
    RunningExec x(r);
    x.ExceptionToError(c.e);
    EXPECT_EQ(x.ExEx, c.code);
    EXPECT_EQ(x.ExParam, c.param);
    EXPECT_EQ(x.ExProc, 1u);
    EXPECT_EQ(x.ExPos, 17u);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(x.ExObject, c.e);
    // Raising the pending error throws that same object again.
    std::exception_ptr raised;
    try {
      x.RaiseCurrentException();
    } catch (...) {
      raised = std::current_exception();
    }
    EXPECT_EQ(raised, c.e);
    EXPECT_EQ(x.ExObject, nullptr);
  }
}

TEST(Errors, EngineExceptionIsPlacedWhereItSays) {
  Recorded r;
  RunningExec x(r);
  x.ExceptionToError(std::make_exception_ptr(EPSException("script says no", &x, 2, 17)));
  EXPECT_EQ(r.calls, 0);  // placed directly, without the callback
  EXPECT_EQ(x.ExEx, erCustomError);
  EXPECT_EQ(x.ExParam, "script says no");
  EXPECT_EQ(x.ExProc, 2u);
  EXPECT_EQ(x.ExPos, 17u);
  EXPECT_EQ(x.ExObject, nullptr);
  EXPECT_EQ(x.FStatus, isPaused);
}

TEST(Errors, RaiseWithoutObjectMakesEngineException) {
  Recorded r;
  RunningExec x(r);
  x.CMD_Err(ErOutOfRange);
  try {
    x.RaiseCurrentException();
    FAIL() << "nothing raised";
  } catch (const EPSException& e) {
    EXPECT_STREQ(e.what(), "Out Of Range");
    EXPECT_EQ(e.ProcNo(), 1u);
    EXPECT_EQ(e.ProcPos(), 17u);
    EXPECT_EQ(e.Exec(), &x);
  }
}

}  // namespace
