/*
 * Publishes the now-playing strip on the session D-Bus under the MPRIS object path, so that
 * desktop media controls can show the current track and drive playback. TMpris owns two adaptors:
 * TMprisRoot answers the root interface and TMprisPlayer the player interface. Both forward to
 * TMpris, which reads the strip and holds the stop callback and the window. The constructor
 * registers the object and a bus name, then turns the strip's status, track, volume and seek
 * signals into PropertiesChanged and Seeked signals. The destructor undoes the registration only
 * when a name was obtained.
 */
#include "Mpris.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "NowPlaying.h"

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
// When this name is already owned, the constructor falls back to a per-process name built from it.
const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.melodrift");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

}  // namespace

// org.mpris.MediaPlayer2: who we are.
class TMprisRoot : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  // Root adaptor, a child of TMpris, exported with it by registerObject.
  explicit TMprisRoot(TMpris* owner) : QDBusAbstractAdaptor(owner), FOwner(owner) {}
  bool CanQuit() const { return false; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Melodrift"); }
  QString DesktopEntry() const { return QStringLiteral("melodrift"); }
  // Scripts choose what plays: nothing is opened from outside.
  QStringList SupportedUriSchemes() const { return {}; }
  QStringList SupportedMimeTypes() const { return {}; }

 public slots:
  void Raise() { FOwner->Raise(); }
  // Quit is accepted but has no effect, in line with CanQuit reporting false.
  void Quit() {}

 private:
  TMpris* FOwner;
};

// org.mpris.MediaPlayer2.Player: what plays and its controls.
class TMprisPlayer : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(bool CanGoNext READ Active)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ Active)
  Q_PROPERTY(bool CanPause READ Active)
  Q_PROPERTY(bool CanSeek READ Active)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  explicit TMprisPlayer(TMpris* owner) : QDBusAbstractAdaptor(owner), FOwner(owner) {}
  QString PlaybackStatus() const { return FOwner->PlaybackStatus(); }
  // A fixed rate of 1.0 also serves as MinimumRate and MaximumRate, so no other rate can be
  // requested, and SetRate ignores writes.
  double Rate() const { return 1.0; }
  void SetRate(double) {}
  QVariantMap Metadata() const { return FOwner->Metadata(); }
  double Volume() const { return Strip()->Volume(); }
  void SetVolume(double volume) { Strip()->SetVolume(volume); }
  // Microseconds.
  qlonglong Position() const { return std::max<qint64>(Strip()->PositionMs(), 0) * 1000; }
  // This single flag backs CanGoNext, CanPlay, CanPause and CanSeek.
  bool Active() const { return Strip()->Active(); }
  bool CanGoPrevious() const { return false; }
  bool CanControl() const { return true; }

 public slots:
  void Next() { Strip()->Next(); }
  void Previous() {}
  void Pause() { Strip()->Pause(); }
  void PlayPause() { Strip()->PauseResume(); }
  void Stop() { FOwner->Stop(); }
  void Play() { Strip()->Resume(); }
  void Seek(qlonglong offsetUs) {
    if (!Active()) return;
    // The offset is relative and in microseconds, truncated to milliseconds. At 10,000 ms, an
    // offset of -15,000,000 gives -5,000, which is clamped to 0. An unknown, negative duration
    // never skips to the next file.
    const qint64 target = std::max<qint64>(Strip()->PositionMs(), 0) + offsetUs / 1000;
    // Past the end is the next file.
    if (Strip()->DurationMs() >= 0 && target > Strip()->DurationMs())
      Strip()->Next();
    else
      Strip()->SeekTo(std::max<qint64>(target, 0));
  }
  void SetPosition(const QDBusObjectPath& track, qlonglong positionUs) {
    // The request applies only when its track path equals the current trackid, so a request aimed
    // at a track that has since changed is ignored.
    if (!Active() || track.path() != FOwner->Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path())
      return;
    // Positions below 0 or past a known duration are ignored rather than clamped.
    if (positionUs < 0 || (Strip()->DurationMs() >= 0 && positionUs / 1000 > Strip()->DurationMs())) return;
    Strip()->SeekTo(positionUs / 1000);
  }
  void OpenUri(const QString&) {}

 signals:
  void Seeked(qlonglong positionUs);

 private:
  TNowPlaying* Strip() const { return FOwner->Strip(); }
  TMpris* FOwner;
};

TMpris::TMpris(TNowPlaying* strip, std::function<void()> stop, QWidget* window)
    : QObject(window), FStrip(strip), FStop(std::move(stop)), FWindow(window) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus, the object stays inert: FService remains empty and the destructor does
  // nothing.
  if (!bus.isConnected()) return;
  // The adaptors must exist before registerObject, since ExportAdaptors exports the adaptors
  // present at that moment.
  new TMprisRoot(this);
  auto* player = new TMprisPlayer(this);
  if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) return;
  QString name = kServiceName;
  if (!bus.registerService(name)) {
    // The fallback name appends ".instance" and the process id, for example ".instance1234" for
    // process 1234.
    name = kServiceName + QStringLiteral(".instance") + QString::number(getpid());
    if (!bus.registerService(name)) {
      // Without a name, the object is unregistered again so no half-made registration remains.
      bus.unregisterObject(kObjectPath);
      return;
    }
  }
  // A non-empty FService marks a completed registration, which the destructor checks.
  FService = name;

  // Signals are connected only after a successful registration, so a failed setup never emits
  // anything.
  connect(FStrip, &TNowPlaying::StatusChanged, this, [this] {
    NotifyPlayer({QStringLiteral("PlaybackStatus"), QStringLiteral("CanGoNext"), QStringLiteral("CanPlay"),
                  QStringLiteral("CanPause"), QStringLiteral("CanSeek")});
  });
  connect(FStrip, &TNowPlaying::TrackChanged, this, [this] { NotifyPlayer({QStringLiteral("Metadata")}); });
  connect(FStrip, &TNowPlaying::VolumeChanged, this, [this] { NotifyPlayer({QStringLiteral("Volume")}); });
  // The strip reports seeks in milliseconds, while the D-Bus Seeked signal carries microseconds.
  connect(FStrip, &TNowPlaying::Seeked, player, [player](qint64 ms) { emit player->Seeked(ms * 1000); });
}

TMpris::~TMpris() {
  if (FService.isEmpty()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(FService);
  bus.unregisterObject(kObjectPath);
}

QString TMpris::PlaybackStatus() const {
  if (!FStrip->Active()) return QStringLiteral("Stopped");
  return FStrip->IsPaused() ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

QVariantMap TMpris::Metadata() const {
  QVariantMap data;
  // With nothing active, only the standard NoTrack id is sent.
  if (!FStrip->Active()) {
    data.insert(QStringLiteral("mpris:trackid"),
                QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
    return data;
  }
  // One track id per file: the same file played again is the same track.
  const QString id = QString::number(qHash(FStrip->File()), 16);
  // The id is the file path's hash in hexadecimal, so a hash of 255 gives ".../track/ff".
  // SetPosition compares requests against this path.
  data.insert(QStringLiteral("mpris:trackid"),
              QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/melodrift/track/") + id)));
  data.insert(QStringLiteral("xesam:title"), FStrip->Title());
  // The artist is sent as a list, as the xesam:artist key expects, and left out when empty.
  if (!FStrip->Artist().isEmpty()) data.insert(QStringLiteral("xesam:artist"), QStringList{FStrip->Artist()});
  // The length is included only for a known, non-negative duration, converted to microseconds.
  if (FStrip->DurationMs() >= 0) data.insert(QStringLiteral("mpris:length"), qlonglong(FStrip->DurationMs() * 1000));
  data.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(FStrip->File()).toString(QUrl::FullyEncoded));
  return data;
}

void TMpris::Stop() const {
  // An empty callback makes Stop do nothing.
  if (FStop) FStop();
}

void TMpris::Raise() const {
  if (!FWindow) return;
  FWindow->show();
  FWindow->raise();
  FWindow->activateWindow();
}

void TMpris::NotifyPlayer(const QStringList& names) {
  QVariantMap changed;
  for (const QString& name : names) {
    // Values are computed fresh for each name. Any name not matched here gets the strip's Active
    // flag, which fits the Can* names sent on status changes.
    if (name == QLatin1String("PlaybackStatus")) changed.insert(name, PlaybackStatus());
    else if (name == QLatin1String("Metadata")) changed.insert(name, Metadata());
    else if (name == QLatin1String("Volume")) changed.insert(name, FStrip->Volume());
    else changed.insert(name, FStrip->Active());
  }
  QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  // PropertiesChanged takes the interface, the map of changed values and a list of invalidated
  // names, which is empty here.
  signal << kPlayerInterface << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

#include "Mpris.moc"
