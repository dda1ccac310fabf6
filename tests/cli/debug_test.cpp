// drift debug: sessions driven through standard input, as a user would type them.
#include <gtest/gtest.h>

#include "run_drift.h"

namespace {

const char* const kScript =
    "program Tally;\n"                                          // 1
    "var\n"                                                     // 2
    "  total: Integer;\n"                                       // 3
    "\n"                                                        // 4
    "function Twice(n: Integer): Integer;\n"                    // 5
    "begin\n"                                                   // 6
    "  Result := n * 2;\n"                                      // 7
    "end;\n"                                                    // 8
    "\n"                                                        // 9
    "procedure Add(step: Integer; const tag: string);\n"        // 10
    "var\n"                                                     // 11
    "  before: Integer;\n"                                      // 12
    "begin\n"                                                   // 13
    "  before := total;\n"                                      // 14
    "  total := total + Twice(step);\n"                         // 15
    "  showMessage(tag + ' ' + IntToStr(before) + ' -> ' + IntToStr(total));\n"  // 16
    "end;\n"                                                    // 17
    "\n"                                                        // 18
    "begin\n"                                                   // 19
    "  total := 1;\n"                                           // 20
    "  Add(3, 'first');\n"                                      // 21
    "  Add(4, 'second');\n"                                     // 22
    "  showMessage('done');\n"                                  // 23
    "end.\n";                                                   // 24

TEST(DriftDebugCommand, StopsInAProcedureStepsOverACallAndContinuesToTheEnd) {
  TempDir dir;
  const std::string file = dir.Write("tally.drift", kScript);
  // Line 13 holds no statement: the breakpoint goes to the first one after it. The second
  // `break 13` removes it, so `continue` runs to the end.
  const DriftResult r = RunDrift({"debug", file},
                                 "break 13\nrun\nnext\nprint before\nprint Total\nbt\nnext\n"
                                 "break 13\ncontinue\n");
  // Trace: break 13 is placed at 14:3, and run stops there. next goes to 15:3. print Total matches
  // total though the case differs, and shows the declared spelling. next runs Twice(3) without
  // stopping and lands on 16:3. The second break 13 removes the breakpoint, so continue prints all
  // three messages (1 + 2*3 = 7, then 7 + 2*4 = 15).
  EXPECT_EQ(r.out,
            "Compiling\n"
            "Compiled successfully\n"
            "Breakpoint at " + file + ":14:3: before := total;\n" +
            file + ":14:3: before := total;\n" +
            file + ":15:3: total := total + Twice(step);\n"
            "before = 1\n"
            "total = 1\n"
            "#0 Add(step: 3; tag: 'first')\n"
            "#1 main block\n" +
            file + ":16:3: showMessage(tag + ' ' + IntToStr(before) + ' -> ' + IntToStr(total));\n"
            "Breakpoint removed at " + file + ":14:3: before := total;\n"
            "first 1 -> 7\n"
            "second 7 -> 15\n"
            "done\n"
            "Successfully executed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(DriftDebugCommand, StepsIntoCallsAndShowsTheCallStackAndResult) {
  TempDir dir;
  const std::string file = dir.Write("tally.drift", kScript);
  // step before run starts the script at its first statement.
  const DriftResult r = RunDrift({"debug", file}, "break 15\nstep\ncontinue\nstep\nprint n\nbt\nstep\nprint result\n"
                                                  "quit\n");
  // Trace: the first step starts the script at 20:3, and continue stops at the breakpoint 15:3.
  // step enters Twice at 7:3, where n = 3 and bt shows three frames. The next step stops on end;
  // at 8:1, where print result shows Result = 6. quit then ends the session with status 0 and no
  // further messages.
  EXPECT_EQ(r.out,
            "Compiling\n"
            "Compiled successfully\n"
            "Breakpoint at " + file + ":15:3: total := total + Twice(step);\n" +
            file + ":20:3: total := 1;\n" +
            file + ":15:3: total := total + Twice(step);\n" +
            file + ":7:3: Result := n * 2;\n"
            "n = 3\n"
            "#0 Twice(n: 3)\n"
            "#1 Add(step: 3; tag: 'first')\n"
            "#2 main block\n" +
            file + ":8:1: end;\n"
            "Result = 6\n"
            "Successfully executed\n");  // quit is the STOP button: the rest never runs
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A value of millions of elements is shown cut after about a megabyte, at once.
TEST(DriftDebugCommand, AHugeArrayIsShownCut) {
  TempDir dir;
  const std::string file = dir.Write("big.drift",
                                     "var big: array of Integer;\n"
                                     "begin\n"
                                     "  SetLength(big, 3000000);\n"
                                     "  big[0] := 7;\n"
                                     "end.\n");
  // break 4 stops before big[0] := 7, and next runs that line so that the first element prints as
  // 7.
  const DriftResult r = RunDrift({"debug", file}, "break 4\nrun\nnext\nprint big\nquit\n");
  const size_t at = r.out.find("big = [7, 0, 0, ");
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 300);
  const size_t end = r.out.find('\n', at);
  ASSERT_NE(end, std::string::npos);
  // The line must end with ", ...]" rather than with the last of the 3000000 elements.
  EXPECT_EQ(r.out.substr(end - 6, 6), ", ...]");
  // 2 << 20 is 2,097,152 bytes, so the shown line stays under twice the megabyte the cut aims at.
  EXPECT_LT(end - at, size_t{2} << 20);
  EXPECT_EQ(r.status, 0);
}

// Each bad command only prints its reason on standard error. The continue appended by the loop
// still runs the whole script, and the status stays 0.
TEST(DriftDebugCommand, BadCommandsSayWhyAndTheSessionGoesOn) {
  TempDir dir;
  const std::string file = dir.Write("tally.drift", kScript);
  struct Case {
    std::string command;
    std::string err;
  } cases[] = {
      {"print total", "drift debug: the script is not running yet (run, step or next start it)\n"},
      {"break 25", "drift debug: no statement at or after line 25\n"},
      {"break", "drift debug: break needs a line number (break LINE)\n"},
      {"break ten", "drift debug: break needs a line number (break LINE)\n"},
      {"jump 3", "drift debug: unknown command 'jump' (break LINE, run, step, next, continue, print NAME, bt, "
                 "quit)\n"},
      {"step\nprint missing", "drift debug: no variable 'missing' here (a global, or a parameter or local of the "
                              "current procedure)\n"},
      {"step\nprint", "drift debug: print needs one variable name (print NAME)\n"},
      {"step\nrun", "drift debug: the script is already running (continue, step or next go on)\n"},
  };
  for (const auto& c : cases) {
    // In cases that begin with step, the script is already running when the bad command arrives.
    const DriftResult r = RunDrift({"debug", file}, c.command + "\ncontinue\n");
    EXPECT_EQ(r.err, c.err) << c.command;
    // A search rather than equality, because the lines printed before these differ from case to
    // case.
    EXPECT_NE(r.out.find("first 1 -> 7\nsecond 7 -> 15\ndone\nSuccessfully executed\n"), std::string::npos)
        << c.command << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << c.command;
  }
}

TEST(DriftDebugCommand, ScriptInputAndEndOfInput) {
  TempDir dir;
  const std::string file = dir.Write(
      "ask.drift", "var name: string;\nbegin\n  name := inputBox('Hello', 'Your name?', 'nobody');\n"
                   "  showMessage('hi ' + name);\n  showMessage('bye');\nend.\n");
  // inputBox takes the next line of input; the end of input quits, stopping the script.
  const DriftResult r = RunDrift({"debug", file}, "break 4\nrun\nAda\nprint name\n");
  EXPECT_EQ(r.out, "Compiling\nCompiled successfully\nBreakpoint at " + file + ":4:3: showMessage('hi ' + name);\n" +
                       file + ":4:3: showMessage('hi ' + name);\nname = 'Ada'\nSuccessfully executed\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Without a run command nothing runs.
  EXPECT_EQ(RunDrift({"debug", file}, "break 4\n").out,
            "Compiling\nCompiled successfully\nBreakpoint at " + file + ":4:3: showMessage('hi ' + name);\n");
}

TEST(DriftDebugCommand, CtrlCStopsARunningScript) {
  TempDir dir;
  const std::string file =
      dir.Write("spin.drift", "var n: Integer;\nbegin\n  showMessage('spinning');\n  while true do n := n + 1;\nend.\n");
  // The loop never ends by itself. Only the interrupt ends it, and the output still closes with
  // Successfully executed.
  const DriftResult r = RunDrift({"debug", file}, "run\n", 1000);
  EXPECT_EQ(r.out, "Compiling\nCompiled successfully\nspinning\nSuccessfully executed\n");
  EXPECT_EQ(r.status, 130) << r.err;  // as drift run: ended by SIGINT
}

// Compile errors and errors at run time exit 1. Missing or unreadable files and a missing file
// argument exit 2.
TEST(DriftDebugCommand, ErrorsEndTheSessionAsDriftRunDoes) {
  TempDir dir;
  const std::string broken = dir.Write("broken.drift", "begin\n  x := 1;\nend.\n");
  const DriftResult c = RunDrift({"debug", broken}, "run\n");
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("Compiling failed\n"), std::string::npos) << c.out;
  const std::string failing = dir.Write("fail.drift", "var a: array of Integer;\nbegin\n  a[2] := 1;\nend.\n");
  const DriftResult f = RunDrift({"debug", failing}, "run\n");
  EXPECT_EQ(f.status, 1);
  // Writing a[2] in an array that was never sized is reported on standard error as file:row:column
  // followed by the message.
  EXPECT_NE(f.err.find(failing + ":3:3: Out Of Range!"), std::string::npos) << f.err;
  EXPECT_EQ(RunDrift({"debug"}).status, 2);
  EXPECT_EQ(RunDrift({"debug", dir.path() + "/missing.drift"}).status, 2);
}

}  // namespace
