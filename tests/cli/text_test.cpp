// drift run with text beyond ASCII: file names that are UTF-8 or not, and script files it
// must refuse rather than run shortened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "audio_fixture.h"
#include "run_drift.h"

namespace {

// A name collected by listFiles names the same file when played, whether it is UTF-8 or not
// (a Latin-1 "café.mp3"), and shows readably; a non-Latin path written in the script plays.
TEST(DriftText, FileNamesOfAnyEncodingPlay) {
  setenv("MELODRIFT_AUDIO_SINK", "fakesink sync=true", 0);
  TempDir dir;
  const std::string music = dir.path() + "/musique";
  ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
  ASSERT_TRUE(MakeMp3(music + "/tone.mp3", 0.2));
  ASSERT_EQ(std::rename((music + "/tone.mp3").c_str(), (music + "/caf\xE9.mp3").c_str()), 0);
  ASSERT_TRUE(MakeMp3(music + "/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.mp3", 0.2));
  const std::string file = dir.Write(
      "names.drift",
      "program names;\n"
      "var i: Integer;\n"
      "begin\n"
      "  listFiles(false, false, true, '" + music + "', '*.mp3', false);\n"
      "  for i := 0 to getFilesCount - 1 do begin\n"
      "    play(getFile(i));\n"
      "    showMessage('played ' + Copy(getFile(i), " + std::to_string(music.size() + 2) + ", 99));\n"
      "  end;\n"
      "  play('" + music + "/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.mp3');\n"
      "  showMessage('\xC3\x89t\xC3\xA9 \xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC');\n"
      "end.\n");
  const DriftResult r = RunDrift({"run", file});
  // listFiles keeps the folder's order; compare the played names as a set.
  const std::string cafe = "played caf\xC3\xA9.mp3\n", japanese = "played \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.mp3\n";
  EXPECT_TRUE(r.out == "Compiling\nCompiled successfully\n" + cafe + japanese +
                           "\xC3\x89t\xC3\xA9 \xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC\nSuccessfully executed\n" ||
              r.out == "Compiling\nCompiled successfully\n" + japanese + cafe +
                           "\xC3\x89t\xC3\xA9 \xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC\nSuccessfully executed\n")
      << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(DriftText, ScriptsThatCannotBeReadFaithfullyAreRefused) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe.drift";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {dir.Write("nul.drift", std::string("begin\0 showMessage('hidden'); end.", 35)), "not a text file"},
      {dir.Write("utf16.drift", std::string("b\0e\0g\0i\0n\0", 10)), "a UTF-16 file needs a byte-order mark"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
  };
  for (const auto& c : cases) {
    const DriftResult r = RunDrift({"run", c.path});
    EXPECT_EQ(r.status, 2) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_NE(r.err.find("\"" + c.path + "\": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
}

}  // namespace
