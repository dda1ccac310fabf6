// drift run: what it does with bad arguments and files it cannot read.
#include <gtest/gtest.h>

#include "run_drift.h"

namespace {

TEST(DriftRunCommand, RefusesBadArgumentsAndUnreadableFiles) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string errPart;
  } cases[] = {
      {{"run"}, "usage: drift run FILE"},
      {{"run", "a.drift", "b.drift"}, "usage: drift run FILE"},
      {{"run", dir.path() + "/missing.drift"}, "missing.drift"},
      {{"run", dir.path()}, dir.path()},
  };
  for (const auto& c : cases) {
    const DriftResult r = RunDrift(c.args);
    EXPECT_EQ(r.status, 2) << c.args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
  }
}

}  // namespace

#include <chrono>

#include "audio_fixture.h"

namespace {

TEST(DriftRunCommand, CtrlCStopsPlaybackAndTheScript) {
  setenv("MELODRIFT_AUDIO_SINK", "fakesink sync=true", 0);
  TempDir dir;
  const std::string song = dir.path() + "/long song.mp3";
  ASSERT_TRUE(MakeMp3(song, 10.0));
  const std::string file = dir.Write("stop.drift", "program stop;\nbegin\n  showMessage('playing');\n  play('" + song +
                                                       "');\n  showMessage('not reached');\nend.\n");
  const auto start = std::chrono::steady_clock::now();
  const DriftResult r = RunDrift({"run", file}, "", 1000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.out, "Compiling\nCompiled successfully\nplaying\nSuccessfully executed\n");
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_LT(took, 6.0);  // far less than the song
}

}  // namespace

namespace {

TEST(DriftRunCommand, CtrlCStopsALoopThatNeverCallsTheHost) {
  TempDir dir;
  const std::string file =
      dir.Write("spin.drift", "program spin;\nvar n: Integer;\nbegin\n  showMessage('spinning');\n"
                              "  while true do n := n + 1;\nend.\n");
  const DriftResult r = RunDrift({"run", file}, "", 1000);
  EXPECT_EQ(r.out, "Compiling\nCompiled successfully\nspinning\nSuccessfully executed\n");
  EXPECT_EQ(r.status, 130) << r.err;
}

// A prompt waits on standard input left open, as on a terminal: Ctrl+C ends the prompt and
// the script there.
TEST(DriftRunCommand, CtrlCAtAPromptStopsTheScript) {
  TempDir dir;
  for (const std::string call : {"inputBox('Quiz', 'Your name?', 'nobody')", "getFolderPath"}) {
    SCOPED_TRACE(call);
    const std::string file = dir.Write("ask.drift", "program ask;\nvar s: string;\nbegin\n  showMessage('asking');\n  s := " +
                                                        call + ";\n  showMessage('not reached: ' + s);\nend.\n");
    const DriftResult r = RunDrift({"run", file}, "", 1000, true);
    EXPECT_EQ(r.out, "Compiling\nCompiled successfully\nasking\nSuccessfully executed\n");
    EXPECT_EQ(r.status, 130) << r.err;
  }
}

}  // namespace

namespace {

// While a file plays, drift shows it on one line of standard error when that is a terminal, and
// writes nothing more than before anywhere else.
TEST(DriftRunCommand, ShowsWhatPlaysOnATerminalOnly) {
  setenv("MELODRIFT_AUDIO_SINK", "fakesink sync=true", 0);
  TempDir dir;
  const std::string song = dir.path() + "/song.mp3";
  ASSERT_TRUE(MakeMp3(song, 2.5, "Chanson", "Quelqu'un"));
  const std::string file =
      dir.Write("one.drift", "begin\n  play('" + song + "');\n  showMessage('done');\nend.\n");
  const std::string lines = "Compiling\nCompiled successfully\ndone\nSuccessfully executed\n";

  const DriftResult piped = RunDrift({"run", file});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, lines);
  EXPECT_EQ(piped.err, "");

  const DriftResult terminal = RunDrift({"run", file}, "", 0, false, 0, true);
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(terminal.out, lines);
  // Each update goes back to the line's start and erases it; the last one leaves it empty.
  EXPECT_NE(terminal.err.find("\r\x1b[KChanson – Quelqu'un  0:00 / 0:02"), std::string::npos) << terminal.err;
  EXPECT_NE(terminal.err.find("\r\x1b[KChanson – Quelqu'un  0:01 / 0:02"), std::string::npos) << terminal.err;
  EXPECT_EQ(terminal.err.substr(terminal.err.size() - 4), "\r\x1b[K");
}

}  // namespace
