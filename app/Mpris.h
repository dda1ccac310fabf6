// Melodrift on the desktop's session bus as an MPRIS 2 media player
// (org.mpris.MediaPlayer2.melodrift), so media keys and the desktop's sound widgets show and
// drive what `play` plays: PlaybackStatus, Metadata (title, artist, length, url), Position,
// Volume, Play/Pause/PlayPause/Next/Stop, with PropertiesChanged and Seeked signals. Everything
// goes through the "now playing" strip; Stop is the STOP button. Without a session bus nothing
// is registered and nothing else changes.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

class QWidget;
class TNowPlaying;

class TMpris : public QObject {
  Q_OBJECT

 public:
  // `stop` is what STOP does; `window` is raised on request. Registers at once when there is a
  // session bus; when another program holds the name, takes "…melodrift.instance<pid>".
  TMpris(TNowPlaying* strip, std::function<void()> stop, QWidget* window);
  ~TMpris() override;

  // The bus name taken; empty when there was no session bus.
  QString ServiceName() const { return FService; }

  // What the adaptors answer and do.
  TNowPlaying* Strip() const { return FStrip; }
  QString PlaybackStatus() const;
  QVariantMap Metadata() const;
  void Stop() const;
  void Raise() const;

 private:
  // Sends PropertiesChanged for the player interface's `names`.
  void NotifyPlayer(const QStringList& names);

  TNowPlaying* FStrip;
  std::function<void()> FStop;
  QWidget* FWindow;
  QString FService;
};
