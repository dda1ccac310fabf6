// Scripts that play music from the window: generated mp3 files played in real time through
// GStreamer (fakesink sync=true), with STOP, a second "Exécuter" and closing the window pressed
// while the music plays, from the window's own event processing.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "GstPlayer.h"
#include "app_fixture.h"
#include "audio_fixture.h"
#include "run_drift.h"

namespace {

// The GStreamer player, recording which files it was asked to play.
class RecordingPlayer : public TGstPlayer {
 public:
  void Open(const std::u16string& file) override {
    opened.push_back(file);
    TGstPlayer::Open(file);
  }
  std::vector<std::u16string> opened;
};

class PlaybackTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    auto owned = std::make_unique<RecordingPlayer>();
    player = owned.get();
    form->ReplaceMediaPlayer(std::move(owned));
    form->show();
  }

  // A folder of `count` mp3 files of `seconds` each (a.mp3, b.mp3, ... and one in a subfolder),
  // their paths sorted.
  std::vector<std::u16string> MakeMusic(int count, double seconds) {
    std::vector<std::u16string> paths;
    std::filesystem::create_directory(music.path() + "/sub");
    for (int i = 0; i < count; ++i) {
      const std::string path =
          music.path() + (i == count - 1 ? "/sub/" : "/") + std::string(1, static_cast<char>('a' + i)) + ".mp3";
      EXPECT_TRUE(MakeMp3(path, seconds)) << path;
      paths.push_back(QString::fromStdString(path).toStdU16String());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // Runs `action` once the run cycle is `afterMs` into the script.
  void During(int afterMs, std::function<void()> action) { QTimer::singleShot(afterMs, form.get(), std::move(action)); }

  TempDir music;
  RecordingPlayer* player = nullptr;
};

// Two files played one after the other, from a folder the user picks.
const std::vector<std::u16string> kTwoSongs = {
    u"begin",
    u"  setPwd(getFolderPath);",
    u"  listFiles(true,false,true,getPwd,'*.mp3',false);",
    u"  play(getFile(0));",
    u"  play(getFile(1));",
    u"end.",
};

std::vector<std::u16string> Sorted(std::vector<std::u16string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST_F(PlaybackTest, DefaultScriptPlaysEveryFileOnceShuffled) {
  const std::vector<std::u16string> files = MakeMusic(3, 0.3);
  ui->folders.push_back(QString::fromStdString(music.path()).toStdU16String());
  bool disabledDuringRun = false;
  During(100, [&] { disabledDuringRun = !form->Button1->isEnabled() && form->InRunCycle(); });
  form->Button1Click();  // the editor still holds the script it shows at start
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  EXPECT_EQ(ui->log, std::vector<std::string>{"GetFolderPath"});
  // Played in the shuffled order the list was left in, each file once.
  EXPECT_EQ(player->opened, fichiers);
  EXPECT_EQ(Sorted(player->opened), files);
  EXPECT_TRUE(disabledDuringRun);
  EXPECT_TRUE(form->Button1->isEnabled());
}

TEST_F(PlaybackTest, StopDuringPlaybackEndsTheRunWithinHalfASecond) {
  MakeMusic(2, 4.0);
  ui->folders.push_back(QString::fromStdString(music.path()).toStdU16String());
  QElapsedTimer sinceStop;
  QStringList linesAtSecondRun;
  int compilesBefore = 0;
  During(300, [&] {
    // "Exécuter" while the music plays changes nothing.
    linesAtSecondRun = ResultLines();
    form->Button1Click();
    EXPECT_EQ(ResultLines(), linesAtSecondRun);
    compilesBefore = static_cast<int>(player->opened.size());
  });
  During(700, [&] {
    sinceStop.start();
    form->Button2Click();
  });
  RunScript(kTwoSongs);
  const qint64 stopToEnd = sinceStop.elapsed();
  EXPECT_EQ(ResultLines(), QStringList({"Compiling", "Compiled successfully", "Successfully executed"}));
  EXPECT_EQ(linesAtSecondRun, QStringList({"Compiling", "Compiled successfully"}));
  EXPECT_LT(stopToEnd, 500);
  // The stop came during the first file; the second was never opened.
  EXPECT_EQ(compilesBefore, 1);
  EXPECT_EQ(player->opened.size(), 1u);
  EXPECT_TRUE(arret);
}

TEST_F(PlaybackTest, ClosingTheWindowDuringPlaybackEndsTheProgramCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, as the program runs: the event loop, "Exécuter" from it, the
  // window closed while the music plays; the program must then end by itself.
  MakeMusic(2, 4.0);
  ui->folders.push_back(QString::fromStdString(music.path()).toStdU16String());
  const std::string errors = music.path() + "/stderr.txt";
  form->SetEditorLines(kTwoSongs);
  auto program = [&] {
    // What the program writes on standard error (GStreamer's and Qt's warnings) is kept.
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    QApplication::setQuitOnLastWindowClosed(true);
    QTimer::singleShot(0, form.get(), [&] { form->Button1Click(); });
    QTimer::singleShot(600, form.get(), [&] { form->close(); });
    QElapsedTimer clock;
    clock.start();
    const int rc = QApplication::exec();
    bool ok = rc == 0 && !form->isVisible() && clock.elapsed() < 2000 && player->opened.size() == 1 &&
              ResultLines() == QStringList({"Compiling", "Compiled successfully", "Successfully executed"});
    form.reset();
    const std::string written = ReadFileBytes(errors);
    ok = ok && written.find("CRITICAL") == std::string::npos && written.find("WARN") == std::string::npos;
    // The test program's own QApplication outlives this process's checks; skip its teardown.
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(program(), ::testing::ExitedWithCode(0), "");
  const std::string written = ReadFileBytes(errors);
  EXPECT_EQ(written.find("CRITICAL"), std::string::npos) << written;
}
