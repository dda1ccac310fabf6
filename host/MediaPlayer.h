// The media player that the host function `play` drives. The GStreamer implementation lives in
// player/ (TGstPlayer); tests may install another.
#pragma once

#include <functional>
#include <string>
#include <utility>

class TMediaPlayer {
 public:
  virtual ~TMediaPlayer() = default;
  // Closes the file opened before (if any), opens `file` and starts playing it without
  // waiting for it to end. Throws std::runtime_error with the media system's message when the
  // file cannot be opened or played. While the file is still opening (a slow disk or network
  // mount, the media system finding out what the file holds) it calls the handler given to
  // SetWhileOpening about every 50 ms; when that answers false, Open gives up and returns with
  // playback stopped.
  virtual void Open(const std::u16string& file) = 0;
  // True once playback has stopped: the file ended, Stop was called, or playback failed.
  virtual bool Stopped() = 0;
  // Stops playback; the file stays open until the next Open.
  virtual void Stop() = 0;

  // What Open calls while it waits: handles pending events and answers whether to go on
  // waiting. None: Open waits until the file is open or its time is up.
  void SetWhileOpening(std::function<bool()> keepWaiting) { FWhileOpening = std::move(keepWaiting); }

 protected:
  std::function<bool()> FWhileOpening;
};

// The player `play` uses; null until a host installs one (then `play` fails with a run-time
// error saying that no player is available).
TMediaPlayer* GetMediaPlayer();
void SetMediaPlayer(TMediaPlayer* player);
