// The "now playing" strip under the result pane: while the host function `play` runs it shows
// the file's title and artist (from its tags; the file name when it has none), elapsed and
// total time on a bar that seeks when dragged or clicked, Pause/Resume (also the space key
// when the editor does not have the focus), Next (ends the file as if it had played to its
// end; the script goes on) and the volume, kept between runs. Idle while nothing plays.
// The desktop bus service (Mpris.h) reads and drives playback through it too.
#pragma once

#include <QPointer>
#include <QShortcut>
#include <QString>
#include <QWidget>

#include "MediaPlayer.h"

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

class TNowPlaying : public QWidget, public TPlaybackWatcher {
  Q_OBJECT

 public:
  // `typist`: a widget that takes the space key as text (the editor); while it or one of its
  // children has the focus, space is its own.
  explicit TNowPlaying(QWidget* parent, QWidget* typist = nullptr);
  ~TNowPlaying() override;

  // A file is playing or paused.
  bool Active() const { return FPlayer != nullptr; }
  bool IsPaused() const { return FPaused; }
  // What the strip shows: the title (the file name without a title tag), the artist (may be
  // empty), the file's path; empty while idle.
  QString Title() const { return FTitle; }
  QString Artist() const { return FArtist; }
  QString File() const { return FFile; }
  // Milliseconds; -1 while unknown or idle.
  qint64 PositionMs() const;
  qint64 DurationMs() const { return FDurationMs; }
  // 0 to 1.
  double Volume() const { return FVolume; }

  void Pause();
  void Resume();
  void PauseResume();
  void Next();
  void SeekTo(qint64 ms);
  // Clamped to 0..1, applied to the player and kept in the settings.
  void SetVolume(double volume);

  QLabel* TitleLabel;
  QLabel* TimeLabel;
  QPushButton* PauseButton;
  QPushButton* NextButton;
  QSlider* Progress;
  QSlider* VolumeSlider;

  // TPlaybackWatcher: told by `play`.
  void Started(TMediaPlayer& player, const std::u16string& file) override;
  void Playing(TMediaPlayer& player) override;
  void Ended(TMediaPlayer& player) override;

 signals:
  // Playing, paused or idle changed.
  void StatusChanged();
  // Title, artist, file or length changed.
  void TrackChanged();
  void VolumeChanged();
  // Playback jumped to `ms` (a seek).
  void Seeked(qint64 ms);

 private:
  // Reads tags, position and length from the player and shows them.
  void Refresh();
  void ShowTime(qint64 positionMs);
  void ShowIdle();
  void UpdateSpaceKey();

  QWidget* FTypist;
  QPointer<QShortcut> FSpace;
  QTimer* FTimer;
  TMediaPlayer* FPlayer = nullptr;
  bool FPaused = false;
  QString FTitle, FArtist, FFile;
  qint64 FDurationMs = -1;
  double FVolume = 1.0;
};
