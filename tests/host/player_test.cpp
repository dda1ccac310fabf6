// Playback through GStreamer on generated mp3 files, with the audio sink of the test
// environment (fakesink sync=true: real time, no sound card).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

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

// Waits (generously) until `done` answers true; false when it never did.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    usleep(50000);
  }
  return done();
}

TEST_F(PlayerTest, TagsLengthPausePositionSeekAndSkip) {
  const std::string path = dir.path() + "/tagged.mp3";
  ASSERT_TRUE(MakeMp3(path, 20.0, "Été indien", "Joe"));
  player.Open(codepage::Utf8ToUtf16(path));
  EXPECT_TRUE(WaitFor([&] { return !player.Tags().title.empty() && player.DurationMs() >= 0; }));
  EXPECT_EQ(player.Tags().title, u"Été indien");
  EXPECT_EQ(player.Tags().artist, u"Joe");
  EXPECT_NEAR(player.DurationMs(), 20000, 200);
  ASSERT_TRUE(WaitFor([&] { return player.PositionMs() >= 300; }));

  player.SetPaused(true);
  EXPECT_TRUE(player.Paused());
  const int64_t pausedAt = player.PositionMs();
  usleep(400000);
  EXPECT_NEAR(player.PositionMs(), pausedAt, 100);
  EXPECT_FALSE(player.Stopped());
  player.SetPaused(false);
  EXPECT_FALSE(player.Paused());
  EXPECT_TRUE(WaitFor([&] { return player.PositionMs() > pausedAt + 200; }));

  player.Seek(17000);
  EXPECT_TRUE(WaitFor([&] { return player.PositionMs() >= 16500; })) << player.PositionMs();
  player.Skip();
  EXPECT_TRUE(player.Stopped());
  EXPECT_EQ(player.PositionMs(), -1);
}

// Records what `play` tells; skips the file at the first wait.
class SkippingWatcher : public TPlaybackWatcher {
 public:
  SkippingWatcher() { AddPlaybackWatcher(this); }
  ~SkippingWatcher() override { RemovePlaybackWatcher(this); }
  void Started(TMediaPlayer&, const std::u16string& file) override { log.push_back("Started " + FakeHostUI::U8(file)); }
  void Playing(TMediaPlayer& player) override {
    log.push_back("Playing");
    player.Skip();
  }
  void Ended(TMediaPlayer&) override { log.push_back("Ended"); }
  std::vector<std::string> log;
};

TEST_F(PlayerTest, WatchersSeeTheFileAndSkipEndsPlayWithoutAStop) {
  const std::string path = Mp3("long.mp3", 20.0);
  FakeHostUI ui;
  SkippingWatcher watcher;
  const auto start = Clock::now();
  hostlib::play(codepage::Utf8ToUtf16(path));
  EXPECT_LT(SecondsSince(start), 10.0);  // watchdog: the file lasts 20 s
  EXPECT_EQ(watcher.log, std::vector<std::string>({"Started " + path, "Playing", "Ended"}));
  EXPECT_FALSE(arret);
  // A file that cannot be played is never started, so never ended either.
  EXPECT_THROW(hostlib::play(u"/no/such/file.mp3"), std::runtime_error);
  EXPECT_EQ(watcher.log.size(), 3u);
}

// Runs `rescue` on a thread of its own unless the test is done within `seconds`: what lets a
// test whose call hangs end anyway, and tell that it hung.
class Watchdog {
 public:
  Watchdog(int seconds, std::function<void()> rescue)
      : thread_([this, seconds, rescue = std::move(rescue)] {
          std::unique_lock lock(m_);
          if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
          fired = true;
          rescue();
        }) {}
  ~Watchdog() { Done(); }
  void Done() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired = false;  // read after Done

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A FIFO named like a song: opening it waits for a writer, so it must be refused up front.
TEST_F(PlayerTest, AFifoIsRefusedWithoutWaiting) {
  const std::string fifo = dir.path() + "/pipe.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FakeHostUI ui;
  // A reader that hangs is let go by a writer that comes and goes.
  Watchdog watchdog(5, [&] { close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); });
  std::string what;
  try {
    hostlib::play(codepage::Utf8ToUtf16(fifo));
  } catch (const std::runtime_error& e) {
    what = e.what();
  }
  watchdog.Done();
  EXPECT_FALSE(watchdog.fired);
  EXPECT_EQ(what, "Cannot play '" + fifo + "': Not a regular file");
}

// A file whose opening the system holds up (a write lease that another open must break, as a
// stalled network mount would): STOP ends the wait at once, and the open gives up in time.
class HeldOpenTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    song = Mp3("held.mp3", 1.0);
    std::signal(SIGIO, SIG_IGN);  // what the lease's holder is told when someone opens it
    fd = open(song.c_str(), O_WRONLY);
    if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) GTEST_SKIP() << "file leases are not available here";
  }
  void TearDown() override {
    Release();
    PlayerTest::TearDown();
  }
  void Release() {
    if (fd >= 0) close(fd);  // the open held up goes on
    fd = -1;
  }
  std::string song;
  int fd = -1;
};

TEST_F(HeldOpenTest, StopEndsTheWaitForAnOpeningFile) {
  FakeHostUI ui;
  ui.onPump = [](int pumps) {
    if (pumps == 5) RequestStop();
  };
  Watchdog watchdog(10, [this] { fcntl(fd, F_SETLEASE, F_UNLCK); });
  EXPECT_NO_THROW(hostlib::play(codepage::Utf8ToUtf16(song)));
  watchdog.Done();
  EXPECT_FALSE(watchdog.fired);
  EXPECT_TRUE(arret);
  EXPECT_TRUE(player.Stopped());
}

TEST_F(HeldOpenTest, AnOpenThatTakesTooLongFails) {
  TGstPlayer impatient(std::chrono::seconds(1));
  SetMediaPlayer(&impatient);
  FakeHostUI ui;
  Watchdog watchdog(10, [this] { fcntl(fd, F_SETLEASE, F_UNLCK); });
  std::string what;
  try {
    hostlib::play(codepage::Utf8ToUtf16(song));
  } catch (const std::runtime_error& e) {
    what = e.what();
  }
  watchdog.Done();
  EXPECT_FALSE(watchdog.fired);
  EXPECT_EQ(what, "Cannot play '" + song + "': The file did not open within 1 s");
  EXPECT_GE(ui.pumps, 2);  // the window was kept alive meanwhile
  SetMediaPlayer(&player);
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
