// The "now playing" strip under the result pane, driven through the window while scripts play
// generated mp3 files with ID3 tags in real time (fakesink sync=true).
#include <Qsci/qsciscintilla.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <vector>

#include "GstPlayer.h"
#include "Mpris.h"
#include "NowPlaying.h"
#include "app_fixture.h"
#include "audio_fixture.h"
#include "run_drift.h"

namespace {

// The GStreamer player, recording the volumes it was given.
class VolumePlayer : public TGstPlayer {
 public:
  void SetVolume(double volume) override {
    volumes.push_back(volume);
    TGstPlayer::SetVolume(volume);
  }
  std::vector<double> volumes;
};

class NowPlayingTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    auto owned = std::make_unique<VolumePlayer>();
    player = owned.get();
    form->ReplaceMediaPlayer(std::move(owned));
    strip = form->NowPlaying1;
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  std::string Mp3(const std::string& name, double seconds, const std::string& title = "",
                  const std::string& artist = "") {
    const std::string path = music.path() + "/" + name;
    EXPECT_TRUE(MakeMp3(path, seconds, title, artist)) << path;
    return path;
  }

  // A script that plays `files` one after the other, showing a message after each.
  static std::vector<std::u16string> PlayEach(const std::vector<std::string>& files) {
    std::vector<std::u16string> lines = {u"begin"};
    for (size_t i = 0; i < files.size(); ++i) {
      lines.push_back(u"  play(" + PascalQuoted(QString::fromStdString(files[i])).toStdU16String() + u");");
      lines.push_back(u"  showMessage('after " + QString::number(i + 1).toStdU16String() + u"');");
    }
    lines.push_back(u"end.");
    return lines;
  }

  // Runs `lines` while `steps` are taken in turn from the window's event processing: each is
  // asked every 50 ms until it answers true (it then did what it had to). Returns the steps
  // taken.
  size_t RunWithSteps(const std::vector<std::u16string>& lines, std::vector<std::function<bool()>> steps) {
    size_t next = 0;
    bool busy = false;  // a step that waits for the bus runs the event loop itself
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (busy || next >= steps.size()) return;
      busy = true;
      if (steps[next]()) ++next;
      busy = false;
    });
    timer.start(50);
    RunScript(lines);
    return next;
  }

  // The strip shows nothing and offers nothing.
  void ExpectIdle() {
    EXPECT_FALSE(strip->Active());
    EXPECT_EQ(strip->TitleLabel->text(), "Aucune lecture");
    EXPECT_EQ(strip->TimeLabel->text(), "");
    EXPECT_FALSE(strip->PauseButton->isEnabled());
    EXPECT_FALSE(strip->NextButton->isEnabled());
    EXPECT_FALSE(strip->Progress->isEnabled());
  }

  TempDir music;
  VolumePlayer* player = nullptr;
  TNowPlaying* strip = nullptr;
};

const QStringList kSucceeded = {"Compiling", "Compiled successfully", "Successfully executed"};

TEST_F(NowPlayingTest, ShowsTheTagsAndNextEndsEachFileWhileTheScriptGoesOn) {
  // Long files: the run ends early only if Next ends them.
  const std::string tagged = Mp3("a.mp3", 30, "Première chanson", "Les Essais");
  const std::string plain = Mp3("b.mp3", 30);
  ExpectIdle();
  QString firstTitle, firstTime, secondTitle;
  QElapsedTimer clock;
  clock.start();
  const size_t taken = RunWithSteps(
      PlayEach({tagged, plain}),
      {[&] {
         // Tags arrive once the file plays.
         if (strip->Artist().isEmpty() || strip->DurationMs() < 0) return false;
         firstTitle = strip->TitleLabel->text();
         firstTime = strip->TimeLabel->text();
         QTest::mouseClick(strip->NextButton, Qt::LeftButton);
         return true;
       },
       [&] {
         if (strip->File() != QString::fromStdString(plain) || strip->DurationMs() < 0) return false;
         secondTitle = strip->TitleLabel->text();
         EXPECT_TRUE(strip->Artist().isEmpty());
         EXPECT_EQ(ui->log, std::vector<std::string>{"ShowMessage after 1"});
         QTest::mouseClick(strip->NextButton, Qt::LeftButton);
         return true;
       }});
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(ResultLines(), kSucceeded);
  EXPECT_EQ(firstTitle, "Première chanson – Les Essais");
  EXPECT_TRUE(firstTime.endsWith(" / 0:30")) << firstTime.toStdString();
  EXPECT_EQ(secondTitle, "b.mp3");  // no tags: the file name
  EXPECT_EQ(ui->log, std::vector<std::string>({"ShowMessage after 1", "ShowMessage after 2"}));
  EXPECT_FALSE(arret);  // Next is no stop request
  EXPECT_LT(clock.elapsed(), 25000);  // watchdog: both files would take a minute
  ExpectIdle();
}

TEST_F(NowPlayingTest, PauseResumeAndSeekFromTheStrip) {
  const std::string song = Mp3("song.mp3", 30, "Song");
  qint64 pausedAt = -1;
  int pausedTicks = 0;
  bool spaceInEditorPaused = true;
  QElapsedTimer clock;
  clock.start();
  const size_t taken = RunWithSteps(
      PlayEach({song}),
      {[&] {
         if (strip->PositionMs() < 200 || !strip->Progress->isEnabled()) return false;
         // Space pauses when the editor does not have the focus.
         strip->Progress->setFocus();
         QTest::keyClick(strip->Progress, Qt::Key_Space);
         EXPECT_TRUE(strip->IsPaused());
         EXPECT_EQ(strip->PauseButton->text(), "Reprendre");
         pausedAt = strip->PositionMs();
         return true;
       },
       [&] {
         // Paused for a while: the position stays.
         EXPECT_TRUE(strip->IsPaused());
         EXPECT_NEAR(strip->PositionMs(), pausedAt, 100);
         if (++pausedTicks < 6) return false;
         QTest::mouseClick(strip->PauseButton, Qt::LeftButton);
         EXPECT_FALSE(strip->IsPaused());
         EXPECT_EQ(strip->PauseButton->text(), "Pause");
         return true;
       },
       [&] {
         if (strip->PositionMs() < pausedAt + 300) return false;  // playing again
         // In the editor, space is a character.
         form->SynEdit1->setFocus();
         QTest::keyClick(form->SynEdit1, Qt::Key_Space);
         spaceInEditorPaused = strip->IsPaused();
         // Dragging the bar's handle to 27 s and letting go seeks there.
         strip->Progress->setSliderDown(true);
         strip->Progress->setSliderPosition(27000);
         strip->Progress->setSliderDown(false);
         return true;
       },
       [&] { return strip->PositionMs() >= 26000; }});
  EXPECT_EQ(taken, 4u);
  EXPECT_EQ(ResultLines(), kSucceeded);
  EXPECT_GE(pausedTicks, 6);
  EXPECT_FALSE(spaceInEditorPaused);
  EXPECT_LT(clock.elapsed(), 25000);  // watchdog: the file lasts 30 s; the seek skipped most of it
  ExpectIdle();
}

TEST_F(NowPlayingTest, TheVolumeIsKeptBetweenRunsAndWindows) {
  const std::string song = Mp3("short.mp3", 0.3);
  strip->VolumeSlider->setValue(40);
  EXPECT_DOUBLE_EQ(strip->Volume(), 0.4);
  RunScript(PlayEach({song}));
  ASSERT_FALSE(player->volumes.empty());
  EXPECT_DOUBLE_EQ(player->volumes.back(), 0.4);  // the file played at that volume
  // A new window (the next start of the program) begins where the slider was left.
  TForm1 again(std::make_unique<FakeDialogs>());
  EXPECT_EQ(again.NowPlaying1->VolumeSlider->value(), 40);
  EXPECT_DOUBLE_EQ(again.NowPlaying1->Volume(), 0.4);
  strip->VolumeSlider->setValue(100);
}

// A client of the window's MPRIS service on a connection of its own, as a desktop applet is.
class MprisClient : public QObject {
  Q_OBJECT

 public:
  explicit MprisClient(const QString& service)
      : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("mpris-test-client"))),
        service(service) {
    bus.connect(service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this,
                SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
  }
  ~MprisClient() override { QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test-client")); }

  QVariant Get(const QString& name) {
    const QDBusMessage reply = Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {kPlayer, name});
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments()[0].value<QDBusVariant>().variant();
  }
  void Set(const QString& name, const QVariant& value) {
    Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
         {kPlayer, name, QVariant::fromValue(QDBusVariant(value))});
  }
  QDBusMessage Call(const QString& interface, const QString& method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, interface, method);
    call.setArguments(args);
    // The service answers from this thread's event loop.
    return bus.call(call, QDBus::BlockWithGui, 10000);
  }
  // Every property change announced, as "Name=value".
  QStringList changes;

 public slots:
  void PropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface != kPlayer) return;
    for (auto it = changed.begin(); it != changed.end(); ++it)
      if (it.value().canConvert<QString>()) changes << it.key() + QLatin1Char('=') + it.value().toString();
  }

 public:
  inline static const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
  inline static const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
  QDBusConnection bus;
  QString service;
};

// Run on a session bus of its own (dbus-run-session, see tests/CMakeLists.txt); skipped without one.
TEST_F(NowPlayingTest, MprisShowsStatusAndMetadataAndPausesWithPlayPause) {
  if (form->Mpris->ServiceName().isEmpty()) {
    // Where a bus was made for it, it must be used.
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("MELODRIFT_SESSION_BUS_TEST")) << "the service did not register";
    GTEST_SKIP() << "no session bus";
  }
  EXPECT_EQ(form->Mpris->ServiceName(), "org.mpris.MediaPlayer2.melodrift");
  const std::string song = Mp3("tagged song.mp3", 30, "Titre", "Artiste");
  MprisClient client(form->Mpris->ServiceName());
  EXPECT_EQ(client.Get(QStringLiteral("PlaybackStatus")).toString(), "Stopped");
  QString playing, paused, title, url;
  QStringList artists;
  qlonglong length = -1, position = -1;
  const size_t taken = RunWithSteps(
      PlayEach({song}),
      {[&] {
         if (strip->Artist().isEmpty() || strip->DurationMs() < 0 || strip->PositionMs() < 200) return false;
         playing = client.Get(QStringLiteral("PlaybackStatus")).toString();
         const QVariantMap metadata = qdbus_cast<QVariantMap>(client.Get(QStringLiteral("Metadata")));
         title = metadata.value(QStringLiteral("xesam:title")).toString();
         artists = metadata.value(QStringLiteral("xesam:artist")).toStringList();
         length = metadata.value(QStringLiteral("mpris:length")).toLongLong();
         url = metadata.value(QStringLiteral("xesam:url")).toString();
         position = client.Get(QStringLiteral("Position")).toLongLong();
         client.Call(MprisClient::kPlayer, QStringLiteral("PlayPause"));
         return true;
       },
       [&] {
         if (!strip->IsPaused()) return false;
         paused = client.Get(QStringLiteral("PlaybackStatus")).toString();
         client.Set(QStringLiteral("Volume"), 0.25);
         return true;
       },
       [&] {
         if (strip->Volume() != 0.25) return false;
         client.Call(MprisClient::kPlayer, QStringLiteral("Next"));
         return true;
       }});
  EXPECT_EQ(taken, 3u);
  EXPECT_EQ(ResultLines(), kSucceeded);
  EXPECT_EQ(ui->log, std::vector<std::string>{"ShowMessage after 1"});
  EXPECT_EQ(playing, "Playing");
  EXPECT_EQ(paused, "Paused");
  EXPECT_EQ(title, "Titre");
  EXPECT_EQ(artists, QStringList{"Artiste"});
  EXPECT_NEAR(length, 30000000, 300000);
  EXPECT_EQ(url, QUrl::fromLocalFile(QString::fromStdString(song)).toString(QUrl::FullyEncoded));
  EXPECT_GE(position, 200000);
  EXPECT_EQ(client.Get(QStringLiteral("PlaybackStatus")).toString(), "Stopped");
  // Applets learn of each change without asking.
  QTest::qWait(200);
  EXPECT_TRUE(client.changes.contains("PlaybackStatus=Playing")) << client.changes.join(' ').toStdString();
  EXPECT_TRUE(client.changes.contains("PlaybackStatus=Paused"));
  EXPECT_TRUE(client.changes.contains("PlaybackStatus=Stopped"));
  EXPECT_TRUE(client.changes.contains("Volume=0.25"));
  strip->SetVolume(1.0);
}

}  // namespace

#include "now_playing_test.moc"
