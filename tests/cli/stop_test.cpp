// Ctrl+C is drift's STOP button: it must end a run in every state, also a loop whose every
// turn spends long in one host call (a search or replacement through a long text), which the
// counted poll alone reaches only after thousands of turns.
#include <gtest/gtest.h>

#include "run_drift.h"

namespace {

TEST(DriftStop, CtrlCStopsALoopOfLongHostCalls) {
  TempDir dir;
  for (const char* call : {"Pos('b', s)", "Length(AnsiReplaceStr(s, 'b', 'c'))", "Length(DupeString(s, 2))"}) {
    const std::string file = dir.Write("long.drift", std::string("program long;\nvar s: string; n: Integer;\nbegin\n"
                                                                 "  s := DupeString('a', 8000000);\n"
                                                                 "  showMessage('searching');\n"
                                                                 "  while true do n := n + ") +
                                                         call + ";\nend.\n");
    // Killed when it has not ended 5 s after Ctrl+C: far more than the half second promised.
    const DriftResult r = RunDrift({"run", file}, "", 300, false, 5000);
    EXPECT_EQ(r.out, "Compiling\nCompiled successfully\nsearching\nSuccessfully executed\n") << call;
    EXPECT_NE(r.status, -1) << call << ": killed, the stop was not seen";
  }
}

}  // namespace
