// The media player that the host function `play` drives. The GStreamer implementation lives in
// player/ (TGstPlayer); tests may install another.
#pragma once

#include <string>

class TMediaPlayer {
 public:
  virtual ~TMediaPlayer() = default;
  // Closes the file opened before (if any), opens `file` and starts playing it without
  // waiting. Throws std::runtime_error with the media system's message when the file cannot
  // be opened or played.
  virtual void Open(const std::u16string& file) = 0;
  // True once playback has stopped: the file ended, Stop was called, or playback failed.
  virtual bool Stopped() = 0;
  // Stops playback; the file stays open until the next Open.
  virtual void Stop() = 0;
};

// The player `play` uses; null until a host installs one (then `play` fails with a run-time
// error saying that no player is available).
TMediaPlayer* GetMediaPlayer();
void SetMediaPlayer(TMediaPlayer* player);
