// The media player that the host function `play` drives. The GStreamer implementation lives in
// player/ (TGstPlayer); tests may install another.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// What a file's tags say about it; empty fields when the file does not say.
struct TTrackTags {
  std::u16string title;
  std::u16string artist;
};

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
  // True once playback has stopped: the file ended, Stop or Skip was called, or playback failed.
  virtual bool Stopped() = 0;
  // Stops playback; the file stays open until the next Open.
  virtual void Stop() = 0;

  // The rest serves the "now playing" displays and controls; the defaults suit a player that
  // knows nothing of its file and cannot pause, seek or change the volume.

  // Ends the file now as if it had played to its end: Stopped() turns true. The host library
  // does not take it for a stop request, so the script goes on.
  virtual void Skip() { Stop(); }
  // Title and artist found in the file's tags so far (they arrive while the file plays).
  virtual TTrackTags Tags() { return {}; }
  // Where playback is and how long the file lasts, in milliseconds; -1 while unknown.
  virtual int64_t PositionMs() { return -1; }
  virtual int64_t DurationMs() { return -1; }
  // Holds and resumes playback; Stopped() stays false while paused.
  virtual void SetPaused(bool) {}
  virtual bool Paused() { return false; }
  // Moves playback to `ms` from the start (clamped to the file).
  virtual void Seek(int64_t) {}
  // Loudness from 0 (silent) to 1 (as recorded), kept for every file opened after.
  virtual void SetVolume(double) {}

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

// Told by `play` what it plays: the window's strip, its desktop bus service, drift's status
// line. Every call happens on the thread that runs the script, inside `play`.
class TPlaybackWatcher {
 public:
  virtual ~TPlaybackWatcher() = default;
  // `file` has opened and plays on `player`.
  virtual void Started(TMediaPlayer& player, const std::u16string& file) = 0;
  // Between two waits of `play` for the file's end (about twice a second).
  virtual void Playing(TMediaPlayer&) {}
  // `play` is about to return: the file ended, was skipped or stopped.
  virtual void Ended(TMediaPlayer& player) = 0;
};

// Watchers are told in the order they were added; a watcher removes itself before it dies.
void AddPlaybackWatcher(TPlaybackWatcher* watcher);
void RemovePlaybackWatcher(TPlaybackWatcher* watcher);

// A time for people: "m:ss", or "h:mm:ss" from an hour on; "-:--" when unknown (negative).
std::string FormatPlayTime(int64_t ms);
