// The shipped examples that play a folder, run by drift on a folder holding a file that is
// not really an mp3: they skip it, say which, and play the rest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio_fixture.h"
#include "run_drift.h"

namespace {

TEST(Examples, PlayingExamplesSkipAFileThatCannotBePlayed) {
  setenv("MELODRIFT_AUDIO_SINK", "fakesink sync=true", 0);
  TempDir dir;
  ASSERT_TRUE(MakeMp3(dir.path() + "/good song.mp3", 0.3));
  const std::string fake = dir.Write("fake.mp3", "not audio\n");
  const std::string skipped = "Cannot play '" + fake + "': Could not determine type of stream.";
  struct Case {
    const char* script;
    std::string input, line;
  } cases[] = {
      {"shuffle_folder.drift", dir.path() + "\n", "Shuffle: 1 file(s) skipped. " + skipped},
      {"play_matching.drift", "mp3\n" + dir.path() + "\n", skipped},
  };
  for (const Case& c : cases) {
    const DriftResult r = RunDrift({"run", std::string(MELODRIFT_TEST_DATA "/../examples/") + c.script}, c.input);
    EXPECT_EQ(r.out, "Compiling\nCompiled successfully\n" + c.line + "\nSuccessfully executed\n") << c.script;
    EXPECT_EQ(r.status, 0) << c.script << r.err;
  }
}

}  // namespace
