// Playback through GStreamer on generated mp3 files, with the audio sink of the test
// environment (fakesink sync=true: real time, no sound card).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

#include "FakeHostUI.h"
#include "GstPlayer.h"
#include "HostLibrary.h"
#include "ShellState.h"
#include "audio_fixture.h"
#include "run_drift.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MELODRIFT_AUDIO_SINK", "fakesink sync=true", 0);
    arret = false;
    SetMediaPlayer(&player);
  }
  void TearDown() override {
    SetMediaPlayer(nullptr);
    arret = false;
  }
  std::string Mp3(const std::string& name, double seconds) {
    const std::string path = dir.path() + "/" + name;
    EXPECT_TRUE(MakeMp3(path, seconds));
    return path;
  }
  TempDir dir;
  TGstPlayer player;
};

TEST_F(PlayerTest, PlaysToTheEndThenReturnsWithinAPoll) {
  const std::string path = Mp3("tone one.mp3", 1.0);
  FakeHostUI ui;
  const auto start = Clock::now();
  hostlib::play(codepage::Utf8ToUtf16(path));
  const double took = SecondsSince(start);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 2.5);
  EXPECT_GE(ui.pumps, 2);  // events pumped while waiting
  EXPECT_TRUE(player.Stopped());
}

TEST_F(PlayerTest, StopRequestEndsPlaybackAtTheNextPoll) {
  const std::string path = Mp3("l'été.mp3", 5.0);
  FakeHostUI ui;
  ui.onPump = [](int pumps) {
    if (pumps == 2) RequestStop();
  };
  const auto start = Clock::now();
  hostlib::play(codepage::Utf8ToUtf16(path));
  EXPECT_LT(SecondsSince(start), 2.0);
  EXPECT_TRUE(arret);
  EXPECT_TRUE(player.Stopped());
  // With the stop flag set, play returns at once without opening anything.
  const auto again = Clock::now();
  hostlib::play(u"/no/such/file.mp3");
  EXPECT_LT(SecondsSince(again), 0.1);
}

TEST_F(PlayerTest, FilesThatCannotBePlayedRaiseGStreamersMessageNamingThem) {
  const std::string text = dir.Write("notes.mp3", std::string(4096, 'x'));
  for (const std::string& bad : {dir.path() + "/missing.mp3", text, std::string()}) {
    try {
      hostlib::play(codepage::Utf8ToUtf16(bad));
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what(), named = "Cannot play '" + bad + "': ";
      EXPECT_EQ(what.compare(0, named.size(), named), 0) << what;
      EXPECT_GT(what.size(), named.size()) << what;  // and the media system's reason
    }
  }
  // The player still works after failures.
  const std::string good = Mp3("ok.mp3", 0.3);
  FakeHostUI ui;
  EXPECT_NO_THROW(hostlib::play(codepage::Utf8ToUtf16(good)));
}

TEST(PlayerSink, AWrongSinkDescriptionIsReported) {
  TempDir dir;
  const std::string path = dir.path() + "/a.mp3";
  ASSERT_TRUE(MakeMp3(path, 0.2));
  const char* old = std::getenv("MELODRIFT_AUDIO_SINK");
  const std::string saved = old ? old : "";
  setenv("MELODRIFT_AUDIO_SINK", "nosuchsink", 1);
  TGstPlayer player;
  EXPECT_THROW(player.Open(codepage::Utf8ToUtf16(path)), std::runtime_error);
  setenv("MELODRIFT_AUDIO_SINK", ("wavenc ! filesink location=" + dir.path() + "/out.wav").c_str(), 1);
  player.Open(codepage::Utf8ToUtf16(path));
  while (!player.Stopped()) usleep(50000);
  EXPECT_GT(ReadFileBytes(dir.path() + "/out.wav").size(), 1000u);
  if (old) setenv("MELODRIFT_AUDIO_SINK", saved.c_str(), 1);
  else unsetenv("MELODRIFT_AUDIO_SINK");
}

}  // namespace
